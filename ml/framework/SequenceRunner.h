#pragma once

#include "host/core/Properties.h"
#include "ml/support/Enums.h"
#include "ml/support/Status.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Quorvane::ML
{
	/// One input field of a sequence run: the file read into it and whether it is a target (a label).
	struct SequenceInput
	{
		std::string field;
		std::string path;
		bool target = false;
	};

	/// How a sequence file is run on files.
	struct SequenceRunOptions
	{
		/// The section of the file that lists the operations; empty: the first whose name contains "processing"
		/// (any letter case), else the file's top-level list itself.
		std::string section;
		Phase phase = Phase::Always;
		std::optional<unsigned> seed;
		std::optional<ComputingDevice> device;
		/// When not empty, a native data file holding a data item (as run-pipeline writes them): its fields are the
		/// item the inputs are added to (an input of the same name replaces the field).
		std::string itemPath;
		/// When not empty, the whole resulting item is also saved there as a native data file.
		std::string outItemPath;
		/// Outputs are written compressed where their format can.
		bool compress = false;
		bool verbose = false;
	};

	/// The operation list of a sequence file's tree (see SequenceRunOptions::section), as a block with one child
	/// per operation; nothing when there is none.
	std::optional<Properties> findOperationList(const Properties& file, const std::string& section);
	/// Whether a file without a named section is a map of named lists of operations rather than one list: a
	/// top-level block that is no operation and lists operations.
	bool holdsSections(const Properties& file);
	/// The names of a sequence file's top-level sections and keys, as a user chooses among them.
	std::vector<std::string> sectionNames(const Properties& file);

	/// Reads each input file (with the host's and the plug-ins' readers, by extension) into its field of one
	/// item, runs the sequence of the file on it and writes each requested output field to its path.
	/// Nothing is written unless the run succeeded and every requested field exists. On success the message
	/// describes the item's fields; on failure it says what went wrong (code 1: input or sequence file,
	/// 2: a failing operation, 3: outputs).
	Status runSequenceOnFiles(const std::string& sequencePath, const std::vector<SequenceInput>& inputs,
	                          const std::map<std::string, std::string>& outputs, const SequenceRunOptions& options = {});
} // namespace Quorvane::ML
