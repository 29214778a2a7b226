// ForegroundGuidedLabelUpsampling: construction and registration, the refused inputs, the fusion of class
// probabilities under the foreground decision and the boundary refinement, against labels derived by hand.
#include "host/gl/GlTest.h"
#include "ml/data/BoundingBoxSet.h"
#include "ml/data/KeypointSet.h"
#include "ml/elements/ImageElement.h"
#include "ml/fixtures/IntensityTestUtils.h"
#include "ml/operations/labels/ForegroundGuidedLabelUpsamplingOperation.h"
#include "ml/support/Exceptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	using Upsampling = ForegroundGuidedLabelUpsamplingOperation;
	const std::string Prefix = "[ML.ForegroundGuidedLabelUpsamplingOperation] ";

	/// A float image of one grid; `values` hold `channels` interleaved values per pixel.
	std::shared_ptr<SharedImage> floatImage(const Eigen::Vector3i& size, int channels, const std::vector<double>& values,
	                                        const Eigen::Vector3d& spacing = Eigen::Vector3d::Ones())
	{
		auto img = makeImage(PixelType::Float, size.x(), size.y(), size.z(), channels, values);
		img->setSpacing(spacing);
		return img;
	}

	/// A softmax-like image from one list of pixel values per channel (channel 0 the background).
	std::shared_ptr<SharedImage> softmaxImage(const Eigen::Vector3i& size, const std::vector<std::vector<double>>& channels,
	                                          const Eigen::Vector3d& spacing = Eigen::Vector3d::Ones())
	{
		std::vector<double> values;
		for (size_t p = 0; p < channels[0].size(); ++p)
			for (const auto& c : channels)
				values.push_back(c[p]);
		return floatImage(size, int(channels.size()), values, spacing);
	}

	DataItem predictionItem(std::shared_ptr<SharedImageSet> sigmoid, std::shared_ptr<SharedImageSet> softmax)
	{
		DataItem item;
		item.set("highResSigmoid", std::move(sigmoid));
		item.set("lowResSoftmax", std::move(softmax));
		return item;
	}

	std::vector<std::string> fieldsOf(const DataItem& item)
	{
		std::vector<std::string> names;
		for (const auto& entry : item.elements())
			names.push_back(entry.first);
		return names;
	}

	Upsampling withSettings(float weight, bool applySigmoid = true, int maxIterations = 0, double smoothing = 1.0,
	                        std::optional<std::vector<int>> addOnly = std::nullopt)
	{
		return Upsampling({"highResSigmoid", "lowResSoftmax"}, std::nullopt, true, applySigmoid, weight, maxIterations, smoothing, addOnly);
	}

	/// The label map an operation leaves under "highResSigmoid".
	std::vector<std::vector<double>> labelsAfter(Upsampling& op, DataItem& item)
	{
		op.process(item);
		std::vector<std::vector<double>> frames;
		for (const auto& frame : sisOf(item, "highResSigmoid")->images())
			frames.push_back(stored(*frame));
		return frames;
	}

	// ---- the fusion example: eight pixels, channels background, class 1, class 2 ----
	const Eigen::Vector3i Row(4, 2, 1);
	const std::vector<double> Sigmoid = {0.9, 0.9, 0.5, 0.2, 0.8, 0.9, 0.95, 0.7};
	const std::vector<double> Background = {0.1, 0.1, 0.6, 0.1, 0.9, 0.1, 0.9, 0.4};
	const std::vector<double> Class1 = {0.6, 0.2, 0.3, 0.5, 0.05, 0.0, 0.4, 0.3};
	const std::vector<double> Class2 = {0.3, 0.7, 0.1, 0.3, 0.05, 0.0, 0.5, 0.3};

	/// Two labels on an 8 x 8 grid: 1 left of x = 4, 2 from there on, and a bump of label 1 at (4, 3).
	std::vector<double> bumpedBorder(bool withBump)
	{
		std::vector<double> labels;
		for (int y = 0; y < 8; ++y)
			for (int x = 0; x < 8; ++x)
				labels.push_back(x < 4 || (withBump && x == 4 && y == 3) ? 1 : 2);
		return labels;
	}

	/// An item whose arg-max map is `labels` (values 0 to 2): sigmoid 1 everywhere, background 0, class k certain
	/// where the label is k.
	DataItem itemWithArgMax(const Eigen::Vector3i& size, const std::vector<double>& labels)
	{
		std::vector<double> c1, c2;
		for (double l : labels)
		{
			c1.push_back(l == 1 ? 1.0 : 0.0);
			c2.push_back(l == 2 ? 1.0 : 0.0);
		}
		return predictionItem(setOf(floatImage(size, 1, std::vector<double>(labels.size(), 1.0))),
		              setOf(softmaxImage(size, {std::vector<double>(labels.size(), 0.0), c1, c2})));
	}
} // namespace

