#pragma once

#include "host/core/Parameter.h"
#include "host/imaging/algorithms/ImageSetAlgorithm.h"

#include <memory>
#include <string>

namespace Quorvane
{
	class SharedImageSet;

	/// Refines a segmentation with a convolutional CRF: mean-field inference whose messages are convolutions
	/// in a local window, guided by a reference image.
	///
	/// Unaries: a label map (modality LABEL, or one channel of an integer type) gives every label present the
	/// score positiveLabelScore where the pixel holds it and negativeLabelScore elsewhere; a prediction gives
	/// log(p) per channel (one channel p stands for the two classes 1 − p and p). Pairwise kernel between pixels
	/// i ≠ j of the (2·radius + 1)-wide window: adaptiveness·exp(−d²/2σs² − ΔI²/2σa²) + (1 − adaptiveness)·
	/// exp(−d²/2σs²), normalised by the window's spatial weights, with d in pixels of the working grid,
	/// σs = smoothnessSigma, σa = appearanceSigma and I the reference's intensity (mean of its channels, scaled
	/// to [0, 1]). Each iteration: Q = softmax(U − smoothWeight · μ · message), μ the label compatibility (Potts
	/// unless labelCompatibilites gives L·L numbers, rows split by ';'), until the largest change of Q falls below
	/// convergenceThreshold or after maxNumIter iterations. Messages are computed on a grid reduced by the
	/// downsampling factor (0 or 1: none) and spread back.
	///
	/// Output: a label map of the input's pixel type holding the most probable label value, or float
	/// probabilities of the input's channel count.
	class ConvolutionalCRFAlgorithm : public ImageSetAlgorithm
	{
	public:
		ConvolutionalCRFAlgorithm(const SharedImageSet* input, const SharedImageSet* reference);
		~ConvolutionalCRFAlgorithm() override;

		/// Two image sets: the segmentation, then the reference image.
		static bool createCompatible(const DataList& data, Algorithm** out);

		/// Status IncompatibleInput for missing sets or references that do not fit, InvalidParameters for
		/// unusable settings (radius below 1, a downsampling that is negative or odd, non-positive sigmas, a
		/// compatibility text that is not L·L numbers).
		void compute() override;

		Parameter<double> p_adaptiveness{"adaptiveness", 0.5, this};
		Parameter<int> p_downsampling{"downsampling", 2, this};
		Parameter<int> p_radius{"radius", 5, this};
		Parameter<double> p_smoothWeight{"smoothWeight", 0.15, this};
		Parameter<double> p_appearanceSigma{"appearanceSigma", 0.25, this};
		Parameter<double> p_smoothnessSigma{"smoothnessSigma", 1.0, this};
		Parameter<int> p_maxNumIter{"maxNumIter", 50, this};
		Parameter<double> p_convergenceThreshold{"convergenceThreshold", 0.001, this};
		Parameter<std::string> p_labelCompatibilites{"labelCompatibilites", "", this};
		Parameter<double> p_negativeLabelScore{"negativeLabelScore", -1.0, this};
		Parameter<double> p_positiveLabelScore{"positiveLabelScore", 1.0, this};

	private:
		const SharedImageSet* m_input;
		const SharedImageSet* m_reference;
	};
} // namespace Quorvane
