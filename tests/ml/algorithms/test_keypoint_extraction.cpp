#include "common/ImageTestUtils.h"

#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/imaging/PointCloud.h"
#include "ml/algorithms/KeypointExtractionAlgorithm.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::TestSupport;
using Mode = KeypointExtractionAlgorithm::ExtractionMode;
using Merge = KeypointExtractionAlgorithm::ClusterMergingMode;

namespace
{
	/// A frame placed off the origin with anisotropic spacing, so that pixel and world positions differ.
	template <typename T>
	std::shared_ptr<SharedImage> placed(int w, int h, int s, int c, const std::function<double(int, int, int, int)>& f)
	{
		auto frame = makeFrame<T>(w, h, s, c, f);
		frame->setSpacing(Eigen::Vector3d(0.5, 2.0, 1.5));
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		m.block<3, 1>(0, 3) = Eigen::Vector3d(10, -4, 7);
		frame->setMatrix(m);
		return frame;
	}

	std::vector<KeypointExtractionAlgorithm::Positions> extract(const SharedImage& image, Mode mode, double cutoff = 0.02,
	                                                            bool refine = false)
	{
		KeypointExtractionAlgorithm a;
		a.p_keypointExtractionMode = mode;
		a.p_blobIntensityCutoff = cutoff;
		a.p_runIntensityRefinement = refine;
		auto lists = a.extractKeypoints(image);
		if (!lists)
			throw std::runtime_error("refused");
		return *lists;
	}

	void expectNear(const Eigen::Vector3d& a, const Eigen::Vector3d& b)
	{
		EXPECT_TRUE(a.isApprox(b, 1e-9)) << a.transpose() << " vs " << b.transpose();
	}
} // namespace

TEST(KeypointExtractionAlgorithm, ComputeMakesOneNamedCloudPerChannel)
{
	Log::ScopedCapture log(Log::Info);
	auto frame = placed<float>(
	    4, 3, 1, 3, [](int x, int y, int, int c) { return (c == 0 && x == 1 && y == 2) || (c == 1 && x == 3 && y == 0) ? 0.5 : 0.0; });
	SharedImageSet set(frame);
	KeypointExtractionAlgorithm a(&set);
	a.compute();
	ASSERT_EQ(a.status(), Algorithm::Success);
	auto out = a.takeOutput();
	ASSERT_EQ(out.size(), 3);
	for (int i = 0; i < 3; ++i)
		EXPECT_EQ(out.get(i)->name(), "Label " + std::to_string(i));
	auto* first = dynamic_cast<PointCloud*>(out.get(0));
	ASSERT_EQ(first->size(), 1);
	expectNear(first->points()[0], frame->pixelToWorld(Eigen::Vector3d(1, 2, 0)));
	EXPECT_EQ(first->colors().size(), 1u);
	EXPECT_EQ(dynamic_cast<PointCloud*>(out.get(2))->size(), 0);
	EXPECT_TRUE(log->contains("Found 1 instances of Label_0", Log::Info));
	EXPECT_TRUE(log->contains("Found 0 instances of Label_2", Log::Info));
	EXPECT_EQ(a.takeOutput().size(), 0);

	// A later run on fewer channels leaves only its own clouds.
	SharedImageSet one(placed<float>(2, 2, 1, 1, [](int, int, int, int) { return 1.0; }));
	a.input = &one;
	a.compute();
	EXPECT_EQ(a.takeOutput().size(), 1);
}

