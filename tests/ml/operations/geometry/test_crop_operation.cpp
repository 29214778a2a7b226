/*
 * Checks how CropOperation turns a requested size and offset into a box for each frame, and what
 * it copies out of that box. A size of -1 asks for the rest of the axis behind the offset, and a
 * negative offset counts back from the far end. Most sources hold rampValue(x, y, z), so an output
 * voxel is compared with the value of the input voxel it has to come from. The cases enter through
 * cropImages(), through processImages() on shared sets and through process() on a whole DataItem.
 */
#include "host/core/Log.h"
#include "ml/DataItem.h"
#include "ml/data/KeypointSet.h"
#include "ml/elements/ImageElement.h"
#include "ml/elements/KeypointsElement.h"
#include "ml/fixtures/SamplerTestUtils.h"
#include "ml/framework/OperationFactory.h"
#include "ml/operations/geometry/CropOperation.h"
#include "ml/support/Exceptions.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	// Catches OperationException alone, so another exception type escapes and fails the calling
	// test. An empty string means the crop went through.
	std::string cropError(const SharedImageSet& set, const Eigen::Vector3i& size, const Eigen::Vector3i& offset)
	{
		CropOperation crop(size, offset);
		try
		{
			crop.cropImages(set);
		}
		catch (const OperationException& e)
		{
			return e.what();
		}
		return "";
	}
} // namespace

TEST(CropOperation, ValidationFailsWithTheResolvedNumbers)
{
	const auto set = makeRampSet(100, 10);
	struct Case
	{
		Eigen::Vector3i size, offset;
		std::string message;
	};
	// The messages carry resolved numbers for a 100 x 10 x 1 image. Size -1 at offset 100 leaves
	// 100 - 100 = 0 voxels, offset -200 becomes 100 - 200 = -100, and 90 + 20 gives 110. A size of
	// -2 is not expanded like -1 and is reported as given. In the last row -10 becomes 90 and the
	// 10 voxels behind it fit.
	const Case cases[] = {
	    {{-1, -1, -1}, {100, 0, 0}, "[ML.CropOperation] Resolved size is equal to zero. Crop size: [0, 10, 1]"},
	    {{0, 0, 0}, {0, 0, 0}, "[ML.CropOperation] Resolved size is equal to zero. Crop size: [0, 0, 0]"},
	    {{-2, 5, 1}, {0, 0, 0}, "[ML.CropOperation] Resolved size is equal to zero. Crop size: [-2, 5, 1]"},
	    {{10, 5, 1}, {-200, 0, 0}, "[ML.CropOperation] Resolved offset is negative. Crop offset: [-100, 0, 0]"},
	    {{1, 1, 1}, {101, 0, 0}, "[ML.CropOperation] Offset exceeds image dimensions. Image size: [100, 10, 1], Crop offset: [101, 0, 0]"},
	    {{20, 10, 1},
	     {90, 0, 0},
	     "[ML.CropOperation] Offset + size exceeds image dimensions. Image size: [100, 10, 1], Offset + size: [110, 10, 1]"},
	    {{-1, 10, -1}, {-10, 0, -1}, ""},
	};
	for (const Case& c : cases)
		EXPECT_EQ(cropError(*set, c.size, c.offset), c.message) << c.size.transpose() << " / " << c.offset.transpose();
}

TEST(CropOperation, NegativeOffsetAndFullSizeKeepTheTail)
{
	const auto set = makeRampSet(100, 3);
	// In x the offset resolves to 100 - 10 = 90, which leaves 10 voxels for the size -1. In z, -1
	// on the single slice resolves to 0.
	auto out = CropOperation(Eigen::Vector3i(-1, -1, -1), Eigen::Vector3i(-10, 0, -1)).cropImages(*set);
	ASSERT_EQ(out->size(), 1);
	EXPECT_EQ(out->img()->descriptor().dimensions(), Eigen::Vector3i(10, 3, 1));
	EXPECT_EQ(voxelOf<float>(*out->img(), 0, 2), rampValue(90, 2, 0));
	EXPECT_EQ(voxelOf<float>(*out->img(), 9, 0), rampValue(99, 0, 0));
}

