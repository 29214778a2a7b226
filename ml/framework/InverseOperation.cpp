/*
 * Undoes a recorded operation: it looks up the record by identifier on the selected fields, builds
 * the inverse from the specs in it and runs that on the item. Setup must succeed before
 * processing, as it creates and configures the inverse and sets its device. The inverse is kept
 * for later calls, while a one-shot hook removes the used record from the elements processed.
 */
#include "ml/framework/InverseOperation.h"

#include "host/core/Log.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/DataItem.h"
#include "ml/components/InversionComponent.h"
#include "ml/elements/ImageElement.h"
#include "ml/framework/OperationFactory.h"

namespace Quorvane::ML
{
	InverseOperation::InverseOperation(const std::string& targetIdentifier)
	    : Operation("InverseOperation", ProcessingPolicy::Everything)
	{
		p_targetIdentifier.setValue(targetIdentifier);
	}

	InverseOperation::~InverseOperation() = default;

	bool InverseOperation::configure(const Properties& properties)
	{
		if (!Operation::configure(properties))
			return false;
		// Tested after the base call, so that a value set by the properties is the one that
		// counts.
		if (p_targetIdentifier.value().empty())
		{
			configFailed("target_identifier");
			return false;
		}
		return true;
	}

	Properties InverseOperation::configuration() const
	{
		return Operation::configuration();
	}

	void InverseOperation::setComputingDevice(ComputingDevice device)
	{
		Operation::setComputingDevice(device);
		// There is no inverse until the first setup, which passes the device on itself.
		if (m_inverseOperation)
			m_inverseOperation->setComputingDevice(device);
	}

	bool InverseOperation::setupInverseOperationByIdentifier(DataItem& item, const std::string& identifier)
	{
		// The list holds unowned pointers into the elements of one item, so it is rebuilt on each
		// call.
		m_foundComponents.clear();
		const auto selection = selectedFields(item);
		for (const auto& [name, element] : item.elements())
		{
			if (!element || (selection && !selection->count(name)))
				continue;
			auto* component = element->components().get<InversionComponent>();
			if (component && component->hasInversion(identifier))
				m_foundComponents.push_back(component);
		}
		if (m_foundComponents.empty())
		{
			QV_LOG_WARN(m_name, "No InversionComponent found with record identifier '{}' in any processed elements", identifier);
			return false;
		}

		// The first matching field supplies the specs for all of them, since a single operation
		// undoes the whole item.
		const InversionComponent::InversionInfo* info = m_foundComponents.front()->getInversionInfo(identifier);
		if (!info)
			return false;
		const Specs specs = info->toSpecs();

		// The record holds the registered name ("Pad"), the operation its class name ("PadOperation"): the kept
		// operation is reused only when it was created under the same registered name.
		if (!m_inverseOperation || m_inverseRegisteredName != specs.name)
		{
			m_inverseOperation = std::shared_ptr<Operation>(createFromFactories(specs));
			m_inverseRegisteredName = m_inverseOperation ? specs.name : std::string();
		}
		if (!m_inverseOperation)
			return false;
		// Also configured when reused: two records named "Pad" can hold different properties.
		const bool configured = m_inverseOperation->configure(specs.properties);
		// The inverse runs where this operation runs, also when it was created just now.
		m_inverseOperation->setComputingDevice(m_computingDevice);
		return configured;
	}

	void InverseOperation::process(DataItem& item)
	{
		const std::string identifier = p_targetIdentifier.value();
		if (!setupInverseOperationByIdentifier(item, identifier))
			throwOperationError("Failed to find operation with record identifier '" + identifier + "' to invert");

		// Passes on this operation's field selection, so that the inverse leaves the same fields
		// alone.
		m_inverseOperation->setActiveFields(m_activeFields);
		// Hooks of an earlier run that ended in an exception must not remove records now.
		m_inverseOperation->clearOneShotHooks();
		const std::string category = m_name;
		m_inverseOperation->addOneShotPostProcessHook(
		    [identifier, category](Operation&, DataElement* element)
		    {
			    // Looks the component up afresh, as processing may have given the element new
			    // content; elements without the record are skipped.
			    auto* component = element->components().get<InversionComponent>();
			    if (!component || !component->hasInversion(identifier))
				    return;
			    if (component->popInversionInfo(identifier))
				    QV_LOG_DEBUG(category, "Popped inversion info for identifier '{}' from element", identifier);
			    else
				    QV_LOG_ERROR(category, "Failed to pop inversion info for identifier '{}' from element", identifier);
		    });
		m_inverseOperation->process(item);
	}

	std::shared_ptr<SharedImageSet> InverseOperation::process(std::shared_ptr<SharedImageSet> images)
	{
		if (!images)
			return nullptr;
		DataItem item;
		// A bare set can be inverted without its former item because the records stay with the
		// content, not with the field.
		item.set("sis", images);
		process(item);
		const auto* element = item.get<ImageElement>("sis");
		return element ? element->sis() : nullptr;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(InverseOperation);
