#pragma once

#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/core/StringUtils.h"
#include "host/imaging/DataList.h"
#include "host/imaging/Flags.h"
#include "host/imaging/algorithms/Algorithm.h"

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <vector>

namespace Quorvane
{
	class IoAlgorithm;

	/// A catalogue of algorithms that can be created by identifier on a data list. Plug-ins derive from it
	/// (or fill one) and hand it to the FactoryRegistry.
	class AlgorithmFactory
	{
	public:
		struct Descriptor
		{
			/// Host attribute bits of an algorithm.
			enum AlgorithmAttributes : uint32_t
			{
				NoAttributes = 0,
				Batchable = 1,  ///< works on each datum of a selection on its own
				Deprecated = 2, ///< kept for old workspaces, hidden from menus
				LongRunning = 4 ///< may run for long; shown with progress
			};

			std::string id;   ///< full identifier, unique within a factory
			std::string name; ///< menu path, levels separated by ";"
			Flags<AlgorithmAttributes> attributes;
			bool isIo = false; ///< the algorithm loads or saves files
			/// Label map files keep every value for the algorithm (16-bit, signed, float maps) instead of becoming the
			/// host's 8-bit label maps; set from `T::KeepsLabelMapValues` where the class declares it.
			bool keepsLabelMapValues = false;
			/// Creates the algorithm on the data, or returns null when it cannot.
			std::function<std::unique_ptr<Algorithm>(const DataList&)> create;
			/// Whether the algorithm suits the data.
			std::function<bool(const DataList&)> isCompatible;

			/// Display name: the last level of the menu path.
			std::string displayName() const;
		};

		explicit AlgorithmFactory(std::string name = "");
		virtual ~AlgorithmFactory();
		AlgorithmFactory(const AlgorithmFactory&) = delete;
		AlgorithmFactory& operator=(const AlgorithmFactory&) = delete;

		/// Prefix of the identifiers of this factory ("ML" gives "ML.<id>"); may be empty.
		const std::string& name() const { return m_name; }

		/// Stores the descriptor; false (nothing stored) for an empty or already held identifier or without a create function.
		bool registerAlgorithm(Descriptor d);

		/// Registers T through its static createCompatible(const DataList&, Algorithm**). The identifier is
		/// prefixed with the factory name; a duplicate identifier logs a warning and changes nothing.
		template <typename T>
		void registerAlgorithm(std::string id, std::string menuPath, Flags<Descriptor::AlgorithmAttributes> attributes = {},
		                       std::optional<Properties> properties = std::nullopt);

		const std::vector<Descriptor>& descriptors() const { return m_descriptors; }
		const Descriptor* descriptor(const std::string& id) const;
		/// Descriptors whose compatibility test accepts the data, in registration order.
		std::vector<const Descriptor*> compatibleDescriptors(const DataList& data) const;
		/// The algorithm of the identifier on the data, or null (unknown identifier, or the algorithm declines).
		std::unique_ptr<Algorithm> create(const std::string& id, const DataList& data) const;

		/// The identifier registered for an algorithm class; empty when the class is not known here.
		std::string identifierOf(const std::type_info& type) const;
		const std::map<std::type_index, std::string>& classIdentifiers() const { return m_classIds; }

	protected:
		/// `T::KeepsLabelMapValues` where T declares it, false otherwise.
		template <typename T> static constexpr auto labelMapValuesKeptBy(int) -> decltype(bool(T::KeepsLabelMapValues))
		{
			return T::KeepsLabelMapValues;
		}
		template <typename T> static constexpr bool labelMapValuesKeptBy(long) { return false; }

		/// Last steps of every creation: IO algorithms take the global IO settings, then the registered properties apply.
		static void finishCreation(Algorithm& a, const std::optional<Properties>& properties);

		std::string m_name;
		std::vector<Descriptor> m_descriptors;
		std::map<std::type_index, std::string> m_classIds;
	};

	template <typename T>
	void AlgorithmFactory::registerAlgorithm(std::string id, std::string menuPath, Flags<Descriptor::AlgorithmAttributes> attributes,
	                                         std::optional<Properties> properties)
	{
		static_assert(std::is_base_of_v<Algorithm, T>, "registerAlgorithm needs an Algorithm");
		const std::string fullId = m_name.empty() ? id : m_name + "." + id;
		for (const auto& d : m_descriptors)
			if (d.id == fullId)
			{
				QV_LOG_WARN("AlgorithmFactory", "Algorithm already registered: {}", fullId);
				return;
			}

		Descriptor d;
		d.id = fullId;
		d.name = menuPath;
		d.attributes = attributes;
		// An incomplete IoAlgorithm is fine here: only T must be complete.
		d.isIo = std::is_base_of_v<IoAlgorithm, T>;
		d.keepsLabelMapValues = labelMapValuesKeptBy<T>(0);
		d.create = [fullId, menuPath, properties](const DataList& data) -> std::unique_ptr<Algorithm>
		{
			Algorithm* out = nullptr;
			try
			{
				T::createCompatible(data, &out);
			}
			catch (const std::exception& e)
			{
				QV_LOG_ERROR("", "Cannot create algorithm {}: {}", menuPath, e.what());
				return nullptr;
			}
			if (!out)
				return nullptr;
			std::unique_ptr<Algorithm> algorithm(out);
			const auto parts = String::split(menuPath, ";");
			algorithm->setFactoryInfo(Algorithm::FactoryInfo(fullId, parts.empty() ? menuPath : parts.back(), data));
			finishCreation(*algorithm, properties);
			return algorithm;
		};
		d.isCompatible = [](const DataList& data) { return T::createCompatible(data, nullptr); };
		if (registerAlgorithm(std::move(d)))
			m_classIds[std::type_index(typeid(T))] = fullId;
	}
} // namespace Quorvane
