/*
 * Runs CheckDataOperation with one or a few properties at a time and compares the exact error
 * text. Image sets from frames() and label maps from labels() are joined into a DataItem by
 * itemWith(); check() then builds the operation from the properties, processes the item and
 * returns the error, so an empty string stands for a pass. Findings that are logged and not thrown
 * are read from a Log::ScopedCapture, which must exist before the operation runs. Several tests
 * put one item through many checks, so a check that changed the item would disturb the cases after
 * it.
 */
#include "common/ImageTestUtils.h"
#include "ml/fixtures/SamplerTestUtils.h"
#include "ml/fixtures/TempFolder.h"

#include "host/core/Log.h"
#include "host/imaging/FreeFormDeformation.h"
#include "ml/DataItem.h"
#include "ml/elements/SISBasedElement.h"
#include "ml/framework/OperationFactory.h"
#include "ml/operations/fields/CheckDataOperation.h"
#include "ml/support/Exceptions.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::TestSupport;
using namespace Quorvane::ML::TestSupport;

namespace
{
	// Each frame is an object of its own with every voxel 0: the checks run on these images
	// concern count, size, type, spacing and pose, not pixel values.
	std::shared_ptr<SharedImageSet> frames(int count, int w, int h, int s, int c = 1)
	{
		auto set = std::make_shared<SharedImageSet>();
		for (int i = 0; i < count; ++i)
			set->add(makeFrame<float>(w, h, s, c, [](int, int, int, int) { return 0.0; }));
		return set;
	}

	// Lays the values along x as one uint8 frame, so {0, 1, 3} gives dimensions (3, 1, 1). The
	// bytes are stored unscaled; a scale of 2 makes a stored 2 stand for 1.
	std::shared_ptr<SharedImageSet> labels(const std::vector<uint8_t>& values, double scale = 1.0)
	{
		auto frame = makeFrame<uint8_t>(int(values.size()), 1, 1, 1, [&](int x, int, int, int) { return values[size_t(x)]; });
		// The descriptor is a copy, so the new scale takes effect only through setDescriptor.
		ImageDescriptor d = frame->descriptor();
		d.scale = scale;
		frame->setDescriptor(d);
		auto set = std::make_shared<SharedImageSet>(frame);
		return set;
	}

	// The target mark sits on the element, not on the image set, so the label must be in the item
	// before it can be tagged.
	DataItem itemWith(std::shared_ptr<SharedImageSet> input, std::shared_ptr<SharedImageSet> label = nullptr)
	{
		DataItem item;
		item.set("image", input);
		if (label)
		{
			item.set("label", label);
			item.get("label")->tagAsTarget();
		}
		return item;
	}

	/// The error of the check configured by the properties on the item; empty when it passes.
	std::string check(DataItem& item, const Properties& p)
	{
		auto op = makeUniqueOperation<CheckDataOperation>(p);
		// Refused properties give a null operation. The text returned here equals no expected
		// error and is not empty, so a broken configuration cannot look like a passed check.
		if (!op)
			return "configuration failed";
		return operationError([&] { op->process(item); });
	}

	// A bare string literal would make T a char array, which is why callers wrap text in
	// std::string.
	template <typename T> Properties with(const std::string& key, const T& value)
	{
		Properties p;
		p.setParam(key, value);
		return p;
	}
} // namespace

TEST(CheckDataOperation, DefaultsCheckNothing)
{
	CheckDataOperation op;
	EXPECT_TRUE(op.p_failOnError.value());
	EXPECT_TRUE(op.p_labelValues.value().empty());
	// Image and label disagree in size, channels and type, and the label is scaled, yet nothing is
	// reported because no check was asked for.
	DataItem item = itemWith(frames(3, 4, 4, 2, 3), labels({0, 7}, 0.5));
	EXPECT_EQ(check(item, Properties()), "");
	EXPECT_EQ(item.elements().size(), 2u);
}

