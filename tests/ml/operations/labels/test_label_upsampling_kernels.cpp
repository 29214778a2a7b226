// The pixel kernels of foreground-guided label upsampling, against values derived by hand or from the definitions.
#include "host/gl/GlTest.h"
#include "ml/fixtures/IntensityTestUtils.h"
#include "ml/operations/labels/LabelUpsamplingKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <tuple>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;
namespace Kernels = Quorvane::ML::LabelUpsampling;

namespace
{
	using ImageMath::CPU;

	std::shared_ptr<SharedImage> image(PixelType type, const Eigen::Vector3i& size, const std::vector<double>& values, double shift = 0.0,
	                                   double scale = 1.0)
	{
		return makeImage(type, size.x(), size.y(), size.z(), 1, values, shift, scale);
	}

	std::shared_ptr<SharedImage> mask(const Eigen::Vector3i& size, const std::vector<double>& values = {})
	{
		return image(PixelType::UByte, size, values);
	}

	/// The boundary marks by their definition: a voxel above 0 with a face neighbour inside the image that is
	/// above 0 and differs from it (four neighbours in an image of one slice, six in a volume).
	std::vector<double> boundariesByDefinition(const std::vector<double>& labels, const Eigen::Vector3i& size)
	{
		std::vector<double> out(labels.size(), 0.0);
		const auto at = [&](int x, int y, int z) { return labels[size_t((z * size.y() + y) * size.x() + x)]; };
		const int axes = size.z() > 1 ? 3 : 2;
		for (int z = 0; z < size.z(); ++z)
			for (int y = 0; y < size.y(); ++y)
				for (int x = 0; x < size.x(); ++x)
				{
					const double v = at(x, y, z);
					if (!(v > 0))
						continue;
					for (int a = 0; a < axes; ++a)
						for (int step : {-1, 1})
						{
							Eigen::Vector3i q(x, y, z);
							q[a] += step;
							if ((q.array() < 0).any() || (q.array() >= size.array()).any())
								continue;
							const double n = at(q.x(), q.y(), q.z());
							if (n > 0 && n != v)
								out[size_t((z * size.y() + y) * size.x() + x)] = 1.0;
						}
				}
		return out;
	}

	std::vector<double> marked(const SharedImage& labels)
	{
		auto m = mask(labels.descriptor().dimensions());
		Kernels::markBoundaries(*m, labels, CPU);
		return stored(*m);
	}

} // namespace

