// The reference texts of the pipeline's loaders (see ml/registration/Reference.h).
#include "ml/registration/Reference.h"

namespace Quorvane::ML::Registration
{
	// Builds one ReferenceGroup that describes the pipeline's loader stages; it is text only, and
	// no loader is created or called. Nested braces fill the group by position: its name, its
	// introduction, the keys shared by the stages, then one entry per stage with a description and
	// that stage's own keys. A key list needed by two stages is built first and placed in both
	// entries. The function takes no argument and reads no outside state, so calls give equal
	// content in any order. The sentences are literals, so a change in a loader's keys or defaults
	// reaches them only by a hand edit.
	ReferenceGroup loaderTexts()
	{
		// One list serves both cache and memory_cache, since the second is another name of the
		// first: an edit here reaches both entries, and they cannot drift apart. disk_cache does
		// not use it; its lazy, greedy and shuffle sentences are literals of their own, so a
		// change of meaning has to be made there too. greedy true means the same as lazy false,
		// and when both are given as true the cache fills at once, because greedy wins. For
		// compression_level, 25 is taken as 20, and -1 stores the pixels uncompressed.
		const std::vector<KeyText> memoryCacheKeys = {
		    {"lazy", "true fills the cache during the first epoch; false fills it at once."},
		    {"greedy", "The old name of lazy with the opposite meaning: true fills the cache at once; given, it wins over lazy, with a warning that it is deprecated."},
		    {"make_exclusive_cpu", "true keeps only the CPU copy of the cached images (no GPU copy)."},
		    {"compression_level", "zstd level of the cached pixels, 1 to 20 (a higher level is taken as 20); 0 or less stores them uncompressed."},
		    {"shuffle", "true serves each later epoch in a new random order."},
		    {"num_threads", "With make_exclusive_cpu, how many items ahead are copied and decompressed on threads of their own (at least 1)."},
		};

		// The compiler joins adjacent literals with nothing between them, so a broken sentence
		// keeps its space before the closing quote, and a comma lost between a key and its text
		// would fuse the two. As an example for batch, batch_size 4 with overlap 1 gives items 0
		// to 3, then 3 to 6; overlap ends at batch_size - 1 because batches sharing all their
		// items would never advance. The largest seed, 4294967295, is 2^32 - 1, the top of an
		// unsigned 32-bit number. The filter entry lists the names that predicateTexts() explains,
		// so a new predicate has to be added in both places.
		return {"loaders",
		        "Loaders are the stages of a pipeline after its reader, each an entry of loaders_configuration "
		        "(docs/pipelines.md). Besides its keys, a stage's entry may hold phase (the phases it runs in), inputs "
		        "(the outputs it consumes; by default every one before it) and output (the name of its own).",
		        {
		            {"name", "The stage's name in its log messages; by default that of its kind."},
		            {"verbose", "true logs, at the info level, what the stage does with each item (--verbose shows it)."},
		            {"seed",
		             "Seeds the stage's random generator: a whole number from 0 to 4294967295, anything else refused. "
		             "run-pipeline's --seed seeds every stage in its place, as the stage is built."},
		        },
		        {
		            {"batch",
		             "Stacks consecutive items into one item of batch_size frames per field.",
		             {{"batch_size", "The number of items in a batch (required)."},
		              {"pad", "true fills the last, incomplete batch of an epoch with copies of its last item; false leaves it short."},
		              {"overlap", "How many items consecutive batches share (copies of the last ones), 0 to batch_size - 1."}}},
		            {"repeat",
		             "Runs through its source several times and may hand on every item several times in a row.",
		             {{"num_epoch_repetitions", "How many times to run through the source (required; 0 runs through it once); a negative number repeats without end."},
		              {"num_item_repetitions", "How many times each item is handed on in a row, each a copy; a negative number hands on the first item without end."}}},
		            {"randomize",
		             "Keeps a buffer of items and hands out a uniformly chosen one per call, refilling its place from the "
		             "source: mixes items across the whole stream with memory for the buffer only.",
		             {{"buffer_size", "The number of items the buffer holds (required)."}}},
		            {"shuffle",
		             "Reads a block of items (the whole source, or shuffle_buffer items), permutes it and hands it out "
		             "in that order; every epoch gets a new order, and the same seed repeats them.",
		             {{"shuffle_buffer", "The number of items in a block; -1, the default, shuffles the whole source, which must be finite; 0 hands on nothing."}}},
		            {"map",
		             "Applies a registered function to every item, in order; with num_parallel_calls of 2 or more up to "
		             "that many items are mapped at once on the loader's threads. The plug-in registers no function: a "
		             "program that uses the library registers its own, so in a pipeline file that run-pipeline reads "
		             "the stage fails (\"No registered map function key: ...\"); use preprocess to change items.",
		             {{"map_function_key", "The registered function to apply."},
		              {"num_parallel_calls", "How many items to map at once; below 2 the items are mapped one after another."}}},
		            {"filter",
		             "Passes on only the items that its filter passes (see Predicates).",
		             {{"filter_function_key", "The item filter: is_empty, has_zero_input_image or has_zero_target_image."}}},
		            {"filter_empty_element_content",
		             "Drops every item in which one of the listed fields holds no data: an image set, box set or keypoint "
		             "set without a frame. A frame without points is data: a keypoint or box file holding no entries "
		             "still gives its frame, and its item passes. Fields an item lacks are skipped.",
		             {{"apply_to", "The fields to check; without it every item passes."}}},
		            {"interleave",
		             "Merges the items of several sources into one stream.",
		             {{"mode",
		               "Alternate takes one item from each source in turn; Proportional takes the items of the sources "
		               "spread in proportion to their sizes, in an order fixed by the sizes alone (no seed changes it), "
		               "and ends the epoch at the first source that has run dry: sources of 2 and 3 items give A, B, B, "
		               "A, B. reset and epoch_size do not apply to it."},
		              {"reset",
		               "What happens when a source runs dry with Alternate: Smallest ends the epoch, Largest restarts "
		               "it until every source has run dry once, Fixed restarts every source and ends each epoch after "
		               "epoch_size items. Required in both modes, also with Proportional, which does not use it."},
		              {"epoch_size", "The number of items of an epoch with reset Fixed."}}},
		            {"split",
		             "Splits every item into single-frame items and hands them on one by one.",
		             {{"num_items", "With 1 or more, only that many of each item are handed on; below 1 (the default, -1), every frame."}}},
		            {"preprocess",
		             "Runs an operation sequence on every item, the operations whose phase matches the pipeline's "
		             "(run-pipeline's --phase); one item after another, as sequences keep state.",
		             {{"operation_sequence", "The operations, a list of entries as in a sequence file (required)."},
		              {"num_parallel_calls", "Ignored, with a warning: the sequence runs on one item at a time."},
		              {"exec_phase", "The phase to run the operations of; the pipeline sets it to its own."}}},
		            {"sample",
		             "Cuts a region out of every item: it picks one of its samplers at random, by weight, and that sampler "
		             "crops or pads every image field to the region it places (keypoints and boxes keep their coordinates).",
		             {{"sampler_set",
		               "The samplers (required): a list whose entries are a sampler's name with its keys, "
		               "as '- LabelROISampler: {roi_size: [32, 32, 32], labels_values: [1]}'."},
		              {"operation_weights", "The weight of each sampler, in the order of sampler_set; by default all equal."},
		              {"sampler_selection_seed", "0 or more seeds the choice of sampler and the samplers; the default, -1, leaves them as the stage's seed sets them."}}},
		            {"cache",
		             "Keeps every item of a finite source in memory, so the stages before it run once and later epochs "
		             "are served from memory.",
		             memoryCacheKeys},
		            {"memory_cache", "Another name of cache: keeps every item of a finite source in memory.", memoryCacheKeys},
		            {"disk_cache",
		             "Writes every item as a native file <location>/<index>.qvx, so later epochs, and with "
		             "reload_from_disk later runs, read those files instead of running the stages before it.",
		             {{"location", "The folder of the cached files (required); made when missing."},
		              {"lazy", "true fills the cache during the first epoch; false fills it at once."},
		              {"greedy", "The old name of lazy with the opposite meaning: true fills the cache at once; given, it wins over lazy, with a warning that it is deprecated."},
		              {"reload_from_disk", "true reads the files an earlier run left instead of filling the cache anew (old name: reload)."},
		              {"compression", "true writes the files compressed."},
		              {"shuffle", "true serves each later epoch in a new random order."}}},
		            {"prefetch",
		             "Runs the stages before it on a worker thread that keeps finished items ready ahead of the consumer.",
		             {{"prefetch_size", "How many finished items the worker keeps ready, at least 1."},
		              {"sync_gl", "true gives the items' images their GPU copies on the worker when it has an OpenGL context."}}},
		        }};
	}
} // namespace Quorvane::ML::Registration
