#pragma once

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quorvane
{
	class Progress;

	/// A failure that ends a host command: reported as one line, exit status 1.
	class CommandError : public std::runtime_error
	{
	public:
		using std::runtime_error::runtime_error;
	};

	/// Wrong use of a host command (a missing or unknown argument): reported as one line with a hint to the
	/// command's help, exit status 2.
	class CommandUsageError : public std::runtime_error
	{
	public:
		using std::runtime_error::runtime_error;
	};

	/// What a command's output holds, which decides the names it may have.
	enum class CommandOutput
	{
		Data,   ///< data the host's writers write (a data item in another format than the native file part by part
		        ///< beside it): some writer takes its extension
		Folder, ///< a folder of files: it must not exist, or be empty
	};

	/// What the host that runs a command offers it besides its arguments.
	class CommandContext
	{
	public:
		virtual ~CommandContext() = default;
		/// Prints one line of the command's result for the user. What was printed reaches the user before the command's
		/// files move into place.
		virtual void print(const std::string& line) = 0;
		/// Prints the command's closing line, which tells of the files it wrote: it comes once they are in place, and
		/// only when the command succeeded.
		virtual void printClosing(const std::string& line) { print(line); }
		/// Says, before planOutput, whether the outputs are written compressed where their format can: which companion
		/// files they give depends on it.
		virtual void setCompress(bool compress) { (void)compress; }
		/// Plans, before the command's work, an output at `path`, named in messages by `option` as the user gave it
		/// ("--out image=a.nii.gz"); `parts` are the names of the parts it is written as when its format cannot hold it
		/// whole, as far as they are known (an item's fields). Returns where the command writes it: what is written there
		/// appears at `path` only when the whole command succeeds, so a failing command leaves nothing behind. Throws
		/// CommandError when the output cannot be written (no such folder, a folder in its place, no writer for its
		/// extension) or shares a file with an output planned before (its companion files, such as the ".raw" of a
		/// ".mhd", and its parts' files included), naming both options.
		virtual std::string planOutput(const std::string& option, const std::string& path, CommandOutput holds,
		                               const std::vector<std::string>& parts = {}) = 0;
		/// The files that what was written for the planned `path` will give, named as the user named `path`: the file
		/// itself and its companions (a ".raw" beside a ".mhd", one file per frame or part); empty when nothing was
		/// written.
		virtual std::vector<std::string> stagedFiles(const std::string& path) const { return {path}; }
		/// Where a long command reports its progress and learns that the user canceled; null when the host shows none.
		virtual Progress* progress() { return nullptr; }
	};

	/// One command of a command-line host, brought by a plug-in.
	struct HostCommand
	{
		std::string name;    ///< what the user types: "run-sequence"
		std::string summary; ///< one line for the host's list of commands
		std::string help;    ///< the full help, starting with the usage line
		/// Runs the command on the arguments that follow its name; returns the exit status (0: success) and
		/// throws CommandError or CommandUsageError on failure.
		std::function<int(const std::vector<std::string>& args, CommandContext& context)> run;
		std::string owner; ///< identifier of the plug-in that registered it
	};

	/// The commands that plug-ins bring to command-line hosts such as qvhost, in registration order. A plug-in
	/// fills it in its init; the host lists the commands in its help and runs them by name. Thread-safe.
	class CommandRegistry
	{
	public:
		static CommandRegistry& instance();

		/// Adds the command. A name that another owner registered keeps its command (a warning is logged and
		/// false returned); the same owner registering a name again replaces its command in place. A command
		/// without a name or a function is refused.
		bool add(HostCommand command);
		/// Removes the command of the name; false when there is none.
		bool remove(const std::string& name);
		/// Removes every command of the owner.
		void removeOwner(const std::string& owner);

		/// A copy of the command of the name; false when there is none.
		bool find(const std::string& name, HostCommand& out) const;
		/// Copies of every command, in registration order.
		std::vector<HostCommand> commands() const;

	private:
		mutable std::mutex m_mutex;
		std::vector<HostCommand> m_commands;
	};
} // namespace Quorvane
