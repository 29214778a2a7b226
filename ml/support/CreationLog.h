#pragma once

#include <string>
#include <string_view>
#include <typeinfo>

namespace Quorvane::ML
{
	/// The log category of a type: its Itanium-mangled nested name, "N8Quorvane2ML13ClipOperationE" for
	/// Quorvane::ML::ClipOperation. GCC and clang report that form already; the "class A::B::C" form of other
	/// compilers is rewritten to it, so a category is the same whatever built the library.
	std::string typeCategory(std::string_view rawTypeName);

	template <typename T> std::string typeCategory()
	{
		return typeCategory(typeid(T).name());
	}

	/// The type's own name as a user writes it, without namespaces: "ClipOperation" for
	/// Quorvane::ML::ClipOperation. Names that are no plain nested class name come back as typeCategory gives them.
	std::string typeDisplayName(std::string_view rawTypeName);

	template <typename T> std::string typeDisplayName()
	{
		return typeDisplayName(typeid(T).name());
	}

	/// Runs a logging step of a failed creation. A failure of the logging itself (no memory for the text, a
	/// throwing sink) is dropped, so the creation still ends in its null result rather than an exception.
	template <typename Logging> void logCreationFailure(Logging&& logging) noexcept
	{
		try
		{
			logging();
		}
		catch (...)
		{
		}
	}
} // namespace Quorvane::ML
