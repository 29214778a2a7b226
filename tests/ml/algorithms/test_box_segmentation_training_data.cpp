#include "host/core/Log.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/algorithms/GenerateBoxSegmentationTrainingDataAlgorithm.h"
#include "ml/fixtures/InferenceTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	using Generator = GenerateBoxSegmentationTrainingDataAlgorithm;

	std::unique_ptr<SharedImageSet> source(int w, int h, int d)
	{
		return std::make_unique<SharedImageSet>(
		    makeFloatImage(w, h, d, 1, [](int x, int y, int z, int) { return std::sin(x + 2.0 * y + 3.0 * z); }));
	}

	void configure(Generator& g, const Eigen::Vector3i& size, double strength, int margins, bool regression)
	{
		Properties p;
		p.setParam("outputDimensions", size);
		p.setParam("deformationDivisions", 3);
		p.setParam("deformationStrength", strength);
		p.setParam("pixelMarginRange", margins);
		p.setParam("regressionLabels", regression);
		g.configure(&p);
	}

	std::vector<uint8_t> bytes(const SharedImage& image)
	{
		const auto* p = static_cast<const uint8_t*>(image.mem()->data());
		return std::vector<uint8_t>(p, p + image.mem()->byteSize());
	}

	/// The image and the label of one run.
	std::pair<std::unique_ptr<SharedImageSet>, std::unique_ptr<SharedImageSet>> run(Generator& g)
	{
		g.compute();
		EXPECT_EQ(g.status(), Algorithm::Success);
		OwningDataList out = g.takeOutput();
		EXPECT_EQ(out.size(), 2);
		auto image = out.extractFirstImage();
		auto label = out.extractFirstImage();
		return {std::move(image), std::move(label)};
	}
} // namespace

TEST(BoxSegmentationTrainingData, TheBallHoldsThePixelsWithinItsRadius)
{
	for (const Eigen::Vector3i& grid : {Eigen::Vector3i(10, 10, 10), Eigen::Vector3i(10, 8, 1)})
	{
		const auto ball = Generator::makeBall(grid);
		ASSERT_EQ(ball->descriptor().dimensions(), grid);
		// Centre (5, 5, 5) or (5, 4, 0), radius 0.3 · 10 = 3: the integer part of the distance is at most 3 where
		// the squared distance is below 16.
		const Eigen::Vector3i c = grid / 2;
		const double worst = maxDifference(*ball,
		                                   [&](int x, int y, int z, int)
		                                   {
			                                   const int d2 = (x - c[0]) * (x - c[0]) + (y - c[1]) * (y - c[1]) + (z - c[2]) * (z - c[2]);
			                                   return d2 < 16 ? 1.0 : 0.0;
		                                   });
		EXPECT_EQ(worst, 0.0) << grid.transpose();
	}
}

TEST(BoxSegmentationTrainingData, ComposesLabelTexturesAndNoise)
{
	// Two pixels: s = 0 and s = 1 (with the Laplacian 2 and -1 there), textures of two channels (the second
	// is not read).
	auto image = [](std::vector<double> v, int channels = 1)
	{ return makeFloatImage(2, 1, 1, channels, [v, channels](int x, int, int, int c) { return v[size_t(x * channels + c)]; }); };
	const auto s = image({0.0, 1.0}), bg = image({0.2, 9, 0.6, 9}, 2), fg = image({0.3, 9, 0.8, 9}, 2), z = image({0.05, -0.1}),
	           l = image({2.0, -1.0});
	Generator::Blend b;
	b.contrast = 1.2;
	b.foregroundLevel = 0.4;
	b.foregroundBlend = 0.25;
	b.backgroundLevel = 0.7;
	b.backgroundBlend = 0.1;
	b.laplacianGate = 1.0;
	b.positiveEdge = 0.5;
	b.negativeEdge = -0.3;
	// Pixel 0: background only, (1 - d) bg + d e = 0.9 · 0.2 + 0.1 · 0.7; pixel 1: foreground only,
	// (1 - a) k fg + a (b + z) = 0.75 · 1.2 · 0.8 + 0.25 · (0.4 - 0.1).
	const double first = 0.9 * 0.2 + 0.1 * 0.7, second = 0.75 * 1.2 * 0.8 + 0.25 * 0.3;
	auto out = makeFloatImage(2, 1, 1, 1, [](int, int, int, int) { return 0.0; });
	Generator::compose(*s, *bg, *fg, *z, nullptr, b, *out);
	EXPECT_LT(maxDifference(*out, [&](int x, int, int, int) { return x == 0 ? first : second; }), 1e-6);
	// With the Laplacian: times 1 + 2 · 0.5 and 1 + (-1) · (-0.3).
	Generator::compose(*s, *bg, *fg, *z, l.get(), b, *out);
	EXPECT_LT(maxDifference(*out, [&](int x, int, int, int) { return x == 0 ? first * 2.0 : second * 1.3; }), 1e-6);
	b.laplacianGate = 0.0;
	Generator::compose(*s, *bg, *fg, *z, l.get(), b, *out);
	EXPECT_LT(maxDifference(*out, [&](int x, int, int, int) { return x == 0 ? first : second; }), 1e-6);
}

