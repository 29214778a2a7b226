#pragma once

#include "host/imaging/FactoryBase.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Quorvane
{
	class Data;

	/// Something drawn onto or measured on a piece of data (a line, a label, ...).
	class DataAnnotation
	{
	public:
		virtual ~DataAnnotation() = default;
		virtual std::string name() const = 0;
	};

	/// Tells the host how to present and copy data types it does not know itself, and which annotations
	/// exist for them. Every operation is a pure query.
	class DataAnnotationFactory : public FactoryBase
	{
	public:
		using FactoryBase::FactoryBase;

		/// The annotation of the given name on the data, or null.
		virtual std::unique_ptr<DataAnnotation> createDataAnnotation(const std::string& name, Data& data) const = 0;
		/// Names of the annotations createDataAnnotation offers for the data.
		virtual std::vector<std::string> compatibleDataAnnotations(const Data& data) const = 0;
		/// A short description of the data; empty when this factory does not know its type.
		virtual std::string dataDescription(const Data& data) const { return {}; }
		/// Icon of the data (a file or Qt resource path); empty when unknown.
		virtual std::string dataIconPath(const Data& data) const { return {}; }
		/// Name/value pairs shown with the data; none by default.
		virtual std::vector<std::pair<std::string, std::string>> dataAttributes(const Data& data) const { return {}; }
		/// A copy of the data owned by the caller; null for null data or a type this factory does not know.
		virtual std::unique_ptr<Data> cloneData(const Data* data) const { return nullptr; }
	};
} // namespace Quorvane
