#include "common/ImageTestUtils.h"
#include "ml/fixtures/InferenceTestUtils.h"

#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "ml/algorithms/KeypointExtractionAlgorithm.h"
#include "ml/algorithms/LandmarkPredictionAlgorithm.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::TestSupport;

namespace
{
	/// A model that answers with a copy of a fixed image set (or nothing) and fixed label names.
	class FixedModel : public LandmarkPredictionAlgorithm::Model
	{
	public:
		FixedModel(std::shared_ptr<SharedImageSet> output, std::map<std::string, std::vector<std::string>> names)
		    : m_output(std::move(output))
		    , m_names(std::move(names))
		{
		}
		void setProgress(Progress*) override {}
		std::unique_ptr<SharedImageSet> predict(const SharedImageSet&) override { return m_output ? m_output->clone() : nullptr; }
		std::map<std::string, std::vector<std::string>> labelNames() const override { return m_names; }

	private:
		std::shared_ptr<SharedImageSet> m_output;
		std::map<std::string, std::vector<std::string>> m_names;
	};

	void useModel(LandmarkPredictionAlgorithm& a, std::shared_ptr<SharedImageSet> output,
	              std::map<std::string, std::vector<std::string>> names = {})
	{
		a.setModelFactory([output, names](const std::string&) { return std::make_unique<FixedModel>(output, names); });
	}

	/// A float heat map whose channel c peaks at (1 + c, 2).
	std::shared_ptr<SharedImageSet> heatMap(int channels, int frames = 1)
	{
		auto set = std::make_shared<SharedImageSet>();
		for (int f = 0; f < frames; ++f)
			set->add(makeFrame<float>(8, 5, 1, channels, [](int x, int y, int, int c) { return x == 1 + c && y == 2 ? 1.0 : 0.0; }));
		return set;
	}

	std::vector<std::string> names(const LandmarkPredictionAlgorithm& a, size_t frame = 0)
	{
		std::vector<std::string> out;
		for (const auto& cloud : a.landmarks()[frame])
			out.push_back(cloud->name());
		return out;
	}
} // namespace

TEST(LandmarkPredictionAlgorithm, HeatMapModelNamesTheCloudsAfterItsLabels)
{
	const auto input = heatMap(1);
	LandmarkPredictionAlgorithm a(input.get());
	useModel(a, heatMap(4), {{"output", {"apex", "base", "valve"}}});
	Log::ScopedCapture log(Log::Info);
	a.compute();
	ASSERT_EQ(a.status(), Algorithm::Success);
	EXPECT_EQ(names(a), (std::vector<std::string>{"apex 0", "base 1", "valve 2", "Landmark 3"}));
	EXPECT_TRUE(log->contains("Found 1 instances of valve 2", Log::Info));
	ASSERT_EQ(a.landmarks()[0][3]->size(), 1);
	EXPECT_TRUE(a.landmarks()[0][3]->points()[0].isApprox(input->get(0)->pixelToWorld(Eigen::Vector3d(4, 2, 0))));

	// Several label lists are refused: the clouds are numbered landmarks.
	useModel(a, heatMap(2), {{"a", {"x"}}, {"b", {"y"}}});
	a.compute();
	EXPECT_TRUE(log->contains("LabelNames must only contain one entry", Log::Error));
	EXPECT_EQ(names(a), (std::vector<std::string>{"Landmark 0", "Landmark 1"}));
}

TEST(LandmarkPredictionAlgorithm, FailuresKeepTheLastResults)
{
	const auto input = heatMap(1);
	LandmarkPredictionAlgorithm a(input.get());
	useModel(a, heatMap(2));
	a.compute();
	ASSERT_EQ(a.landmarks()[0].size(), 2u);

	Log::ScopedCapture log;
	a.setModelFactory([](const std::string&) { return nullptr; });
	a.compute();
	EXPECT_EQ(a.status(), Algorithm::Error);
	EXPECT_TRUE(log->contains("Could not compute blobs", Log::Error));
	EXPECT_EQ(a.landmarks()[0].size(), 2u);

	useModel(a, nullptr);
	a.p_modelType = LandmarkPredictionAlgorithm::VOTING_SCHEME;
	a.compute();
	EXPECT_TRUE(log->contains("VOTING_SCHEME model produced no valid output.", Log::Error));
	EXPECT_EQ(a.status(), Algorithm::Error);

	// Blobs the extractor refuses (bytes under Max) are a failed run, not an empty one.
	SharedImageSet bytes(makeFrame<uint8_t>(4, 4, 1, 1, [](int, int, int, int) { return 1; }));
	LandmarkPredictionAlgorithm b(&bytes);
	b.p_predictBlobs = false;
	b.compute();
	EXPECT_EQ(b.status(), Algorithm::Error);

	LandmarkPredictionAlgorithm none;
	none.compute();
	EXPECT_EQ(none.status(), Algorithm::IncompatibleInput);
	EXPECT_TRUE(log->contains("No valid input image provided.", Log::Error));
}

