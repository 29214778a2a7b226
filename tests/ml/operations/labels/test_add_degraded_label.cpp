/*
 * Checks an operation that appends to each image field one channel holding a label term inside
 * blobs around given points. The expected channel is rebuilt independently: insideBlob settles the
 * geometry, degraded the value, and expectedChannel walks the pixels in storage order so that the
 * result lines up with what channelOf picks from the output. The label map is found by its target
 * tag, which imageAndLabel sets. CPU results are checked against this reference first; the GPU
 * fixture at the end then demands exactly equal results from the other devices.
 */
#include "host/core/Log.h"
#include "ml/DataItem.h"
#include "ml/data/KeypointSet.h"
#include "ml/elements/ImageElement.h"
#include "ml/fixtures/ChannelTestUtils.h"
#include "ml/fixtures/SamplerTestUtils.h"
#include "ml/framework/OperationFactory.h"
#include "ml/operations/labels/AddDegradedLabelAsChannelOperation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;
using GlTest::makeImage;
using GlTest::stored;
using Points = std::vector<Eigen::Vector3d>;

namespace
{
	/// Whether the centre of pixel (x, y, z) lies within `radius` of one of the points. The rasteriser gets the
	/// identity as the grid's matrix, so world positions are image positions: the grid's centre is the origin.
	bool insideBlob(const ImageDescriptor& d, int x, int y, int z, const Points& points, double radius)
	{
		// Subtracting (size - 1) / 2 puts the origin at the grid's centre: with 7 columns at
		// spacing 1, x = 0 is at -3 and x = 3 at 0. Even sizes have no pixel at the origin; 6
		// columns give -2.5, -1.5, -0.5 and so on.
		const Eigen::Vector3d p((x - (d.width - 1) / 2.0) * d.spacing.x(), (y - (d.height - 1) / 2.0) * d.spacing.y(),
		                        (z - (d.slices - 1) / 2.0) * d.spacing.z());
		// A distance equal to the radius counts as inside. With no points the answer is false for
		// the whole grid.
		for (const Eigen::Vector3d& q : points)
			if ((p - q).norm() <= radius)
				return true;
		return false;
	}

	// The two switches of the value rule, kept together so that tests can loop over their
	// combinations.
	struct Flags
	{
		bool invert;
		bool onlyPositive;
	};

	/// The new channel at one pixel: the label term inside the blobs (outside with invert), 0 elsewhere.
	double degraded(bool inside, double label, Flags f)
	{
		// Only a label of exactly 1 gives +1; any other value gives -1, or 0 with onlyPositive. A
		// label of 2 inside a blob therefore yields -1 without flags, and 0 with invert, where the
		// term moves to the outside.
		const double t = label == 1.0 ? 1.0 : (f.onlyPositive ? 0.0 : -1.0);
		return f.invert ? (inside ? 0.0 : t) : (inside ? t : 0.0);
	}

	/// Channel c of every pixel of an image, as stored.
	std::vector<double> channelOf(const SharedImage& img, int c)
	{
		// The channels of a pixel are stored next to each other, so stepping by the channel count
		// keeps to one of them: with 3 channels, c = 1 takes elements 1, 4, 7 and so on.
		const std::vector<double> v = stored(img);
		const int n = img.descriptor().channels;
		std::vector<double> out;
		for (size_t i = size_t(c); i < v.size(); i += size_t(n))
			out.push_back(v[i]);
		return out;
	}

	/// The expected new channel of a frame from the label intensities (one per pixel).
	std::vector<double> expectedChannel(const ImageDescriptor& d, const std::vector<double>& labels, const Points& points, double radius,
	                                    Flags f)
	{
		// The counter i advances with x fastest, then y, then z, so labels must hold one value per
		// pixel in that same order.
		std::vector<double> out;
		size_t i = 0;
		for (int z = 0; z < d.slices; ++z)
			for (int y = 0; y < d.height; ++y)
				for (int x = 0; x < d.width; ++x)
					out.push_back(degraded(insideBlob(d, x, y, z, points, radius), labels[i++], f));
		return out;
	}

	std::shared_ptr<SharedImageSet> labelSet(std::vector<std::shared_ptr<SharedImage>> frames)
	{
		// The LABEL modality marks the set as a label map; the target tag is separate and is set
		// on the field.
		return setOf(std::move(frames), Data::LABEL);
	}

	/// An image field, also over a set without frames (which DataItem::set refuses).
	std::shared_ptr<DataElement> imageField(std::shared_ptr<SharedImageSet> images)
	{
		return std::make_shared<ImageElement>(std::move(images));
	}

