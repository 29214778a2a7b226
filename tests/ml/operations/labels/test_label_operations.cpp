/*
 * Checks four label operations (CRF refinement, cropping, matting, keeping the largest component)
 * on tiny synthetic images whose expected pixels can be worked out by hand. The helpers build a
 * DataItem, attach a reference image to its label and read the result back by field name; a test
 * then runs process() and looks at pixels, set pointers, log text or the error message. Operations
 * are built either directly, with public parameters open to change, or from Properties through
 * makeUniqueOperation, which yields null when the configuration is refused. The CRF tests that
 * need a segmentation algorithm share a fixture that registers a factory in the global registry
 * and takes it out again.
 */
#include "common/ImageTestUtils.h"
#include "ml/fixtures/SamplerTestUtils.h"

#include "host/core/Log.h"
#include "host/imaging/FactoryRegistry.h"
#include "host/imaging/algorithms/SegmentationAlgorithmFactory.h"
#include "ml/DataItem.h"
#include "ml/components/ReferenceImageDataComponent.h"
#include "ml/elements/ImageElement.h"
#include "ml/framework/OperationFactory.h"
#include "ml/operations/labels/ConvolutionalCRFOperation.h"
#include "ml/operations/labels/CropAroundLabelMapOperation.h"
#include "ml/operations/labels/ImageMattingOperation.h"
#include "ml/operations/labels/KeepLargestComponentOperation.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::TestSupport;
using namespace Quorvane::ML::TestSupport;

namespace
{
	// Edge length of the square test images. Coordinates such as (2, 5), (7, 5) and the crop block
	// are literals chosen for 10, while the label border follows N / 2 = 5, so a new value here
	// means going through the expectations too.
	constexpr int N = 10;

	/// 4s on the left half, 9s on the right, and one stray 9 at (2, 5); modality LABEL.
	std::shared_ptr<SharedImageSet> strayLabels()
	{
		auto set = std::make_shared<SharedImageSet>(
		    makeFrame<uint8_t>(N, N, 1, 1, [](int x, int y, int, int) { return x >= N / 2 || (x == 2 && y == 5) ? 9 : 4; }));
		set->setModality(Data::LABEL);
		return set;
	}

	// Float guide image with 10 left of edge and 80 from edge on. With the default edge the step
	// lies at x = 5, exactly on the border of strayLabels(); passing another edge lets a test put
	// label and image borders apart.
	std::shared_ptr<SharedImageSet> stepImage(int edge = N / 2)
	{
		return std::make_shared<SharedImageSet>(
		    makeFrame<float>(N, N, 1, 1, [edge](int x, int, int, int) { return x >= edge ? 80.0 : 10.0; }));
	}

	// The component is added to the set itself, so whoever else holds that set sees the reference
	// too. A null reference is allowed and gives a component that is present but has nothing to
	// refer to, which the operations report differently from a missing component.
	void attachReference(SharedImageSet& set, std::shared_ptr<const SharedImageSet> reference)
	{
		set.components().add(std::make_unique<ReferenceImageDataComponent>(reference));
	}

	/// An item holding "image" and the target "label", the label referring to the image.
	DataItem referencedItem(std::shared_ptr<SharedImageSet> label, std::shared_ptr<SharedImageSet> image)
	{
		attachReference(*label, image);
		DataItem item;
		item.set("image", image);
		item.set("label", label);
		// The operations under test pick their label by the target tag, and tagging works on the
		// element, so it has to come after the field is set.
		item.get("label")->tagAsTarget();
		return item;
	}

	// Returns the set the field holds at the moment of the call. Compared with a pointer taken
	// earlier, it tells whether an operation replaced the set or left it in the field.
	std::shared_ptr<SharedImageSet> field(const DataItem& item, const std::string& name)
	{
		return item.get<ImageElement>(name)->sis();
	}

