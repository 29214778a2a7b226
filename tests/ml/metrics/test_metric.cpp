/*
 * Checks what the metrics have in common: which input they accept, how per-label results are
 * named, and how the factory creates them. One loop runs all four metrics through the same kinds
 * of valid and invalid items, so a rule of the shared interface is tested on each of them. The
 * factory tests use a fixture that initialises the plugin first. Failed creation must give null
 * with one log entry, while bad input to compute is reported by an error message.
 */
#include "MetricTestUtils.h"

#include "host/core/Log.h"
#include "ml/data/KeypointSet.h"
#include "ml/metrics/DiceMetric.h"
#include "ml/metrics/ImagewiseClassificationMetrics.h"
#include "ml/metrics/PixelwiseClassificationMetrics.h"
#include "ml/metrics/SurfaceDistancesMetric.h"
#include "ml/registration/Registration.h"
#include "tests/ml/fixtures/PluginTestUtils.h"

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::MetricTest;

namespace
{
	class MetricFactoryTest : public ::testing::Test
	{
	protected:
		void SetUp() override { ML::TestSupport::initialisedPlugin(); }
	};

	/// A metric whose configuration always fails.
	class RefusingMetric : public DiceMetric
	{
	public:
		// The exception is meant to be caught inside createMetric, which turns it into a log entry
		// and a null result.
		void configure(const Properties*) override { throw std::invalid_argument("no settings accepted"); }
	};

	// The order must match the list of names in the scheme test, which pairs the two by index.
	std::vector<std::unique_ptr<Metric>> everyMetric()
	{
		std::vector<std::unique_ptr<Metric>> out;
		out.push_back(std::make_unique<ImagewiseClassificationMetrics>());
		out.push_back(std::make_unique<DiceMetric>());
		out.push_back(std::make_unique<SurfaceDistancesMetric>());
		out.push_back(std::make_unique<PixelwiseClassificationMetrics>());
		return out;
	}
} // namespace

TEST(Metric, SchemesAreCheckedBeforeAnyComputation)
{
	// Messages name each metric's class as a user writes it.
	const std::vector<std::string> names = {"ImagewiseClassificationMetrics", "DiceMetric", "SurfaceDistancesMetric",
	                                        "PixelwiseClassificationMetrics"};
	const auto metrics = everyMetric();
	ASSERT_EQ(metrics.size(), names.size());
	for (size_t m = 0; m < metrics.size(); ++m)
	{
		const auto& metric = metrics[m];
		const std::string& type = names[m];
		SCOPED_TRACE(type);
		// The kind is taken from the metric itself, so the same loop fits metrics on vectors and
		// on images. Prediction and target must share it.
		const ElementType kind = metric->dataScheme().at("prediction");
		EXPECT_EQ(metric->dataScheme(), (Metric::Scheme{{"prediction", kind}, {"target", kind}}));
		const std::string expected = "[" + type + "] invalid input - expected fields: prediction, target.";

		// Sets of one value are vector elements, larger ones image elements.
		const Eigen::Vector3i dims = kind == ElementType::Vector ? Eigen::Vector3i(1, 1, 1) : Eigen::Vector3i(4, 4, 2);
		const auto make = [&] { return setOfFrames({frameOf(PixelType::UByte, dims, {})}); };
		DataItem right = itemOf(make(), make());
		right.set("extra", make());
		// The second argument asks for an exact match: the extra field is tolerated without it and
		// refused with it.
		EXPECT_TRUE(metric->isCompatibleWith(right, false));
		EXPECT_FALSE(metric->isCompatibleWith(right, true));
		EXPECT_NO_THROW(metric->assertValidDataScheme(right));

		DataItem keypoints = itemOf(make(), make());
		keypoints.set("target", KeypointSet());
		DataItem other = itemOf(make(), make());
		other.set("prediction", setOfFrames({frameOf(PixelType::UByte, kind == ElementType::Vector ? Eigen::Vector3i(3, 3, 1) : Eigen::Vector3i(1, 1, 1), {})}));
		const DataItem empty;
		// One wrong field is enough: keypoints has a target of another type, other has a
		// prediction of the opposite kind, and empty has no fields.
		for (const DataItem* item : std::initializer_list<const DataItem*>{&keypoints, &other, &empty})
		{
			EXPECT_FALSE(metric->isCompatibleWith(*item, false));
			EXPECT_EQ(metricError([&] { metric->compute(*item); }), expected);
		}
	}
}