TEST(LabelUpsamplingKernels, BoundariesMarkFaceContactsBetweenPositiveLabels)
{
	// Worked examples; every other voxel of the images is 0.
	struct Case
	{
		const char* what;
		PixelType type;
		Eigen::Vector3i size;
		std::vector<double> labels, expected;
	};
	const Case cases[] = {
	    {"1, 2, 0 in a row", PixelType::UByte, {3, 2, 1}, {1, 2, 0}, {1, 1, 0, 0, 0, 0}},
	    {"1, 0, 2: background in between", PixelType::UByte, {3, 2, 1}, {1, 0, 2}, {0, 0, 0, 0, 0, 0}},
	    {"3, 3, 5", PixelType::UByte, {3, 2, 1}, {3, 3, 5}, {0, 1, 1, 0, 0, 0}},
	    {"a blob next to background only", PixelType::UByte, {3, 3, 1}, {0, 0, 0, 0, 4, 4, 0, 4, 4}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
	    {"contact along a diagonal only", PixelType::UByte, {2, 2, 1}, {1, 0, 0, 2}, {0, 0, 0, 0}},
	    {"labels 5 and 7: the difference is clamped to 1", PixelType::UShort, {2, 2, 1}, {5, 7, 0, 0}, {1, 1, 0, 0}},
	    {"slices above and below count in a volume", PixelType::UByte, {2, 1, 3}, {1, 0, 2, 0, 2, 0}, {1, 0, 1, 0, 0, 0}},
	    {"negative values are no labels", PixelType::Byte, {3, 2, 1}, {-1, 2, 1, 0, -3, 0}, {0, 1, 1, 0, 0, 0}},
	    {"fractions count, NaN does not", PixelType::Float, {3, 2, 1}, {1.5, 1.25, 0.5, NaN, 1, 0}, {1, 1, 1, 0, 1, 0}},
	    {"a column one pixel wide", PixelType::UByte, {1, 4, 1}, {1, 2, 2, 0}, {1, 1, 0, 0}},
	    {"a volume one pixel high", PixelType::UByte, {3, 1, 2}, {1, 1, 3, 2, 0, 3}, {1, 1, 1, 1, 0, 0}},
	    {"a volume one pixel wide and high", PixelType::UByte, {1, 1, 3}, {2, 1, 0}, {1, 1, 0}},
	};
	for (const Case& c : cases)
	{
		std::vector<double> labels = c.labels;
		labels.resize(size_t(c.size.prod()), 0.0);
		EXPECT_EQ(marked(*image(c.type, c.size, labels)), c.expected) << c.what;
		EXPECT_EQ(c.expected, boundariesByDefinition(labels, c.size)) << c.what << ": the worked example itself";
	}
}

TEST(LabelUpsamplingKernels, BoundariesOfRandomMapsFollowTheDefinition)
{
	// 2-D and 3-D maps of every shape the operation meets, thin ones included, of a few labels and of every byte;
	// the largest runs on several threads. Unsigned 8-bit maps take the byte loops, 16-bit ones the expression.
	std::mt19937 rng(5);
	const Eigen::Vector3i sizes[] = {{7, 6, 1}, {6, 5, 12}, {1, 9, 1}, {8, 1, 5}, {1, 6, 4}, {5, 4, 3}, {70, 60, 40}, {300, 200, 1}};
	for (const PixelType type : {PixelType::UByte, PixelType::UShort})
		for (const int top : {3, 255})
			for (const Eigen::Vector3i& size : sizes)
			{
				std::uniform_int_distribution<int> label(0, top);
				std::vector<double> labels(size_t(size.prod()));
				for (double& v : labels)
					v = label(rng);
				EXPECT_EQ(marked(*image(type, size, labels)), boundariesByDefinition(labels, size))
				    << pixelTypeName(type) << " labels up to " << top << ", " << size.transpose();
			}
}

TEST(LabelUpsamplingKernels, BoundaryMarksAreStoredThroughTheMasksMapping)
{
	// Labels read as intensities (stored 4 with scale 2 is label 2); the mask stores (1 + shift) · scale.
	const Eigen::Vector3i size(3, 1, 2);
	auto labels = image(PixelType::UByte, size, {2, 4, 4, 0, 0, 2}, 0.0, 2.0);
	auto m = image(PixelType::Short, size, {}, 1.0, 3.0);
	Kernels::markBoundaries(*m, *labels, CPU);
	EXPECT_EQ(stored(*m), (std::vector<double>{6, 6, 6, 3, 3, 6}));
}

TEST(LabelUpsamplingKernels, ProtectionKeepsMarksOutsideProtectedLabels)
{
	// mask (uint8) and protected labels (int8 and float): 1 where mask > 0 and protected == 0.
	const Eigen::Vector3i size(6, 1, 1);
	for (PixelType type : {PixelType::Byte, PixelType::Float})
	{
		auto m = mask(size, {0, 1, 7, 1, 1, 0});
		Kernels::protectLabels(*m, *image(type, size, {0, 0, 0, 3, -1, 2}), CPU);
		EXPECT_EQ(stored(*m), (std::vector<double>{0, 1, 1, 0, 0, 0})) << pixelTypeName(type);
		Kernels::protectLabels(*m, *image(type, size, {0, 0, 0, 3, -1, 2}), CPU);
		EXPECT_EQ(stored(*m), (std::vector<double>{0, 1, 1, 0, 0, 0})) << "twice is once";
	}
}

TEST(LabelUpsamplingKernels, ReleaseResetsMarkedVoxelsAndOtherwiseTakesThePreviousLabels)
{
	const Eigen::Vector3i size(5, 1, 1);
	// One mask frame serves all three label frames; its marks: 1, 255, a float 0.25 and NaN all count.
	for (PixelType maskType : {PixelType::UByte, PixelType::Float})
	{
		const auto marks = setOf(image(
		    maskType, size, maskType == PixelType::Float ? std::vector<double>{0, 1, 0.25, NaN, 0} : std::vector<double>{0, 1, 255, 1, 0}));
		auto previous = setOf({image(PixelType::UByte, size, {1, 2, 3, 4, 5}), image(PixelType::UByte, size, {6, 7, 8, 9, 10}),
		                       image(PixelType::UByte, size, {0, 0, 0, 0, 0})});
		auto labels = setOf({image(PixelType::UByte, size, {9, 9, 9, 9, 9}), image(PixelType::UByte, size, {9, 9, 9, 9, 9}),
		                     image(PixelType::UByte, size, {9, 9, 9, 9, 9})});
		Kernels::releaseBoundaries(*labels, *marks, *previous, CPU);
		EXPECT_EQ(stored(*labels->get(0)), (std::vector<double>{1, 0, 0, 0, 5})) << pixelTypeName(maskType);
		EXPECT_EQ(stored(*labels->get(1)), (std::vector<double>{6, 0, 0, 0, 10}));
		EXPECT_EQ(stored(*labels->get(2)), (std::vector<double>{0, 0, 0, 0, 0}));
	}
}

TEST(LabelUpsamplingKernels, IndicatorsAreFloatOnesWhereTheLabelIs)
{
	// 8-bit labels into float scores (a foreground copy: its values must all go); labels compared as intensities.
	const Eigen::Vector3i size(4, 1, 1);
	auto labels = setOf({image(PixelType::UByte, size, {0, 2, 4, 2}, 0.0, 2.0), image(PixelType::UByte, size, {2, 2, 0, 0}, 0.0, 2.0)});
	auto scores = setOf({image(PixelType::Float, size, {0.3, 0.3, 0.3, 0.3}), image(PixelType::Float, size, {0.3, 0.3, 0.3, 0.3})});
	Kernels::labelIndicator(*scores, *labels, 1, CPU);
	EXPECT_EQ(stored(*scores->get(0)), (std::vector<double>{0, 1, 0, 1}));
	EXPECT_EQ(stored(*scores->get(1)), (std::vector<double>{1, 1, 0, 0}));
	Kernels::labelIndicator(*scores, *labels, 7, CPU);
	EXPECT_EQ(stored(*scores->get(0)), (std::vector<double>{0, 0, 0, 0})) << "a label that does not occur";
}

TEST(LabelUpsamplingKernels, UpdatesTakeMarkedVoxelsWhereTheScoreBeatsTheBest)
{
	// Per voxel: mask, score, best, then the label (was 9) and the best after takeLabel(k = 4) and raiseBest.
	struct Voxel
	{
		const char* what;
		double mask, score, best, label, newBest;
	};
	const Voxel voxels[] = {
	    {"taken", 1, 0.6, 0.5, 4, 0.6},
	    {"unmarked", 0, 0.6, 0.5, 9, 0.5},
	    {"a tie is not taken", 1, 0.5, 0.5, 9, 0.5},
	    {"a score not above 0", 1, 0.0, -0.5, 9, -0.5},
	    {"a mark of 255", 255, 0.2, 0.1, 4, 0.2},
	    {"a NaN score", 1, NaN, 0.1, 9, 0.1},
	    {"a NaN best lets nothing win", 1, 0.9, NaN, 9, NaN},
	};
	const Eigen::Vector3i size(7, 1, 1);
	std::vector<double> m, s, b, labelsAfter, bestAfter;
	for (const Voxel& v : voxels)
	{
		m.push_back(v.mask);
		s.push_back(v.score);
		b.push_back(v.best);
		labelsAfter.push_back(v.label);
		bestAfter.push_back(v.newBest);
	}
	auto labels = setOf(image(PixelType::UByte, size, std::vector<double>(7, 9)));
	auto best = setOf(image(PixelType::Float, size, b));
	const auto marks = setOf(mask(size, m));
	const auto scores = setOf(image(PixelType::Float, size, s));
	Kernels::takeLabel(*labels, *marks, *scores, *best, 4, CPU);
	Kernels::raiseBest(*best, *marks, *scores, CPU);
	EXPECT_EQ(stored(*labels->get(0)), labelsAfter);
	expectValues(stored(*best->get(0)), asFloats(bestAfter));
}

TEST(LabelUpsamplingKernels, LabelsAreUnchangedOnlyWhenEveryIntensityIsEqual)
{
	const Eigen::Vector3i size(3, 1, 1);
	const auto set = [&](PixelType type, std::vector<std::vector<double>> frames, double scale = 1.0)
	{
		std::vector<std::shared_ptr<SharedImage>> images;
		for (const auto& f : frames)
			images.push_back(image(type, size, f, 0.0, scale));
		return setOf(images);
	};
	EXPECT_TRUE(Kernels::labelsUnchanged(*set(PixelType::UByte, {{1, 2, 3}, {0, 0, 4}}), *set(PixelType::UByte, {{1, 2, 3}, {0, 0, 4}})));
	EXPECT_FALSE(Kernels::labelsUnchanged(*set(PixelType::UByte, {{1, 2, 3}, {0, 0, 4}}), *set(PixelType::UByte, {{1, 2, 3}, {0, 1, 4}})));
	EXPECT_TRUE(Kernels::labelsUnchanged(*set(PixelType::UByte, {{2, 4, 6}}, 2.0), *set(PixelType::UByte, {{1, 2, 3}})))
	    << "intensities are compared";
	EXPECT_TRUE(Kernels::labelsUnchanged(*set(PixelType::Float, {{0.0, 1, 2}}), *set(PixelType::Float, {{-0.0, 1, 2}})));
	EXPECT_FALSE(Kernels::labelsUnchanged(*set(PixelType::Float, {{NaN, 1, 2}}), *set(PixelType::Float, {{NaN, 1, 2}})));
	EXPECT_TRUE(Kernels::labelsUnchanged(*set(PixelType::UByte, {{1, 2, 3}}), *set(PixelType::UByte, {{1, 2, 3}, {1, 2, 3}})))
	    << "one frame against every frame of the other set";
}

TEST(LabelUpsamplingKernels, GatesKeepTheProbabilityWhereTheForegroundDecisionHolds)
{
	// Per pixel: sigmoid S, resampled background B, class probability R, then the gate for w = 0.5 (guided: 0.5·S +
	// 0.5·(1 − B) ≥ 0.5), w = 0 (1 − B ≥ 0.5) and the sigmoid-only gate (S ≥ 0.5).
	struct Pixel
	{
		double s, b, r, half, none, sigmoidOnly;
	};
	const double belowHalf = std::nextafter(0.5f, 0.0f);
	const Pixel pixels[] = {
	    {1.0, 0.0, 0.8, 0.8, 0.8, 0.8}, {0.0, 1.0, 0.8, 0, 0, 0},     {0.5, 0.5, 0.8, 0.8, 0.8, 0.8},
	    {0.5, 0.7, 0.3, 0, 0, 0.3},     {0.2, 0.1, 1.5, 1.5, 1.5, 0}, {belowHalf, 0.5, -2, 0, -2, 0},
	    {NaN, 0.0, 0.8, 0, 0, 0},       {0.9, NaN, 0.8, 0, 0, 0.8},   {0.9, 0.95, 0.3, 0, 0, 0.3},
	};
	const Eigen::Vector3i size(9, 1, 1);
	std::vector<double> s, b, r, half, none, sigmoidOnly;
	for (const Pixel& p : pixels)
	{
		s.push_back(p.s), b.push_back(p.b), r.push_back(p.r);
		half.push_back(p.half), none.push_back(p.none), sigmoidOnly.push_back(p.sigmoidOnly);
	}
	const auto S = image(PixelType::Float, size, s), B = image(PixelType::Float, size, b), R = image(PixelType::Float, size, r);
	auto gate = image(PixelType::Float, size, {});
	Kernels::guidedGate(*gate, *S, *B, *R, 0.5f, CPU);
	EXPECT_EQ(stored(*gate), asFloats(half)) << "w = 0.5";
	Kernels::guidedGate(*gate, *S, *B, *R, 0.0f, CPU);
	EXPECT_EQ(stored(*gate), asFloats(none)) << "w = 0: S does not count";
	Kernels::sigmoidGate(*gate, *S, *R, CPU);
	EXPECT_EQ(stored(*gate), asFloats(sigmoidOnly));
	Kernels::ungatedProbability(*gate, *R, CPU);
	EXPECT_EQ(stored(*gate), asFloats(r));

	// The weights in single precision, the sigmoid's derived from the background's: for w = 0.1 it is
	// 1 − (1 − 0.1f) = 0.10000002384185791, not 0.1f. With B = 1, S = 4.999999 passes (0.50000002 ≥ 0.5) though
	// 0.1f · S = 0.49999991 would not; S = 4.9999 fails.
	const Eigen::Vector3i two(2, 1, 1);
	auto gate2 = image(PixelType::Float, two, {});
	Kernels::guidedGate(*gate2, *image(PixelType::Float, two, {4.999999, 4.9999}), *image(PixelType::Float, two, {1, 1}),
	                    *image(PixelType::Float, two, {0.25, 0.25}), 0.1f, CPU);
	EXPECT_EQ(stored(*gate2), (std::vector<double>{0.25, 0}));
}

TEST(LabelUpsamplingKernels, ArgMaxUpdatesKeepTheFirstOfEqualMaxima)
{
	// Gates of classes 1 to 4 at five pixels: (0.2, 0.7, 0.7, 0.5), all 0, negative ones, a NaN first, ties at 0.3.
	const Eigen::Vector3i size(5, 1, 1);
	const std::vector<std::vector<double>> gates = {
	    {0.2, 0, -1, NaN, 0.3}, {0.7, 0, -2, 0.4, 0.3}, {0.7, 0, -0.5, 0.6, 0.3}, {0.5, 0, -3, 0.5, 0.1}};
	auto labels = image(PixelType::UByte, size, {0, 0, 0, 0, 0});
	auto best = image(PixelType::Float, size, {0, 0, 0, 0, 0});
	for (int j = 0; j < 4; ++j)
		Kernels::argMaxUpdate(*labels, *best, *image(PixelType::Float, size, gates[size_t(j)]), j + 1, CPU);
	EXPECT_EQ(stored(*labels), (std::vector<double>{2, 0, 0, 3, 1}));
	// The NaN makes the best NaN, the next class replaces it without taking the label, the third one takes it.
	expectValues(stored(*best), asFloats({0.7, 0, 0, 0.6, 0.3}));
}

TEST(LabelUpsamplingKernels, OperandsThatDoNotFitAreRefusedBeforeAnyPixelChanges)
{
	const Eigen::Vector3i size(3, 1, 1);
	auto m = mask(size, {7, 7, 7});
	EXPECT_NE(thrown([&] { Kernels::markBoundaries(*m, *mask({4, 1, 1}), CPU); }), "");
	EXPECT_NE(thrown([&] { Kernels::protectLabels(*m, *makeImage(PixelType::UByte, 3, 1, 1, 2), CPU); }), "");
	EXPECT_EQ(stored(*m), (std::vector<double>{7, 7, 7}));

	// Three label frames and two mask frames: nothing is released, not even in the first frame.
	auto labels = setOf({mask(size, {1, 1, 1}), mask(size, {1, 1, 1}), mask(size, {1, 1, 1})});
	const auto masks = setOf({mask(size, {1, 1, 1}), mask(size, {1, 1, 1})});
	EXPECT_NE(thrown([&] { Kernels::releaseBoundaries(*labels, *masks, *labels, CPU); }), "");
	EXPECT_EQ(stored(*labels->get(0)), (std::vector<double>{1, 1, 1}));
	auto gate = image(PixelType::Float, size, {0.5, 0.5, 0.5});
	EXPECT_NE(thrown([&] { Kernels::sigmoidGate(*gate, *image(PixelType::Float, {3, 2, 1}, {}), *gate, CPU); }), "");
	EXPECT_EQ(stored(*gate), (std::vector<double>{0.5, 0.5, 0.5}));
}

namespace
{
	class LabelUpsamplingKernelsOnGpu : public GlTest::GlFixture
	{
	};
} // namespace

TEST_F(LabelUpsamplingKernelsOnGpu, GiveTheCpuValues)
{
	// Random labels, masks and scores on a 2-D and a 3-D grid; every kernel once with images in memory and the CPU,
	// once with images on the GPU and the GPU.
	std::mt19937 rng(17);
	std::uniform_int_distribution<int> label(0, 3);
	std::uniform_int_distribution<int> eighths(0, 8);
	for (const Eigen::Vector3i& size : {Eigen::Vector3i(9, 7, 1), Eigen::Vector3i(6, 5, 4)})
	{
		std::vector<double> l, l2, m, p, q;
		for (int i = 0; i < size.prod(); ++i)
		{
			l.push_back(label(rng));
			l2.push_back(label(rng));
			m.push_back(label(rng) > 1);
			p.push_back(eighths(rng) / 8.0);
			q.push_back(eighths(rng) / 8.0);
		}
		const auto run = [&](ImageMath::DeviceStrategy device)
		{
			const auto place = [&](std::shared_ptr<SharedImage> img) { return device == CPU ? img : GlTest::onGpu(*img); };
			auto labels = setOf(place(image(PixelType::UByte, size, l)));
			const auto previous = setOf(place(image(PixelType::UByte, size, l2)));
			const auto marks = setOf(place(mask(size)));
			auto scores = setOf(place(image(PixelType::Float, size, p)));
			auto best = setOf(place(image(PixelType::Float, size, q)));
			Kernels::markBoundaries(*marks->get(0), *labels->get(0), device);
			EXPECT_EQ(marks->get(0)->isGlNewer(), device != CPU) << "where the boundaries were marked";
			std::vector<std::vector<double>> out{stored(*marks->get(0))};
			Kernels::protectLabels(*marks->get(0), *place(image(PixelType::UByte, size, m)), device);
			Kernels::releaseBoundaries(*labels, *marks, *previous, device);
			out.push_back(stored(*labels->get(0)));
			Kernels::takeLabel(*labels, *marks, *scores, *best, 3, device);
			Kernels::raiseBest(*best, *marks, *scores, device);
			out.push_back(stored(*labels->get(0)));
			out.push_back(stored(*best->get(0)));
			Kernels::labelIndicator(*scores, *previous, 2, device);
			out.push_back(stored(*scores->get(0)));
			auto gate = place(image(PixelType::Float, size, {}));
			Kernels::guidedGate(*gate, *scores->get(0), *best->get(0), *place(image(PixelType::Float, size, p)), 0.5f, device);
			Kernels::argMaxUpdate(*labels->get(0), *best->get(0), *gate, 5, device);
			EXPECT_EQ(labels->get(0)->isGlNewer(), device != CPU) << "where the labels were updated";
			out.push_back(stored(*labels->get(0)));
			out.push_back(stored(*best->get(0)));
			out.push_back({double(Kernels::labelsUnchanged(*previous, *labels)), double(Kernels::labelsUnchanged(*labels, *labels))});
			return out;
		};
		EXPECT_EQ(run(ImageMath::GPU), run(CPU)) << size.transpose();
	}
}

namespace
{
	/// The stored bits of every element, so that -0 and NaN payloads count.
	std::vector<uint32_t> floatBits(const SharedImage& img)
	{
		std::vector<uint32_t> bits(size_t(img.mem()->numberOfElements()));
		std::memcpy(bits.data(), img.mem()->data(), bits.size() * sizeof(uint32_t));
		return bits;
	}

	/// A float image holding the values as they are, -0 included (a store would make it +0).
	std::shared_ptr<SharedImage> floats(const Eigen::Vector3i& size, const std::vector<double>& values)
	{
		auto img = image(PixelType::Float, size, {});
		auto* p = static_cast<float*>(img->mem()->data());
		for (size_t i = 0; i < values.size(); ++i)
			p[i] = float(values[i]);
		return img;
	}

	/// Sparse marks: runs of unmarked voxels as well as marks of any byte.
	std::vector<double> randomMarks(size_t n, std::mt19937& rng)
	{
		std::uniform_int_distribution<int> value(1, 255), percent(0, 99);
		std::vector<double> m(n, 0.0);
		for (size_t i = 0; i < n; ++i)
			m[i] = percent(rng) < 10 ? value(rng) : 0;
		return m;
	}

	/// Scores in eighths with ties, zeros, -0, negative values and NaN.
	std::vector<double> randomScores(size_t n, std::mt19937& rng)
	{
		const double specials[] = {0.0, -0.0, -0.25, NaN};
		std::uniform_int_distribution<int> eighths(0, 8), special(0, 19);
		std::vector<double> s(n);
		for (double& v : s)
		{
			const int k = special(rng);
			v = k < 4 ? specials[k] : eighths(rng) / 8.0;
		}
		return s;
	}
} // namespace

TEST(LabelUpsamplingKernels, ByteLoopsStoreWhatTheExpressionsStore)
{
	// Unsigned 8-bit maps and masks stored as they are take byte loops; the same values held as 16-bit take the
	// expressions, which are the reference. Maps of a few labels and of every byte, 2-D, 3-D and thin shapes; the
	// largest run on several threads.
	std::mt19937 rng(11);
	const Eigen::Vector3i sizes[] = {{7, 6, 1}, {6, 5, 12}, {1, 9, 1}, {8, 1, 5}, {1, 6, 4}, {5, 4, 3}, {70, 60, 40}, {300, 200, 1}};
	for (const int top : {3, 255})
		for (const Eigen::Vector3i& size : sizes)
		{
			const size_t n = size_t(size.prod());
			std::uniform_int_distribution<int> label(0, top);
			std::vector<double> current(n), previous(n), protectedLabels(n);
			for (size_t i = 0; i < n; ++i)
			{
				current[i] = label(rng);
				previous[i] = label(rng) % 2 ? current[i] : label(rng);
				protectedLabels[i] = label(rng) < top / 2 ? 0 : label(rng);
			}
			const std::vector<double> marks = randomMarks(n, rng), scores = randomScores(n, rng), best = randomScores(n, rng),
			                          gate = randomScores(n, rng);
			const std::string what = "labels up to " + std::to_string(top) + ", size " + std::to_string(size.x()) + "x" +
			                         std::to_string(size.y()) + "x" + std::to_string(size.z());

			// One refinement pass with maps and masks of the given type; the marks after protection, the labels after
			// release and update, the best scores (as bits) and the convergence test against the previous map; then
			// the labels and best scores after an arg-max update as in fusion.
			const auto pass = [&](PixelType type)
			{
				auto m = image(type, size, marks);
				Kernels::protectLabels(*m, *image(type, size, protectedLabels), CPU);
				const auto masks = setOf(m);
				auto labels = setOf(image(type, size, current));
				const auto before = setOf(image(type, size, previous));
				Kernels::releaseBoundaries(*labels, *masks, *before, CPU);
				const std::vector<double> released = stored(*labels->get(0));
				const auto s = setOf(floats(size, scores));
				auto b = setOf(floats(size, best));
				Kernels::takeLabel(*labels, *masks, *s, *b, 2, CPU);
				Kernels::raiseBest(*b, *masks, *s, CPU);
				const bool unchanged = Kernels::labelsUnchanged(*before, *labels);
				const std::vector<double> taken = stored(*labels->get(0));
				const std::vector<uint32_t> raised = floatBits(*b->get(0));
				Kernels::argMaxUpdate(*labels->get(0), *b->get(0), *floats(size, gate), 3, CPU);
				return std::make_tuple(stored(*m), released, taken, raised, unchanged, stored(*labels->get(0)), floatBits(*b->get(0)));
			};
			const auto bytes = pass(PixelType::UByte), reference = pass(PixelType::UShort);
			EXPECT_EQ(std::get<0>(bytes), std::get<0>(reference)) << "protected marks, " << what;
			EXPECT_EQ(std::get<1>(bytes), std::get<1>(reference)) << "released labels, " << what;
			EXPECT_EQ(std::get<2>(bytes), std::get<2>(reference)) << "taken labels, " << what;
			EXPECT_EQ(std::get<3>(bytes), std::get<3>(reference)) << "best scores, " << what;
			EXPECT_EQ(std::get<4>(bytes), std::get<4>(reference)) << "unchanged, " << what;
			EXPECT_EQ(std::get<5>(bytes), std::get<5>(reference)) << "arg-max labels, " << what;
			EXPECT_EQ(std::get<6>(bytes), std::get<6>(reference)) << "arg-max best scores, " << what;
		}
}

TEST(LabelUpsamplingKernels, ByteConvergenceTestFindsASingleChangedVoxel)
{
	// Equal maps, then one voxel changed anywhere (first, last, in between), against the expression on 16-bit maps.
	const Eigen::Vector3i size(70, 60, 40);
	const size_t n = size_t(size.prod());
	std::vector<double> labels(n);
	std::mt19937 rng(3);
	std::uniform_int_distribution<int> label(0, 255);
	for (double& v : labels)
		v = label(rng);
	for (const size_t at : {size_t(0), n / 3, n - 1})
		for (const PixelType type : {PixelType::UByte, PixelType::UShort})
		{
			std::vector<double> changed = labels;
			changed[at] = labels[at] == 7 ? 8 : 7;
			const auto a = setOf({image(type, size, labels), image(type, size, labels)});
			EXPECT_TRUE(Kernels::labelsUnchanged(*a, *setOf({image(type, size, labels), image(type, size, labels)})))
			    << pixelTypeName(type);
			EXPECT_FALSE(Kernels::labelsUnchanged(*a, *setOf({image(type, size, labels), image(type, size, changed)})))
			    << pixelTypeName(type) << ", voxel " << at << " of the second frame";
		}
}