TEST(BoxSegmentationTrainingData, AnUndeformedBallFillsTheBoxSymmetrically)
{
	// Without deformation the blob is the ball, fitted to the box and shrunk by one pixel on each side: the
	// label is mirror-symmetric along every axis, set in the middle and clear in the corners.
	auto input = source(20, 20, 20);
	Generator g(*input);
	configure(g, {12, 12, 12}, 0.0, 1, false);
	auto [image, label] = run(g);
	ASSERT_TRUE(image && label);
	EXPECT_EQ(label->modality(), Data::LABEL);
	const SharedImage& l = *label->get(0);
	ASSERT_EQ(l.descriptor().pixelType, PixelType::UByte);
	ASSERT_EQ(l.descriptor().dimensions(), Eigen::Vector3i(12, 12, 12));
	EXPECT_EQ(l.descriptor().spacing, Eigen::Vector3d::Ones());
	const auto* px = static_cast<const uint8_t*>(l.mem()->data());
	const ImageDescriptor& d = l.descriptor();
	for (int z = 0; z < 12; ++z)
		for (int y = 0; y < 12; ++y)
			for (int x = 0; x < 12; ++x)
			{
				const uint8_t v = px[d.index(x, y, z)];
				ASSERT_LE(v, 1);
				ASSERT_EQ(v, px[d.index(11 - x, y, z)]);
				ASSERT_EQ(v, px[d.index(x, 11 - y, z)]);
				ASSERT_EQ(v, px[d.index(x, y, 11 - z)]);
			}
	EXPECT_EQ(px[d.index(6, 6, 6)], 1);
	EXPECT_EQ(px[d.index(0, 0, 0)], 0);

	const SharedImage& i = *image->get(0);
	EXPECT_EQ(i.descriptor().pixelType, PixelType::Float);
	EXPECT_EQ(i.descriptor().dimensions(), Eigen::Vector3i(12, 12, 12));
	EXPECT_EQ(i.descriptor().spacing, Eigen::Vector3d::Ones());
	const auto* values = static_cast<const float*>(i.mem()->data());
	for (int k = 0; k < 12 * 12 * 12; ++k)
		ASSERT_TRUE(std::isfinite(values[k]));
}

TEST(BoxSegmentationTrainingData, RegressionLabelsAreTheScaledInnerDistance)
{
	auto input = source(16, 16, 16);
	Generator g(*input);
	configure(g, {12, 12, 12}, 0.0, 1, true);
	auto [image, label] = run(g);
	ASSERT_TRUE(label);
	EXPECT_EQ(label->modality(), Data::NA);
	const SharedImage& l = *label->get(0);
	ASSERT_EQ(l.descriptor().pixelType, PixelType::Float);
	const auto* px = static_cast<const float*>(l.mem()->data());
	float lo = 1, hi = 0;
	for (int k = 0; k < 12 * 12 * 12; ++k)
	{
		lo = std::min(lo, px[k]);
		hi = std::max(hi, px[k]);
	}
	EXPECT_EQ(lo, 0.0f);
	EXPECT_EQ(hi, 1.0f);
	// Deepest in the middle of the ball, nothing at the corner.
	EXPECT_GT(px[l.descriptor().index(6, 6, 6)], 0.8f);
	EXPECT_EQ(px[l.descriptor().index(0, 0, 0)], 0.0f);
}

TEST(BoxSegmentationTrainingData, EveryInstanceDrawsFromItsOwnGenerators)
{
	auto input = source(16, 16, 16);
	Generator a(*input), b(*input);
	configure(a, {10, 10, 10}, 20.0, 3, false);
	configure(b, {10, 10, 10}, 20.0, 3, false);
	// Interleaved runs of two instances repeat each other: neither draws from the other's generators.
	auto [firstImage, firstLabel] = run(a);
	auto [otherImage, otherLabel] = run(b);
	ASSERT_TRUE(firstImage && otherImage && firstLabel && otherLabel);
	EXPECT_EQ(bytes(*firstImage->get(0)), bytes(*otherImage->get(0)));
	EXPECT_EQ(bytes(*firstLabel->get(0)), bytes(*otherLabel->get(0)));
	// A second run makes a new pair.
	auto [secondImage, secondLabel] = run(a);
	ASSERT_TRUE(secondImage);
	EXPECT_NE(bytes(*firstImage->get(0)), bytes(*secondImage->get(0)));
}

