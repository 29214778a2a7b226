/*
 * Runs the CRF on small label maps and probability images, each paired with a second image, and
 * checks the results against known values or bounds. The helpers supply a label map with one stray
 * pixel and an image whose step lies on the label border, so smoothing has something to remove and
 * something to keep. With the smoothing weight at zero, predictions must come back unchanged,
 * which tests their conversion apart from the smoothing. Further tests cover refused settings,
 * mismatched sizes and creation through the factory.
 */
#include "common/ImageTestUtils.h"

#include "host/imaging/algorithms/AlgorithmFactory.h"
#include "host/imaging/algorithms/ConvolutionalCRFAlgorithm.h"
#include "host/imaging/algorithms/SegmentationAlgorithmFactory.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Quorvane;
using namespace Quorvane::TestSupport;

namespace
{
	constexpr int N = 12;

	/// A label map of 4s on the left half and 9s on the right, with one stray 9 at (2, 5).
	std::shared_ptr<SharedImageSet> strayLabel()
	{
		auto set = std::make_shared<SharedImageSet>(
		    makeFrame<uint8_t>(N, N, 1, 1, [](int x, int y, int, int) { return (x >= N / 2 || (x == 2 && y == 5)) ? 9 : 4; }));
		set->setModality(Data::LABEL);
		return set;
	}

	// The step from 20 to 100 falls at x = 6, the column where the labels change from 4 to 9.
	std::shared_ptr<SharedImageSet> edgeImage()
	{
		return std::make_shared<SharedImageSet>(
		    makeFrame<float>(N, N, 1, 1, [](int x, int, int, int) { return x >= N / 2 ? 100.0 : 20.0; }));
	}
} // namespace

TEST(ConvolutionalCRFAlgorithm, RemovesStrayLabelsAndKeepsImageEdges)
{
	const auto labels = strayLabel();
	const auto image = edgeImage();
	ConvolutionalCRFAlgorithm crf(labels.get(), image.get());
	crf.p_smoothWeight = 5.0;
	crf.p_downsampling = 0;
	crf.p_radius = 2;
	auto out = runOk(crf).extractFirstImage();
	ASSERT_TRUE(out);
	EXPECT_EQ(out->modality(), Data::LABEL);
	EXPECT_EQ(out->get(0)->descriptor().pixelType, PixelType::UByte);
	// No exception is made for (2, 5), so the stray 9 has to become 4 while the border at x = 6
	// stays put. The input's own values 4 and 9 are expected, not class numbers.
	for (int y = 0; y < N; ++y)
		for (int x = 0; x < N; ++x)
			ASSERT_EQ((at<uint8_t>(*out, 0, x, y)), x >= N / 2 ? 9 : 4) << x << "," << y;
}

TEST(ConvolutionalCRFAlgorithm, WithoutPairwiseTermPredictionsComeBackAsTheyAre)
{
	// softmax(log(1 − p), log p) = p, and softmax(log p_c) = p_c for probabilities that sum to one.
	SharedImageSet binary(makeFrame<float>(5, 4, 1, 1, [](int x, int y, int, int) { return 0.1 + 0.04 * (x + 5 * y); }));
	// The channels sum to one at each x, for example 0.2 + 0.3 + 0.5 at x = 4. The logarithms stay
	// finite as well: binary runs from 0.1 to 0.1 + 0.04 · 19 = 0.86.
	SharedImageSet three(
	    makeFrame<float>(5, 4, 1, 3, [](int x, int, int, int c) { return c == 0   ? 0.2
		                                                                 : c == 1 ? 0.5 - 0.05 * x
		                                                                          : 0.3 + 0.05 * x; }));
	const auto image = std::make_shared<SharedImageSet>(makeFrame<float>(5, 4, 1, 1, [](int x, int, int, int) { return x; }));
	for (SharedImageSet* set : {&binary, &three})
	{
		ConvolutionalCRFAlgorithm crf(set, image.get());
		crf.p_smoothWeight = 0.0;
		auto out = runOk(crf).extractFirstImage();
		ASSERT_TRUE(out);
		const int channels = set->get(0)->descriptor().channels;
		ASSERT_EQ(out->get(0)->descriptor().channels, channels);
		for (int y = 0; y < 4; ++y)
			for (int x = 0; x < 5; ++x)
				for (int c = 0; c < channels; ++c)
					EXPECT_NEAR((at<float>(*out, 0, x, y, 0, c)), (at<float>(*set, 0, x, y, 0, c)), 1e-6);
	}
}

