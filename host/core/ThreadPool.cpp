/*
 * Worker threads run tasks from a queue in PoolCore, whose mutex guards the state they share with
 * the pool and its handles. dispatch queues a TaskState, a worker runs it, stores what it threw
 * and wakes the waiters. The error then goes to the task's handle, to waitUntilFinished, or to the
 * log when the pool is destroyed. TaskGroup keeps the handles of its own tasks and waits on them
 * one after the other.
 */
#include "host/core/ThreadPool.h"

#include "host/core/Log.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>

namespace Quorvane
{
	namespace Threading
	{
		namespace detail
		{
			// The flags and the error are used under PoolCore's mutex. The function is not:
			// dispatch sets it before queueing, and afterwards only the thread that took the task
			// off the queue touches it.
			struct TaskState
			{
				std::function<void()> function;
				bool finished = false;
				std::exception_ptr error;
				// Set once somebody has been handed the error, so the pool does not report it again.
				bool errorReported = false;
			};

			struct PoolCore
			{
				std::mutex mutex;
				std::condition_variable workAvailable;
				std::condition_variable taskFinished;
				std::deque<std::shared_ptr<TaskState>> queue;
				std::vector<std::shared_ptr<TaskState>> failed;
				// Tasks queued or running: dispatch raises it and the end of run lowers it, so
				// zero means all work is done, not just that the queue is empty.
				size_t pending = 0;
				bool stopping = false;

				/// Runs the task and gives up the caller's reference to it before anyone can see it finished, so
				/// the last reference (and with it a stored exception) is always dropped by a waiter.
				void run(std::shared_ptr<TaskState> task);
				void waitFor(const std::shared_ptr<TaskState>& task);
				/// Errors of failed tasks not yet handed to anybody; marks them handed.
				std::vector<std::exception_ptr> takeUnreportedErrors();
			};

			namespace
			{
				// Set by each worker as it starts and only compared by address, to tell whether
				// the calling thread belongs to a given pool.
				thread_local const PoolCore* t_currentPool = nullptr;

				std::string describe(const std::exception_ptr& error)
				{
					try
					{
						std::rethrow_exception(error);
					}
					catch (const std::exception& e)
					{
						return e.what();
					}
					catch (...)
					{
						return "unknown exception";
					}
				}

				// Callers that rethrow the first error themselves pass 1 to skip it.
				void logUnreported(const std::vector<std::exception_ptr>& errors, size_t first)
				{
					for (size_t i = first; i < errors.size(); ++i)
						QV_LOG_ERROR("Core.ThreadPool", "Task failed: {}", describe(errors[i]));
				}
			}

			// Must be called without the mutex held: the task may dispatch or wait itself, and the
			// lock is taken below.
			void PoolCore::run(std::shared_ptr<TaskState> task)
			{
				std::exception_ptr error;
				{
					// The function (and what it captured) is released before the task counts as finished.
					std::function<void()> function = std::move(task->function);
					// A moved-from std::function is left in an unspecified state, so it is emptied
					// explicitly.
					task->function = nullptr;
					try
					{
						function();
					}
					catch (...)
					{
						error = std::current_exception();
					}
				}
				// One lock covers the flag, the error and the count, so no waiter sees a finished
				// task without its error.
				std::lock_guard<std::mutex> lock(mutex);
				task->finished = true;
				if (error)
				{
					task->error = std::move(error);
					failed.push_back(task);
				}
				--pending;
				task.reset();
				// Waiters for different tasks and for the whole pool share this condition, so
				// waking just one could wake the wrong one.
				taskFinished.notify_all();
			}

			void PoolCore::waitFor(const std::shared_ptr<TaskState>& task)
			{
				std::unique_lock<std::mutex> lock(mutex);
				const bool helper = t_currentPool == this;
				while (!task->finished)
				{
					// A worker waiting on its own pool runs queued work instead of blocking, which would
					// otherwise deadlock once every worker waits.
					if (helper && !queue.empty())
					{
						// This may be any queued task, not the awaited one, so calls can nest on
						// this stack. The lock is released for run, and the loop then tests the
						// awaited task again.
						auto next = std::move(queue.front());
						queue.pop_front();
						lock.unlock();
						run(std::move(next));
						lock.lock();
						continue;
					}
					taskFinished.wait(lock);
				}
			}

			// The caller must hold the mutex; it is not taken here.
			std::vector<std::exception_ptr> PoolCore::takeUnreportedErrors()
			{
				std::vector<std::exception_ptr> errors;
				for (auto& task : failed)
				{
					if (!task->errorReported)
					{
						task->errorReported = true;
						errors.push_back(task->error);
					}
				}
				failed.clear();
				return errors;
			}
		}

		bool TaskHandle::isFinished() const
		{
			if (!m_state)
				return false;
			std::lock_guard<std::mutex> lock(m_core->mutex);
			return m_state->finished;
		}

		void TaskHandle::wait()
		{
			if (!m_state)
				return;
			m_core->waitFor(m_state);
			std::exception_ptr error;
			{
				std::lock_guard<std::mutex> lock(m_core->mutex);
				// Copied, not moved, so a second wait on the task throws the same error again.
				error = m_state->error;
				m_state->errorReported = true;
				// Handed over: the pool keeps it no longer, so a long run of failing tasks holds none of them.
				auto& failed = m_core->failed;
				failed.erase(std::remove(failed.begin(), failed.end(), m_state), failed.end());
			}
			if (error)
				std::rethrow_exception(error);
		}

