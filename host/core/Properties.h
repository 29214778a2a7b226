#pragma once

#include "host/core/ParamTraits.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Quorvane
{
	/// A named tree of configuration values: parameters stored as text with a type code and attributes,
	/// and an ordered list of child blocks (names may repeat, children may be unnamed).
	class Properties
	{
	public:
		/// One stored parameter.
		struct Param
		{
			std::string value;						   ///< text form; for lists the entries joined by blanks
			std::vector<std::string> items;			   ///< entries of a list parameter
			std::optional<std::string> defaultValue;   ///< text form of the default, when one was given
			int type = PropertiesDetail::Unknown;
			std::vector<std::pair<std::string, std::string>> attributes;   ///< name/value pairs, in insertion order
			/// What a user interface shows in place of the key; empty shows the key. Kept in memory only: no file
			/// stores it and comparisons ignore it, so a label never changes a written configuration.
			std::string label;

			bool isList() const { return type == PropertiesDetail::StringList || (type & PropertiesDetail::ListFlag); }
			bool operator==(const Param& o) const;
		};

		/// Flags of compareWith; All compares everything.
		enum CompareFlags : int
		{
			CompareName = 1,
			CompareValues = 2,
			CompareTypes = 4,
			CompareAttributes = 8,
			CompareDefaults = 16,
			CompareSubProperties = 32,
			CompareParamSet = 64,	///< both hold the same parameter names
			CompareAll = 255
		};

		/// Options of copyFrom.
		enum CopyOptions : int
		{
			CopyEverything = 0,
			CopyParamsOnly = 1,
			CopyKeepExistingParams = 2
		};

		explicit Properties(std::string name = {});
		Properties(const Properties& other);
		Properties& operator=(const Properties& other);
		Properties(Properties&&) noexcept = default;
		Properties& operator=(Properties&&) noexcept = default;
		~Properties();

		const std::string& name() const { return m_name; }
		void setName(const std::string& name) { m_name = name; }

		// ---- parameters --------------------------------------------------------------------------------
		/// Parameters in byte-wise name order.
		const std::map<std::string, Param>& params() const { return m_params; }
		std::vector<std::string> paramNames() const;
		bool hasParams() const { return !m_params.empty(); }
		bool contains(const std::string& key) const { return m_params.count(key) > 0; }
		bool hasParam(const std::string& key) const { return contains(key); }
		const Param* paramEntry(const std::string& key) const;

		/// Typed read; false (and out untouched) when the key is absent or its text does not convert.
		template <typename T>
		bool param(const std::string& key, T& out) const
		{
			const Param* p = paramEntry(key);
			if (!p)
				return false;
			return ParamTraits<T>::fromText(p->value, out);
		}
		bool param(const std::string& key, std::vector<std::string>& out) const;
		bool param(const std::string& key, std::optional<std::vector<std::string>>& out) const;

		/// Typed read with a fallback for absent or unreadable keys.
		template <typename T>
		T getParam(const std::string& key, T fallback = T()) const
		{
			param(key, fallback);
			return fallback;
		}

		/// The stored text, or an empty text when absent.
		std::string paramText(const std::string& key) const;

		template <typename T>
		void setParam(const std::string& key, const T& value)
		{
			setParamText(key, ParamTraits<T>::toText(value), ParamTraits<T>::type);
		}
		template <typename T>
		void setParam(const std::string& key, const T& value, const T& defaultValue)
		{
			setParam(key, value);
			m_params[key].defaultValue = ParamTraits<T>::toText(defaultValue);
		}
		void setParam(const std::string& key, const char* value) { setParam(key, std::string(value)); }
		void setParam(const std::string& key, const char* value, const char* defaultValue)
		{
			setParam(key, std::string(value), std::string(defaultValue));
		}
		void setParam(const std::string& key, const std::vector<std::string>& value);
		void setParam(const std::string& key, const std::vector<std::string>& value, const std::vector<std::string>& defaultValue);
		/// Stores a text with a type code, keeping attributes of an existing parameter.
		void setParamText(const std::string& key, const std::string& text, int type);

		int paramType(const std::string& key) const;
		void setParamType(const std::string& key, int type);
		/// Renumbers the type codes of this block and its children from the first numbering of stored files
		/// (PropertiesDetail::legacyParamType); readers of such files call it.
		void renumberLegacyParamTypes();
		std::optional<std::string> paramDefault(const std::string& key) const;
		void setParamDefault(const std::string& key, const std::optional<std::string>& text);

		/// Attributes of a parameter (empty when absent).
		std::vector<std::pair<std::string, std::string>> paramAttributes(const std::string& key) const;
		/// Replaces the attributes by those parsed from a text such as "values: 'a, b', hidden: 1".
		void setParamAttributes(const std::string& key, const std::string& text);
		void setParamAttributes(const std::string& key, const std::vector<std::pair<std::string, std::string>>& attributes);
		void setParamAttribute(const std::string& key, const std::string& name, const std::string& value);
		static std::vector<std::pair<std::string, std::string>> parseAttributes(const std::string& text);
		/// The names a "values" attribute lists ("a, b, c"), trimmed, empty ones left out.
		static std::vector<std::string> listedValues(const std::string& text);

		/// Display label of a parameter (empty when absent or unlabelled).
		std::string paramLabel(const std::string& key) const;
		/// Sets the display label of an existing parameter; an absent key is left absent.
		void setParamLabel(const std::string& key, const std::string& label);

		bool removeParam(const std::string& key);
		/// Moves a parameter under a new name (replacing one there); false when the old name is absent.
		bool renameParam(const std::string& oldKey, const std::string& newKey);
		void clearParams() { m_params.clear(); }

		// ---- sub-properties ----------------------------------------------------------------------------
		Properties* addSubProperties(const std::string& name);
		Properties* addSubProperties(std::unique_ptr<Properties> child);
		Properties* addSubProperties(const Properties& child);
		std::vector<Properties*> subProperties() const;
		/// First child with the name, or null.
		Properties* subProperties(const std::string& name) const;
		std::vector<Properties*> subPropertiesAll(const std::string& name) const;
		size_t numSubProperties() const { return m_children.size(); }
		bool removeSubProperties(const Properties* child);
		void clearSubProperties() { m_children.clear(); }

		/// Empties parameters and children; the name stays.
		void clear();
		bool empty() const { return m_params.empty() && m_children.empty(); }

		/// Copies parameters (and, unless CopyParamsOnly, children) of another block into this one.
		/// A filter, when given, names the only parameters to copy.
		void copyFrom(const Properties& other, int options = CopyEverything, const std::vector<std::string>* filter = nullptr);
		/// Structural comparison under the given flags.
		bool compareWith(const Properties& other, int flags = CompareAll) const;
		bool operator==(const Properties& other) const { return compareWith(other, CompareAll); }
		bool operator!=(const Properties& other) const { return !(*this == other); }

		// ---- XML text ----------------------------------------------------------------------------------
		std::string toXml() const;
		/// Null (with an error log under "Core.Properties") when the text is not a well-formed property file.
		static std::unique_ptr<Properties> fromXml(const std::string& text);

	private:
		std::string m_name;
		std::map<std::string, Param> m_params;
		std::vector<std::unique_ptr<Properties>> m_children;
	};
}
