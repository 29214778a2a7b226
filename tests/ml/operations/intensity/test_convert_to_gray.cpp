// ConvertToGray: the worked examples, every pixel type and channel count against the mean computed here, and
// what the grey frames take over from their sources.
#include "host/imaging/Deformation.h"
#include "ml/fixtures/IntensityTestUtils.h"
#include "ml/operations/intensity/ConvertToGrayOperation.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <limits>
#include <random>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	/// One pixel of C channels.
	std::shared_ptr<SharedImageSet> pixel(PixelType type, std::vector<double> channels, double shift = 0.0, double scale = 1.0)
	{
		// The number of channels follows from the list, so a case states its channel values and
		// nothing else.
		const int c = int(channels.size());
		return setOf(makeImage(type, 1, 1, 1, c, channels, shift, scale));
	}

	/// What a grey pixel of `type` holds for the stored channel values: their intensities added in double, divided
	/// by the count as a float, mapped back and stored by rounding half away from zero into the type's range.
	double expectedGrey(PixelType type, const std::vector<double>& stored, double shift = 0.0, double scale = 1.0)
	{
		// Stored values become intensities by s / scale - shift, and the mean goes back by (m +
		// shift) * scale. For 1000, 2000, 3001 with shift 1024 the intensities add up to 2929, the
		// mean is 976.33, and 2000.33 is stored as 2000.
		double sum = 0.0;
		for (double s : stored)
			sum += s / scale - shift;
		const double value = (sum / double(float(stored.size())) + shift) * scale;
		switch (type)
		{
		case PixelType::Float:
			// Single precision is reached by one rounding at the very end; the sum and the mean
			// before it are in double.
			return double(float(value));
		case PixelType::Double:
			return value;
		default:
		{
			const double rounded = std::round(value);
			// The bounds of the integer type. Types not named in a chain take its last value, so
			// the lower bound is 0 for the unsigned types.
			const double lo = type == PixelType::Byte    ? -128
			                  : type == PixelType::Short ? -32768
			                  : type == PixelType::Int   ? -2147483648.0
			                                             : 0;
			const double hi = type == PixelType::Byte     ? 127
			                  : type == PixelType::UByte  ? 255
			                  : type == PixelType::Short  ? 32767
			                  : type == PixelType::UShort ? 65535
			                  : type == PixelType::Int    ? 2147483647
			                                              : 4294967295.0;
			// NaN has no integer value and is given as 0 here; left to the clamp it would come out
			// as the lower bound, such as -128.
			return std::isnan(rounded) ? 0.0 : std::min(hi, std::max(lo, rounded));
		}
		}
	}

	// A deformation by one unit along x, with sourceOf and mapPoint as inverses of each other. It
	// has no state, so a new object is a full clone.
	struct Shift : Deformation
	{
		std::unique_ptr<Deformation> clone() const override { return std::make_unique<Shift>(); }
		Eigen::Vector3d sourceOf(const Eigen::Vector3d& p) const override { return p + Eigen::Vector3d::UnitX(); }
		Eigen::Vector3d mapPoint(const Eigen::Vector3d& p) const override { return p - Eigen::Vector3d::UnitX(); }
	};
} // namespace