TEST(ForegroundGuidedLabelUpsampling, CreatedByNameWithItsDefaults)
{
	// Only "apply_to" given: every other setting keeps its default, and the operation works on an item.
	Properties p;
	p.setParam("apply_to", std::vector<std::string>{"s", "p"});
	std::unique_ptr<Operation> created = registeredOperations().create("ForegroundGuidedLabelUpsampling", p);
	auto* op = dynamic_cast<Upsampling*>(created.get());
	ASSERT_NE(op, nullptr);
	EXPECT_EQ(op->name(), "ForegroundGuidedLabelUpsamplingOperation");
	EXPECT_EQ(op->processingPolicy(), Operation::ProcessingPolicy::Everything);
	EXPECT_EQ(op->p_applyTo.value(), (std::vector<std::string>{"s", "p"}));
	EXPECT_FALSE(op->p_outputField.value().has_value());
	EXPECT_TRUE(op->p_removeFields.value());
	EXPECT_TRUE(op->p_applySigmoid.value());
	EXPECT_EQ(op->p_guidanceWeight.value(), 1.0f);
	EXPECT_EQ(op->p_boundaryRefinementMaxIter.value(), 3);
	EXPECT_EQ(op->p_boundaryRefinementSmooth.value(), 1.0);
	EXPECT_TRUE(op->p_boundaryRefinementAddOnly.value().empty());
	EXPECT_TRUE(op->doesNotModifyInput());
	EXPECT_TRUE(op->supportedDevices().channelBatches);
	// (The refinement runs with half kernel 1: weights 0.107, 0.787, 0.107, so the bump keeps 0.107 + 0.787^2 = 0.73
	// of its own class and stays.)
	op->setComputingDevice(ComputingDevice::ForceCPU);
	DataItem bump = itemWithArgMax({8, 8, 1}, bumpedBorder(true));
	DataItem item;
	item.set("s", bump.pop("highResSigmoid"));
	item.set("p", bump.pop("lowResSoftmax"));
	op->process(item);
	EXPECT_EQ(fieldsOf(item), std::vector<std::string>{"s"});
	EXPECT_EQ(stored(*sisOf(item, "s")->get(0)), bumpedBorder(true));

	// A weight outside [0, 1] is accepted when configured and refused when processing.
	p.setParam("guidance_weight", 1.5);
	auto outside = registeredOperations().create("ForegroundGuidedLabelUpsampling", p);
	ASSERT_NE(outside, nullptr);
	DataItem untouched = predictionItem(setOf(floatImage(Row, 1, Sigmoid)), setOf(softmaxImage(Row, {Background, Class1, Class2})));
	EXPECT_EQ(thrown([&] { outside->process(untouched); }), Prefix + "Guidance weight must be in [0, 1].");

	// "apply_to" is required although the constructor has a default.
	Log::ScopedCapture log(Log::Error);
	EXPECT_EQ(registeredOperations().create("ForegroundGuidedLabelUpsampling", Properties()), nullptr);
	EXPECT_TRUE(log->contains("Missing required configure parameter 'apply_to'"));
	Upsampling defaults;
	EXPECT_EQ(defaults.p_applyTo.value(), (std::vector<std::string>{"highResSigmoid", "lowResSoftmax"}));
	EXPECT_EQ(Upsampling({"a", "b"}, "out", false, false, 0.25f, 5, 2.0, std::vector<int>{}).p_boundaryRefinementAddOnly.value(),
	          defaults.p_boundaryRefinementAddOnly.value());

	// Only whole items are processed.
	const std::string refused = Prefix + "Only top level `void process(DataItem&)` is supported";
	auto images = setOf(floatImage(Row, 1, {}));
	EXPECT_EQ(thrown([&] { op->process(images); }), refused);
	EXPECT_EQ(thrown([&] { op->process(std::make_shared<KeypointSet>()); }), refused);
	EXPECT_EQ(thrown([&] { op->process(std::make_shared<BoundingBoxSet>()); }), refused);
	EXPECT_EQ(thrown([&] { op->process(images->clone()); }), refused);
	EXPECT_EQ(op->process(std::unique_ptr<SharedImageSet>()), nullptr);
}

