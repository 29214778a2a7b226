#include "MetricTestUtils.h"

#include "host/imaging/FactoryRegistry.h"
#include "host/imaging/Mesh.h"
#include "host/imaging/algorithms/SegmentationAlgorithmFactory.h"
#include "ml/metrics/SurfaceDistancesMetric.h"

#include <algorithm>
#include <cmath>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::MetricTest;

namespace
{
	/// The segmentation plug-in for the duration of a test.
	class SurfaceDistances : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			auto factory = makeSegmentationAlgorithmFactory();
			m_factory = factory.get();
			FactoryRegistry::instance().addAlgorithmFactory(std::move(factory));
		}
		void TearDown() override { FactoryRegistry::instance().removeAlgorithmFactory(m_factory); }

		const AlgorithmFactory* m_factory = nullptr;
	};

	const std::string kSurfaceMetricType = typeid(SurfaceDistancesMetric).name();

	/// A label map of one ball of `radius` (world units) around the volume's centre.
	std::shared_ptr<SharedImageSet> ball(const Eigen::Vector3i& dims, double spacing, double radius)
	{
		const Eigen::Vector3d centre = (dims.cast<double>() - Eigen::Vector3d::Ones()) / 2.0;
		return setOfFrames({frameOf(PixelType::UByte, dims,
		                      valuesOf(dims, [&](int x, int y, int z)
		                               { return ((Eigen::Vector3d(x, y, z) - centre) * spacing).norm() <= radius ? 1.0 : 0.0; }),
		                      Eigen::Vector3d::Constant(spacing))});
	}

	/// Label 1 on the voxels [lo, hi] (inclusive).
	std::shared_ptr<SharedImageSet> box(const Eigen::Vector3i& dims, double spacing, const Eigen::Vector3i& lo, const Eigen::Vector3i& hi)
	{
		return setOfFrames({frameOf(PixelType::UByte, dims,
		                      valuesOf(dims, [&](int x, int y, int z)
		                               { return (Eigen::Vector3i(x, y, z).array() >= lo.array()).all() && (Eigen::Vector3i(x, y, z).array() <= hi.array()).all(); }),
		                      Eigen::Vector3d::Constant(spacing), Eigen::Vector3d(10, -4, 7))});
	}

	/// Signed distance of a world point to the surface of the voxels [lo, hi] of a frame (negative inside).
	double boxDistance(const SharedImage& frame, const Eigen::Vector3i& lo, const Eigen::Vector3i& hi, const Eigen::Vector3d& world)
	{
		const double s = frame.descriptor().spacing.x();
		const Eigen::Vector3d p = frame.worldToPixel(world);
		const Eigen::Vector3d centre = (lo + hi).cast<double>() / 2.0, half = (hi - lo).cast<double>() / 2.0 + Eigen::Vector3d::Constant(0.5);
		const Eigen::Vector3d q = (p - centre).cwiseAbs() - half;
		return (q.cwiseMax(0.0).norm() + std::min(q.maxCoeff(), 0.0)) * s;
	}

	std::vector<Eigen::Vector3d> surfaceOf(const SharedImageSet& mask)
	{
		auto algorithm = FactoryRegistry::instance().createAlgorithm("Seg.LabelToMesh", DataList(const_cast<SharedImageSet*>(&mask)));
		algorithm->compute();
		return algorithm->takeOutput().extractFirst<Mesh>()->vertices();
	}
} // namespace

