#pragma once

#include "ml/Operation.h"

#include <map>
#include <memory>
#include <string>

namespace Quorvane::ML
{
	/// Gives every frame of a float sequence channel 0 of its neighbouring frames as extra channels (registered as
	/// "ConcatenateNeighboringFramesToChannels"). With radius r and C channels:
	/// - "none": channels 0 … 2r hold channel 0 of the frames t − r … t + r, then channels 1 … C − 1 of frame t;
	/// - "average" / "maximum": channel 0 reduces the frames t − r … t − 1, channel 1 is channel 0 of frame t,
	///   channel 2 reduces t + 1 … t + r, then channels 1 … C − 1 of frame t. The average divides by r; the
	///   maximum takes a later value unless the running one is strictly greater, and starts from the frame before
	///   (after) t, or t itself at the ends;
	/// - radius 0: a copy of every frame.
	/// Positions outside the sequence read the nearest end frame ("same_padding") or 0. Values are intensities.
	/// Each output frame is one image-math assignment of a channel stack, computed where the input frames live:
	/// on the GPU when they all have GPU copies and the operation may use it (at most four output channels),
	/// else on the CPU, frames side by side.
	class ConcatenateNeighboringFramesToChannelsOperation : public Operation
	{
	public:
		enum class ReductionMode : int
		{
			None = 0,
			Average = 1,
			Maximum = 2
		};
		/// The mode names ("average", "maximum", "none").
		static const std::map<std::string, ReductionMode>& reductionModes();
		/// The largest radius taken: a window of 2049 frames.
		static constexpr int MaxRadius = 1024;

		ConcatenateNeighboringFramesToChannelsOperation(int radius = 0, const std::string& reductionMode = "none", bool samePadding = true);

		/// False (with an error) for a radius outside 0 … MaxRadius.
		bool configure(const Properties& properties) override;
		bool doesNotModifyInput() const override { return true; }
		/// A new set with as many frames as the input; the input itself when it is null or empty. Every frame must
		/// be float and of the focus frame's size and channels.
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

		/// Channels of an output frame for frames of `channels` channels.
		static int outputChannels(int channels, int radius, ReductionMode mode);

		OperationParameter<int> p_radius{"radius", 0, this, ParamRequired::Yes};
		OperationParameter<std::string> p_reductionMode{"reduction_mode", "none", this};
		OperationParameter<bool> p_samePadding{"same_padding", true, this};

	private:
		void checkRadius(int radius) const;
	};
} // namespace Quorvane::ML