TEST(ForegroundGuidedLabelUpsampling, RefusesInputsBeforeTheItemChanges)
{
	struct Case
	{
		const char* what;
		std::function<Upsampling()> make;
		std::function<void(DataItem&)> change;
		std::string message; // the start of the message after the prefix
	};
	const auto sigmoidOf = [](int channels, int frames = 1)
	{
		std::vector<std::shared_ptr<SharedImage>> images;
		for (int i = 0; i < frames; ++i)
			images.push_back(floatImage(Row, channels, {}));
		return setOf(images);
	};
	const auto weight = [](float w) { return [w] { return withSettings(w); }; };
	const auto none = [](DataItem&) {};
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const std::vector<Case> cases = {
	    {"a weight above 1", weight(1.5f), none, "Guidance weight must be in [0, 1]."},
	    {"a negative weight", weight(-0.1f), none, "Guidance weight must be in [0, 1]."},
	    {"a weight that is not a number", weight(nan), none, "Guidance weight must be in [0, 1]."},
	    {"a missing field",
	     [] {
		     return Upsampling({"highResSigmoid", "missing"});
	     },
	     none, "Fields do not exist in the item (missing) or are not of type Image. Item has fields: "},
	    {"three fields",
	     [] {
		     return Upsampling({"highResSigmoid", "lowResSoftmax", "highResSigmoid"});
	     },
	     none, "Require two active fields. Got: highResSigmoid, lowResSoftmax, highResSigmoid. Available fields: "},
	    {"an empty output name",
	     [] {
		     return Upsampling({"highResSigmoid", "lowResSoftmax"}, std::string());
	     },
	     none, "No output field name specified."},
	    {"a field that is no image",
	     [] {
		     return Upsampling({"points", "lowResSoftmax"});
	     },
	     [](DataItem& item) { item.set("points", KeypointSet()); }, "Field points is not an image."},
	    {"a sigmoid of three channels", weight(1.0f), [&](DataItem& item) { item.set("highResSigmoid", sigmoidOf(3)); },
	     "Expected single-channel sigmoid-like image for highResSigmoid"},
	    {"a softmax of one channel", weight(1.0f), [&](DataItem& item) { item.set("lowResSoftmax", sigmoidOf(1)); },
	     "Expected multi-channel softmax-like image for lowResSoftmax"},
	    {"frame counts that differ", weight(1.0f), [&](DataItem& item) { item.set("highResSigmoid", sigmoidOf(1, 2)); },
	     "Number of frames in the images do not match."},
	    {"more classes than 8 bits hold", weight(1.0f), [&](DataItem& item) { item.set("lowResSoftmax", sigmoidOf(257)); },
	     "The softmax-like image lowResSoftmax has 257 channels, but the 8-bit label map holds class indices up to 255 (at most 256 "
	     "channels)."},
	    {"a grid the resampler cannot take", weight(1.0f),
	     [&](DataItem& item)
	     {
		     auto flat = sigmoidOf(1);
		     Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		     m(2, 2) = 0.0;
		     flat->get(0)->setMatrix(m);
		     item.set("highResSigmoid", flat);
	     },
	     "Resampling the softmax-like image onto the grid of the sigmoid-like image gave no image set."},
	};
	for (const Case& c : cases)
	{
		DataItem item = predictionItem(setOf(floatImage(Row, 1, Sigmoid)), setOf(softmaxImage(Row, {Background, Class1, Class2})));
		c.change(item);
		const std::vector<std::string> fields = fieldsOf(item);
		std::vector<const DataElement*> elements;
		for (const auto& e : item.elements())
			elements.push_back(e.second.get());
		Upsampling op = c.make();
		op.setComputingDevice(ComputingDevice::ForceCPU);
		const std::string message = thrown([&] { op.process(item); });
		EXPECT_EQ(message.substr(0, Prefix.size() + c.message.size()), Prefix + c.message) << c.what;
		EXPECT_EQ(fieldsOf(item), fields) << c.what;
		for (size_t i = 0; i < elements.size(); ++i)
			EXPECT_EQ(item.elements().begin()[i].second.get(), elements[i]) << c.what;
	}

	// The messages list the item's fields (in no fixed order).
	DataItem item = predictionItem(setOf(floatImage(Row, 1, Sigmoid)), setOf(softmaxImage(Row, {Background, Class1, Class2})));
	Upsampling missing({"highResSigmoid", "missing"});
	const std::string listed = thrown([&] { missing.process(item); });
	EXPECT_NE(listed.find("highResSigmoid"), std::string::npos);
	EXPECT_NE(listed.find("lowResSoftmax"), std::string::npos);

	// A refinement that fails leaves the item as it was too: a smoothing of 4 pixels needs a kernel of 9 on an
	// image of 8.
	DataItem tooSmall = itemWithArgMax({8, 8, 1}, bumpedBorder(true));
	sisOf(tooSmall, "highResSigmoid")->get(0)->setSpacing(Eigen::Vector3d(1, 2, 1));
	sisOf(tooSmall, "lowResSoftmax")->get(0)->setSpacing(Eigen::Vector3d(1, 2, 1));
	Upsampling refining = withSettings(1.0f, true, 3, 4.0);
	refining.setComputingDevice(ComputingDevice::ForceCPU);
	EXPECT_EQ(thrown([&] { refining.process(tooSmall); }).rfind("[ML.SmoothOperation] Kernel size is too large", 0), 0u);
	EXPECT_EQ(fieldsOf(tooSmall), (std::vector<std::string>{"highResSigmoid", "lowResSoftmax"}));
	EXPECT_EQ(sisOf(tooSmall, "highResSigmoid")->get(0)->descriptor().pixelType, PixelType::Float);
}