	/// A segmentation plug-in for the duration of a test.
	class WithSegmentation : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			auto factory = makeSegmentationAlgorithmFactory();
			// The raw pointer must be taken before the move: afterwards the registry owns the
			// factory and the local pointer is empty. It serves as the key for removal.
			m_factory = factory.get();
			FactoryRegistry::instance().addAlgorithmFactory(std::move(factory));
		}
		// The registry outlives the test. A factory left behind would still be there for
		// WithoutSegmentationPlugin, which expects that no CRF algorithm can be created.
		void TearDown() override { FactoryRegistry::instance().removeAlgorithmFactory(m_factory); }

		const AlgorithmFactory* m_factory = nullptr;
	};
} // namespace

TEST_F(WithSegmentation, ConvolutionalCRFRefinesThroughTheHostAlgorithm)
{
	// The stray 9 at (2, 5) sits among 4s where the image is a flat 10, so smoothing should turn
	// it into 4, while (7, 5), inside the right half, has to stay 9.
	DataItem item = referencedItem(strayLabels(), stepImage());
	Properties p;
	p.setParam("smooth_weight", 5.0);
	p.setParam("downsampling", 0);
	p.setParam("radius", 2);
	auto crf = makeUniqueOperation<ConvolutionalCRFOperation>(p);
	ASSERT_NE(crf, nullptr);
	crf->process(item);
	const auto out = field(item, "label");
	EXPECT_EQ((at<uint8_t>(*out, 0, 2, 5)), 4);
	EXPECT_EQ((at<uint8_t>(*out, 0, 7, 5)), 9);
	// The reference is only read: the image field keeps its float pixels.
	EXPECT_EQ(field(item, "image")->get(0)->descriptor().pixelType, PixelType::Float);

	// A host failure is the operation's failure.
	DataItem broken = referencedItem(strayLabels(), stepImage());
	// Set directly on the parameter after configuration, so the bad value is first met by the host
	// algorithm during process(). The item is a fresh one, since the first has already been
	// refined.
	crf->p_labelCompatibilites = "x";
	EXPECT_EQ(operationError([&] { crf->process(broken); }), "[ML.ConvolutionalCRFOperation] Convolutional CRF algorithm failed");
}

TEST_F(WithSegmentation, ConvolutionalCRFNeedsAReference)
{
	ConvolutionalCRFOperation crf;
	DataItem none;
	none.set("label", strayLabels());
	none.get("label")->tagAsTarget();
	EXPECT_EQ(operationError([&] { crf.process(none); }), "[ML.ConvolutionalCRFOperation] No ReferenceImageDataComponent found");
	// Now the component exists but holds null, which moves the failure on to the second message.
	attachReference(*field(none, "label"), nullptr);
	EXPECT_EQ(operationError([&] { crf.process(none); }),
	          "[ML.ConvolutionalCRFOperation] No valid reference in ReferenceImageDataComponent");

	DataItem item = referencedItem(strayLabels(), stepImage());
	// The item is complete here, so the forced device is the only reason left to refuse.
	crf.setComputingDevice(ComputingDevice::ForceGPU);
	EXPECT_EQ(operationError([&] { crf.process(item); }),
	          "[ML.ConvolutionalCRFOperation] Was forced to run on GPU but is not implemented for that yet.");
}

TEST_F(WithSegmentation, ConvolutionalCRFChangesAllFieldsOrNone)
{
	// Two labels: the second has no reference, so the first keeps its content.
	DataItem item = referencedItem(strayLabels(), stepImage());
	item.set("other", strayLabels());
	item.get("other")->tagAsTarget();
	// The comparison below is between pointers: the field must still hold the very same set after
	// the failure, not merely one with equal pixels.
	const auto before = field(item, "label");
	EXPECT_EQ(operationError([&] { ConvolutionalCRFOperation().process(item); }),
	          "[ML.ConvolutionalCRFOperation] No ReferenceImageDataComponent found");
	EXPECT_EQ(field(item, "label"), before);
}

