#pragma once

#include <chrono>
#include <memory>
#include <vector>

namespace Quorvane
{
	class Stream;
	class SharedImage;
	class SharedImageSet;

	/// Clock of stream time stamps: 8-byte values with nanosecond resolution.
	using StreamClock = std::chrono::system_clock;
	using StreamTime = std::chrono::time_point<StreamClock, std::chrono::nanoseconds>;

	/// One packet of a stream: what produced it and its two time stamps, the time at which the device took it
	/// (first) and the time at which it reached the host (second).
	class StreamData
	{
	public:
		explicit StreamData(Stream* source)
		    : m_source(source)
		{
		}
		virtual ~StreamData() = default;

		Stream* source() const { return m_source; }
		StreamTime timestampDevice() const { return m_timestampDevice; }
		StreamTime timestampArrival() const { return m_timestampArrival; }
		void setTimestampDevice(StreamTime t) { m_timestampDevice = t; }
		void setTimestampArrival(StreamTime t) { m_timestampArrival = t; }

	private:
		Stream* m_source;
		StreamTime m_timestampDevice{};
		StreamTime m_timestampArrival{};
	};

	/// A frame of an image stream: one or more images that belong together.
	class ImageStreamData : public StreamData
	{
	public:
		explicit ImageStreamData(Stream* source)
		    : StreamData(source)
		{
		}

		const std::vector<std::shared_ptr<const SharedImage>>& images() const { return m_images; }
		void setImages(std::vector<std::shared_ptr<const SharedImage>> images) { m_images = std::move(images); }
		void addImage(std::shared_ptr<const SharedImage> image) { m_images.push_back(std::move(image)); }

		/// A set holding the frame's own image objects (no pixel is copied). Readers of the set must not write
		/// into its images: they belong to the stream.
		std::unique_ptr<SharedImageSet> shallowCloneToSharedImageSet() const;

	private:
		std::vector<std::shared_ptr<const SharedImage>> m_images;
	};

	/// A unit of work taken from a stream: the two time stamps of the frame it came from and what to work on.
	template <typename T> struct TimestampedPayload
	{
		StreamTime timestampDevice{};
		StreamTime timestampArrival{};
		std::shared_ptr<T> payload;
	};
} // namespace Quorvane