	/// An item with an image field and a target label field.
	DataItem imageAndLabel(std::shared_ptr<SharedImageSet> image, std::shared_ptr<SharedImageSet> label)
	{
		DataItem item;
		item.set("image", imageField(std::move(image)));
		item.set("label", imageField(std::move(label)));
		// The tag belongs to the element, so it can only be set once the field exists. Untagged,
		// the label field would not be taken as the label map.
		item.get("label")->tagAsTarget();
		return item;
	}

	std::shared_ptr<SharedImageSet> fieldOf(DataItem& item, const std::string& name)
	{
		return item.get<SISBasedElement>(name)->sis();
	}

	std::vector<double> slopeRamp(int n, double step = 0.5, double start = -3.0)
	{
		// With the defaults the values run -3, -2.5, -2 and so on, up to 14 for 35 pixels. No two
		// are equal, so a pixel copied to the wrong place is noticed.
		std::vector<double> v;
		for (int i = 0; i < n; ++i)
			v.push_back(start + step * i);
		return v;
	}

	const Flags allFlags[] = {{false, false}, {false, true}, {true, false}, {true, true}};
} // namespace

TEST(AddDegradedLabelAsChannel, EveryLabelTypeGivesTheLabelInsideTheBlobs)
{
	// Label values 0, 1 and 2 (and -1 where the type has it); only 1 counts as the label.
	const PixelType types[] = {PixelType::Byte, PixelType::UByte, PixelType::Short,  PixelType::UShort, PixelType::Int,
	                           PixelType::UInt, PixelType::Float, PixelType::Double, PixelType::HFloat};
	const Points points = {{0, 0, 0}, {-2, 1, 0}, {3.2, -1.6, 0}};
	const double radius = 1.5;
	for (PixelType type : types)
	{
		// Unsigned types cannot hold -1 and get 1 at those pixels instead.
		const bool isSigned = type != PixelType::UByte && type != PixelType::UShort && type != PixelType::UInt;
		std::vector<double> labels;
		// Every fourth pixel gets the -1 or its substitute, the others cycle through (i * 5) % 3:
		// i = 0, 1, 2 give 0, 2, 1. All label values thus occur both inside and outside the blobs'
		// reach.
		for (int i = 0; i < 35; ++i)
			labels.push_back(i % 4 == 3 ? (isSigned ? -1.0 : 1.0) : double((i * 5) % 3));
		for (const Flags f : allFlags)
		{
			SCOPED_TRACE(testing::Message() << pixelTypeName(type) << " invert " << f.invert << " only positive " << f.onlyPositive);
			// Image and label are made anew for each combination, because the checks below compare
			// them with what was put in.
			auto image = setOf({makeImage(PixelType::Float, 7, 5, 1, 1, slopeRamp(35))});
			auto label = labelSet({makeImage(type, 7, 5, 1, 1, labels)});
			DataItem item = imageAndLabel(image, label);
			AddDegradedLabelAsChannelOperation op(float(radius), f.invert, points, f.onlyPositive, 0.0f);
			// The device is fixed so that this reference comparison does not depend on whether a
			// GL context exists.
			op.setComputingDevice(ComputingDevice::ForceCPU);
			op.process(item);

			const auto out = fieldOf(item, "image");
			// The field must hold a new set; the caller's own set stays valid and unchanged, as
			// the last check of the loop confirms.
			ASSERT_NE(out, image);
			ASSERT_EQ(out->size(), 1);
			const SharedImage& frame = *out->get(0);
			EXPECT_EQ(frame.descriptor().pixelType, PixelType::Float);
			EXPECT_EQ(frame.descriptor().channels, 2);
			EXPECT_EQ(channelOf(frame, 0), slopeRamp(35));
			EXPECT_EQ(channelOf(frame, 1), expectedChannel(frame.descriptor(), labels, points, radius, f));
			EXPECT_EQ(fieldOf(item, "label"), label) << "the label map stays";
			EXPECT_EQ(stored(*image->get(0)), slopeRamp(35)) << "the input is not written";
		}
	}
}

