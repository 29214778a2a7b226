/*
 * Checks dilation, erosion, opening and closing for both element shapes, first on 5x5 images with
 * results worked out by hand, then on volumes, interleaved channels, oversized elements and bad
 * settings, and last against ITK on random images. Inputs are built from lists of doubles in the
 * wanted pixel type, and results are read back as doubles, so one comparison serves all the pixel
 * types. Most tests share a helper that runs the algorithm into a new set; the in-place and the
 * failing runs drive it directly, because they must yield no output.
 */
#include "ItkMorphologyReference.h"
#include "host/core/Log.h"
#include "host/imaging/ImageIoTestUtils.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/MorphologicalOperationsAlgorithm.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Quorvane;

namespace
{
	using Mode = MorphologicalOperationsAlgorithm::Mode;
	using Distance = MorphologicalOperationsAlgorithm::Distance;

	/// A one-frame set of one channel with the given stored values (x fastest).
	std::unique_ptr<SharedImageSet> frameOf(PixelType type, int w, int h, int d, const std::vector<double>& values, int channels = 1)
	{
		// With several channels the values are interleaved, the channels of one pixel side by
		// side. The copy below runs over the list's length and checks no bound, so the list must
		// not hold more than w * h * d * channels values.
		auto img = std::make_shared<SharedImage>(ImageDescriptor(type, w, h, d, channels));
		dispatchPixelType(type,
		                  [&](auto tag)
		                  {
			                  using T = decltype(tag);
			                  for (size_t i = 0; i < values.size(); ++i)
				                  static_cast<T*>(img->mem()->data())[i] = static_cast<T>(values[i]);
		                  });
		// The modality is set so that a test can see it carried over to the result.
		img->setModality(Data::LABEL);
		return std::make_unique<SharedImageSet>(img);
	}

	using TestUtils::valuesOf;
	std::unique_ptr<SharedImageSet> run(SharedImageSet& input, Mode mode, int size, Distance distance)
	{
		MorphologicalOperationsAlgorithm algorithm(&input);
		algorithm.setOpMode(mode);
		algorithm.setOpSize(size);
		algorithm.setDistance(distance);
		algorithm.compute();
		// EXPECT is used since GoogleTest's ASSERT macros return without a value and do not
		// compile in a function that returns one.
		EXPECT_EQ(algorithm.status(), Algorithm::Success);
		auto out = algorithm.takeOutput();
		EXPECT_EQ(out.size(), 1);
		return out.extractFirstImage();
	}

	// One row of the table test: the settings, an input and the result expected, both 5x5 with x
	// fastest.
	struct Case
	{
		std::string name;
		PixelType type;
		Mode mode;
		int size;
		Distance distance;
		std::vector<double> input; // 5x5
		std::vector<double> expected;
	};