TEST(ForegroundGuidedLabelUpsampling, FusesTheGatedArgMaxOfTheClasses)
{
	// Pixels (S; background, class 1, class 2), by hand:
	//   0 (0.9; 0.1, 0.6, 0.3)  1 (0.9; 0.1, 0.2, 0.7)  2 (0.5; 0.6, 0.3, 0.1)   3 (0.2; 0.1, 0.5, 0.3)
	//   4 (0.8; 0.9, tie 0.05)  5 (0.9; 0.1, all 0)    6 (0.95; 0.9, 0.4, 0.5)   7 (0.7; 0.4, tie 0.3)
	// w = 1: foreground where S >= 0.5 (pixel 2 exactly); w = 0: where B <= 0.5; w = 0.5: where 0.5 S + 0.5 (1 - B) >= 0.5
	// (pixels 0, 1, 3, 5, 6, 7); without the gate every pixel with a positive class. Ties go to class 1, no positive
	// class gives 0. With two channels a pixel is 1 where class 1 is gated and positive.
	struct Case
	{
		const char* what;
		float weight;
		bool applySigmoid;
		bool twoChannels;
		std::vector<double> expected;
	};
	const Case cases[] = {
	    {"sigmoid alone", 1.0f, true, false, {1, 2, 1, 0, 1, 0, 2, 1}},
	    {"background alone", 0.0f, true, false, {1, 2, 0, 1, 0, 0, 0, 1}},
	    {"both halves", 0.5f, true, false, {1, 2, 0, 1, 0, 0, 2, 1}},
	    {"no gate", 0.5f, false, false, {1, 2, 1, 1, 1, 0, 2, 1}},
	    {"no gate ignores the weight", 1.0f, false, false, {1, 2, 1, 1, 1, 0, 2, 1}},
	    {"one class", 1.0f, true, true, {1, 1, 1, 0, 1, 0, 1, 1}},
	};
	for (const Case& c : cases)
	{
		std::vector<std::vector<double>> channels = {Background, Class1, Class2};
		if (c.twoChannels)
			channels.pop_back();
		DataItem item = predictionItem(setOf(floatImage(Row, 1, Sigmoid)), setOf(softmaxImage(Row, channels)));
		Upsampling op = withSettings(c.weight, c.applySigmoid);
		EXPECT_EQ(labelsAfter(op, item), (std::vector<std::vector<double>>{c.expected})) << c.what;
		const SharedImage& labels = *sisOf(item, "highResSigmoid")->get(0);
		EXPECT_EQ(labels.descriptor().pixelType, PixelType::UByte);
		EXPECT_EQ(labels.modality(), Data::LABEL);
	}
}

TEST(ForegroundGuidedLabelUpsampling, FusesEveryFrameOfTwoAndThreeDimensionalSets)
{
	// Frame 0 holds the example above, frame 1 the same with the classes swapped, frame 2 (2-D only) nothing
	// certain: every frame is fused on its own grid and placed where its sigmoid frame lies.
	const std::vector<double> sigmoidOnly = {1, 2, 1, 0, 1, 0, 2, 1};
	const std::vector<double> swapped = {2, 1, 2, 0, 1, 0, 1, 1};
	const std::vector<double> zeros(8, 0.0);
	for (const Eigen::Vector3i& size : {Row, Eigen::Vector3i(2, 2, 2)})
	{
		std::vector<std::shared_ptr<SharedImage>> sigmoids, softmaxes;
		sigmoids.push_back(floatImage(size, 1, Sigmoid));
		softmaxes.push_back(softmaxImage(size, {Background, Class1, Class2}));
		sigmoids.push_back(floatImage(size, 1, Sigmoid, Eigen::Vector3d(0.5, 0.5, 0.5)));
		softmaxes.push_back(softmaxImage(size, {Background, Class2, Class1}, Eigen::Vector3d(0.5, 0.5, 0.5)));
		if (size.z() == 1)
		{
			sigmoids.push_back(floatImage(size, 1, Sigmoid));
			softmaxes.push_back(softmaxImage(size, {Background, zeros, zeros}));
		}
		Eigen::Matrix4d placed = Eigen::Matrix4d::Identity();
		placed.block<3, 1>(0, 3) << 4, -2, 1;
		for (auto* frames : {&sigmoids, &softmaxes})
			(*frames)[1]->setMatrix(placed);
		DataItem item = predictionItem(setOf(sigmoids), setOf(softmaxes));
		Upsampling op = withSettings(1.0f);
		std::vector<std::vector<double>> expected = {sigmoidOnly, swapped};
		if (size.z() == 1)
			expected.push_back({0, 0, 0, 0, 0, 0, 0, 0});
		EXPECT_EQ(labelsAfter(op, item), expected) << size.transpose();
		const auto labels = sisOf(item, "highResSigmoid");
		for (int i = 0; i < labels->size(); ++i)
		{
			EXPECT_TRUE(labels->get(i)->matrix().isApprox(sigmoids[size_t(i)]->matrix()));
			EXPECT_EQ(labels->get(i)->descriptor().spacing, sigmoids[size_t(i)]->descriptor().spacing);
		}
	}
}