TEST(ConvertToGrayOperation, MeansOfTheWorkedExamples)
{
	// Each expected value is the mean rounded once, halves away from zero: 3 and 4 give 3.5,
	// stored as 4, and -3 and -4 give -4. Four unsigned 32-bit maxima add up to 17179869180, which
	// no longer fits 32 bits but is exact in double.
	const struct
	{
		const char* what;
		PixelType type;
		std::vector<double> channels;
		double expected;
		double shift = 0.0;
	} cases[] = {
	    {"3 and 4 round up", PixelType::UByte, {3, 4}, 4},
	    {"250 and 251", PixelType::UByte, {250, 251}, 251},
	    {"-3 and -4 round away from zero", PixelType::Byte, {-3, -4}, -4},
	    {"65535 and 65534", PixelType::UShort, {65535, 65534}, 65535},
	    {"20.33 gives 20", PixelType::UByte, {10, 20, 31}, 20},
	    {"20.67 gives 21", PixelType::UByte, {10, 20, 32}, 21},
	    {"1.5 gives 2", PixelType::UByte, {1, 1, 2, 2}, 2},
	    {"1.75 gives 2", PixelType::UByte, {1, 2, 2, 2}, 2},
	    {"0.25 gives 0", PixelType::UByte, {0, 0, 0, 1}, 0},
	    {"-1.5 gives -2", PixelType::Byte, {-1, -1, -2, -2}, -2},
	    {"through a shift", PixelType::UShort, {1000, 2000, 3001}, 2000, 1024.0},
	    {"four unsigned 32-bit maxima", PixelType::UInt, {4294967295.0, 4294967295.0, 4294967295.0, 4294967295.0}, 4294967295.0},
	    // Five channels or more: the sum is formed in double and stored once.
	    {"five channels of 200", PixelType::UByte, {200, 200, 200, 200, 200}, 200},
	    {"1 to 5", PixelType::UByte, {1, 2, 3, 4, 5}, 3},
	    {"float 1 to 5", PixelType::Float, {1, 2, 3, 4, 5}, 3},
	    {"2.5 away from zero", PixelType::UByte, {0, 0, 0, 5, 5, 5}, 3},
	    {"-2.5 away from zero", PixelType::Byte, {-1, -2, -3, -4, -5, 0}, -3},
	    {"six 16-bit channels near the top", PixelType::UShort, {65535, 65535, 65535, 65535, 65535, 65534}, 65535},
	    {"double mean as computed", PixelType::Double, {0.1, 0.2, 0.4}, (0.1 + 0.2 + 0.4) / 3.0},
	    {"NaN stays", PixelType::Float, {NaN, 1}, NaN},
	};
	for (const auto& c : cases)
	{
		auto in = pixel(c.type, c.channels, c.shift);
		const auto out = ConvertToGrayOperation().processImages(in);
		ASSERT_TRUE(out) << c.what;
		// Colour input gives a new set, unlike input without a colour frame, which comes back as
		// the same pointer.
		ASSERT_NE(out, in) << c.what;
		expectValues(stored(*out->get(0)), {c.expected}, 0.0, c.what);
		// The input is compared with a freshly built copy of itself, so any write to the source
		// pixels would show.
		expectValues(stored(*in->get(0)), stored(*pixel(c.type, c.channels, c.shift)->get(0)), 0.0, std::string(c.what) + ": the input");
	}
}

TEST(ConvertToGrayOperation, EveryPixelTypeAndChannelCountIsTheRoundedMean)
{
	// A fixed seed gives the same pixels in each run, so a failure can be repeated.
	std::mt19937 rng(11);
	for (PixelType type : {PixelType::Byte, PixelType::UByte, PixelType::Short, PixelType::UShort, PixelType::Int, PixelType::UInt,
	                       PixelType::Float, PixelType::Double})
		for (int channels = 1; channels <= 7; ++channels)
		{
			// The 32-bit bounds stay a little inside their types, at 2e9 in size for signed and
			// 4e9 for unsigned values.
			const double lo = type == PixelType::Byte ? -128 : type == PixelType::Short ? -32768 : type == PixelType::Int ? -2e9 : 0;
			const double hi = type == PixelType::Byte     ? 127
			                  : type == PixelType::UByte  ? 255
			                  : type == PixelType::Short  ? 32767
			                  : type == PixelType::UShort ? 65535
			                  : type == PixelType::Int    ? 2e9
			                                              : 4e9;
			std::uniform_real_distribution<double> dist(lo, hi);
			std::vector<double> values(5 * 3 * 2 * size_t(channels));
			// Integer types get whole numbers, which they store exactly. Float and double frames
			// both get values already rounded to single precision, so the list equals what the
			// frame holds.
			for (double& v : values)
				v = isIntegerPixelType(type) ? std::floor(dist(rng)) : double(float(dist(rng) / 7.0));
			// An intensity mapping the grey frame shares with its source.
			const double shift = type == PixelType::UByte ? 3.0 : 0.0, scale = type == PixelType::Short ? 0.5 : 1.0;
			auto in = setOf(makeImage(type, 5, 3, 2, channels, values, shift, scale));
			const auto out = ConvertToGrayOperation().processImages(in);
			const std::string what = pixelTypeName(type) + ", " + std::to_string(channels) + " channels";
			if (channels == 1)
			{
				// One channel is already grey: the very same set comes back, and there is no new
				// frame to compare.
				EXPECT_EQ(out, in) << what;
				continue;
			}
			std::vector<double> expected;
			// The channels of a pixel lie next to each other, so pixel p takes the values from p *
			// channels up to (p + 1) * channels.
			for (size_t p = 0; p < values.size() / size_t(channels); ++p)
				expected.push_back(expectedGrey(
				    type, std::vector<double>(values.begin() + long(p) * channels, values.begin() + long(p + 1) * channels), shift, scale));
			expectValues(stored(*out->get(0)), expected, 0.0, what);
			// The expected descriptor is the source's with one field changed, so a lost spacing,
			// shift, scale or pixel type fails the comparison.
			ImageDescriptor d = in->get(0)->descriptor();
			d.channels = 1;
			EXPECT_EQ(out->get(0)->descriptor(), d) << what;
		}
}

