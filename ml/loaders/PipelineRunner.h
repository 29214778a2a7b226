#pragma once

#include "ml/loaders/Dataset.h"
#include "ml/support/Enums.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Quorvane
{
	class Progress;
}

namespace Quorvane::ML
{
	/// The stages of a pipeline file: the list under "loaders_configuration" of its "data" section (or at the top),
	/// each a block named after a reader or loader; a file that is only a list of stages is taken as it is.
	/// Nothing when there is none.
	std::optional<Properties> findLoaderStages(const Properties& file);

	/// Builds the pipeline of the stages (the sub-blocks of `stages`) with the Dataset builder for the phase:
	/// stages whose "phase" shares no bit with it are left out, "preprocess" stages run for it, each stage
	/// consumes its "inputs" (by default every output present) and leaves its "output", and one output must be
	/// left at the end. Verbose stages are verbose unless they say otherwise; a seed seeds every stage as it is
	/// built, in place of its own. Throws DataLoaderException when a stage cannot be built or the stages do not
	/// form one pipeline.
	std::unique_ptr<Dataset> buildDataset(const Properties& stages, Phase phase, bool verbose = false,
	                                      std::optional<unsigned> seed = std::nullopt);

	/// How runPipeline reads and writes.
	struct PipelineRunOptions
	{
		/// A data list to read: the "path" of the first "datalist" stage, or a datalist reader put first when the
		/// pipeline starts with a loader.
		std::string dataList;
		Phase phase = Phase::Training;
		std::optional<unsigned> seed;
		/// At most this many items.
		std::optional<uint64_t> limit;
		/// When not empty, every item is written there as "<index>.qvx"; the folder must not exist or be empty (a
		/// link to an empty folder: that folder takes the items), and nothing appears in it unless the whole run
		/// succeeds. A pipeline that never ends is refused then
		/// unless a limit is given. Otherwise one line describes each item.
		std::string outFolder;
		/// The items are written compressed (zstd).
		bool compress = false;
		/// Also write the chain as a Mermaid flowchart before the items.
		bool mermaid = false;
		bool verbose = false;
	};

	/// Runs the pipeline file over its data and hands every line of output to writeLine; long runs (caches
	/// filling included) report through the progress (null: none) and stop when it is canceled. Relative paths
	/// in the file (a data list's "path", a file reader's "files", a disk cache's "location") are taken from the
	/// file's folder. Code 0 with the number of items ("3 items"), or
	/// 1 (pipeline file or chain), 2 (an item failed), 3 (outputs), 4 (canceled) with the reason.
	Status runPipeline(const std::string& pipelinePath, const PipelineRunOptions& options,
	                   const std::function<void(const std::string&)>& writeLine, Progress* progress = nullptr);
} // namespace Quorvane::ML