// A plain TEST without the fixture, so no segmentation factory is registered by it. A valid item
// then fails when the algorithm is created.
TEST(ConvolutionalCRFOperation, WithoutSegmentationPlugin)
{
	DataItem item = referencedItem(strayLabels(), stepImage());
	EXPECT_EQ(operationError([&] { ConvolutionalCRFOperation().process(item); }),
	          "[ML.ConvolutionalCRFOperation] Could not create Convolutional CRF algorithm. SEG plugin is needed for Convolutional CRF");
	// An empty set is returned as it is, with the base's warning.
	Log::ScopedCapture log;
	DataItem empty;
	empty.set("label", std::make_shared<ImageElement>(std::make_shared<SharedImageSet>()));
	empty.get("label")->tagAsTarget();
	// No plug-in is present here either, and yet no error comes: the empty set is dealt with
	// before an algorithm is asked for.
	ConvolutionalCRFOperation().process(empty);
	EXPECT_TRUE(log->contains("Input SharedImageSet is empty.", Log::Warning));
}

// Two ways to set the same parameters, with different answers to a bad value: the constructor logs
// a warning and falls back to the default, while configuration fails and gives no operation.
TEST(ConvolutionalCRFOperation, RangesHoldForConstructorAndConfiguration)
{
	Log::ScopedCapture log;
	// Adaptiveness 1.5 becomes 0.5 and downsampling 3 becomes 2. A smooth weight of 0 is the lower
	// end of its range, so it is kept and draws no warning.
	ConvolutionalCRFOperation a(1.5f, 0.0f, 5, 3);
	EXPECT_EQ(a.p_adaptiveness.value(), 0.5f);
	EXPECT_EQ(a.p_smoothWeight.value(), 0.0f);
	EXPECT_EQ(a.p_downsampling.value(), 2);
	EXPECT_TRUE(log->contains("Adaptiveness should be between 0 and 1 (got 1.5). Using default value of 0.5", Log::Warning));
	EXPECT_TRUE(log->contains("Downsampling should be a non-negative multiple of 2 (got 3). Using default value of 2", Log::Warning));
	EXPECT_FALSE(log->contains("SmoothWeight"));
	// -2 is even but negative, so it falls back to 2 as well; 0 means no downsampling and is kept.
	EXPECT_EQ(ConvolutionalCRFOperation(0.5f, 0.15f, 5, -2).p_downsampling.value(), 2);
	EXPECT_EQ(ConvolutionalCRFOperation(0.5f, 0.15f, 5, 0).p_downsampling.value(), 0);

	// A configured value out of range is refused, naming it, so that nothing runs with another setting than the one
	// asked for; the values at the ends of the ranges are taken.
	const struct
	{
		const char* key;
		double value;
		const char* error; ///< empty: taken
	} cases[] = {
	    {"radius", 0, "Parameter 'radius' must be at least 1, got 0"},
	    {"radius", 1, ""},
	    {"smooth_weight", -1, "Parameter 'smooth_weight' must be a finite number, not negative, got -1"},
	    {"smooth_weight", 0, ""},
	    {"adaptiveness", 1.5, "Parameter 'adaptiveness' must lie between 0 and 1, got 1.5"},
	    {"adaptiveness", 1, ""},
	    {"downsampling", 3, "Parameter 'downsampling' must be an even number, 0 or more (0 for none), got 3"},
	    {"downsampling", -2, "Parameter 'downsampling' must be an even number, 0 or more (0 for none), got -2"},
	    {"downsampling", 0, ""},
	    {"appearance_sigma", 0, "Parameter 'appearance_sigma' must be a finite number above 0, got 0"},
	    {"smoothness_sigma", -1, "Parameter 'smoothness_sigma' must be a finite number above 0, got -1"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.value));
		// A new capture for each case, so a message from an earlier row cannot satisfy the check.
		Log::ScopedCapture refusal;
		Properties p;
		// The table stores doubles for all rows, but these two parameters are integers and are set
		// as such, which also gives "got 3" in the message.
		if (std::string(c.key) == "radius" || std::string(c.key) == "downsampling")
			p.setParam(c.key, int(c.value));
		else
			p.setParam(c.key, c.value);
		auto configured = makeUniqueOperation<ConvolutionalCRFOperation>(p);
		// Null is expected exactly when the row has an error text.
		EXPECT_EQ(configured == nullptr, *c.error != '\0');
		if (*c.error)
		{
			EXPECT_TRUE(refusal->contains(c.error, Log::Error)) << c.error;
		}
		EXPECT_FALSE(refusal->contains("Using default value", Log::Warning));
	}
}

