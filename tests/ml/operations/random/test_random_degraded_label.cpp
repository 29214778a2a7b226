// The random degraded-label channel: the order of its draws against the same draws made by hand, the checks
// made before anything is drawn, and its keys.
#include "host/core/Random.h"
#include "ml/elements/ImageElement.h"
#include "ml/fixtures/IntensityTestUtils.h"
#include "ml/operations/random/RandomAddDegradedLabelAsChannelOperation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	/// An image of `frames` frames of 8 × 6 pixels of spacing (1, 2, 1) and a label map of one frame.
	DataItem labelledItem(int frames = 1)
	{
		std::vector<std::shared_ptr<SharedImage>> images;
		for (int f = 0; f < frames; ++f)
		{
			auto img = makeImage(PixelType::Float, 8, 6, 1, 1);
			// With 2 mm rows the 6 pixels of y span 12 mm, so points drawn from pixel counts
			// instead of millimetres would not match.
			img->setSpacing(Eigen::Vector3d(1, 2, 1));
			images.push_back(img);
		}
		DataItem item;
		item.set("image", setOf(images));
		std::vector<std::shared_ptr<SharedImage>> labels;
		// One label frame per image frame; the 48 ones fill 8 × 6 pixels.
		for (int f = 0; f < frames; ++f)
			labels.push_back(makeImage(PixelType::UByte, 8, 6, 1, 1, std::vector<double>(48, 1)));
		item.set("label", setOf(labels));
		// The tag sets the label apart from the input images: once "image" is popped, the refusal
		// lists no input image although this element is still there.
		item.get("label")->tagAsTarget();
		return item;
	}

	/// The draws of one item by hand: inversion, blob decision, count, points per frame, dilation.
	struct Drawn
	{
		bool invert = false;
		// Points of all frames in one flat list, frame after frame, so a frame's share is the size
		// divided by the number of frames.
		std::vector<Eigen::Vector3d> points;
		float dilation = 0.0f;
	};
	Drawn drawByHand(Random::Generator& g, double pInvert, double pNoBlobs, double mean, const std::vector<Eigen::Vector3d>& extents,
	                 const Eigen::Vector2d& dilation)
	{
		Drawn d;
		// The value is thrown away, but the call must stay: without it each later draw would come
		// from the wrong place in the sequence.
		g.getUniformReal(0.0f, 1.0f); // the gate
		d.invert = g.getBinomial(1, pInvert) > 0;
		int64_t n = 0;
		// The count is drawn only if the decision is not 1. An item without blobs therefore takes
		// no Poisson draw, and the dilation follows the decision directly.
		if (g.getBinomial(1, pNoBlobs) != 1)
			n = g.getPoisson<int64_t>(mean);
		// One count serves all frames, but each frame draws its own points, x, y, z in turn. Three
		// frames with n = 4 give 12 points from 36 draws.
		for (const Eigen::Vector3d& e : extents)
			for (int64_t k = 0; k < n; ++k)
			{
				Eigen::Vector3d p;
				// Points lie about the centre of the frame: an extent of 8 gives x from -4 to 4.
				for (int a = 0; a < 3; ++a)
					p[a] = g.getUniformReal(-e[a] / 2.0, e[a] / 2.0);
				d.points.push_back(p);
			}
		// Drawn last, as a double, and narrowed to float after the rounding, so the result is a
		// whole number; from the range (-1, 1) come -1, 0 or 1.
		d.dilation = float(std::round(g.getUniformReal(dilation[0], dilation[1])));
		return d;
	}
} // namespace

