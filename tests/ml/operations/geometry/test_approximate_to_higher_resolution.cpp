/*
 * Checks an operation that transfers a coarse image X onto the finer grid of a reference R. It
 * brings R down to the coarse grid, forms the ratio Q = X / R↓, brings Q back up and multiplies it
 * with R. The reference travels inside the input set as a component, so the helpers build one-row
 * images and attach a reference to them. Expected pixels are small enough to work out by hand, and
 * refusals are compared by their full message.
 */
#include "ml/components/ReferenceImageDataComponent.h"
#include "ml/fixtures/GeometryOperationTestUtils.h"
#include "ml/fixtures/OperationTestUtils.h"
#include "ml/operations/geometry/ApproximateToHigherResolutionOperation.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	/// One row of values, `spacing` mm per pixel, centred at the origin.
	std::shared_ptr<SharedImage> row(PixelType type, const std::vector<double>& values, double spacing, int channels = 1)
	{
		// Values are interleaved by channel, so six values with two channels make three pixels.
		// The number of values has to be a multiple of the channel count, because the loop below
		// writes every value into the image.
		ImageDescriptor d(type, int(values.size()) / channels, 1, 1, channels);
		d.setSpacing({spacing, spacing, 1.0});
		auto img = std::make_shared<SharedImage>(d);
		dispatchPixelType(type,
		                  [&](auto v)
		                  {
			                  for (size_t i = 0; i < values.size(); ++i)
				                  static_cast<decltype(v)*>(img->mem()->data())[i] = static_cast<decltype(v)>(values[i]);
		                  });
		return img;
	}

	std::vector<double> values(const SharedImage& img)
	{
		std::vector<double> out;
		// Reads the first row only, which is the whole image for anything row() builds.
		for (int x = 0; x < img.descriptor().width; ++x)
			out.push_back(stored(img, x));
		return out;
	}

	class DerivedReference : public ReferenceImageDataComponent
	{
	public:
		using ReferenceImageDataComponent::ReferenceImageDataComponent;
		// Keeps the derived type through a clone, so that a copied set still carries the subclass
		// and not the base component.
		std::unique_ptr<DataComponentBase> clone() const override { return std::make_unique<DerivedReference>(*this); }
	};

	/// The test's own reference set, shared without ownership: it outlives every use.
	std::shared_ptr<const SharedImageSet> unowned(const SharedImageSet* reference)
	{
		// The aliasing constructor pairs an empty owner with the raw pointer, so nothing is ever
		// deleted through it. A null reference gives a null pointer, which one of the refusal
		// cases below relies on.
		return std::shared_ptr<const SharedImageSet>(std::shared_ptr<void>(), reference);
	}

	std::shared_ptr<SharedImageSet> coarseWithReference(std::shared_ptr<SharedImage> coarse, SharedImageSet* reference)
	{
		auto set = std::make_shared<SharedImageSet>(std::move(coarse));
		set->components().add(std::make_unique<ReferenceImageDataComponent>(unowned(reference)));
		return set;
	}
} // namespace

TEST(ApproximateToHigherResolutionOperation, RatioOfTheCoarseImageModulatesTheReference)
{
	// Coarse pixels of 2 mm over a fine row of 1 mm. R↓ = (0.5, 4) is below ε = 1 on the left, so Q = (0, 8 / 4).
	// Q↑ at the fine centres 0.5, 1.5, 2.5, 3.5 mm: (0, 0.25·2, 0.75·2, 2) (edge half pixels take the edge value).
	SharedImageSet reference(row(PixelType::Float, {0.5, 0.5, 4, 4}, 1.0));
	// Both rows are centred and 4 mm long (2 · 2 mm and 4 · 1 mm), so each coarse pixel covers
	// exactly two fine ones and R↓ is the mean of each pair.
	const auto input = coarseWithReference(row(PixelType::Float, {3, 8}, 2.0), &reference);
	ApproximateToHigherResolutionOperation op;
	EXPECT_TRUE(op.doesNotModifyInput());
	const auto out = op.processImages(input);
	ASSERT_EQ(out->size(), 1);
	// Y = R · Q↑ with Q↑ = (0, 0.5, 1.5, 2): 0.5 · 0 = 0, 0.5 · 0.5 = 0.25, 4 · 1.5 = 6 and 4 · 2
	// = 8.
	EXPECT_EQ(values(*out->get(0)), (std::vector<double>{0, 0.25, 6, 8}));
	// Neither the input nor the reference may change, as doesNotModifyInput() promises for the
	// input.
	EXPECT_EQ(values(*input->get(0)), (std::vector<double>{3, 8}));
	EXPECT_EQ(values(*reference.get(0)), (std::vector<double>{0.5, 0.5, 4, 4}));
	EXPECT_TRUE(out->get(0)->descriptorWorld().isSpatiallyCompatible(reference.get(0)->descriptorWorld()));
}