	// clang-format off
	const std::vector<double> dot = {
	    0, 0, 0, 0, 0,
	    0, 0, 0, 0, 0,
	    0, 0, 3, 0, 0,
	    0, 0, 0, 0, 0,
	    0, 0, 0, 0, 0};
	const std::vector<double> cross = {
	    0, 0, 0, 0, 0,
	    0, 0, 3, 0, 0,
	    0, 3, 3, 3, 0,
	    0, 0, 3, 0, 0,
	    0, 0, 0, 0, 0};
	// Opening this with the diamond of size 1 first erodes it to the single centre pixel, as that
	// alone has all four neighbours set, and then dilates the pixel to the cross. The corners are
	// lost for good.
	const std::vector<double> square = {
	    0, 0, 0, 0, 0,
	    0, 3, 3, 3, 0,
	    0, 3, 3, 3, 0,
	    0, 3, 3, 3, 0,
	    0, 0, 0, 0, 0};
	const std::vector<double> squareAndSpeck = {
	    3, 0, 0, 0, 0,
	    0, 3, 3, 3, 0,
	    0, 3, 3, 3, 0,
	    0, 3, 3, 3, 0,
	    0, 0, 0, 0, 0};
	// Closing with the box first fills rows 1 to 3 with 4 over the whole width, then erodes back
	// to row 2. The ends of that row survive because pixels outside the frame do not count as
	// zeros.
	const std::vector<double> gap = {
	    0, 0, 0, 0, 0,
	    0, 0, 0, 0, 0,
	    4, 4, 0, 4, 4,
	    0, 0, 0, 0, 0,
	    0, 0, 0, 0, 0};
	const std::vector<double> closedGap = {
	    0, 0, 0, 0, 0,
	    0, 0, 0, 0, 0,
	    4, 4, 4, 4, 4,
	    0, 0, 0, 0, 0,
	    0, 0, 0, 0, 0};
	const std::vector<double> edge = {
	    2, 2, 2, 0, 0,
	    2, 2, 2, 0, 0,
	    2, 2, 2, 0, 0,
	    0, 0, 0, 0, 0,
	    0, 0, 0, 0, 0};
	// Pixels outside the frame are left out of the minimum. The corner pixel sees just its four
	// neighbours inside, all 2, and stays; column 2 sees the zeros of column 3 and goes. Were the
	// outside taken as zero, only pixel (1, 1) would remain.
	const std::vector<double> edgeEroded = {
	    2, 2, 0, 0, 0,
	    2, 2, 0, 0, 0,
	    0, 0, 0, 0, 0,
	    0, 0, 0, 0, 0,
	    0, 0, 0, 0, 0};
	// The single 1 makes this more than a two-valued mask. It lies within reach of the four pixels
	// that survive the erosion, so they all become 1 and not 2.
	const std::vector<double> greyEdge = {
	    1, 2, 2, 0, 0,
	    2, 2, 2, 0, 0,
	    2, 2, 2, 0, 0,
	    0, 0, 0, 0, 0,
	    0, 0, 0, 0, 0};
	const std::vector<double> greyEdgeEroded = {
	    1, 1, 0, 0, 0,
	    1, 1, 0, 0, 0,
	    0, 0, 0, 0, 0,
	    0, 0, 0, 0, 0,
	    0, 0, 0, 0, 0};
	const std::vector<double> labelValues = {
	    0, 0, 0, 0, 0,
	    0, 1, 0, 0, 0,
	    0, 0, 0, 2, 0,
	    0, 0, 0, 0, 0,
	    0, 0, 0, 0, 0};
	// The boxes around the two labels overlap at (2, 1) and (2, 2), where the larger label 2 wins.
	const std::vector<double> labelsDilated = {
	    1, 1, 1, 0, 0,
	    1, 1, 2, 2, 2,
	    1, 1, 2, 2, 2,
	    0, 0, 2, 2, 2,
	    0, 0, 0, 0, 0};
	// The background is neither zero nor the smallest value here. The -9 spreads to its neighbours
	// above, left and below, and the lone 7 takes the -5 around it, which would fail if zero were
	// treated as background.
	const std::vector<double> negative = {
	    -5, -5, -5, -5, -5,
	    -5,  7, -5, -5, -5,
	    -5, -5, -5, -5, -5,
	    -5, -5, -5, -5, -9,
	    -5, -5, -5, -5, -5};
	const std::vector<double> negativeEroded = {
	    -5, -5, -5, -5, -5,
	    -5, -5, -5, -5, -5,
	    -5, -5, -5, -5, -9,
	    -5, -5, -5, -9, -9,
	    -5, -5, -5, -5, -9};
	// clang-format on
} // namespace

