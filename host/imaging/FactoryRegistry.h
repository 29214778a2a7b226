#pragma once

#include "host/imaging/algorithms/AlgorithmControllerFactory.h"
#include "host/imaging/algorithms/AlgorithmFactory.h"
#include "host/imaging/DataAnnotationFactory.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Quorvane
{
	/// The process-wide list of the algorithm, controller and annotation factories that plug-ins handed to
	/// the host, and the host's queries across them. Factories are consulted in order: preferred controller
	/// and annotation factories first, otherwise in the order they were added.
	class FactoryRegistry
	{
	public:
		static FactoryRegistry& instance();

		FactoryRegistry() = default;
		FactoryRegistry(const FactoryRegistry&) = delete;
		FactoryRegistry& operator=(const FactoryRegistry&) = delete;
		~FactoryRegistry();

		/// Takes the factory over; null is ignored.
		void addAlgorithmFactory(std::unique_ptr<AlgorithmFactory> factory);
		/// Hands an algorithm factory back (when a plug-in goes away); null when it is not held.
		std::unique_ptr<AlgorithmFactory> removeAlgorithmFactory(const AlgorithmFactory* factory);
		void addControllerFactory(std::unique_ptr<AlgorithmControllerFactory> factory);
		std::unique_ptr<AlgorithmControllerFactory> removeControllerFactory(const AlgorithmControllerFactory* factory);
		void addAnnotationFactory(std::unique_ptr<DataAnnotationFactory> factory);
		std::unique_ptr<DataAnnotationFactory> removeAnnotationFactory(const DataAnnotationFactory* factory);

		std::vector<AlgorithmFactory*> algorithmFactories() const;
		std::vector<AlgorithmControllerFactory*> controllerFactories() const;
		std::vector<DataAnnotationFactory*> annotationFactories() const;

		/// The descriptor of the full identifier in the first factory that has it, or null.
		const AlgorithmFactory::Descriptor* algorithmDescriptor(const std::string& id) const;
		/// Every descriptor of every factory, in factory and registration order.
		std::vector<const AlgorithmFactory::Descriptor*> algorithmDescriptors() const;
		/// The descriptors whose compatibility test accepts the data.
		std::vector<const AlgorithmFactory::Descriptor*> compatibleDescriptors(const DataList& data) const;
		/// The algorithm of the identifier created on the data, or null.
		std::unique_ptr<Algorithm> createAlgorithm(const std::string& id, const DataList& data) const;

		/// The first controller a factory creates for the algorithm (owned by the caller), or null.
		AlgorithmController* createController(Algorithm* algorithm) const;

		/// The first non-empty answer of the annotation factories.
		std::string dataDescription(const Data& data) const;
		std::string dataIconPath(const Data& data) const;
		/// The first copy an annotation factory makes, or null.
		std::unique_ptr<Data> cloneData(const Data* data) const;

		/// Destroys every factory (for tests and orderly shutdown).
		void clear();

	private:
		template <typename F> static void insertByPreference(std::vector<std::unique_ptr<F>>& list, std::unique_ptr<F> factory);
		template <typename F> std::unique_ptr<F> take(std::vector<std::unique_ptr<F>>& list, const F* factory);

		mutable std::recursive_mutex m_mutex;
		std::vector<std::unique_ptr<AlgorithmFactory>> m_algorithmFactories;
		std::vector<std::unique_ptr<AlgorithmControllerFactory>> m_controllerFactories;
		std::vector<std::unique_ptr<DataAnnotationFactory>> m_annotationFactories;
	};
} // namespace Quorvane
