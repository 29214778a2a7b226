// The command table: the commands the plug-in brings to command-line hosts such as qvhost, registered in the
// host's CommandRegistry under the plug-in's identifier. A row is the name, the one-line summary, the help
// text and the function that runs the command.
#include "ml/registration/Registration.h"

#include "host/core/CommandRegistry.h"
#include "ml/framework/SequenceCommand.h"
#include "ml/loaders/PipelineCommand.h"

namespace Quorvane::ML::Registration
{
	namespace
	{
		struct CommandRow
		{
			const char* name;
			const char* summary;
			const char* const* help;
			int (*run)(const std::vector<std::string>& args, CommandContext& context);
		};

		const CommandRow commandRows[] = {
		    {"run-sequence", "run an operation sequence on files", &SequenceCommand::Help, &SequenceCommand::run},
		    {"run-pipeline", "pull the items of a data pipeline", &PipelineCommand::Help, &PipelineCommand::run},
		};
	} // namespace

	void registerCommands(const char* pluginId)
	{
		for (const CommandRow& r : commandRows)
			CommandRegistry::instance().add({r.name, r.summary, *r.help, r.run, pluginId});
	}

	std::vector<CatalogueEntry> commandEntries()
	{
		std::vector<CatalogueEntry> out;
		for (const CommandRow& r : commandRows)
			out.push_back({r.name, r.summary});
		return out;
	}
} // namespace Quorvane::ML::Registration
