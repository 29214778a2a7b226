#include "TestImages.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <string>

using namespace Quorvane;
using namespace Quorvane::ImageMath;
using namespace Quorvane::ImageMathTest;

namespace
{
	// Runs f with the given OpenMP thread count and restores the previous one.
	template <typename F> void withThreads(int n, F&& f)
	{
		const int before = omp_get_max_threads();
		omp_set_num_threads(n);
		f();
		omp_set_num_threads(before);
	}

	/// Values 100 z + 10 y + x of a w x h x d volume, so that a value tells its position.
	std::vector<double> positionValues(int w, int h, int d)
	{
		std::vector<double> v;
		for (int z = 0; z < d; ++z)
			for (int y = 0; y < h; ++y)
				for (int x = 0; x < w; ++x)
					v.push_back(100 * z + 10 * y + x);
		return v;
	}
} // namespace

TEST(ImageMathAssignment, AssignAddAndSubtract)
{
	auto img = makeImage(PixelType::Short, 3, 2, 1, 2, ramp(12));
	auto other = makeImage(PixelType::UByte, 3, 2, 1, 2, ramp(12, 2));
	Array<SharedImage> a(*img);
	const Array<const SharedImage> b(*other);
	const uint64_t version = img->memVersion();

	a += b;
	EXPECT_EQ(stored(*img), ramp(12, 3));
	a -= 2 * b;
	EXPECT_EQ(stored(*img), ramp(12, -1));
	a = Eigen::Vector2d(7, -7);
	EXPECT_EQ(stored(*img), (std::vector<double>{7, -7, 7, -7, 7, -7, 7, -7, 7, -7, 7, -7}));
	a = b;
	EXPECT_EQ(stored(*img), ramp(12, 2));
	EXPECT_GT(img->memVersion(), version); // the CPU copy is marked changed

	EXPECT_THROW(a = b.channel(0), std::invalid_argument);
	try
	{
		a = b.channel(0) * 2;
	}
	catch (const std::invalid_argument& e)
	{
		EXPECT_EQ(std::string(e.what()), "ImageMath: a channel view has 1 channels where 2 are needed");
	}
}

TEST(ImageMathAssignment, ResultsDoNotDependOnThreadsOrSplitting)
{
	// 8 slices, 9 slices and a large 2-D image that is split by rows.
	for (const Eigen::Vector3i& size : {Eigen::Vector3i(33, 17, 8), Eigen::Vector3i(33, 17, 9), Eigen::Vector3i(1500, 300, 1)})
	{
		auto in = makeImage(PixelType::Float, size[0], size[1], size[2], 2);
		float* p = static_cast<float*>(in->mem()->data());
		for (size_t i = 0; i < in->mem()->numberOfElements(); ++i)
			p[i] = std::sin(float(i)) * 1000.0f;
		auto run = [&](int threads)
		{
			auto out = makeImage(PixelType::Short, size[0], size[1], size[2], 2);
			std::vector<Eigen::Vector4i> at;
			Eigen::VectorXd sum, max;
			withThreads(
			    threads,
			    [&]
			    {
				    const Array<SharedImage> a(*in);
				    makeArray(*out) = select(a > 0.0, a.sqrt(), a / 3.0) + makeCoordinates(*in, CoordinateType::Pixel).swizzle({0, 1});
				    sum = (a * 0.1).sum();
				    max = a.max(&at);
			    });
			return std::make_tuple(stored(*out), sum, max, at);
		};
		EXPECT_TRUE(run(1) == run(4)) << size.transpose();
	}
}

