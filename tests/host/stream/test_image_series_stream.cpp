/*
 * Plays a three-image series through an ImageSeriesStream and checks what a listener receives.
 * PlayedFrames connects before the stream starts and keeps each emitted frame, so the test can
 * compare images, source and time stamps after the play calls have returned. Playing is refused
 * before the start, after the close and for indices outside the series.
 */
#include "host/imaging/SharedImage.h"
#include "host/stream/ImageSeriesStream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

using namespace Quorvane;

namespace
{
	struct PlayedFrames : SignalReceiver
	{
		explicit PlayedFrames(Stream& s)
		{
			// The cast gives null for data that is not an image frame, and that null is stored as
			// well.
			s.signalNewData.connect([this](std::shared_ptr<const StreamData> d) { frames.push_back(std::dynamic_pointer_cast<const ImageStreamData>(d)); },
			                        this);
		}
		std::vector<std::shared_ptr<const ImageStreamData>> frames;
	};

	std::vector<std::shared_ptr<SharedImage>> seriesOf(int n)
	{
		std::vector<std::shared_ptr<SharedImage>> images;
		for (int i = 0; i < n; ++i)
			images.push_back(std::make_shared<SharedImage>(ImageDescriptor(PixelType::UByte, 4, 3)));
		return images;
	}
} // namespace

TEST(ImageSeriesStream, PlaysItsFramesInOrderAtTheFrameInterval)
{
	const auto images = seriesOf(3);
	ImageSeriesStream stream(images, "series", std::chrono::milliseconds(40));
	PlayedFrames played(stream);
	EXPECT_EQ(stream.frameCount(), 3);
	EXPECT_FALSE(stream.play(0)); // not running yet
	ASSERT_TRUE(stream.startAsync().get());
	// However fast they are played, the time stamps keep the series' spacing.
	for (int i : {0, 1, 2})
		EXPECT_TRUE(stream.play(i));
	EXPECT_FALSE(stream.play(3));
	EXPECT_FALSE(stream.play(-1));
	// The refused calls, one before the start and two with bad indices, must have emitted nothing.
	ASSERT_EQ(played.frames.size(), 3u);
	for (size_t i = 0; i < 3; ++i)
	{
		const auto& frame = *played.frames[i];
		EXPECT_EQ(frame.source(), &stream);
		ASSERT_EQ(frame.images().size(), 1u);
		// Compares pointers: the frame carries the series' own image object, not a copy.
		EXPECT_EQ(frame.images()[0], images[i]);
		// With a 40 ms interval the offsets from the first frame are 0, 40 and 80 ms.
		EXPECT_EQ(frame.timestampDevice() - played.frames[0]->timestampDevice(), std::chrono::milliseconds(40 * int(i)));
		EXPECT_EQ(frame.timestampArrival(), frame.timestampDevice());
	}
	EXPECT_EQ(stream.pendingFrames(), 0u);

	bool closed = false;
	stream.signalClosed.connect([&] { closed = true; });
	ASSERT_TRUE(stream.closeAsync().get());
	EXPECT_TRUE(closed); // streams made of it follow it
	EXPECT_FALSE(stream.play(0));
}