TEST(KeypointExtractionAlgorithm, FailuresAreErrorStatuses)
{
	Log::ScopedCapture log;
	KeypointExtractionAlgorithm none;
	none.compute();
	EXPECT_EQ(none.status(), Algorithm::IncompatibleInput);
	EXPECT_TRUE(log->contains("No valid input image provided.", Log::Error));

	// 8 bits are refused by Max and LocalMax, whatever ran before; Mean takes them.
	SharedImageSet bytes(placed<uint8_t>(3, 3, 1, 1, [](int x, int, int, int) { return x == 1 ? 9 : 0; }));
	SharedImageSet floats(placed<float>(3, 3, 1, 1, [](int x, int, int, int) { return x == 1 ? 9 : 0; }));
	KeypointExtractionAlgorithm a(&floats);
	a.compute();
	a.input = &bytes;
	a.compute();
	EXPECT_EQ(a.status(), Algorithm::Error);
	EXPECT_TRUE(log->contains("Blobs image must be FLOAT or DOUBLE. Aborting...", Log::Error));
	EXPECT_EQ(a.takeOutput().size(), 0);
	a.p_keypointExtractionMode = Mode::Mean;
	a.compute();
	EXPECT_EQ(a.status(), Algorithm::Success);
	EXPECT_EQ(a.takeOutput().size(), 1);

	a.input = &floats;
	a.p_keypointExtractionMode = static_cast<Mode>(5);
	a.compute();
	EXPECT_EQ(a.status(), Algorithm::Error);
	EXPECT_TRUE(log->contains("Unknown blob aggregation type", Log::Error));
}

TEST(KeypointExtractionAlgorithm, CreatedOnOneSetOfFloatOrDoubleFrames)
{
	SharedImageSet floats, mixed, other;
	floats.add(placed<float>(2, 2, 1, 1, [](int, int, int, int) { return 0; }));
	floats.add(placed<double>(2, 2, 1, 1, [](int, int, int, int) { return 0; }));
	mixed.add(placed<float>(2, 2, 1, 1, [](int, int, int, int) { return 0; }));
	mixed.add(placed<uint16_t>(2, 2, 1, 1, [](int, int, int, int) { return 0; }));
	PointCloud cloud;
	Algorithm* created = nullptr;
	EXPECT_TRUE(KeypointExtractionAlgorithm::createCompatible(DataList{&floats}, nullptr));
	EXPECT_TRUE(KeypointExtractionAlgorithm::createCompatible(DataList{&floats}, &created));
	ASSERT_NE(created, nullptr);
	delete created;
	EXPECT_FALSE(KeypointExtractionAlgorithm::createCompatible(DataList{&mixed}, nullptr));
	EXPECT_FALSE(KeypointExtractionAlgorithm::createCompatible(DataList{&floats, &floats}, nullptr));
	EXPECT_FALSE(KeypointExtractionAlgorithm::createCompatible(DataList{&floats, &cloud}, nullptr));
}

TEST(KeypointExtractionAlgorithm, ConfigurationShowsTheClusterDistanceOnlyForLocalMax)
{
	KeypointExtractionAlgorithm a;
	Properties p;
	a.configuration(&p);
	EXPECT_FALSE(p.contains("minClusterDistance"));
	EXPECT_TRUE(p.contains("Cluster Merging Mode"));
	EXPECT_EQ(p.paramNames().size(), 8u);

	Properties in;
	in.setParam("keypointExtractionMode", 2);
	in.setParam("Cluster Merging Mode", "keep strongest");
	a.configure(&in);
	EXPECT_EQ(a.p_clusterMergingMode.value(), KeypointExtractionAlgorithm::ClusterMergingMode::KeepStrongest);
	Properties local;
	a.configuration(&local);
	EXPECT_EQ(local.paramNames().size(), 9u);
	EXPECT_EQ(local.paramType("keypointExtractionMode"), 8);
	const auto attributes = local.paramAttributes("keypointExtractionMode");
	ASSERT_FALSE(attributes.empty());
	EXPECT_EQ(attributes[0], std::make_pair(std::string("values"), std::string("Max, Mean, Local Max")));
}

