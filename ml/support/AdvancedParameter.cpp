/*
 * Supplies the helpers behind AdvancedParameter that need not be compiled with each use: tolerant
 * vector reading, message texts and a set of ready instantiations. The template's readValue calls
 * the vector readers with the parameter's default as fallback, and a false result ends in a
 * ParamException carrying the text from unparsedMessage.
 */
#include "ml/support/AdvancedParameter.h"

#include "ml/support/NamedConfigurable.h"

namespace Quorvane::ML::detail
{
	namespace
	{
		// Tries three, two, then one number; the first form that reads wins, and out is written
		// only then.
		template <typename S>
		bool readVec3OrVec2OrScalarImpl(const Properties& properties, const std::string& key, Eigen::Matrix<S, 3, 1>& out,
		                                const Eigen::Matrix<S, 3, 1>& fallback)
		{
			Eigen::Matrix<S, 3, 1> v3;
			if (properties.param(key, v3))
			{
				out = v3;
				return true;
			}
			Eigen::Matrix<S, 2, 1> v2;
			if (properties.param(key, v2))
			{
				// Two numbers 64 and 32 with a fallback of (1, 1, 1) give (64, 32, 1).
				out = Eigen::Matrix<S, 3, 1>(v2[0], v2[1], fallback[2]);
				return true;
			}
			S s;
			if (properties.param(key, s))
			{
				out = Eigen::Matrix<S, 3, 1>::Constant(s);
				return true;
			}
			return false;
		}
	} // namespace

	bool readVec3iOrVec2iOrScalar(const Properties& properties, const std::string& key, Eigen::Vector3i& out,
	                              const Eigen::Vector3i& fallback)
	{
		return readVec3OrVec2OrScalarImpl(properties, key, out, fallback);
	}

	bool readVec3OrVec2OrScalar(const Properties& properties, const std::string& key, Eigen::Vector3d& out, const Eigen::Vector3d& fallback)
	{
		return readVec3OrVec2OrScalarImpl(properties, key, out, fallback);
	}

	// Only logs; readParam then returns false, which configure turns into an exception.
	void logEnumWithoutConverter(const std::string& name)
	{
		QV_LOG_ERROR(
		    "", "{}",
		    "Enum Parameter `" + name +
		        "` is stored as string, but no string to enum function was given. Please instantiate your Enum Parameter as e.g. "
		        "`AdvancedParameter<MyEnumClass, MyParentClass> p_myParam = {\"name\", MyEnumClass::FirstValue, this, "
		        "ParamRequired::No, myEnumToStringLambda, myStringToEnumLambda, {\"FirstValue\", \"SecondValue\", \"ThirdValue\"}};");
	}

	std::string unparsedMessage(const std::string& key, const std::string& reason)
	{
		return "Parameter '" + key + "' could not be parsed, please check the syntax: " + reason;
	}
} // namespace Quorvane::ML::detail

namespace Quorvane::ML
{
	// Explicit instantiation compiles every ordinary member, even uncalled ones. Enumeration-only
	// members such as readParam are therefore member templates, as their static_assert would
	// otherwise fail for these types.
	template class AdvancedParameter<bool, NamedConfigurable>;
	template class AdvancedParameter<int, NamedConfigurable>;
	template class AdvancedParameter<std::string, NamedConfigurable>;
	template class AdvancedParameter<std::vector<std::string>, NamedConfigurable>;
	template class AdvancedParameter<std::optional<int>, NamedConfigurable>;
	template class AdvancedParameter<Eigen::Vector3i, NamedConfigurable>;
} // namespace Quorvane::ML