TEST(ImageMathAssignment, BlockViewsReadWithWrapModes)
{
	auto img = makeImage(PixelType::UByte, 3, 1, 1, 1, {10, 20, 30});
	const Array<SharedImage> a(*img);
	auto shifted = [&](Wrap w)
	{
		auto out = makeImage(PixelType::Float, 3, 1, 1, 1);
		Array<SharedImage> b(*img, false, MagFilter::Nearest, w, Eigen::Vector4f(-1, -2, -3, -4));
		makeArray(*out) = b.block({-2, 0, 0}, {3, 1, 1});
		return stored(*out);
	};
	EXPECT_EQ(shifted(Wrap::ClampToEdge), (std::vector<double>{10, 10, 10}));
	EXPECT_EQ(shifted(Wrap::ClampToBorder), (std::vector<double>{-1, -1, 10}));
	EXPECT_EQ(shifted(Wrap::Repeat), (std::vector<double>{20, 30, 10}));
	EXPECT_EQ(shifted(Wrap::MirroredRepeat), (std::vector<double>{20, 10, 10}));

	// Rows above and in front of a 2 x 2 image: a repeating mode maps each whole row into the image.
	auto square = makeImage(PixelType::UByte, 2, 2, 1, 1, {1, 2, 3, 4});
	auto around = [&](Wrap w)
	{
		auto out = makeImage(PixelType::Float, 2, 3, 2, 1);
		Array<SharedImage> b(*square, false, MagFilter::Nearest, w, Eigen::Vector4f(-1, -2, -3, -4));
		makeArray(*out) = b.block({0, -1, -1}, {2, 3, 2});
		return stored(*out);
	};
	EXPECT_EQ(around(Wrap::ClampToEdge), (std::vector<double>{1, 2, 1, 2, 3, 4, 1, 2, 1, 2, 3, 4}));
	EXPECT_EQ(around(Wrap::ClampToBorder), (std::vector<double>{-1, -1, -1, -1, -1, -1, -1, -1, 1, 2, 3, 4}));
	EXPECT_EQ(around(Wrap::Repeat), (std::vector<double>{3, 4, 1, 2, 3, 4, 3, 4, 1, 2, 3, 4}));
	EXPECT_EQ(around(Wrap::MirroredRepeat), (std::vector<double>{1, 2, 1, 2, 3, 4, 1, 2, 1, 2, 3, 4}));

	// A block of the target reads the target as it was before the assignment.
	makeArray(*img) = a.block({1, 0, 0}, {3, 1, 1}) + a;
	EXPECT_EQ(stored(*img), (std::vector<double>{30, 50, 60}));
}

TEST(ImageMathAssignment, BlockViewsAlongEveryAxis)
{
	auto vol = makeImage(PixelType::Short, 4, 3, 2, 1, positionValues(4, 3, 2));
	const Array<SharedImage> a(*vol);

	// A sagittal slice (x = 2) traverses y, then z: it fits a 3x2 image.
	auto sagittal = makeImage(PixelType::Short, 3, 2, 1, 1);
	makeArray(*sagittal) = a.block({2, 0, 0}, {1, 3, 2});
	EXPECT_EQ(stored(*sagittal), (std::vector<double>{2, 12, 22, 102, 112, 122}));
	// A column along z fits a 2x1 image.
	auto column = makeImage(PixelType::Short, 2, 1, 1, 1);
	makeArray(*column) = a.block({3, 1, 0}, {1, 1, 2});
	EXPECT_EQ(stored(*column), (std::vector<double>{13, 113}));

	// Writing into a block changes only the block.
	Array<SharedImage> target(*vol);
	target.block({1, 1, 1}, {2, 2, 1}) = Scalar<int>(-1);
	EXPECT_EQ(a.valueAt(1, 1, 1), -1.0);
	EXPECT_EQ(a.valueAt(2, 2, 1), -1.0);
	EXPECT_EQ(a.valueAt(3, 2, 1), 123.0);
	EXPECT_EQ(a.valueAt(1, 1, 0), 11.0);
	EXPECT_EQ(a.block({1, 0, 0}, {3, 3, 2}).sum()[0], (a.sum()[0] - (0 + 10 + 20 + 100 + 110 + 120)) + 0);
	EXPECT_THROW(target.block({3, 0, 0}, {2, 1, 1}) = 0, std::invalid_argument);
}