TEST_F(SurfaceDistances, ConcentricBallsAreTheirRadiiApart)
{
	// Radii 4 and 6 mm on a 0.5 mm grid: every vertex of the smaller surface lies 2 mm inside the larger one.
	const Eigen::Vector3i dims(36, 36, 36);
	auto prediction = ball(dims, 0.5, 4.0), target = ball(dims, 0.5, 6.0);
	const double tolerance = 0.5; // half a voxel of each surface, on either side

	const auto forward = SurfaceDistancesMetric(false).computeDistances(*prediction, *target);
	ASSERT_EQ(forward.size(), 1u);
	ASSERT_EQ(forward[0].size(), 1u);
	const auto& f = forward[0].at(1);
	EXPECT_EQ(f.errors.size(), surfaceOf(*prediction).size());
	for (double e : f.errors)
		ASSERT_NEAR(e, -2.0, tolerance);
	EXPECT_NEAR(f.errorAvg, -2.0, 0.2);
	EXPECT_NEAR(f.errorAbsAvg, 2.0, 0.2);

	const auto both = SurfaceDistancesMetric(true).computeDistances(*prediction, *target);
	const auto& s = both[0].at(1);
	EXPECT_EQ(s.errors.size(), surfaceOf(*prediction).size() + surfaceOf(*target).size());
	for (size_t k = f.errors.size(); k < s.errors.size(); ++k)
		ASSERT_NEAR(s.errors[k], 2.0, tolerance) << "the larger surface lies outside the smaller one";
	EXPECT_NEAR(s.errorAvg, -2.0, 0.2);
	EXPECT_NEAR(s.errorAbsAvg, 2.0, 0.2);
	EXPECT_GE(s.errorMax, 2.0);
	EXPECT_LE(s.errorMax, 2.0 + tolerance);
}

TEST_F(SurfaceDistances, AShiftedCubeMatchesTheBoxDistanceAlsoWhenCropped)
{
	// A cube of 9 voxels of 2 mm, predicted 3 voxels further along x.
	const Eigen::Vector3i dims(24, 22, 20), lo(6, 5, 4), hi(14, 13, 12), shift(3, 0, 0);
	auto target = box(dims, 2.0, lo, hi), prediction = box(dims, 2.0, lo + shift, hi + shift);
	std::vector<double> expected;
	for (const Eigen::Vector3d& v : surfaceOf(*prediction))
		expected.push_back(boxDistance(*target->get(0), lo, hi, v));
	std::sort(expected.begin(), expected.end());
	EXPECT_NEAR(expected.back(), 6.0, 1e-9);

	// With a margin of one voxel the target's distance map ends 2.5 voxels before the predicted face: the
	// samples there are clamped and charged the rest in millimetres.
	for (const std::optional<int> margin : {std::optional<int>(), std::optional<int>(1)})
	{
		SCOPED_TRACE(margin ? "cropped" : "whole");
		SurfaceDistancesMetric metric(false, margin ? *margin : -1);
		const auto r = metric.computeDistances(*prediction, *target)[0].at(1);
		std::vector<double> samples = r.errors;
		std::sort(samples.begin(), samples.end());
		ASSERT_EQ(samples.size(), expected.size());
		// Voxel maps round the box's edges: near them a sample may be off by up to 0.4 voxels (0.8 mm).
		for (size_t k = 0; k < samples.size(); ++k)
			ASSERT_NEAR(samples[k], expected[k], 0.8) << k;
		EXPECT_NEAR(r.errorMax, 6.0, 0.2);
	}
}