		ThreadPool::ThreadPool(int numThreads)
			: m_core(std::make_shared<detail::PoolCore>())
		{
			// hardware_concurrency may return 0 when the number is unknown, hence the second test.
			if (numThreads <= 0)
				numThreads = static_cast<int>(std::thread::hardware_concurrency());
			if (numThreads <= 0)
				numThreads = 1;
			m_workers.reserve(static_cast<size_t>(numThreads));
			for (int i = 0; i < numThreads; ++i)
			{
				// The worker holds its own reference to the core, so a detached worker can still
				// use it after the pool is gone.
				m_workers.emplace_back([core = m_core] {
					detail::t_currentPool = core.get();
					for (;;)
					{
						std::shared_ptr<detail::TaskState> task;
						{
							std::unique_lock<std::mutex> lock(core->mutex);
							core->workAvailable.wait(lock, [&] { return core->stopping || !core->queue.empty(); });
							// Stopping still drains the queue, so nothing dispatched is dropped.
							if (core->queue.empty())
								return;
							task = std::move(core->queue.front());
							core->queue.pop_front();
						}
						core->run(std::move(task));
					}
				});
			}
		}

		ThreadPool::~ThreadPool()
		{
			{
				// Set under the mutex, so a worker between testing the condition and falling
				// asleep cannot miss the wake-up.
				std::lock_guard<std::mutex> lock(m_core->mutex);
				m_core->stopping = true;
			}
			m_core->workAvailable.notify_all();
			for (auto& worker : m_workers)
			{
				// A thread cannot join itself; this happens when a task destroys the pool it runs
				// on.
				if (worker.get_id() == std::this_thread::get_id())
					worker.detach();
				else
					worker.join();
			}
			std::vector<std::exception_ptr> errors;
			{
				std::lock_guard<std::mutex> lock(m_core->mutex);
				errors = m_core->takeUnreportedErrors();
			}
			detail::logUnreported(errors, 0);
		}

		TaskHandle ThreadPool::dispatch(std::function<void()> task)
		{
			// Refused here, so the mistake shows at the caller and not as a failed task later.
			if (!task)
				throw std::invalid_argument("ThreadPool::dispatch: empty task");
			auto state = std::make_shared<detail::TaskState>();
			state->function = std::move(task);
			{
				std::lock_guard<std::mutex> lock(m_core->mutex);
				m_core->queue.push_back(state);
				// Counted under the same lock as the push, so no worker can finish the task before
				// it is counted.
				++m_core->pending;
			}
			m_core->workAvailable.notify_one();
			return TaskHandle(std::move(state), m_core);
		}

		bool ThreadPool::waitUntilFinished(std::chrono::milliseconds timeout)
		{
			// The calling task is itself pending, so the count could never reach zero.
			if (isWorkerThread())
				throw std::logic_error("ThreadPool::waitUntilFinished called from one of its own workers");
			std::vector<std::exception_ptr> errors;
			{
				std::unique_lock<std::mutex> lock(m_core->mutex);
				auto done = [&] { return m_core->pending == 0; };
				// Negative timeouts also wait without limit. After a timeout the errors stay
				// stored for a later call.
				if (timeout.count() <= 0)
					m_core->taskFinished.wait(lock, done);
				else if (!m_core->taskFinished.wait_for(lock, timeout, done))
					return false;
				errors = m_core->takeUnreportedErrors();
			}
			if (errors.empty())
				return true;
			// Of three errors, the second and third are logged here and the first is rethrown.
			detail::logUnreported(errors, 1);
			std::rethrow_exception(errors.front());
		}

		size_t ThreadPool::pendingTasks() const
		{
			std::lock_guard<std::mutex> lock(m_core->mutex);
			return m_core->pending;
		}

		bool ThreadPool::isWorkerThread() const
		{
			return detail::t_currentPool == m_core.get();
		}

		ThreadPool& ThreadPool::global()
		{
			static ThreadPool pool;
			return pool;
		}

		TaskGroup::TaskGroup(ThreadPool& pool)
			: m_pool(pool)
		{
		}

		TaskGroup::~TaskGroup()
		{
			try
			{
				wait();
			}
			catch (const std::exception& e)
			{
				QV_LOG_ERROR("Core.ThreadPool", "Task failed: {}", e.what());
			}
			catch (...)
			{
				QV_LOG_ERROR("Core.ThreadPool", "Task failed: unknown exception");
			}
		}

		void TaskGroup::run(std::function<void()> task)
		{
			m_tasks.push_back(m_pool.dispatch(std::move(task)));
		}

		void TaskGroup::wait()
		{
			std::vector<TaskHandle> tasks;
			// Emptied before waiting, so the group can be used again after a throw and the
			// destructor does not meet the same errors twice.
			tasks.swap(m_tasks);
			std::exception_ptr first;
			for (auto& task : tasks)
			{
				try
				{
					task.wait();
				}
				catch (...)
				{
					// Keeps waiting after a failure, so no task of the group still runs when the
					// error leaves, and nothing it refers to goes too early.
					if (!first)
						first = std::current_exception();
					else
						detail::logUnreported({std::current_exception()}, 0);
				}
			}
			if (first)
				std::rethrow_exception(first);
		}

		void setCurrentThreadName(const std::string& name)
		{
			// Linux allows 15 characters plus the terminator.
			const std::string shortName = name.substr(0, 15);
			// A longer name would be refused as a whole, hence the cut.
			pthread_setname_np(pthread_self(), shortName.c_str());
		}
	}
}