TEST(ImageMathAssignment, ShiftedViewsReadTheSameNeighbourInEveryShape)
{
	// Value 100z + 10y + x; a shifted view at p reads p + offset, a zero border outside. Images one pixel wide
	// or high keep their axes, so the neighbour along each axis is the same as in a full volume.
	struct Case
	{
		Eigen::Vector3i size, offset;
	};
	const Case cases[] = {{{4, 3, 2}, {1, 0, 0}},  {{4, 3, 2}, {0, -1, 0}}, {{4, 3, 2}, {0, 0, 1}},  {{1, 4, 1}, {0, 1, 0}},
	                      {{1, 4, 1}, {1, 0, 0}},  {{5, 1, 3}, {0, 0, -1}}, {{5, 1, 3}, {-1, 0, 0}}, {{1, 1, 4}, {0, 0, 1}},
	                      {{1, 3, 2}, {0, -1, 1}}, {{3, 1, 1}, {1, 0, 0}}};
	for (const Case& c : cases)
	{
		const int w = c.size.x(), h = c.size.y(), d = c.size.z();
		auto img = makeImage(PixelType::Short, w, h, d, 1, positionValues(w, h, d));
		const Array<SharedImage> a(*img, false, MagFilter::Nearest, Wrap::ClampToBorder, Eigen::Vector4f(-1, 0, 0, 0));
		auto out = makeImage(PixelType::Short, w, h, d, 1);
		makeArray(*out) = a.shifted(c.offset);
		std::vector<double> expected;
		for (int z = 0; z < d; ++z)
			for (int y = 0; y < h; ++y)
				for (int x = 0; x < w; ++x)
				{
					const Eigen::Vector3i q = Eigen::Vector3i(x, y, z) + c.offset;
					const bool inside = (q.array() >= 0).all() && (q.array() < c.size.array()).all();
					expected.push_back(inside ? 100 * q.z() + 10 * q.y() + q.x() : -1);
				}
		EXPECT_EQ(stored(*out), expected) << c.size.transpose() << " by " << c.offset.transpose();
	}
}

TEST(ImageMathAssignment, CopiesOfOneLeafKeepTheStoreRule)
{
	// -0.0 and NaN inside the copied box.
	auto vol = makeImage(PixelType::Float, 5, 4, 3, 1, positionValues(5, 4, 3));
	float* p = static_cast<float*>(vol->mem()->data());
	p[vol->descriptor().index(2, 1, 1)] = -0.0f;
	p[vol->descriptor().index(3, 2, 2)] = std::nanf("");
	const Array<const SharedImage> a(*vol);
	const Eigen::Vector3i offset(1, 1, 1), size(3, 2, 2);

	// Into a whole image and into a block of one (the form a crop takes); both read the box row by row.
	auto whole = makeImage(PixelType::Float, 3, 2, 2, 1);
	makeArray(*whole) = a.block(offset, size);
	auto boxed = makeImage(PixelType::Float, 3, 2, 2, 1);
	makeArray(*boxed).block(Eigen::Vector3i::Zero(), size) = a.block(offset, size);
	for (const auto& out : {whole, boxed})
	{
		const std::vector<double> got = stored(*out);
		for (int z = 0; z < 2; ++z)
			for (int y = 0; y < 2; ++y)
				for (int x = 0; x < 3; ++x)
				{
					const double g = got[size_t((z * 2 + y) * 3 + x)];
					if (x == 1 && y == 0 && z == 0)
						EXPECT_TRUE(g == 0.0 && !std::signbit(g)) << "-0.0 stores +0.0";
					else if (x == 2 && y == 1 && z == 1)
						EXPECT_TRUE(std::isnan(g));
					else
						EXPECT_EQ(g, 100 * (z + 1) + 10 * (y + 1) + x + 1) << x << y << z;
				}
	}

	// A leaf that maps values is no plain copy: stored 5 with scale 2 reads 2.5 and stores 3 (half away from
	// zero); the raw leaf copies the stored 5. An 8-bit column along z (no run along x) copies too.
	auto scaled = makeImage(PixelType::UByte, 2, 1, 2, 1, {5, 7, 9, 250}, 0.0, 2.0);
	auto out = makeImage(PixelType::UByte, 2, 1, 2, 1);
	makeArray(*out) = makeArray(*scaled);
	EXPECT_EQ(stored(*out), (std::vector<double>{3, 4, 5, 125}));
	makeArray(*out) = makeArray(*scaled, true);
	EXPECT_EQ(stored(*out), (std::vector<double>{5, 7, 9, 250}));
	auto column = makeImage(PixelType::UByte, 2, 1, 1, 1);
	makeArray(*column) = makeArray(*scaled, true).block({1, 0, 0}, {1, 1, 2});
	EXPECT_EQ(stored(*column), (std::vector<double>{7, 250}));

	// Large copies run on several threads with the same result.
	auto big = makeImage(PixelType::Short, 90, 80, 40, 2);
	auto* q = static_cast<int16_t*>(big->mem()->data());
	for (size_t i = 0; i < big->mem()->numberOfElements(); ++i)
		q[i] = int16_t(i * 7919);
	auto copyWith = [&](int threads)
	{
		auto cut = makeImage(PixelType::Short, 80, 70, 35, 2);
		withThreads(threads, [&] { makeArray(*cut) = makeArray(*big).block({5, 6, 4}, {80, 70, 35}); });
		return stored(*cut);
	};
	const std::vector<double> one = copyWith(1);
	EXPECT_EQ(one, copyWith(4));
	EXPECT_EQ(one[((34 * 70 + 69) * 80 + 79) * 2 + 1], double(q[big->descriptor().index(84, 75, 38, 1)]));
}