TEST(LandmarkPredictionAlgorithm, TheImageItselfAsBlobsOverAllFrames)
{
	const auto input = heatMap(2, 3);
	LandmarkPredictionAlgorithm a(input.get());
	Properties p;
	p.setParam("predictBlobs", false);
	p.setParam("showRegressedBlobs", true);
	p.setParam("modelType", 1);
	a.configure(&p);
	EXPECT_FALSE(a.p_showRegressedBlobs.value());
	EXPECT_EQ(a.p_modelType.value(), LandmarkPredictionAlgorithm::HEATMAP_REGR);
	a.compute();
	ASSERT_EQ(a.status(), Algorithm::Success);
	EXPECT_EQ(a.landmarks().size(), 3u);
	// Several frames: the clouds stay with the algorithm.
	EXPECT_EQ(a.takeOutput().size(), 0);
}

TEST(LandmarkPredictionAlgorithm, OutputIsTheBlobsOnceAndTheCloudsEveryTime)
{
	const auto input = heatMap(1);
	LandmarkPredictionAlgorithm a(input.get());
	useModel(a, heatMap(2));
	a.p_showRegressedBlobs = true;
	a.compute();
	OwningDataList first = a.takeOutput();
	ASSERT_EQ(first.size(), 3);
	EXPECT_NE(dynamic_cast<SharedImageSet*>(first.get(0)), nullptr);
	EXPECT_EQ(first.get(1)->name(), "Landmark 0");
	EXPECT_EQ(a.takeOutput().size(), 2);
}

TEST(LandmarkPredictionAlgorithm, VotesAreCountedWhereTheOffsetsPoint)
{
	LandmarkPredictionAlgorithm a;
	// Spacing 2 along x: an offset of 4 moves two pixels.
	auto votes = makeFrame<int16_t>(4, 3, 1, 7,
	                                [](int x, int y, int, int c)
	                                {
		                                if (c == 0)
			                                return x == 0 && y == 0 ? 4.0 : x == 1 && y == 0 ? 2.0 : x == 3 && y == 2 ? 20.0 : 0.0;
		                                if (c == 2)
			                                return 99.0; // the third offset of a single slice is ignored
		                                return 0.0;
	                                });
	votes->setSpacing(Eigen::Vector3d(2, 1, 1));
	auto counts = a.aggregateVotesIntoBlobs(*votes);
	ASSERT_TRUE(counts);
	const ImageDescriptor& d = counts->get(0)->descriptor();
	EXPECT_EQ(d.channels, 2);
	EXPECT_EQ(d.pixelType, PixelType::Float);
	EXPECT_TRUE(d.spacing.isApprox(Eigen::Vector3d(2, 1, 1)));
	// (0, 0) + 2 pixels and (1, 0) + 1 pixel meet at (2, 0); (3, 2) + 10 pixels leaves the grid.
	EXPECT_EQ((at<float>(*counts, 0, 2, 0, 0, 0)), 2.0f);
	float total = 0;
	for (int y = 0; y < 3; ++y)
		for (int x = 0; x < 4; ++x)
			total += at<float>(*counts, 0, x, y, 0, 0) + at<float>(*counts, 0, x, y, 0, 1);
	EXPECT_EQ(total, 2.0f);

	auto two = makeFrame<float>(4, 3, 1, 2, [](int, int, int, int) { return 1.0; });
	EXPECT_EQ(a.aggregateVotesIntoBlobs(*two), nullptr);
}

TEST(LandmarkPredictionAlgorithm, VotingRunsOverTheFramesOfTheBlobs)
{
	// Three input frames, one voting output: only the output's frame is read.
	const auto input = heatMap(1, 3);
	auto offsets = std::make_shared<SharedImageSet>(
	    makeFrame<float>(5, 5, 1, 3,
	                     [](int x, int y, int, int c)
	                     {
		                     return c == 0 ? 2.0 - x : c == 1 ? 2.0 - y : 0.0; // every pixel votes for (2, 2)
	                     }));
	LandmarkPredictionAlgorithm a(input.get());
	useModel(a, offsets);
	a.p_modelType = LandmarkPredictionAlgorithm::VOTING_SCHEME;
	a.compute();
	ASSERT_EQ(a.status(), Algorithm::Success);
	ASSERT_EQ(a.landmarks().size(), 1u);
	ASSERT_EQ(a.landmarks()[0][0]->size(), 1);
	EXPECT_TRUE(a.landmarks()[0][0]->points()[0].isApprox(a.blobs()->get(0)->pixelToWorld(Eigen::Vector3d(2, 2, 0))));
	EXPECT_EQ((at<float>(*a.blobs(), 0, 2, 2)), 24.0f); // all but the pixel at (2, 2), whose offset is zero
}