TEST(AddDegradedLabelAsChannel, PointsAreSharedOutOverTheFramesInListOrder)
{
	struct Case
	{
		size_t points;
		int frames;
		// For each frame, the indices of the points it is to receive.
		std::vector<std::vector<size_t>> expected;
	};
	// The table fits bounds of floor(g * n / frames): frame g takes the points from its own bound
	// up to the next one. For 7 points and 3 frames the bounds are 0, 2, 4, 7; for 1 point and 2
	// frames they are 0, 0, 1, so the first frame gets none.
	const Case cases[] = {{5, 2, {{0, 1}, {2, 3, 4}}},
	                      {1, 2, {{}, {0}}},
	                      {0, 3, {{}, {}, {}}},
	                      {7, 3, {{0, 1}, {2, 3}, {4, 5, 6}}},
	                      {6, 3, {{0, 1}, {2, 3}, {4, 5}}}};
	for (const Case& c : cases)
	{
		Points all;
		// The x coordinate equals the index, so a comparison of points also checks their order.
		for (size_t i = 0; i < c.points; ++i)
			all.emplace_back(double(i), 0.0, 0.0);
		for (int g = 0; g < c.frames; ++g)
		{
			Points expected;
			for (size_t i : c.expected[size_t(g)])
				expected.push_back(all[i]);
			EXPECT_EQ(AddDegradedLabelAsChannelOperation::framePoints(all, g, c.frames), expected)
			    << c.points << " points, frame " << g << " of " << c.frames;
		}
	}

	// Through the operation: three frames of a volume, five points; every frame draws only its own points.
	const Points points = {{-2, -2, -1}, {2, 2, 1}, {0, 0, 0}, {-2, 2, 0}, {2, -2, -1}};
	// Five points over three frames have the bounds 0, 1, 3, 5. The surplus is spread over the
	// later frames and not left to the last one alone.
	const std::vector<Points> perFrame = {{points[0]}, {points[1], points[2]}, {points[3], points[4]}};
	std::vector<std::shared_ptr<SharedImage>> images, labels;
	for (int g = 0; g < 3; ++g)
	{
		// Each ramp starts at its frame number, which tells the frames apart; the largest value is
		// 2 + 89 = 91 and fits a byte.
		images.push_back(makeImage(PixelType::UByte, 6, 5, 3, 1, slopeRamp(90, 1.0, double(g))));
		// With 1 everywhere, the new channel is purely the shape of the blobs.
		labels.push_back(makeImage(PixelType::UByte, 6, 5, 3, 1, std::vector<double>(90, 1.0)));
	}
	DataItem item = imageAndLabel(setOf(images), labelSet(labels));
	// The operation gets 1.2 as a float and the reference as a double. This does not matter, since
	// squared distances on this grid are a whole number plus 0.25 and never come close to 1.44.
	AddDegradedLabelAsChannelOperation op(1.2f, false, points, false, 0.0f);
	op.setComputingDevice(ComputingDevice::ForceCPU);
	op.process(item);
	const auto out = fieldOf(item, "image");
	ASSERT_EQ(out->size(), 3);
	for (int g = 0; g < 3; ++g)
	{
		const ImageDescriptor& d = out->get(g)->descriptor();
		EXPECT_EQ(channelOf(*out->get(g), 0), slopeRamp(90, 1.0, double(g)));
		EXPECT_EQ(channelOf(*out->get(g), 1), expectedChannel(d, std::vector<double>(90, 1.0), perFrame[size_t(g)], 1.2, {false, false}))
		    << "frame " << g;
	}
}

TEST(AddDegradedLabelAsChannel, IntensitiesAreConvertedThroughTheirMapping)
{
	// A 16-bit image with scale 2 and three channels: the new channel is the fourth, the others hold stored / scale.
	// The label map's own mapping decides what is 1: with shift 10 and scale 2 the stored 22 is 1, 20 is 0.
	std::vector<double> pixels;
	// Three interleaved channels of 12 pixels, with values from 1000 to 1350.
	for (int i = 0; i < 12 * 3; ++i)
		pixels.push_back(1000.0 + 10 * i);
	auto image = setOf({makeImage(PixelType::UShort, 4, 3, 1, 3, pixels, 0.0, 2.0)});
	// Intensity is stored / scale - shift: 22 / 2 - 10 = 1 and 20 / 2 - 10 = 0. The stored 21
	// gives 0.5, which is not 1 and so must not be rounded up to the label.
	const std::vector<double> storedLabels = {22, 20, 22, 21, 20, 22, 22, 20, 20, 22, 21, 22};
	auto label = labelSet({makeImage(PixelType::UByte, 4, 3, 1, 1, storedLabels, 10.0, 2.0)});
	DataItem item = imageAndLabel(image, label);
	// A radius of 100 covers the whole 4 x 3 image, so the blob's shape plays no part in the
	// result.
	AddDegradedLabelAsChannelOperation op(100.0f, false, {{0, 0, 0}}, false, 0.0f);
	op.process(item);
	const SharedImage& frame = *fieldOf(item, "image")->get(0);
	ASSERT_EQ(frame.descriptor().channels, 4);
	// The output carries no mapping of its own: what is stored is already the intensity, as the
	// new channel shares the descriptor with the old ones.
	EXPECT_EQ(frame.descriptor().shift, 0.0);
	EXPECT_EQ(frame.descriptor().scale, 1.0);
	for (int c = 0; c < 3; ++c)
	{
		// The first pixel of channel 0 goes from a stored 1000 to 500.
		std::vector<double> expected;
		for (size_t i = size_t(c); i < pixels.size(); i += 3)
			expected.push_back(pixels[i] / 2.0);
		EXPECT_EQ(channelOf(frame, c), expected) << "channel " << c;
	}
	std::vector<double> expected;
	for (double s : storedLabels)
		expected.push_back(s / 2.0 - 10.0 == 1.0 ? 1.0 : -1.0);
	EXPECT_EQ(channelOf(frame, 3), expected);
}