TEST(ImageMathAssignment, ChannelViewsWriteThrough)
{
	auto img = makeImage(PixelType::Float, 2, 1, 1, 3, {1, 2, 3, 4, 5, 6});
	auto grey = makeImage(PixelType::UByte, 2, 1, 1, 1, {7, 8});
	Array<SharedImage> a(*img);
	const Array<SharedImage> g(*grey);

	a.channel(1) = g;
	EXPECT_EQ(stored(*img), (std::vector<double>{1, 7, 3, 4, 8, 6}));
	a.swizzle({2, 0}) = combineChannels(g, -1.0);
	EXPECT_EQ(stored(*img), (std::vector<double>{-1, 7, 7, -1, 8, 8}));
	a.channel(0) += 10;
	EXPECT_EQ(stored(*img), (std::vector<double>{9, 7, 7, 9, 8, 8}));
	// A channel named twice keeps the later value.
	a.swizzle({1, 1}) = g.streamChannels(2) * Eigen::Vector2d(1, 2);
	EXPECT_EQ(stored(*img), (std::vector<double>{9, 14, 7, 9, 16, 8}));
	// The view reads the channels of the pixel as they were.
	a.swizzle({0, 1, 2}) = a.swizzle({2, 0, 1});
	EXPECT_EQ(stored(*img), (std::vector<double>{7, 9, 14, 8, 9, 16}));
	EXPECT_THROW(a.channel(3) = g, std::invalid_argument);
	EXPECT_THROW(a.swizzle({0, 1}) = g, std::invalid_argument);
}

TEST(ImageMathAssignment, TypedImagesHalfFloatAndNewImages)
{
	TypedImage<float> typed(ImageDescriptor(PixelType::Float, 2, 2, 1, 1));
	TypedImage<int16_t> source(ImageDescriptor(PixelType::Short, 2, 2, 1, 1));
	for (int i = 0; i < 4; ++i)
		source.pointer()[i] = int16_t(i - 2);
	makeArray(typed) = makeArray(source).abs() * 0.5;
	EXPECT_EQ(std::vector<float>(typed.pointer(), typed.pointer() + 4), (std::vector<float>{1, 0.5f, 0, 0.5f}));

	auto half = makeImage(PixelType::HFloat, 2, 1, 1, 1);
	makeArray(*half) = Scalar<double>(0.1);
	EXPECT_EQ(stored(*half)[0], double(0.1f));

	auto in = makeImage(PixelType::Short, 2, 1, 1, 1, {10, 30}, 5.0, 2.0);
	Eigen::Matrix4d placed = Eigen::Matrix4d::Identity();
	placed(0, 3) = 12.5;
	in->setMatrix(placed);
	const Array<SharedImage> a(*in);
	auto reset = (a * 2).evaluateIntoImage<float>();
	EXPECT_EQ(reset->matrix(), placed);
	EXPECT_EQ(reset->descriptor().pixelType, PixelType::Float);
	EXPECT_EQ(reset->descriptor().scale, 1.0);
	EXPECT_EQ(stored(*reset), (std::vector<double>{0, 20}));
	auto kept = (a * 2).evaluateIntoImage(PixelType::UShort, false);
	EXPECT_EQ(kept->descriptor().shift, 5.0);
	EXPECT_EQ(stored(*kept), (std::vector<double>{10, 50}));

	// A leaf that names an element type accepts only targets of that type.
	EXPECT_THROW((Array<SharedImage, float>(*in) = 1), std::invalid_argument);
	Array<SharedImage, int16_t> fixed(*in);
	fixed = 1;
	EXPECT_EQ(a.valueAt(1), 1.0);
}