TEST(RandomAddDegradedLabelAsChannelOperation, DrawsInOrderForEveryItem)
{
	// The rows cover open probabilities, certain ones (0 and 1), an empty and a negative dilation
	// range, and a mean of 0. The third has a mean of 50 that must have no effect, as its items
	// never get blobs.
	const struct
	{
		float pNoBlobs, pInvert, mean;
		Eigen::Vector2d dilation;
		int frames;
	} rows[] = {
	    {0.1f, 0.2f, 4.0f, {1, 3}, 1},
	    {0.0f, 1.0f, 3.0f, {2, 2}, 3},
	    {1.0f, 0.0f, 50.0f, {0, 0}, 2},
	    {0.5f, 0.5f, 0.0f, {-1, 1}, 1},
	};
	for (const auto& r : rows)
	{
		SCOPED_TRACE(r.pNoBlobs);
		RandomAddDegradedLabelAsChannelOperation random(2.0f, r.pNoBlobs, r.pInvert, r.mean, false, r.dilation);
		random.seedRandomEngine(19);
		// This generator lives through all 30 calls, like the operation's own, so one draw too
		// many or too few in any item shows in the items after it.
		Random::Generator hand{uint64_t(19)};
		// Each frame of 8 × 6 pixels of spacing (1, 2, 1) spans 8 × 12 × 1 mm.
		const std::vector<Eigen::Vector3d> extents(size_t(r.frames), Eigen::Vector3d(8, 12, 1));
		int inverted = 0, withBlobs = 0;
		for (int call = 0; call < 30; ++call)
		{
			// A new item per call, because processing leaves the image with a second channel and
			// the check at the end of the loop expects exactly two.
			DataItem item = labelledItem(r.frames);
			random.process(item);
			const Drawn d = drawByHand(hand, r.pInvert, r.pNoBlobs, r.mean, extents, r.dilation);
			// ASSERT rather than EXPECT: after the first mismatch the two generators are out of
			// step, and later calls would only repeat the failure.
			ASSERT_EQ(random.twin().p_invert.value(), d.invert) << call;
			ASSERT_EQ(random.twin().p_blobCoordinates.value(), d.points) << call;
			ASSERT_EQ(random.twin().p_labelDilation.value(), d.dilation) << call;
			ASSERT_EQ(random.twin().p_blobCoordinates.value().size() % size_t(r.frames), 0u);
			for (const auto& p : d.points)
				ASSERT_TRUE(p.x() >= -4 && p.x() <= 4 && p.y() >= -6 && p.y() <= 6 && std::abs(p.z()) <= 0.5);
			// Rounding cannot leave the range because the rows use whole bounds; with a lower
			// bound of 1.2, a draw of 1.3 would round to 1 and fall below it.
			ASSERT_GE(d.dilation, float(std::min(r.dilation[0], r.dilation[1])));
			ASSERT_LE(d.dilation, float(std::max(r.dilation[0], r.dilation[1])));
			inverted += d.invert;
			withBlobs += !d.points.empty();
			// The item got its channel.
			ASSERT_EQ(sisOf(item, "image")->get(0)->descriptor().channels, 2);
		}
		// Only a certain decision gives an exact count, 0 or 30; for values in between, the
		// comparison with the hand draws is the check.
		if (r.pInvert == 0.0f || r.pInvert == 1.0f)
		{
			EXPECT_EQ(inverted, int(r.pInvert * 30));
		}
		// A Poisson count of mean 0 is 0, so such items have no points even when the decision
		// allows blobs.
		if (r.pNoBlobs == 1.0f || r.mean == 0.0f)
		{
			EXPECT_EQ(withBlobs, 0);
		}
	}
}

TEST(RandomAddDegradedLabelAsChannelOperation, DecidedProbabilitiesConsumeNothing)
{
	// Probabilities 0 and 1 decide without a draw: the gate and the dilation are all the item draws.
	RandomAddDegradedLabelAsChannelOperation random(2.0f, 1.0f, 1.0f, 10.0f, false, Eigen::Vector2d(0, 5));
	random.seedRandomEngine(3);
	DataItem item = labelledItem();
	random.process(item);
	Random::Generator hand{uint64_t(3)};
	hand.getUniformReal(0.0f, 1.0f);
	EXPECT_EQ(random.twin().p_labelDilation.value(), float(std::round(hand.getUniformReal(0.0, 5.0))));
	// Equal engine states show that the number of draws agrees, which equal values alone would
	// not. The mean of 10 must not cause a Poisson draw, since the blob decision is already
	// certain.
	EXPECT_EQ(random.randomEngine(), hand.engine());
	EXPECT_TRUE(random.twin().p_invert.value());
	EXPECT_TRUE(random.twin().p_blobCoordinates.value().empty());
}

