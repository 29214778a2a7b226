// The GPU paths of the geometric operations against their CPU twins: mirroring and quarter turns drawn by the
// GL warp, the transformation bake, the cut-out fill and the upsampling approximation's image math.
#include "host/gl/GlTest.h"
#include "ml/components/ReferenceImageDataComponent.h"
#include "ml/fixtures/GeometryOperationTestUtils.h"
#include "ml/operations/geometry/ApproximateToHigherResolutionOperation.h"
#include "ml/operations/geometry/AxisFlipOperation.h"
#include "ml/operations/geometry/AxisRotationOperation.h"
#include "ml/operations/geometry/BakeTransformationOperation.h"
#include "ml/operations/geometry/CutOutOperation.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	/// Pixel types and channel counts the GPU holds, each with distinct values.
	std::vector<std::shared_ptr<SharedImageSet>> gridInputs()
	{
		std::vector<std::shared_ptr<SharedImageSet>> sets;
		for (const auto& [type, channels] : std::vector<std::pair<PixelType, int>>{{PixelType::Float, 1}, {PixelType::UShort, 2}})
		{
			auto set = std::make_shared<SharedImageSet>(GeometryTest::indexImage(type, {6, 5, 4}, channels, {0.5, 1.0, 2.0}));
			placeObliquely(*set->get(0));
			sets.push_back(set);
		}
		auto labels = std::make_shared<SharedImageSet>(GeometryTest::indexImage(PixelType::UByte, {5, 3, 1}, 1));
		labels->setModality(Data::LABEL);
		sets.push_back(labels);
		return sets;
	}

	/// The operation on a CPU copy and on a GPU copy of the set; the GPU result must come from the GPU.
	template <typename MakeOp> void expectSameOnBothDevices(const SharedImageSet& set, MakeOp makeOp)
	{
		auto onCpu = std::shared_ptr<SharedImageSet>(set.clone());
		auto onGpu = std::shared_ptr<SharedImageSet>(set.clone());
		auto cpu = makeOp();
		cpu.setComputingDevice(ComputingDevice::ForceCPU);
		cpu.process(onCpu);
		auto gpu = makeOp();
		gpu.setComputingDevice(ComputingDevice::ForceGPU);
		gpu.process(onGpu);
		EXPECT_TRUE(onGpu->get(0)->isGlNewer()) << "the GPU path did not run";
		EXPECT_EQ(onGpu->get(0)->descriptor(), onCpu->get(0)->descriptor());
		EXPECT_EQ(onGpu->get(0)->matrix(), onCpu->get(0)->matrix());
		EXPECT_EQ(GlTest::stored(*onGpu->get(0)), GlTest::stored(*onCpu->get(0)));
	}
} // namespace

class GeometryOnGpu : public GlTest::GlFixture
{
};

TEST_F(GeometryOnGpu, MirroringsAndQuarterTurnsGiveTheCpuPixels)
{
	for (const auto& set : gridInputs())
	{
		SCOPED_TRACE(pixelTypeName(set->get(0)->descriptor().pixelType));
		expectSameOnBothDevices(*set, [] { return AxisFlipOperation({"x", "y", "z"}); });
		expectSameOnBothDevices(*set, [] { return AxisFlipOperation({"y"}); });
		expectSameOnBothDevices(*set, [] { return AxisRotationOperation({"z"}, {90}); });
		if (set->get(0)->descriptor().slices > 1)
			expectSameOnBothDevices(*set, [] { return AxisRotationOperation({"x", "y"}, {-90, 180}); });
	}
}