TEST(KeypointExtraction, MaxTakesTheFirstBrightestPixel)
{
	// Two equal maxima: the one first in slice, row, column order.
	auto frame = placed<float>(
	    3, 3, 2, 1, [](int x, int y, int z, int) { return (x == 2 && y == 0 && z == 1) || (x == 0 && y == 2 && z == 0) ? 3.0 : 1.0; });
	const auto lists = extract(*frame, Mode::Max);
	ASSERT_EQ(lists.size(), 1u);
	ASSERT_EQ(lists[0].size(), 1u);
	expectNear(lists[0][0], frame->pixelToWorld(Eigen::Vector3d(0, 2, 0)));

	auto zeros = placed<float>(2, 2, 1, 1, [](int, int, int, int) { return 0.0; });
	EXPECT_TRUE(extract(*zeros, Mode::Max)[0].empty());
	EXPECT_TRUE(extract(*zeros, Mode::Mean)[0].empty());

	// Counting starts at 0 in pixel (0, 0, 0): a negative channel yields that pixel under a negative cutoff.
	auto negative = placed<float>(2, 2, 1, 1, [](int x, int, int, int) { return -0.5 - x; });
	const auto below = extract(*negative, Mode::Max, -1.0);
	ASSERT_EQ(below[0].size(), 1u);
	expectNear(below[0][0], negative->pixelToWorld(Eigen::Vector3d::Zero()));
}

TEST(KeypointExtraction, MaxReadsDoublesInDoublePrecision)
{
	auto frame = placed<double>(3, 1, 1, 1, [](int x, int, int, int) { return x == 2 ? 1.0 + 1e-12 : 1.0; });
	const auto lists = extract(*frame, Mode::Max);
	ASSERT_EQ(lists[0].size(), 1u);
	expectNear(lists[0][0], frame->pixelToWorld(Eigen::Vector3d(2, 0, 0)));
}

TEST(KeypointExtraction, RefinementFitsAParabola)
{
	// x − 1: 1, x + 1: 2 around a maximum of 4 gives 0.5·(2 − 1)/(8 − 1 − 2) = 0.1; equal y neighbours give 0.
	auto frame = placed<float>(5, 5, 1, 1,
	                           [](int x, int y, int, int)
	                           {
		                           if (x == 2 && y == 2)
			                           return 4.0;
		                           if (y == 2)
			                           return x == 1 ? 1.0 : x == 3 ? 2.0 : 0.0;
		                           return x == 2 && (y == 1 || y == 3) ? 3.0 : 0.0;
	                           });
	auto lists = extract(*frame, Mode::Max, 0.02, true);
	expectNear(lists[0][0], frame->pixelToWorld(Eigen::Vector3d(2.1, 2, 0)));

	// A maximum on the first column with a lower right neighbour moves half a pixel out.
	auto edge = placed<float>(3, 1, 1, 1, [](int x, int, int, int) { return x == 0 ? 2.0 : 1.0; });
	lists = extract(*edge, Mode::Max, 0.02, true);
	expectNear(lists[0][0], edge->pixelToWorld(Eigen::Vector3d(-0.5, 0, 0)));
}

TEST(KeypointExtraction, MeanWeighsWorldPositionsByIntensity)
{
	auto bytes = placed<uint8_t>(4, 3, 1, 1, [](int x, int y, int, int) { return x == 1 && y == 0 ? 10 : x == 3 && y == 2 ? 30 : 0; });
	auto lists = extract(*bytes, Mode::Mean);
	expectNear(lists[0][0], 0.25 * bytes->pixelToWorld(Eigen::Vector3d(1, 0, 0)) + 0.75 * bytes->pixelToWorld(Eigen::Vector3d(3, 2, 0)));

	// With a shift the zero pixels weigh in: intensities v − (−1) = v + 1.
	ImageDescriptor d = bytes->descriptor();
	d.shift = -1.0;
	bytes->setDescriptor(d);
	lists = extract(*bytes, Mode::Mean);
	Eigen::Vector3d expected = Eigen::Vector3d::Zero();
	double total = 0.0;
	for (int y = 0; y < 3; ++y)
		for (int x = 0; x < 4; ++x)
		{
			const double v = (x == 1 && y == 0 ? 10 : x == 3 && y == 2 ? 30 : 0) + 1.0;
			expected += v * bytes->pixelToWorld(Eigen::Vector3d(x, y, 0));
			total += v;
		}
	expectNear(lists[0][0], expected / total);

	auto cancelling = placed<float>(2, 1, 1, 1, [](int x, int, int, int) { return x ? 1.0 : -1.0; });
	EXPECT_TRUE(extract(*cancelling, Mode::Mean)[0].empty());

	KeypointExtractionAlgorithm a;
	auto shorts = placed<uint16_t>(2, 2, 1, 2, [](int, int, int, int) { return 1; });
	EXPECT_FALSE(a.extractKeypoints(*shorts));
	a.p_keypointExtractionMode = Mode::LocalMax;
	EXPECT_FALSE(a.extractKeypoints(*shorts));
	a.p_keypointExtractionMode = Mode::Mean;
	EXPECT_EQ(a.extractKeypoints(*shorts)->size(), 2u);
}

