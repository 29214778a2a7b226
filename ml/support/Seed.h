#pragma once

#include <optional>
#include <string>

namespace Quorvane::ML
{
	/// The seed a text gives: a whole number from 0 to 4294967295, the 32-bit range of the seeds the generators
	/// take. Nothing for anything else (negative, fractional, larger, in exponent form, not a number), so that a
	/// seed is never wrapped, truncated or dropped. The command-line option and the "seed" key of an operation
	/// follow this one rule.
	std::optional<unsigned> seedFromText(const std::string& text);
	/// Why a text is no seed: "the seed must be a whole number from 0 to 4294967295, got '<text>'".
	std::string seedRefusal(const std::string& text);
} // namespace Quorvane::ML