TEST(ImageMathAssignment, EightBitSourcesReadElementByElementGiveTheSameStores)
{
	// Large enough for the table of the 256 stored values; every value of both 8-bit types occurs, through a
	// shift and scale, with per-channel constants, into targets of several types and in place.
	const double shift = 3.0, scale = 0.5;
	const std::vector<double> perChannel = {2.0, -1.0, 0.5};
	for (const PixelType source : {PixelType::UByte, PixelType::Byte})
	{
		std::vector<double> values(64 * 64 * 8 * 3);
		for (size_t i = 0; i < values.size(); ++i)
			values[i] = source == PixelType::UByte ? double((i * 7) % 256) : double(int((i * 7) % 256) - 128);
		for (const PixelType target : {PixelType::Short, PixelType::Float, PixelType::UByte, source})
		{
			SCOPED_TRACE(pixelTypeName(source) + " into " + pixelTypeName(target));
			auto in = makeImage(source, 64, 64, 8, 3, values, shift, scale);
			auto out = makeImage(target, 64, 64, 8, 3, {}, 1.0, 2.0);
			const Array<const SharedImage> x(*in);
			Array<SharedImage> y(*out);
			y = (x * perChannel + 1.7).clamp(-20.0, 300.0);
			const auto got = stored(*out);
			for (size_t i = 0; i < values.size(); i += 97)
			{
				const double v = std::min(std::max((values[i] / scale - shift) * perChannel[i % 3] + 1.7, -20.0), 300.0);
				double expected = 0.0;
				auto storeInto = [&](auto tag) { expected = double(Conversion::store<decltype(tag)>(v, 1.0, 2.0, false)); };
				dispatchPixelType(target, storeInto);
				ASSERT_EQ(got[i], expected) << "element " << i;
			}
			// In place, where each element is read before it is written.
			Array<SharedImage> inPlace(*in);
			inPlace = -inPlace;
			for (size_t i = 0; i < values.size(); i += 97)
			{
				double expected = 0.0;
				auto storeInto = [&](auto tag)
				{ expected = double(Conversion::store<decltype(tag)>(-(values[i] / scale - shift), shift, scale, false)); };
				dispatchPixelType(source, storeInto);
				ASSERT_EQ(stored(*in)[i], expected) << "element " << i;
			}
		}
	}
}

