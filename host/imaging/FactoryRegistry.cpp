/*
 * Owns the factories in three vectors and answers queries by walking one of them in order under a
 * shared mutex. Adding moves ownership in, removing moves it back to the caller, and clear()
 * destroys what is left. Lookups for a single result stop at the first factory that answers, so
 * list order decides which one wins. The mutex is recursive because factories are called while it
 * is held and may query the registry again on the same thread.
 */
#include "host/imaging/FactoryRegistry.h"

#include <algorithm>

namespace Quorvane
{
	// The static is built on the first call, which C++ makes thread-safe, and its destructor
	// clears the lists at program exit.
	FactoryRegistry& FactoryRegistry::instance()
	{
		static FactoryRegistry registry;
		return registry;
	}

	FactoryRegistry::~FactoryRegistry()
	{
		clear();
	}

	// A preferred factory goes in front of the first one that is not preferred, thus behind the
	// preferred ones already there. Adding preferred P2 to P1, N1 gives P1, P2, N1. The caller
	// must hold the mutex and pass a non-null factory.
	template <typename F> void FactoryRegistry::insertByPreference(std::vector<std::unique_ptr<F>>& list, std::unique_ptr<F> factory)
	{
		auto pos = list.end();
		if (factory->isPreferred())
			pos = std::find_if(list.begin(), list.end(), [](const auto& f) { return !f->isPreferred(); });
		list.insert(pos, std::move(factory));
	}

	void FactoryRegistry::addAlgorithmFactory(std::unique_ptr<AlgorithmFactory> factory)
	{
		if (!factory)
			return;
		std::lock_guard<std::recursive_mutex> lock(m_mutex);
		// Appended regardless of isPreferred(): algorithm factories are consulted strictly in the
		// order they were added.
		m_algorithmFactories.push_back(std::move(factory));
	}

	// Searches by address and moves the pointer out before erasing the emptied slot, so the
	// factory survives its removal. Null or an unknown address gives null and leaves the list
	// alone.
	template <typename F> std::unique_ptr<F> FactoryRegistry::take(std::vector<std::unique_ptr<F>>& list, const F* factory)
	{
		std::lock_guard<std::recursive_mutex> lock(m_mutex);
		auto it = std::find_if(list.begin(), list.end(), [factory](const auto& f) { return f.get() == factory; });
		if (!factory || it == list.end())
			return nullptr;
		std::unique_ptr<F> out = std::move(*it);
		list.erase(it);
		return out;
	}

	std::unique_ptr<AlgorithmFactory> FactoryRegistry::removeAlgorithmFactory(const AlgorithmFactory* factory)
	{
		return take(m_algorithmFactories, factory);
	}

	std::unique_ptr<AlgorithmControllerFactory> FactoryRegistry::removeControllerFactory(const AlgorithmControllerFactory* factory)
	{
		return take(m_controllerFactories, factory);
	}

	std::unique_ptr<DataAnnotationFactory> FactoryRegistry::removeAnnotationFactory(const DataAnnotationFactory* factory)
	{
		return take(m_annotationFactories, factory);
	}

	void FactoryRegistry::addControllerFactory(std::unique_ptr<AlgorithmControllerFactory> factory)
	{
		if (!factory)
			return;
		std::lock_guard<std::recursive_mutex> lock(m_mutex);
		insertByPreference(m_controllerFactories, std::move(factory));
	}

	void FactoryRegistry::addAnnotationFactory(std::unique_ptr<DataAnnotationFactory> factory)
	{
		if (!factory)
			return;
		std::lock_guard<std::recursive_mutex> lock(m_mutex);
		insertByPreference(m_annotationFactories, std::move(factory));
	}

	namespace
	{
		// Makes a snapshot that stays usable after the lock is released, even if the list changes.
		// The pointers own nothing and are valid just as long as their factories live.
		template <typename F> std::vector<F*> rawPointers(const std::vector<std::unique_ptr<F>>& list)
		{
			std::vector<F*> out;
			out.reserve(list.size());
			for (const auto& f : list)
				out.push_back(f.get());
			return out;
		}
	} // namespace

	std::vector<AlgorithmFactory*> FactoryRegistry::algorithmFactories() const
	{
		std::lock_guard<std::recursive_mutex> lock(m_mutex);
		return rawPointers(m_algorithmFactories);
	}

	std::vector<AlgorithmControllerFactory*> FactoryRegistry::controllerFactories() const
	{
		std::lock_guard<std::recursive_mutex> lock(m_mutex);
		return rawPointers(m_controllerFactories);
	}

