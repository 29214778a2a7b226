#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

namespace Quorvane
{
	class SignalReceiver;

	namespace SignalDetail
	{
		/// What a receiver needs to end its connections without knowing the signal's argument types.
		class Disconnectable
		{
		public:
			virtual ~Disconnectable() = default;
			virtual void disconnect(int id) = 0;
		};
	}

	/// Base of objects whose connections must end when they are destroyed.
	class SignalReceiver
	{
	public:
		SignalReceiver() = default;
		SignalReceiver(const SignalReceiver&) {}	// connections belong to the original
		SignalReceiver& operator=(const SignalReceiver&) { return *this; }
		virtual ~SignalReceiver() { disconnectAll(); }

		/// Ends every connection this receiver made.
		void disconnectAll()
		{
			std::vector<std::pair<std::weak_ptr<SignalDetail::Disconnectable>, int>> conns;
			{
				std::lock_guard<std::mutex> lock(m_mutex);
				conns.swap(m_connections);
			}
			for (auto& [weak, id] : conns)
				if (auto s = weak.lock())
					s->disconnect(id);
		}

	private:
		template <typename...>
		friend class Signal;
		void track(std::weak_ptr<SignalDetail::Disconnectable> s, int id)
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_connections.emplace_back(std::move(s), id);
		}

		std::mutex m_mutex;
		std::vector<std::pair<std::weak_ptr<SignalDetail::Disconnectable>, int>> m_connections;
	};

	/// Synchronous signal with ordered connections. Emission can be blocked, or deferred and delivered later.
	/// Slots may connect, disconnect or destroy their receiver while being called.
	template <typename... Args>
	class Signal
	{
	public:
		using Slot = std::function<void(Args...)>;

		Signal()
			: m_impl(std::make_shared<Impl>())
		{
		}
		Signal(const Signal&)	// a copy starts without connections
			: m_impl(std::make_shared<Impl>())
		{
		}
		Signal& operator=(const Signal&) { return *this; }
		~Signal() = default;

		/// Connects a slot; with a receiver, the connection ends when the receiver is destroyed. Returns its id.
		int connect(Slot slot, SignalReceiver* receiver = nullptr)
		{
			int id;
			{
				std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
				id = ++m_impl->nextId;
				m_impl->entries.push_back({id, std::make_shared<Slot>(std::move(slot))});
			}
			if (receiver)
				receiver->track(m_impl, id);
			return id;
		}
		template <typename R>
		int connect(R* receiver, void (R::*method)(Args...))
		{
			return connect([receiver, method](Args... a) { (receiver->*method)(a...); }, receiver);
		}

		void disconnect(int id) { m_impl->disconnect(id); }
		void disconnectAll()
		{
			std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
			m_impl->entries.clear();
		}
		size_t numConnections() const
		{
			std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
			return m_impl->entries.size();
		}

		/// A blocked signal drops its emissions.
		void setBlocked(bool b) { m_impl->blocked = b; }
		bool isBlocked() const { return m_impl->blocked; }

		/// A deferred signal queues its emissions; they are delivered in order when deferring ends.
		void setDeferred(bool d)
		{
			std::vector<std::tuple<std::decay_t<Args>...>> pending;
			{
				std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
				m_impl->deferred = d;
				if (!d)
					pending.swap(m_impl->pending);
			}
			for (auto& args : pending)
				std::apply([this](auto&... a) { deliver(a...); }, args);
		}

		void emitSignal(Args... args)
		{
			if (m_impl->blocked)
				return;
			{
				std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
				if (m_impl->deferred)
				{
					m_impl->pending.emplace_back(args...);
					return;
				}
			}
			deliver(args...);
		}
		void operator()(Args... args) { emitSignal(args...); }

	private:
		struct Entry
		{
			int id;
			std::shared_ptr<Slot> slot;
		};
		struct Impl : SignalDetail::Disconnectable
		{
			std::recursive_mutex mutex;
			std::vector<Entry> entries;
			std::vector<std::tuple<std::decay_t<Args>...>> pending;
			int nextId = 0;
			std::atomic<bool> blocked{false};	// read without the lock by every emission
			bool deferred = false;

			void disconnect(int id) override
			{
				std::lock_guard<std::recursive_mutex> lock(mutex);
				entries.erase(std::remove_if(entries.begin(), entries.end(), [id](const Entry& e) { return e.id == id; }), entries.end());
			}
			bool connected(int id)
			{
				return std::any_of(entries.begin(), entries.end(), [id](const Entry& e) { return e.id == id; });
			}
		};

		template <typename... A>
		void deliver(A&... args)
		{
			// The lock is held while slots run, so a receiver cannot finish its destruction mid-call;
			// a snapshot lets slots change the connection list safely.
			auto impl = m_impl;
			std::lock_guard<std::recursive_mutex> lock(impl->mutex);
			const std::vector<Entry> snapshot = impl->entries;
			for (const auto& e : snapshot)
				if (impl->connected(e.id))
					(*e.slot)(args...);
		}

		std::shared_ptr<Impl> m_impl;
	};

	// The signal without arguments, which every parameter and data object has, is compiled once, in Signal.cpp.
	extern template class Signal<>;
	extern template void Signal<>::deliver<>();
}