TEST(CropAroundLabelMapOperation, CropsTheLabelAndTheImagesAlike)
{
	auto labels = makeLabelSet(N, N);
	// The labelled block spans x 2 to 6 and y 3 to 5, thus 5 x 3 pixels. A margin of 1 on each
	// side makes 7 x 5, starting at (1, 2).
	for (int y = 3; y <= 5; ++y)
		for (int x = 2; x <= 6; ++x)
			voxel<uint8_t>(*labels, x, y) = 1;
	// Each pixel encodes its own position as 100 * y + x, so the first pixel of the crop tells
	// where it was cut: 201 means x = 1, y = 2.
	auto image = std::make_shared<SharedImageSet>(makeFrame<float>(N, N, 1, 1, [](int x, int y, int, int) { return 100 * y + x; }));
	DataItem item;
	item.set("image", image);
	item.set("label", labels);
	// An element that is no image, to show that the crop copes with such fields.
	item.set("points", KeypointSet());
	CropAroundLabelMapOperation crop({1}, 1);
	crop.process(item);
	EXPECT_EQ(field(item, "label")->get(0)->descriptor().dimensions(), Eigen::Vector3i(7, 5, 1));
	EXPECT_EQ(field(item, "image")->get(0)->descriptor().dimensions(), Eigen::Vector3i(7, 5, 1));
	EXPECT_FLOAT_EQ((at<float>(*field(item, "image"), 0, 0, 0)), 100 * 2 + 1);
	// The crop must keep its place in the world: its pixel (0, 0) lies where (1, 2) lies in the
	// source. This relies on image still being the uncropped set, so the operation has to put a
	// new one into the item.
	EXPECT_TRUE(field(item, "image")
	                ->get(0)
	                ->pixelToWorld(Eigen::Vector3d::Zero())
	                .isApprox(image->get(0)->pixelToWorld(Eigen::Vector3d(1, 2, 0))));

	// "apply_to" naming only the label: the image stays; an empty one likewise.
	for (const std::set<std::string>& fields : {std::set<std::string>{"label"}, std::set<std::string>{}})
	{
		DataItem again;
		again.set("image", image);
		again.set("label", labels);
		CropAroundLabelMapOperation only({1}, 0);
		only.setActiveFields(fields);
		only.process(again);
		EXPECT_EQ(field(again, "image"), image);
		// With margin 0 the label shrinks to the bare 5 x 3 block, also when the set of active
		// fields is empty: the label is cropped whether named or not.
		EXPECT_EQ(field(again, "label")->get(0)->descriptor().dimensions(), Eigen::Vector3i(5, 3, 1));
	}
}

