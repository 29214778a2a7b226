#pragma once

#include <string>

namespace Quorvane
{
	/// Common base of the factories a plug-in hands to the host: a name, and whether the host consults it
	/// before the factories registered earlier.
	class FactoryBase
	{
	public:
		explicit FactoryBase(std::string name, bool preferred = false)
		    : m_name(std::move(name))
		    , m_preferred(preferred)
		{
		}
		virtual ~FactoryBase() = default;
		FactoryBase(const FactoryBase&) = delete;
		FactoryBase& operator=(const FactoryBase&) = delete;

		const std::string& name() const { return m_name; }
		bool isPreferred() const { return m_preferred; }

	private:
		std::string m_name;
		bool m_preferred;
	};
} // namespace Quorvane
