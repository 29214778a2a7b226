/*
 * Checks the algorithm that builds a pixelwise learning stream on top of an image stream and a
 * model configuration. The fixture writes the model file, runs the algorithm and takes the
 * resulting stream out of it. The tests then cover which inputs are accepted, the errors for
 * missing settings, how the new stream follows the state of its input, and who owns a stream that
 * was not taken.
 */
#include "common/TestImageStream.h"
#include "host/core/Log.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/algorithms/CreatePixelwiseLearningStreamAlgorithm.h"
#include "ml/fixtures/InferenceTestUtils.h"
#include "ml/inference/PixelwiseLearningStream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;
using Quorvane::TestSupport::TestImageStream;

namespace
{
	class CreateStream : public ::testing::Test
	{
	protected:
		void SetUp() override { loadTestEnginePlugin(); }

		// Returns null unless the output holds exactly one entry and that entry is a pixelwise
		// stream. Ownership passes to the caller.
		std::unique_ptr<PixelwiseLearningStream> take(CreatePixelwiseLearningStreamAlgorithm& a)
		{
			OwningDataList out = a.takeOutput();
			if (out.size() != 1)
				return nullptr;
			auto all = out.extractAllOfType<PixelwiseLearningStream>();
			return all.empty() ? nullptr : std::move(all.front());
		}

		/// The stream a successful compute on the input creates with the affine model.
		std::unique_ptr<PixelwiseLearningStream> created(ImageStream& input)
		{
			// The algorithm ends with this function while the returned stream lives on. The input
			// is only referenced, so the tests declare it before the stream and it is destroyed
			// after it.
			CreatePixelwiseLearningStreamAlgorithm a(&input);
			a.p_modelConfigPath = folder.write("m.yaml", affineModel());
			a.compute();
			EXPECT_EQ(a.status(), Algorithm::Success);
			auto stream = take(a);
			EXPECT_EQ(a.takeOutput().size(), 0); // handed out once, no empty entry afterwards
			return stream;
		}

		ModelFolder folder;
	};
} // namespace

TEST_F(CreateStream, CompatibleWithExactlyOneImageStream)
{
	TestImageStream a, b;
	TestImageStream other(StreamKind::Other);
	SharedImageSet images;
	struct Case
	{
		const char* name;
		DataList data;
		bool compatible;
	};
	const std::vector<Case> cases = {{"one image stream", DataList{&a}, true},
	                                 {"two streams", DataList{std::vector<Data*>{&a, &b}}, false},
	                                 {"an image set", DataList{&images}, false},
	                                 {"a stream of kind 15", DataList{&other}, false},
	                                 {"nothing", DataList{}, false}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Algorithm* created = nullptr;
		EXPECT_EQ(CreatePixelwiseLearningStreamAlgorithm::createCompatible(c.data, &created), c.compatible);
		EXPECT_EQ(created != nullptr, c.compatible);
		// Deleting null does nothing, so the refused cases need no branch.
		delete created;
	}
	EXPECT_EQ(StreamKind::Other, 15);
}

TEST_F(CreateStream, WithoutInputOrPathFailsWithAMessage)
{
	TestImageStream input;
	struct Case
	{
		ImageStream* input;
		std::string path;
		const char* message;
	};
	// Each case lacks exactly one of the two requirements, so the message shows which check
	// stopped the compute.
	for (const Case& c : {Case{nullptr, folder.write("m.yaml", affineModel()), "No input stream to predict on"},
	                      Case{&input, "", "No model configuration path given"}})
	{
		SCOPED_TRACE(c.message);
		// Capturing starts before the compute so that its error message is recorded.
		Log::ScopedCapture log;
		CreatePixelwiseLearningStreamAlgorithm a(c.input);
		a.p_modelConfigPath = c.path;
		a.compute();
		EXPECT_EQ(a.status(), Algorithm::Error);
		EXPECT_TRUE(log->contains(c.message, Log::Error));
		EXPECT_EQ(a.takeOutput().size(), 0);
	}
}

TEST_F(CreateStream, OnARunningInputTheStreamRunsAtOnce)
{
	TestImageStream input;
	// Waits for the start to finish, so the input is already running when the stream is created.
	ASSERT_TRUE(input.startAsync().get());
	auto stream = created(input);
	ASSERT_NE(stream, nullptr);
	EXPECT_EQ(stream->currentState(), Stream::Running);
}

TEST_F(CreateStream, OnAStoppedInputTheStreamStartsWithIt)
{
	TestImageStream input;
	auto stream = created(input);
	ASSERT_NE(stream, nullptr);
	EXPECT_EQ(stream->currentState(), Stream::Closed);
	ASSERT_TRUE(input.startAsync().get());
	// The new stream may reach its running state a little after the input, so the test polls. The
	// limit of 20 seconds turns a stream that never starts into a failure instead of a hang.
	const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	while (stream->currentState() != Stream::Running && std::chrono::steady_clock::now() < end)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	EXPECT_EQ(stream->currentState(), Stream::Running);
}

TEST_F(CreateStream, ASecondComputeReplacesTheStreamNotTaken)
{
	TestImageStream input;
	CreatePixelwiseLearningStreamAlgorithm a(&input);
	a.p_modelConfigPath = folder.write("m.yaml", affineModel());
	a.compute();
	// Nothing was taken in between, so the algorithm still owns the first stream when it makes the
	// second.
	a.compute();
	// The first stream was deleted, and with it its connection to the input.
	EXPECT_EQ(input.signalNewData.numConnections(), 1u);
	// The returned pointer is a temporary, so the stream is destroyed at the end of this statement
	// and its connection must be gone on the next line.
	EXPECT_NE(take(a), nullptr);
	EXPECT_EQ(input.signalNewData.numConnections(), 0u);
}

TEST_F(CreateStream, ParameterIsRegisteredUnderItsName)
{
	CreatePixelwiseLearningStreamAlgorithm a(nullptr);
	// Compares addresses: the lookup by name must yield the member itself.
	EXPECT_EQ(a.parameter("Model Configuration Path"), &a.p_modelConfigPath);
	EXPECT_EQ(a.p_modelConfigPath.type(), PropertiesDetail::Path);
}