TEST(AddDegradedLabelAsChannel, OutsideTheBlobsTheChannelIsPositiveZero)
{
	// min(blob, 1) · (-1) is -0.0 outside the blobs; stored, it is +0.0.
	auto item = imageAndLabel(setOf({makeImage(PixelType::Float, 5, 5, 1, 1)}), labelSet({makeImage(PixelType::UByte, 5, 5, 1, 1)}));
	// The label map holds no 1, so the term is -1 everywhere, which is the case where a product
	// with zero turns negative.
	AddDegradedLabelAsChannelOperation op(1.0f, false, {{0, 0, 0}}, false, 0.0f);
	op.setComputingDevice(ComputingDevice::ForceCPU);
	op.process(item);
	const std::vector<double> channel = channelOf(*fieldOf(item, "image")->get(0), 1);
	for (size_t i = 0; i < channel.size(); ++i)
	{
		// Index 12 is the centre of the 5 x 5 grid; 7, 11, 13 and 17 are its neighbours at
		// distance 1, equal to the radius and therefore inside.
		const bool inside = i == 7 || i == 11 || i == 12 || i == 13 || i == 17;
		EXPECT_EQ(channel[i], inside ? -1.0 : 0.0) << i;
		// The comparison above cannot see this, because -0.0 == 0.0 is true; the sign bit has to
		// be tested on its own.
		EXPECT_FALSE(std::signbit(channel[i]) && channel[i] == 0.0) << "element " << i << " is -0.0";
	}
}

namespace
{
	using BinaryMap = std::vector<bool>;

	/// Dilation or erosion of a 2-D mask by a diamond of L1 radius k; outside the image counts as foreground
	/// for erosion, so borders do not erode.
	BinaryMap morphology(const BinaryMap& m, int w, int h, int k, bool dilate)
	{
		// Written to a second map, since changing m in place would let pixels already done
		// influence their neighbours.
		BinaryMap out(m.size());
		for (int y = 0; y < h; ++y)
			for (int x = 0; x < w; ++x)
			{
				// These start values are the neutral ones for "or" and "and". The pixel itself is
				// always among those visited, so neither is returned untested.
				bool any = false, all = true;
				for (int v = y - k; v <= y + k; ++v)
					for (int u = x - k; u <= x + k; ++u)
					{
						// Skips what lies beyond the diamond or the image. The diamond has 5
						// pixels for k = 1 and 13 for k = 2.
						if (std::abs(u - x) + std::abs(v - y) > k || u < 0 || v < 0 || u >= w || v >= h)
							continue;
						any = any || m[size_t(v * w + u)];
						all = all && m[size_t(v * w + u)];
					}
				out[size_t(y * w + x)] = dilate ? any : all;
			}
		return out;
	}
} // namespace

