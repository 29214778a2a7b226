#pragma once

#include "ml/loaders/DataLoader.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace Quorvane::GL
{
	class SyncObject;
}

namespace Quorvane::ML
{
	/// Runs its single source on a worker thread that keeps a queue of up to "prefetch_size" finished items ahead
	/// of the consumer, so that producing and consuming overlap. The worker has an OpenGL context of its own
	/// where the GPU-if device settings use GL (see GL::ContextManager::gpuForDefaults); every queued item carries a fence that the consumer waits on (outside the lock)
	/// before it uses the item, and with "sync_gl" the item's images get their GPU copies on the worker when it has a context.
	///
	/// The worker starts with the first next(). reset() has it discard the queue and reset the source;
	/// reinit() and setRandomSeed() stop it first (items already queued stay) and reach the source from the
	/// calling thread, so the worker never runs the source meanwhile. A failure of the worker is rethrown by
	/// every next() until a reset; a failure that no next() has reported yet is rethrown by reset() and
	/// reinit(), which still leave the loader ready for the next epoch.
	///
	/// A sub-pipeline with a loader that cannot be prefetched (one running script operations) is refused.
	class PrefetchDataLoader : public DataLoader
	{
	public:
		/// The factory's constructor.
		PrefetchDataLoader(std::vector<std::unique_ptr<DataLoader>> sources, const Properties& properties);
		/// A prefetch size of 0 throws DataLoaderException.
		PrefetchDataLoader(std::unique_ptr<DataLoader> source, unsigned long prefetchSize = 1, bool verbose = false);
		/// Stops and joins the worker before the source goes.
		~PrefetchDataLoader() override;

		/// Also refuses "prefetch_size" 0: the worker would never fetch and next() would wait for ever.
		void configure(const Properties* p) override;

		std::optional<DataItem> next() override;
		std::optional<uint64_t> size() const override;
		void reset() override;
		void reinit() override;
		void setRandomSeed(unsigned seed) override;

		unsigned long prefetchSize() const { return m_prefetchSize.value(); }
		void setPrefetchSize(unsigned long size);
		bool syncGl() const { return m_syncGl.value(); }
		void setSyncGl(bool sync) { m_syncGl.setValue(sync); }
		/// Whether the worker thread exists (started by next(), ended by a failure, reinit or seeding).
		bool workerRunning() const;

	private:
		struct Queued
		{
			DataItem item;
			std::unique_ptr<GL::SyncObject> fence;
		};

		void throwIfPyOpUsed() const;
		void checkPrefetchSize() const;
		void fetcher();
		/// Ends the worker (it finishes the item in hand and queues it) and joins it; the queue stays.
		void stopWorker();
		/// After stopWorker: the stored failure if no next() has reported it yet, and the failed state cleared.
		std::exception_ptr takeUnreportedFailure();

		AdvancedParameter<bool, DataLoader> m_syncGl{"sync_gl", true, this, ParamRequired::No};
		AdvancedParameter<unsigned long, DataLoader> m_prefetchSize{"prefetch_size", 1, this, ParamRequired::No};
		// The worker reads the settings while the consumer may change them.
		std::atomic<unsigned long> m_queueBound{1};
		std::atomic<bool> m_sync{true};

		mutable std::mutex m_mutex;
		std::unique_ptr<std::thread> m_worker;
		std::deque<Queued> m_queue;
		std::condition_variable m_condition;
		bool m_stop = false;
		bool m_exhausted = false;
		bool m_resetRequested = false;
		std::exception_ptr m_failure;
		bool m_failureReported = false;
	};
} // namespace Quorvane::ML