TEST(BoxSegmentationTrainingData, PlanarAndTinySources)
{
	// A single slice makes the outputs planar, configured or not; regions of a 2 x 2 source are drawn until
	// they hold a pixel, and a source of one row has regions of that one row.
	const struct
	{
		const char* what;
		Eigen::Vector3i source;
		bool configured;
		Eigen::Vector3i size;
	} rows[] = {{"planar", {24, 20, 1}, true, {16, 16, 1}},
	            {"planar, defaults", {24, 20, 1}, false, {64, 64, 1}},
	            {"2 x 2", {2, 2, 1}, true, {8, 8, 1}},
	            {"one row", {9, 1, 1}, true, {8, 8, 8}}};
	for (const auto& row : rows)
	{
		auto input = source(row.source[0], row.source[1], row.source[2]);
		Generator g(*input);
		if (row.configured)
		{
			configure(g, {row.size[0], row.size[1], 16}, 10.0, 2, false);
			Properties p;
			g.configuration(&p);
			EXPECT_EQ(p.paramText("outputDimensions"),
			          row.size[2] == 1 ? std::to_string(row.size[0]) + " " + std::to_string(row.size[1]) + " 1" : "8 8 16")
			    << row.what;
		}
		for (int k = 0; k < 5; ++k)
		{
			auto [image, label] = run(g);
			ASSERT_TRUE(image && label) << row.what;
			const Eigen::Vector3i expected = row.configured && row.size[2] != 1 ? Eigen::Vector3i(8, 8, 16) : row.size;
			EXPECT_EQ(image->get(0)->descriptor().dimensions(), expected) << row.what;
			EXPECT_EQ(label->get(0)->descriptor().dimensions(), expected) << row.what;
		}
	}
}

TEST(BoxSegmentationTrainingData, ABallDeformedAwayIsDrawnAgainThenGivenUp)
{
	auto input = source(16, 16, 16);
	Generator g(*input);
	configure(g, {8, 8, 8}, 0.0, 1, false);
	g.compute();
	ASSERT_EQ(g.status(), Algorithm::Success);

	// Displacements of a kilometre move every sample out of the ball's grid: no blob, and no crop of nothing.
	configure(g, {8, 8, 8}, 1e6, 1, false);
	Log::ScopedCapture capture;
	g.compute();
	EXPECT_EQ(g.status(), Algorithm::Error);
	EXPECT_TRUE(capture->contains("No blob could be drawn in 20 attempts", Log::Error));
	// The earlier image stays; the label is the last ball drawn, on its grid of twice the output size.
	OwningDataList out = g.takeOutput();
	ASSERT_EQ(out.size(), 2);
	auto image = out.extractFirstImage(), ball = out.extractFirstImage();
	ASSERT_TRUE(image && ball);
	EXPECT_EQ(image->get(0)->descriptor().dimensions(), Eigen::Vector3i(8, 8, 8));
	EXPECT_EQ(ball->get(0)->descriptor().dimensions(), Eigen::Vector3i(16, 16, 16));
	EXPECT_NE(ball->get(0)->deformation(), nullptr);
}

TEST(BoxSegmentationTrainingData, SettingsAndCompatibility)
{
	auto input = source(4, 4, 4);
	Generator g(*input);
	Properties p;
	g.configuration(&p);
	const struct
	{
		const char* key;
		const char* value;
		const char* label;
	} rows[] = {{"regressionLabels", "true", "Regression Labels"},
	            {"outputDimensions", "64 64 64", "Output Dimensions"},
	            {"deformationDivisions", "5", "Shape Deformation Divisions"},
	            {"deformationStrength", "100", "Shape Deformation Strength"},
	            {"pixelMarginRange", "15", "Margin Range"},
	            {"fgInversionProbability", "0.25", "Contrast Inversion Probability"},
	            {"fgContrastRange", "0.25", "Contrast Range"},
	            {"addLaplacian", "true", "Add Laplacian"}};
	for (const auto& row : rows)
	{
		EXPECT_EQ(p.paramText(row.key), row.value) << row.key;
		EXPECT_EQ(p.paramDefault(row.key), std::optional<std::string>(row.value)) << row.key;
		EXPECT_EQ(p.paramLabel(row.key), row.label) << row.key;
	}
	EXPECT_EQ(p.paramAttributes("pixelMarginRange"), (std::vector<std::pair<std::string, std::string>>{{"suffix", " pixels"}}));

	SharedImageSet other;
	Algorithm* created = nullptr;
	EXPECT_TRUE(Generator::createCompatible(DataList{input.get()}, &created));
	std::unique_ptr<Algorithm> owned(created);
	EXPECT_NE(created, nullptr);
	EXPECT_FALSE(Generator::createCompatible(DataList{input.get(), &other}, nullptr));
	EXPECT_FALSE(Generator::createCompatible(DataList{}, nullptr));
}
