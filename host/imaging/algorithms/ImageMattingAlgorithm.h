#pragma once

#include "host/core/Parameter.h"
#include "host/imaging/DeviceStrategy.h"
#include "host/imaging/algorithms/Algorithm.h"

namespace Quorvane
{
	class SharedImageSet;

	/// Refines an image set (a label map or a prediction) by guided-filter matting: per frame and channel the
	/// result is q = mean(a)·I + mean(b), where a = cov(I, p) / (var(I) + epsilon) and b = mean(p) − a·mean(I)
	/// over box windows of kernelSize pixels (the window is cut at the borders), p the input channel and I the
	/// guide's intensity (mean of its channels, scaled to [0, 1] by its range). The filter runs numIters times,
	/// each on the previous result. With imgSize > 0 and below the largest frame dimension, a and b are computed
	/// on a grid box-reduced by ceil(largest / imgSize) and sampled back (the fast guided filter).
	///
	/// The result is written into the input set (stored by the host's pixel rule); with clampToInputRange it is
	/// first clamped to the range of the input channel's values. The guide needs one frame per input frame (or
	/// one for all) of the same dimensions. This build computes on the CPU whatever the device says.
	class ImageMattingAlgorithm : public Algorithm
	{
	public:
		ImageMattingAlgorithm(const SharedImageSet* guide, SharedImageSet* input);
		~ImageMattingAlgorithm() override;

		/// Two image sets: the guide, then the set to refine.
		static bool createCompatible(const DataList& data, Algorithm** out);

		void setInputs(const SharedImageSet* guide, SharedImageSet* input);
		const SharedImageSet* guide() const { return m_guide; }
		SharedImageSet* input() const { return m_input; }

		void setDevice(ImageMath::DeviceStrategy device) { p_device = device; }
		ImageMath::DeviceStrategy device() const { return p_device; }
		void setClampToInputRange(bool on) { p_clampToInputRange = on; }
		/// The four filter settings, in this order.
		void setParameters(int imgSize, int kernelSize, float epsilon, int numIters);

		/// Status IncompatibleInput for missing, empty or mismatching sets, InvalidParameters for a kernel
		/// size below 1, a negative or non-finite epsilon or a negative iteration count.
		void compute() override;

		Parameter<int> p_imgSize{"imgSize", 0, this};
		Parameter<int> p_kernelSize{"kernelSize", 101, this};
		Parameter<float> p_epsilon{"epsilon", 0.01f, this};
		Parameter<int> p_numIters{"numIters", 1, this};
		Parameter<bool> p_clampToInputRange{"clampToInputRange", true, this};
		/// Recorded for callers that choose a device; this build computes on the CPU either way.
		Parameter<ImageMath::DeviceStrategy> p_device{"device", ImageMath::CPU, this};

	private:
		const SharedImageSet* m_guide;
		SharedImageSet* m_input;
	};
} // namespace Quorvane
