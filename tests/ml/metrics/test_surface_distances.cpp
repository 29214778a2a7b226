#include "MetricTestUtils.h"

#include "host/imaging/FactoryRegistry.h"
#include "host/imaging/Mesh.h"
#include "host/imaging/algorithms/SegmentationAlgorithmFactory.h"
#include "ml/metrics/LabelMasks.h"
#include "ml/metrics/SurfaceDistancesMetric.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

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

	const std::string kSurfaceMetricType = "SurfaceDistancesMetric";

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

namespace
{
	/// Blobs of labels 1 to `labels` (a later blob covers an earlier one) with some voxels flipped at random,
	/// on a rotated and shifted grid of spacing 0.8 x 1.1 x 2.5 (nothing of it exact in binary).
	std::shared_ptr<SharedImage> blobFrame(const Eigen::Vector3i& dims, int labels, unsigned seed)
	{
		std::mt19937 rng(seed);
		std::uniform_real_distribution<double> u(0.0, 1.0);
		std::vector<Eigen::Vector4d> blobs;
		for (int l = 0; l < labels; ++l)
		{
			// One draw after the other: the order in which arguments are evaluated differs between compilers.
			const double x = u(rng) * dims[0], y = u(rng) * dims[1], z = u(rng) * dims[2];
			blobs.emplace_back(x, y, z, 1.5 + u(rng) * dims.minCoeff() / 2.5);
		}
		auto frame = frameOf(PixelType::UByte, dims,
		                     valuesOf(dims,
		                              [&](int x, int y, int z)
		                              {
			                              double v = u(rng) < 0.01 ? double(1 + int(u(rng) * labels)) : 0.0;
			                              for (int l = 0; l < labels; ++l)
				                              if ((Eigen::Vector3d(x, y, z) - blobs[size_t(l)].head<3>()).norm() <= blobs[size_t(l)][3])
					                              v = l + 1;
			                              return v;
		                              }),
		                     Eigen::Vector3d(0.8, 1.1, 2.5));
		Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
		toWorld.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.3, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
		toWorld.topRightCorner<3, 1>() = Eigen::Vector3d(-12.3, 45.6, 7.89);
		frame->setMatrixToWorld(toWorld);
		return frame;
	}

	/// The signed distance map of a one-frame mask by brute force over every pair of voxels: the world distance
	/// to the nearest voxel centre of the other kind less half the smallest spacing, negative inside.
	std::vector<float> bruteForceMap(const SharedImage& mask)
	{
		const ImageDescriptor& d = mask.descriptor();
		const Eigen::Vector3i n = d.dimensions();
		const uint8_t* px = static_cast<const uint8_t*>(mask.mem()->data());
		const float inf = std::numeric_limits<float>::infinity(), half = float(0.5 * d.spacing.minCoeff());
		std::vector<float> out(size_t(n.prod()));
		for (size_t i = 0; i < out.size(); ++i)
		{
			const Eigen::Vector3i p(int(i % size_t(n[0])), int(i / size_t(n[0]) % size_t(n[1])), int(i / size_t(n[0]) / size_t(n[1])));
			double best = std::numeric_limits<double>::infinity();
			for (size_t j = 0; j < out.size(); ++j)
				if (bool(px[j]) != bool(px[i]))
				{
					const Eigen::Vector3i q(int(j % size_t(n[0])), int(j / size_t(n[0]) % size_t(n[1])), int(j / size_t(n[0]) / size_t(n[1])));
					const double a = d.spacing[0] * (q[0] - p[0]), b = d.spacing[1] * (q[1] - p[1]), c = d.spacing[2] * (q[2] - p[2]);
					best = std::min(best, (a * a + b * b) + c * c);
				}
			const float v = best == std::numeric_limits<double>::infinity() ? inf : float(std::sqrt(best)) - half;
			out[i] = px[i] ? -v : v;
		}
		return out;
	}

	/// One direction by the metric's rule, on the whole distance map of `to`: each vertex of the surface of
	/// `from` in pixels of `to`, clamped into the map and charged the world distance it lay beyond, plus the
	/// trilinear value there (corners in the order x, y, z bits; corners of weight 0 not read).
	SurfaceDistancesMetric::Results bySamplingRule(const SharedImageSet& from, const SharedImageSet& to)
	{
		SurfaceDistancesMetric::Results r;
		const std::vector<Eigen::Vector3d> surface = surfaceOf(from);
		if (surface.empty())
		{
			r.errorAvg = r.errorAbsAvg = r.errorMax = std::numeric_limits<double>::quiet_NaN();
			return r;
		}
		const SharedImage& frame = *to.get(0);
		const std::vector<float> map = bruteForceMap(frame);
		const Eigen::Vector3i n = frame.descriptor().dimensions();
		const Eigen::Matrix4d toWorld = frame.pixelToWorldMatrix(), toPixel = toWorld.inverse();
		double sum = 0.0, absSum = 0.0;
		for (const Eigen::Vector3d& vertex : surface)
		{
			const Eigen::Vector3d p = (toPixel * vertex.homogeneous()).head<3>();
			const Eigen::Vector3d c = p.cwiseMax(Eigen::Vector3d::Zero()).cwiseMin((n - Eigen::Vector3i::Ones()).cast<double>());
			double value = 0.0;
			for (int corner = 0; corner < 8; ++corner)
			{
				double w = 1.0;
				Eigen::Vector3i at;
				for (int a = 0; a < 3; ++a)
				{
					const double b = std::floor(c[a]), f = c[a] - b;
					const bool upper = (corner >> a) & 1;
					w *= upper ? f : 1.0 - f;
					at[a] = std::min(int(b) + int(upper), n[a] - 1);
				}
				if (w != 0.0)
					value += w * double(map[(size_t(at[2]) * size_t(n[1]) + size_t(at[1])) * size_t(n[0]) + size_t(at[0])]);
			}
			const double sample = (toWorld.topLeftCorner<3, 3>() * (p - c)).norm() + value;
			sum += sample;
			absSum += std::abs(sample);
			r.errorMax = std::max(r.errorMax, std::abs(sample));
			r.errors.push_back(sample);
		}
		r.errorAvg = sum / double(surface.size());
		r.errorAbsAvg = absSum / double(surface.size());
		return r;
	}
} // namespace