TEST(ImageMathAssignment, BlockCopiesCheckChannelsAndConvertIntoEveryType)
{
	// A stored 100 with scale 2 and shift 10 is the intensity 40; a target with shift 5 and scale 0.5 stores 22.5.
	auto source = makeImage(PixelType::UShort, 3, 2, 1, 1, {100, 100, 100, 100, 100, 100}, 10.0, 2.0);
	for (PixelType type : {PixelType::Byte, PixelType::UByte, PixelType::Short, PixelType::UShort, PixelType::Int, PixelType::UInt,
	                       PixelType::Float, PixelType::Double})
	{
		auto target = makeImage(type, 2, 2, 1, 1, {}, 5.0, 0.5);
		makeArray(*target) = makeArray(*source).block({1, 0, 0}, {2, 2, 1});
		const double expected = isIntegerPixelType(type) ? 23.0 : 22.5;
		EXPECT_EQ(stored(*target), std::vector<double>(4, expected)) << pixelTypeName(type);
	}

	// Under clamp-to-border the border value is an intensity: with shift 1 and scale 2 a border of 3 stores 8.
	auto mapped = makeImage(PixelType::Float, 2, 1, 1, 1, {}, 1.0, 2.0);
	makeArray(*mapped) = Array<SharedImage>(*source, false, MagFilter::Nearest, Wrap::ClampToBorder, Eigen::Vector4f(3, 0, 0, 0))
	                         .block({-2, 0, 0}, {2, 1, 1});
	EXPECT_EQ(stored(*mapped), (std::vector<double>{8, 8}));

	// Five channels outside the image: the four border values, then 0 (there is no fifth border value).
	auto five = makeImage(PixelType::Float, 1, 1, 1, 5, {1, 2, 3, 4, 5});
	auto copy = makeImage(PixelType::Float, 2, 1, 1, 5);
	makeArray(*copy) = Array<SharedImage>(*five, false, MagFilter::Nearest, Wrap::ClampToBorder, Eigen::Vector4f(7, 8, 9, 10))
	                       .block({-1, 0, 0}, {2, 1, 1});
	EXPECT_EQ(stored(*copy), (std::vector<double>{7, 8, 9, 10, 0, 1, 2, 3, 4, 5}));

	// Channel counts must agree: the copy is refused before any pixel is written.
	auto two = makeImage(PixelType::Float, 2, 1, 1, 2, {1, 2, 3, 4});
	auto one = makeImage(PixelType::Float, 2, 1, 1, 1, {-1, -1});
	EXPECT_THROW(makeArray(*one) = makeArray(*two).block({0, 0, 0}, {2, 1, 1}), std::invalid_argument);
	EXPECT_THROW(makeArray(*copy) = makeArray(*two).block({0, 0, 0}, {2, 1, 1}), std::invalid_argument);
	EXPECT_EQ(stored(*one), (std::vector<double>{-1, -1}));
}

TEST(ImageMathAssignment, OneChannelByteTablesGiveTheSameStores)
{
	// One channel of bytes into bytes goes through the table a vector at a time where the processor can; a length
	// that is no whole number of vectors and every stored value, into another image and in place.
	std::vector<double> values(70001);
	for (size_t i = 0; i < values.size(); ++i)
		values[i] = double((i * 131 + i / 256) % 256);
	auto in = makeImage(PixelType::UByte, 70001, 1, 1, 1, values);
	auto out = makeImage(PixelType::UByte, 70001, 1, 1, 1);
	Array<SharedImage> x(*in), y(*out);
	y = (x * 1.5 - 20.0).clamp(3.0, 250.0);
	const auto got = stored(*out);
	for (size_t i = 0; i < values.size(); ++i)
		ASSERT_EQ(got[i], double(Conversion::store<uint8_t>(std::min(std::max(values[i] * 1.5 - 20.0, 3.0), 250.0), 0.0, 1.0, false)))
		    << "element " << i;
	x = 255.0 - x;
	const auto inverted = stored(*in);
	for (size_t i = 0; i < values.size(); ++i)
		ASSERT_EQ(inverted[i], 255.0 - values[i]) << "element " << i;
}

namespace
{
	/// Large enough for the table of every pair of 8-bit values (16 elements per entry): 256 x 256 pixels per
	/// slice, 17 slices.
	constexpr int kTableSlices = 17;

	/// Byte `byteOfPair` of every pair of 8-bit values (the first source's high, the second's low), once per slice.
	std::vector<double> everyStoredValue(PixelType type, int byteOfPair)
	{
		std::vector<double> v(size_t(65536) * kTableSlices);
		for (size_t i = 0; i < v.size(); ++i)
		{
			const unsigned bits = unsigned(i % 65536) >> (8 * byteOfPair) & 255u;
			v[i] = type == PixelType::Byte ? double(int(bits ^ 128u) - 128) : double(bits);
		}
		return v;
	}

