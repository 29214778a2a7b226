// SelectChannels on images, vectors, keypoints and boxes: order, duplicates, checks and what the new sets keep.
#include "host/gl/GlTest.h"
#include "ml/components/TargetTag.h"
#include "ml/elements/BoundingBoxElement.h"
#include "ml/elements/KeypointsElement.h"
#include "ml/fixtures/GeometryOperationTestUtils.h"
#include "ml/fixtures/OperationTestUtils.h"
#include "ml/fixtures/PluginTestUtils.h"
#include "ml/operations/channels/SelectChannelsOperation.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	/// Two frames of `channels` channels with distinct stored values, placed, with shift and scale.
	std::shared_ptr<SharedImageSet> channelSet(PixelType type, int channels)
	{
		auto set = std::make_shared<SharedImageSet>();
		for (int f = 0; f < 2; ++f)
		{
			auto img = GeometryTest::indexImage(type, {4, 3, 2}, channels, {0.5, 1, 2});
			placeObliquely(*img);
			// The descriptor is changed as a copy and set back. Shift and scale differ from the
			// neutral 0 and 1, so losing them in the new set would show in the descriptor
			// comparison.
			ImageDescriptor d = img->descriptor();
			d.shift = 1.5;
			d.scale = 2.0;
			img->setDescriptor(d);
			set->add(img);
		}
		// Tagging only the second frame means the modality has to be carried over frame by frame.
		set->get(1)->setModality(Data::LABEL);
		return set;
	}

	// Coordinates spell out their origin: channel 2 of frame 1 holds (1, 2, 0) and (1, 2, 1). A
	// channel that ends up in the wrong place can be recognised by its points.
	KeypointSet::Points threeChannelPoints()
	{
		KeypointSet::Points points(2, KeypointSet::Frame(3));
		for (int f = 0; f < 2; ++f)
			for (int c = 0; c < 3; ++c)
				points[size_t(f)][size_t(c)] = {Eigen::Vector3d(f, c, 0), Eigen::Vector3d(f, c, 1)};
		return points;
	}
} // namespace

TEST(SelectChannelsOperation, ChannelsOfImagesInTheListsOrder)
{
	struct Case
	{
		std::vector<int> list;
		int channels;
	};
	// The lists cover dropping and swapping channels, taking one twice, and reordering five. With
	// {2, 0}, output channel 0 is input channel 2 and output channel 1 is input channel 0.
	for (const Case& c : {Case{{2, 0}, 3}, Case{{1, 1}, 2}, Case{{4, 0, 3, 1, 2}, 5}})
		for (PixelType type : {PixelType::UByte, PixelType::Float, PixelType::Int})
		{
			const auto input = channelSet(type, c.channels);
			SelectChannelsOperation op(c.list);
			const auto out = op.processImages(input);
			// A new set is required, since the comparisons below need the input unchanged beside
			// the result.
			ASSERT_TRUE(out && out != input);
			ASSERT_EQ(out->size(), 2);
			for (int f = 0; f < 2; ++f)
			{
				const SharedImage& a = *input->get(f);
				const SharedImage& b = *out->get(f);
				// The channel count is the one part of the descriptor that may differ, and it
				// follows the length of the list: {1, 1} gives two channels even though both are
				// the same.
				ImageDescriptor expected = a.descriptor();
				expected.channels = int(c.list.size());
				EXPECT_EQ(b.descriptor(), expected);
				EXPECT_EQ(b.matrix(), a.matrix());
				EXPECT_EQ(b.modality(), a.modality());
				// Stored numbers are compared, not intensities, so the values must be moved as
				// they are without passing through shift and scale.
				for (int z = 0; z < 2; ++z)
					for (int y = 0; y < 3; ++y)
						for (int x = 0; x < 4; ++x)
							for (size_t k = 0; k < c.list.size(); ++k)
								ASSERT_EQ(stored(b, x, y, z, int(k)), stored(a, x, y, z, c.list[k]));
			}
		}
}

TEST(SelectChannelsOperation, ChecksComeBeforeAnyChange)
{
	const auto input = channelSet(PixelType::UByte, 3);
	// Three channels allow the indices 0 to 2, so 3 is the first one out of range. The valid 0
	// before it does not let the list through.
	EXPECT_EQ(operationError([&] { SelectChannelsOperation({0, 3}).processImages(input); }),
	          "[ML.SelectChannelsOperation] Invalid channel selected (3)");
	DataItem item;
	item.set("image", input);
	item.set("kpts", KeypointSet(threeChannelPoints()));
	EXPECT_EQ(operationError([&] { SelectChannelsOperation({-1, 0}).process(item); }),
	          "[ML.SelectChannelsOperation] Selected channels must be >= 0");
	// A pointer comparison: the item must still hold the very set it was given.
	EXPECT_EQ(imagesOf(item), input);
	// The range check for keypoints words its message differently from the one for images: the
	// index stands in braces.
	SelectChannelsOperation points({3});
	points.setActiveFields(std::set<std::string>{"kpts"});
	EXPECT_EQ(operationError([&] { points.process(item); }), "[ML.SelectChannelsOperation] Invalid channel selected ({3})");
	EXPECT_EQ(item.get<KeypointsElement>("kpts")->keypoints()->points, threeChannelPoints());

	Log::ScopedCapture capture;
	// Without a selection the operation does nothing and says so once, however often it runs. In
	// strict mode the same text becomes an error, even though it has been logged before.
	SelectChannelsOperation empty;
	empty.process(item);
	empty.process(item);
	EXPECT_EQ(capture->count("No channel selection was specified."), 1);
	EXPECT_EQ(imagesOf(item), input);
	empty.setErrorOnUnexpectedBehaviour(true);
	EXPECT_EQ(operationError([&] { empty.process(item); }), "[ML.SelectChannelsOperation] No channel selection was specified.");
}

