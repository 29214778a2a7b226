/*
 * Sorts a command's arguments in one pass into flags, options with values and positional
 * arguments, checking them against the options the command declares. Wrong use throws from the
 * constructor, so an object that exists has passed those checks. The queries afterwards only
 * search the three lists. The number of positional arguments is checked separately, when the
 * command calls refuseBeyond.
 */
#include "host/core/CommandLine.h"

#include "host/core/CommandRegistry.h"

#include <algorithm>

namespace Quorvane
{
	const char* const CommandLine::EndOfOptionsHelp =
	    "'--' ends the options: every argument after it is a file or other positional argument, even one that starts\n"
	    "with '-'. An option of one value given twice is refused.";

	CommandLine::CommandLine(std::string command, const std::vector<Option>& options, const std::vector<std::string>& args)
	    : m_command(std::move(command))
	{
		bool optionsEnded = false;
		for (size_t i = 0; i < args.size(); ++i)
		{
			const std::string& arg = args[i];
			// "-" alone names standard input or output, as it does for most tools: a positional argument.
			if (optionsEnded || arg.size() < 2 || arg[0] != '-')
			{
				m_positionals.push_back(arg);
				continue;
			}
			if (arg == "--")
			{
				optionsEnded = true;
				continue;
			}
			// The whole argument must equal the name, so "--out=x" does not match "--out", and a
			// negative number such as "-5" is looked up as an option too.
			const auto option = std::find_if(options.begin(), options.end(), [&](const Option& o) { return o.name == arg; });
			if (option == options.end())
				throw CommandUsageError("unknown option '" + arg + "' for " + m_command);
			if (option->takes == Takes::Nothing)
			{
				m_flags.push_back(arg);
				continue;
			}
			if (i + 1 >= args.size())
				throw CommandUsageError(arg + " needs a value");
			// The next argument is taken whatever it looks like: in "--out --" the value is "--"
			// and the options go on.
			const std::string& value = args[++i];
			if (option->takes == Takes::Once)
			{
				// The last of two values would win unseen, while the user may have meant the first.
				const auto earlier = std::find_if(m_given.begin(), m_given.end(), [&](const Given& g) { return g.option == arg; });
				if (earlier != m_given.end())
					throw CommandUsageError(arg + " is given twice ('" + earlier->value + "' and '" + value + "'); it takes one value");
			}
			m_given.push_back({arg, value});
		}
	}

	bool CommandLine::has(const std::string& flag) const
	{
		return std::find(m_flags.begin(), m_flags.end(), flag) != m_flags.end();
	}

	std::string CommandLine::value(const std::string& option) const
	{
		// Finds the first match, so for an option that may be repeated this is its earliest value;
		// given() has them all.
		const auto it = std::find_if(m_given.begin(), m_given.end(), [&](const Given& g) { return g.option == option; });
		return it == m_given.end() ? std::string() : it->value;
	}

	void CommandLine::refuseBeyond(size_t most, const std::string& what) const
	{
		// Index `most` is the first surplus argument: with most = 2 and three given, the message
		// names m_positionals[2].
		if (m_positionals.size() > most)
			throw CommandUsageError(m_command + " takes " + what + ", got " + (most ? "also " : "") + "'" + m_positionals[most] + "'");
	}

	std::string CommandLine::withFieldOrigins(std::string message, const std::vector<std::pair<std::string, std::string>>& origins)
	{
		// The search runs on the text as it came in, so an appended origin that happens to contain
		// a field's name cannot set off another note.
		const std::string said = message;
		for (const auto& [field, origin] : origins)
			if (said.find("field '" + field + "'") != std::string::npos)
				message += " (field '" + field + "' read from " + origin + ")";
		return message;
	}
} // namespace Quorvane