TEST(ConvertToGrayOperation, ReplacesEveryFrameOfAColourSet)
{
	ConvertToGrayOperation op;
	EXPECT_TRUE(op.doesNotModifyInput());
	// Sets without a colour frame come back as they are.
	EXPECT_EQ(op.processImages(nullptr), nullptr);
	auto empty = std::make_shared<SharedImageSet>();
	EXPECT_EQ(op.processImages(empty), empty);
	// The frames differ in pixel type, but none has several channels, so there is nothing to
	// convert and no new set is made.
	auto greyOnly = setOf({makeImage(PixelType::UByte, 2, 1, 1, 1, {1, 2}), makeImage(PixelType::Float, 1, 1, 1, 1, {3})});
	EXPECT_EQ(op.processImages(greyOnly), greyOnly);

	// One- and three-channel frames: each frame by its own channel count, with its geometry and deformation; the
	// selection of the input does not keep a frame from being converted.
	auto a = makeImage(PixelType::Short, 2, 1, 1, 1, {-5, 7}, 0.0, 2.0);
	// The pixels 1, 2, 6 and 10, 20, 31 have the stored means 3 and 20.33, so 3 and 20 are
	// expected; the scale of 2 cancels out.
	auto b = makeImage(PixelType::Short, 2, 1, 1, 3, {1, 2, 6, 10, 20, 31}, 0.0, 2.0);
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	// The offset makes the matrix differ from the identity, so a frame that merely kept a default
	// matrix would fail.
	m(0, 3) = 12.5;
	b->setMatrix(m);
	b->setModality(Data::MRI);
	b->setSpacing(Eigen::Vector3d(0.5, 2, 3));
	b->setDeformation(std::make_shared<Shift>());
	auto mixed = setOf({a, b});
	// Selects the frame that is already grey and leaves the colour frame outside the selection,
	// which must be converted all the same.
	mixed->selection().setSelected(0, true);
	const auto grey = op.processImages(mixed);
	ASSERT_EQ(grey->size(), 2);
	// Even the one-channel frame is a new image in the result, with the same values, and not the
	// input frame itself.
	EXPECT_NE(grey->get(0), a.get());
	EXPECT_EQ(stored(*grey->get(0)), (std::vector<double>{-5, 7}));
	EXPECT_EQ(stored(*grey->get(1)), (std::vector<double>{3, 20}));
	EXPECT_EQ(grey->get(1)->matrix(), m);
	EXPECT_EQ(grey->get(1)->modality(), Data::MRI);
	EXPECT_EQ(grey->get(1)->descriptor().spacing, Eigen::Vector3d(0.5, 2, 3));
	EXPECT_EQ(grey->get(1)->descriptor().scale, 2.0);
	// Compares pointers: the grey frame shares the deformation object of its source and does not
	// clone it. The first frame had none and must not gain one.
	EXPECT_EQ(grey->get(1)->deformation(), b->deformation());
	EXPECT_EQ(grey->get(0)->deformation(), nullptr);
	EXPECT_EQ(mixed->size(), 2);
	EXPECT_EQ(mixed->get(1)->descriptor().channels, 3);
}

