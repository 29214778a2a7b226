#pragma once

#include "host/core/Configurable.h"
#include "ml/support/AdvancedParameter.h"

#include <string>
#include <utility>

namespace Quorvane::ML
{
	/// A host Configurable with an owner name, so that AdvancedParameters declared in it log under
	/// "ML.<owner name>" (configuration blocks that are not operations: model, engine and sampling blocks).
	class NamedConfigurable : public Configurable
	{
	public:
		explicit NamedConfigurable(std::string ownerName)
		    : m_ownerName(std::move(ownerName))
		{
		}
		const std::string& ownerName() const { return m_ownerName; }
		std::string logCategory() const { return "ML." + m_ownerName; }

	private:
		std::string m_ownerName;
	};

	template <> struct AdvancedParameterOwner<NamedConfigurable>
	{
		static void registerParameter(NamedConfigurable& owner, ParameterBase* parameter) { owner.registerParameter(parameter); }
		static std::string name(const NamedConfigurable& owner) { return owner.ownerName(); }
	};

	/// A typed, registered parameter of a configuration block: declare as a member constructed with `this`.
	template <typename T> using BlockParameter = AdvancedParameter<T, NamedConfigurable>;

	// The block parameters of the common types are compiled once, in AdvancedParameter.cpp (see Parameter.h).
	extern template class AdvancedParameter<bool, NamedConfigurable>;
	extern template class AdvancedParameter<int, NamedConfigurable>;
	extern template class AdvancedParameter<std::string, NamedConfigurable>;
	extern template class AdvancedParameter<std::vector<std::string>, NamedConfigurable>;
	extern template class AdvancedParameter<std::optional<int>, NamedConfigurable>;
	extern template class AdvancedParameter<Eigen::Vector3i, NamedConfigurable>;
} // namespace Quorvane::ML