TEST(AddDegradedLabelAsChannel, TheBinarisedLabelIsDilatedOrErodedFirst)
{
	// A block of 1s with a 2 inside and a lone 2 elsewhere: binarised, the 2s are background.
	const int w = 11, h = 9;
	std::vector<double> labels(size_t(w * h), 0.0);
	for (int y = 2; y <= 6; ++y)
		for (int x = 3; x <= 7; ++x)
			labels[size_t(y * w + x)] = 1.0;
	// This 2 makes a hole in the block at x = 4, y = 4: dilation by 1 fills it and erosion widens
	// it. If the 2s counted as foreground, there would be no hole, and the lone one at x = 9, y =
	// 1 would grow under dilation.
	labels[size_t(4 * w + 4)] = 2.0;
	labels[size_t(1 * w + 9)] = 2.0;
	BinaryMap binary;
	for (double v : labels)
		binary.push_back(v == 1.0);

	struct Case
	{
		// Positive values dilate and negative ones erode; the magnitude is the radius k given to
		// morphology.
		float dilation;
		BinaryMap expected;
	};
	const Case cases[] = {{1.0f, morphology(binary, w, h, 1, true)},
	                      {2.0f, morphology(binary, w, h, 2, true)},
	                      {-1.0f, morphology(binary, w, h, 1, false)},
	                      {-2.0f, morphology(binary, w, h, 2, false)}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << "label_dilation " << c.dilation);
		// Two image fields: both get their channel from the same filtered label map.
		auto label = labelSet({makeImage(PixelType::UByte, w, h, 1, 1, labels)});
		DataItem item = imageAndLabel(setOf({makeImage(PixelType::Float, w, h, 1, 1)}), label);
		// This image has another type and two channels, so its new channel is at index 2 and not
		// 1.
		item.set("second", setOf({makeImage(PixelType::Short, w, h, 1, 2)}));
		// The blob of radius 50 covers the whole image, so the new channel shows the filtered
		// label directly: 1 for foreground, -1 for background.
		AddDegradedLabelAsChannelOperation op(50.0f, false, {{0, 0, 0}}, false, c.dilation);
		op.setComputingDevice(ComputingDevice::ForceCPU);
		op.process(item);
		std::vector<double> expected;
		for (bool in : c.expected)
			expected.push_back(in ? 1.0 : -1.0);
		EXPECT_EQ(channelOf(*fieldOf(item, "image")->get(0), 1), expected);
		EXPECT_EQ(channelOf(*fieldOf(item, "second")->get(0), 2), expected);
		// The field still points to the same set; the filtered map is not put into the item.
		EXPECT_EQ(fieldOf(item, "label"), label);
		EXPECT_EQ(stored(*label->get(0)), labels) << "the label map itself is neither binarised nor filtered";
	}

	// Without dilation the label is used as it is: 2 is not 1.
	DataItem plain = imageAndLabel(setOf({makeImage(PixelType::Float, w, h, 1, 1)}), labelSet({makeImage(PixelType::UByte, w, h, 1, 1, labels)}));
	// With only_positive the background is 0 and not -1, so the expected values below differ from
	// those in the loop.
	AddDegradedLabelAsChannelOperation op(50.0f, false, {{0, 0, 0}}, true, 0.0f);
	op.process(plain);
	std::vector<double> expected;
	for (bool in : binary)
		expected.push_back(in ? 1.0 : 0.0);
	EXPECT_EQ(channelOf(*fieldOf(plain, "image")->get(0), 1), expected);
}