TEST_F(SurfaceDistances, EveryLabelAsSampledFromTheWholeExactDistanceMaps)
{
	// Two frames of 5 target labels; the prediction has values above them too. Each label's figures must be
	// those of the sampling rule on the exact distance map of the whole (or cropped) mask, bit for bit.
	const Eigen::Vector3i dims(21, 17, 13);
	auto prediction = setOfFrames({blobFrame(dims, 7, 1), blobFrame(dims, 6, 2)});
	auto target = setOfFrames({blobFrame(dims, 5, 1), blobFrame(dims, 5, 3)});
	for (const int margin : {-1, 2})
	{
		SCOPED_TRACE(margin < 0 ? "whole" : "cropped");
		const SurfaceDistancesMetric metric(true, margin);
		const auto frames = metric.computeDistances(*prediction, *target);
		ASSERT_EQ(frames.size(), 2u);
		for (int f = 0; f < 2; ++f)
		{
			ASSERT_EQ(frames[size_t(f)].size(), 5u);
			for (const auto& [label, r] : frames[size_t(f)])
			{
				const std::optional<int> crop = margin < 0 ? std::nullopt : std::optional<int>(margin);
				const auto P = extractBinaryMaskFromLabelMap(*prediction, f, label, crop);
				const auto T = extractBinaryMaskFromLabelMap(*target, f, label, crop);
				const SurfaceDistancesMetric::Results forward = bySamplingRule(*P, *T), backward = bySamplingRule(*T, *P);
				std::vector<double> errors = forward.errors;
				errors.insert(errors.end(), backward.errors.begin(), backward.errors.end());
				ASSERT_EQ(r.errors, errors) << "frame " << f << " label " << label;
				EXPECT_EQ(r.errorAvg, (forward.errorAvg - backward.errorAvg) / 2.0);
				EXPECT_EQ(r.errorAbsAvg, (forward.errorAbsAvg + backward.errorAbsAvg) / 2.0);
				EXPECT_EQ(r.errorMax, std::max(forward.errorMax, backward.errorMax));
			}
		}
	}
}

TEST_F(SurfaceDistances, TheSurfaceIsSampledHalfwayBetweenNeighbouringVoxelsOfEitherKind)
{
	// As docs/metrics.md tells a user who reproduces the figures: a vertex halfway between every two voxels that are
	// neighbours along an axis and of which only one is in the mask, the volume bordered by background, and the others
	// at centres of 2 x 2 x 2 blocks of voxels of both kinds.
	const Eigen::Vector3i dims(7, 6, 5);
	auto mask = setOfFrames({frameOf(PixelType::UByte, dims,
	                                 valuesOf(dims, [](int x, int y, int z) { return (x + 2 * y + 3 * z) % 5 < 2 || (x == 0 && z == 4); }),
	                                 Eigen::Vector3d(0.8, 1.1, 2.5), Eigen::Vector3d(3, -1, 2))});
	const SharedImage& frame = *mask->get(0);
	auto inside = [&](const Eigen::Vector3i& p)
	{
		if ((p.array() < 0).any() || (p.array() >= dims.array()).any())
			return false;
		return static_cast<const uint8_t*>(frame.mem()->data())[size_t((p[2] * dims[1] + p[1]) * dims[0] + p[0])] != 0;
	};
	std::vector<Eigen::Vector3d> halfway;
	for (int z = -1; z < dims[2]; ++z)
		for (int y = -1; y < dims[1]; ++y)
			for (int x = -1; x < dims[0]; ++x)
				for (int a = 0; a < 3; ++a)
				{
					const Eigen::Vector3i p(x, y, z), q = p + Eigen::Vector3i::Unit(a);
					if (inside(p) != inside(q))
						halfway.push_back((p.cast<double>() + q.cast<double>()) / 2.0);
				}
	std::vector<Eigen::Vector3d> vertices;
	for (const Eigen::Vector3d& v : surfaceOf(*mask))
		vertices.push_back(frame.worldToPixel(v));
	auto near = [](const std::vector<Eigen::Vector3d>& among, const Eigen::Vector3d& p)
	{ return std::any_of(among.begin(), among.end(), [&](const Eigen::Vector3d& q) { return (q - p).norm() < 1e-9; }); };
	for (const Eigen::Vector3d& h : halfway)
		EXPECT_TRUE(near(vertices, h)) << h.transpose();
	int centres = 0;
	for (const Eigen::Vector3d& v : vertices)
	{
		if (near(halfway, v))
			continue;
		// A block centre: every coordinate halfway, the eight voxels around it of both kinds.
		const Eigen::Vector3d lower = v.array().floor();
		ASSERT_LT((v - lower - Eigen::Vector3d::Constant(0.5)).norm(), 1e-9) << v.transpose();
		int in = 0;
		for (int corner = 0; corner < 8; ++corner)
			in += inside(lower.cast<int>() + Eigen::Vector3i(corner & 1, (corner >> 1) & 1, (corner >> 2) & 1));
		EXPECT_GT(in, 0) << v.transpose();
		EXPECT_LT(in, 8) << v.transpose();
		++centres;
	}
	EXPECT_EQ(vertices.size(), halfway.size() + size_t(centres));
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