TEST(KeypointExtraction, LocalMaxPerChannelInFloatAndDouble)
{
	for (const bool doubles : {false, true})
	{
		const auto f = [](int x, int y, int, int c) { return (c == 0 && x == 2 && y == 2) || (c == 1 && x == 1 && y == 3) ? 1.0 : 0.0; };
		auto frame = doubles ? placed<double>(5, 5, 1, 2, f) : placed<float>(5, 5, 1, 2, f);
		const auto lists = extract(*frame, Mode::LocalMax);
		ASSERT_EQ(lists.size(), 2u) << doubles;
		ASSERT_EQ(lists[0].size(), 1u);
		expectNear(lists[0][0], frame->pixelToWorld(Eigen::Vector3d(2, 2, 0)));
		ASSERT_EQ(lists[1].size(), 1u);
		expectNear(lists[1][0], frame->pixelToWorld(Eigen::Vector3d(1, 3, 0)));
	}
}

TEST(KeypointClustering, CandidatesAndMerging)
{
	const auto cluster = [](const SharedImageSet& s, double distance, Merge merge, uint64_t maxClusters = 1000, double minWeight = 0.1)
	{ return *KeypointExtractionAlgorithm::clusterSingleChannelBlob(&s, 0.02, distance, minWeight, maxClusters, false, 2, false, merge); };

	SharedImageSet single(placed<float>(5, 5, 1, 1, [](int x, int y, int, int) { return x == 2 && y == 2 ? 1.0 : 0.0; }));
	auto found = cluster(single, 10, Merge::WeightedAverage);
	ASSERT_EQ(found.size(), 1u);
	expectNear(found[0].first, single.get(0)->pixelToWorld(Eigen::Vector3d(2, 2, 0)));
	EXPECT_DOUBLE_EQ(found[0].second, 1.0);

	SharedImageSet border(placed<float>(5, 5, 1, 1, [](int x, int y, int, int) { return x == 0 && y == 2 ? 1.0 : 0.0; }));
	EXPECT_TRUE(cluster(border, 10, Merge::WeightedAverage).empty());
	SharedImageSet twoSlices(placed<float>(5, 5, 2, 1, [](int x, int y, int, int) { return x == 2 && y == 2 ? 1.0 : 0.0; }));
	EXPECT_TRUE(cluster(twoSlices, 10, Merge::WeightedAverage).empty());
	SharedImageSet threeSlices(placed<float>(5, 5, 3, 1, [](int x, int y, int z, int) { return x == 2 && y == 2 ? 1.0 + z : 0.0; }));
	ASSERT_EQ(cluster(threeSlices, 0.1, Merge::WeightedAverage).size(), 0u); // the middle slice is no maximum along z
	SharedImageSet middle(placed<float>(5, 5, 3, 1, [](int x, int y, int z, int) { return x == 2 && y == 2 && z == 1 ? 1.0 : 0.0; }));
	ASSERT_EQ(cluster(middle, 0.1, Merge::WeightedAverage).size(), 1u);

	// Peaks of 0.5 at x = 2 and 0.375 at x = 12: 5 apart in world units (spacing 0.5).
	SharedImageSet pair(
	    placed<float>(15, 5, 1, 1, [](int x, int y, int, int) { return y == 2 && x == 2    ? 0.5
		                                                               : y == 2 && x == 12 ? 0.375
		                                                                                   : 0.0; }));
	const Eigen::Vector3d a = pair.get(0)->pixelToWorld(Eigen::Vector3d(2, 2, 0)), b = pair.get(0)->pixelToWorld(Eigen::Vector3d(12, 2, 0));
	found = cluster(pair, 10, Merge::WeightedAverage);
	ASSERT_EQ(found.size(), 1u);
	expectNear(found[0].first, (0.5 * a + 0.375 * b) / 0.875);
	EXPECT_DOUBLE_EQ(found[0].second, 0.875);
	found = cluster(pair, 10, Merge::KeepStrongest);
	ASSERT_EQ(found.size(), 1u);
	expectNear(found[0].first, a);
	EXPECT_DOUBLE_EQ(found[0].second, 0.5);
	found = cluster(pair, 4, Merge::WeightedAverage);
	ASSERT_EQ(found.size(), 2u);
	expectNear(found[0].first, a);
	// Only the strongest of the candidates is kept before merging.
	found = cluster(pair, 4, Merge::WeightedAverage, 1);
	ASSERT_EQ(found.size(), 1u);
	EXPECT_DOUBLE_EQ(found[0].second, 0.5);
	// An unknown merging number still ends, keeping the stronger one.
	EXPECT_EQ(cluster(pair, 10, static_cast<Merge>(7)).size(), 1u);

	// Weak peaks pass the cutoff but not the minimum weight, unless merged.
	SharedImageSet weak(placed<float>(15, 5, 1, 1, [](int x, int y, int, int) { return y == 2 && (x == 2 || x == 12) ? 0.0625 : 0.0; }));
	EXPECT_TRUE(cluster(weak, 4, Merge::WeightedAverage).empty());
	found = cluster(weak, 10, Merge::WeightedAverage);
	ASSERT_EQ(found.size(), 1u);
	EXPECT_DOUBLE_EQ(found[0].second, 0.125);
	expectNear(found[0].first, 0.5 * (a + b));

	// A plateau gives a candidate per interior pixel; merging joins them.
	SharedImageSet plateau(placed<float>(6, 5, 1, 1, [](int x, int y, int, int) { return x >= 2 && x <= 3 && y == 2 ? 1.0 : 0.0; }));
	EXPECT_EQ(cluster(plateau, 0.1, Merge::WeightedAverage).size(), 2u);
	EXPECT_EQ(cluster(plateau, 10, Merge::WeightedAverage).size(), 1u);

	Log::ScopedCapture log;
	SharedImageSet bytes(placed<int8_t>(5, 5, 1, 1, [](int, int, int, int) { return 1; }));
	EXPECT_FALSE(KeypointExtractionAlgorithm::clusterSingleChannelBlob(&bytes, 0.02, 10, 0.1, 1000, false, 2, false, Merge::KeepStrongest));
	EXPECT_TRUE(log->contains("blobs not of type float", Log::Error));
}

