/*
 * Tests the components attached to image data, the texts of two enumerations, the rounding cast
 * and the automatic window. The component tests share one path: write the state to Properties with
 * configuration, obtain a fresh object, mostly from the factory by its name, read the state back
 * with configure and compare. The factory is a single shared object, so a name registered by a
 * test stays visible to others until it is removed. The last test joins the parts, as autoWindow
 * leaves its result in display option components of the image set.
 */
#include "host/core/Properties.h"
#include "host/imaging/AutoWindow.h"
#include "host/imaging/DataComponentFactory.h"
#include "host/imaging/DataSourceComponent.h"
#include "host/imaging/DisplayOptions.h"
#include "host/imaging/InterpolationMode.h"
#include "host/imaging/LabelDataComponent.h"
#include "host/imaging/PaddingMode.h"
#include "host/imaging/PixelCast.h"
#include "host/imaging/SharedImageSet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Quorvane;

TEST(DataComponentFactory, CreatesRegisteredTypes)
{
	auto& f = DataComponentFactory::get();
	EXPECT_EQ(&f, &DataComponentFactory::get());
	EXPECT_TRUE(f.hasComponent("DataSourceComponent"));
	auto c = f.create("DatasetLicenseComponent");
	ASSERT_TRUE(c);
	EXPECT_EQ(c->id(), "DatasetLicenseComponent");
	EXPECT_EQ(f.create("NoSuchComponent"), nullptr);

	// A name that is taken is refused and so is an empty creator; both report false and do not
	// throw.
	EXPECT_FALSE(f.registerComponent("DataSourceComponent", [] { return std::make_unique<DataSourceComponent>(); }));
	EXPECT_FALSE(f.registerComponent("Empty", DataComponentFactory::Creator()));
	EXPECT_TRUE(f.registerComponent<DataSourceComponent>("TestAlias"));
	// The name used for creation is only a lookup key: the object still reports the id of its own
	// class.
	EXPECT_EQ(f.create("TestAlias")->id(), "DataSourceComponent");
	// Removed again because the factory outlives this test, and a second run in the same process
	// would find the name taken.
	EXPECT_TRUE(f.unregisterComponent("TestAlias"));
	EXPECT_FALSE(f.hasComponent("TestAlias"));
}

TEST(DataSourceComponents, RoundTripAndMerge)
{
	Properties cfg;
	cfg.setParam("quiet", true);
	// The second source carries nested Properties, so the round trip must also keep a
	// configuration inside a configuration.
	DataSourceComponent sources({{"a.mhd", "MetaImage", 0}, {"b.qvx", "QuorvaneFile", 2, cfg}});
	Properties p;
	sources.configuration(&p);
	auto back = DataComponentFactory::get().create("DataSourceComponent");
	back->configure(&p);
	EXPECT_TRUE(back->equals(sources));
	EXPECT_EQ(static_cast<DataSourceComponent&>(*back).sources(), sources.sources());

	DataSourceComponent merged;
	merged += sources;
	// Appending a list to itself must read just the entries it had at the start: two become four
	// in the order a, b, a, b, so index 3 is b.qvx again.
	merged += merged;
	ASSERT_EQ(merged.sources().size(), 4u);
	EXPECT_EQ(merged.sources()[3].filename, "b.qvx");

	DatasetLicenseComponent licenses({{"Atlas", "A. Author", "https://example.org", "CC-BY", true, false}});
	Properties lp;
	licenses.configuration(&lp);
	DatasetLicenseComponent lback;
	lback.configure(&lp);
	EXPECT_EQ(lback.datasets(), licenses.datasets());
}

