#include "host/core/Log.h"
#include "host/imaging/PointCloud.h"
#include "ml/algorithms/MetricAlgorithm.h"
#include "ml/metrics/DiceMetric.h"
#include "tests/ml/fixtures/PluginTestUtils.h"
#include "tests/ml/metrics/MetricTestUtils.h"

#include <gtest/gtest.h>

#include <new>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::MetricTest;

namespace
{
	class ComputeMetric : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			ML::TestSupport::initialisedPlugin();
			const Eigen::Vector3i dims(4, 3, 2);
			// Label 1: 6 voxels predicted, 8 in the target, 4 in both; label 2: 2 and 2, 2 in both.
			prediction = setOfFrames({frameOf(PixelType::UByte, dims, {1, 1, 1, 1, 1, 1, 2, 2})});
			target = setOfFrames({frameOf(PixelType::UByte, dims, {1, 1, 0, 0, 1, 1, 2, 2, 1, 1, 1, 1})});
			prediction->setName("pred");
			target->setName("truth");
		}

		static std::vector<std::string> messages(const Log::CapturingSink& sink, int level)
		{
			std::vector<std::string> out;
			for (const auto& e : sink.entries())
				if (e.level == level && e.category == "ML.MetricAlgorithm")
					out.push_back(e.message);
			return out;
		}

		std::shared_ptr<SharedImageSet> prediction, target;
	};

	/// A metric that fails in a way no metric reports itself, registered for one test.
	class FailingMetric : public DiceMetric
	{
	public:
		std::vector<FrameResults> compute(const DataItem&) const override { throw std::bad_alloc(); }
	};
} // namespace

TEST_F(ComputeMetric, DiceOfTwoSelectedLabelMapsIsLogged)
{
	Algorithm* created = nullptr;
	ASSERT_TRUE(MetricAlgorithm::createCompatible(DataList{prediction.get(), target.get()}, &created));
	std::unique_ptr<Algorithm> algorithm(created);
	auto& metric = static_cast<MetricAlgorithm&>(*algorithm);
	EXPECT_EQ(metric.dataMapping(), (std::map<std::string, std::string>{{"prediction", "pred"}, {"target", "truth"}}));
	EXPECT_EQ(metric.p_metricName.label(), "Metric");

	Log::ScopedCapture capture;
	metric.compute();
	EXPECT_EQ(metric.status(), Algorithm::Success);
	EXPECT_EQ(messages(capture.sink(), Log::Info),
	          (std::vector<std::string>{"Frame 0 - dice_1: 0.571429", "Frame 0 - dice_2: 1"}));
	EXPECT_TRUE(metric.takeOutput().empty());
	// The same results, whole, for the host to show or save: by frame, in name order, a number each.
	const std::vector<Algorithm::ResultValue> values = metric.resultValues();
	ASSERT_EQ(values.size(), 2u);
	EXPECT_EQ(values[0].frame, 0);
	EXPECT_EQ(values[0].name, "dice_1");
	EXPECT_EQ(values[0].rows * values[0].cols, 1);
	ASSERT_EQ(values[0].values.size(), 1u);
	EXPECT_EQ(values[0].values[0], metric.results()[0].at("dice_1")(0, 0));
	EXPECT_EQ(values[1].name, "dice_2");
	EXPECT_EQ(values[1].values, std::vector<double>{1.0});

	// The configuration names the metric, its settings and the mapping with the data to choose from.
	Properties p;
	metric.configuration(&p);
	EXPECT_EQ(p.getParam<std::string>("metricName"), "DiceMetric");
	EXPECT_TRUE(p.hasParam("ignore_background"));
	ASSERT_NE(p.subProperties("Data Mapping"), nullptr);
	EXPECT_EQ(p.subProperties("Data Mapping")->getParam<std::string>("target"), "truth");
	EXPECT_EQ(p.subProperties("Data Mapping")->paramAttributes("target"),
	          (std::vector<std::pair<std::string, std::string>>{{"values", "pred,truth"}}));
	EXPECT_EQ(p.paramAttributes("metricName"),
	          (std::vector<std::pair<std::string, std::string>>{
	              {"values", "ImagewiseClassificationMetrics,DiceMetric,SurfaceDistancesMetric,PixelwiseClassificationMetrics"}}));
}

