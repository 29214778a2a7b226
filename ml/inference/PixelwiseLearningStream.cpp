/*
 * Runs a pixelwise model on the frames of another image stream and emits the predictions as its
 * own frames. onStreamData turns each input frame into a set of images, either directly or through
 * pushToRing, and queues it with its time stamps. On the worker thread, process stacks a ring set
 * into a volume if needed, predicts, and emits the result. m_ringMutex guards the ring and its
 * spare images, while m_ringVolume is touched by the worker alone. startImpl must have set the
 * model and the ring size before the queue runs, and stopImpl takes them down in the opposite
 * order.
 */
#include "ml/inference/PixelwiseLearningStream.h"

#include "host/core/Log.h"
#include "host/core/Timer.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/inference/Engine.h"
#include "ml/inference/MachineLearningModel.h"
#include "ml/inference/ModelConfiguration.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace Quorvane::ML
{
	namespace
	{
		constexpr const char* kPixelwiseLearningStreamCategory = "ML.PixelwiseLearningStream";

		/// Whether two images have the same buffer layout.
		bool sameLayout(const ImageDescriptor& a, const ImageDescriptor& b)
		{
			return a.pixelType == b.pixelType && a.width == b.width && a.height == b.height && a.slices == b.slices &&
			       a.channels == b.channels;
		}
	} // namespace

	PixelwiseLearningStream::PixelwiseLearningStream(ImageStream* input, const std::string& modelConfigPath)
	    : ImageStream("")
	    , m_inputStream(input)
	    , m_modelConfigPath(modelConfigPath)
	{
		// Made before the null check because startImpl, stopImpl and pendingFrames also serve a
		// stream without input. The 1 is the queue's capacity.
		m_queue = std::make_unique<BackgroundThreadQueue<SharedImageSet>>(this, 1);
		if (!input)
			return;
		input->signalNewData.connect([this](std::shared_ptr<const StreamData> d) { onStreamData(std::move(d)); }, this);
		// The handlers only ask: they run under the emitting signal's lock, where waiting for this stream could
		// block the thread that serves the request.
		input->signalStateChanged.connect(
		    [this](Stream::StateChange c)
		    {
			    if (c.current == Running)
				    startAsync();
		    },
		    this);
		input->signalClosed.connect([this] { closeAsync(); }, this);
		input->signalDeleted.connect([this](const Data*) { m_inputStream = nullptr; }, this);
	}

	PixelwiseLearningStream::~PixelwiseLearningStream()
	{
		// The order matters. Disconnecting first keeps the input from calling into an object being
		// destroyed. Closing is waited for here, while this class's overrides can still be called,
		// since the base destructor would no longer reach them. The queue goes before the model
		// because its worker calls process, which uses m_model.
		disconnectAll();
		closeAsync().wait();
		endStateThread();
		m_queue.reset();
		m_model.reset();
	}

	bool PixelwiseLearningStream::topDown() const
	{
		// Loaded once, so the null check and the call use the same pointer even if the input's
		// deletion handler clears the member in between.
		const ImageStream* input = m_inputStream.load();
		return input ? input->topDown() : true;
	}

	bool PixelwiseLearningStream::closeImpl()
	{
		// Another PixelwiseLearningStream that has this one as its input closes on this signal in
		// turn.
		signalClosed.emitSignal();
		return true;
	}

	bool PixelwiseLearningStream::startImpl()
	{
		if (m_modelConfigPath.empty())
			return false;
		{
			// The configuration is checked by itself first, so a bad file or an engine that isn't
			// available is reported before a model is created. The block drops this copy before
			// the model is made.
			const ModelConfiguration config(m_modelConfigPath, PredictionOutput::Image);
			if (!config.status.ok())
			{
				QV_LOG_ERROR(kPixelwiseLearningStreamCategory, "Failed to load model configuration from '{}': {}", m_modelConfigPath,
				             config.status.message.value_or("No error message reported"));
				return false;
			}
			const EngineFactory* factory = getCppEngineFactory();
			// Without a factory the list is empty, so the search fails and the start ends with the
			// messages below.
			const std::vector<std::string> engines = factory ? factory->availableTypes() : std::vector<std::string>{};
			if (std::find(engines.begin(), engines.end(), config.engine()) == engines.end())
			{
				QV_LOG_ERROR(kPixelwiseLearningStreamCategory, "The engine type '{}' is not available in the C++ engine factory.", config.engine());
				QV_LOG_ERROR(kPixelwiseLearningStreamCategory, "Currently, the PixelwiseLearningStream only supports C++ engines.");
				QV_LOG_ERROR(kPixelwiseLearningStreamCategory, "Available C++ engines: {}", fmt::join(engines, ", "));
				return false;
			}
		}
		std::shared_ptr<MachineLearningModel> model = MachineLearningModel::create(m_modelConfigPath, PredictionOutput::Image);
		if (!model)
			return false;
		const int ringSize = model->config()->ringBufferSize().value_or(1);
		// Checked while still signed: cast to uint64_t, -1 would become a huge ring size, and the
		// ring would never fill.
		if (ringSize < 1)
		{
			QV_LOG_ERROR(kPixelwiseLearningStreamCategory, "Invalid 'RingBufferSize' {} in '{}': at least 1 frame is needed.", ringSize, m_modelConfigPath);
			return false;
		}
		// Members change only from here on, so a start that failed above leaves the previous model
		// and ring size in place.
		m_model = std::move(model);
		m_ringBufferSize = uint64_t(ringSize);
		{
			std::lock_guard<std::mutex> lock(m_ringMutex);
			m_ringBuffer.clear();
			m_spareImages.clear();
		}
		// Started last, because the worker reads m_model and m_ringBufferSize without a lock.
		m_queue->start(true);
		return true;
	}

	bool PixelwiseLearningStream::stopImpl()
	{
		// The worker is stopped before the model is released, since process calls m_model without
		// a null check. Clearing the queue drops a set still waiting, which would otherwise be
		// predicted after the next start.
		m_queue->stop();
		m_queue->clear();
		m_model.reset();
		std::lock_guard<std::mutex> lock(m_ringMutex);
		m_ringBuffer.clear();
		m_spareImages.clear();
		return true;
	}

	void PixelwiseLearningStream::onStreamData(std::shared_ptr<const StreamData> data)
	{
		if (currentState() != Running)
			return;
		// A null data pointer casts to null as well, so this one test covers missing data and data
		// of another kind.
		const auto* frame = dynamic_cast<const ImageStreamData*>(data.get());
		if (!frame || frame->images().empty() || !frame->images().front())
			return;
		const auto& images = frame->images();
		const uint64_t n = m_ringBufferSize;
		TimestampedPayload<SharedImageSet> payload{frame->timestampDevice(), frame->timestampArrival(), nullptr};

		// A frame of several flat images is predicted as one set, but only without a ring.
		if (images.size() >= 2 && images.front()->descriptor().dimension() == 2 && n == 1)
		{
			payload.payload = frame->shallowCloneToSharedImageSet();
			m_queue->enqueue(std::move(payload));
			return;
		}
		// From here on only the first image counts: with N = 4, a frame of two flat images puts
		// its first one into the ring and ignores the second.
		const SharedImage& image = *images.front();
		// The ring uses the slice axis for time, so a frame that already has slices can't be
		// stacked. The stop is only requested, because this handler runs inside the input's
		// signal.
		if (n > 1 && image.descriptor().dimension() > 2)
		{
			QV_LOG_ERROR(kPixelwiseLearningStreamCategory, "Can't use ring buffer with 3D images, please remove 'RingBufferSize' from your model configuration.");
			stopAsync();
			return;
		}
		if (n == 1)
			payload.payload = std::make_shared<SharedImageSet>(std::const_pointer_cast<SharedImage>(images.front()));
		else
			payload.payload = pushToRing(image);
		// While the ring fills there is nothing to predict. With N = 3, frames 1 and 2 give null,
		// frame 3 gives the set 1, 2, 3 and frame 4 the set 2, 3, 4.
		if (payload.payload)
			m_queue->enqueue(std::move(payload));
	}

	std::shared_ptr<SharedImageSet> PixelwiseLearningStream::pushToRing(const SharedImage& frame)
	{
		const ImageDescriptor& d = frame.descriptor();
		const MemImage* pixels = frame.mem();
		std::lock_guard<std::mutex> lock(m_ringMutex);
		if (!m_ringBuffer.empty() && !sameLayout(m_ringBuffer.back()->descriptor(), d))
		{
			QV_LOG_WARN(kPixelwiseLearningStreamCategory, "The frame layout changed to {}x{}x{} with {} channels of {}; the ring buffer starts again.",
			            d.width, d.height, d.slices, d.channels, pixelTypeName(d.pixelType));
			m_ringBuffer.clear();
			m_spareImages.clear();
		}
		// A ring image that left the ring is written again only once no queued or running prediction holds it.
		std::shared_ptr<SharedImage> slot;
		// A count of 1 means that only m_spareImages holds the image. Sets handed to the worker
		// share the ring images by pointer, so a higher count means one may still be read.
		const auto free = std::find_if(m_spareImages.begin(), m_spareImages.end(), [](const auto& image) { return image.use_count() == 1; });
		if (free != m_spareImages.end())
		{
			std::atomic_thread_fence(std::memory_order_acquire); // the last reader's release of the image came before
			slot = std::move(*free);
			m_spareImages.erase(free);
			// Ring and spares are always cleared together, so a spare has the layout of the
			// current ring and its buffer fits the copy below.
			slot->setDescriptor(d);
		}
		else
			slot = std::make_shared<SharedImage>(d, MemImage::Fill::Uninitialized);
		std::memcpy(slot->mem()->data(), pixels->data(), d.byteSize());
		slot->setMatrix(frame.matrix());
		m_ringBuffer.push_back(std::move(slot));
		if (m_ringBuffer.size() > m_ringBufferSize)
		{
			// With N = 3, the fourth push makes four images and frame 1 moves to the spares, which
			// keep at most 2 * 3 + 2 = 8.
			m_spareImages.push_back(std::move(m_ringBuffer.front()));
			m_ringBuffer.pop_front();
			// Enough spares for the sets of a waiting and a running prediction; older ones are let go.
			if (m_spareImages.size() > 2 * m_ringBufferSize + 2)
				m_spareImages.erase(m_spareImages.begin());
		}
		if (m_ringBuffer.size() < m_ringBufferSize)
			return nullptr;
		auto set = std::make_shared<SharedImageSet>();
		for (const auto& image : m_ringBuffer)
			set->add(image);
		return set;
	}

	std::shared_ptr<SharedImageSet> PixelwiseLearningStream::stack(const SharedImageSet& frames)
	{
		const SharedImage& newest = *frames.get(frames.size() - 1);
		ImageDescriptor d = newest.descriptor();
		// Taken while d still describes a single frame; once slices is set to the frame count,
		// byteSize covers the whole volume.
		const uint64_t sliceBytes = d.byteSize();
		d.slices = frames.size();
		// The previous prediction may still hold the volume (in its output, say): then a new one is made.
		if (!m_ringVolume || m_ringVolume.use_count() > 1 || !sameLayout(m_ringVolume->descriptor(), d))
			m_ringVolume = std::make_shared<SharedImage>(d, MemImage::Fill::Uninitialized);
		else
			m_ringVolume->setDescriptor(d);
		auto* out = static_cast<uint8_t*>(m_ringVolume->mem()->data());
		// Frame i starts at i * sliceBytes, which puts the newest frame in the last slice, where
		// process looks for it. One size fits all frames because the ring starts again when the
		// layout changes.
		for (int i = 0; i < frames.size(); ++i)
			std::memcpy(out + uint64_t(i) * sliceBytes, frames.get(i)->mem()->data(), sliceBytes);
		m_ringVolume->setMatrix(newest.matrix());
		return std::make_shared<SharedImageSet>(m_ringVolume);
	}

	void PixelwiseLearningStream::process(TimestampedPayload<SharedImageSet> payload)
	{
		// The state is tested again because the stream may have begun to stop while the set was
		// waiting.
		if (currentState() != Running || !payload.payload || payload.payload->empty())
			return;
		Timer timer;
		const uint64_t n = m_ringBufferSize;
		std::shared_ptr<SharedImageSet> input = n >= 2 ? stack(*payload.payload) : payload.payload;
		std::unique_ptr<SharedImageSet> prediction = m_model->predict(*input);
		input.reset();
		if (!prediction || prediction->empty())
			return;
		if (m_logTimings)
			QV_LOG_INFO(kPixelwiseLearningStreamCategory, "Prediction run in {}", timer.formatted());

		auto out = std::make_shared<ImageStreamData>(this);
		if (n < 2)
		{
			for (const auto& image : prediction->images())
				out->addImage(image);
		}
		else
		{
			const SharedImage& volume = *prediction->get(-1);
			ImageDescriptor d = volume.descriptor();
			// A model may return fewer slices than it was given; the copy below would then read
			// past the end of the volume, so such a prediction is dropped.
			if (d.slices < int(n))
				return;
			// Must come before the byteSize calls, which then give the size of one slice. With N =
			// 4 the copy starts three slices in, at the newest frame. The slice gets an image of
			// its own, so the emitted frame doesn't keep the volume alive and stack can reuse it.
			d.slices = 1;
			auto slice = std::make_shared<SharedImage>(d, MemImage::Fill::Uninitialized);
			const auto* src = static_cast<const uint8_t*>(volume.mem()->data());
			std::memcpy(slice->mem()->data(), src + (n - 1) * d.byteSize(), d.byteSize());
			slice->setMatrix(volume.matrix());
			out->addImage(std::move(slice));
		}
		// With a ring these are the stamps of the frame that completed the set, which is the one
		// the emitted slice belongs to.
		out->setTimestampDevice(payload.timestampDevice);
		out->setTimestampArrival(payload.timestampArrival);
		signalNewData.emitSignal(out);
		if (m_logTimings)
			QV_LOG_INFO(kPixelwiseLearningStreamCategory, "Prediction set to stream in {}", timer.elapsedMilliseconds());
	}
} // namespace Quorvane::ML
