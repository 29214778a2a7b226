/*
 * Keeps descriptors in registration order and creates algorithms from them by identifier.
 * Registration and creation share one linear lookup, and creation fills in the factory info where
 * the descriptor's create function left its identifier empty.
 */
#include "host/imaging/algorithms/AlgorithmFactory.h"

#include "host/imaging/io/IoAlgorithm.h"

#include <algorithm>

namespace Quorvane
{
	std::string AlgorithmFactory::Descriptor::displayName() const
	{
		// The menu path "Filter;Blur" gives "Blur".
		const auto parts = String::split(name, ";");
		return parts.empty() ? name : parts.back();
	}

	AlgorithmFactory::AlgorithmFactory(std::string name)
	    : m_name(std::move(name))
	{
	}

	AlgorithmFactory::~AlgorithmFactory() = default;

	bool AlgorithmFactory::registerAlgorithm(Descriptor d)
	{
		if (d.id.empty() || !d.create || descriptor(d.id))
			return false;
		// Growing the vector may move its elements, so descriptor pointers handed out earlier hold
		// only until the next registration.
		m_descriptors.push_back(std::move(d));
		return true;
	}

	const AlgorithmFactory::Descriptor* AlgorithmFactory::descriptor(const std::string& id) const
	{
		auto it = std::find_if(m_descriptors.begin(), m_descriptors.end(), [&](const Descriptor& d) { return d.id == id; });
		return it == m_descriptors.end() ? nullptr : &*it;
	}

	std::vector<const AlgorithmFactory::Descriptor*> AlgorithmFactory::compatibleDescriptors(const DataList& data) const
	{
		std::vector<const Descriptor*> out;
		// A descriptor without a compatibility test is listed for any data.
		for (const auto& d : m_descriptors)
			if (!d.isCompatible || d.isCompatible(data))
				out.push_back(&d);
		return out;
	}

	std::unique_ptr<Algorithm> AlgorithmFactory::create(const std::string& id, const DataList& data) const
	{
		const Descriptor* d = descriptor(id);
		std::unique_ptr<Algorithm> algorithm = d ? d->create(data) : nullptr;
		// A descriptor's own create function may not record its data, which tell what a run reads by default.
		if (algorithm && algorithm->factoryInfo().id.empty())
			algorithm->setFactoryInfo(Algorithm::FactoryInfo(d->id, d->displayName(), data));
		return algorithm;
	}

	std::string AlgorithmFactory::identifierOf(const std::type_info& type) const
	{
		// Only the template registration records class identifiers; a class registered through a
		// plain descriptor gives an empty string.
		auto it = m_classIds.find(std::type_index(type));
		return it == m_classIds.end() ? std::string() : it->second;
	}

	void AlgorithmFactory::finishCreation(Algorithm& a, const std::optional<Properties>& properties)
	{
		// The global settings go in first, so that the registered properties are applied on top of
		// them.
		if (auto* io = dynamic_cast<IoAlgorithm*>(&a))
			io->configureFromGlobalSettings();
		if (properties)
			a.configure(&*properties);
	}
} // namespace Quorvane
