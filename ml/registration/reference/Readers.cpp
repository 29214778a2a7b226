// The reference texts of the pipeline's readers (see ml/registration/Reference.h).
#include "ml/registration/Reference.h"

namespace Quorvane::ML::Registration
{
	// Builds the readers' group as one nested initialiser, matched by position: group name,
	// introduction, settings given once for the whole group, then one entry per reader with its
	// own text and settings. Swapping two strings still compiles, so keep this order. The setting
	// names are the keys a user types in a pipeline file and must match what the stages accept.
	ReferenceGroup readerTexts()
	{
		// Adjacent literals are joined with nothing between them, so a piece that continues on the
		// next line ends in a space. The upper seed bound, 4294967295, is the largest 32-bit
		// unsigned value. Index and column numbers count from 0: a mapping of 0 names the first
		// data of a file, or the first column of a data list.
		return {"readers",
		        "Readers start a pipeline: they make one item per row of files (docs/pipelines.md). Like every stage, a "
		        "reader's entry may also hold phase, inputs and output.",
		        {
		            {"name", "The stage's name in its log messages; by default that of its kind."},
		            {"verbose", "true logs, at the info level, what the stage does with each item (--verbose shows it)."},
		            {"seed",
		             "Seeds the order of shuffled rows: a whole number from 0 to 4294967295, anything else refused. "
		             "run-pipeline's --seed seeds every stage in its place."},
		        },
		        {
		            {"filesystem",
		             "Makes one item per row of parallel file lists (the columns): row r of every column is opened and its "
		             "data put into the fields its mapping names. Keypoint and box files (.txt, .json) go to the keypoint "
		             "and box readers, other files are opened by their extension; files are opened anew for every item.",
		             {{"shuffle", "true permutes the rows anew at every epoch; false, the default, keeps the file order."},
		              {"sources",
		               "One block per column, each with its files and a mapping block of index to field name (index 0 "
		               "is the first data a file holds); relative paths are taken from the pipeline file's folder."}}},
		            {"datalist",
		             "Reads a data list, a tab-separated table whose first line names the columns (docs/pipelines.md), "
		             "and makes one item per row, each column a field; relative paths are taken from the list's folder.",
		             {{"path", "The data list file (required); run-pipeline's --datalist replaces it."},
		              {"shuffle", "true permutes the rows anew at every epoch; false, the default, keeps the list's order."},
		              {"mapping",
		               "Column (number from 0, or name) to field name; only the columns it names are read. Without it "
		               "every column is a field named by the header."}}},
		        }};
	}
} // namespace Quorvane::ML::Registration