TEST(ForegroundGuidedLabelUpsampling, ResamplesTheClassesOntoTheSigmoidGrid)
{
	// Classes on a 2 x 2 grid of 2 mm, class 1 in the left column and class 2 in the right one, onto a 4 x 4 grid of
	// 1 mm over the same extent: interpolated linearly, the left two columns are mostly class 1, the right two class 2.
	DataItem item = predictionItem(setOf(floatImage({4, 4, 1}, 1, std::vector<double>(16, 1.0))),
	                       setOf(softmaxImage({2, 2, 1}, {{0, 0, 0, 0}, {1, 0, 1, 0}, {0, 1, 0, 1}}, Eigen::Vector3d(2, 2, 1))));
	Upsampling op = withSettings(1.0f);
	const auto labels = labelsAfter(op, item);
	EXPECT_EQ(labels, (std::vector<std::vector<double>>{{1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2}}));
	EXPECT_EQ(sisOf(item, "highResSigmoid")->get(0)->descriptor().dimensions(), Eigen::Vector3i(4, 4, 1));
}

TEST(ForegroundGuidedLabelUpsampling, StoresTheLabelMapWhereAsked)
{
	struct Case
	{
		std::optional<std::string> output;
		bool removeFields;
		std::vector<std::string> fields;
		std::string labelField;
	};
	const Case cases[] = {
	    {std::nullopt, true, {"image", "highResSigmoid"}, "highResSigmoid"},
	    {std::nullopt, false, {"image", "highResSigmoid", "lowResSoftmax"}, "highResSigmoid"},
	    {"labels", true, {"image", "labels"}, "labels"},
	    {"labels", false, {"image", "highResSigmoid", "lowResSoftmax", "labels"}, "labels"},
	    {"lowResSoftmax", true, {"image", "lowResSoftmax"}, "lowResSoftmax"},
	    {"image", false, {"image", "highResSigmoid", "lowResSoftmax"}, "image"},
	};
	for (const Case& c : cases)
	{
		DataItem item;
		const auto image = setOf(floatImage(Row, 1, {}));
		item.set("image", image);
		const auto sigmoid = setOf(floatImage(Row, 1, Sigmoid));
		item.set("highResSigmoid", sigmoid);
		item.set("lowResSoftmax", setOf(softmaxImage(Row, {Background, Class1, Class2})));
		Upsampling op({"highResSigmoid", "lowResSoftmax"}, c.output, c.removeFields, true, 1.0f, 0);
		op.process(item);
		EXPECT_EQ(fieldsOf(item), c.fields) << c.labelField;
		EXPECT_EQ(stored(*sisOf(item, c.labelField)->get(0)), (std::vector<double>{1, 2, 1, 0, 1, 0, 2, 1})) << c.labelField;
		EXPECT_EQ(sisOf(item, c.labelField)->get(0)->descriptor().pixelType, PixelType::UByte);
		if (!c.removeFields && c.labelField != "highResSigmoid")
		{
			EXPECT_EQ(sisOf(item, "highResSigmoid"), sigmoid) << "the inputs are left as they were";
			EXPECT_EQ(stored(*sigmoid->get(0)), asFloats(Sigmoid));
		}
	}
}

