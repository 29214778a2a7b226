#pragma once

#include "ml/loaders/DataLoader.h"

#include "host/core/ThreadPool.h"

#include <deque>

namespace Quorvane::ML
{
	/// Applies a function to every item of its single source, in place. Below two parallel calls the function
	/// runs in the caller's thread; with n ≥ 2 up to n items are mapped at once, each in its own asynchronous
	/// task on the loader's own worker threads, and still come out in the source's order. The source is only
	/// ever pulled from the caller's thread, and an exception of the function reaches the next() that collects
	/// that item. The workers live as long as the loader, so memory they allocate for items is reused.
	///
	/// In parallel mode the function is called from several threads at once and must allow that; it is read
	/// when a task runs, so it must not change while tasks are pending.
	class MapDataLoader : public DataLoader
	{
	public:
		MapDataLoader(std::unique_ptr<DataLoader> source, MapFunction function, int numParallelCalls = 0, bool verbose = false);
		/// The function registered under the key; an unknown key throws DataLoaderException
		/// "map needs a registered function".
		MapDataLoader(std::unique_ptr<DataLoader> source, const std::string& mapFunctionKey, int numParallelCalls = 0,
		              bool verbose = false);
		/// The factory's constructor: "num_parallel_calls" (default 0) and "map_function_key".
		MapDataLoader(std::vector<std::unique_ptr<DataLoader>> sources, const Properties& properties);
		/// Waits for every pending task before anything else is released.
		~MapDataLoader() override;

		/// A non-empty "map_function_key" replaces the function (unknown: "No registered map function key: " + key);
		/// without one a function must already be set ("Could not properly configure MapDataLoader").
		void configure(const Properties* p) override;

		std::optional<DataItem> next() override;
		std::optional<uint64_t> size() const override;
		/// Resets the source, then drops the pending tasks (waiting for each) and starts filling anew.
		void reset() override;

		void setFunction(MapFunction function) { m_function = std::move(function); }
		int numParallelCalls() const { return m_numParallelCalls.value(); }
		void setNumParallelCalls(int n) { m_numParallelCalls.setValue(n); }
		/// Waits for every pending task and drops its result or error.
		void discardPending();

	private:
		AdvancedParameter<int, DataLoader> m_numParallelCalls;
		MapFunction m_function;
		/// As many workers as the largest number of parallel calls asked for so far; made on first use.
		std::unique_ptr<Threading::ThreadPool> m_workers;
		/// An item in flight: its task and the item, which the task maps in place. The pool's handle, unlike a
		/// future, is the last holder of a task's error, so an error is freed by the thread that read it.
		struct Pending
		{
			Threading::TaskHandle task;
			std::shared_ptr<DataItem> item;
		};
		std::deque<Pending> m_pending;
		bool m_exhausted = false;
	};
} // namespace Quorvane::ML