TEST(CropAroundLabelMapOperation, Refusals)
{
	auto labels = makeLabelSet(N, N);
	voxel<uint8_t>(*labels, 4, 4) = 1;
	// Same width and height as the labels but three frames against one, so the frame count alone
	// causes the size mismatch below.
	const auto threeFrames = std::make_shared<SharedImageSet>();
	for (int f = 0; f < 3; ++f)
		threeFrames->add(makeFrame<float>(N, N, 1, 1, [](int, int, int, int) { return 0.0; }));
	struct Case
	{
		// Fills the item and may change the operation; both are new for each case, so no setting
		// carries over.
		std::function<void(DataItem&, CropAroundLabelMapOperation&)> setup;
		std::string error;
	} cases[] = {
	    {[](DataItem&, auto&) {}, "No label map was present"},
	    {[&](DataItem& item, auto&) { item.set("image", threeFrames); }, "No label map was present"},
	    {[&](DataItem& item, auto& op)
	     {
		     item.set("a", labels);
		     item.set("b", makeLabelSet(N, N));
		     op.setActiveFields(std::set<std::string>{"a"});
	     },
	     "Too many label maps were present: the fields 'a', 'b' all have label modality, and it crops around exactly one, whatever "
	     "apply_to names; give the others as plain images (run-sequence --field, not --target, and no SetLabelModality on them)"},
	    {[&](DataItem& item, auto&)
	     {
		     item.set("label", labels);
		     item.set("image", threeFrames);
	     },
	     "Image size must match label size"},
	    {[&](DataItem& item, auto& op)
	     {
		     item.set("label", labels);
		     // The map holds only 0 and 1, so asking for 5 finds nothing to crop around.
		     op.p_labelValues = std::vector<int>{5};
	     },
	     "CropLabelMapAlgorithm failed: The label map holds none of the label values"},
	};
	for (const Case& c : cases)
	{
		DataItem item;
		CropAroundLabelMapOperation op;
		c.setup(item, op);
		// Null for the cases that have no field called "label"; for the others the refusal must
		// leave the same set in place.
		const auto before = item.contains("label") ? field(item, "label") : nullptr;
		EXPECT_EQ(operationError([&] { op.process(item); }), "[ML.CropAroundLabelMapOperation] " + c.error);
		if (before)
		{
			EXPECT_EQ(field(item, "label"), before);
		}
	}
	Properties withoutReorder;
	withoutReorder.setParam("label_values", std::vector<int>{1});
	// label_values alone is not enough to configure the operation, although the default
	// constructor used above needs no parameters.
	EXPECT_EQ(makeUniqueOperation<CropAroundLabelMapOperation>(withoutReorder), nullptr);
}

// The label begins at x = 6 but the step in the guide lies at x = 5. Matting should pull the
// border onto the step, so the column x = 5 changes from 0 to 1 and the others keep their value.
TEST(ImageMattingOperation, RefinesInPlaceTowardsTheGuide)
{
	auto label = makeLabelSet(N, N);
	for (int y = 0; y < N; ++y)
		for (int x = 6; x < N; ++x)
			voxel<uint8_t>(*label, x, y) = 1;
	DataItem item = referencedItem(label, stepImage(5));
	Properties p;
	p.setParam("img_size", 0);
	p.setParam("kernel_size", 7);
	p.setParam("epsilon", 1e-4);
	p.setParam("num_iters", 3);
	auto matting = makeUniqueOperation<ImageMattingOperation>(p);
	ASSERT_NE(matting, nullptr);
	matting->setComputingDevice(ComputingDevice::ForceGPU); // no error: the device only sets the host's flag
	matting->process(item);
	EXPECT_EQ(field(item, "label"), label); // in place
	for (int x = 0; x < N; ++x)
		EXPECT_EQ((at<uint8_t>(*label, 0, x, 4)), x >= 5 ? 1 : 0) << x;

	// Works on a copy, as p is the valid base for the settings below. Without epsilon the
	// configuration fails instead of taking a default.
	Properties noEpsilon = p;
	noEpsilon.removeParam("epsilon");
	EXPECT_EQ(makeUniqueOperation<ImageMattingOperation>(noEpsilon), nullptr);

	// Settings the matting cannot use are refused when configured, not when it runs; 0 is an epsilon and a count.
	const struct
	{
		const char* key;
		double value;
		const char* error;
	} settings[] = {
	    {"kernel_size", 0, "Parameter 'kernel_size' must be at least 1, got 0"},
	    {"epsilon", -1, "Parameter 'epsilon' must be a finite number, not negative, got -1"},
	    {"num_iters", -1, "Parameter 'num_iters' must not be negative, got -1"},
	    {"kernel_size", 1, ""},
	    {"epsilon", 0, ""},
	    {"num_iters", 0, ""},
	};
	for (const auto& c : settings)
	{
		SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.value));
		Log::ScopedCapture refusal;
		// One setting is overridden at a time, so a refusal can only come from the value in the
		// row.
		Properties q = p;
		if (std::string(c.key) == "epsilon")
			q.setParam(c.key, c.value);
		else
			q.setParam(c.key, int(c.value));
		EXPECT_EQ(makeUniqueOperation<ImageMattingOperation>(q) == nullptr, *c.error != '\0');
		if (*c.error)
		{
			EXPECT_TRUE(refusal->contains(c.error, Log::Error));
		}
	}
	// Values set in code meet the same check before anything is written.
	ImageMattingOperation coded(0, 0, 0.01f, 1);
	EXPECT_EQ(operationError([&] { coded.process(item); }), "[ML.ImageMattingOperation] Parameter 'kernel_size' must be at least 1, got 0");
}

