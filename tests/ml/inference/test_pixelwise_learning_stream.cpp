/*
 * Drives a prediction stream with frames played by hand and checks what it emits. A test plays
 * images on a TestImageStream, the stream under test passes them to an affine engine that computes
 * 2·x + 1, and StreamFrames gathers the results, so expected values can be worked out on paper.
 * Output arrives on a worker thread, which is why the tests poll with eventually() before they
 * look at it. Both streams must be running before the first frame is played, since earlier frames
 * are ignored.
 */
#include "common/TestImageStream.h"
#include "host/core/Log.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/fixtures/InferenceTestUtils.h"
#include "ml/inference/PixelwiseLearningStream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;
using Quorvane::TestSupport::TestImageStream;

namespace
{
	/// Waits (at most a long while, so that a broken stream fails instead of hanging) until the condition holds.
	bool eventually(const std::function<bool()>& condition)
	{
		// The condition is tried once before any sleep and then about every millisecond; after 20
		// seconds the answer is false. A steady clock keeps the limit independent of changes to
		// the system time.
		const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
		while (!condition())
		{
			if (std::chrono::steady_clock::now() > end)
				return false;
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		return true;
	}

	/// Collects the frames a stream emits (on its worker thread).
	struct StreamFrames : SignalReceiver
	{
		explicit StreamFrames(Stream& s)
		{
			s.signalNewData.connect(
			    [this](std::shared_ptr<const StreamData> d)
			    {
				    std::lock_guard<std::mutex> lock(mutex);
				    frames.push_back(std::dynamic_pointer_cast<const ImageStreamData>(d));
			    },
			    this);
		}
		size_t count()
		{
			std::lock_guard<std::mutex> lock(mutex);
			return frames.size();
		}
		std::shared_ptr<const ImageStreamData> at(size_t i)
		{
			// Returns a shared pointer, so the frame stays valid after the lock is released. An
			// index past the end throws.
			std::lock_guard<std::mutex> lock(mutex);
			return frames.at(i);
		}
		std::mutex mutex;
		std::vector<std::shared_ptr<const ImageStreamData>> frames;
	};

	/// 2-D uint8 frame i of a series: value 10·i + x + 2·y.
	std::shared_ptr<SharedImage> seriesFrame(int i, int width = 4, int height = 3)
	{
		// Frame 2, for example, holds 20 + 1 + 2 = 23 at (1, 1). Values wrap at 256, which a 4 by
		// 3 frame first reaches with i = 25.
		auto image = std::make_shared<SharedImage>(ImageDescriptor(PixelType::UByte, width, height));
		auto* px = static_cast<uint8_t*>(image->mem()->data());
		for (int y = 0; y < height; ++y)
			for (int x = 0; x < width; ++x)
				px[y * width + x] = uint8_t(10 * i + x + 2 * y);
		return image;
	}

	class PixelwiseStream : public ::testing::Test
	{
	protected:
		void SetUp() override { loadTestEnginePlugin(); }

		/// The affine engine (2·x + 1) with the given top-level lines.
		std::string model(const std::string& topLevel = "") { return folder.write("model.yaml", affineModel(topLevel)); }

		/// Starts the input and waits until the prediction stream follows.
		void startBoth(TestImageStream& input, PixelwiseLearningStream& stream)
		{
			// Nothing here starts the prediction stream: it reacts to the input's change of state
			// in its own time, hence the second wait. A failed ASSERT leaves only this helper, and
			// the calling test goes on.
			ASSERT_TRUE(input.startAsync().get());
			ASSERT_TRUE(eventually([&] { return stream.currentState() == Stream::Running; }));
		}

		/// Plays frame i and, when it completes a prediction, waits for the output so that none is dropped.
		void playAndWait(TestImageStream& input, StreamFrames& out, const std::vector<std::shared_ptr<const SharedImage>>& images, int i,
		                 size_t expectedOutputs)
		{
			// The wait is for a total, not for a new output: a count already reached returns at
			// once, as with frames that only fill the ring.
			ASSERT_TRUE(input.play(images, TestImageStream::deviceTime(i), TestImageStream::arrivalTime(i)));
			ASSERT_TRUE(eventually([&] { return out.count() >= expectedOutputs; })) << "frame " << i;
		}

		ModelFolder folder{2.0, 1.0};
	};

	/// The value of an output image at (x, y), as float.
	float at(const SharedImage& image, int x, int y)
	{
		return static_cast<const float*>(image.mem()->data())[image.descriptor().index(x, y, 0, 0)];
	}
} // namespace

TEST_F(PixelwiseStream, PredictsEveryFrameOnItsOwnWithItsTimeStamps)
{
	TestImageStream input;
	PixelwiseLearningStream stream(&input, model());
	StreamFrames out(stream);
	startBoth(input, stream);
	ASSERT_EQ(stream.currentState(), Stream::Running);
	EXPECT_EQ(stream.ringBufferSize(), 1u);

	std::vector<std::shared_ptr<SharedImage>> frames;
	for (int i = 0; i < 3; ++i)
	{
		frames.push_back(seriesFrame(i));
		playAndWait(input, out, {frames.back()}, i, size_t(i + 1));
	}
	ASSERT_EQ(out.count(), 3u);
	for (int i = 0; i < 3; ++i)
	{
		const auto frame = out.at(size_t(i));
		ASSERT_EQ(frame->images().size(), 1u);
		EXPECT_EQ(frame->source(), &stream);
		EXPECT_EQ(frame->timestampDevice(), TestImageStream::deviceTime(i));
		EXPECT_EQ(frame->timestampArrival(), TestImageStream::arrivalTime(i));
		EXPECT_FLOAT_EQ(at(*frame->images()[0], 3, 2), 2.0f * float(10 * i + 3 + 4) + 1.0f);
		// The input's images are never written.
		EXPECT_EQ(static_cast<const uint8_t*>(frames[size_t(i)]->mem()->data())[0], uint8_t(10 * i));
	}
}

TEST_F(PixelwiseStream, RingOfThreeFramesPredictsOnVolumesAndEmitsTheNewestSlice)
{
	Log::ScopedCapture log(Log::Debug);
	TestImageStream input;
	PixelwiseLearningStream stream(&input, model("RingBufferSize: 3\n"));
	StreamFrames out(stream);
	startBoth(input, stream);
	EXPECT_EQ(stream.ringBufferSize(), 3u);

	std::vector<std::shared_ptr<SharedImage>> frames;
	for (int i = 0; i < 5; ++i)
	{
		frames.push_back(seriesFrame(i));
		// Frames 0 and 1 expect no output, frame 2 the first and frame 4 the third.
		playAndWait(input, out, {frames.back()}, i, size_t(std::max(0, i - 1)));
	}
	ASSERT_EQ(out.count(), 3u); // the first two frames only fill the ring
	for (int k = 0; k < 3; ++k)
	{
		const auto frame = out.at(size_t(k));
		const int i = k + 2;
		ASSERT_EQ(frame->images().size(), 1u);
		EXPECT_EQ(frame->images()[0]->descriptor().slices, 1);
		EXPECT_EQ(frame->timestampDevice(), TestImageStream::deviceTime(i));
		// The first output must come from frame 2, where 23 becomes 47. The oldest slice in the
		// ring, frame 0, would give 7.
		EXPECT_FLOAT_EQ(at(*frame->images()[0], 1, 1), 2.0f * float(10 * i + 1 + 2) + 1.0f);
	}
	// Each call gets one volume, 4 wide, 3 high and 3 slices deep, with one slice per frame in the
	// ring.
	EXPECT_EQ(engineCalls(log.sink()), (std::vector<std::string>(3, "1 frames of 4x3x3")));
	// The ring works on copies: every input frame still holds its own values.
	for (int i = 0; i < 5; ++i)
		EXPECT_EQ(static_cast<const uint8_t*>(frames[size_t(i)]->mem()->data())[5], uint8_t(10 * i + 1 + 2)) << i;
}

TEST_F(PixelwiseStream, RingStartsAgainWhenTheFrameLayoutChanges)
{
	Log::ScopedCapture log;
	TestImageStream input;
	PixelwiseLearningStream stream(&input, model("RingBufferSize: 2\n"));
	StreamFrames out(stream);
	startBoth(input, stream);
	playAndWait(input, out, {seriesFrame(0)}, 0, 0);
	playAndWait(input, out, {seriesFrame(1)}, 1, 1);
	// Another size: no volume mixes the two layouts; the ring fills again.
	playAndWait(input, out, {seriesFrame(2, 5, 2)}, 2, 1);
	EXPECT_TRUE(log->contains("the ring buffer starts again", Log::Warning));
	// The second 5 by 2 frame completes the new ring. It holds 30 + 4 + 2 = 36 at (4, 1), so 73 is
	// expected below.
	playAndWait(input, out, {seriesFrame(3, 5, 2)}, 3, 2);
	ASSERT_EQ(out.count(), 2u);
	EXPECT_EQ(out.at(1)->images()[0]->descriptor().width, 5);
	EXPECT_FLOAT_EQ(at(*out.at(1)->images()[0], 4, 1), 2.0f * float(30 + 4 + 2) + 1.0f);
}

TEST_F(PixelwiseStream, RingBufferSizeBelowOneIsRefusedAtStart)
{
	for (const char* size : {"0", "-2"})
	{
		SCOPED_TRACE(size);
		Log::ScopedCapture log;
		// Construction accepts the bad size; the refusal comes from the start, which leaves the
		// stream Open and not Closed.
		PixelwiseLearningStream stream(nullptr, model(std::string("RingBufferSize: ") + size + "\n"));
		EXPECT_FALSE(stream.startAsync().get());
		EXPECT_EQ(stream.currentState(), Stream::Open);
		EXPECT_TRUE(log->contains(std::string("Invalid 'RingBufferSize' ") + size, Log::Error));
	}
}

TEST_F(PixelwiseStream, BatchFramesAndVolumesWithoutRing)
{
	TestImageStream input;
	PixelwiseLearningStream stream(&input, model());
	StreamFrames out(stream);
	startBoth(input, stream);
	// Two images in one frame make one output with two images in the same order: the second starts
	// at 10, which becomes 21.
	playAndWait(input, out, {seriesFrame(0), seriesFrame(1)}, 0, 1);
	EXPECT_EQ(out.at(0)->images().size(), 2u);
	EXPECT_FLOAT_EQ(at(*out.at(0)->images()[1], 0, 0), 21.0f);

	auto volume = std::make_shared<SharedImage>(ImageDescriptor(PixelType::UByte, 3, 2, 4));
	playAndWait(input, out, {volume}, 1, 2);
	EXPECT_EQ(out.at(1)->images()[0]->descriptor().slices, 4);
}

TEST_F(PixelwiseStream, VolumeWithRingStopsTheStream)
{
	Log::ScopedCapture log;
	TestImageStream input;
	PixelwiseLearningStream stream(&input, model("RingBufferSize: 2\n"));
	startBoth(input, stream);
	// The stream drops back to Open, not to Closed. The test has to wait for this, as the frame is
	// not necessarily handled by the time play() returns.
	input.play({std::make_shared<SharedImage>(ImageDescriptor(PixelType::UByte, 3, 2, 4))}, TestImageStream::deviceTime(0),
	           TestImageStream::arrivalTime(0));
	EXPECT_TRUE(eventually([&] { return stream.currentState() == Stream::Open; }));
	EXPECT_TRUE(log->contains("Can't use ring buffer with 3D images, please remove 'RingBufferSize' from your model configuration.", Log::Error));
}

TEST_F(PixelwiseStream, IgnoresFramesWhileNotRunningAndDataThatIsNoImageFrame)
{
	Log::ScopedCapture log(Log::Debug);
	TestImageStream input;
	PixelwiseLearningStream stream(&input, model());
	StreamFrames out(stream);
	stream.onStreamData(std::make_shared<ImageStreamData>(&input)); // closed: ignored anyway
	startBoth(input, stream);
	stream.onStreamData(nullptr);
	stream.onStreamData(std::make_shared<StreamData>(&input));
	stream.onStreamData(std::make_shared<ImageStreamData>(&input));
	// The three calls before pass null, data of another type and a frame without images. The valid
	// frame comes last: once its output is there, a single engine call shows that none of the
	// others reached the engine.
	playAndWait(input, out, {seriesFrame(7)}, 7, 1);
	EXPECT_EQ(engineCalls(log.sink()).size(), 1u);
	EXPECT_EQ(out.at(0)->timestampDevice(), TestImageStream::deviceTime(7));
}

TEST_F(PixelwiseStream, StartFailuresAreLogged)
{
	struct Case
	{
		std::string path;
		std::vector<std::string> errors;
	};
	// The first text stops before the reason, which follows the colon. The second configuration
	// can be read and fails only at the engine's name, which the message repeats as written.
	const std::vector<Case> cases = {
	    {folder.file("missing.yaml"), {"Failed to load model configuration from '" + folder.file("missing.yaml") + "': "}},
	    {folder.write("upper.yaml", "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\nEngine:\n  Name: Affine\n  ModelFile: affine.txt\n"),
	     {"The engine type 'Affine' is not available in the C++ engine factory.",
	      "Currently, the PixelwiseLearningStream only supports C++ engines.", "Available C++ engines: "}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.path);
		Log::ScopedCapture log;
		PixelwiseLearningStream stream(nullptr, c.path);
		EXPECT_FALSE(stream.startAsync().get());
		for (const std::string& e : c.errors)
			EXPECT_TRUE(log->contains(e, Log::Error)) << e;
	}
	PixelwiseLearningStream noPath(nullptr, "");
	EXPECT_FALSE(noPath.startAsync().get());
}

TEST_F(PixelwiseStream, FollowsTheInputWithoutWaitingUnderItsSignal)
{
	TestImageStream input;
	PixelwiseLearningStream stream(&input, model());
	// Hold the prediction stream in its start: the input's start must still complete, since the handler of the
	// input's state signal only asks this stream to start.
	std::mutex m;
	std::condition_variable cv;
	bool release = false;
	stream.signalStateChanged.connect(
	    [&](Stream::StateChange c)
	    {
		    if (c.current != Stream::Starting)
			    return;
		    std::unique_lock<std::mutex> lock(m);
		    // The time limit frees the stream even if the flag is never set, and the predicate
		    // guards against spurious wake-ups.
		    cv.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
	    });
	auto started = input.startAsync();
	// get() alone would block without limit if the input's start waited for the prediction stream.
	EXPECT_EQ(started.wait_for(std::chrono::seconds(20)), std::future_status::ready);
	EXPECT_TRUE(started.get());
	{
		// The flag changes under the mutex, so the handler cannot miss the notification between
		// testing the flag and going to sleep.
		std::lock_guard<std::mutex> lock(m);
		release = true;
	}
	cv.notify_all();
	EXPECT_TRUE(eventually([&] { return stream.currentState() == Stream::Running; }));

	input.closeAsync().get();
	EXPECT_TRUE(eventually([&] { return stream.currentState() == Stream::Closed; }));
}

TEST_F(PixelwiseStream, ForgetsADeletedInput)
{
	auto input = std::make_unique<TestImageStream>();
	PixelwiseLearningStream stream(input.get(), model());
	EXPECT_EQ(stream.inputStream(), input.get());
	// The stream does not own its input. Its pointer must be null once the input is destroyed, or
	// later calls would use a dead object.
	input.reset();
	EXPECT_EQ(stream.inputStream(), nullptr);
	EXPECT_TRUE(stream.topDown());
	// Without an input the stream can still be started directly.
	EXPECT_TRUE(stream.startAsync().get());
}