TEST(SelectChannelsOperation, KeypointsAndBoxesKeepTheirComponents)
{
	DataItem item;
	item.set("kpts", KeypointSet(threeChannelPoints()));
	BoundingBoxSet boxes;
	// Two frames of three channels, with boxes in frame 1 only. The x of each center is the
	// channel number, so the box tells where it came from.
	boxes.boxes.assign(2, BoundingBoxSet::Frame(3));
	for (int c = 0; c < 3; ++c)
		boxes.boxes[1][size_t(c)].push_back(Box{Eigen::Vector3d(c, 0, 0), Eigen::Vector3d(1, 1, 1)});
	item.set("boxes", boxes);
	item.set("label", makeLabelSet(4, 4));
	item.get("kpts")->tagAsTarget();
	item.get("boxes")->tagAsTarget();
	item.get("label")->tagAsTarget();
	const auto labels = imagesOf(item, "label");

	SelectChannelsOperation op({2, 0, 2});
	// The fields are named explicitly because they are tagged as targets, which the default policy
	// passes over.
	op.setActiveFields(std::set<std::string>{"kpts", "boxes"});
	op.process(item);
	const auto points = item.get<KeypointsElement>("kpts")->keypoints();
	for (int f = 0; f < 2; ++f)
	{
		ASSERT_EQ(points->points[size_t(f)].size(), 3u);
		// With {2, 0, 2}, output channel 0 comes from source channel 2 and output channel 1 from
		// source channel 0.
		EXPECT_EQ(points->points[size_t(f)][0], threeChannelPoints()[size_t(f)][2]);
		EXPECT_EQ(points->points[size_t(f)][1], threeChannelPoints()[size_t(f)][0]);
	}
	// Frame 1, output channel 1 is source channel 0, whose box has its center at x = 0.
	EXPECT_EQ(item.get<BoundingBoxElement>("boxes")->boxes()->boxes[1][1][0].center, Eigen::Vector3d(0, 0, 0));
	// The new sets are still the item's targets.
	EXPECT_TRUE(item.get("kpts")->isTarget());
	EXPECT_TRUE(item.get("boxes")->isTarget());

	// Under the default policy the targets are left alone.
	SelectChannelsOperation byPolicy({0});
	// The three fields of the item are targets, so this run finds nothing to change: the keypoints
	// would have one channel left if it had.
	byPolicy.process(item);
	EXPECT_EQ(item.get<KeypointsElement>("kpts")->keypoints()->points[0].size(), 3u);
	EXPECT_EQ(imagesOf(item, "label"), labels);

	EXPECT_TRUE(SelectChannelsOperation({5}).processPoints(std::make_shared<KeypointSet>())->points.empty()) << "no frames, no check";
}

TEST(SelectChannelsOperation, ConfiguredUnderItsNameOrTheOldOne)
{
	Log::ScopedCapture capture;
	Properties old;
	old.setParam("channels", std::vector<int>{1, 0});
	std::unique_ptr<Operation> op = registeredOperations().create("SelectChannels", old);
	ASSERT_TRUE(op);
	// The cast to a reference throws when the type is wrong, so this line also checks what the
	// factory built.
	EXPECT_EQ(dynamic_cast<SelectChannelsOperation&>(*op).p_selectedChannels.value(), (std::vector<int>{1, 0}));
	EXPECT_TRUE(capture->contains("Using deprecated parameter 'channels'. Please use: 'selected_channels' instead."));
	EXPECT_FALSE(registeredOperations().create("SelectChannels", Properties()));
}

class SelectChannelsOnGpu : public GlTest::GlFixture
{
};

TEST_F(SelectChannelsOnGpu, TheGpuCopyMatchesTheCpuCopy)
{
	// One list reorders and drops channels, the other reduces two channels to one.
	for (const auto& [list, channels] : std::vector<std::pair<std::vector<int>, int>>{{{3, 1, 0}, 4}, {{1}, 2}})
	{
		const auto input = channelSet(PixelType::Float, channels);
		SelectChannelsOperation gpu(list);
		gpu.setComputingDevice(ComputingDevice::ForceGPU);
		SelectChannelsOperation cpu(list);
		cpu.setComputingDevice(ComputingDevice::ForceCPU);
		// Each path works on its own clone, so what the GPU run does to its input cannot influence
		// the CPU run.
		const auto onGpu = gpu.processImages(std::shared_ptr<SharedImageSet>(input->clone()));
		const auto onCpu = cpu.processImages(std::shared_ptr<SharedImageSet>(input->clone()));
		// Looked at before the values are read. It guards the comparison below, which would pass
		// trivially if both runs had used the CPU.
		EXPECT_TRUE(onGpu->get(0)->isGlNewer()) << "the GPU path did not run";
		// Exact equality is fair here, because selecting channels only moves values and does no
		// arithmetic that could round differently.
		for (int f = 0; f < 2; ++f)
			EXPECT_EQ(GlTest::stored(*onGpu->get(f)), GlTest::stored(*onCpu->get(f)));
	}
}