TEST(KeypointClustering, SmoothingAndRefinement)
{
	// A peak between two pixels: smoothing keeps one candidate per side; refinement moves it half way.
	SharedImageSet peak(placed<float>(9, 9, 1, 1, [](int x, int y, int, int) { return y == 4 && (x == 4 || x == 5) ? 1.0 : 0.0; }));
	auto found = *KeypointExtractionAlgorithm::clusterSingleChannelBlob(&peak, 0.02, 0.1, 0.01, 1000, true, 2, true, Merge::KeepStrongest);
	ASSERT_FALSE(found.empty());
	// The refinement of pixel 4 with neighbours 0 and 1 around 1: den = 2 − 0 − 1 = 1, offset 0.5.
	expectNear(found[0].first, peak.get(0)->pixelToWorld(Eigen::Vector3d(4.5, 4, 0)));
}

TEST(KMeans, WeightedLloydIteration)
{
	std::vector<Eigen::Vector3d> centers{{0, 0, 0}, {10, 0, 0}};
	const std::vector<Eigen::Vector3d> points{{1, 0, 0}, {2, 0, 0}, {9, 0, 0}, {11, 0, 0}};
	std::vector<double> weights;
	std::vector<Eigen::Matrix3d> covariances;
	std::vector<int> labels;
	ASSERT_TRUE(KeypointExtractionAlgorithm::runKMeans(centers, weights, points, {1, 1, 1, 1}, covariances, labels));
	expectNear(centers[0], Eigen::Vector3d(1.5, 0, 0));
	expectNear(centers[1], Eigen::Vector3d(10, 0, 0));
	EXPECT_EQ(weights, (std::vector<double>{2, 2}));
	EXPECT_EQ(labels, (std::vector<int>{0, 0, 1, 1}));
	EXPECT_NEAR(covariances[0](0, 0), 0.25, 1e-12); // scatter about 1.5
	EXPECT_NEAR(covariances[1](0, 0), 1.0, 1e-12);

	// A centre without points keeps itself and its covariance.
	std::vector<Eigen::Vector3d> lonely{{0, 0, 0}, {100, 0, 0}};
	std::vector<Eigen::Matrix3d> kept{Eigen::Matrix3d::Zero(), 7 * Eigen::Matrix3d::Identity()};
	ASSERT_TRUE(KeypointExtractionAlgorithm::runKMeans(lonely, weights, points, {1, 1, 1, 1}, kept, labels));
	expectNear(lonely[1], Eigen::Vector3d(100, 0, 0));
	EXPECT_TRUE(kept[1].isApprox(7 * Eigen::Matrix3d::Identity()));
	EXPECT_EQ(weights[1], 0.0);

	// The iteration limit holds: one round moves the first centre to the mean of all points.
	std::vector<Eigen::Vector3d> one{{0, 0, 0}, {50, 0, 0}};
	ASSERT_TRUE(KeypointExtractionAlgorithm::runKMeans(one, weights, points, {1, 1, 1, 1}, covariances, labels, 1));
	expectNear(one[0], Eigen::Vector3d(5.75, 0, 0));
}