TEST(AddDegradedLabelAsChannel, FieldsAndLabelMapsThatCannotBeUsedAreErrors)
{
	const auto image = [] { return setOf({makeImage(PixelType::Float, 4, 4, 1, 1, slopeRamp(16))}); };
	// Defaults fit the image above, one frame of 4 x 4, so a case has to name only what it makes
	// different.
	const auto label = [](int frames = 1, int side = 4)
	{
		std::vector<std::shared_ptr<SharedImage>> f;
		for (int i = 0; i < frames; ++i)
			f.push_back(makeImage(PixelType::UByte, side, side, 1, 1, {1, 1, 0, 1}));
		return labelSet(f);
	};
	const std::string prefix = "[ML.AddDegradedLabelAsChannelOperation] ";
	struct Case
	{
		std::string name;
		// A function rather than an item, so that the fields are built only when the case runs.
		std::function<DataItem()> item;
		// Applied after the common settings, so it can override any of them.
		std::function<void(AddDegradedLabelAsChannelOperation&)> setup;
		// Compared in full behind the prefix. For the dilation cases the sign picks the wording
		// and only the magnitude is printed: -0.25 reads "eroded by 0.25". Both are refused
		// because the filter distance must be a whole number of pixels.
		std::string message;
	};
	const auto none = [](AddDegradedLabelAsChannelOperation&) {};
	const Case cases[] = {
	    {"no target",
	     [&]
	     {
		     DataItem i;
		     i.set("image", image());
		     return i;
	     },
	     none, "No label map was present"},
	    {"a target keypoint field does not count",
	     [&]
	     {
		     // The tag alone is not enough: this field is a target but holds no image.
		     DataItem i;
		     i.set("image", image());
		     i.set("points", KeypointSet());
		     i.get("points")->tagAsTarget();
		     return i;
	     },
	     none, "No label map was present"},
	    {"a target outside apply_to does not count", [&] { return imageAndLabel(image(), label()); },
	     [](AddDegradedLabelAsChannelOperation& op) { op.setActiveFields(std::set<std::string>{"image"}); }, "No label map was present"},
	    {"an empty apply_to selects nothing", [&] { return imageAndLabel(image(), label()); },
	     [](AddDegradedLabelAsChannelOperation& op) { op.setActiveFields(std::set<std::string>{}); }, "No label map was present"},
	    {"two targets",
	     [&]
	     {
		     // Both label maps are valid in themselves; it is the second tag that makes the choice
		     // ambiguous.
		     DataItem i = imageAndLabel(image(), label());
		     i.set("other", label());
		     i.get("other")->tagAsTarget();
		     return i;
	     },
	     none, "Too many label maps were present"},
	    {"frame counts differ", [&] { return imageAndLabel(image(), label(3)); }, none, "Image size must match label size"},
	    {"frame sizes differ", [&] { return imageAndLabel(image(), label(1, 5)); }, none, "Image size must match label size"},
	    {"an image field without frames", [&] { return imageAndLabel(std::make_shared<SharedImageSet>(), label()); }, none,
	     "Image field 'image' has no frames"},
	    {"a label map without frames", [&] { return imageAndLabel(image(), labelSet({})); }, none, "Image field 'label' has no frames"},
	    {"no blobs can be drawn", [&] { return imageAndLabel(image(), label()); },
	     [](AddDegradedLabelAsChannelOperation& op) { op.p_blobRadius = 0.0f; }, "Failed to create blobs with LandmarksToImageAlgorithm"},
	    {"a fractional dilation", [&] { return imageAndLabel(image(), label()); },
	     [](AddDegradedLabelAsChannelOperation& op) { op.p_labelDilation = 1.5f; }, "The label map cannot be dilated by 1.5 pixels"},
	    {"a fractional erosion", [&] { return imageAndLabel(image(), label()); },
	     [](AddDegradedLabelAsChannelOperation& op) { op.p_labelDilation = -0.25f; }, "The label map cannot be eroded by 0.25 pixels"},
	};
	Log::ScopedCapture capture;
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		DataItem item = c.item();
		// A second image field, handled after the first, must stay as it was too.
		item.set("later", image());
		// Remembers which content object each field holds, so a replacement is noticed even if the
		// pixels are equal. It is taken after "later" was added, so that field is covered as well.
		std::map<std::string, std::shared_ptr<Data>> before;
		for (const auto& [name, element] : item.elements())
			before[name] = element->content();
		AddDegradedLabelAsChannelOperation op(2.0f, false, {{0, 0, 0}}, false, 0.0f);
		op.setComputingDevice(ComputingDevice::ForceCPU);
		c.setup(op);
		EXPECT_EQ(operationError([&] { op.process(item); }), prefix + c.message);
		for (const auto& [name, element] : item.elements())
			EXPECT_EQ(element->content(), before[name]) << name << " changed";
	}

	// The filter's own refusals pass through as they are: several label channels on the CPU.
	DataItem item = imageAndLabel(image(), labelSet({makeImage(PixelType::UByte, 4, 4, 1, 2, {1, 0, 1, 1})}));
	// The dilation of 1 is what brings in the filter; with 0 the label map would be used directly.
	AddDegradedLabelAsChannelOperation op(2.0f, false, {{0, 0, 0}}, false, 1.0f);
	op.setComputingDevice(ComputingDevice::ForceCPU);
	const auto before = fieldOf(item, "image");
	// The prefix names the filter's operation: its error reaches the caller without being wrapped
	// in this operation's own message.
	EXPECT_EQ(operationError([&] { op.process(item); }),
	          "[ML.MorphologicalFilterOperation]  CPU implementation does not support multi-channel images.");
	EXPECT_EQ(fieldOf(item, "image"), before);
}