TEST(CheckDataOperation, InputChecks)
{
	DataItem item = itemWith(frames(3, 64, 64, 1, 2));
	// The messages name what was found, not what was asked for. Type names are compared with their
	// case, as 'FLOAT' fails where 'float' passes, and spacing has a tolerance: off by 0.0005
	// passes, off by 0.01 fails.
	struct Case
	{
		Properties p;
		std::string error;
	} cases[] = {
	    {with("num_images", 2), "[ML.CheckDataOperation] Input has 3 images."},
	    {with("num_images", 3), ""},
	    {with("num_dimensions", 3), "[ML.CheckDataOperation] Input is 2D."},
	    {with("num_channels", 1), "[ML.CheckDataOperation] Input has 2 channel."},
	    {with("data_type", std::string("double")), "[ML.CheckDataOperation] Input image type is 'float'"},
	    {with("data_type", std::string("FLOAT")), "[ML.CheckDataOperation] Input image type is 'float'"},
	    {with("data_type", std::string("float")), ""},
	    {with("dimensions", Eigen::Vector3i(64, 64, 2)), "[ML.CheckDataOperation] Input has wrong dimension (64, 64, 1)."},
	    {with("spacing", Eigen::Vector3d(1.0005, 1, 1)), ""},
	    {with("spacing", Eigen::Vector3d(1.01, 1, 1)), "[ML.CheckDataOperation] Input has spacing (1, 1, 1)."},
	};
	for (const Case& c : cases)
		EXPECT_EQ(check(item, c.p), c.error) << c.error;

	// Dimensionality: 64×1×1 is 1-D, 64×64×2 is 3-D.
	DataItem row = itemWith(frames(1, 64, 1, 1));
	EXPECT_EQ(check(row, with("num_dimensions", 2)), "[ML.CheckDataOperation] Input is 1D.");
	DataItem volume = itemWith(frames(1, 64, 64, 2));
	EXPECT_EQ(check(volume, with("num_dimensions", 3)), "");
}

TEST(CheckDataOperation, PoseAndIntensityMapping)
{
	// The item shares this set, so the changes made to frame 0 below reach the next check without
	// a new item.
	auto set = frames(1, 4, 4, 1);
	Eigen::Matrix4d translated = Eigen::Matrix4d::Identity();
	// Only the translation column changes; the upper left 3×3 block stays the identity, so the
	// rotation check has to pass.
	translated.block<3, 1>(0, 3) = Eigen::Vector3d(5, 6, 7);
	set->get(0)->setMatrix(translated);
	DataItem item = itemWith(set);
	EXPECT_EQ(check(item, with("check_rotation_matrix", true)), "");
	placeObliquely(*set->get(0));
	EXPECT_EQ(check(item, with("check_rotation_matrix", true)), "[ML.CheckDataOperation] Input has a rotation matrix.");

	EXPECT_EQ(check(item, with("check_deformation", true)), "");
	set->get(0)->setDeformation(std::make_shared<FreeFormDeformation>(*set->get(0)));
	EXPECT_EQ(check(item, with("check_deformation", true)), "[ML.CheckDataOperation] Input has a deformation.");
	// The frame now has both a rotation and a deformation, but neither is looked at unless its
	// property is set.
	EXPECT_EQ(check(item, Properties()), "");

	ImageDescriptor d = set->get(0)->descriptor();
	d.scale = 0.5;
	set->get(0)->setDescriptor(d);
	EXPECT_EQ(check(item, with("check_shift_scale", true)), "[ML.CheckDataOperation] Input has scale 0.5, expected 1.0.");
}

TEST(CheckDataOperation, LabelChecks)
{
	DataItem item = itemWith(frames(1, 3, 1, 1), labels({0, 1, 3}));
	EXPECT_EQ(check(item, with("label_type", std::string("uint16"))), "[ML.CheckDataOperation] Label image type is 'uint8'");
	EXPECT_EQ(check(item, with("label_channels", 2)), "[ML.CheckDataOperation] Label has 1 channels.");
	// Eigen pads entries to the widest one when it prints: 12 makes each 1 two characters wide,
	// hence the double spaces in the expected text.
	EXPECT_EQ(check(item, with("label_dimensions", Eigen::Vector3i(12, 1, 1))),
	          "[ML.CheckDataOperation] Label has wrong dimensions: [3 1 1], expected: [12  1  1].");

	Log::ScopedCapture log;
	// Against the stored 0, 1 and 3, the list {1, 2} is wrong both ways: 2 is missing from the
	// label and 3 is not in the list.
	Properties values = with("label_values", std::vector<int>{1, 2});
	values.setParam("fail_on_error", false);
	EXPECT_EQ(check(item, values), "");
	EXPECT_TRUE(log->contains("Label does not contain value '2'. Use check_label_values_are_subset to only check for unexpected values.\t",
	                          Log::Error));
	EXPECT_TRUE(log->contains("Label contains unexpected value.", Log::Error));
	// Without this the message of the first run would still be found by the EXPECT_FALSE below.
	log->clear();
	values.setParam("check_label_values_are_subset", true);
	EXPECT_EQ(check(item, values), "");
	EXPECT_FALSE(log->contains("Label does not contain value"));
	EXPECT_TRUE(log->contains("Label contains unexpected value.", Log::Error));

	// Stored {0, 2} with scale 2 hold the value 1.
	DataItem scaled = itemWith(frames(1, 2, 1, 1), labels({0, 2}, 2.0));
	// The 0 is not listed and still does not count as unexpected.
	EXPECT_EQ(check(scaled, with("label_values", std::vector<int>{1})), "");
}

