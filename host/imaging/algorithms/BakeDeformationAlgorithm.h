#pragma once

#include "host/core/Parameter.h"
#include "host/imaging/DeviceStrategy.h"
#include "host/imaging/ImageDescriptor.h"
#include "host/imaging/TextureWrap.h"
#include "host/imaging/algorithms/ImageSetAlgorithm.h"

#include <Eigen/Core>

#include <memory>

namespace Quorvane
{
	class SharedImage;
	class SharedImageSet;

	/// Writes the deformation attached to each frame into its pixels: the new frame shows at every world point
	/// the content that the deformation reads there (Deformation::sourceOf), so the result needs no deformation.
	/// The grid is the frame's own, the matching frame of a reference set when one is given, or, with
	/// "adjustSize", the frame's grid grown or shrunk (same spacing and axes) to the box of the deformed frame.
	/// Frames without a deformation are copied. The input is not changed.
	class BakeDeformationAlgorithm : public ImageSetAlgorithm
	{
	public:
		/// `reference`, when given, supplies the output grids (frame i, or its only frame, per input frame).
		explicit BakeDeformationAlgorithm(SharedImageSet* input = nullptr, const SharedImageSet* reference = nullptr);
		~BakeDeformationAlgorithm() override;

		/// The grid of a frame grown or shrunk to hold its deformed extent.
		static ImageDescriptorWorld deformedGrid(const SharedImage& frame);

		void setInput(SharedImageSet* input) { m_input = input; }
		SharedImageSet* input() const { return m_input; }
		void setReference(const SharedImageSet* reference) { m_reference = reference; }
		void setDevice(ImageMath::DeviceStrategy device) { p_device = device; }
		void setNearestInterpolation(bool nearest) { p_nearest = nearest; }
		void setAdjustSize(bool adjust) { p_adjustSize = adjust; }
		void setWrap(TextureWrap wrap) { p_wrap = wrap; }
		void setBorderColor(const Eigen::Vector4f& color) { p_borderColor = color; }

		void compute() override;

		/// Recorded for callers that choose a device; this build computes on the CPU either way.
		Parameter<ImageMath::DeviceStrategy> p_device{"device", ImageMath::Any, this};
		Parameter<bool> p_nearest{"nearestInterpolation", false, this};
		Parameter<bool> p_adjustSize{"adjustSize", false, this};
		Parameter<TextureWrap> p_wrap{"wrap", TextureWrap::ClampToEdge, this};
		/// Intensities beyond the frame under ClampToBorder, for the first four channels.
		Parameter<Eigen::Vector4f> p_borderColor{"borderColor", Eigen::Vector4f::Zero(), this};

	private:
		SharedImageSet* m_input = nullptr;
		const SharedImageSet* m_reference = nullptr;
	};
} // namespace Quorvane
