// The reference texts of the plug-in's commands (see ml/registration/Reference.h); their arguments are in their
// --help.
#include "ml/registration/Reference.h"

namespace Quorvane::ML::Registration
{
	ReferenceGroup commandTexts()
	{
		return {"commands",
		        "Commands the plug-in adds to qvhost; 'qvhost COMMAND --help' lists the arguments of each "
		        "(docs/pipelines.md, docs/commands.md).",
		        {},
		        {
		            {"run-sequence",
		             "Runs an operation sequence (a YAML list of operations) on one data item made of files, and prints "
		             "or writes the fields it yields.",
		             {}},
		            {"run-pipeline",
		             "Reads a data list through the stages of a pipeline file (readers, loaders, pre-processing) and "
		             "prints or writes every item the pipeline yields.",
		             {}},
		        }};
	}
} // namespace Quorvane::ML::Registration
