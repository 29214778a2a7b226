#pragma once

#include "host/core/Parameter.h"
#include "host/imaging/algorithms/ImageSetAlgorithm.h"

namespace Quorvane
{
	class SharedImageSet;

	/// Filters every channel of every frame of an image set into a new set of float intensities (shift 0,
	/// scale 1) with the input's frames and geometry; the input is not changed. One mode so far:
	/// - smoothing (1): a Gaussian of standard deviation halfKernelSize / 2 pixels, cut at halfKernelSize pixels
	///   from the centre and normalised to a sum of 1, applied along x, y and (for volumes) z; a single slice is
	///   smoothed in-plane only. Borders repeat their edge values, so a constant image stays constant. A half
	///   kernel of 0 copies the intensities.
	/// Each pass adds the weighted differences of the neighbours to the centre value, in float and in a fixed
	/// order: a constant stays exactly constant, and results do not depend on the thread count.
	class GlFilterSet : public ImageSetAlgorithm
	{
	public:
		enum Mode : int
		{
			Smoothing = 1
		};

		explicit GlFilterSet(const SharedImageSet* input = nullptr);
		~GlFilterSet() override;

		/// Exactly one image set with at least one frame.
		static bool createCompatible(const DataList& data, Algorithm** out);

		/// Status IncompatibleInput without frames, InvalidParameters for an unknown mode or a half kernel
		/// below 0; Canceled when the progress was canceled between frames.
		void compute() override;

		Parameter<int> p_mode{"mode", Smoothing, this};
		Parameter<int> p_halfKernelSize{"halfKernelSize", 1, this};

	private:
		const SharedImageSet* m_input;
	};
} // namespace Quorvane