TEST_F(ComputeMetric, ConfigurationChoosesMetricAndMapping)
{
	EXPECT_FALSE(MetricAlgorithm::createCompatible(DataList{prediction.get()}, nullptr));
	MetricAlgorithm single(DataList{target.get()});
	EXPECT_EQ(single.dataMapping(), (std::map<std::string, std::string>{{"prediction", "truth"}, {"target", "truth"}}));

	MetricAlgorithm algorithm(DataList{prediction.get(), target.get()});
	Properties p;
	p.setParam("metricName", std::string("PixelwiseClassificationMetrics"));
	Properties* mapping = p.addSubProperties("Data Mapping");
	mapping->setParam("prediction", std::string("truth"));
	mapping->setParam("extra", std::string("pred"));
	Log::ScopedCapture capture;
	algorithm.configure(&p);
	EXPECT_EQ(algorithm.dataMapping(),
	          (std::map<std::string, std::string>{{"extra", "pred"}, {"prediction", "truth"}, {"target", "truth"}}));
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::Success);
	const auto logged = messages(capture.sink(), Log::Info);
	EXPECT_EQ(logged.size(), 8u);
	EXPECT_EQ(logged.front(), "Frame 0 - precision_1: 1");

	// Imagewise classification of single values, given as vector elements.
	auto p1 = setOfFrames({frameOf(PixelType::UByte, Eigen::Vector3i(1, 1, 1), {1})}, false);
	auto t1 = setOfFrames({frameOf(PixelType::UByte, Eigen::Vector3i(1, 1, 1), {0})}, false);
	p1->setName("a");
	t1->setName("b");
	MetricAlgorithm imagewise(DataList{p1.get(), t1.get()});
	Properties choose;
	choose.setParam("metricName", std::string("ImagewiseClassificationMetrics"));
	imagewise.configure(&choose);
	capture->clear();
	imagewise.compute();
	EXPECT_EQ(messages(capture.sink(), Log::Info), (std::vector<std::string>{"Frame 0 - confusion_matrix: [Matrix of size 2 x 2]",
	                                                                          "Frame 0 - prediction: 1", "Frame 0 - target: 0"}));
}

TEST_F(ComputeMetric, MapsWithoutLabelsScoreEmptyFramesAndSucceed)
{
	// Background alone in both maps, over two frames: each frame keeps its place with an empty map, for every label
	// metric; the run succeeds with a warning and no value for the host.
	const Eigen::Vector3i dims(4, 3, 2);
	const std::vector<double> zeros(24, 0.0);
	auto empty = [&] { return setOfFrames({frameOf(PixelType::UByte, dims, zeros), frameOf(PixelType::UByte, dims, zeros)}); };
	const auto a = empty(), b = empty();
	for (const std::string name : {"DiceMetric", "PixelwiseClassificationMetrics", "SurfaceDistancesMetric"})
	{
		SCOPED_TRACE(name);
		MetricAlgorithm algorithm(DataList{a.get(), b.get()});
		Properties p;
		p.setParam("metricName", name);
		algorithm.configure(&p);
		Log::ScopedCapture capture;
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::Success);
		ASSERT_EQ(algorithm.results().size(), 2u);
		EXPECT_TRUE(algorithm.results()[0].empty() && algorithm.results()[1].empty());
		EXPECT_TRUE(algorithm.resultValues().empty());
		EXPECT_TRUE(algorithm.computesValues());
		EXPECT_EQ(messages(capture.sink(), Log::Warning),
		          std::vector<std::string>{"No label to score: the prediction and the target hold no label but the background (0)"});
		EXPECT_TRUE(messages(capture.sink(), Log::Error).empty());
	}
}

