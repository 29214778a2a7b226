/*
 * Holds an ordered chain of operations and runs it in place on one data item, skipping the
 * operations whose phases do not overlap the phase asked for. Operations arrive as ready objects
 * or as specs that go through the factories; both ways end in the same list, which the remaining
 * methods walk. The overloads that take images wrap them in a data item, use the same run and read
 * the fields back. Failures travel as a Status, code 1 for adding and code 2 for running. The free
 * functions at the end convert between property blocks and specs and report a malformed list by
 * ParamException.
 */
#include "ml/framework/OperationsSequence.h"

#include "host/core/Log.h"
#include "host/core/Timer.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/DataItem.h"
#include "ml/elements/SISBasedElement.h"

#include <fmt/core.h>

namespace Quorvane::ML
{
	namespace
	{
		const char* const category = "ML.OperationsSequence";
		const char* const invalidOperation = "Cannot add invalid Operation instance";
	} // namespace

	OperationsSequence::OperationsSequence(bool verbose)
	    : m_verbose(verbose)
	{
	}

	// A failed entry is logged and kept in m_status, not thrown. With specs A, B, C and B failing,
	// A stays in the chain and C is not tried, so a caller has to look at status() before running
	// the sequence.
	OperationsSequence::OperationsSequence(const std::vector<Operation::Specs>& specs, bool verbose)
	    : m_verbose(verbose)
	{
		for (const Operation::Specs& entry : specs)
		{
			Status status = addOperation(entry);
			if (status.code != 0)
			{
				QV_LOG_ERROR(category, "{}", status.message.value_or(""));
				m_status = std::move(status);
				return;
			}
		}
	}

	Status OperationsSequence::addOperation(const Operation::Specs& specs)
	{
		// The creation logs why it failed; the status carries that reason to whoever reports it.
		Log::ErrorTrail trail;
		std::shared_ptr<Operation> operation(Operation::createFromFactories(specs));
		if (!operation)
		{
			const std::string cause = trail.first();
			// The name is put in front only when the cause does not already contain it. For an
			// unregistered "Foo" the cause "Foo is not a registered operation" is used as it is;
			// without a cause the text ends in "Foo: it could not be created".
			return Status{1, std::string(invalidOperation) + ": " +
			                     (cause.find(specs.name) == std::string::npos ? specs.name + ": " : std::string()) +
			                     (cause.empty() ? std::string("it could not be created") : cause)};
		}
		return addOperation(std::move(operation), specs.phase);
	}

	Status OperationsSequence::addOperation(std::shared_ptr<Operation> operation, Phase phase)
	{
		// The one place that fills m_operations refuses null, so the loops over it dereference
		// each entry unchecked.
		if (!operation)
			return Status{1, std::string(invalidOperation)};
		m_operations.emplace_back(std::move(operation), phase);
		return {};
	}

	Status OperationsSequence::process(DataItem& item, Phase phase) const
	{
		Timer total;
		for (size_t i = 0; i < m_operations.size(); ++i)
		{
			Timer timer;
			const auto& [operation, mask] = m_operations[i];
			if (!phasesOverlap(mask, phase))
				continue;
			try
			{
				operation->process(item);
			}
			catch (const std::exception& e)
			{
				// Earlier operations have already changed the item in place, so it is emptied
				// rather than left half processed. An exception not derived from std::exception
				// passes through and skips this.
				item.clear();
				std::string message = "In OperationsSequence: [";
				for (size_t j = 0; j < m_operations.size(); ++j)
					message += fmt::format("({}: {}), ", j, m_operations[j].first->name());
				message += "]\n";
				// The index counts the skipped operations too, so it matches the list in the
				// message: "[(0: A), (1: B), ]" followed by "Error at operation 1: ...".
				message += fmt::format("Error at operation {}: {}", i, e.what());
				return Status{2, std::move(message)};
			}
			if (m_verbose)
				QV_LOG_INFO(category, "{} executed in {}", operation->name(), timer.formatPassedAndReset());
		}
		if (m_verbose)
			QV_LOG_INFO(category, "OperationsSequence executed in {}", total.formatPassedAndReset());
		return {};
	}

	std::pair<std::shared_ptr<SharedImageSet>, std::shared_ptr<SharedImageSet>>
	OperationsSequence::process(std::shared_ptr<SharedImageSet> image, std::shared_ptr<SharedImageSet> label, Phase phase) const
	{
		if (!image)
		{
			QV_LOG_ERROR(category, "Invalid input");
			return {};
		}
		DataItem item;
		item.set("image", image);
		if (label)
			item.set("label", label);
		const Status status = process(item, phase);
		if (status.code != 0)
		{
			QV_LOG_ERROR(category, "{}", status.message.value_or(""));
			return {};
		}
		// Operations may have replaced what a field holds, so the results are read back from the
		// item and not from the arguments. Where get returns null, that field alone comes back as
		// null.
		auto sisOf = [&item](const std::string& field) -> std::shared_ptr<SharedImageSet>
		{
			const auto* element = item.get<SISBasedElement>(field);
			return element ? element->sis() : nullptr;
		};
		return {sisOf("image"), sisOf("label")};
	}

	std::shared_ptr<SharedImageSet> OperationsSequence::process(std::shared_ptr<SharedImageSet> image, Phase phase) const
	{
		return process(std::move(image), nullptr, phase).first;
	}

