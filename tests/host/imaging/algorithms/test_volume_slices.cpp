/*
 * Checks stacking frames into a volume and cutting a volume into planes, along each of the three
 * axes. Both tests compare world positions as well as stored values, because a result with the
 * right pixels in the wrong place would still be wrong. A shared index mapping says which voxel
 * belongs to a pixel of a frame, and the last test feeds the extracted planes back into the
 * stacking to recover the volume.
 */
#include "common/GeometryTestImages.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/CombineImagesAsVolumeAlgorithm.h"
#include "host/imaging/algorithms/ExtractImagesFromVolumeAlgorithm.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::GeometryTest;

namespace
{
	/// n frames of 4 x 3 pixels, placed obliquely and `distance` apart along their normal.
	std::shared_ptr<SharedImageSet> stackOfFrames(int n, double distance)
	{
		auto set = std::make_shared<SharedImageSet>();
		const Eigen::Matrix4d toWorld = placement(35.0, {1, 2, 2}, {5, -3, 2});
		for (int f = 0; f < n; ++f)
		{
			auto frame = indexImage(PixelType::Short, {4, 3, 1}, 2, {0.5, 1.5, 1.0});
			auto* p = static_cast<int16_t*>(frame->mem()->data());
			// The offset sets the frames apart, so a volume with its frames in the wrong order
			// fails the comparison of values.
			for (uint64_t i = 0; i < frame->descriptor().numberOfElements(); ++i)
				p[i] = int16_t(p[i] + 100 * f);
			Eigen::Matrix4d m = toWorld;
			// Column 2 of the placement is the frame's normal in the world, so the frames move off
			// their own plane and not along the world's z.
			m.topRightCorner<3, 1>() += f * distance * toWorld.block<3, 1>(0, 2);
			frame->setMatrixToWorld(m);
			set->add(frame);
		}
		set->setModality(Data::CT);
		set->setName("stack");
		return set;
	}

	Eigen::Vector3i volumeIndex(int axis, int f, int u, int v)
	{
		// The vector starts uninitialised, and the three writes cover every component whatever the
		// axis: (f, u, v) for axis 0, (u, f, v) for axis 1 and (u, v, f) for axis 2.
		Eigen::Vector3i at;
		at[axis] = f;
		at[axis == 0 ? 1 : 0] = u;
		at[axis == 2 ? 1 : 2] = v;
		return at;
	}

	template <typename A> std::unique_ptr<SharedImageSet> run(A& a)
	{
		a.compute();
		EXPECT_EQ(a.status(), Algorithm::Success);
		auto out = a.takeOutput();
		EXPECT_EQ(out.size(), 1);
		return out.extractFirstImage();
	}
} // namespace

TEST(CombineImagesAsVolume, EveryVoxelLiesWhereItsFramePixelLay)
{
	for (const double distance : {2.5, 0.0})
		for (int axis = 0; axis < 3; ++axis)
		{
			// The algorithm is given a raw pointer, so the set has to be held here for as long as
			// it runs.
			const auto frames = stackOfFrames(3, distance);
			CombineImagesAsVolumeAlgorithm a(frames.get(), 4.0);
			a.p_axis = axis;
			const auto out = run(a);
			ASSERT_EQ(out->size(), 1);
			EXPECT_EQ(out->name(), "stack");
			EXPECT_EQ(out->modality(), Data::CT);
			const SharedImage& volume = *out->get(0);
			// Evenly spaced frames give their own distance; frames in one place are 4 mm apart along the normal.
			const double expected = distance > 0 ? distance : 4.0;
			EXPECT_NEAR(volume.descriptor().spacing[axis], expected, 1e-12);
			const Eigen::Vector3d normal = frames->get(0)->matrixToWorld().block<3, 1>(0, 2);
			for (int f = 0; f < 3; ++f)
				for (int v = 0; v < 3; ++v)
					for (int u = 0; u < 4; ++u)
					{
						const Eigen::Vector3i at = volumeIndex(axis, f, u, v);
						// At distance 0 all frames share one placement, so the position is worked
						// out from frame 0: frame 2 is expected 2 * 4 = 8 mm along the normal. The
						// values still come from frame f itself.
						const Eigen::Vector3d w = frames->get(distance > 0 ? f : 0)->pixelToWorld(Eigen::Vector3d(u, v, 0)) +
						                          (distance > 0 ? 0.0 : f * 4.0) * normal;
						ASSERT_LT((volume.pixelToWorld(at.cast<double>()) - w).norm(), 1e-9) << axis << " " << distance;
						ASSERT_EQ(stored(volume, at.x(), at.y(), at.z(), 1), stored(*frames->get(f), u, v, 0, 1));
					}
		}
}

TEST(CombineImagesAsVolume, RefusesFramesThatDoNotStack)
{
	auto frames = stackOfFrames(2, 1.0);
	CombineImagesAsVolumeAlgorithm badAxis(frames.get());
	badAxis.p_axis = 3;
	badAxis.compute();
	EXPECT_EQ(badAxis.status(), Algorithm::InvalidParameters);
	// This frame is 4 pixels high where the others have 3, so no single volume can hold them all.
	frames->add(indexImage(PixelType::Short, {4, 4, 1}, 2));
	CombineImagesAsVolumeAlgorithm mixed(frames.get());
	mixed.compute();
	EXPECT_EQ(mixed.status(), Algorithm::IncompatibleInput);
	EXPECT_EQ(mixed.takeOutput().size(), 0);
}

TEST(ExtractImagesFromVolume, PlanesLieWhereTheirVoxelsLayAndStackBack)
{
	// The three extents differ, so a mixed-up axis already shows in the number of planes: 4, 3 or
	// 5.
	auto volume = indexImage(PixelType::Float, {4, 3, 5}, 1, {0.5, 2.0, 1.25});
	volume->setMatrixToWorld(placement(-20.0, {2, 1, 0}, {1, 1, 9}));
	SharedImageSet set(volume);
	for (int axis = 0; axis < 3; ++axis)
	{
		ExtractImagesFromVolumeAlgorithm a(&set);
		a.p_axis = axis;
		const auto planes = run(a);
		ASSERT_EQ(planes->size(), volume->descriptor().dimensions()[axis]);
		for (int f = 0; f < planes->size(); ++f)
		{
			const SharedImage& plane = *planes->get(f);
			ASSERT_EQ(plane.descriptor().slices, 1);
			for (int v = 0; v < plane.descriptor().height; ++v)
				for (int u = 0; u < plane.descriptor().width; ++u)
				{
					const Eigen::Vector3i at = volumeIndex(axis, f, u, v);
					ASSERT_LT((plane.pixelToWorld(Eigen::Vector3d(u, v, 0)) - volume->pixelToWorld(at.cast<double>())).norm(), 1e-9);
					ASSERT_EQ(stored(plane, u, v), stored(*volume, at.x(), at.y(), at.z()));
				}
		}
		CombineImagesAsVolumeAlgorithm back(planes.get());
		back.p_axis = axis;
		const auto again = run(back);
		EXPECT_TRUE(again->get(0)->descriptorWorld().isSpatiallyCompatible(volume->descriptorWorld(), 1e-9));
		// The comparison is exact, since cutting and stacking move values without computing on
		// them.
		EXPECT_EQ(0, std::memcmp(again->get(0)->mem()->data(), volume->mem()->data(), volume->mem()->byteSize()));
	}
}
