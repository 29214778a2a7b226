/*
 * Drives the stream's state machine on one worker thread, which the first request creates. A
 * request is queued with a promise; the worker takes the oldest, runs the matching hook with the
 * mutex released and fulfils the promise with the outcome. The mutex guards the state, the queue
 * and the ending flag, while state signals go out with it unlocked. Ending the thread is final:
 * the flag that stops it is not reset.
 */
#include "host/stream/Stream.h"

#include <algorithm>

namespace Quorvane
{
	Stream::Stream(std::string name)
	{
		setName(name);
	}

	Stream::~Stream()
	{
		endStateThread();
	}

	Stream::State Stream::currentState() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_state;
	}

	bool Stream::isStateOneOf(std::initializer_list<State> states) const
	{
		const State s = currentState();
		return std::find(states.begin(), states.end(), s) != states.end();
	}

	bool Stream::isRunning() const
	{
		return isStateOneOf({Starting, Running});
	}

	std::future<bool> Stream::openAsync()
	{
		return request(Request::Open);
	}

	std::future<bool> Stream::startAsync()
	{
		return request(Request::Start);
	}

	std::future<bool> Stream::stopAsync()
	{
		return request(Request::Stop);
	}

	std::future<bool> Stream::closeAsync()
	{
		return request(Request::Close);
	}

	std::future<bool> Stream::request(Request r)
	{
		std::promise<bool> done;
		std::future<bool> result = done.get_future();
		{
			std::unique_lock<std::mutex> lock(m_mutex);
			if (m_ending)
			{
				done.set_value(false);
				return result;
			}
			// Until the thread exists m_threadId is the empty id, which no running thread has, so
			// a first request takes the queue.
			if (std::this_thread::get_id() != m_threadId)
			{
				if (!m_thread.joinable())
				{
					m_thread = std::thread([this] { threadMain(); });
					m_threadId = m_thread.get_id();
				}
				m_commands.push_back({r, std::move(done)});
				lock.unlock();
				m_wake.notify_one();
				return result;
			}
		}
		// On the stream's own thread: waiting for a queued request would never end.
		try
		{
			done.set_value(carryOut(r));
		}
		catch (...)
		{
			done.set_exception(std::current_exception());
		}
		return result;
	}

	void Stream::threadMain()
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		for (;;)
		{
			m_wake.wait(lock, [this] { return m_ending || !m_commands.empty(); });
			if (m_ending)
				break;
			Command c = std::move(m_commands.front());
			m_commands.pop_front();
			lock.unlock();
			try
			{
				c.done.set_value(carryOut(c.request));
			}
			catch (...)
			{
				c.done.set_exception(std::current_exception());
			}
			lock.lock();
		}
		// The mutex is held again here. Without an answer, callers waiting for these requests
		// would get a broken promise instead of false.
		for (auto& c : m_commands)
			c.done.set_value(false);
		m_commands.clear();
	}

	void Stream::endStateThread()
	{
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			// Set under the mutex, so that the worker cannot miss the wake-up between testing its
			// condition and going to sleep.
			m_ending = true;
		}
		m_wake.notify_one();
		// No request was ever made, so there is no thread to end.
		if (!m_thread.joinable())
			return;
		if (m_thread.get_id() == std::this_thread::get_id())
			m_thread.detach(); // destroyed from one of its own hooks or listeners; it ends after this call returns
		else
			m_thread.join();
	}

	void Stream::enter(State s)
	{
		State previous;
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			previous = m_state;
			m_state = s;
		}
		// Emitted after unlocking, since a listener may call currentState() or make a request, and
		// both lock the same mutex.
		if (previous != s)
			signalStateChanged.emitSignal({previous, s});
	}

	bool Stream::carryOut(Request r)
	{
		const State s = currentState();
		// A hook that throws leaves the stream in the stable state it started from.
		auto attempt = [this](State transient, State success, State failure, bool (Stream::*hook)())
		{
			enter(transient);
			bool ok = false;
			try
			{
				ok = (this->*hook)();
			}
			catch (...)
			{
				enter(failure);
				throw;
			}
			enter(ok ? success : failure);
			return ok;
		};
		switch (r)
		{
		case Request::Open:
			// Transient states count as open too, as met by a request that a hook makes.
			if (s != Closed)
				return true;
			return attempt(Opening, Open, Closed, &Stream::openImpl);
		case Request::Start:
			if (s == Running)
				return true;
			// The nested open announces its own states, so a start from closed runs through 1, 2,
			// 3, 4.
			if (s == Closed && !carryOut(Request::Open))
				return false;
			return attempt(Starting, Running, Open, &Stream::startImpl);
		case Request::Stop:
			if (s != Running)
				return true;
			// A stop hook that returns false puts the stream back to running.
			return attempt(Stopping, Open, Running, &Stream::stopImpl);
		case Request::Close:
			if (s == Closed)
				return true;
			// When the stop fails the close hook is not called, and the stream stays running.
			if (s == Running && !carryOut(Request::Stop))
				return false;
			return attempt(Closing, Closed, Open, &Stream::closeImpl);
		}
		return false;
	}
} // namespace Quorvane
