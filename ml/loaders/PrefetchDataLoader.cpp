#include "ml/loaders/PrefetchDataLoader.h"

#include "host/core/Log.h"
#include "host/core/ThreadPool.h"
#include "host/core/Timer.h"
#include "host/gl/ContextManager.h"
#include "host/gl/GlImage.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/elements/ImageElement.h"

#include <unordered_set>

namespace Quorvane::ML
{
	namespace
	{
		const char* const kPrefetchDataLoaderCategory = "ML.PrefetchDataLoader";

		/// Gives every image of the item's image fields that can live on the GPU (at most four channels) a current
		/// GPU copy in the worker's context, so that the consumer can use it once the fence is reached.
		void syncImagesToGl(const DataItem& item)
		{
			std::unordered_set<const ImageElement*> seen;
			for (const auto& [name, element] : item.elements())
				if (const auto* image = dynamic_cast<const ImageElement*>(element.get());
				    image && seen.insert(image).second && image->sis())
					for (const auto& sharedImage : image->sis()->images())
					{
						const ImageDescriptor& d = sharedImage->descriptor();
						if (GlImage::supports(d.pixelType, d.channels))
							sharedImage->gl();
					}
		}
	} // namespace

	PrefetchDataLoader::PrefetchDataLoader(std::vector<std::unique_ptr<DataLoader>> sources, const Properties& properties)
	    : DataLoader("PrefetchDataLoader", std::move(sources), false)
	{
		m_prefetchSize.signalValueChanged.connect([this] { m_queueBound = m_prefetchSize.value(); });
		m_syncGl.signalValueChanged.connect([this] { m_sync = m_syncGl.value(); });
		throwIfPyOpUsed();
		configure(&properties);
	}

	PrefetchDataLoader::PrefetchDataLoader(std::unique_ptr<DataLoader> source, unsigned long prefetchSize, bool verbose)
	    : DataLoader("PrefetchDataLoader", std::move(source), verbose)
	{
		m_prefetchSize.signalValueChanged.connect([this] { m_queueBound = m_prefetchSize.value(); });
		m_syncGl.signalValueChanged.connect([this] { m_sync = m_syncGl.value(); });
		throwIfPyOpUsed();
		setPrefetchSize(prefetchSize);
	}

	PrefetchDataLoader::~PrefetchDataLoader()
	{
		stopWorker();
	}

	void PrefetchDataLoader::configure(const Properties* p)
	{
		DataLoader::configure(p);
		checkPrefetchSize();
	}

	void PrefetchDataLoader::checkPrefetchSize() const
	{
		if (m_prefetchSize.value() == 0)
			throw DataLoaderException("prefetch_size must be at least 1");
	}

	void PrefetchDataLoader::setPrefetchSize(unsigned long size)
	{
		if (size == 0)
			throw DataLoaderException("prefetch_size must be at least 1");
		m_prefetchSize.setValue(size);
		// The worker may wait for room that a larger bound just made.
		m_condition.notify_all();
	}

	void PrefetchDataLoader::throwIfPyOpUsed() const
	{
		// Depth first, the last source of a loader first; the prefetch loader itself is not asked.
		std::deque<const DataLoader*> stack{singleUnderlyingLoader()};
		while (!stack.empty())
		{
			const DataLoader* loader = stack.back();
			stack.pop_back();
			const Status status = loader->canBePrefetched();
			if (status.code != 0)
				throw DataLoaderException(status.message.value_or(std::string()));
			for (const auto& source : loader->sources())
				stack.push_back(source.get());
		}
	}