TEST(ForegroundGuidedLabelUpsampling, RefinementMovesBordersTowardTheSmoothedMajority)
{
	// Half kernel 2 (spacing 1 mm, factor 1, smoothing 2): 5 taps of weights proportional to exp(-k^2 / 2), i.e.
	// 0.054, 0.244, 0.403, 0.244, 0.054. In 2-D a voxel's own weight is 0.403^2 = 0.16, a face neighbour's 0.10.
	struct Case
	{
		const char* what;
		Eigen::Vector3i size;
		std::vector<double> argMax, expected;
		std::optional<std::vector<int>> addOnly;
		std::vector<std::string> logged;
	};
	std::vector<double> island(343, 2.0), filled(343, 2.0);
	island[171] = 1; // the centre of 7 x 7 x 7
	std::vector<double> apart(64, 0.0);
	for (int y = 0; y < 8; ++y)
		apart[size_t(y * 8)] = 1, apart[size_t(y * 8 + 7)] = 2;
	const Case cases[] = {
	    // The bump has class 1 on 0.30 + 0.16 = 0.46 of its neighbourhood: it goes back to class 2. The straight border
	    // keeps 0.70 on each side; iteration 1 changes nothing.
	    {"a bump in a straight border",
	     {8, 8, 1},
	     bumpedBorder(true),
	     bumpedBorder(false),
	     std::nullopt,
	     {"Refinement for upsampling factors: 1", "Smoothing image with kernel size: 2 2 2", "Boundary refinement iteration: 1",
	      "Stopping refinement as no change detected in iteration 1"}},
	    // Class 1 is add-only: the bump is never released, and no voxel of class 2 goes to class 1 (at most 0.40).
	    {"an add-only bump",
	     {8, 8, 1},
	     bumpedBorder(true),
	     bumpedBorder(true),
	     std::vector<int>{1, 5},
	     {"Using add-only labels: 1, 5", "Stopping refinement as no change detected in iteration 0"}},
	    // A voxel of class 1 inside class 2 in 3-D has 0.403^3 = 0.065 of class 1: it vanishes.
	    {"an island in a volume", {7, 7, 7}, island, filled, std::nullopt, {"Stopping refinement as no change detected in iteration 1"}},
	    // Classes that never touch give no boundary.
	    {"classes apart", {8, 8, 1}, apart, apart, std::nullopt, {"Stopping refinement as no change detected in iteration 0"}},
	    {"one class", {7, 7, 7}, filled, filled, std::nullopt, {"No label boundaries present, nothing to refine."}},
	};
	for (const Case& c : cases)
	{
		DataItem item = itemWithArgMax(c.size, c.argMax);
		Upsampling op = withSettings(1.0f, true, 3, 2.0, c.addOnly);
		op.setComputingDevice(ComputingDevice::ForceCPU);
		Log::ScopedCapture log;
		EXPECT_EQ(labelsAfter(op, item), (std::vector<std::vector<double>>{c.expected})) << c.what;
		for (const std::string& line : c.logged)
			EXPECT_TRUE(log->contains(line)) << c.what << ": " << line;
		EXPECT_EQ(log->contains("Boundary refinement iteration: 2"), false) << c.what;
	}

	// Without refinement the arg-max map is stored, and nothing of the refinement is logged.
	for (const auto& off : {std::make_pair(0, 2.0), std::make_pair(3, 0.0)})
	{
		DataItem item = itemWithArgMax({8, 8, 1}, bumpedBorder(true));
		Upsampling op = withSettings(1.0f, true, off.first, off.second);
		Log::ScopedCapture log;
		EXPECT_EQ(labelsAfter(op, item), (std::vector<std::vector<double>>{bumpedBorder(true)}));
		EXPECT_FALSE(log->contains("Refinement for upsampling factors"));
	}
}

TEST(ForegroundGuidedLabelUpsampling, RefinementSmoothsEachFrameWithItsOwnFactor)
{
	// Frame 0: classes on the sigmoid's grid (factor 1); frame 1: on a grid of half the pixels at twice the spacing
	// (factor 2). The half kernel is spacing x smoothing x factor.
	std::vector<double> c1(100, 0.0), c2(100, 0.0), d1(25, 0.0), d2(25, 0.0);
	for (int i = 0; i < 100; ++i)
		(i % 10 < 5 ? c1 : c2)[size_t(i)] = 1.0;
	for (int i = 0; i < 25; ++i)
		(i % 5 < 2 ? d1 : d2)[size_t(i)] = 1.0;
	const Eigen::Vector3i size(10, 10, 1);
	DataItem item = predictionItem(setOf({floatImage(size, 1, std::vector<double>(100, 1.0)), floatImage(size, 1, std::vector<double>(100, 1.0))}),
	                       setOf({softmaxImage(size, {std::vector<double>(100, 0.0), c1, c2}),
	                              softmaxImage({5, 5, 1}, {std::vector<double>(25, 0.0), d1, d2}, Eigen::Vector3d(2, 2, 2))}));
	Upsampling op = withSettings(1.0f, true, 1, 1.0);
	op.setComputingDevice(ComputingDevice::ForceCPU);
	Log::ScopedCapture log;
	op.process(item);
	EXPECT_TRUE(log->contains("Refinement for upsampling factors: 1, 2"));
	EXPECT_TRUE(log->contains("Smoothing image with kernel size: 1 1 1"));
	EXPECT_TRUE(log->contains("Smoothing image with kernel size: 2 2 2"));
	EXPECT_EQ(sisOf(item, "highResSigmoid")->size(), 2);
}

