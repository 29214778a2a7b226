#pragma once

#include <cstddef>
#include <cstdint>

namespace Quorvane::ML::AnnotationLimits
{
	// Keypoint and box sets read from files or blocks are sized by numbers in the file (frame indices, channel
	// indices, frame counts, point labels). A few bytes of hostile text must not make us allocate gigabytes, so
	// these bounds are checked before any list grows. They are far above anything an annotation tool produces.

	/// Frames of one set.
	inline constexpr size_t MaxFrames = size_t(1) << 20;
	/// Channels (keypoint or box classes) of one frame.
	inline constexpr size_t MaxChannels = size_t(1) << 16;
	/// Channel lists of a whole set, summed over its frames.
	inline constexpr size_t MaxChannelSlots = size_t(1) << 22;

	/// Whether a set of `frames` frames with `channels` channels each stays within the bounds.
	inline bool fits(uint64_t frames, uint64_t channels)
	{
		return frames <= MaxFrames && channels <= MaxChannels && (channels == 0 || frames <= MaxChannelSlots / channels);
	}
} // namespace Quorvane::ML::AnnotationLimits
