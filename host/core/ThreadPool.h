#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Quorvane
{
	namespace Threading
	{
		class ThreadPool;

		namespace detail
		{
			struct TaskState;
			struct PoolCore;
		}

		/// Refers to one dispatched task. `wait()` blocks until the task has run and rethrows what it threw.
		class TaskHandle
		{
		public:
			TaskHandle() = default;

			bool valid() const { return m_state != nullptr; }
			bool isFinished() const;
			/// Waits for the task; an exception the task threw is rethrown here (and then no longer reported by
			/// the pool's waitUntilFinished). Called from a worker of the same pool, it runs queued tasks meanwhile.
			void wait();

		private:
			friend class ThreadPool;
			TaskHandle(std::shared_ptr<detail::TaskState> state, std::shared_ptr<detail::PoolCore> core)
				: m_state(std::move(state))
				, m_core(std::move(core))
			{
			}

			std::shared_ptr<detail::TaskState> m_state;
			// Shared with the pool so a handle stays usable after the pool is gone.
			std::shared_ptr<detail::PoolCore> m_core;
		};

		/// A fixed number of worker threads running tasks in dispatch order.
		/// An exception escaping a task is kept and rethrown to whoever waits: the task's handle, or else
		/// waitUntilFinished. Nothing is lost and nothing terminates the process.
		class ThreadPool
		{
		public:
			/// numThreads <= 0 uses the hardware concurrency (at least one thread).
			explicit ThreadPool(int numThreads = 0);
			/// Runs every queued task, then joins the workers. Errors nobody waited for are logged.
			~ThreadPool();

			ThreadPool(const ThreadPool&) = delete;
			ThreadPool& operator=(const ThreadPool&) = delete;

			int numThreads() const { return static_cast<int>(m_workers.size()); }

			TaskHandle dispatch(std::function<void()> task);

			/// Waits until every dispatched task has finished. A zero timeout waits without limit; returns false
			/// when the timeout passed first. Once all tasks are done, the first error of a task whose handle
			/// was not waited on is rethrown (the others are logged). Must not be called from one of its workers.
			bool waitUntilFinished(std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
			/// The same with the timeout in milliseconds (0: no limit).
			bool waitUntilFinished(int timeoutMilliseconds) { return waitUntilFinished(std::chrono::milliseconds(timeoutMilliseconds)); }

			/// Tasks queued or running.
			size_t pendingTasks() const;

			/// Whether the calling thread is one of this pool's workers.
			bool isWorkerThread() const;

			/// The process-wide pool, created on first use with the hardware concurrency.
			static ThreadPool& global();

		private:
			std::shared_ptr<detail::PoolCore> m_core;
			std::vector<std::thread> m_workers;
		};

		/// A set of tasks on one pool that can be waited on together, independent of other users of the pool.
		class TaskGroup
		{
		public:
			explicit TaskGroup(ThreadPool& pool = ThreadPool::global());
			/// Waits for the remaining tasks; their errors are logged since a destructor cannot throw.
			~TaskGroup();

			TaskGroup(const TaskGroup&) = delete;
			TaskGroup& operator=(const TaskGroup&) = delete;

			void run(std::function<void()> task);
			/// Waits for every task of the group, then rethrows the first error among them.
			void wait();

		private:
			ThreadPool& m_pool;
			std::vector<TaskHandle> m_tasks;
		};

		/// Names the calling thread for debuggers and system tools (truncated to what the system allows).
		void setCurrentThreadName(const std::string& name);
	}
}