TEST(KMeans, RefusesWhatCannotConverge)
{
	Log::ScopedCapture log;
	std::vector<Eigen::Vector3d> none;
	std::vector<double> weights{42};
	std::vector<Eigen::Matrix3d> covariances;
	std::vector<int> labels;
	EXPECT_FALSE(KeypointExtractionAlgorithm::runKMeans(none, weights, {{1, 2, 3}}, {1}, covariances, labels));
	EXPECT_TRUE(log->contains("No centers provided", Log::Error));
	EXPECT_EQ(weights, std::vector<double>{42});

	std::vector<Eigen::Vector3d> centers{{0, 0, 0}};
	EXPECT_FALSE(KeypointExtractionAlgorithm::runKMeans(centers, weights, {{std::nan(""), 0, 0}}, {1}, covariances, labels));
	EXPECT_FALSE(KeypointExtractionAlgorithm::runKMeans(centers, weights, {{1, 0, 0}}, {std::nan("")}, covariances, labels));
	EXPECT_FALSE(KeypointExtractionAlgorithm::runKMeans(centers, weights, {{1, 0, 0}}, {}, covariances, labels));
	EXPECT_TRUE(centers[0].isZero());
}

TEST(KMeans, PlusPlusStart)
{
	Random::Generator rng(3);
	const std::vector<Eigen::Vector3d> three{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
	Log::ScopedCapture log;
	EXPECT_EQ(KeypointExtractionAlgorithm::initKMeansPlusPlus(three, 5, rng), three);
	EXPECT_TRUE(log->contains("Number of voxels smaller than desired number of clusters, returning all voxels as centers", Log::Warning));
	EXPECT_TRUE(KeypointExtractionAlgorithm::initKMeansPlusPlus({}, 0, rng).empty());

	// Two far-apart points: the second centre is the other point.
	const std::vector<Eigen::Vector3d> two{{0, 0, 0}, {100, 0, 0}};
	for (int i = 0; i < 5; ++i)
	{
		const auto centers = KeypointExtractionAlgorithm::initKMeansPlusPlus(two, 2, rng);
		ASSERT_EQ(centers.size(), 2u);
		EXPECT_NE(centers[0], centers[1]);
	}
	EXPECT_EQ(KeypointExtractionAlgorithm::initKMeansPlusPlus(two, 1, rng).size(), 1u);
}
