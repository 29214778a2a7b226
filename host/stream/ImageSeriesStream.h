#pragma once

#include "host/stream/ImageStream.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Quorvane
{
	class SharedImage;

	/// An image stream that plays recorded frames (the frames of a file, the files of a folder) on request: play(i)
	/// emits frame i, one image, while the stream runs. Frame i carries the time the stream started plus i frame
	/// intervals as both time stamps, so the frames keep their order and spacing however fast they are played.
	class ImageSeriesStream : public ImageStream
	{
	public:
		explicit ImageSeriesStream(std::vector<std::shared_ptr<SharedImage>> frames, std::string name = "",
		                           std::chrono::nanoseconds frameInterval = std::chrono::milliseconds(40));
		~ImageSeriesStream() override;

		int frameCount() const { return static_cast<int>(m_frames.size()); }
		std::string describe() const override { return "ImageSeriesStream"; }

		/// Emits frame i; false (nothing emitted) unless the stream runs and i is a frame.
		bool play(int i);

		/// The times the frames were recorded at (seconds, as an image set keeps them): one per frame, or none.
		void setFrameTimes(std::vector<double> times);
		const std::vector<double>& frameTimes() const { return m_frameTimes; }
		/// The frame that play() emits with the time stamp `time`, so that what a consumer makes of a frame can be
		/// put back at its recorded time; nothing for a stamp it gives no frame.
		std::optional<int> frameAt(StreamTime time) const;

	protected:
		bool openImpl() override { return true; }
		bool startImpl() override;
		bool stopImpl() override { return true; }
		bool closeImpl() override;

	private:
		std::vector<std::shared_ptr<SharedImage>> m_frames;
		std::vector<double> m_frameTimes;
		std::chrono::nanoseconds m_frameInterval;
		mutable std::mutex m_mutex;
		StreamTime m_startTime{};
	};
} // namespace Quorvane