TEST(Metric, PerLabelResultsAreNamedByTheTargetsLabelTable)
{
	const Eigen::Vector3i dims(3, 1, 1);
	auto target = setOfFrames({frameOf(PixelType::UByte, dims, {1, 2, 3})});
	auto prediction = setOfFrames({frameOf(PixelType::UByte, dims, {1, 2, 3})});
	nameLabel(*target, 1, "Liver");
	nameLabel(*prediction, 2, "Kidney"); // the prediction's table plays no part
	const auto table = Metric::labelTable(*target);
	EXPECT_EQ(Metric::labelResultName("dice", 1, table), "dice_Liver");
	EXPECT_EQ(Metric::labelResultName("dice", 2, table), "dice_2");

	const auto dice = DiceMetric().compute(itemOf(prediction, target));
	ASSERT_EQ(dice.size(), 1u);
	std::vector<std::string> keys;
	for (const auto& [key, value] : dice[0])
		keys.push_back(key);
	// The keys come out sorted as text, where digits stand before letters, so label 1 comes last
	// as dice_Liver.
	EXPECT_EQ(keys, (std::vector<std::string>{"dice_2", "dice_3", "dice_Liver"}));

	// A component derived from the label table's type is not the label table.
	struct DerivedLabels : LabelDataComponent
	{
	};
	auto other = setOfFrames({frameOf(PixelType::UByte, dims, {1, 2, 3})});
	auto derived = std::make_unique<DerivedLabels>();
	derived->setLabelName(1, "Spleen");
	other->components().add(std::move(derived));
	// The lookup goes by the exact component type, so the name Spleen is not found although the
	// derived object holds it.
	EXPECT_TRUE(Metric::labelTable(*other).empty());
}

TEST_F(MetricFactoryTest, CreatesTheFourMetricsByNameInOrder)
{
	EXPECT_EQ(metricFactory().availableTypes(), Registration::metricNames());
	EXPECT_EQ(metricFactory().availableTypes(),
	          (std::vector<std::string>{"ImagewiseClassificationMetrics", "DiceMetric", "SurfaceDistancesMetric", "PixelwiseClassificationMetrics"}));

	// Creation with default settings must log nothing, which is checked after all four metrics
	// have been made.
	Log::ScopedCapture capture;
	const Properties none;
	auto imagewise = metricFactory().create("ImagewiseClassificationMetrics", none);
	ASSERT_TRUE(dynamic_cast<ImagewiseClassificationMetrics*>(imagewise.get()));
	// The ASSERT on the dynamic_cast makes this static_cast valid, as null or a wrong type ends
	// the test first.
	EXPECT_EQ(static_cast<ImagewiseClassificationMetrics&>(*imagewise).p_numClasses.value(), 2);
	auto dice = metricFactory().create("DiceMetric", none);
	ASSERT_TRUE(dynamic_cast<DiceMetric*>(dice.get()));
	EXPECT_TRUE(static_cast<DiceMetric&>(*dice).p_ignoreBackground.value());
	auto surface = metricFactory().create("SurfaceDistancesMetric", none);
	ASSERT_TRUE(dynamic_cast<SurfaceDistancesMetric*>(surface.get()));
	EXPECT_TRUE(static_cast<SurfaceDistancesMetric&>(*surface).p_symmetric.value());
	EXPECT_FALSE(static_cast<SurfaceDistancesMetric&>(*surface).p_cropMargin.value().has_value());
	EXPECT_TRUE(dynamic_cast<PixelwiseClassificationMetrics*>(metricFactory().create("PixelwiseClassificationMetrics", none).get()));
	EXPECT_TRUE(capture->entries().empty());

	// Properties configure the new metric.
	Properties p;
	// Property keys are written with underscores, unlike the members they set.
	p.setParam("ignore_background", false);
	p.setParam("crop_margin", 3);
	EXPECT_FALSE(static_cast<DiceMetric&>(*metricFactory().create("DiceMetric", p)).p_ignoreBackground.value());
	EXPECT_EQ(static_cast<SurfaceDistancesMetric&>(*metricFactory().create("SurfaceDistancesMetric", p)).p_cropMargin.value(), 3);
	// A negative margin in the constructor leaves the margin unset.
	EXPECT_FALSE(SurfaceDistancesMetric(true, -1).p_cropMargin.value().has_value());
	// Zero is a real margin and stays distinct from an unset one.
	EXPECT_EQ(SurfaceDistancesMetric(false, 0).p_cropMargin.value(), 0);
}

TEST_F(MetricFactoryTest, FailuresAreLoggedAndGiveNull)
{
	Log::ScopedCapture capture;
	EXPECT_EQ(metricFactory().create("HausdorffMetric", Properties()), nullptr);
	// Exactly one entry, so an unknown name is reported once and not again further up.
	ASSERT_EQ(capture->entries().size(), 1u);
	EXPECT_EQ(capture->entries()[0].level, Log::Error);
	EXPECT_EQ(capture->entries()[0].category, "ML.Factory");
	EXPECT_EQ(capture->entries()[0].message, "HausdorffMetric is not a registered type.");

	capture->clear();
	// Calls the template directly, past the factory, so the entry comes under ML.Metric and
	// carries the exception's text after the prefix.
	EXPECT_EQ(createMetric<RefusingMetric>(Properties()), nullptr);
	ASSERT_EQ(capture->entries().size(), 1u);
	EXPECT_EQ(capture->entries()[0].level, Log::Error);
	EXPECT_EQ(capture->entries()[0].category, "ML.Metric");
	EXPECT_EQ(capture->entries()[0].message, "createMetric: no settings accepted");
}
