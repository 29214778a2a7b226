#pragma once

#include "ml/Operation.h"

#include <memory>
#include <string>
#include <vector>

namespace Quorvane::ML
{
	class InversionComponent;

	/// Undoes an earlier invertible operation: finds the newest inversion record under "target_identifier" on
	/// the selected fields, runs the recorded operation and removes the record from every element it inverted.
	/// Registered as "Inverse".
	class InverseOperation : public Operation
	{
	public:
		explicit InverseOperation(const std::string& targetIdentifier = {});
		~InverseOperation() override;

		using Operation::process;
		void process(DataItem& item) override;
		std::shared_ptr<SharedImageSet> process(std::shared_ptr<SharedImageSet> images) override;
		/// False (after logging) when "target_identifier" ends up empty.
		bool configure(const Properties& properties) override;
		Properties configuration() const override;
		/// Also passed on to the inverse operation.
		void setComputingDevice(ComputingDevice device) override;
		bool doesNotModifyInput() const override { return true; }

		/// Finds the record and creates (or reuses) and configures the inverse operation; false when impossible.
		bool setupInverseOperationByIdentifier(DataItem& item, const std::string& identifier);

		const std::shared_ptr<Operation>& inverseOperation() const { return m_inverseOperation; }

	protected:
		OperationParameter<std::string> p_targetIdentifier{"target_identifier", std::string(), this};

	private:
		std::shared_ptr<Operation> m_inverseOperation;
		std::string m_inverseRegisteredName; ///< the name m_inverseOperation was created under
		std::vector<InversionComponent*> m_foundComponents;
	};
} // namespace Quorvane::ML
