/*
 * Scores frames that each hold one class index and checks the matrix made for every frame, then
 * the message for each kind of input the metric refuses. classes() turns a list of indices into a
 * set of one-pixel frames, which goes in either as a data item through compute() or directly as
 * two sets through computeResults().
 */
#include "MetricTestUtils.h"

#include "ml/metrics/ImagewiseClassificationMetrics.h"

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::MetricTest;

namespace
{
	std::shared_ptr<SharedImageSet> classes(const std::vector<int>& values, PixelType type = PixelType::UByte)
	{
		std::vector<std::shared_ptr<SharedImage>> frames;
		// One frame per value, so the position in the list is also the index of the result.
		for (int v : values)
			frames.push_back(frameOf(type, Eigen::Vector3i(1, 1, 1), {double(v)}));
		return setOfFrames(frames, false);
	}
	const std::string kImagewiseMetricType = "ImagewiseClassificationMetrics";
} // namespace

TEST(ImagewiseClassificationMetrics, OneConfusionMatrixPerFrame)
{
	const std::vector<int> predicted{2, 0, 1, 2}, actual{0, 0, 2, 2};
	const auto results = ImagewiseClassificationMetrics(3).compute(itemOf(classes(predicted), classes(actual)));
	ASSERT_EQ(results.size(), predicted.size());
	for (size_t i = 0; i < predicted.size(); ++i)
	{
		Eigen::MatrixXd expected = Eigen::MatrixXd::Zero(3, 3);
		// Rows stand for the target and columns for the prediction. The first frame, predicted 2
		// and actually 0, sets entry (0, 2), which a swapped matrix would put at (2, 0).
		expected(actual[i], predicted[i]) = 1.0;
		EXPECT_EQ(results[i].at("confusion_matrix"), expected) << i;
		EXPECT_EQ(results[i].at("prediction"), Eigen::MatrixXd::Constant(1, 1, predicted[i]));
		EXPECT_EQ(results[i].at("target"), Eigen::MatrixXd::Constant(1, 1, actual[i]));
	}
}

TEST(ImagewiseClassificationMetrics, RefusesWhatItCannotScore)
{
	auto twoChannels = setOfFrames({frameOf(PixelType::UByte, Eigen::Vector3i(1, 1, 1), {1, 1}, Eigen::Vector3d::Ones(), Eigen::Vector3d::Zero(), 2)}, false);
	auto spacedOut = classes({1});
	// The spacing itself stays at ones, so only the flag makes this descriptor differ from that of
	// the prediction.
	spacedOut->get(0)->setSpacing(Eigen::Vector3d::Ones(), false);
	const struct
	{
		const char* name;
		int numClasses;
		std::shared_ptr<SharedImageSet> prediction, target;
		std::string message;
	} cases[] = {
	    {"frame counts", 2, classes({1, 1, 1}), classes({1, 1}), "Inputs must have the same size."},
	    {"prediction type", 2, classes({1}, PixelType::UShort), classes({1}), "Prediction must be encoded as unsigned char."},
	    {"target type", 2, classes({1}), classes({1}, PixelType::Float), "Target must be encoded as unsigned char."},
	    {"descriptors", 2, classes({1}), spacedOut, "Images must have compatible descriptors."},
	    {"two channels", 2, twoChannels, classes({1}), "Only one-dimensional classification is supported."},
	    {"target index", 2, classes({1}), classes({2}), "Target had a too large class index - please adjust the numClass of the ClassificationScore."},
	    {"no classes", 0, classes({0}), classes({0}),
	     "Prediction had a too large class index - please adjust the numClass of the ClassificationScore."},
	    // A negative count makes no matrix: refused before any frame is scored.
	    {"negative classes", -1, classes({0}), classes({0}), "The number of classes must not be negative."},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		ImagewiseClassificationMetrics metric(c.numClasses);
		// With two classes the valid indices are 0 and 1, so a target of 2 is refused. With none,
		// even 0 is too large on both sides, and the prediction is the one reported.
		EXPECT_EQ(metricError([&] { metric.computeResults(*c.prediction, *c.target); }), "[" + kImagewiseMetricType + "] " + c.message);
	}
	// Image elements are not what the metric reads.
	auto image = setOfFrames({frameOf(PixelType::UByte, Eigen::Vector3i(2, 2, 1), {})}, false);
	EXPECT_EQ(metricError([&] { ImagewiseClassificationMetrics().compute(itemOf(image, image)); }),
	          "[" + kImagewiseMetricType + "] invalid input - expected fields: prediction, target.");
}
