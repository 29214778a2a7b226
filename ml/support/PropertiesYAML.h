#pragma once

#include "host/core/Properties.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace YAML
{
	class Node;
}

namespace Quorvane::PropertiesYAML
{
	// Conversion between YAML configuration texts and Properties. Nothing here throws for bad input:
	// failures are logged under "ML.PropertiesYAML" and answered with null.
	//
	// A list reads the same whatever its layout: a block list below its key, a flow list on the key's line or
	// spread over several lines. A list of scalars (or of such lists) is a parameter; a list that holds a map
	// is a block with one child per entry.

	/// What a configuration may hold. Real ones are a few kB with a few hundred nodes; these bounds keep what a
	/// hostile text (an oversized file, an alias bomb) takes to about a hundred MB and two seconds. An alias
	/// counts as everything it stands for.
	namespace Limits
	{
		/// Bytes of a configuration text, file or resource, and of the text saveToString writes of what was read.
		inline constexpr size_t MaxTextBytes = size_t(1) << 20;
		/// YAML nodes (keys, values and list entries).
		inline constexpr size_t MaxNodes = 100000;
		/// Bytes of all keys and scalar values together.
		inline constexpr size_t MaxScalarBytes = size_t(4) << 20;
		/// Levels of lists and maps within each other.
		inline constexpr size_t MaxDepth = 128;
		/// YAML nodes and bytes of keys and values that the aliases of a text stand for, all uses together: a few
		/// kB of text cannot stand for a hundred times as much, which every check, read and write would walk again.
		inline constexpr size_t MaxAliasNodes = 10000;
		inline constexpr size_t MaxAliasBytes = size_t(64) << 10;
	} // namespace Limits

	/// Tabs are read as spaces; only the first document is converted. A text or a document beyond the
	/// `Limits` is refused, and so is one whose written text would be: what reads writes to a text that reads.
	/// Refused too: a key given twice in one map (named with both places), and a document of nothing (an empty
	/// text, or comments alone) as empty; read from a file, both name it.
	std::unique_ptr<Properties> createFromString(const std::string& text);
	/// A node graph no longer tells its aliases apart: it is held to the bounds other than those of aliases.
	std::unique_ptr<Properties> createFromNode(const YAML::Node& node);
	std::unique_ptr<Properties> createFromFile(const std::string& path);
	/// Reads a resource of any registered repository; a missing one is logged unless silent.
	std::unique_ptr<Properties> createFromResource(const std::string& path, bool silent = false);
	/// A relative path is tried as a resource first, then (and an absolute path always) as a file.
	std::unique_ptr<Properties> createFromResourceOrFile(const std::string& path);

	/// A list of entries (the operations of a sequence, the stages of a pipeline, ...) as a block named `key`
	/// with one child per entry. Written with bare names alone it reads as a list of texts, like any such list:
	/// that gives one empty child per name. Nothing when `parent` has neither a child nor a list named `key`.
	std::optional<Properties> entryList(const Properties& parent, const std::string& key);
	/// The entry list named `key` of a file: the file itself when its only top-level key is `key` (a file of one
	/// key reads as a block of that name), otherwise its entry list `key`.
	std::optional<Properties> fileSection(const Properties& file, const std::string& key);

	/// What is wrong with a list entry whose keys were written beside its name rather than inside its block:
	/// "- Name: {a: 1}" with "  b: 2" on the next line reads as an entry "Name" holding b and a block "Name"
	/// holding a. A message naming those keys and where they belong; empty for any other entry.
	std::string keysBesideName(const Properties& entry);

	/// Parameters come out in byte-wise name order; sub-properties follow a "__subProps__" line when the
	/// block also has parameters. An unnamed block among several is the entry "- __subProps__:" of their list.
	/// Sub-properties that are all empty are written as empty maps ("- A: {}"), since a list of bare names
	/// reads back as a list of texts.
	std::string saveToString(const Properties& properties);
	/// A text as a YAML scalar that reads back unchanged: plain when safe, else double-quoted with escapes.
	std::string quoteScalar(const std::string& text);
	/// Texts as a YAML flow list "[a, b]" that reads back as the same list of texts.
	std::string quoteList(const std::vector<std::string>& entries);
	bool saveToFile(const Properties& properties, const std::string& path);
} // namespace Quorvane::PropertiesYAML
