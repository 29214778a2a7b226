/*
 * Converts between labelled point clouds and nested keypoint lists, and answers questions about
 * bounds, display and equality. The cloud constructors delegate to the conversion, which scans all
 * labels before it moves any point. Comparisons share one frame walker and differ only in how two
 * points are matched.
 */
#include "ml/data/KeypointSet.h"

#include "host/core/Log.h"
#include "ml/data/NestedFrames.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Quorvane::ML
{
	namespace
	{
		const char* const kKeypointSetCategory = "ML.KeypointSet";
	}

	KeypointSet::KeypointSet(Points p)
	    : points(std::move(p))
	{
	}

	KeypointSet::KeypointSet(std::vector<PointCloud> clouds)
	    : KeypointSet(pointCloudsToKeypoints(std::move(clouds)))
	{
	}

	KeypointSet::KeypointSet(PointCloud cloud)
	    : KeypointSet(std::vector<PointCloud>{std::move(cloud)})
	{
	}

	KeypointSet::KeypointSet(const KeypointSet& other) = default;

	KeypointSet& KeypointSet::operator=(const KeypointSet& other) = default;

	KeypointSet::KeypointSet(KeypointSet&& other) noexcept = default;

	// The first pass finds the highest label over all clouds, because every frame gets that many
	// channels. Labels {1, 3} in one cloud and {2} in another give two frames of 3 channels; in
	// the second frame only channel 1 is filled.
	KeypointSet KeypointSet::pointCloudsToKeypoints(std::vector<PointCloud> clouds)
	{
		KeypointSet set;
		set.points.resize(clouds.size());

		bool anyLabels = false;
		int channels = 0;
		int minLabel = std::numeric_limits<int>::max();
		for (const auto& cloud : clouds)
		{
			const auto& labels = cloud.labels();
			if (labels.empty())
				continue;
			anyLabels = true;
			channels = std::max(channels, *std::max_element(labels.begin(), labels.end()));
			minLabel = std::min(minLabel, *std::min_element(labels.begin(), labels.end()));
		}
		if (!anyLabels)
		{
			QV_LOG_WARN(kKeypointSetCategory, "PointCloud does not have any label - all points will be mapped to the zero label.");
			channels = 1;
		}
		else if (minLabel < 1)
		{
			// Label 0 would wrap to a huge index when 1 is subtracted below. Past this check there
			// is at least one channel, so channel 0 exists for clouds without labels too.
			QV_LOG_ERROR(kKeypointSetCategory, "PointCloud labels are expected to be > 0 to be correctly mapped to KeypointSet channels.");
			return KeypointSet();
		}

		for (size_t i = 0; i < clouds.size(); ++i)
		{
			Frame& frame = set.points[i];
			frame.resize(static_cast<size_t>(channels));
			PointCloud cloud = std::move(clouds[i]);
			const Eigen::Matrix4d toWorld = cloud.matrixToWorld();
			PointCloud::PointData data = cloud.takeData();
			// A matrix within 1e-12 of identity is skipped, which keeps the coordinates exactly as
			// they were.
			if (!toWorld.isIdentity(1e-12))
			{
				const Eigen::Matrix3d a = toWorld.topLeftCorner<3, 3>();
				const Eigen::Vector3d t = toWorld.topRightCorner<3, 1>();
				for (auto& p : data.points)
					p = a * p + t;
			}
			for (size_t j = 0; j < data.points.size(); ++j)
			{
				// Needs one label per point whenever the cloud has labels. Label 3 goes to channel
				// 2.
				const size_t channel = data.labels.empty() ? 0 : static_cast<size_t>(data.labels[j] - 1);
				frame[channel].push_back(data.points[j]);
			}
		}
		return set;
	}

	KeypointSet KeypointSet::pointCloudsToKeypoints(const std::vector<const PointCloud*>& clouds)
	{
		// The other overload consumes its clouds, so it is given copies. The pointers must not be
		// null.
		std::vector<PointCloud> copies;
		copies.reserve(clouds.size());
		for (const PointCloud* cloud : clouds)
			copies.push_back(*cloud);
		return pointCloudsToKeypoints(std::move(copies));
	}

	// Empty channels leave no trace in the cloud: points in channels 0, 0 and 2 get labels 1, 1
	// and 3. Converting back takes the channel count from the highest label, so empty channels at
	// the end are lost.
	std::vector<PointCloud> KeypointSet::keypointsToPointClouds(KeypointSet set)
	{
		std::vector<PointCloud> clouds;
		clouds.reserve(set.points.size());
		for (const Frame& frame : set.points)
		{
			std::vector<Eigen::Vector3d> pts;
			std::vector<int> labels;
			for (size_t c = 0; c < frame.size(); ++c)
				for (const auto& p : frame[c])
				{
					pts.push_back(p);
					labels.push_back(static_cast<int>(c) + 1);
				}
			clouds.emplace_back(std::move(pts), 0, 0, "");
			PointCloud& cloud = clouds.back();
			cloud.setLabels(std::move(labels));
			const size_t n = static_cast<size_t>(cloud.size());
			// The set stores no normals or colors, so each point gets the constant (1, 1, 1) for
			// both.
			cloud.setNormals(std::vector<Eigen::Vector3d>(n, Eigen::Vector3d::Ones()));
			cloud.setColors(std::vector<Eigen::Vector3d>(n, Eigen::Vector3d::Ones()));
		}
		return clouds;
	}

	Geometry::AlignedBox KeypointSet::bounds() const
	{
		Geometry::AlignedBox box;
		for (const auto& frame : points)
			for (const auto& channel : frame)
				for (const auto& p : channel)
					box.addPoint(p);
		return box;
	}

	std::pair<bool, bool> KeypointSet::canBeShownIn2D3D() const
	{
		bool any = false;
		for (const auto& frame : points)
			for (const auto& channel : frame)
				for (const auto& p : channel)
				{
					any = true;
					// One point off the z = 0 plane settles the answer, so the walk stops there.
					if (std::abs(p.z()) > 1e-9)
						return {false, true};
				}
		return any ? std::make_pair(true, false) : std::make_pair(true, true);
	}

	bool KeypointSet::isApprox(const KeypointSet& other) const
	{
		// Eigen's tolerance is relative to the smaller norm: vectors of length 100 may differ by
		// about 1e-10, while a zero vector matches only an exact zero.
		return detail::compareFrames(points, other.points,
		                             [](const Eigen::Vector3d& a, const Eigen::Vector3d& b) { return a.isApprox(b, 1e-12); });
	}

	bool KeypointSet::isEqual(const KeypointSet& other) const
	{
		return detail::compareFrames(points, other.points, [](const Eigen::Vector3d& a, const Eigen::Vector3d& b) { return a == b; });
	}
} // namespace Quorvane::ML
