/*
 * Plays a fixed list of images on demand: each successful play emits one frame stamped by its
 * index, not by the current time. startImpl sets the start time those stamps count from, and
 * frameAt turns a stamp back into its index.
 */
#include "host/stream/ImageSeriesStream.h"

#include "host/imaging/SharedImage.h"

namespace Quorvane
{
	ImageSeriesStream::ImageSeriesStream(std::vector<std::shared_ptr<SharedImage>> frames, std::string name,
	                                     std::chrono::nanoseconds frameInterval)
	    : ImageStream(std::move(name))
	    , m_frames(std::move(frames))
	    , m_frameInterval(frameInterval)
	{
	}

	ImageSeriesStream::~ImageSeriesStream()
	{
		closeAsync().wait();
		endStateThread();
	}

	bool ImageSeriesStream::startImpl()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_startTime = std::chrono::time_point_cast<std::chrono::nanoseconds>(StreamClock::now());
		return true;
	}

	bool ImageSeriesStream::closeImpl()
	{
		signalClosed.emitSignal();
		return true;
	}

	void ImageSeriesStream::setFrameTimes(std::vector<double> times)
	{
		// A list of another length drops the earlier times too.
		if (times.size() == m_frames.size())
			m_frameTimes = std::move(times);
		else
			m_frameTimes.clear();
	}

	std::optional<int> ImageSeriesStream::frameAt(StreamTime time) const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		const auto since = time - m_startTime;
		// Only exact multiples match: at 40 ms, 80 ms after the start is frame 2 and 81 ms is
		// none. Testing the interval first keeps the remainder from dividing by zero.
		if (since.count() < 0 || m_frameInterval.count() <= 0 || since % m_frameInterval != std::chrono::nanoseconds(0))
			return std::nullopt;
		const auto i = since / m_frameInterval;
		return i < frameCount() ? std::optional<int>(int(i)) : std::nullopt;
	}

	bool ImageSeriesStream::play(int i)
	{
		if (i < 0 || i >= frameCount() || currentState() != Running)
			return false;
		// The lock ends before the signal is emitted, so a handler running in this call can use
		// frameAt without deadlock.
		StreamTime time;
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			time = m_startTime + m_frameInterval * i;
		}
		auto frame = std::make_shared<ImageStreamData>(this);
		frame->addImage(m_frames[static_cast<size_t>(i)]);
		frame->setTimestampDevice(time);
		frame->setTimestampArrival(time);
		signalNewData.emitSignal(frame);
		return true;
	}
} // namespace Quorvane
