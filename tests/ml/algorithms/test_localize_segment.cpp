#include "host/core/Log.h"
#include "host/imaging/Mesh.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/algorithms/LocalizeSegmentAlgorithm.h"
#include "ml/fixtures/InferenceTestUtils.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	const char* const kLocalizeSegmentTestCategory = "ML.LocalizeSegmentAlgorithm";

	/// A w x 8 x 8 float frame holding `value` on x in [from, to] (all rows and slices), 0 elsewhere; a second
	/// channel, when asked for, holds 1 everywhere.
	std::shared_ptr<SharedImage> slab(int w, int from, int to, double value = 1.0, int channels = 1)
	{
		return makeFloatImage(w, 8, 8, channels,
		                      [=](int x, int, int, int c) { return c == 1 ? 1.0 : (x >= from && x <= to ? value : 0.0); });
	}

	std::shared_ptr<SharedImage> withSpacing(std::shared_ptr<SharedImage> image, double spacing)
	{
		image->setSpacing(Eigen::Vector3d::Constant(spacing));
		return image;
	}

	class LocalizeSegment : public ::testing::Test
	{
	protected:
		void SetUp() override { loadTestEnginePlugin(); }

		/// The path of a model scaling by s and adding o, with extra engine lines.
		std::string model(ModelFolder& folder, const std::string& engineLines = "")
		{
			return folder.write("model.yaml", affineModel("", engineLines));
		}
	};
} // namespace

TEST_F(LocalizeSegment, BoxesTheCentralMassOfTheCoarsePredictionOnTheInputGrid)
{
	const Eigen::Matrix4d mirrorX = Eigen::Vector4d(-1, 1, 1, 1).asDiagonal();
	const struct
	{
		const char* what;
		std::shared_ptr<SharedImage> coarse, input;
		double percentile, margin;
		Eigen::Vector3i size, offset;
	} rows[] = {
	    // Mass on x 10 to 29 of 64: the cumulative share at 10 is just below 0.05, so the coarse indices are 10
	    // and 30; a margin of 0.3 · 20 widens them to 4 and 36. Along y and z the mass is even: 0 to 7.
	    {"worked example", slab(64, 10, 29), slab(64, 0, 63), 0.05, 0.3, {33, 8, 8}, {4, 0, 0}},
	    // Mass on 0 to 9: indices 0 and 10, a margin of 20 leaves the image at the low end and is clamped to 0.
	    {"clamped margin", slab(64, 0, 9), slab(64, 0, 63), 0.05, 2.0, {31, 8, 8}, {0, 0, 0}},
	    // A coarse grid mirrored in x: coarse x maps to input 63 - x, so 10 and 30 become 53 and 33.
	    {"mirrored grid",
	     [&]
	     {
		     auto c = slab(64, 10, 29);
		     c->setMatrixToWorld(mirrorX);
		     return c;
	     }(),
	     slab(64, 0, 63),
	     0.05,
	     0.3,
	     {33, 8, 8},
	     {27, 0, 0}},
	    // Coarse pixels of 2 over input pixels of 1, both centred on the origin: coarse i lies on input 2 i + 0.5.
	    // Mass on 5 to 14 gives coarse indices 4 and 15, input 8 and 30, widened by 6 to 2 and 36; y and z: coarse
	    // 0 and 7 (even mass) become 0.5 and 14.5, i.e. 0 and 14, widened by 4 to the whole 16.
	    {"coarser grid",
	     withSpacing(makeFloatImage(32, 8, 8, 1, [](int x, int, int, int) { return x >= 5 && x <= 14 ? 1.0 : 0.0; }), 2.0),
	     makeFloatImage(64, 16, 16, 1, [](int, int, int, int) { return 0.0; }),
	     0.05,
	     0.3,
	     {35, 16, 16},
	     {2, 0, 0}},
	    // A second channel is not read.
	    {"two channels", slab(64, 10, 29, 1.0, 2), slab(64, 0, 63), 0.05, 0.3, {33, 8, 8}, {4, 0, 0}},
	};
	for (const auto& row : rows)
	{
		LocalizeSegmentAlgorithm algorithm(nullptr);
		algorithm.p_percentile = row.percentile;
		algorithm.p_marginFactor = row.margin;
		Log::ScopedCapture capture;
		const auto box = algorithm.findBoundingBox(row.coarse.get(), row.input.get());
		ASSERT_TRUE(box) << row.what;
		EXPECT_EQ(box->size, row.size) << row.what << ": " << box->size.transpose();
		EXPECT_EQ(box->offset, row.offset) << row.what << ": " << box->offset.transpose();
		EXPECT_EQ(capture->count("Low-res prediction has multiple channels - only the first one will be considered"),
		          row.coarse->descriptor().channels > 1 ? 1 : 0)
		    << row.what;
	}

	LocalizeSegmentAlgorithm algorithm(nullptr);
	Log::ScopedCapture capture;
	ASSERT_TRUE(algorithm.findBoundingBox(rows[0].coarse.get(), rows[0].input.get()));
	EXPECT_TRUE(capture->contains("Bounds from low-res detection:4 0 0 / 36  7  7", Log::Debug)) << capture->entries().back().message;
	// No frame or no mass: no box.
	EXPECT_FALSE(algorithm.findBoundingBox(nullptr, rows[0].input.get()));
	EXPECT_FALSE(algorithm.findBoundingBox(slab(64, 0, -1).get(), rows[0].input.get()));
}

