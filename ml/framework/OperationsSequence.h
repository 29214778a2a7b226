#pragma once

#include "host/core/Properties.h"
#include "ml/support/Enums.h"
#include "ml/Operation.h"
#include "ml/support/Status.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Quorvane
{
	class SharedImageSet;
}

namespace Quorvane::ML
{
	class DataItem;

	/// An ordered chain of operations, each with the phases it runs in, applied in place to one DataItem at a
	/// time. Not safe for concurrent use: the operations keep state between runs.
	class OperationsSequence
	{
	public:
		explicit OperationsSequence(bool verbose = false);
		/// Stops at the first operation that cannot be created; see status().
		explicit OperationsSequence(const std::vector<Operation::Specs>& specs, bool verbose = false);

		/// The outcome of the construction from specs: 0, or the first failure (code 1 and its message).
		const Status& status() const { return m_status; }
		bool verbose() const { return m_verbose; }
		void setVerbose(bool verbose) { m_verbose = verbose; }

		/// Creates the operation through the operation factories.
		Status addOperation(const Operation::Specs& specs);
		Status addOperation(std::shared_ptr<Operation> operation, Phase phase = Phase::Always);

		/// Runs every operation whose phases share a bit with the phase. A standard exception clears the item
		/// and gives code 2 with a report naming every operation and the failing one.
		Status process(DataItem& item, Phase phase) const;
		/// Image under "image", label (when given) under "label"; both null on failure.
		std::pair<std::shared_ptr<SharedImageSet>, std::shared_ptr<SharedImageSet>>
		process(std::shared_ptr<SharedImageSet> image, std::shared_ptr<SharedImageSet> label, Phase phase) const;
		std::shared_ptr<SharedImageSet> process(std::shared_ptr<SharedImageSet> image, Phase phase) const;

		std::vector<std::string> getOperationNames() const;
		std::vector<std::shared_ptr<Operation>> operations();
		const std::vector<std::pair<std::shared_ptr<Operation>, Phase>>& operationsWithPhases() const { return m_operations; }

		/// Every operation gets the same seed; seeds that change are reported.
		void setOperationSeeds(unsigned seed);
		/// Restarts the random engine of every seeded operation from its own seed.
		void resetOperationSeeds();
		void setOperationsComputingDevice(ComputingDevice device);
		void setErrorOnUnexpectedBehaviour(bool error);
		bool doesNotModifyInput() const;

	private:
		std::vector<std::pair<std::shared_ptr<Operation>, Phase>> m_operations;
		Status m_status;
		bool m_verbose = false;
	};

	/// A named block is one operation (phase Always); an unnamed block holds one sub-block per operation.
	std::vector<Operation::Specs> propertyToProcessingSpecs(const Properties& properties);
	/// One operation per block: the block's name, a copy of the block and the phase of its "phase" text (7 when
	/// absent). A bad phase text throws ParamException.
	std::vector<Operation::Specs> propertyListToProcessingSpecs(const std::vector<Properties*>& list);
	/// What an operation list (a block with one sub-block per operation, as PropertiesYAML::entryList gives it) holds
	/// besides its operations, named with where it stands: a key, an entry named like the list (a list written
	/// inside a list of the same name), an entry without a name. Empty when it holds operations alone.
	std::string misplacedInOperationList(const Properties& list);
	/// propertyListToProcessingSpecs of the list's entries; what misplacedInOperationList names throws ParamException.
	std::vector<Operation::Specs> operationListToProcessingSpecs(const Properties& list);
	/// The inverse: one block per operation named after it, with "phase" written as text.
	std::vector<std::unique_ptr<Properties>> processingSpecsToPropertyList(const std::vector<Operation::Specs>& specs);
} // namespace Quorvane::ML
