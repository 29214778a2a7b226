/*
 * Converts keypoint and box sets to and from a properties tree. Both kinds share two templates,
 * loadFrames and saveFrames, which handle the block numbering, the frame and channel indices and
 * the limits, while a small callable passed in reads or writes the coordinates of one value.
 * Loading gives either a complete set, with the same number of channels in every frame, or nothing
 * at all.
 */
#include "ml/io/KeypointsPropertyFile.h"

#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/files/PropertiesFile.h"
#include "ml/data/AnnotationLimits.h"

#include <algorithm>

namespace Quorvane::ML
{
	namespace
	{
		bool readPoint(const Properties& block, Eigen::Vector3d& out)
		{
			return block.param("world", out);
		}

		bool readBox(const Properties& block, Box& out)
		{
			Eigen::Vector3d topLeft, bottomRight;
			if (!block.param("topLeft", topLeft) || !block.param("bottomRight", bottomRight))
				return false;
			out.center = (topLeft + bottomRight) * 0.5;
			// The absolute difference accepts the corners in either order: (1, 5, 0) and (3, 1, 0)
			// give center (2, 3, 0) and extent (2, 4, 0), which saveBoundingBoxes writes back as
			// (1, 1, 0) and (3, 5, 0).
			out.extent = (topLeft - bottomRight).cwiseAbs();
			return true;
		}

		template <typename Frames, typename ReadValue> std::optional<Frames> loadFrames(const std::string& path, ReadValue readValue)
		{
			const auto tree = PropertiesFile::load(path);
			if (!tree)
				return std::nullopt;
			Frames frames;
			size_t channels = 0;
			size_t slots = 0;
			for (size_t i = 0;; ++i)
			{
				// Reading ends at the first number without a block: with "0", "1" and "3" present,
				// "3" is not read.
				const Properties* block = tree->subProperties(std::to_string(i));
				if (!block)
					break;
				int64_t frame = 0;
				block->param("frame", frame);
				int64_t type = 0;
				if (!block->param("type", type))
					return std::nullopt;
				// Indices size the lists: refuse those no set can hold before anything grows.
				if (frame < 0 || uint64_t(frame) >= AnnotationLimits::MaxFrames || type < 0 ||
				    uint64_t(type) >= AnnotationLimits::MaxChannels)
				{
					QV_LOG_ERROR("ML.open", "Block {} of '{}' has frame {} and type {}; both must be indices from 0 within the supported range",
					             i, path, frame, type);
					return std::nullopt;
				}
				const size_t f = static_cast<size_t>(frame);
				const size_t t = static_cast<size_t>(type);
				if (frames.size() <= f)
					frames.resize(f + 1);
				auto& frameChannels = frames[f];
				if (frameChannels.size() <= t)
				{
					// Counts the channel lists of all frames before they grow: type 4 in a new
					// frame adds 5, a later type 6 there adds 2. Otherwise a small file with high
					// types in many frames could claim far more memory than its own size.
					slots += t + 1 - frameChannels.size();
					if (slots > AnnotationLimits::MaxChannelSlots)
						return std::nullopt;
					frameChannels.resize(t + 1);
				}
				typename Frames::value_type::value_type::value_type value;
				if (!readValue(*block, value))
					return std::nullopt;
				frameChannels[t].push_back(value);
				channels = std::max(channels, t + 1);
			}
			// Frames have grown only to their own highest type so far, so the full grid is checked
			// before the padding below creates it.
			if (!AnnotationLimits::fits(frames.size(), channels))
				return std::nullopt;
			for (auto& frame : frames)
				frame.resize(channels);
			return frames;
		}

		template <typename Frames, typename WriteValue>
		bool saveFrames(const Frames& frames, const std::string& path, WriteValue writeValue)
		{
			Properties tree;
			int counter = 0;
			for (size_t f = 0; f < frames.size(); ++f)
				for (size_t c = 0; c < frames[f].size(); ++c)
					for (const auto& value : frames[f][c])
					{
						// One counter runs across all frames and channels, since loadFrames stops
						// at the first gap in the names. Empty lists write no block.
						Properties* block = tree.addSubProperties(std::to_string(counter++));
						block->setParam("type", static_cast<int>(c));
						block->setParam("frame", static_cast<int>(f));
						writeValue(*block, value);
					}
			return PropertiesFile::save(tree, path);
		}
	} // namespace

	std::optional<KeypointSet> loadKeypoints(const std::string& path)
	{
		auto frames = loadFrames<KeypointSet::Points>(path, readPoint);
		if (!frames)
			return std::nullopt;
		return KeypointSet(std::move(*frames));
	}

	std::optional<BoundingBoxSet> loadBoundingBoxes(const std::string& path)
	{
		auto frames = loadFrames<BoundingBoxSet::Boxes>(path, readBox);
		if (!frames)
			return std::nullopt;
		return BoundingBoxSet(std::move(*frames));
	}

	bool saveKeypoints(const KeypointSet& set, const std::string& path)
	{
		return saveFrames(set.points, path, [](Properties& block, const Eigen::Vector3d& p) { block.setParam("world", p); });
	}

	bool saveBoundingBoxes(const BoundingBoxSet& set, const std::string& path)
	{
		return saveFrames(set.boxes, path,
		                  [](Properties& block, const Box& b)
		                  {
			                  // Eigen's operators return unevaluated expressions; the explicit
			                  // Vector3d computes the corner before it is passed on.
			                  block.setParam("topLeft", Eigen::Vector3d(b.center - b.extent * 0.5));
			                  block.setParam("bottomRight", Eigen::Vector3d(b.center + b.extent * 0.5));
		                  });
	}
} // namespace Quorvane::ML