TEST_F(LocalizeSegment, SegmentsTheCropWithTheFineModel)
{
	ModelFolder coarse(1.0, 0.0), fine(2.0, 1.0);
	SharedImageSet input(slab(64, 10, 29, 3.0));
	input.get(0)->setSpacing(Eigen::Vector3d(0.5, 1, 1));
	Algorithm* created = nullptr;
	ASSERT_TRUE(LocalizeSegmentAlgorithm::createCompatible(DataList{&input}, &created));
	std::unique_ptr<Algorithm> algorithm(created);
	Properties settings;
	settings.setParam("lowResNetPath", model(coarse));
	settings.setParam("highResNetPath", model(fine));
	algorithm->configure(&settings);
	algorithm->compute();
	ASSERT_EQ(algorithm->status(), Algorithm::Success);

	std::unique_ptr<SharedImageSet> out = algorithm->takeOutput().extractFirstImage();
	ASSERT_TRUE(out);
	ASSERT_EQ(out->size(), 1);
	// The crop of x 4 to 36 through s x + o with s = 2 and o = 1, where it lies in the input.
	EXPECT_EQ(out->get(0)->descriptor().dimensions(), Eigen::Vector3i(33, 8, 8));
	EXPECT_LT(maxDifference(*out->get(0), [](int x, int, int, int) { return x + 4 >= 10 && x + 4 <= 29 ? 7.0 : 1.0; }), 1e-5);
	EXPECT_TRUE(out->get(0)->pixelToWorld(Eigen::Vector3d::Zero()).isApprox(input.get(0)->pixelToWorld(Eigen::Vector3d(4, 0, 0))));
	EXPECT_EQ(algorithm->takeOutput().size(), 0);
}

TEST_F(LocalizeSegment, FailuresLeaveNoOutput)
{
	ModelFolder coarse(1.0, 0.0), zero(0.0, 0.0), fine(2.0, 1.0);
	SharedImageSet input(slab(64, 10, 29));
	const std::string good = model(coarse), goodFine = model(fine);
	ModelFolder throwing(1.0, 0.0);
	const std::string failing = model(throwing, "  Fail: throw\n");
	const struct
	{
		const char* what;
		std::string low, high;
		std::string message; // of this algorithm; empty when the model driver reports
	} rows[] = {
	    {"no coarse model", "", goodFine, ""},
	    {"no fine model", good, "", ""},
	    {"coarse prediction fails", failing, goodFine, "Coarse segmentation failed"},
	    {"all-zero coarse prediction", model(zero), goodFine, "Could not extract bounding box"},
	    {"fine prediction fails", good, failing, "Fine segmentation failed"},
	};
	for (const auto& row : rows)
	{
		LocalizeSegmentAlgorithm algorithm(&input);
		algorithm.p_lowResNetPath = good;
		algorithm.p_highResNetPath = goodFine;
		algorithm.compute();
		ASSERT_EQ(algorithm.status(), Algorithm::Success) << row.what;

		algorithm.p_lowResNetPath = row.low;
		algorithm.p_highResNetPath = row.high;
		Log::ScopedCapture capture;
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::Error) << row.what;
		EXPECT_EQ(algorithm.takeOutput().size(), 0) << row.what;
		if (!row.message.empty())
		{
			bool found = false;
			for (const auto& e : capture->entries())
				found |= e.category == kLocalizeSegmentTestCategory && e.level == Log::Error && e.message.rfind(row.message, 0) == 0;
			EXPECT_TRUE(found) << row.what;
		}
		else
			EXPECT_TRUE(capture->contains("", Log::Error)) << row.what;
	}

	LocalizeSegmentAlgorithm none(nullptr);
	none.compute();
	EXPECT_EQ(none.status(), Algorithm::IncompatibleInput);
}

TEST_F(LocalizeSegment, SettingsAndCompatibility)
{
	LocalizeSegmentAlgorithm algorithm(nullptr);
	Properties p;
	algorithm.configuration(&p);
	EXPECT_EQ(p.paramNames(), (std::vector<std::string>{"highResNetPath", "lowResNetPath", "marginFactor", "percentile"}));
	EXPECT_EQ(p.paramLabel("lowResNetPath"), "Low Res Path");
	EXPECT_EQ(p.paramType("highResNetPath"), PropertiesDetail::Path);
	EXPECT_EQ(p.paramText("percentile"), "0.05");
	const auto attributes = p.paramAttributes("marginFactor");
	EXPECT_EQ(attributes,
	          (std::vector<std::pair<std::string, std::string>>{
	              {"max", "2.000000"}, {"min", "0.000000"}, {"step", "0.01"}, {"tooltip", "Margin factor around selected bounding box"}}));

	SharedImageSet one(slab(4, 0, 1)), two(slab(4, 0, 1));
	two.add(slab(4, 0, 1));
	SharedImageSet other(slab(4, 0, 1));
	Mesh mesh;
	const struct
	{
		const char* what;
		DataList data;
		bool accepted;
	} rows[] = {{"one frame", {&one}, true},
	            {"two frames", {&two}, false},
	            {"two sets", {&one, &other}, false},
	            {"a set and a mesh", {&one, &mesh}, false},
	            {"nothing", {}, false}};
	for (const auto& row : rows)
	{
		Algorithm* created = nullptr;
		EXPECT_EQ(LocalizeSegmentAlgorithm::createCompatible(row.data, &created), row.accepted) << row.what;
		std::unique_ptr<Algorithm> owned(created);
		EXPECT_EQ(created != nullptr, row.accepted) << row.what;
	}
}