	/// The stores of `assign(target, sources)` against the element loop's: the same expression times a float image
	/// of ones, which no table can list and which changes no value, ±0 and NaN included.
	template <typename Assign>
	void expectTableStores(const std::vector<std::shared_ptr<SharedImage>>& sources, Assign&& assign, const std::string& what)
	{
		auto ones = makeImage(PixelType::Float, 256, 256, kTableSlices, 1, std::vector<double>(size_t(65536) * kTableSlices, 1.0));
		for (const PixelType target :
		     {PixelType::UByte, PixelType::Byte, PixelType::UShort, PixelType::Short, PixelType::Int, PixelType::Float, PixelType::Double})
			for (const double scale : {1.0, 2.0})
			{
				SCOPED_TRACE(what + " into " + pixelTypeName(target) + " of scale " + std::to_string(scale));
				auto fast = makeImage(target, 256, 256, kTableSlices, 1, {}, scale == 1.0 ? 0.0 : -3.0, scale);
				auto loop = makeImage(target, 256, 256, kTableSlices, 1, {}, scale == 1.0 ? 0.0 : -3.0, scale);
				Array<SharedImage> f(*fast), l(*loop);
				assign(f, sources, nullptr);
				assign(l, sources, ones.get());
				const size_t bytes = fast->mem()->byteSize();
				const auto* a = static_cast<const uint8_t*>(fast->mem()->data());
				const auto* b = static_cast<const uint8_t*>(loop->mem()->data());
				const size_t size = pixelTypeSize(target);
				for (size_t e = 0; e < bytes / size; ++e)
					ASSERT_EQ(std::memcmp(a + e * size, b + e * size, size), 0)
					    << "element " << e << ": " << stored(*fast)[e] << " against " << stored(*loop)[e];
			}
	}
} // namespace

TEST(ImageMathAssignment, TablesOfEightBitPairsGiveTheLoopsStores)
{
	// Halves (rounding half away from zero), differences below a type's range, quotients with 0/0 and x/0, products
	// that are -0.0 and a selection, over every stored pair, through source and target shift and scale.
	using Sources = std::vector<std::shared_ptr<SharedImage>>;
	const auto times = [](auto e, const SharedImage* ones)
	{
		return [e, ones](auto& target)
		{
			if (ones)
				target = e * Array<const SharedImage>(*ones);
			else
				target = e;
		};
	};
	for (const auto& [typeA, typeB] : {std::pair{PixelType::UByte, PixelType::UByte}, std::pair{PixelType::Byte, PixelType::UByte},
	                                   std::pair{PixelType::UByte, PixelType::Byte}})
	{
		const Sources pair = {makeImage(typeA, 256, 256, kTableSlices, 1, everyStoredValue(typeA, 1), typeA == PixelType::Byte ? 3.0 : 0.0,
		                                typeA == PixelType::Byte ? 0.5 : 1.0),
		                      makeImage(typeB, 256, 256, kTableSlices, 1, everyStoredValue(typeB, 0))};
		const std::string what = pixelTypeName(typeA) + " and " + pixelTypeName(typeB);
		const auto run = [&](const char* name, auto expression)
		{
			expectTableStores(
			    pair,
			    [&](Array<SharedImage>& target, const Sources& s, const SharedImage* ones)
			    {
				    const Array<const SharedImage> a(*s[0]), b(*s[1]);
				    times(expression(a, b), ones)(target);
			    },
			    what + ": " + name);
		};
		run("(a - b) / 2", [](const auto& a, const auto& b) { return (a - b) * 0.5; });
		run("a / b", [](const auto& a, const auto& b) { return a / b; });
		run("-(a b)", [](const auto& a, const auto& b) { return -(a * b); });
		run("b > 0 ? a : 2 b", [](const auto& a, const auto& b) { return (b > 0).select(a, b * 2.0); });
	}

	// In place, as template inpainting clears: a -= a (t > 0), each element read before it is written.
	auto frame = makeImage(PixelType::UByte, 256, 256, kTableSlices, 1, everyStoredValue(PixelType::UByte, 1));
	auto copy = makeImage(PixelType::UByte, 256, 256, kTableSlices, 1, everyStoredValue(PixelType::UByte, 1));
	auto templ = makeImage(PixelType::UByte, 256, 256, kTableSlices, 1, everyStoredValue(PixelType::UByte, 0));
	auto ones = makeImage(PixelType::Float, 256, 256, kTableSlices, 1, std::vector<double>(size_t(65536) * kTableSlices, 1.0));
	const Array<const SharedImage> t(*templ), one(*ones);
	Array<SharedImage> f(*frame), c(*copy);
	f -= f * (t > 0);
	c -= c * (t > 0) * one;
	ASSERT_EQ(std::memcmp(frame->mem()->data(), copy->mem()->data(), frame->mem()->byteSize()), 0);
}