TEST(CheckDataOperation, LabelMatchesTheInput)
{
	DataItem item = itemWith(frames(1, 3, 1, 1), labels({0, 1, 0}));
	EXPECT_EQ(check(item, with("label_match_input", true)), "");
	// Only the label's spacing changes; its size still agrees with the image, so equal dimensions
	// are not enough for a match.
	item.get<SISBasedElement>("label")->sis()->get(0)->setSpacing(Eigen::Vector3d(2, 1, 1));
	EXPECT_EQ(check(item, with("label_match_input", true)), "[ML.CheckDataOperation] Label descriptor does not match the image descriptor");

	// No input image: a warning, or an error under error_on_unexpected_behaviour.
	DataItem alone;
	alone.set("label", labels({0, 1}));
	alone.get("label")->tagAsTarget();
	Log::ScopedCapture log;
	EXPECT_EQ(check(alone, with("label_match_input", true)), "");
	EXPECT_TRUE(log->contains("No compatible reference image was found - option 'label_match_input' will be skipped", Log::Warning));
	Properties strict = with("label_match_input", true);
	strict.setParam("error_on_unexpected_behaviour", true);
	EXPECT_EQ(check(alone, strict),
	          "[ML.CheckDataOperation] No compatible reference image was found - option 'label_match_input' will be skipped");
}

TEST(CheckDataOperation, EveryFailureGetsItsOwnReport)
{
	TempFolder folder;
	const std::string path = folder.file("offending.qvx");
	DataItem item = itemWith(frames(3, 2, 2, 1));
	Properties p = with("num_images", 2);
	p.setParam("save_path_on_error", path);
	Log::ScopedCapture log;
	EXPECT_EQ(check(item, p), "[ML.CheckDataOperation] Input has 3 images. Saved offending image to " + path);
	// The properties are the same, but the first file exists by now, so the next report gets the
	// suffix _1 and does not overwrite it.
	EXPECT_EQ(check(item, p), "[ML.CheckDataOperation] Input has 3 images. Saved offending image to " + folder.file("offending_1.qvx"));
	EXPECT_TRUE(std::filesystem::exists(path));
	EXPECT_TRUE(std::filesystem::exists(folder.file("offending_1.qvx")));
	EXPECT_TRUE(log->contains("Saved offending image to " + path, Log::Error));

	// Without fail_on_error nothing is saved; a write that fails is reported, not claimed.
	Properties logOnly = p;
	// The copy keeps the save path, so a third report would have been named offending_2.qvx.
	logOnly.setParam("fail_on_error", false);
	EXPECT_EQ(check(item, logOnly), "");
	EXPECT_FALSE(std::filesystem::exists(folder.file("offending_2.qvx")));
	Properties unwritable = with("num_images", 2);
	// The path names a regular file by now, which cannot serve as a folder, so the write must
	// fail.
	unwritable.setParam("save_path_on_error", path + "/report.qvx");
	log->clear();
	// rfind with position 0 can match only at the start, so this compares the prefix and leaves
	// open what follows the path.
	EXPECT_EQ(check(item, unwritable).rfind("[ML.CheckDataOperation] Input has 3 images. Could not save offending image to " + path +
	                                        "/report.qvx",
	                                        0),
	          0u);
	EXPECT_TRUE(log->contains("Could not save offending image to", Log::Error));
	EXPECT_FALSE(log->contains("Saved offending image"));
}
