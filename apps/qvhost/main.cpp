// qvhost: a command-line host for Quorvane plug-ins (see `qvhost --help`), started by launcher/Launcher.cpp.
#include "apps/qvhost/Commands.h"
#include "apps/qvhost/Host.h"
#include "host/core/CommandLine.h"
#include "host/core/CommandRegistry.h"
#include "host/core/StringUtils.h"
#include "host/imaging/ImageAllocation.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace Quorvane;
using namespace Quorvane::QvHost;

namespace
{
	struct Arguments
	{
		std::vector<std::string> plugins;
		Verbosity verbosity = Verbosity::Normal;
		bool help = false;
		std::string command;
		std::vector<std::string> commandArgs;
	};

	/// The host's own options may stand anywhere before "--"; everything else after the command belongs to the
	/// command, "--" included, which ends its options too.
	Arguments parse(int argc, char** argv)
	{
		Arguments a;
		for (int i = 1; i < argc; ++i)
		{
			const std::string arg = argv[i];
			if (arg == "--")
			{
				// Before the command, the argument after "--" names it.
				if (a.command.empty() && i + 1 < argc)
					a.command = argv[++i];
				a.commandArgs.push_back("--");
				a.commandArgs.insert(a.commandArgs.end(), argv + i + 1, argv + argc);
				break;
			}
			if (arg == "--plugin")
			{
				if (i + 1 >= argc)
					throw UsageError("--plugin needs a path");
				a.plugins.push_back(argv[++i]);
			}
			else if (arg.rfind("--plugin=", 0) == 0)
				a.plugins.push_back(arg.substr(9));
			else if (arg == "--verbose" || arg == "-v")
				a.verbosity = Verbosity::Verbose;
			else if (arg == "--quiet" || arg == "-q")
				a.verbosity = Verbosity::Quiet;
			else if (arg == "--help" || arg == "-h")
				a.help = true;
			else if (a.command.empty())
			{
				if (arg.size() > 1 && arg[0] == '-')
					throw UsageError("unknown option '" + arg + "'");
				a.command = arg;
			}
			else
				a.commandArgs.push_back(arg);
		}
		return a;
	}

	/// The command's last line: one line, whatever the causes it names are made of.
	int fail(const std::string& message, int status)
	{
		std::fprintf(stderr, "qvhost: %s\n", String::oneLine(message).c_str());
		return status;
	}

	/// What a command printed reached its reader only if standard output took every byte. A reader that went away
	/// (`| head`) is not worth a message, unless files were written: what the command printed before them reached
	/// its reader, and only its closing line did not.
	int withOutputChecked(int status, const std::vector<std::string>& written = {})
	{
		const std::optional<int> error = Host::standardOutputError();
		if (!error)
			return status;
		const int failed = status != 0 ? status : 1;
		const std::string reason = Host::standardOutputReason(*error);
		if (!written.empty())
			return fail("the files were written (" + String::join(written, ", ") + "), but standard output could not be written: " + reason,
			            failed);
		if (*error == EPIPE)
			return failed;
		return fail("cannot write to standard output: " + reason, failed);
	}

	/// A standard stream that the caller closed would be the first descriptor a file opens: what is printed would go
	/// into that file. Each is held by /dev/null, read-only, so that writes to it fail as they would have.
	void holdClosedStandardStreams()
	{
		for (int fd = 0; fd <= 2; ++fd)
			if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF)
			{
				const int held = ::open("/dev/null", O_RDONLY);
				if (held >= 0 && held != fd)
				{
					::dup2(held, fd);
					::close(held);
				}
			}
	}
} // namespace

// Called by the qvhost executable once it has set what the libraries below read as they are loaded (see
// launcher/Launcher.cpp).
extern "C" __attribute__((visibility("default"))) int quorvaneQvHostMain(int argc, char** argv)
{
	// A write past the file size limit fails with EFBIG and is reported as a full disk is, instead of ending the
	// process (with a core dump, its staging left behind).
	std::signal(SIGXFSZ, SIG_IGN);
	holdClosedStandardStreams();
	Arguments args;
	try
	{
		args = parse(argc, argv);
	}
	catch (const UsageError& e)
	{
		return fail(std::string(e.what()) + " (see 'qvhost --help')", 2);
	}

	if (args.command == "help")
	{
		args.help = true;
		args.command = args.commandArgs.empty() ? std::string() : args.commandArgs.front();
	}
	const Command* builtIn = args.command.empty() ? nullptr : findCommand(args.command);
	// Every command reads its arguments by the same rules, so its help ends with them.
	const auto printHelp = [](const std::string& help) { std::printf("%s\n\n%s\n", help.c_str(), CommandLine::EndOfOptionsHelp); };
	if (builtIn && args.help)
	{
		printHelp(builtIn->help);
		return withOutputChecked(0);
	}

	Host host(args.verbosity);
	// Errors the log kept come before the command's own last line; those that line names are not repeated.
	const auto fail = [&](const std::string& message, int status)
	{
		std::fflush(stdout);
		host.reportErrors(&message);
		return ::fail(message, status);
	};
	try
	{
		// The plug-ins bring commands of their own; help without them would be incomplete, so they are loaded
		// first. When only help was asked for, a plug-in that fails to load is a warning. A command that only
		// converts files starts without the plug-ins that take no part in their formats.
		std::vector<std::string> warnings;
		try
		{
			warnings = host.loadPlugins(args.plugins, pluginsNeeded(builtIn, args.commandArgs));
		}
		catch (const CommandError& e)
		{
			if (!args.help && !args.command.empty())
				throw;
			warnings.push_back(e.what());
		}
		if (host.showsWarnings())
			for (const std::string& warning : warnings)
				std::fprintf(stderr, "qvhost: warning: %s\n", String::oneLine(warning).c_str());

		HostCommand pluginCommand;
		const bool fromPlugin = !builtIn && !args.command.empty() && CommandRegistry::instance().find(args.command, pluginCommand);
		if (!args.command.empty() && !builtIn && !fromPlugin)
			return fail("unknown command '" + args.command + "' (see 'qvhost --help')", 2);
		if (args.help || args.command.empty())
		{
			if (fromPlugin)
				printHelp(pluginCommand.help);
			else
				std::puts(generalHelp(CommandRegistry::instance().commands()).c_str());
			return withOutputChecked(args.help ? 0 : 2);
		}

		const int status = builtIn ? builtIn->run(host, args.commandArgs) : runPluginCommand(host, pluginCommand, args.commandArgs);
		const int checked = withOutputChecked(status, host.written());
		host.reportErrors(nullptr);
		return checked;
	}
	catch (const UsageError& e)
	{
		return fail(std::string(e.what()) + " (see 'qvhost " + args.command + " --help')", 2);
	}
	catch (const CommandError& e)
	{
		return fail(e.what(), 1);
	}
	catch (const std::bad_alloc& e)
	{
		// An image allocation names what it asked for; any other allocation only says that memory ran out.
		const std::string detail = allocationDetail(e);
		return fail("out of memory" + (detail.empty() ? detail : ": " + detail), 1);
	}
	catch (const std::exception& e)
	{
		return fail(std::string("unexpected error: ") + e.what(), 1);
	}
	catch (...)
	{
		return fail("unexpected error", 1);
	}
}