TEST(ForegroundGuidedLabelUpsampling, RefinementRefusesInputsItCannotRefine)
{
	const Eigen::Vector3i size(8, 8, 1);
	const auto foreground = setOf(floatImage(size, 1, {}));
	const auto labelsOf = [&](PixelType type, const Eigen::Vector3i& s = Eigen::Vector3i(8, 8, 1))
	{
		std::vector<double> v(size_t(s.prod()), 1.0);
		v[0] = 2;
		return setOf(makeImage(type, s.x(), s.y(), s.z(), 1, v));
	};
	const auto labels = labelsOf(PixelType::UByte);
	auto volume = setOf(floatImage({8, 8, 8}, 1, {}));
	auto shiftedLabels = labelsOf(PixelType::UByte, {8, 8, 8});
	Eigen::Matrix4d moved = Eigen::Matrix4d::Identity();
	moved(0, 3) = 1e-3;
	shiftedLabels->get(0)->setMatrix(moved);
	struct Case
	{
		const SharedImageSet* foreground;
		const SharedImageSet* labels;
		uint64_t iterations;
		std::vector<double> factors;
		double smoothing;
		std::vector<int> addOnly;
		std::string message;
	};
	const auto twoFrames = setOf({floatImage(size, 1, {}), floatImage(size, 1, {})});
	const auto wide = setOf(floatImage({9, 8, 1}, 1, {}));
	const auto twoChannels = setOf(floatImage(size, 2, {}));
	const auto floatLabels = labelsOf(PixelType::Float);
	const auto row = setOf(floatImage({8, 1, 1}, 1, {}));
	const auto rowLabels = labelsOf(PixelType::UByte, {8, 1, 1});
	const Case cases[] = {
	    {nullptr, labels.get(), 1, {1}, 1, {}, "Input images are missing."},
	    {twoFrames.get(), labels.get(), 1, {1, 1}, 1, {}, "Input images must have the same size."},
	    {twoChannels.get(), labels.get(), 1, {1}, 1, {}, "Input images must be single-channel images."},
	    {wide.get(), labels.get(), 1, {1}, 1, {}, "Input images are not compatible."},
	    {volume.get(), shiftedLabels.get(), 1, {1}, 1, {}, "Input images must share the same matrix."},
	    {foreground.get(), floatLabels.get(), 1, {1}, 1, {}, "Label maps must be 8-bit unsigned images."},
	    {foreground.get(), labels.get(), 1, {1}, 0, {}, "Smoothing factor must be greater than 0."},
	    {foreground.get(),
	     labels.get(),
	     1,
	     {1, 2},
	     1,
	     {},
	     "Upsampling factors must match the number of images, got 2 factors for 1 images."},
	    {foreground.get(), labels.get(), 1, {1}, 1, {3, -2, 0}, "Add-only labels must be greater than 0. Smallest label value: -2."},
	    {row.get(), rowLabels.get(), 1, {1}, 1, {}, "Only 2D and 3D images are supported."},
	};
	Upsampling op;
	op.setComputingDevice(ComputingDevice::ForceCPU);
	for (const Case& c : cases)
	{
		Log::ScopedCapture log;
		EXPECT_EQ(op.boundaryRefinement(c.foreground, c.labels, c.iterations, c.factors, c.smoothing, c.addOnly), nullptr) << c.message;
		EXPECT_TRUE(log->contains(c.message, Log::Error)) << c.message;
	}

	// In 2-D the matrices are not compared; no iteration returns the labels as they are; all classes add-only
	// release nothing.
	auto flatMoved = labelsOf(PixelType::UByte);
	flatMoved->get(0)->setMatrix(moved);
	Log::ScopedCapture log;
	for (const auto& [set, iterations, addOnly] :
	     {std::make_tuple(flatMoved, uint64_t(0), std::vector<int>{}), std::make_tuple(labels, uint64_t(2), std::vector<int>{1, 2, 9})})
	{
		auto refined = op.boundaryRefinement(foreground.get(), set.get(), iterations, {1}, 1.0, addOnly);
		ASSERT_NE(refined, nullptr);
		EXPECT_EQ(stored(*refined->get(0)), stored(*set->get(0)));
		EXPECT_NE(refined->get(0), set->get(0)) << "a copy";
	}
	EXPECT_EQ(log->count("Boundary refinement iteration: 0"), 1);
	EXPECT_TRUE(log->contains("Stopping refinement as no change detected in iteration 0"));

	// The kernel of a frame of spacing (0.5, 0.5, 2) with smoothing 1 and factor 2: 1, 1 and 4 mm, which are 2
	// pixels on every axis, on the CPU as on the GPU.
	auto anisotropic = setOf(floatImage({8, 8, 8}, 1, {}, Eigen::Vector3d(0.5, 0.5, 2)));
	auto anisotropicLabels = labelsOf(PixelType::UByte, {8, 8, 8});
	anisotropicLabels->get(0)->setSpacing(Eigen::Vector3d(0.5, 0.5, 2));
	EXPECT_NE(op.boundaryRefinement(anisotropic.get(), anisotropicLabels.get(), 1, {2}, 1.0, {}), nullptr);
	EXPECT_TRUE(log->contains("Smoothing image with kernel size: 1 1 4"));
}