TEST(LabelDataComponent, NamesValuesAndKeepsThemThroughItsConfiguration)
{
	LabelDataComponent labels;
	EXPECT_EQ(labels.labelConfig(0).name, "Background");
	EXPECT_EQ(labels.labelConfig(3).name, "Label 3");
	// Asking for the configuration of value 3 just above returned a default without storing an
	// entry for it.
	EXPECT_FALSE(labels.hasLabel(3));
	EXPECT_NE(LabelDataComponent::defaultLabelConfig(1).color, LabelDataComponent::defaultLabelConfig(2).color);

	// A name set on a value without a configuration starts from that value's default.
	labels.setLabelName(2, "Liver");
	EXPECT_EQ(labels.labelConfig(2).name, "Liver");
	EXPECT_EQ(labels.labelConfig(2).color, LabelDataComponent::defaultLabelConfig(2).color);
	// The flag differs from a plain visible label and the colour parts are exact binary fractions,
	// so the comparison after the round trip does not depend on float rounding.
	LabelDataComponent::LabelConfig hidden{"Vessel", Eigen::Vector4f(0.25f, 0.5f, 0.75f, 1.0f), false};
	labels.setLabelConfig(7, hidden);
	// Only the two values set explicitly are listed, 2 and 7; defaults handed out earlier do not
	// count.
	ASSERT_EQ(labels.labelConfigs().size(), 2u);
	EXPECT_EQ(labels.labelConfigs().begin()->first, 2);

	Properties p;
	labels.configuration(&p);
	auto back = DataComponentFactory::get().create("LabelDataComponent");
	ASSERT_NE(back, nullptr);
	back->configure(&p);
	EXPECT_TRUE(back->equals(labels));
	EXPECT_EQ(static_cast<LabelDataComponent&>(*back).labelConfig(7), hidden);

	// A clone is a copy, not a view.
	auto copy = labels.clone();
	labels.setLabelName(2, "Spleen");
	EXPECT_EQ(static_cast<LabelDataComponent&>(*copy).labelConfig(2).name, "Liver");
}

TEST(DisplayOptions, WindowLevelAndInversionGoThroughTheirConfiguration)
{
	DisplayOptions2d d;
	EXPECT_FALSE(d.invert());
	d.setWindowLevel(200.0, 40.0);
	d.setInvert(true);
	Properties p;
	d.configuration(&p);
	auto copy = DataComponentFactory::get().create("DisplayOptions2d");
	ASSERT_NE(copy, nullptr);
	copy->configure(&p);
	// Checks the actual class as well, since create returns the general component type and the
	// getters below need the derived one.
	auto* read = dynamic_cast<DisplayOptions2d*>(copy.get());
	ASSERT_NE(read, nullptr);
	EXPECT_TRUE(read->invert());
	EXPECT_EQ(read->window(), 200.0);
	EXPECT_EQ(read->level(), 40.0);
	EXPECT_TRUE(read->equals(d));
	// Changes one flag and leaves window and level alone, which proves that equals takes the
	// inversion into account.
	read->setInvert(false);
	EXPECT_FALSE(read->equals(d));
}

TEST(Enumerations, PaddingAndInterpolationTexts)
{
	struct Row
	{
		const char* text;
		PaddingMode mode;
	};
	// Parsing ignores case and surrounding blanks and also takes the number of an enumerator, so
	// "1" means Mirror.
	for (const Row& r : {Row{"zero", PaddingMode::Zero}, Row{"Mirror", PaddingMode::Mirror}, Row{"CLAMP", PaddingMode::Clamp},
	                     Row{" clamp ", PaddingMode::Clamp}, Row{"1", PaddingMode::Mirror}})
		EXPECT_EQ(stringToPaddingMode(r.text), r.mode) << r.text;
	EXPECT_EQ(paddingModeToString(PaddingMode::Zero), "Zero");
	EXPECT_EQ(paddingModeToString(PaddingMode::Mirror), "Mirror");
	EXPECT_EQ(paddingModeToString(PaddingMode::Clamp), "Clamp");
	EXPECT_EQ(paddingModeToString(static_cast<PaddingMode>(7)), "");
	// Unknown text throws; callers get no fallback mode and have to catch it.
	EXPECT_THROW(stringToPaddingMode("reflect"), std::runtime_error);
	EXPECT_THROW(stringToPaddingMode(""), std::runtime_error);

	EXPECT_EQ(stringToInterpolationMode("linear"), InterpolationMode::Linear);
	EXPECT_EQ(stringToInterpolationMode("Nearest"), InterpolationMode::Nearest);
	EXPECT_EQ(interpolationModeToString(InterpolationMode::Linear), "Linear");
	EXPECT_THROW(stringToInterpolationMode("cubic"), std::runtime_error);
	// The numbers are pinned because numeric text is accepted too: reordering the enumerators
	// would change what such text means.
	EXPECT_EQ(static_cast<int>(InterpolationMode::Nearest), 0);
	EXPECT_EQ(static_cast<int>(PaddingMode::Clamp), 2);
}