TEST(MorphologicalOperations, ModesDistancesAndValueKinds)
{
	const std::vector<double> box = {0, 0, 0, 0, 0, 0, 3, 3, 3, 0, 0, 3, 3, 3, 0, 0, 3, 3, 3, 0, 0, 0, 0, 0, 0};
	const std::vector<Case> cases = {
	    {"dilation with the L1 diamond", PixelType::UByte, Mode::Dilation, 1, Distance::L1, dot, cross},
	    {"dilation with the box", PixelType::UByte, Mode::Dilation, 1, Distance::Maximum, dot, box},
	    {"erosion keeps the centre of the square", PixelType::UByte, Mode::Erosion, 1, Distance::L1, square, dot},
	    {"erosion does not eat the image border", PixelType::Short, Mode::Erosion, 1, Distance::Maximum, edge, edgeEroded},
	    {"grey erosion does not eat it either", PixelType::Short, Mode::Erosion, 1, Distance::Maximum, greyEdge, greyEdgeEroded},
	    {"opening with the box drops the speck", PixelType::UByte, Mode::Opening, 1, Distance::Maximum, squareAndSpeck, square},
	    {"opening with the diamond rounds the square", PixelType::UByte, Mode::Opening, 1, Distance::L1, square, cross},
	    {"closing bridges a gap", PixelType::UInt, Mode::Closing, 1, Distance::Maximum, gap, closedGap},
	    {"grey dilation takes the largest label", PixelType::UByte, Mode::Dilation, 1, Distance::Maximum, labelValues, labelsDilated},
	    {"grey erosion of negative values", PixelType::Byte, Mode::Erosion, 1, Distance::L1, negative, negativeEroded},
	    {"size 0 leaves the values", PixelType::Float, Mode::Dilation, 0, Distance::L1, labelValues, labelValues},
	    {"size 2 reaches two pixels", PixelType::Double, Mode::Dilation, 2, Distance::L1, dot, {0, 0, 3, 0, 0, 0, 3, 3, 3, 0, 3, 3, 3,
	                                                                                            3, 3, 0, 3, 3, 3, 0, 0, 0, 3, 0, 0}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		auto input = frameOf(c.type, 5, 5, 1, c.input);
		auto out = run(*input, c.mode, c.size, c.distance);
		ASSERT_TRUE(out);
		EXPECT_EQ(out->get(0)->descriptor(), input->get(0)->descriptor());
		EXPECT_EQ(out->get(0)->modality(), Data::LABEL);
		EXPECT_EQ(valuesOf(*out->get(0)), c.expected);
		// This matters because the algorithm also has an in-place mode: without it, the caller's
		// pixels must not change.
		EXPECT_EQ(valuesOf(*input->get(0)), c.input) << "the input is left as it was";
	}
}

TEST(MorphologicalOperations, VolumesChannelsAndInPlace)
{
	// A voxel in the middle of 3x3x3 grows into its six face neighbours.
	std::vector<double> voxel(27, 0.0);
	voxel[13] = 1;
	auto volume = frameOf(PixelType::UByte, 3, 3, 3, voxel);
	auto grown = run(*volume, Mode::Dilation, 1, Distance::L1);
	std::vector<double> expected(27, 0.0);
	// Index 13 is 1 + 3 * 1 + 9 * 1, the centre. The steps to its face neighbours are 1 along x, 3
	// along y and 9 along z, which gives 12 and 14, 10 and 16, 4 and 22.
	for (int i : {4, 10, 12, 13, 14, 16, 22})
		expected[size_t(i)] = 1;
	EXPECT_EQ(valuesOf(*grown->get(0)), expected);

	// Channels are filtered one by one.
	auto twoChannels = frameOf(PixelType::UByte, 3, 1, 1, {0, 7, 5, 0, 0, 0}, 2);
	// Taken apart, channel 0 is 0, 5, 0 and grows to 5, 5, 5, while channel 1 is 7, 0, 0 and grows
	// to 7, 7, 0. A filter that ran over the interleaved values would mix the two.
	EXPECT_EQ(valuesOf(*run(*twoChannels, Mode::Dilation, 1, Distance::L1)->get(0)), (std::vector<double>{5, 7, 5, 7, 5, 0}));

	// In place the frames of the input receive the result.
	auto input = frameOf(PixelType::UByte, 5, 5, 1, dot);
	// Size and distance are left at their defaults, so the expected cross also pins those to act
	// as size 1 with the diamond.
	MorphologicalOperationsAlgorithm inPlace(input.get());
	inPlace.setInPlace(true);
	inPlace.setOpMode(Mode::Dilation);
	inPlace.compute();
	EXPECT_EQ(inPlace.status(), Algorithm::Success);
	EXPECT_EQ(inPlace.takeOutput().size(), 0);
	EXPECT_EQ(valuesOf(*input->get(0)), cross);
}

TEST(MorphologicalOperations, AnElementWiderThanTheFrameActsAsTheFramesExtent)
{
	// Random values on a 6x4x3 volume and a 6x4 plane: past the reach of the frame (the sum of the axes' extents
	// less one for the diamond, the largest for the box) a larger size changes nothing, and a huge one costs no more.
	std::mt19937 random(11);
	// The seed is fixed, so a failure can be repeated with the same values.
	std::uniform_int_distribution<int> value(0, 9);
	for (const int slices : {3, 1})
	{
		std::vector<double> values(size_t(6 * 4 * slices));
		for (double& v : values)
			v = value(random);
		// The reach is the distance between opposite corners: 5 + 3 + 2 = 10 for the volume and 5
		// + 3 + 0 = 8 for the plane with the diamond, and the longest axis, 5, with the box.
		const int diamondReach = 5 + 3 + (slices - 1), boxReach = 5;
		for (const Distance distance : {Distance::L1, Distance::Maximum})
			for (const Mode mode : {Mode::Dilation, Mode::Erosion, Mode::Opening, Mode::Closing})
			{
				auto input = frameOf(PixelType::UByte, 6, 4, slices, values);
				const auto atReach = valuesOf(*run(*input, mode, distance == Distance::L1 ? diamondReach : boxReach, distance)->get(0));
				EXPECT_EQ(valuesOf(*run(*input, mode, 1000000000, distance)->get(0)), atReach) << slices << " " << distance << " " << mode;
				// Doubled, the size above still fits an int, but the largest int does not, and
				// even adding one to it overflows. This guards any width computed from the size
				// before it is clamped.
				EXPECT_EQ(valuesOf(*run(*input, mode, std::numeric_limits<int>::max(), distance)->get(0)), atReach);
			}
		// One below the diamond's reach still differs from it on some frame: the clamp is not too tight.
		auto dot = frameOf(PixelType::UByte, 6, 4, slices, std::vector<double>(values.size(), 0.0));
		static_cast<uint8_t*>(dot->get(0)->mem()->data())[0] = 1;
		// The marked voxel is the first and back() is the last, so they are exactly the diamond's
		// reach apart: one step less leaves the last voxel 0, the full reach sets it.
		const auto grown = valuesOf(*run(*dot, Mode::Dilation, diamondReach - 1, Distance::L1)->get(0));
		EXPECT_EQ(grown.back(), 0.0);
		EXPECT_EQ(valuesOf(*run(*dot, Mode::Dilation, diamondReach, Distance::L1)->get(0)).back(), 1.0);
	}
}

TEST(MorphologicalOperations, InvalidInputAndSettingsAreReported)
{
	// The capture has to exist before the first compute(), since the messages checked below are
	// logged there.
	Log::ScopedCapture capture;
	MorphologicalOperationsAlgorithm none;
	none.compute();
	EXPECT_EQ(none.status(), Algorithm::IncompatibleInput);
	EXPECT_TRUE(capture->contains("No input image set", Log::Error));

	auto input = frameOf(PixelType::UByte, 5, 5, 1, dot);
	// The unary plus turns each captureless lambda into a plain function pointer. Without it the
	// three have different types and the braced list cannot be deduced.
	for (auto configure :
	     {+[](MorphologicalOperationsAlgorithm& a) { a.setOpSize(-1); }, +[](MorphologicalOperationsAlgorithm& a) { a.setOpMode(4); },
	      +[](MorphologicalOperationsAlgorithm& a) { a.setDistance(2); }})
	{
		MorphologicalOperationsAlgorithm algorithm(input.get());
		configure(algorithm);
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::InvalidParameters);
		EXPECT_EQ(algorithm.takeOutput().size(), 0);
	}
	// One message for each of the three settings above; the run without input logs a different
	// text and does not add to the count.
	EXPECT_EQ(capture->count("Invalid settings"), 3);
}

