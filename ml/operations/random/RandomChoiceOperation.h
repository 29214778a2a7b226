#pragma once

#include "ml/Operation.h"

namespace Quorvane::ML
{
	/// Applies exactly one of its sub-operations to each item, chosen at random in proportion to the weights
	/// ("operation_weights", one non-negative weight per sub-operation, not all zero). Any operation the
	/// factories can create can be a sub-operation, a region-of-interest sampler or another random choice
	/// included; the sample loader holds its samplers this way.
	///
	/// Configuration: "operation_weights" and the sub-tree "operations" (one child per sub-operation, named
	/// after its registered name, holding its keys).
	class RandomChoiceOperation : public Operation
	{
	public:
		/// Takes the operations over; no weights give every one the weight 1. Invalid weights throw OperationException.
		RandomChoiceOperation(std::vector<std::shared_ptr<Operation>> operations, std::vector<float> weights = {});
		/// Creates the operations through the factories ("Could not create operation <name>" when one is not made).
		explicit RandomChoiceOperation(const std::vector<Specs>& specs = {}, std::vector<float> weights = {});

		using Operation::process;
		/// Applies one sub-operation, drawn by weight, to the item in place.
		void process(DataItem& item) override;
		/// The base keys and the weights, then the sub-operations of "operations" (replacing the current ones);
		/// false, after an error record, when the block does not fit the weights or an operation cannot be made.
		bool configure(const Properties& properties) override;
		/// Writes an "operations" block that configures an equal random choice.
		Properties configuration() const override;
		/// Seeds the choice and every sub-operation.
		void seedRandomEngine(unsigned seed) override;
		void setComputingDevice(ComputingDevice device) override;
		bool doesNotModifyInput() const override;

		/// Appends an operation (null is ignored) with its weight, unchecked.
		void addOperation(std::shared_ptr<Operation> operation, float weight);
		/// "Wrong configuration for sub-operation <name>" when the operation cannot be created.
		void addOperation(const Specs& specs, float weight);
		/// The given index after a range check, or one drawn by weight (one draw of the choice generator).
		int selectedIndex(std::optional<int> index = std::nullopt);
		/// Seeds only the choice.
		void seedOperationSelection(unsigned seed);
		/// Reseeds every sub-operation that was seeded with its own seed, which restarts its draws.
		void resetOperationsSeeds();
		/// The sub-operations' names ("RandomROISampler", "PadOperation", ...), in order.
		std::vector<std::string> operationNames() const;
		const std::vector<std::shared_ptr<Operation>>& operations() const { return m_operations; }
		const std::vector<float>& weights() const { return p_weights.value(); }

	private:
		std::vector<std::shared_ptr<Operation>> m_operations;
		OperationParameter<std::vector<float>> p_weights{"operation_weights", {}, this};
	};
} // namespace Quorvane::ML