TEST(RandomAddDegradedLabelAsChannelOperation, TheInputImageAndTheRangeAreCheckedBeforeAnyDraw)
{
	const std::string prefix = "[ML.RandomAddDegradedLabelAsChannelOperation] ";
	const auto twoImages = []
	{
		DataItem item = labelledItem();
		item.set("other", setOf(makeImage(PixelType::Float, 8, 6, 1, 1)));
		return item;
	};
	const auto onlyLabel = []
	{
		DataItem item = labelledItem();
		item.pop("image");
		return item;
	};
	// Items are held as functions so that each row builds its own just before use.
	const struct
	{
		std::string name;
		std::function<DataItem()> item;
		Eigen::Vector2d dilation;
		std::string error;
	} rows[] = {
	    {"two images", twoImages, {0, 0}, "Invalid number of input image elements, they are:image,other,"},
	    {"only a label", onlyLabel, {0, 0}, "Invalid number of input image elements, they are:"},
	    {"a reversed dilation range", [] { return labelledItem(); }, {3, 1}, "Invalid range for dilation"},
	};
	for (const auto& r : rows)
	{
		SCOPED_TRACE(r.name);
		// Probabilities of 0.5 need a draw, so an operation that drew before checking would leave
		// the engine in another state.
		RandomAddDegradedLabelAsChannelOperation random(2.0f, 0.5f, 0.5f, 3.0f, false, r.dilation);
		random.seedRandomEngine(5);
		// No dilation range of these rows can yield 7, so finding it afterwards shows that the
		// twin was not written.
		random.twin().p_labelDilation = 7.0f;
		DataItem item = r.item();
		EXPECT_EQ(operationError([&] { random.process(item); }), prefix + r.error);
		// Twin and generator as they were, but for the gate.
		Random::Generator hand{uint64_t(5)};
		hand.getUniformReal(0.0f, 1.0f);
		EXPECT_EQ(random.randomEngine(), hand.engine());
		EXPECT_FALSE(random.twin().p_invert.value());
		EXPECT_EQ(random.twin().p_labelDilation.value(), 7.0f);
		EXPECT_EQ(sisOf(item, "label")->get(0)->descriptor().channels, 1);
	}

	// "apply_to" naming one of two images makes it the input.
	RandomAddDegradedLabelAsChannelOperation random(2.0f, 0.0f, 0.0f, 1.0f);
	// The label has to be named too, as the operation needs it beside the input; "image" is left
	// out and no longer counts.
	random.setActiveFields(std::set<std::string>{"other", "label"});
	DataItem item = twoImages();
	random.process(item);
	EXPECT_EQ(sisOf(item, "other")->get(0)->descriptor().channels, 2);
}

TEST(RandomAddDegradedLabelAsChannelOperation, KeysProbabilityAndFactoryValues)
{
	initialisedPlugin();
	auto made = getCppOperationFactory()->create("RandomAddDegradedLabelAsChannel", std::nullopt);
	// The cast gives null for another type, and the ASSERT stops the test before the pointer is
	// used. `made` keeps the ownership.
	auto* random = dynamic_cast<RandomAddDegradedLabelAsChannelOperation*>(made.get());
	ASSERT_TRUE(random);
	EXPECT_EQ(random->twin().p_blobRadius.value(), 5.0f);
	EXPECT_EQ(random->p_probabilityNoBlobs.value(), 0.1f);
	EXPECT_EQ(random->p_probabilityInvert.value(), 0.0f);
	EXPECT_EQ(random->p_meanNumBlobs.value(), 100.0f);
	EXPECT_FALSE(random->twin().p_onlyPositive.value());
	EXPECT_EQ(random->p_dilationRange.value(), Eigen::Vector2d::Zero());

	// A configured probability has no effect; the twin's keys come through.
	Properties p;
	p.setParam("probability", 0.3);
	p.setParam("blob_radius", 3.0f);
	p.setParam("only_positive", true);
	p.setParam("dilation_range", Eigen::Vector2d(1, 2));
	ASSERT_TRUE(random->configure(p));
	EXPECT_EQ(random->p_probability.value(), 1.0);
	EXPECT_EQ(random->twin().p_blobRadius.value(), 3.0f);
	EXPECT_TRUE(random->twin().p_onlyPositive.value());
	const Properties written = random->configuration();
	// Values drawn per item belong to the twin's state and are not written out; the range they
	// come from is.
	for (const char* drawn : {"invert", "blob_coordinates", "label_dilation"})
		EXPECT_FALSE(written.contains(drawn)) << drawn;
	EXPECT_TRUE(written.contains("dilation_range"));

	// Probabilities outside [0, 1] and means that are no count are refused before any item.
	const struct
	{
		const char* key;
		float value;
	} refused[] = {{"probability_invert", 1.5f},
	               {"probability_no_blobs", -0.1f},
	               {"probability_invert", std::numeric_limits<float>::quiet_NaN()},
	               {"mean_num_blobs", -1.0f},
	               {"mean_num_blobs", std::numeric_limits<float>::infinity()}};
	for (const auto& r : refused)
	{
		RandomAddDegradedLabelAsChannelOperation op;
		Properties bad;
		bad.setParam("blob_radius", 2.0f);
		bad.setParam(r.key, r.value);
		// A new capture per row: "probability_invert" occurs twice, and a message kept from the
		// first row would satisfy the second.
		Log::ScopedCapture log;
		EXPECT_FALSE(op.configure(bad)) << r.key << " " << r.value;
		EXPECT_TRUE(log->contains(std::string("Parameter '") + r.key + "' must", Log::Error)) << r.key;
	}
	// A reversed dilation range is refused before any item, in the words the sampler would throw.
	Properties reversed;
	reversed.setParam("blob_radius", 2.0f);
	reversed.setParam("dilation_range", Eigen::Vector2d(3, 1));
	Log::ScopedCapture log;
	EXPECT_FALSE(RandomAddDegradedLabelAsChannelOperation().configure(reversed));
	EXPECT_TRUE(log->contains("Invalid range for dilation", Log::Error));
}