TEST(MorphologicalOperations, AgreesWithItkFilters)
{
	// Random images against ITK's binary and grey-value filters: masks and grey values of several pixel types, in
	// a plane and in volumes whose rows are not whole vectors, two channels (each its own reference), every
	// mode, both elements and radii up to beyond the image's depth.
	std::mt19937 rng(3);
	struct Shape
	{
		int w, h, d, channels;
	};
	const Shape shapes[] = {{37, 23, 1, 1}, {37, 23, 9, 1}, {70, 5, 3, 2}};
	struct Values
	{
		const char* name;
		PixelType type;
		std::function<double()> draw;
	};
	std::uniform_int_distribution<int> grey(0, 255), signedGrey(-300, 300), coin(0, 3);
	std::uniform_real_distribution<double> real(-10.0, 10.0);
	// The lambdas hold the generator and the distributions by reference and advance the one
	// generator, so adding or reordering shapes or kinds changes the values drawn after them.
	// Floats are rounded before they are kept, so that the reference gets the very values the
	// image stores; unrounded doubles would differ from the result in their last digits.
	const std::vector<Values> kinds = {
	    {"mask", PixelType::UByte, [&] { return coin(rng) == 0 ? 5.0 : 0.0; }},
	    {"grey bytes", PixelType::UByte, [&] { return double(grey(rng)); }},
	    {"signed shorts", PixelType::Short, [&] { return double(signedGrey(rng)); }},
	    {"floats", PixelType::Float, [&] { return double(float(real(rng))); }},
	};
	for (const Shape& shape : shapes)
		for (const Values& kind : kinds)
		{
			const size_t pixels = size_t(shape.w) * shape.h * shape.d;
			std::vector<double> values(pixels * size_t(shape.channels));
			for (double& v : values)
				v = kind.draw();
			auto input = frameOf(kind.type, shape.w, shape.h, shape.d, values, shape.channels);
			for (Mode mode : {Mode::Dilation, Mode::Erosion, Mode::Opening, Mode::Closing})
				for (Distance distance : {Distance::L1, Distance::Maximum})
					for (int size : {1, 2, 4})
					{
						SCOPED_TRACE(testing::Message() << kind.name << " " << shape.w << "x" << shape.h << "x" << shape.d << "x"
						                                << shape.channels << " mode " << mode << " distance " << distance << " size "
						                                << size);
						const std::vector<double> ours = valuesOf(*run(*input, mode, size, distance)->get(0));
						for (int c = 0; c < shape.channels; ++c)
						{
							std::vector<double> channel(pixels), got(pixels);
							for (size_t p = 0; p < pixels; ++p)
							{
								// The reference takes one channel at a time, so input and result
								// are both unpicked: with two channels, pixel 3 of channel 1 is at
								// 3 * 2 + 1 = 7.
								channel[p] = values[p * size_t(shape.channels) + size_t(c)];
								got[p] = ours[p * size_t(shape.channels) + size_t(c)];
							}
							ASSERT_EQ(got, itkMorphology(channel, shape.w, shape.h, shape.d, mode, size, distance)) << "channel " << c;
						}
					}
		}
}
