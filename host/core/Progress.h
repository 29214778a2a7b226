#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace Quorvane
{
	/// Receives the progress of running work as tasks of a number of steps, and carries the user's wish to
	/// cancel. The base class shows nothing; subclasses present the tasks (see LogProgress).
	class Progress
	{
	public:
		/// One unit of work being reported. Opened on a Progress (or on none, then it only counts and can
		/// still be canceled); closed when destroyed. Tasks may be updated from any thread.
		class Task
		{
		public:
			Task(Progress* progress, int steps, std::string description);
			~Task();

			Task(const Task&) = delete;
			Task& operator=(const Task&) = delete;

			/// Sets the current step, kept within [0, steps].
			void setProgress(int step);
			void incrementStep(int count = 1);
			void incrementProgress(int count = 1) { incrementStep(count); }
			int step() const { return m_step.load(); }
			int steps() const { return m_steps; }
			/// Done share in [0, 1]; 0 for a task without steps.
			double fraction() const;

			void setDescription(const std::string& description);
			std::string description() const;

			/// True once this task or its Progress was canceled.
			bool wasCanceled() const;
			/// Cancels this task only; the Progress and its other tasks go on.
			void cancel();

			Progress* progress() const { return m_progress; }

		private:
			Progress* m_progress;
			const int m_steps;
			std::atomic<int> m_step{0};
			std::atomic<bool> m_canceled{false};
			mutable std::mutex m_mutex;
			std::string m_description;
		};

		virtual ~Progress() = default;

		/// Opens a task on this progress (C++17 guarantees the returned task is built in place).
		Task addTask(int steps, const std::string& description) { return Task(this, steps, description); }

		/// Asks all work reporting here to stop; the work notices it through wasCanceled().
		void cancel() { m_canceled = true; }
		bool wasCanceled() const { return m_canceled.load(); }

	protected:
		friend class Task;
		virtual void taskAdded(const Task& task) {}
		virtual void taskChanged(const Task& task) {}
		virtual void taskRemoved(const Task& task) {}

	private:
		std::atomic<bool> m_canceled{false};
	};

	/// Reports tasks to the log (level info, category "Core.Progress"): when opened, at every tenth of the
	/// way and when closed.
	class LogProgress : public Progress
	{
	protected:
		void taskAdded(const Task& task) override;
		void taskChanged(const Task& task) override;
		void taskRemoved(const Task& task) override;
	};
}