TEST_F(SurfaceDistances, LabelsUpToTheTargetsLargestAreScored)
{
	// Target labels {0, 3}: keys 1, 2 and 3; labels on neither side have no surface (NaN figures, no samples).
	const Eigen::Vector3i dims(12, 12, 12);
	auto target = box(dims, 1.0, {3, 3, 3}, {8, 8, 8});
	auto prediction = box(dims, 1.0, {3, 3, 3}, {8, 8, 7});
	for (auto* set : {target.get(), prediction.get()})
	{
		auto* px = static_cast<uint8_t*>(set->get(0)->mem()->data());
		for (uint64_t i = 0; i < set->get(0)->descriptor().numberOfElements(); ++i)
			px[i] = uint8_t(px[i] * 3);
	}
	nameLabel(*target, 3, "Bladder");
	const auto frames = SurfaceDistancesMetric().computeDistances(*prediction, *target);
	ASSERT_EQ(frames.size(), 1u);
	ASSERT_EQ(frames[0].size(), 3u);
	for (int label : {1, 2})
	{
		const auto& r = frames[0].at(label);
		EXPECT_TRUE(std::isnan(r.errorAvg) && std::isnan(r.errorAbsAvg) && std::isnan(r.errorMax));
		EXPECT_TRUE(r.errors.empty());
	}
	EXPECT_NEAR(frames[0].at(3).errorMax, 1.0, 0.3);

	const auto results = SurfaceDistancesMetric().compute(itemOf(prediction, target));
	ASSERT_EQ(results.size(), 1u);
	std::vector<std::string> keys;
	for (const auto& [key, value] : results[0])
		keys.push_back(key);
	EXPECT_EQ(keys, (std::vector<std::string>{"surface_error_abs_avg_1", "surface_error_abs_avg_2", "surface_error_abs_avg_Bladder",
	                                          "surface_error_avg_1", "surface_error_avg_2", "surface_error_avg_Bladder",
	                                          "surface_error_max_1", "surface_error_max_2", "surface_error_max_Bladder", "surface_errors_1",
	                                          "surface_errors_2", "surface_errors_Bladder"}));
	EXPECT_EQ(results[0].at("surface_errors_1").rows(), 0);
	EXPECT_EQ(results[0].at("surface_errors_1").cols(), 1);
	EXPECT_EQ(size_t(results[0].at("surface_errors_Bladder").rows()), frames[0].at(3).errors.size());

	// A label in the target only: the forward figures are NaN and the samples the backward ones.
	auto empty = box(dims, 1.0, {0, 0, 0}, {-1, -1, -1});
	const auto missing = SurfaceDistancesMetric().computeDistances(*empty, *target)[0].at(3);
	EXPECT_TRUE(std::isnan(missing.errorAvg) && std::isnan(missing.errorMax));
	EXPECT_EQ(missing.errors.size(), surfaceOf(*target).size());
}

TEST_F(SurfaceDistances, RefusesWhatItCannotScore)
{
	const Eigen::Vector3i dims(4, 4, 3);
	const auto u8 = [&] { return frameOf(PixelType::UByte, dims, {1}); };
	const struct
	{
		const char* name;
		std::shared_ptr<SharedImageSet> prediction, target;
		std::string message;
	} cases[] = {
	    {"frame counts", setOfFrames({u8(), u8(), u8()}), setOfFrames({u8(), u8()}), "Incompatible input size"},
	    {"second frame no label map", setOfFrames({u8(), u8()}), setOfFrames({u8(), u8()}), "Both images must be label maps."},
	    {"one slice", setOfFrames({frameOf(PixelType::UByte, {4, 4, 1}, {1})}), setOfFrames({frameOf(PixelType::UByte, {4, 4, 1}, {1})}),
	     "Input must be three dimensional"},
	    // Values beyond a byte would wrap onto other labels.
	    {"wide labels", setOfFrames({frameOf(PixelType::UShort, dims, {1})}), setOfFrames({frameOf(PixelType::UShort, dims, {300})}),
	     "Label values above 255 are not supported."},
	};
	cases[1].target->get(1)->setModality(Data::NA);
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		EXPECT_EQ(metricError([&] { SurfaceDistancesMetric().computeDistances(*c.prediction, *c.target); }), "[" + kSurfaceMetricType + "] " + c.message);
	}
}

TEST(SurfaceDistancesWithoutSegmentation, NeedsTheMeshAlgorithm)
{
	const Eigen::Vector3i dims(4, 4, 3);
	auto set = setOfFrames({frameOf(PixelType::UByte, dims, {1})});
	EXPECT_EQ(metricError([&] { SurfaceDistancesMetric().computeDistances(*set, *set); }),
	          "[" + kSurfaceMetricType + "] createMeshFromLabelMap requires the QuorvaneSeg plugin");
}
