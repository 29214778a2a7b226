#pragma once

#include "ml/Operation.h"

#include <memory>
#include <string>

namespace Quorvane
{
	class MorphologicalOperationsAlgorithm;
}

namespace Quorvane::ML
{
	/// Dilates, erodes, opens or closes the images of the selected fields (by default the labels) with the
	/// host's morphology (registered as "MorphologicalFilter"). The host algorithm is made once and reused,
	/// so one instance serves one call at a time.
	class MorphologicalFilterOperation : public Operation
	{
	public:
		MorphologicalFilterOperation(const std::string& mode = "dilation", int opSize = 1, bool useL1Distance = true);
		~MorphologicalFilterOperation() override;

		/// False (with an error) for an unknown mode or a negative size; the host settings stay as they were then.
		bool configure(const Properties& properties) override;
		bool doesNotModifyInput() const override { return true; }
		/// The filtered set; throws when the host yields no image.
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
		DeviceSupport supportedDevices() const override { return DeviceSupport::cpuAndGpu(true); }

		const MorphologicalOperationsAlgorithm& algorithm() const { return *m_algorithm; }

		OperationParameter<std::string> p_mode{"mode", "dilation", this, ParamRequired::Yes};
		OperationParameter<int> p_opSize{"op_size", 1, this, ParamRequired::Yes};
		OperationParameter<bool> p_useL1Distance{"use_l1_distance", true, this};

	private:
		std::unique_ptr<MorphologicalOperationsAlgorithm> m_algorithm;
	};
} // namespace Quorvane::ML