TEST(ConvolutionalCRFAlgorithm, SmoothsAPredictionTowardsItsNeighbours)
{
	// A low probability in a field of high ones rises; the field stays a probability.
	SharedImageSet prediction(makeFrame<float>(7, 7, 1, 1, [](int x, int y, int, int) { return x == 3 && y == 3 ? 0.2 : 0.9; }));
	const auto image = std::make_shared<SharedImageSet>(makeFrame<float>(7, 7, 1, 1, [](int, int, int, int) { return 1.0; }));
	ConvolutionalCRFAlgorithm crf(&prediction, image.get());
	crf.p_smoothWeight = 2.0;
	crf.p_downsampling = 0;
	auto out = runOk(crf).extractFirstImage();
	// Asks for a clear rise, to more than twice the input's 0.2, without requiring the neighbours'
	// 0.9.
	EXPECT_GT((at<float>(*out, 0, 3, 3)), 0.4f);
	EXPECT_LE((at<float>(*out, 0, 3, 3)), 1.0f);
	EXPECT_GT((at<float>(*out, 0, 0, 0)), 0.9f);
}

TEST(ConvolutionalCRFAlgorithm, RefusesUnusableSettings)
{
	const auto labels = strayLabel();
	const auto image = edgeImage();
	struct Case
	{
		const char* what;
		// Changes a single field of an otherwise default algorithm, so a refusal can be pinned on
		// that field. The labels 4 and 9 make two classes, and the three numbers in "0 1 1" cannot
		// fill a 2 × 2 table.
		std::function<void(ConvolutionalCRFAlgorithm&)> set;
	} cases[] = {{"radius", [](auto& a) { a.p_radius = 0; }},
	             {"odd downsampling", [](auto& a) { a.p_downsampling = 3; }},
	             {"appearance sigma", [](auto& a) { a.p_appearanceSigma = 0.0; }},
	             {"compatibilities", [](auto& a) { a.p_labelCompatibilites = "0 1 1"; }},
	             {"compatibility words", [](auto& a) { a.p_labelCompatibilites = "0 x; 1 0"; }}};
	for (const Case& c : cases)
	{
		ConvolutionalCRFAlgorithm crf(labels.get(), image.get());
		c.set(crf);
		crf.compute();
		EXPECT_EQ(crf.status(), Algorithm::InvalidParameters) << c.what;
		EXPECT_EQ(crf.takeOutput().size(), 0) << c.what;
	}
	// The counterpart to the refused rows: defaults with a complete 2 × 2 table succeed, here with
	// commas between the numbers.
	ConvolutionalCRFAlgorithm crf(labels.get(), image.get());
	crf.p_labelCompatibilites = "0, 1; 1, 0";
	crf.compute();
	EXPECT_EQ(crf.status(), Algorithm::Success);

	// A 3 × 3 image cannot be matched to the 12 × 12 labels, which counts as an input error, not a
	// settings error.
	SharedImageSet small(makeFrame<float>(3, 3, 1, 1, [](int, int, int, int) { return 0; }));
	ConvolutionalCRFAlgorithm mismatch(labels.get(), &small);
	mismatch.compute();
	EXPECT_EQ(mismatch.status(), Algorithm::IncompatibleInput);
}

TEST(ConvolutionalCRFAlgorithm, OfferedBySegmentationFactory)
{
	const auto factory = makeSegmentationAlgorithmFactory();
	const auto labels = strayLabel();
	const auto image = edgeImage();
	auto a = factory->create("Seg.ConvolutionalCRF", DataList{labels.get(), image.get()});
	ASSERT_NE(a, nullptr);
	EXPECT_NE(dynamic_cast<ConvolutionalCRFAlgorithm*>(a.get()), nullptr);
	// The label map alone is not enough, since the second image is a required input.
	EXPECT_EQ(factory->create("Seg.ConvolutionalCRF", DataList{labels.get()}), nullptr);
}