TEST_F(ComputeMetric, FailuresAreLoggedAndKeepThePreviousResults)
{
	MetricAlgorithm algorithm(DataList{prediction.get(), target.get()});
	algorithm.compute();
	ASSERT_EQ(algorithm.results().size(), 1u);

	Log::ScopedCapture capture;
	// A metric error: a mapped datum that is missing leaves the field out.
	Properties p;
	p.addSubProperties("Data Mapping")->setParam("target", std::string("nothing"));
	algorithm.configure(&p);
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::Error);
	EXPECT_EQ(messages(capture.sink(), Log::Error),
	          (std::vector<std::string>{"[DiceMetric] invalid input - expected fields: prediction, target."}));
	EXPECT_EQ(algorithm.results().size(), 1u);

	// Any other standard exception of the metric is logged the same way and never reaches the host.
	metricFactory().registerType<FailingMetric>("FailingMetric", MetricFactory::BuilderFunc<FailingMetric>(&createMetric<FailingMetric>));
	Properties failing;
	failing.setParam("metricName", std::string("FailingMetric"));
	algorithm.configure(&failing);
	capture->clear();
	EXPECT_NO_THROW(algorithm.compute());
	metricFactory().unregisterType("FailingMetric");
	EXPECT_EQ(algorithm.status(), Algorithm::Error);
	EXPECT_EQ(messages(capture.sink(), Log::Error), (std::vector<std::string>{std::bad_alloc().what()}));
	EXPECT_EQ(algorithm.results().size(), 1u);

	// An unknown metric: nothing to compute with.
	Properties unknown;
	unknown.setParam("metricName", std::string("NoMetric"));
	capture->clear();
	algorithm.configure(&unknown);
	EXPECT_EQ(algorithm.metric(), nullptr);
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::Error);
	// Both name the cause and the metrics there are.
	std::string known;
	for (const std::string& name : metricFactory().availableTypes())
		known += (known.empty() ? "" : ", ") + name;
	const std::string why = "NoMetric is not a registered type. (metrics: " + known + ")";
	EXPECT_EQ(messages(capture.sink(), Log::Error),
	          (std::vector<std::string>{"Could not instantiate metric with name 'NoMetric': " + why, "Metric was not properly configured: " + why}));
}

TEST_F(ComputeMetric, AMappedInputThatIsMissingOrNoImageSetIsNamedForWhatItIs)
{
	PointCloud points({Eigen::Vector3d(1, 2, 3)}, 1, 1, "points");
	MetricAlgorithm algorithm(DataList{prediction.get(), &points});
	Log::ScopedCapture capture;
	for (const auto& [name, warning] : {std::pair<std::string, std::string>{"points", "The input named 'points' for the field 'target' is not an image set"},
	                                    {"nothing", "No input named 'nothing' for the field 'target'"}})
	{
		capture->clear();
		Properties p;
		p.addSubProperties("Data Mapping")->setParam("target", name);
		algorithm.configure(&p);
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::Error) << name;
		EXPECT_EQ(messages(capture.sink(), Log::Warning), std::vector<std::string>{warning});
	}
}

TEST_F(ComputeMetric, APredictionOfOtherFramesThanItsTargetIsRefused)
{
	// Eight frames against one: refused whatever the inputs are called. With one name for both (two files of
	// the same name, or none), the names alone gave both fields the first input: the prediction against itself.
	std::vector<std::shared_ptr<SharedImage>> frames;
	for (int i = 0; i < 8; ++i)
		frames.push_back(frameOf(PixelType::UByte, Eigen::Vector3i(4, 3, 2), {1, 1, 1, 1, 1, 1, 2, 2}));
	auto eight = setOfFrames(frames);
	for (const std::string name : {"", "seg"})
	{
		SCOPED_TRACE("both named '" + name + "'");
		eight->setName(name);
		target->setName(name);
		for (const bool swapped : {false, true})
		{
			MetricAlgorithm algorithm(swapped ? DataList{target.get(), eight.get()} : DataList{eight.get(), target.get()});
			Log::ScopedCapture capture;
			algorithm.compute();
			EXPECT_EQ(algorithm.status(), Algorithm::Error);
			EXPECT_TRUE(algorithm.results().empty());
			EXPECT_EQ(messages(capture.sink(), Log::Error),
			          (std::vector<std::string>{"[DiceMetric] Incompatible number of frames"}));
		}
	}
	// The same inputs of one name score frame by frame when their frames match.
	auto one = setOfFrames({frames.front()});
	one->setName("seg");
	MetricAlgorithm matching(DataList{one.get(), target.get()});
	matching.compute();
	EXPECT_EQ(matching.status(), Algorithm::Success);
	ASSERT_EQ(matching.results().size(), 1u);
	EXPECT_NEAR(matching.results()[0].at("dice_1")(0, 0), 8.0 / 14.0, 1e-6);
}