TEST(ImageMattingOperation, ChecksEveryGuideBeforeTheFirstWrite)
{
	auto first = makeLabelSet(N, N);
	voxel<uint8_t>(*first, 7, 3) = 1;
	DataItem item = referencedItem(first, stepImage());
	auto second = makeLabelSet(N, N);
	item.set("second", second);
	item.get("second")->tagAsTarget();
	ImageMattingOperation matting(0, 5, 0.01f, 1);
	EXPECT_EQ(operationError([&] { matting.process(item); }), "[ML.ImageMattingOperation] no ReferenceImageDataComponent found");
	// Matting writes into the existing set, so an unchanged pointer would prove nothing here; the
	// pixel value shows that the first label was not touched before the second one's guide was
	// found missing.
	EXPECT_EQ((at<uint8_t>(*first, 0, 7, 3)), 1);

	attachReference(*second, nullptr);
	EXPECT_EQ(operationError([&] { matting.process(item); }),
	          "[ML.ImageMattingOperation] no valid reference in ReferenceImageDataComponent");
	auto empty = std::make_shared<SharedImageSet>();
	// Changes the component already attached instead of adding another. The three stages are thus
	// no component, a null reference and a reference without images, each with its own message.
	second->components().get<ReferenceImageDataComponent>()->setReferenceImage(empty);
	EXPECT_EQ(operationError([&] { matting.process(item); }), "[ML.ImageMattingOperation] empty image set provided");
}