TEST(ForegroundGuidedLabelUpsampling, ImagesOnePixelWideOrHighAreFused)
{
	// A column (2-D) and a volume one pixel high: the labels of the example's first pixels.
	for (const Eigen::Vector3i& size : {Eigen::Vector3i(1, 8, 1), Eigen::Vector3i(4, 1, 2)})
	{
		DataItem item = predictionItem(setOf(floatImage(size, 1, Sigmoid)), setOf(softmaxImage(size, {Background, Class1, Class2})));
		Upsampling op = withSettings(0.5f);
		EXPECT_EQ(labelsAfter(op, item), (std::vector<std::vector<double>>{{1, 2, 0, 1, 0, 0, 2, 1}})) << size.transpose();
	}
}

namespace
{
	class ForegroundGuidedLabelUpsamplingOnGpu : public GlTest::GlFixture
	{
	};
} // namespace

TEST_F(ForegroundGuidedLabelUpsamplingOnGpu, GivesTheCpuLabels)
{
	// Fusion with every gate and refinement of 2-D and 3-D sets, several frames, on each device.
	std::vector<double> island(343, 2.0);
	island[171] = 1;
	island[0] = 0;
	struct Case
	{
		const char* what;
		std::function<DataItem()> item;
		float weight;
		bool applySigmoid;
		int iterations;
		std::optional<std::vector<int>> addOnly = std::nullopt;
	};
	const auto bump = [] { return itemWithArgMax({8, 8, 1}, bumpedBorder(true)); };
	const auto example = [] { return predictionItem(setOf(floatImage(Row, 1, Sigmoid)), setOf(softmaxImage(Row, {Background, Class1, Class2}))); };
	const Case cases[] = {
	    {"sigmoid gate", example, 1.0f, true, 0},
	    {"guided gate", example, 0.5f, true, 0},
	    {"no gate", example, 0.5f, false, 0},
	    {"refined border", bump, 1.0f, true, 3},
	    {"refined border with an add-only class", bump, 1.0f, true, 3, std::vector<int>{1}},
	    {"refined island",
	     [&] {
		     return itemWithArgMax({7, 7, 7}, island);
	     },
	     1.0f, true, 2},
	    {"two refined frames",
	     []
	     {
		     DataItem a = itemWithArgMax({8, 8, 1}, bumpedBorder(true)), b = itemWithArgMax({8, 8, 1}, bumpedBorder(false));
		     sisOf(a, "highResSigmoid")->add(sisOf(b, "highResSigmoid")->getShared(0));
		     sisOf(a, "lowResSoftmax")->add(sisOf(b, "lowResSoftmax")->getShared(0));
		     return a;
	     },
	     1.0f, true, 3},
	};
	for (const Case& c : cases)
	{
		std::vector<std::vector<std::vector<double>>> results;
		for (ComputingDevice device : {ComputingDevice::ForceCPU, ComputingDevice::ForceGPU})
		{
			DataItem item = c.item();
			Upsampling op = withSettings(c.weight, c.applySigmoid, c.iterations, 2.0, c.addOnly);
			op.setComputingDevice(device);
			results.push_back(labelsAfter(op, item));
			EXPECT_EQ(sisOf(item, "highResSigmoid")->get(0)->hasGl(), device == ComputingDevice::ForceGPU) << c.what;
		}
		EXPECT_EQ(results[1], results[0]) << c.what;
	}
}
