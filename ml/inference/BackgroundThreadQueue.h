#pragma once

#include "host/core/Log.h"
#include "host/gl/ContextManager.h"
#include "host/stream/StreamData.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace Quorvane
{
	/// Receives the work of a BackgroundThreadQueue, one task at a time, on the queue's thread.
	template <typename T> class BackgroundThreadConsumer
	{
	public:
		virtual ~BackgroundThreadConsumer() = default;
		virtual void process(TimestampedPayload<T> payload) = 0;
	};

	/// One worker thread that hands queued payloads to a consumer. At most `maxQueueSize` tasks wait besides the one
	/// in progress; a new task pushes out the oldest waiting one (fulfilling it), so a slow consumer always continues
	/// with the newest input. A task that throws is logged and dropped, and the worker goes on with the next one.
	template <typename T> class BackgroundThreadQueue
	{
	public:
		BackgroundThreadQueue(BackgroundThreadConsumer<T>* consumer, int maxQueueSize)
		    : m_consumer(consumer)
		    , m_maxQueueSize(std::max(1, maxQueueSize))
		{
		}
		BackgroundThreadQueue(const BackgroundThreadQueue&) = delete;
		BackgroundThreadQueue& operator=(const BackgroundThreadQueue&) = delete;
		/// Stops the worker; tasks left are dropped without being fulfilled.
		~BackgroundThreadQueue() { stop(); }

		/// Launches the worker unless one runs; with `withGlContext` it works with a GPU context of its own when the
		/// host offers GPU work (a software rasteriser is no GPU for this purpose).
		void start(bool withGlContext)
		{
			if (!m_consumer || m_thread.joinable())
				return;
			{
				std::lock_guard<std::mutex> lock(m_mutex);
				m_stopRequested = false;
			}
			m_thread = std::thread([this, withGlContext] { run(withGlContext); });
		}

		/// Queues a payload; the number of task records held afterwards, or -1 when refused (stop requested, or no
		/// payload).
		int enqueue(TimestampedPayload<T> payload)
		{
			int n;
			{
				std::lock_guard<std::mutex> lock(m_mutex);
				if (!enqueueInternal(std::move(payload)))
					return -1;
				n = static_cast<int>(m_tasks.size());
			}
			m_condition.notify_one();
			return n;
		}

		/// Asks the worker to end after the task in progress and waits for it; waiting tasks stay queued and new
		/// ones are refused until the next start.
		void stop()
		{
			if (!m_thread.joinable())
				return;
			{
				std::lock_guard<std::mutex> lock(m_mutex);
				m_stopRequested = true;
			}
			m_condition.notify_one();
			QV_LOG(Log::Trace, "", "BackgroundThreadQueue waiting for processing thread to finish.");
			m_thread.join();
		}

		/// Fulfils and removes every waiting task (not the one in progress).
		void clear()
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			const auto first = m_tasks.begin() + (m_busy ? 1 : 0);
			for (auto it = first; it != m_tasks.end(); ++it)
				it->done->set_value();
			m_tasks.erase(first, m_tasks.end());
		}

		/// Whether a stop was asked for and no start followed.
		bool isStopRequested() const
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			return m_stopRequested;
		}

		/// Tasks waiting or in progress.
		size_t size() const
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			return m_tasks.size();
		}

	private:
		struct Task
		{
			TimestampedPayload<T> payload;
			std::shared_ptr<std::promise<void>> done;
		};

		/// Caller holds m_mutex. Drops (and fulfils) the oldest waiting tasks until the new one fits.
		bool enqueueInternal(TimestampedPayload<T>&& payload)
		{
			if (m_stopRequested || !payload.payload)
				return false;
			const size_t inProgress = m_busy ? 1 : 0;
			while (m_tasks.size() - inProgress >= static_cast<size_t>(m_maxQueueSize))
			{
				auto oldest = m_tasks.begin() + static_cast<std::ptrdiff_t>(inProgress);
				oldest->done->set_value();
				m_tasks.erase(oldest);
			}
			m_tasks.push_back({std::move(payload), std::make_shared<std::promise<void>>()});
			return true;
		}

		void run(bool withGlContext)
		{
			std::unique_ptr<GL::Context> context;
			if (withGlContext)
			{
				try
				{
					if (GL::ContextManager::get().gpuForDefaults())
						context = GL::ContextManager::get().createContext();
				}
				catch (const std::exception& e)
				{
					QV_LOG_ERROR("BackgroundThreadQueue", "No GPU context for the processing thread: {}", e.what());
				}
			}
			std::unique_lock<std::mutex> lock(m_mutex);
			for (;;)
			{
				m_condition.wait(lock, [this] { return m_stopRequested || !m_tasks.empty(); });
				if (m_stopRequested)
					break;
				m_busy = true;
				Task task = m_tasks.front();
				lock.unlock();
				try
				{
					m_consumer->process(std::move(task.payload));
				}
				catch (const std::exception& e)
				{
					QV_LOG_ERROR("BackgroundThreadQueue", "An unexpected exception occurred while running the processing thread: {}",
					             e.what());
				}
				catch (...)
				{
					QV_LOG_ERROR("BackgroundThreadQueue", "An unexpected exception occurred while running the processing thread.");
				}
				task.done->set_value();
				if (context && context->valid())
					GL::flush();
				lock.lock();
				m_busy = false;
				m_tasks.pop_front();
			}
			lock.unlock();
			context.reset();
		}

		std::deque<Task> m_tasks;
		bool m_busy = false;
		BackgroundThreadConsumer<T>* m_consumer;
		int m_maxQueueSize;
		std::thread m_thread;
		std::condition_variable m_condition;
		bool m_stopRequested = false;
		mutable std::mutex m_mutex;
	};
} // namespace Quorvane