TEST(CropOperation, EveryDeviceCutsTheSameBoxAndKeepsWorldPositions)
{
	auto set = makeRampSet(12, 50, 40);
	placeObliquely(*set->img());
	set->img()->setModality(Data::CT);
	// The offsets differ per axis, so mixed-up axes would show in the values. The box ends inside
	// the 12 x 50 x 40 source at 6, 43 and 37.
	const Eigen::Vector3i size(1, 40, 30), offset(5, 3, 7);
	for (ComputingDevice device : {ComputingDevice::ForceCPU, ComputingDevice::ForceGPU})
	{
		CropOperation crop(size, offset);
		crop.setComputingDevice(device);
		auto out = crop.cropImages(*set);
		const SharedImage& cut = *out->img();
		ASSERT_EQ(cut.descriptor().dimensions(), size);
		EXPECT_EQ(cut.modality(), Data::CT);
		EXPECT_EQ(cut.descriptor().spacing, set->img()->descriptor().spacing);
		for (int z = 0; z < size[2]; z += 7)
			for (int y = 0; y < size[1]; y += 9)
			{
				EXPECT_EQ(voxelOf<float>(cut, 0, y, z), rampValue(5, y + 3, z + 7));
				// The crop has to move the image matrix along with the box: pixel p of the cut
				// must lie in the world where pixel p + offset of the source lies.
				const Eigen::Vector3d p(0, y, z);
				EXPECT_TRUE(cut.pixelToWorld(p).isApprox(set->img()->pixelToWorld(p + offset.cast<double>()), 1e-9));
			}
	}

	// Stored values pass unchanged, whatever the pixel type, channels and intensity mapping.
	ImageDescriptor d(PixelType::UShort, 6, 5, 4, 3);
	d.shift = -7.0;
	d.scale = 3.0;
	auto img = std::make_shared<SharedImage>(d);
	auto* p = static_cast<uint16_t*>(img->mem()->data());
	// 360 elements give distinct values down to 65535 - 359 · 97 = 30712, so nothing wraps around
	// in 16 bits.
	for (uint64_t i = 0; i < d.numberOfElements(); ++i)
		p[i] = uint16_t(65535 - i * 97);
	auto out = CropOperation(Eigen::Vector3i(3, 2, 2), Eigen::Vector3i(2, 3, 1)).cropImages(SharedImageSet(img));
	const SharedImage& cut = *out->img();
	EXPECT_EQ(cut.descriptor().shift, -7.0);
	EXPECT_EQ(cut.descriptor().scale, 3.0);
	for (int z = 0; z < 2; ++z)
		for (int y = 0; y < 2; ++y)
			for (int x = 0; x < 3; ++x)
				for (int c = 0; c < 3; ++c)
					EXPECT_EQ(voxelOf<uint16_t>(cut, x, y, z, c), p[d.index(x + 2, y + 3, z + 1, c)]);
}

TEST(CropOperation, FramesResolveAgainstTheirOwnSizeAndEdgeCasesPassThrough)
{
	auto set = std::make_shared<SharedImageSet>(makeRamp(10, 8));
	set->add(makeRamp(6, 4));
	// The same parameters give another box per frame: offset (7, 6) in the 10 x 8 frame and (3, 2)
	// in the 6 x 4 frame, with 3 voxels left in x both times.
	CropOperation crop(Eigen::Vector3i(-1, 2, 1), Eigen::Vector3i(-3, -2, 0));
	auto out = crop.processImages(set);
	ASSERT_EQ(out->size(), 2);
	EXPECT_EQ(out->img(0)->descriptor().dimensions(), Eigen::Vector3i(3, 2, 1));
	EXPECT_EQ(voxelOf<float>(*out->img(0), 0, 0), rampValue(7, 6, 0));
	EXPECT_EQ(voxelOf<float>(*out->img(1), 0, 0), rampValue(3, 2, 0));
	EXPECT_EQ(set->img(0)->descriptor().width, 10) << "the input stays as it was";

	// A whole copy leaves pixels and matrix as they are.
	auto whole = CropOperation(Eigen::Vector3i(-1, -1, -1), Eigen::Vector3i::Zero()).cropImages(*set);
	EXPECT_TRUE(whole->img(1)->matrix().isApprox(set->img(1)->matrix()));

	// A null set comes back as null, while an empty set yields an empty set that still carries its
	// modality.
	EXPECT_EQ(crop.processImages(nullptr), nullptr);
	auto empty = std::make_shared<SharedImageSet>();
	empty->setModality(Data::LABEL);
	auto none = crop.processImages(empty);
	ASSERT_NE(none, nullptr);
	EXPECT_EQ(none->size(), 0);
	EXPECT_EQ(none->modality(), Data::LABEL);
}

TEST(CropOperation, ItemKeypointsStayAndConfigurationReadsAliases)
{
	DataItem item;
	item.set("image", makeRampSet(10, 10));
	item.set("points", KeypointSet(KeypointSet::Points{{{Eigen::Vector3d(1, 2, 3)}}}));
	auto crop = makeUniqueOperation<CropOperation>(std::nullopt);
	Properties p;
	p.setParam("crop_size", Eigen::Vector3i(4, 4, 1));
	p.setParam("crop_offset", Eigen::Vector3i(2, 1, 0));
	ASSERT_TRUE(crop->configure(p));
	crop->process(item);
	EXPECT_EQ(item.get<ImageElement>("image")->sis()->img()->descriptor().dimensions(), Eigen::Vector3i(4, 4, 1));
	// Keypoints are world coordinates, and the crop keeps world positions, so the untouched point
	// still marks the same content.
	EXPECT_EQ(item.get<KeypointsElement>("points")->keypoints()->points[0][0][0], Eigen::Vector3d(1, 2, 3));

	Properties missing;
	missing.setParam("size", Eigen::Vector3i(4, 4, 1));
	// The capture has to be open before the operation is made. The factory answers a failed
	// configuration with null, so the reason is found only in the log.
	Log::ScopedCapture capture;
	EXPECT_EQ(makeUniqueOperation<CropOperation>(missing), nullptr);
	EXPECT_TRUE(capture->contains("Missing required configure parameter 'offset'"));
}