TEST(ApproximateToHigherResolutionOperation, IntegerInputsKeepFractionalRatiosAndOutputsTakeTheReferenceType)
{
	// X = 1 over R = 4: the ratio 0.25 survives, so Y = R·0.25 = 1 (an integer ratio would have made it 0).
	SharedImageSet reference(row(PixelType::UShort, {4, 4, 4, 4, 4, 4}, 1.0, 2));
	// Both images have the same spacing and size, so resampling changes nothing and only the
	// arithmetic and the pixel types are tested.
	const auto input = coarseWithReference(row(PixelType::UByte, {1, 1, 1, 1, 1, 1}, 1.0, 2), &reference);
	const auto out = ApproximateToHigherResolutionOperation().processImages(input);
	EXPECT_EQ(out->get(0)->descriptor().pixelType, PixelType::UShort);
	EXPECT_EQ(out->get(0)->descriptor().channels, 2);
	for (int x = 0; x < 3; ++x)
		for (int c = 0; c < 2; ++c)
			EXPECT_EQ(stored(*out->get(0), x, 0, 0, c), 1.0);

	// One reference frame for two input frames: one output frame per input frame, on the reference grid.
	auto two = coarseWithReference(row(PixelType::UByte, {2, 2, 2, 2, 2, 2}, 1.0, 2), &reference);
	two->add(row(PixelType::UByte, {8, 8, 8, 8, 8, 8}, 1.0, 2));
	const auto pair = ApproximateToHigherResolutionOperation().processImages(two);
	ASSERT_EQ(pair->size(), 2);
	// The second frame gives 8 / 4 = 2 and 4 · 2 = 8, while the first would give 2. Reading 8 at
	// index 1 shows that the frames keep their order and share the one reference.
	EXPECT_EQ(stored(*pair->get(1), 1), 8.0);
}

TEST(ApproximateToHigherResolutionOperation, RefusesWhatItCannotComputeBeforeComputingAnything)
{
	SharedImageSet reference(row(PixelType::Float, {1, 2, 3, 4}, 1.0));
	SharedImageSet twoChannels(row(PixelType::Float, {1, 2, 3, 4}, 1.0, 2));
	const std::string prefix = "[ML.ApproximateToHigherResolutionOperation] ";
	auto plain = std::make_shared<SharedImageSet>(row(PixelType::Float, {1, 1}, 2.0));
	auto derived = std::make_shared<SharedImageSet>(row(PixelType::Float, {1, 1}, 2.0));
	// The component is looked up by its exact type: a subclass with a valid reference is refused
	// like a set that has no component at all.
	derived->components().add(std::make_unique<DerivedReference>(unowned(&reference)));
	struct Case
	{
		std::shared_ptr<SharedImageSet> input;
		std::string message;
	};
	const Case cases[] = {
	    {plain, prefix + "no ReferenceImageDataComponent found"},
	    {derived, prefix + "no ReferenceImageDataComponent found"},
	    {coarseWithReference(row(PixelType::Float, {1, 1}, 2.0), nullptr), prefix + "no valid reference in ReferenceImageDataComponent"},
	    {coarseWithReference(row(PixelType::Float, {1, 1}, 2.0), &twoChannels),
	     prefix + "Input and reference must have one and the same number of channels (input 1, reference 2)"},
	};
	for (const Case& c : cases)
		EXPECT_EQ(operationError([&] { ApproximateToHigherResolutionOperation().processImages(c.input); }), c.message);

	ApproximateToHigherResolutionOperation op;
	const auto empty = std::make_shared<SharedImageSet>();
	Log::ScopedCapture log;
	// This set carries no reference either, yet it comes back as the same object with a log
	// message, so emptiness is checked before the reference is looked up.
	EXPECT_EQ(op.processImages(empty), empty);
	EXPECT_TRUE(log->contains("Input SharedImageSet is empty."));
	EXPECT_EQ(log->entries().back().category, "ML.ApproximateToHigherResolutionOperation");
}

TEST(ApproximateToHigherResolutionOperation, EpsilonMustBePositive)
{
	// NaN fails every comparison, so a test written as "epsilon <= 0" would let it pass; only "not
	// greater than 0" catches all three values.
	for (const double epsilon : {0.0, -1.0, double(NAN)})
	{
		Properties p;
		p.setParam("epsilon", epsilon);
		ApproximateToHigherResolutionOperation op;
		EXPECT_FALSE(op.configure(p)) << epsilon;
		SharedImageSet reference(row(PixelType::Float, {1, 1}, 1.0));
		const auto input = coarseWithReference(row(PixelType::Float, {1}, 2.0), &reference);
		// The constructor takes epsilon without going through configure(), so processImages() has
		// to check it again. The input is otherwise valid, which leaves epsilon as the only reason
		// to refuse.
		EXPECT_EQ(operationError([&] { ApproximateToHigherResolutionOperation(epsilon).processImages(input); }),
		          "[ML.ApproximateToHigherResolutionOperation] Parameter 'epsilon' must be greater than 0");
	}
	Properties ok;
	ok.setParam("epsilon", 0.5);
	EXPECT_TRUE(ApproximateToHigherResolutionOperation().configure(ok));
}