TEST(AddDegradedLabelAsChannel, ConstructionRegistrationAndConfiguration)
{
	AddDegradedLabelAsChannelOperation defaults;
	EXPECT_EQ(defaults.name(), "AddDegradedLabelAsChannelOperation");
	EXPECT_EQ(defaults.processingPolicy(), Operation::ProcessingPolicy::EverythingButLabels);
	EXPECT_TRUE(defaults.doesNotModifyInput());
	std::vector<std::string> names;
	for (const ParameterBase* p : defaults.parameters())
		names.push_back(p->name());
	// The parameters are listed with the coordinates first, whereas the constructor takes radius,
	// invert, coordinates, only positive and dilation in that order.
	EXPECT_EQ(names, (std::vector<std::string>{"blob_coordinates", "blob_radius", "invert", "only_positive", "label_dilation"}));
	EXPECT_EQ(defaults.p_blobRadius.value(), 5.0f);
	EXPECT_FALSE(defaults.p_invert.value());
	EXPECT_TRUE(defaults.p_blobCoordinates.value().empty());
	EXPECT_FALSE(defaults.p_onlyPositive.value());
	EXPECT_EQ(defaults.p_labelDilation.value(), 0.0f);

	// Each argument differs from its default, so one that was dropped on the way could not pass
	// unnoticed.
	AddDegradedLabelAsChannelOperation given(2.5f, true, {{1, 2, 3}}, true, -1.0f);
	EXPECT_EQ(given.p_blobRadius.value(), 2.5f);
	EXPECT_TRUE(given.p_invert.value());
	EXPECT_EQ(given.p_blobCoordinates.value(), (Points{{1, 2, 3}}));
	EXPECT_TRUE(given.p_onlyPositive.value());
	EXPECT_EQ(given.p_labelDilation.value(), -1.0f);
	// Constructor arguments change the value only, which keeps the default usable for telling what
	// was set.
	EXPECT_EQ(given.p_blobRadius.defaultValue(), std::optional<float>(5.0f)) << "the declared default stays";

	// Has to come before the factory is asked, as the operation is registered by the plugin.
	initialisedPlugin();
	// The registered name lacks the "Operation" ending of the class name. Without properties
	// nothing is demanded, and the radius keeps its default of 5.
	auto made = getCppOperationFactory()->create("AddDegradedLabelAsChannel", std::nullopt);
	ASSERT_NE(made, nullptr);
	EXPECT_EQ(static_cast<AddDegradedLabelAsChannelOperation&>(*made).p_blobRadius.value(), 5.0f);

	Properties p;
	// Coordinates are given as text: a list of points with three numbers each.
	p.setParam("blob_coordinates", std::string("[[1, 2, 3], [-4.5, 0, 6]]"));
	p.setParam("blob_radius", 3.0f);
	p.setParam("invert", true);
	p.setParam("label_dilation", 2.0f);
	auto configured = getCppOperationFactory()->create("AddDegradedLabelAsChannel", p);
	ASSERT_NE(configured, nullptr);
	auto& op = static_cast<AddDegradedLabelAsChannelOperation&>(*configured);
	EXPECT_EQ(op.p_blobCoordinates.value(), (Points{{1, 2, 3}, {-4.5, 0, 6}}));
	EXPECT_EQ(op.p_blobRadius.value(), 3.0f);
	EXPECT_TRUE(op.p_invert.value());
	// This key was not given, so it keeps its default; unlike the coordinates and the radius it is
	// optional.
	EXPECT_FALSE(op.p_onlyPositive.value());
	EXPECT_EQ(op.p_labelDilation.value(), 2.0f);
	// Written out again, the points give the same text, with whole numbers still free of a decimal
	// point.
	EXPECT_EQ(op.configuration().paramText("blob_coordinates"), "[[1, 2, 3], [-4.5, 0, 6]]");

	// Each copy lacks just one key of a configuration that was accepted above, so the refusal can
	// only be due to that key.
	Properties withoutPoints = p;
	withoutPoints.removeParam("blob_coordinates");
	expectRequiredKey("AddDegradedLabelAsChannel", withoutPoints, "blob_coordinates");
	Properties withoutRadius = p;
	withoutRadius.removeParam("blob_radius");
	expectRequiredKey("AddDegradedLabelAsChannel", withoutRadius, "blob_radius");
}

namespace
{
	// Adds nothing to the fixture; it gives the tests below a suite name of their own.
	class AddDegradedLabelAsChannelOnGpu : public ShaderGlFixture
	{
	};
} // namespace