	std::vector<std::string> OperationsSequence::getOperationNames() const
	{
		std::vector<std::string> names;
		for (const auto& entry : m_operations)
			names.push_back(entry.first->name());
		return names;
	}

	std::vector<std::shared_ptr<Operation>> OperationsSequence::operations()
	{
		std::vector<std::shared_ptr<Operation>> result;
		for (const auto& entry : m_operations)
			result.push_back(entry.first);
		return result;
	}

	// Seeding with 7 when one operation holds 5 and another has no seed warns about the first only
	// and then logs the reset once. Seeding with 5 again gives no warning, but still restarts the
	// engine and logs the reset.
	void OperationsSequence::setOperationSeeds(unsigned seed)
	{
		bool anySeeded = false;
		for (const auto& entry : m_operations)
		{
			Operation& operation = *entry.first;
			if (const auto previous = operation.seed())
			{
				if (*previous != seed)
					QV_LOG_WARN(category, "setOperationSeeds: {} was already seeded with a different value - overriding!",
					            operation.name());
				anySeeded = true;
			}
			operation.seedRandomEngine(seed);
		}
		if (anySeeded)
			QV_LOG_INFO(category, "Operations seeds were reset.");
	}

	void OperationsSequence::resetOperationSeeds()
	{
		// Each operation gets its own seed back, so different seeds stay different; an operation
		// without a seed is left alone.
		for (const auto& entry : m_operations)
			if (const auto seed = entry.first->seed())
				entry.first->seedRandomEngine(*seed);
	}

	void OperationsSequence::setOperationsComputingDevice(ComputingDevice device)
	{
		// Reaches the operations present now; one added later keeps its own setting. The same
		// holds for setErrorOnUnexpectedBehaviour.
		for (const auto& entry : m_operations)
			entry.first->setComputingDevice(device);
	}

	void OperationsSequence::setErrorOnUnexpectedBehaviour(bool error)
	{
		for (const auto& entry : m_operations)
			entry.first->setErrorOnUnexpectedBehaviour(error);
	}

	// Phases are not considered: one modifying operation gives false even if it would be skipped
	// in a given run. An empty sequence gives true.
	bool OperationsSequence::doesNotModifyInput() const
	{
		for (const auto& entry : m_operations)
			if (!entry.first->doesNotModifyInput())
				return false;
		return true;
	}

	std::vector<Operation::Specs> propertyListToProcessingSpecs(const std::vector<Properties*>& list)
	{
		std::vector<Operation::Specs> specs;
		for (const Properties* block : list)
		{
			Operation::Specs entry;
			entry.name = block->name();
			// The copy keeps the "phase" key among the operation's properties as well. The
			// pointers in the list must not be null.
			entry.properties = *block;
			if (block->contains("phase"))
				entry.phase = stringToPhase(block->paramText("phase"));
			specs.push_back(std::move(entry));
		}
		return specs;
	}

	std::string misplacedInOperationList(const Properties& list)
	{
		const std::string where = list.name().empty() ? "the operation list" : "the operation list '" + list.name() + "'";
		const std::string below = list.name().empty() ? "" : " directly below '" + list.name() + ":'";
		auto inside = [&](const std::string& name)
		{
			return fmt::format("'{}' is written inside {}, where each entry is an operation: list the operations{}, each as '- Name'",
			                   name, where, below);
		};
		if (list.hasParams())
			return inside(list.paramNames().front());
		const std::vector<Properties*> entries = list.subProperties();
		for (size_t i = 0; i < entries.size(); ++i)
		{
			if (entries[i]->name().empty())
				return fmt::format("entry {} of {} names no operation: an entry is '- Name' or '- Name: {{key: value}}'", i + 1, where);
			// An unnamed list cannot match here, since an entry without a name has returned just
			// above.
			if (entries[i]->name() == list.name())
				return inside(list.name());
		}
		return {};
	}

	std::vector<Operation::Specs> operationListToProcessingSpecs(const Properties& list)
	{
		if (std::string misplaced = misplacedInOperationList(list); !misplaced.empty())
			throw ParamException(misplaced);
		return propertyListToProcessingSpecs(list.subProperties());
	}

	std::vector<Operation::Specs> propertyToProcessingSpecs(const Properties& properties)
	{
		// A named block is taken whole as one operation, and its "phase" text, if it has one, is
		// not read here.
		if (!properties.name().empty())
		{
			Operation::Specs entry;
			entry.name = properties.name();
			entry.properties = properties;
			return {std::move(entry)};
		}
		return propertyListToProcessingSpecs(properties.subProperties());
	}

	std::vector<std::unique_ptr<Properties>> processingSpecsToPropertyList(const std::vector<Operation::Specs>& specs)
	{
		std::vector<std::unique_ptr<Properties>> list;
		for (const Operation::Specs& entry : specs)
		{
			auto block = std::make_unique<Properties>(entry.name);
			block->copyFrom(entry.properties);
			// Written after the copy, so that entry.phase wins over a "phase" text that came along
			// in the properties.
			block->setParam("phase", phaseToString(entry.phase));
			list.push_back(std::move(block));
		}
		return list;
	}
} // namespace Quorvane::ML
