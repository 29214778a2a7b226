#pragma once

#include "ml/data/ExchangingSet.h"
#include "ml/support/Status.h"
#include "host/imaging/PointCloud.h"

#include <Eigen/Core>

#include <utility>
#include <optional>
#include <string>
#include <vector>

namespace Quorvane::ML
{
	/// Keypoints (landmarks) over a sequence of frames: points[frame][channel][index], in world coordinates.
	/// One channel per keypoint class; channel counts of frames are independent and lists may be empty.
	class KeypointSet : public ExchangingSet<KeypointSet>
	{
	public:
		using Channel = std::vector<Eigen::Vector3d>;
		using Frame = std::vector<Channel>;
		using Points = std::vector<Frame>;

		explicit KeypointSet(Points points = {});
		/// One frame per cloud, channels from the point labels (see pointCloudsToKeypoints).
		explicit KeypointSet(std::vector<PointCloud> clouds);
		explicit KeypointSet(PointCloud cloud);
		KeypointSet(const KeypointSet& other);
		KeypointSet& operator=(const KeypointSet& other);
		/// Leaves the source without frames and with an empty name.
		KeypointSet(KeypointSet&& other) noexcept;
		/// Exchanges points and host data state; the selection states stay where they are.
		KeypointSet& operator=(KeypointSet&& other) noexcept { return exchange(other); }

		/// Clouds become frames; label l goes to channel l − 1 (channel 0 when a cloud has no labels),
		/// points are mapped to world coordinates. Labels below 1 give a set without frames.
		static KeypointSet pointCloudsToKeypoints(std::vector<PointCloud> clouds);
		static KeypointSet pointCloudsToKeypoints(const std::vector<const PointCloud*>& clouds);
		/// One cloud per frame; a point's label is its channel index + 1.
		static std::vector<PointCloud> keypointsToPointClouds(KeypointSet set);

		Kind kind() const override { return UNKNOWN; }
		int matrixConvention() const override { return 1; }
		Geometry::AlignedBox bounds() const override;
		std::string describe() const override { return "KeypointSet"; }
		/// Number of frames.
		int size() const override { return static_cast<int>(points.size()); }

		/// (showable in 2-D, showable in 3-D): 3-D when some |z| exceeds 1e-9, 2-D when none does, both when empty.
		std::pair<bool, bool> canBeShownIn2D3D() const;

		/// Same shape and every point equal within Eigen's isApprox at 1e-12.
		bool isApprox(const KeypointSet& other) const;
		/// Same shape and every coordinate exactly equal.
		bool isEqual(const KeypointSet& other) const;
		/// Writes the set alone to a native data file. Code 1 when the folder is missing (nothing written), 2 when
		/// the host could not write the file.
		Status save(const std::string& path) const;
		static Status save(const KeypointSet& set, const std::string& path) { return set.save(path); }
		/// The first set of the native data file; nothing (with an error logged) when there is none.
		static std::optional<KeypointSet> load(const std::string& path);

		bool operator==(const KeypointSet& other) const { return isApprox(other); }
		bool operator!=(const KeypointSet& other) const { return !isApprox(other); }

		Points points;

	private:
		friend class ExchangingSet<KeypointSet>;
		static auto& content(KeypointSet& set) { return set.points; }
	};
} // namespace Quorvane::ML