TEST_F(AddDegradedLabelAsChannelOnGpu, GivesTheCpuChannels)
{
	// The default device takes the GPU on this machine's software renderer too.
	const GlTest::SoftwareRendererForDefaults chosen;
	struct Case
	{
		std::string name;
		PixelType imageType;
		int channels;
		PixelType labelType;
		Flags flags;
		float dilation;
		bool gpuNewest; // whether the result is last written on the GPU
	};
	// Three rows expect the result on the CPU: Int labels, Double labels, and the image of four
	// channels, whose fifth would exceed the four components of a GL texel.
	const Case cases[] = {
	    {"float image, byte labels", PixelType::Float, 1, PixelType::UByte, {false, false}, 0.0f, true},
	    {"byte image, float labels, inverted", PixelType::UByte, 3, PixelType::Float, {true, false}, 0.0f, true},
	    {"short labels, only positive", PixelType::Float, 2, PixelType::Short, {false, true}, 0.0f, true},
	    {"half-float labels", PixelType::Float, 1, PixelType::HFloat, {true, true}, 0.0f, true},
	    {"int labels are read on the CPU", PixelType::Float, 1, PixelType::Int, {false, false}, 0.0f, false},
	    {"double labels are read on the CPU", PixelType::Float, 1, PixelType::Double, {true, false}, 0.0f, false},
	    {"dilated labels", PixelType::Float, 1, PixelType::UByte, {false, false}, 1.0f, true},
	    {"eroded labels", PixelType::UShort, 1, PixelType::Float, {true, false}, -1.0f, true},
	    {"four channels give five, on the CPU", PixelType::UByte, 4, PixelType::UByte, {false, false}, 0.0f, false},
	};
	// Three points over two frames have the bounds 0, 1, 3, so the first frame draws points[0] and
	// the second the other two.
	const Points points = {{0, 0, -1}, {-3, 2, 1}, {2.5, -1.5, 0}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		std::vector<double> labels, values;
		// Multiples of 5 get 2, other multiples of 4 get 0, the rest 1: i = 0, 1, 4 give 2, 1, 0.
		// The 2 checks that both devices treat it as background.
		for (int i = 0; i < 8 * 6 * 3; ++i)
			labels.push_back(double((i * 7) % 5 == 0 ? 2 : (i * 3) % 4 != 0));
		for (int i = 0; i < 8 * 6 * 3 * c.channels; ++i)
			values.push_back(double((i * 11) % 200));
		// A new item per run, because process() replaces the image field and a second run would
		// add a further channel.
		const auto makeItem = [&]
		{
			return imageAndLabel(setOf({makeImage(c.imageType, 8, 6, 3, c.channels, values), makeImage(c.imageType, 8, 6, 3, c.channels)}),
			              labelSet({makeImage(c.labelType, 8, 6, 3, 1, labels), makeImage(c.labelType, 8, 6, 3, 1, labels)}));
		};
		// Filled in the order of the devices, so index 0 is the CPU result that the others are
		// compared with.
		std::vector<std::vector<double>> results;
		for (ComputingDevice device : {ComputingDevice::ForceCPU, ComputingDevice::ForceGPU, ComputingDevice::GPUIfOpenGl})
		{
			DataItem item = makeItem();
			AddDegradedLabelAsChannelOperation op(1.8f, c.flags.invert, points, c.flags.onlyPositive, c.dilation);
			op.setComputingDevice(device);
			op.process(item);
			const auto out = fieldOf(item, "image");
			ASSERT_EQ(out->size(), 2);
			for (const auto& frame : out->images())
			{
				EXPECT_EQ(frame->descriptor().channels, c.channels + 1);
				// A CPU run must not even create a GL copy. In the other runs the side written
				// last is asked for before stored() reads the pixels.
				if (device == ComputingDevice::ForceCPU)
					EXPECT_FALSE(frame->hasGl());
				else
					EXPECT_EQ(frame->isGlNewer(), c.gpuNewest);
				for (double v : stored(*frame))
					EXPECT_FALSE(v == 0.0 && std::signbit(v)) << "-0.0 stored";
			}
			results.push_back(storedFrames(*out));
		}
		// Exact equality without a tolerance: both devices must agree on which pixels lie inside a
		// blob as well as on the values.
		EXPECT_EQ(results[1], results[0]);
		EXPECT_EQ(results[2], results[0]);
		// And the CPU against the reference: the first frame's new channel.
		DataItem item = makeItem();
		AddDegradedLabelAsChannelOperation op(1.8f, c.flags.invert, points, c.flags.onlyPositive, c.dilation);
		op.setComputingDevice(ComputingDevice::ForceCPU);
		op.process(item);
		// expectedChannel knows nothing of dilation, so the filtered rows are compared between the
		// devices only.
		if (c.dilation == 0.0f)
		{
			const SharedImage& first = *fieldOf(item, "image")->get(0);
			EXPECT_EQ(channelOf(first, c.channels), expectedChannel(first.descriptor(), labels, {points[0]}, 1.8, c.flags));
		}
	}
}

TEST_F(AddDegradedLabelAsChannelOnGpu, ALabelMapTheFilterCannotTakeIsAnError)
{
	// Frames of one and of two channels cannot be filtered in one batch: the filter yields no image set, and
	// the operation fails instead of reading a missing label map.
	auto label = labelSet({makeImage(PixelType::UByte, 4, 4, 1, 1, {1}), makeImage(PixelType::UByte, 4, 4, 1, 2, {1})});
	auto image = setOf({makeImage(PixelType::Float, 4, 4, 1, 1), makeImage(PixelType::Float, 4, 4, 1, 1)});
	DataItem item = imageAndLabel(image, label);
	// The dilation of 1 is needed to reach the filter at all.
	AddDegradedLabelAsChannelOperation op(2.0f, false, {{0, 0, 0}}, false, 1.0f);
	op.setComputingDevice(ComputingDevice::ForceGPU);
	Log::ScopedCapture capture;
	EXPECT_EQ(operationError([&] { op.process(item); }),
	          "[ML.MorphologicalFilterOperation] The morphological filter did not produce an image.");
	// The image field still holds the set it was given, so the failure came before any field was
	// replaced.
	EXPECT_EQ(fieldOf(item, "image"), image);
}
