#pragma once

#include <string>
#include <vector>

namespace Quorvane
{
	class ParameterBase;
	class Properties;

	/// One parameter as a host shows it to a user who asks what an algorithm or operation takes.
	struct ParameterDescription
	{
		std::string key;          ///< the name to configure, a sub-block's as "BLOCK/KEY"
		std::string type;         ///< "bool", "int", "double", "text", "enumeration", "list of ...", ...
		std::string defaultValue; ///< as text; empty when there is none
		bool required = false;
		std::string label;  ///< the display label; empty when the key is its own label
		std::string values; ///< the allowed values of an enumeration, separated by ","; empty otherwise. Those of an
		                    ///< enumeration stored as a number each with its number: "0 (Zero),1 (Mirror)"
	};

	/// The parameters of a configuration (what the owner's configuration() wrote): every key of the block and of
	/// its named sub-blocks, in name order; required as the owner's parameters of the same name say.
	std::vector<ParameterDescription> describeParameters(const Properties& configuration, const std::vector<ParameterBase*>& parameters);

	/// The user's word for a stored parameter's type code.
	std::string parameterTypeName(int type);
} // namespace Quorvane