	std::vector<DataAnnotationFactory*> FactoryRegistry::annotationFactories() const
	{
		std::lock_guard<std::recursive_mutex> lock(m_mutex);
		return rawPointers(m_annotationFactories);
	}

	const AlgorithmFactory::Descriptor* FactoryRegistry::algorithmDescriptor(const std::string& id) const
	{
		std::lock_guard<std::recursive_mutex> lock(m_mutex);
		for (const auto& f : m_algorithmFactories)
			if (const auto* d = f->descriptor(id))
				return d;
		return nullptr;
	}

	// Duplicates are kept: an identifier offered by two factories appears twice here, while
	// algorithmDescriptor() and createAlgorithm() settle on the first.
	std::vector<const AlgorithmFactory::Descriptor*> FactoryRegistry::algorithmDescriptors() const
	{
		std::lock_guard<std::recursive_mutex> lock(m_mutex);
		std::vector<const AlgorithmFactory::Descriptor*> out;
		for (const auto& f : m_algorithmFactories)
			for (const auto& d : f->descriptors())
				out.push_back(&d);
		return out;
	}

	std::vector<const AlgorithmFactory::Descriptor*> FactoryRegistry::compatibleDescriptors(const DataList& data) const
	{
		std::lock_guard<std::recursive_mutex> lock(m_mutex);
		std::vector<const AlgorithmFactory::Descriptor*> out;
		for (const auto& f : m_algorithmFactories)
			for (const auto* d : f->compatibleDescriptors(data))
				out.push_back(d);
		return out;
	}

	// The first factory that knows the identifier decides. If its create() returns null, that null
	// is the result and later factories are not tried.
	std::unique_ptr<Algorithm> FactoryRegistry::createAlgorithm(const std::string& id, const DataList& data) const
	{
		std::lock_guard<std::recursive_mutex> lock(m_mutex);
		for (const auto& f : m_algorithmFactories)
			if (f->descriptor(id))
				return f->create(id, data);
		return nullptr;
	}

	AlgorithmController* FactoryRegistry::createController(Algorithm* algorithm) const
	{
		if (!algorithm)
			return nullptr;
		std::lock_guard<std::recursive_mutex> lock(m_mutex);
		// Here a null result means the factory declines, and the next one is asked.
		for (const auto& f : m_controllerFactories)
			if (AlgorithmController* c = f->create(algorithm))
				return c;
		return nullptr;
	}

	std::string FactoryRegistry::dataDescription(const Data& data) const
	{
		std::lock_guard<std::recursive_mutex> lock(m_mutex);
		// An empty string counts as no answer, so a factory early in the list can leave the data
		// to a later one.
		for (const auto& f : m_annotationFactories)
			if (std::string s = f->dataDescription(data); !s.empty())
				return s;
		return {};
	}

	std::string FactoryRegistry::dataIconPath(const Data& data) const
	{
		std::lock_guard<std::recursive_mutex> lock(m_mutex);
		for (const auto& f : m_annotationFactories)
			if (std::string s = f->dataIconPath(data); !s.empty())
				return s;
		return {};
	}

	std::unique_ptr<Data> FactoryRegistry::cloneData(const Data* data) const
	{
		if (!data)
			return nullptr;
		std::lock_guard<std::recursive_mutex> lock(m_mutex);
		for (const auto& f : m_annotationFactories)
			if (auto copy = f->cloneData(data))
				return copy;
		return nullptr;
	}

	void FactoryRegistry::clear()
	{
		// Taken out under the lock, destroyed after it: a factory's destructor may query the registry.
		std::vector<std::unique_ptr<AlgorithmFactory>> algorithms;
		std::vector<std::unique_ptr<AlgorithmControllerFactory>> controllers;
		std::vector<std::unique_ptr<DataAnnotationFactory>> annotations;
		{
			// Once swapped, the members are empty, so a query from a factory's destructor finds
			// nothing instead of a half-destroyed list.
			std::lock_guard<std::recursive_mutex> lock(m_mutex);
			algorithms.swap(m_algorithmFactories);
			controllers.swap(m_controllerFactories);
			annotations.swap(m_annotationFactories);
		}
		// Last added first, the reverse of their creation.
		while (!annotations.empty())
			annotations.pop_back();
		// Popped one by one because std::vector does not promise an order in which its destructor
		// destroys the elements.
		while (!controllers.empty())
			controllers.pop_back();
		while (!algorithms.empty())
			algorithms.pop_back();
	}
} // namespace Quorvane
