#include "host/files/SignalHold.h"

#include "host/files/StagingFolder.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <signal.h>
#include <unistd.h>

namespace Quorvane::Staging
{
	namespace
	{
		/// Every signal whose default ends the process and that a process may catch.
		constexpr int kHeldSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGPIPE};

		/// The staging folders (and folders' lock files) a signal handler removes, by the descriptors their runs hold:
		/// fixed storage, so the handler neither allocates nor locks. A slot is filled before it is marked used and
		/// unmarked before its descriptors close.
		struct Slot
		{
			std::atomic<bool> used{false};
			bool taken = false; ///< filled, under g_slotMutex
			int folder = -1;    ///< the folder it lies in
			int staging = -1;   ///< the staging folder; -1 for a file (a folder's lock)
			uint64_t device = 0, inode = 0;
			char name[32]; ///< its name in the folder, which is its mark's
		};
		constexpr int kSlots = 64;
		Slot g_slots[kSlots];
		std::mutex g_slotMutex;
		std::once_flag g_handlersInstalled;

		/// Signals held off: above 0 while something that must not be cut short runs (how many holds), -1 once a
		/// signal ends the process. A signal that comes while held waits in g_pending for the last hold to go.
		std::atomic<int> g_held{0};
		std::atomic<int> g_pending{0};
		static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
		              "the signal handler needs lock-free atomics");

		/// Removes every registered folder (and lock file) and lets the signal take its default course.
		/// Async-signal-safe.
		void endBy(int signal)
		{
			for (Slot& slot : g_slots)
				if (!slot.used.exchange(false))
					continue;
				else if (slot.staging >= 0)
					removeStaging(slot.folder, slot.staging, slot.name, slot.name, slot.device, slot.inode);
				else if (isAt(slot.folder, slot.name, slot.device, slot.inode))
					::unlinkat(slot.folder, slot.name, 0);
			struct sigaction action = {};
			action.sa_handler = SIG_DFL;
			sigemptyset(&action.sa_mask);
			::sigaction(signal, &action, nullptr);
			// In the handler the signal is blocked until it returns, and then ends the process; elsewhere at once.
			::raise(signal);
		}

		void onSignal(int signal)
		{
			const int savedErrno = errno;
			for (;;)
			{
				int state = g_held.load();
				if (state < 0)
					break; // another thread is ending the process
				if (state > 0)
				{
					g_pending.store(signal);
					// Still held: the last hold to go sees the signal. Otherwise it may have looked already.
					if (g_held.load() > 0)
						break;
					continue;
				}
				if (g_held.compare_exchange_weak(state, -1))
				{
					endBy(signal);
					break;
				}
			}
			errno = savedErrno;
		}

		void installHandlers()
		{
			for (int signal : kHeldSignals)
			{
				struct sigaction old = {};
				::sigaction(signal, nullptr, &old);
				// A signal the caller chose to ignore (nohup) stays ignored.
				if (old.sa_handler == SIG_IGN)
					continue;
				struct sigaction action = {};
				action.sa_handler = &onSignal;
				action.sa_flags = SA_RESTART;
				sigemptyset(&action.sa_mask);
				for (int other : kHeldSignals)
					sigaddset(&action.sa_mask, other);
				::sigaction(signal, &action, nullptr);
			}
		}
	} // namespace

	void installSignalHandlers()
	{
		std::call_once(g_handlersInstalled, installHandlers);
	}

	SignalHold::SignalHold()
	{
		for (;;)
		{
			int state = g_held.load();
			if (state >= 0 && g_held.compare_exchange_weak(state, state + 1))
				return;
			if (state < 0)
				::usleep(1000); // a signal is ending the process
		}
	}

	int SignalHold::pendingSignal()
	{
		return g_held.load() > 0 ? g_pending.load() : 0;
	}

	SignalHold::~SignalHold()
	{
		if (g_held.fetch_sub(1) != 1)
			return;
		const int signal = g_pending.exchange(0);
		if (signal == 0)
			return;
		int idle = 0;
		if (g_held.compare_exchange_strong(idle, -1))
			endBy(signal);
		// A handler on another thread is ending the process, or the signal's default did not.
		::_exit(128 + signal);
	}

	int registerFolder(int folder, int staging, const std::string& name, const FileId& id)
	{
		if (name.size() >= sizeof(Slot::name))
			return -1;
		std::lock_guard<std::mutex> lock(g_slotMutex);
		for (int i = 0; i < kSlots; ++i)
		{
			Slot& slot = g_slots[i];
			if (slot.taken)
				continue;
			slot.taken = true;
			slot.folder = folder;
			slot.staging = staging;
			slot.device = id.device;
			slot.inode = id.inode;
			std::memcpy(slot.name, name.c_str(), name.size() + 1);
			slot.used.store(true);
			return i;
		}
		return -1;
	}

	void unregisterFolder(int slot)
	{
		if (slot < 0)
			return;
		std::lock_guard<std::mutex> lock(g_slotMutex);
		g_slots[slot].used.store(false);
		g_slots[slot].taken = false;
	}
} // namespace Quorvane::Staging
