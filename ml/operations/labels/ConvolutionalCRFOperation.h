#pragma once

#include "ml/Operation.h"

#include <string>

namespace Quorvane::ML
{
	/// Refines label maps or predictions with a convolutional CRF guided by the image they were derived from
	/// (registered as "ConvolutionalCRF"). The CRF is the host algorithm "Seg.ConvolutionalCRF" of a
	/// segmentation plug-in, run on [input, reference]; the reference comes from the input's
	/// ReferenceImageDataComponent. Adaptiveness (0 to 1), smooth weight (not negative), radius (at least 1) and
	/// downsampling (even, not negative) out of range are warned about and replaced by their defaults when they
	/// come from the constructor; a configuration giving one, or sigmas that are not above 0, is refused (the CRF
	/// could not run with them).
	class ConvolutionalCRFOperation : public Operation
	{
	public:
		ConvolutionalCRFOperation(float adaptiveness = 0.5f, float smoothWeight = 0.15f, int radius = 5, int downsampling = 2);

		using Operation::process;
		/// Either every selected field is refined or the item stays as it was.
		void process(DataItem& item) override;
		/// The base's configuration, then the ranges: false, after logging the first value out of range, so that
		/// nothing runs with it.
		bool configure(const Properties& properties) override;
		bool doesNotModifyInput() const override { return true; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
		DeviceSupport supportedDevices() const override;

		OperationParameter<float> p_adaptiveness;
		OperationParameter<int> p_radius;
		OperationParameter<int> p_downsampling;
		OperationParameter<float> p_smoothWeight;
		OperationParameter<float> p_appearanceSigma;
		OperationParameter<float> p_smoothnessSigma;
		OperationParameter<int> p_maxNumIter;
		OperationParameter<float> p_convergenceThreshold;
		OperationParameter<std::string> p_labelCompatibilites;
		OperationParameter<float> p_negativeLabelScore;
		OperationParameter<float> p_positiveLabelScore;

	private:
		/// Puts each range-checked parameter whose value is out of range back to its default, with a warning.
		void enforceRanges();
		/// Why the configured values cannot be used ("Parameter 'radius' must be at least 1, got 0"), or empty.
		std::string rangeError() const;
	};
} // namespace Quorvane::ML
