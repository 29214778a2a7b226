#pragma once

#include "ml/Operation.h"

#include <memory>

namespace Quorvane
{
	class ConnectedComponentsAlgorithm;
}

namespace Quorvane::ML
{
	/// Keeps the largest connected components of thresholded images, typically label maps or predicted
	/// segmentations (registered as "KeepLargestComponent"). The fields follow a rule of their own: with a label
	/// map among several image fields only target fields are processed, otherwise every field ("apply_to"
	/// overrides both). Pixels outside the kept components become 0; the host algorithm is kept between calls.
	/// Either every selected field is processed or the item stays as it was.
	class KeepLargestComponentOperation : public Operation
	{
	public:
		KeepLargestComponentOperation(int maxNumberComponents = 1, int minComponentSize = -1, int maxComponentSize = -1,
		                              float threshold = 0.5f);
		~KeepLargestComponentOperation() override;

		using Operation::process;
		void process(DataItem& item) override;
		bool configure(const Properties& properties) override;
		/// The policy is chosen anew by every process(DataItem&); setting it only warns.
		void setProcessingPolicy(ProcessingPolicy policy) override;
		bool doesNotModifyInput() const override { return true; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
		DeviceSupport supportedDevices() const override;

		OperationParameter<int> p_maxNumberComponents;
		OperationParameter<int> p_minComponentSize;
		OperationParameter<int> p_maxComponentSize;
		OperationParameter<float> p_threshold;

	private:
		mutable std::unique_ptr<ConnectedComponentsAlgorithm> m_algorithm;
	};
} // namespace Quorvane::ML