// Halves go away from zero, so 2.5 gives 3 where rounding to even would give 2, and -2.5 gives -3.
// Values outside the type stop at its nearest limit and do not wrap: 300 becomes 255 in a byte,
// not 44.
TEST(PixelCast, RoundsHalfAwayAndSaturates)
{
	const double nan = std::numeric_limits<double>::quiet_NaN();
	EXPECT_EQ(pixelCast<uint8_t>(2.5), 3);
	EXPECT_EQ(pixelCast<int8_t>(-2.5), -3);
	EXPECT_EQ(pixelCast<int8_t>(-0.4), 0);
	EXPECT_EQ(pixelCast<uint8_t>(300.0), 255);
	EXPECT_EQ(pixelCast<uint8_t>(-1.0), 0);
	EXPECT_EQ(pixelCast<int16_t>(-40000.0), -32768);
	EXPECT_EQ(pixelCast<uint16_t>(70000.0), 65535);
	EXPECT_EQ(pixelCast<int32_t>(3e9), 2147483647);
	// This one is in range after rounding, as 4294967295.4 rounds down to the largest value; 5e9
	// below has to be clamped.
	EXPECT_EQ(pixelCast<uint32_t>(4294967295.4), 4294967295u);
	EXPECT_EQ(pixelCast<uint32_t>(5e9), 4294967295u);
	// NaN has no integer counterpart and becomes 0, while the float types pass it on.
	EXPECT_EQ(pixelCast<int32_t>(nan), 0);
	EXPECT_EQ(pixelCast<float>(0.1), 0.1f);
	EXPECT_EQ(pixelCast<double>(0.1), 0.1);
	EXPECT_TRUE(std::isnan(pixelCast<float>(nan)));
}

TEST(AutoWindow, SpansTheIntensitiesOfEveryFrame)
{
	// Stored bytes 10 and 50 in one frame, 30 in the other, read with shift 0 and scale 2: intensities 5 to 25.
	SharedImageSet images;
	// The second frame reads as 15 throughout, so using it alone would give a span of 0. Over both
	// frames the span is 25 - 5 = 20 and the centre (5 + 25) / 2 = 15.
	for (const std::vector<uint8_t>& values : {std::vector<uint8_t>{10, 50}, std::vector<uint8_t>{30, 30}})
	{
		ImageDescriptor d(PixelType::UByte, 2, 1);
		d.scale = 2.0;
		auto frame = std::make_shared<SharedImage>(d);
		std::copy(values.begin(), values.end(), static_cast<uint8_t*>(frame->mem()->data()));
		images.add(frame);
	}
	Utils::autoWindow(images);
	ASSERT_NE(images.components().get<DisplayOptions2d>(), nullptr);
	ASSERT_NE(images.components().get<DisplayOptions3d>(), nullptr);
	EXPECT_EQ(images.components().get<DisplayOptions2d>()->window(), 20.0);
	EXPECT_EQ(images.components().get<DisplayOptions2d>()->level(), 15.0);
	EXPECT_EQ(images.components().get<DisplayOptions3d>()->window(), 20.0);
	EXPECT_EQ(images.components().get<DisplayOptions3d>()->level(), 15.0);

	// A constant image gets a window of 1 around its value; no frames, no window.
	SharedImageSet constant(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 2, 2)));
	Utils::autoWindow(constant);
	EXPECT_EQ(constant.components().get<DisplayOptions2d>()->window(), 1.0);
	EXPECT_EQ(constant.components().get<DisplayOptions2d>()->level(), 0.0);
	SharedImageSet empty;
	Utils::autoWindow(empty);
	EXPECT_EQ(empty.components().get<DisplayOptions2d>(), nullptr);
}
