#pragma once

#include "ml/Operation.h"

#include <memory>

namespace Quorvane
{
	class ImageDescriptor;
}

namespace Quorvane::ML
{
	/// Converts the images of the selected fields to float pixels holding their intensities (shift 0, scale 1)
	/// and keeps every frame's geometry (registered as "MakeFloat"). By default label fields stay as they are.
	/// The conversion is one image-math assignment: computed on the GPU when the operation runs there, into
	/// new GPU images, else on the CPU.
	class MakeFloatOperation : public Operation
	{
	public:
		MakeFloatOperation();

		/// The deprecated "apply_to_label" chooses the policy (true: every field, false: no labels); a
		/// "processing_policy" in the same configuration decides over it.
		bool configure(const Properties& properties) override;
		bool doesNotModifyInput() const override { return true; }
		/// A new set of float frames, or the input itself when every frame is float with shift 0 and scale 1.
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

		/// Whether a frame needs no conversion.
		static bool isConverted(const ImageDescriptor& d);
		/// New uninitialised float frames (shift 0, scale 1) like the frames of the set (see newFramesLike).
		static std::shared_ptr<SharedImageSet> newFloatFrames(const SharedImageSet& images, ImageMath::DeviceStrategy device);
	};
} // namespace Quorvane::ML
