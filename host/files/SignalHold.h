#pragma once

#include "host/files/Descriptor.h"

#include <string>

/// The signals that end a run are held off while a step that must not be cut short runs (the moves into place, the
/// making of a staging folder, a recovery), and remove the run's staging folders when they end it otherwise.
namespace Quorvane::Staging
{
	/// Installs, once a process, the handlers of every signal whose default ends the process and that a process may
	/// catch (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGPIPE): they
	/// remove the registered staging folders, then the signal takes its usual course. A signal ignored stays ignored.
	void installSignalHandlers();

	/// While it lives, the held signals wait; one that came meanwhile ends the process when the last hold goes.
	/// Any thread may take the signal, so a mask of this thread alone would not do.
	class SignalHold
	{
	public:
		SignalHold();
		~SignalHold();
		SignalHold(const SignalHold&) = delete;
		SignalHold& operator=(const SignalHold&) = delete;

		/// The signal that came while held and ends the process when the last hold goes, or 0: what a step says
		/// before then, so that a run stopped that way tells where it stopped.
		static int pendingSignal();
	};

	/// Registers the staging folder (named `name` in the folder, both held open) for removal by a signal; without a
	/// staging folder (-1), the file `name` of that identity in the folder (a folder's lock). Its slot, or -1 when all
	/// are taken.
	int registerFolder(int folder, int staging, const std::string& name, const FileId& id);
	void unregisterFolder(int slot);
} // namespace Quorvane::Staging
