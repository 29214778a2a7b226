/*
 * Counts the steps of running work and tells an optional Progress about changes. A task announces
 * itself when constructed and signs off when destroyed, so its Progress must outlive it. Step and
 * cancel flag are atomics, while the description sits behind a mutex.
 */
#include "host/core/Progress.h"

#include "host/core/Log.h"

#include <algorithm>

namespace Quorvane
{
	Progress::Task::Task(Progress* progress, int steps, std::string description)
		: m_progress(progress)
		, m_steps(std::max(0, steps))
		, m_description(std::move(description))
	{
		if (m_progress)
			m_progress->taskAdded(*this);
	}

	Progress::Task::~Task()
	{
		if (m_progress)
			m_progress->taskRemoved(*this);
	}

	void Progress::Task::setProgress(int step)
	{
		const int clamped = std::clamp(step, 0, m_steps);
		if (m_step.exchange(clamped) != clamped && m_progress)
			m_progress->taskChanged(*this);
	}

	void Progress::Task::incrementStep(int count)
	{
		int current = m_step.load();
		int next;
		do
		{
			// Summing in long long keeps a large count from overflowing before the clamp: step 8
			// of 10 plus 5 stores 10. A failed exchange reloads current, so no other thread's
			// increment is lost.
			next = static_cast<int>(std::clamp<long long>(static_cast<long long>(current) + count, 0, m_steps));
		} while (!m_step.compare_exchange_weak(current, next));
		if (next != current && m_progress)
			m_progress->taskChanged(*this);
	}

	double Progress::Task::fraction() const
	{
		return m_steps > 0 ? static_cast<double>(m_step.load()) / m_steps : 0.0;
	}

	void Progress::Task::setDescription(const std::string& description)
	{
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			if (m_description == description)
				return;
			m_description = description;
		}
		// Notified after the lock is released, because LogProgress::taskChanged calls
		// description(), which takes the same non-recursive mutex and would deadlock.
		if (m_progress)
			m_progress->taskChanged(*this);
	}

	std::string Progress::Task::description() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_description;
	}

	bool Progress::Task::wasCanceled() const
	{
		return m_canceled.load() || (m_progress && m_progress->wasCanceled());
	}

	void Progress::Task::cancel()
	{
		m_canceled = true;
	}

	void LogProgress::taskAdded(const Task& task)
	{
		QV_LOG_INFO("Core.Progress", "{} (0/{})", task.description(), task.steps());
	}

	void LogProgress::taskChanged(const Task& task)
	{
		// Only whole tenths are reported so long loops do not flood the log; the step is read once so the
		// check and the message agree even while other threads advance the task.
		const long long step = task.step();
		const long long steps = task.steps();
		// With 200 steps, step 20 gives 200 % 200 = 0 and is logged; step 21 gives 10 and is not.
		if (steps > 0 && (step * 10) % steps < 10)
			QV_LOG_INFO("Core.Progress", "{} ({}/{}, {}%)", task.description(), step, steps, step * 100 / steps);
	}

	void LogProgress::taskRemoved(const Task& task)
	{
		QV_LOG_INFO("Core.Progress", "{} finished", task.description());
	}
}
