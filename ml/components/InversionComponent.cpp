/*
 * Keeps a list of undo records in the order they were added and gives back the newest one for an
 * identifier. Recording and merging append to m_infos, while lookup and pop scan it from the back,
 * so records sharing an identifier behave like a stack. inverseSpecs turns the record found into
 * specs that can be run. configuration and configure carry the list through nested Properties
 * blocks, and equality compares the records pairwise in order.
 */
#include "ml/components/InversionComponent.h"


#include <algorithm>

namespace Quorvane::ML
{
	namespace
	{
		bool sameProperties(const Properties& a, const Properties& b)
		{
			return a.compareWith(b, Properties::CompareAll);
		}
	} // namespace

	OperationSpecs InversionComponent::InversionInfo::toSpecs() const
	{
		// fromSpecs does not keep the phase of the specs it was given, so a round trip through a
		// record ends with Phase::Always whatever the phase was before.
		OperationSpecs specs;
		specs.name = operationName;
		specs.properties = config;
		specs.phase = Phase::Always;
		return specs;
	}

	InversionComponent::InversionInfo InversionComponent::InversionInfo::fromSpecs(const std::string& identifier,
	                                                                               const OperationSpecs& specs)
	{
		InversionInfo info;
		info.operationName = specs.name;
		info.identifier = identifier;
		info.config = specs.properties;
		return info;
	}

	bool InversionComponent::InversionInfo::operator==(const InversionInfo& other) const
	{
		if (operationName != other.operationName || identifier != other.identifier || !sameProperties(config, other.config))
			return false;
		// Presence is compared first, so the dereference below happens only when both contexts
		// exist. A record without a context differs from one holding an empty context.
		if (context.has_value() != other.context.has_value())
			return false;
		return !context || sameProperties(*context, *other.context);
	}

	void InversionComponent::recordInversion(const std::string& identifier, const OperationSpecs& specs)
	{
		if (identifier.empty())
			return;
		m_infos.push_back(InversionInfo::fromSpecs(identifier, specs));
	}

	void InversionComponent::recordInversion(const std::string& identifier, const OperationSpecs& specs, const Properties& context)
	{
		if (identifier.empty())
			return;
		// The context is attached before the push, so the list never holds this record half
		// filled.
		InversionInfo info = InversionInfo::fromSpecs(identifier, specs);
		info.context = context;
		m_infos.push_back(std::move(info));
	}

	void InversionComponent::recordInversion(const InversionInfo& info)
	{
		if (!info.identifier.empty())
			m_infos.push_back(info);
	}

	InversionComponent::InversionInfo* InversionComponent::getInversionInfo(const std::string& identifier)
	{
		// Searching from the back makes the latest of several equal identifiers win. The pointer
		// returned refers into m_infos, so it must not be kept across a call that records, pops,
		// merges or configures, as these can move or destroy the elements.
		auto it = std::find_if(m_infos.rbegin(), m_infos.rend(), [&](const InversionInfo& i) { return i.identifier == identifier; });
		return it == m_infos.rend() ? nullptr : &*it;
	}

	const InversionComponent::InversionInfo* InversionComponent::getInversionInfo(const std::string& identifier) const
	{
		// The cast is sound because the other overload only searches and changes nothing; the
		// result becomes const again on return.
		return const_cast<InversionComponent*>(this)->getInversionInfo(identifier);
	}

	std::optional<OperationSpecs> InversionComponent::inverseSpecs(const std::string& identifier) const
	{
		if (const InversionInfo* info = getInversionInfo(identifier))
			return info->toSpecs();
		return std::nullopt;
	}

	bool InversionComponent::hasInversion(const std::string& identifier) const
	{
		return getInversionInfo(identifier) != nullptr;
	}

	std::optional<InversionComponent::InversionInfo> InversionComponent::popInversionInfo(const std::string& identifier)
	{
		auto it = std::find_if(m_infos.rbegin(), m_infos.rend(), [&](const InversionInfo& i) { return i.identifier == identifier; });
		if (it == m_infos.rend())
			return std::nullopt;
		// The record is moved out before the erase, which destroys its slot.
		InversionInfo info = std::move(*it);
		// A reverse iterator's base() is one element past the one it refers to, so it is advanced
		// first. With identifiers A, B, A, popping A finds index 2, whose base is 3; after
		// std::next the base is 2, the element to erase.
		m_infos.erase(std::next(it).base());
		return info;
	}

	std::vector<InversionComponent::InversionInfo*> InversionComponent::getAllInversionInfos(const std::string& identifier)
	{
		std::vector<InversionInfo*> out;
		for (auto& info : m_infos)
			if (info.identifier == identifier)
				out.push_back(&info);
		return out;
	}

	std::vector<const InversionComponent::InversionInfo*> InversionComponent::getAllInversionInfos(const std::string& identifier) const
	{
		std::vector<const InversionInfo*> out;
		for (const auto& info : m_infos)
			if (info.identifier == identifier)
				out.push_back(&info);
		return out;
	}

	InversionComponent InversionComponent::operator+(const InversionComponent& other) const
	{
		InversionComponent sum(*this);
		sum += other;
		return sum;
	}

	InversionComponent& InversionComponent::operator+=(const InversionComponent& other)
	{
		// Copy first: other may be this component.
		std::vector<InversionInfo> added = other.m_infos;
		// The added records land behind the existing ones, so for an identifier present in both,
		// lookup now finds the one from other.
		m_infos.insert(m_infos.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
		return *this;
	}

	void InversionComponent::configuration(Properties* properties) const
	{
		if (!properties)
			return;
		for (const auto& info : m_infos)
		{
			Properties* block = properties->addSubProperties(info.identifier);
			block->setParam("operation_name", info.operationName);
			if (!info.config.empty())
			{
				// The name is set on a copy because this method is const and the record must stay
				// as it is. configure finds the block by this name.
				Properties config(info.config);
				config.setName("config");
				block->addSubProperties(config);
			}
			// An empty context leaves no block, so it reads back as no context at all.
			if (info.context && !info.context->empty())
			{
				Properties context(*info.context);
				context.setName("context");
				block->addSubProperties(context);
			}
		}
	}

	void InversionComponent::configure(const Properties* properties)
	{
		if (!properties)
			return;
		// Reading replaces the earlier records, whereas a null argument returns above and leaves
		// them alone.
		m_infos.clear();
		for (const Properties* block : properties->subProperties())
		{
			InversionInfo info;
			info.identifier = block->name();
			// A block without an operation name could not be undone, so it is dropped and the
			// remaining blocks are still read.
			if (!block->param("operation_name", info.operationName))
				continue;
			if (const Properties* config = block->subProperties("config"))
			{
				info.config = *config;
				// The name only served to find the sub-block, so it is cleared again; the context
				// below is treated alike.
				info.config.setName({});
			}
			if (const Properties* context = block->subProperties("context"))
			{
				info.context = *context;
				info.context->setName({});
			}
			m_infos.push_back(std::move(info));
		}
	}

	bool InversionComponent::equals(const DataComponentBase& other) const
	{
		// A component of another type gives a null cast and so compares unequal.
		const auto* o = dynamic_cast<const InversionComponent*>(&other);
		return o && *this == *o;
	}
} // namespace Quorvane::ML
