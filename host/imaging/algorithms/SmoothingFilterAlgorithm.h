#pragma once

#include "host/core/Parameter.h"
#include "host/imaging/algorithms/ImageSetAlgorithm.h"

#include <memory>

namespace Quorvane
{
	class SharedImageSet;

	/// Gaussian smoothing of every channel of every frame (ITK's discrete Gaussian). The kernel spans
	/// 2·halfKernelSize + 1 pixels per axis with a standard deviation of halfKernelSize / 2 pixels; a single
	/// slice is smoothed in-plane only, and borders repeat their edge values. The output holds float images of
	/// intensities (shift 0, scale 1) with the input's geometry; a half kernel of 0 copies the intensities.
	class SmoothingFilterAlgorithm : public ImageSetAlgorithm
	{
	public:
		explicit SmoothingFilterAlgorithm(const SharedImageSet* input = nullptr);
		~SmoothingFilterAlgorithm() override;

		/// Exactly one image set with at least one frame.
		static bool createCompatible(const DataList& data, Algorithm** out);

		/// Status IncompatibleInput without input, InvalidParameters for a negative half kernel.
		void compute() override;

		Parameter<int> p_halfKernelSize{"halfKernelSize", 2, this};

	private:
		const SharedImageSet* m_input;
	};
} // namespace Quorvane
