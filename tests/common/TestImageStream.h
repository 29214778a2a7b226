#pragma once

#include "host/imaging/SharedImageSet.h"
#include "host/stream/ImageStream.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

namespace Quorvane::TestSupport
{
	/// An image stream that plays frames handed to it by the test, on the test's thread, while it runs.
	/// Its hooks count their calls; its start can be made to fail or to throw.
	class TestImageStream : public ImageStream
	{
	public:
		explicit TestImageStream(Kind kind = StreamKind::Image)
		    : ImageStream("test stream")
		    , m_kind(kind)
		{
		}
		~TestImageStream() override
		{
			closeAsync().wait();
			endStateThread();
		}

		Kind kind() const override { return m_kind; }

		/// The two time stamps the series player gives frame i.
		static StreamTime deviceTime(int i) { return StreamTime(std::chrono::milliseconds(1000 + 40 * i)); }
		static StreamTime arrivalTime(int i) { return deviceTime(i) + std::chrono::microseconds(250); }

		/// Emits one frame of the given images; false (nothing emitted) unless running.
		bool play(std::vector<std::shared_ptr<const SharedImage>> images, StreamTime device, StreamTime arrival)
		{
			if (currentState() != Running)
				return false;
			auto frame = std::make_shared<ImageStreamData>(this);
			frame->setImages(std::move(images));
			frame->setTimestampDevice(device);
			frame->setTimestampArrival(arrival);
			signalNewData.emitSignal(frame);
			return true;
		}
		/// Plays every frame of the set, one image per frame, with the series time stamps.
		int playSeries(const SharedImageSet& frames)
		{
			int played = 0;
			for (int i = 0; i < frames.size(); ++i)
				played += play({frames.getShared(i)}, deviceTime(i), arrivalTime(i)) ? 1 : 0;
			return played;
		}

		std::atomic<int> opens{0}, starts{0}, stops{0}, closes{0};
		std::atomic<bool> failStart{false}, throwOnStart{false};

	protected:
		bool openImpl() override
		{
			++opens;
			return true;
		}
		bool startImpl() override
		{
			++starts;
			if (throwOnStart)
				throw std::runtime_error("test stream: start refused");
			return !failStart;
		}
		bool stopImpl() override
		{
			++stops;
			return true;
		}
		bool closeImpl() override
		{
			++closes;
			signalClosed.emitSignal();
			return true;
		}

	private:
		Kind m_kind;
	};
} // namespace Quorvane::TestSupport