TEST(LandmarkPredictionAlgorithm, ConfigurationShowsWhatApplies)
{
	LandmarkPredictionAlgorithm a;
	Properties p;
	a.configuration(&p);
	for (const char* key : {"predictBlobs", "predictionConfigFile", "showRegressedBlobs", "modelType", "keypointExtractionMode",
	                        "blobIntensityCutoff", "runSmoothing", "runIntensityRefinement"})
		EXPECT_TRUE(p.contains(key)) << key;
	for (const char* key : {"minClusterDistance", "minClusterWeight", "maxInternalClusters", "smoothingHalfKernel", "Cluster Merging Mode"})
		EXPECT_FALSE(p.contains(key)) << key;

	Properties in;
	in.setParam("keypointExtractionMode", 2);
	in.setParam("runSmoothing", true);
	a.configure(&in);
	Properties local;
	a.configuration(&local);
	EXPECT_TRUE(local.contains("minClusterDistance"));
	EXPECT_TRUE(local.contains("smoothingHalfKernel"));

	a.p_modelType = LandmarkPredictionAlgorithm::VOTING_SCHEME;
	Properties voting;
	a.configuration(&voting);
	EXPECT_FALSE(voting.contains("minClusterDistance"));
	EXPECT_EQ(voting.paramText("keypointExtractionMode"), "2");
	EXPECT_EQ(voting.paramAttributes("keypointExtractionMode"),
	          (std::vector<std::pair<std::string, std::string>>{{"values", "Max, Mean"}}));

	a.p_predictBlobs = false;
	Properties own;
	a.configuration(&own);
	EXPECT_FALSE(own.contains("modelType"));
	EXPECT_FALSE(own.contains("predictionConfigFile"));
	EXPECT_EQ(stringifyModelType(static_cast<LandmarkPredictionAlgorithm::ModelType>(3)), "");
}

TEST(LandmarkPredictionAlgorithm, CreatedOnOneFrame)
{
	const auto one = heatMap(1), two = heatMap(1, 2);
	EXPECT_TRUE(LandmarkPredictionAlgorithm::createCompatible(DataList{one.get()}, nullptr));
	EXPECT_FALSE(LandmarkPredictionAlgorithm::createCompatible(DataList{two.get()}, nullptr));
	EXPECT_FALSE(LandmarkPredictionAlgorithm::createCompatible(DataList{one.get(), two.get()}, nullptr));
}

TEST(LandmarkPredictionAlgorithm, RunsAModelFileThroughTheModelDriver)
{
	// The affine test engine doubles its input: the heat map's peaks stay where the input's are.
	ML::TestSupport::loadTestEnginePlugin();
	ML::TestSupport::ModelFolder folder(2.0, 0.0);
	const std::string path = folder.write("landmarks.yaml", ML::TestSupport::affineModel());
	const auto input = heatMap(2);
	LandmarkPredictionAlgorithm a(input.get());
	Properties p;
	p.setParam("predictionConfigFile", path);
	p.setParam("showRegressedBlobs", true);
	a.configure(&p);
	a.compute();
	ASSERT_EQ(a.status(), Algorithm::Success);
	ASSERT_EQ(a.landmarks()[0].size(), 2u);
	EXPECT_TRUE(a.landmarks()[0][1]->points()[0].isApprox(input->get(0)->pixelToWorld(Eigen::Vector3d(2, 2, 0))));
	ASSERT_NE(a.blobs(), nullptr);
	EXPECT_FLOAT_EQ((at<float>(*a.blobs(), 0, 1, 2, 0, 0)), 2.0f);

	// A file that is no model: the driver says why, the run fails.
	Log::ScopedCapture log;
	p.setParam("predictionConfigFile", folder.write("broken.yaml", "Version: 8\n"));
	a.configure(&p);
	a.compute();
	EXPECT_EQ(a.status(), Algorithm::Error);
	EXPECT_TRUE(log->contains("Could not compute blobs", Log::Error));
}