// Which fields are processed depends on the item: a lone label is processed, a tagged label shuts
// out the plain image, two untagged images are both processed, and active fields narrow that to
// the ones named.
TEST(KeepLargestComponentOperation, ChoosesItsFieldsByRule)
{
	// Two components: 3 pixels of 1 and one pixel of 2.
	const auto labels = []
	{
		// The row reads 1 1 1 0 2 0. The background at x = 3 separates the two, and the 2 at x = 4
		// is the one to disappear.
		auto set = makeLabelSet(6, 1);
		voxel<uint8_t>(*set, 0) = voxel<uint8_t>(*set, 1) = voxel<uint8_t>(*set, 2) = 1;
		voxel<uint8_t>(*set, 4) = 2;
		return set;
	};
	// The row reads 3 0 0 0 0 1, two spots apart from each other. Where the operation runs, the 1
	// at x = 5 is expected to go.
	const auto image = []
	{
		return std::make_shared<SharedImageSet>(
		    makeFrame<float>(6, 1, 1, 1, [](int x, int, int, int) { return x == 5   ? 1.0
			                                                               : x == 0 ? 3.0
			                                                                        : 0.0; }));
	};
	// Probes the pixel that should vanish, chosen by pixel type: x = 4 for byte labels, x = 5 for
	// float images. 0 means the operation ran on the field; otherwise the old value remains, 2 for
	// a label and 1 for an image.
	const auto kept = [&](const DataItem& item, const std::string& name)
	{
		return field(item, name)->get(0)->descriptor().pixelType == PixelType::UByte ? int(at<uint8_t>(*field(item, name), 0, 4))
		                                                                             : int(at<float>(*field(item, name), 0, 5));
	};

	// One operation serves the four items in turn, so the policy has to be chosen anew in each
	// process() call: Everything for the first, OnlyLabels for the second.
	KeepLargestComponentOperation op;
	op.setComputingDevice(ComputingDevice::ForceCPU);
	DataItem onlyLabel;
	onlyLabel.set("label", labels());
	op.process(onlyLabel);
	EXPECT_EQ(kept(onlyLabel, "label"), 0);
	EXPECT_EQ(op.processingPolicy(), Operation::ProcessingPolicy::Everything);

	DataItem tagged;
	tagged.set("image", image());
	tagged.set("label", labels());
	tagged.get("label")->tagAsTarget();
	op.process(tagged);
	EXPECT_EQ(kept(tagged, "label"), 0);
	EXPECT_EQ(kept(tagged, "image"), 1); // untouched: the 1 at x = 5 is a component smaller than the 3 at x = 0
	EXPECT_EQ(op.processingPolicy(), Operation::ProcessingPolicy::OnlyLabels);

	DataItem twoImages;
	twoImages.set("a", image());
	twoImages.set("b", image());
	op.process(twoImages);
	EXPECT_EQ(kept(twoImages, "a"), 0);
	EXPECT_EQ(kept(twoImages, "b"), 0);

	DataItem chosen;
	chosen.set("a", image());
	chosen.set("b", image());
	// Stays set on the operation from here on, which is why this case comes last.
	op.setActiveFields(std::set<std::string>{"b"});
	op.process(chosen);
	EXPECT_EQ(kept(chosen, "a"), 1);
	EXPECT_EQ(kept(chosen, "b"), 0);
}

TEST(KeepLargestComponentOperation, WarningsAndDevices)
{
	Log::ScopedCapture log;
	Properties p;
	p.setParam("processing_policy", 0);
	auto op = makeUniqueOperation<KeepLargestComponentOperation>(p);
	ASSERT_NE(op, nullptr);
	// Setting the policy by configuration only warns; the operation is still created and later
	// picks the policy itself.
	EXPECT_EQ(log->count("Cannot set default processing policy for this operation (will be automatically overwritten)"), 1);

	DataItem item;
	item.set("image", std::make_shared<SharedImageSet>(makeFrame<float>(3, 1, 1, 1, [](int, int, int, int) { return 1.0; })));
	op->process(item);
	// The second run is there for the count below: the notice about the CPU download appears once
	// per operation, not once per run.
	op->process(item);
	EXPECT_EQ(log->count("not implemented on GPU, downloading image to CPU."), 1);
	EXPECT_EQ(op->processingPolicy(), Operation::ProcessingPolicy::Everything);

	op->setComputingDevice(ComputingDevice::ForceGPU);
	EXPECT_EQ(operationError([&] { op->process(item); }),
	          "[ML.KeepLargestComponentOperation] was forced to run on GPU but is not implemented for that yet.");
	// A new instance, because op is forced to the GPU by now and would give the other message.
	// With the strict flag, the notice that was merely logged before becomes an error.
	KeepLargestComponentOperation strict;
	strict.setErrorOnUnexpectedBehaviour(true);
	EXPECT_EQ(operationError([&] { strict.process(item); }),
	          "[ML.KeepLargestComponentOperation] not implemented on GPU, downloading image to CPU.");
}
