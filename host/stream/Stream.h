#pragma once

#include "host/core/Configurable.h"
#include "host/core/Signal.h"
#include "host/imaging/Data.h"
#include "host/stream/StreamData.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <thread>

namespace Quorvane
{
	/// Data kinds of streams, beyond those of Data::Kind.
	namespace StreamKind
	{
		constexpr Data::Kind Image = Data::Kind(14); ///< a live image stream
		constexpr Data::Kind Other = Data::Kind(15); ///< a stream whose frames are not images to process one by one
	}

	/// A live source of data. Its state machine is driven by asynchronous requests (open, start, stop, close) that
	/// one thread of the stream carries out in the order they were made, calling the hooks a concrete stream
	/// implements; each request returns a future of the hook's result (waiting re-raises an exception of the hook).
	/// A request made on that thread itself (from a hook or a listener of the state signal) runs at once.
	///
	/// States: closed 0, opening 1, open 2, starting 3, running 4, stopping 5, closing 6. Start on a closed stream
	/// opens it first; close on a running stream stops it first. Every change is announced by signalStateChanged on
	/// the stream's thread; data go out through signalNewData on whatever thread produced them.
	///
	/// A concrete stream's destructor closes it when needed and calls endStateThread() before its own members go,
	/// so that no hook runs on a half-destroyed object.
	class Stream : public Data, public Configurable
	{
	public:
		enum State : int
		{
			Closed = 0,
			Opening = 1,
			Open = 2,
			Starting = 3,
			Running = 4,
			Stopping = 5,
			Closing = 6
		};
		struct StateChange
		{
			State previous;
			State current;
		};

		explicit Stream(std::string name = "");
		Stream(const Stream&) = delete;
		Stream& operator=(const Stream&) = delete;
		~Stream() override;

		State currentState() const;
		bool isStateOneOf(std::initializer_list<State> states) const;
		/// Starting or running.
		virtual bool isRunning() const;

		std::future<bool> openAsync();
		std::future<bool> startAsync();
		std::future<bool> stopAsync();
		std::future<bool> closeAsync();

		/// Whether the data come top-down (first row at the top of the view).
		virtual bool topDown() const { return true; }
		/// Frames taken from an input stream and not yet done with (waiting or in work); 0 for streams that process
		/// none. A player of recorded frames waits until none is left before the next frame, so that none is dropped.
		virtual size_t pendingFrames() const { return 0; }

		/// A new packet of data.
		Signal<std::shared_ptr<const StreamData>> signalNewData;
		/// A state change, emitted on the stream's thread.
		Signal<StateChange> signalStateChanged;
		/// The stream was closed (emitted by the close hook of streams that announce it).
		Signal<> signalClosed;

	protected:
		virtual bool openImpl() = 0;
		virtual bool closeImpl() = 0;
		virtual bool startImpl() = 0;
		virtual bool stopImpl() = 0;

		/// Ends the stream's thread; requests not yet carried out fail (false). Later requests fail at once.
		void endStateThread();

	private:
		enum class Request
		{
			Open,
			Start,
			Stop,
			Close
		};
		struct Command
		{
			Request request;
			std::promise<bool> done;
		};

		std::future<bool> request(Request r);
		/// Carries out one request on the stream's thread.
		bool carryOut(Request r);
		/// Enters a state and announces it.
		void enter(State s);
		void threadMain();

		mutable std::mutex m_mutex;
		std::condition_variable m_wake;
		std::deque<Command> m_commands;
		std::thread m_thread;
		std::thread::id m_threadId;
		bool m_ending = false;
		State m_state = Closed;
	};
} // namespace Quorvane