TEST_F(GeometryOnGpu, BakedTransformationsAgreeWithTheCpu)
{
	// A general turn samples between pixel centres: the texture unit's interpolation weights are coarser than
	// the CPU's, so the values agree to a small fraction of the neighbouring differences.
	const Eigen::Vector3d a(0.3, -0.7, 0.4);
	auto set = std::make_shared<SharedImageSet>(
	    GeometryTest::worldRamp({10, 9, 7}, {1.0, 1.5, 1.0}, GeometryTest::placement(35.0, {1, 1, 2}, {2, 1, 0}), a, 50.0));
	// Double has no GPU form: the same values in float.
	ImageDescriptor d = set->get(0)->descriptor();
	d.pixelType = PixelType::Float;
	auto floats = std::make_shared<SharedImage>(d);
	for (uint64_t i = 0; i < d.numberOfElements(); ++i)
		static_cast<float*>(floats->mem()->data())[i] = float(static_cast<const double*>(set->get(0)->mem()->data())[i]);
	floats->setMatrix(set->get(0)->matrix());
	auto input = std::make_shared<SharedImageSet>(floats);
	for (PaddingMode mode : {PaddingMode::Zero, PaddingMode::Clamp, PaddingMode::Mirror})
	{
		BakeTransformationOperation cpu(mode), gpu(mode);
		cpu.setComputingDevice(ComputingDevice::ForceCPU);
		gpu.setComputingDevice(ComputingDevice::ForceGPU);
		const auto onCpu = cpu.processImages(input);
		const auto onGpu = gpu.processImages(input);
		ASSERT_TRUE(onGpu->get(0)->isGlNewer());
		ASSERT_EQ(onGpu->get(0)->descriptor().dimensions(), onCpu->get(0)->descriptor().dimensions());
		const std::vector<double> c = GlTest::stored(*onCpu->get(0)), g = GlTest::stored(*onGpu->get(0));
		double worst = 0.0;
		for (size_t i = 0; i < c.size(); ++i)
			worst = std::max(worst, std::abs(c[i] - g[i]));
		// Neighbouring values differ by at most |a|·spacing·√3 < 2.5; the GPU weights are good to 1/256.
		EXPECT_LT(worst, 2.5 / 64.0) << paddingModeToString(mode);
	}
}

TEST_F(GeometryOnGpu, CutOutFillsGpuImagesAsTheCpuDoes)
{
	for (const auto& typeAndFill :
	     std::vector<std::pair<PixelType, float>>{{PixelType::UByte, 300.0f}, {PixelType::Short, -2.5f}, {PixelType::Float, 0.25f}})
	{
		// A plain variable, not a structured binding: the lambda below captures it.
		const float fill = typeAndFill.second;
		SharedImageSet set(GeometryTest::indexImage(typeAndFill.first, {6, 5, 3}, 2));
		expectSameOnBothDevices(set, [&] { return CutOutOperation({{2, 3, 2}}, {{1, 1, 1}}, {fill}, ParamUnit::Voxel, ParamUnit::Voxel); });
	}
}

TEST_F(GeometryOnGpu, UpsamplingApproximationOfGpuImagesAgreesWithTheCpu)
{
	auto reference = std::make_shared<SharedImageSet>(GeometryTest::indexImage(PixelType::Float, {8, 6, 1}, 1));
	auto coarse = GeometryTest::indexImage(PixelType::Float, {4, 3, 1}, 1, {2.0, 2.0, 1.0});
	std::vector<double> results[2];
	const GlTest::SoftwareRendererForDefaults chosen;
	for (int onGpu = 0; onGpu < 2; ++onGpu)
	{
		auto r = std::shared_ptr<SharedImageSet>(reference->clone());
		auto x = std::make_shared<SharedImageSet>(std::shared_ptr<SharedImage>(coarse->clone()));
		if (onGpu)
			for (SharedImage* img : {r->get(0), x->get(0)})
			{
				// Newest on the GPU: the output, a copy of the reference, is made there and computed there.
				img->gl();
				img->setDirtyGl();
			}
		x->components().add(std::make_unique<ReferenceImageDataComponent>(r));
		ApproximateToHigherResolutionOperation op(2.0);
		op.setComputingDevice(onGpu ? ComputingDevice::GPUIfGlImage : ComputingDevice::ForceCPU);
		const auto y = op.processImages(x);
		EXPECT_EQ(y->get(0)->isGlNewer(), bool(onGpu));
		results[onGpu] = GlTest::stored(*y->get(0));
	}
	ASSERT_EQ(results[0].size(), results[1].size());
	for (size_t i = 0; i < results[0].size(); ++i)
		EXPECT_NEAR(results[0][i], results[1][i], 1e-4 * (1.0 + std::abs(results[0][i])));
}