	bool PrefetchDataLoader::workerRunning() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_worker && !m_failure;
	}

	std::optional<DataItem> PrefetchDataLoader::next()
	{
		if (!m_worker)
			m_worker = std::make_unique<std::thread>([this] { fetcher(); });
		Timer timer;
		std::optional<Queued> taken;
		std::exception_ptr failure;
		{
			std::unique_lock<std::mutex> lock(m_mutex);
			for (;;)
			{
				if (m_failure)
				{
					QV_LOG_INFO(kPrefetchDataLoaderCategory, "Data loading aborted");
					failure = m_failure;
					m_failureReported = true;
					break;
				}
				if (!m_queue.empty())
				{
					taken.emplace(std::move(m_queue.front()));
					m_queue.pop_front();
					break;
				}
				if (m_exhausted)
					break;
				m_condition.wait(lock);
			}
		}
		if (failure)
			std::rethrow_exception(failure);
		m_condition.notify_all();
		std::optional<DataItem> result;
		if (taken)
		{
			// Waiting on the GPU happens without the lock, so the worker can go on meanwhile.
			taken->fence->wait();
			result = std::move(taken->item);
		}
		logNextTiming(kPrefetchDataLoaderCategory, timer);
		return result;
	}

	void PrefetchDataLoader::fetcher()
	{
		Threading::setCurrentThreadName("PrefetchDataLoader::fetcher()");
		Timer timer;
		const auto fail = [this](const std::string& what)
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			QV_LOG_ERROR(kPrefetchDataLoaderCategory, "Prefetcher failed: {}", what);
			m_exhausted = true;
			m_failure = std::current_exception();
			m_failureReported = false;
			m_condition.notify_all();
		};
		try
		{
			// The worker's own context where the GPU-if settings use GL: GPU work of the stages below runs in it.
			// Otherwise (a software renderer, or no GL) only a stage that forces the GPU makes one.
			GL::ContextManager& gl = GL::ContextManager::get();
			const std::unique_ptr<GL::Context> context = gl.gpuForDefaults() ? gl.createContext() : nullptr;
			DataLoader* source = singleUnderlyingLoader();
			for (;;)
			{
				{
					std::unique_lock<std::mutex> lock(m_mutex);
					m_condition.wait(lock,
					                 [this] { return m_stop || m_resetRequested || (m_queue.size() < m_queueBound && !m_exhausted); });
					if (m_stop)
					{
						QV_LOG_INFO(kPrefetchDataLoaderCategory, "Stopping Prefetcher");
						return;
					}
					if (m_resetRequested)
					{
						m_queue.clear();
						source->reset();
						m_exhausted = false;
						m_resetRequested = false;
						lock.unlock();
						m_condition.notify_all();
						continue;
					}
				}
				std::optional<DataItem> item = source->next();
				if (item && m_sync && GL::ContextManager::hasCurrent())
					syncImagesToGl(*item);
				{
					std::lock_guard<std::mutex> lock(m_mutex);
					if (!item)
						m_exhausted = true;
					else
					{
						auto fence = std::make_unique<GL::SyncObject>();
						GL::flush();
						m_queue.push_back({std::move(*item), std::move(fence)});
					}
				}
				m_condition.notify_all();
				if (logsTimings(kPrefetchDataLoaderCategory))
					Log::log(Log::Info, kPrefetchDataLoaderCategory, "Prefetched an item in " + timer.formatPassedAndReset() + " (total time)");
			}
		}
		catch (const std::exception& e)
		{
			fail(e.what());
		}
		catch (...)
		{
			fail("unknown error");
		}
	}

	void PrefetchDataLoader::stopWorker()
	{
		if (!m_worker)
			return;
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_stop = true;
		}
		m_condition.notify_all();
		m_worker->join();
		m_worker.reset();
		std::lock_guard<std::mutex> lock(m_mutex);
		m_stop = false;
	}

	std::exception_ptr PrefetchDataLoader::takeUnreportedFailure()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		std::exception_ptr failure = m_failureReported ? nullptr : m_failure;
		if (m_failure)
		{
			// What the failed worker had queued came from an epoch that broke off.
			m_queue.clear();
			m_failure = nullptr;
			m_failureReported = false;
			m_exhausted = false;
		}
		return failure;
	}

	void PrefetchDataLoader::reset()
	{
		{
			std::unique_lock<std::mutex> lock(m_mutex);
			if (m_worker && !m_failure)
			{
				m_resetRequested = true;
				m_condition.notify_all();
				m_condition.wait(lock, [this] { return !m_resetRequested || m_failure; });
				if (!m_failure)
					return;
				// The source's reset failed on the worker: it is tried again below, here.
				m_resetRequested = false;
			}
		}
		// No worker, or one that ended on a failure.
		stopWorker();
		const std::exception_ptr failure = takeUnreportedFailure();
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_queue.clear();
			m_exhausted = false;
			singleUnderlyingLoader()->reset();
		}
		if (failure)
			std::rethrow_exception(failure);
	}

	void PrefetchDataLoader::reinit()
	{
		stopWorker();
		const std::exception_ptr failure = takeUnreportedFailure();
		singleUnderlyingLoader()->reinit();
		reset();
		if (failure)
			std::rethrow_exception(failure);
	}

	void PrefetchDataLoader::setRandomSeed(unsigned seed)
	{
		// Seeding while the worker runs the source would race with it; the next next() starts a new worker.
		stopWorker();
		DataLoader::setRandomSeed(seed);
	}

	std::optional<uint64_t> PrefetchDataLoader::size() const
	{
		return singleUnderlyingLoader()->size();
	}
} // namespace Quorvane::ML
