#pragma once

#include "host/core/Signal.h"
#include "host/stream/ImageStream.h"
#include "ml/inference/BackgroundThreadQueue.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Quorvane
{
	class SharedImage;
	class SharedImageSet;
}

namespace Quorvane::ML
{
	class MachineLearningModel;

	/// An image stream whose frames are the predictions of a pixelwise model on the frames of another image stream.
	/// Each accepted input frame (or, with "RingBufferSize" N of 2 or more, the last N frames stacked into a volume)
	/// is predicted on a worker thread; the prediction goes out as a frame of this stream with the input frame's
	/// time stamps (with a ring, the newest slice of the predicted volume). The model configuration must name a
	/// native engine.
	///
	/// The stream follows its input: it starts when the input runs, closes when the input closes and forgets the
	/// input when it is deleted. Its worker keeps at most one waiting frame, so the output follows the newest input.
	/// The ring holds copies of the frames in images of its own, never written once handed to the worker.
	class PixelwiseLearningStream : public ImageStream, public SignalReceiver, public BackgroundThreadConsumer<SharedImageSet>
	{
	public:
		/// A null input gives a stream that never receives frames.
		PixelwiseLearningStream(ImageStream* input, const std::string& modelConfigPath);
		~PixelwiseLearningStream() override;

		ImageStream* inputStream() const { return m_inputStream.load(); }
		/// N, the number of frames predicted together (read at start).
		uint64_t ringBufferSize() const { return m_ringBufferSize; }
		/// The input's orientation, or true without input.
		bool topDown() const override;
		/// Frames queued for prediction or being predicted.
		size_t pendingFrames() const override { return m_queue ? m_queue->size() : 0; }

		/// Slot of the input's new-data signal.
		void onStreamData(std::shared_ptr<const StreamData> data);
		/// Predicts on one queued set, on the worker thread.
		void process(TimestampedPayload<SharedImageSet> payload) override;

	protected:
		bool openImpl() override { return true; }
		bool closeImpl() override;
		bool startImpl() override;
		bool stopImpl() override;

	private:
		/// The frame copied into a ring image of the stream's own; the set of the last N frames once the ring is full.
		std::shared_ptr<SharedImageSet> pushToRing(const SharedImage& frame);
		/// The N frames of a ring set as one volume of N slices, oldest first.
		std::shared_ptr<SharedImageSet> stack(const SharedImageSet& frames);

		std::atomic<ImageStream*> m_inputStream;
		std::unique_ptr<BackgroundThreadQueue<SharedImageSet>> m_queue;
		uint64_t m_ringBufferSize = 1;
		std::deque<std::shared_ptr<SharedImage>> m_ringBuffer;
		/// Ring images that left the ring, reused once nothing else holds them.
		std::vector<std::shared_ptr<SharedImage>> m_spareImages;
		std::mutex m_ringMutex;
		/// The worker's volume, reused while the previous prediction no longer holds it.
		std::shared_ptr<SharedImage> m_ringVolume;
		std::string m_modelConfigPath;
		std::shared_ptr<MachineLearningModel> m_model;
		bool m_logTimings = false;
	};
} // namespace Quorvane::ML
