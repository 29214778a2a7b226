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
	///
	/// The choice draws from a stream of its own (SelectionStream) of the seed it shares with its sub-operations,
	/// so the number that picks an operation is never the number that the operation then draws first.
	class RandomChoiceOperation : public Operation
	{
	public:
		/// The stream of the operation's generator that selections draw from.
		static constexpr uint64_t SelectionStream = 0x5e1ec7;

		/// Takes the operations over; no weights give every one the weight 1. Invalid weights throw OperationException.
		RandomChoiceOperation(std::vector<std::shared_ptr<Operation>> operations, std::vector<float> weights = {});
		/// Creates the operations through the factories ("Could not create operation <name>" when one is not made).
		explicit RandomChoiceOperation(const std::vector<Specs>& specs = {}, std::vector<float> weights = {});

		using Operation::process;
		/// Applies one sub-operation, drawn by weight, to the item in place.
		void process(DataItem& item) override;
		/// The base keys and the weights, then the sub-operations of "operations", which replace the current ones
		/// (weighted 1 each without "operation_weights"; "seed" and "device" reach them too). False, after an error
		/// record, when the block does not fit the weights or an operation cannot be made: the operations and
		/// weights then stay as they were.
		bool configure(const Properties& properties) override;
		/// Writes an "operations" block that configures an equal random choice: each sub-operation under the name
		/// it was created by (else its name without "Operation").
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
		/// Appends an operation and its weight, unchecked and without the weights' change signal.
		void append(std::shared_ptr<Operation> operation, std::string registryName, float weight);

		std::vector<std::shared_ptr<Operation>> m_operations;
		/// The factory name of each sub-operation, for the configuration.
		std::vector<std::string> m_names;
		OperationParameter<std::vector<float>> p_weights{"operation_weights", {}, this};
	};
} // namespace Quorvane::ML