TEST(ConvertToGrayOperation, VolumesGiveTheSameValuesOnAnyNumberOfThreads)
{
	const int threads = omp_get_max_threads();
	for (int slices : {8, 9})
	{
		auto input = makeImage(PixelType::Float, 33, 17, slices, 3, ramp(33 * 17 * slices * 3, 0.61, 1.0));
		// Reads the values back from the frame, so the reference starts from the single-precision
		// numbers the operation sees and not from the ramp in double.
		const std::vector<double> values = stored(*input);
		std::vector<double> expected;
		for (size_t p = 0; p < values.size() / 3; ++p)
			expected.push_back(expectedGrey(PixelType::Float, {values[3 * p], values[3 * p + 1], values[3 * p + 2]}));
		for (int n : {1, threads})
		{
			omp_set_num_threads(n);
			// The same input image serves all thread counts, which works because the operation
			// leaves its input unchanged.
			const auto out = ConvertToGrayOperation().processImages(setOf(input));
			EXPECT_EQ(stored(*out->get(0)), expected) << slices << " slices, " << n << " threads";
		}
	}
	// Puts the thread count back, as the setting is global and would carry over into later tests.
	omp_set_num_threads(threads);
}

TEST(ConvertToGrayOperation, RunsByNameOnImageFieldsButNotLabels)
{
	initialisedPlugin();
	std::unique_ptr<Operation> op = getCppOperationFactory()->create("ConvertToGray", Properties());
	ASSERT_NE(op, nullptr);
	// The factory knows the operation by its short name, while the object reports the name with
	// the ending.
	EXPECT_EQ(op->name(), "ConvertToGrayOperation");
	DataItem item;
	// The pixels are 4, 8 and 1, 2, with the means 6 and 1.5; the second is stored as 2.
	item.set("image", setOf(makeImage(PixelType::UByte, 2, 1, 1, 2, {4, 8, 1, 2})));
	item.set("label", setOf(makeImage(PixelType::UByte, 2, 1, 1, 2, {0, 1, 1, 0})));
	item.get("label")->tagAsTarget();
	op->process(item);
	EXPECT_EQ(stored(*sisOf(item, "image")->get(0)), (std::vector<double>{6, 2}));
	// Two channels left means the label was not converted; a grey label would have one.
	EXPECT_EQ(sisOf(item, "label")->get(0)->descriptor().channels, 2);
}

TEST(ConvertToGrayOperation, ByteChannelsGiveTheRoundedMeanOfEverySum)
{
	// Unsigned 8-bit frames of 2 to 4 channels stored as they are (computed in bytes): every channel sum occurs,
	// halves included, next to random pixels; thin frames, and frames large enough for several threads.
	std::mt19937 rng(7);
	std::uniform_int_distribution<int> byte(0, 255);
	for (int channels = 2; channels <= 4; ++channels)
		for (const Eigen::Vector3i& size : {Eigen::Vector3i(1, 1100, 1), Eigen::Vector3i(1100, 1, 1), Eigen::Vector3i(300, 200, 3)})
		{
			// The thin frames have 1100 pixels, more than the 1021 sums from 0 to 1020 that four
			// channels can form, so each sum fits into each of the sizes.
			const size_t pixels = size_t(size.prod());
			std::vector<double> values(pixels * size_t(channels));
			for (size_t p = 0; p < pixels; ++p)
				for (int c = 0; c < channels; ++c)
				{
					// Pixel p < 255·C + 1 holds the sum p, spread over its channels.
					const int sum = int(p), share = std::clamp(sum - 255 * c, 0, 255);
					// Channels are filled in order up to 255 each: the sum 300 over three channels
					// becomes 255, 45, 0. Pixels beyond the largest sum get random bytes.
					values[p * size_t(channels) + size_t(c)] = p <= size_t(255 * channels) ? share : byte(rng);
				}
			// Three frames with equal pixels must give three equal results, so a frame that is
			// skipped or mixed up with its neighbour shows.
			std::vector<std::shared_ptr<SharedImage>> frames;
			for (int f = 0; f < 3; ++f)
				frames.push_back(makeImage(PixelType::UByte, size.x(), size.y(), size.z(), channels, values));
			const auto out = ConvertToGrayOperation().processImages(setOf(frames));
			std::vector<double> expected;
			for (size_t p = 0; p < pixels; ++p)
				expected.push_back(expectedGrey(
				    PixelType::UByte, std::vector<double>(values.begin() + long(p) * channels, values.begin() + long(p + 1) * channels)));
			for (int f = 0; f < 3; ++f)
				EXPECT_EQ(stored(*out->get(f)), expected) << channels << " channels, frame " << f << ", " << size.transpose();
		}
}
