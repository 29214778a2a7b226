#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Quorvane::Json
{
	// The one way JSON from outside (keypoint and box files, the settings file, the text a native file's block
	// holds) becomes a tree: the library alone would take any nesting, which its recursive walks (dump, copy,
	// compare) then follow to the end of the stack, and keep the last of a key given twice.

	/// Levels of arrays and objects within each other that a JSON document may have. The deepest any file read here
	/// needs is 6 (a box file's corners); the rest is room for fields that readers pass over.
	inline constexpr size_t MaxDepth = 16;

	/// A text refused for what its message says, with where in the text.
	class Refused : public std::runtime_error
	{
	public:
		using std::runtime_error::runtime_error;
	};

	/// An array or object that starts deeper than MaxDepth, left out of a document read with cuts.
	struct Cut
	{
		size_t line = 0, column = 0; ///< of its opening bracket, from 1
		size_t depth = 0;            ///< the deepest level within it
		/// "nests arrays and objects 60000 levels deep, more than the 16 a JSON document may have (line 1, column 17)"
		std::string what() const;
	};

	/// The document of a JSON text (comments are not allowed). A key given twice in one object is refused naming the
	/// key and both places, "The key 'frames' is given twice (line 1, columns 2 and 14)", and so is nesting deeper
	/// than MaxDepth, where the parser meets it ("The document nests arrays and objects ..."): both throw Refused.
	/// Syntax errors raise the library's parse_error. Like the library's messages, neither names a file: callers do.
	nlohmann::json parse(std::string_view text);

	/// The same, but an array or object deeper than MaxDepth is left out rather than refused: the parser reads past
	/// it without building it, and in its place the document holds a marker (a binary value, which no JSON text can
	/// give) that cutIn() finds. `cuts` receives them in the order of the text; a reader can then refuse just the
	/// part of the document that holds one.
	nlohmann::json parse(std::string_view text, std::vector<Cut>& cuts);

	/// The index into the cuts of the first marker within the value (the value itself included), if any.
	std::optional<size_t> cutIn(const nlohmann::json& value);
} // namespace Quorvane::Json
