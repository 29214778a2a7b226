// MRIBiasFieldGeneration: the field against the Gaussian evaluated here from each frame's world geometry, both
// modes, the checks before any change, configuration, the kernels on every pixel type and the GPU against the CPU.
#include "host/gl/GlTest.h"
#include "ml/fixtures/IntensityTestUtils.h"
#include "ml/operations/intensity/MRIBiasFieldGenerationOperation.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	using GenerationOp = MRIBiasFieldGenerationOperation;

	// Covers the integer types, which round and saturate, and both floating-point types. The GPU
	// test has a shorter list of its own, without Int, UInt and Double.
	const PixelType kGenerationTypes[] = {PixelType::Byte, PixelType::UByte, PixelType::Short, PixelType::UShort,
	                              PixelType::Int,  PixelType::UInt,  PixelType::Float, PixelType::Double};
	using ImageMathTest::Inf;

	/// A rotated and shifted image-to-world matrix.
	Eigen::Matrix4d tiltedMatrix()
	{
		// A rotation alone leaves distances as they are. It matters here because the distance
		// scaling acts along the world axes after the rotation, so with unequal weights a field
		// computed along the image axes would differ.
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		m.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.4, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
		m.block<3, 1>(0, 3) << 12.5, -7, 3;
		return m;
	}
	// Shared by tiltedFrame and world. Both must use the same spacing, or the reference would
	// describe another geometry than the frame under test.
	const Eigen::Vector3d tiltedSpacing(0.7, 1.3, 2.1);

	/// A frame placed by tiltedMatrix, with unequal spacing.
	std::shared_ptr<SharedImage> tiltedFrame(PixelType type, const Eigen::Vector3i& size, int channels, const std::vector<double>& values)
	{
		auto frame = makeImage(type, size[0], size[1], size[2], channels, values);
		frame->setMatrixToWorld(tiltedMatrix());
		frame->setSpacing(tiltedSpacing);
		return frame;
	}

	/// World position of the pixel position p (voxel centres at integer indices, the image centred on the
	/// matrix's origin), worked out from the matrix and spacing the test gave the frame.
	Eigen::Vector3d world(const Eigen::Vector3i& size, const Eigen::Vector3d& p)
	{
		// Along an axis of 9 pixels the middle is (9 - 1) / 2 = 4, so index 4 lies on the matrix's
		// origin and index 0 lies at 0.7 · (0 - 4) = -2.8 for the first spacing. With 4 pixels the
		// origin falls between indices 1 and 2.
		const Eigen::Vector3d image = tiltedSpacing.cwiseProduct(p - (size.cast<double>() - Eigen::Vector3d::Ones()) / 2.0);
		// The homogeneous 1 is what makes the matrix's translation take effect; without it only
		// the rotation would be applied.
		return (tiltedMatrix() * image.homogeneous()).head<3>();
	}

	/// exp(−(‖s' ⊙ (x − c)‖ / L)²) at every voxel x, c the centre at the fractions of the pixel extent, s' the
	/// scaling normalised to mean 1.
	std::vector<double> referenceGaussian(const Eigen::Vector3i& size, const Eigen::Vector3d& center, Eigen::Vector3d s, double L)
	{
		// Only the ratios of the weights count: (1, 2, 0.5) has the mean 3.5 / 3 and becomes about
		// (0.857, 1.714, 0.429). The sum must not be 0, a case the operation refuses with an
		// error.
		s /= s.sum() / 3.0;
		// The fraction multiplies the size, not the size minus one. For 9 pixels, 0.3 gives
		// position 2.7, and 0.5 gives 4.5, half a pixel past the middle index 4. With a single
		// slice, 0.2 still moves the centre 0.2 of a slice out of the plane.
		const Eigen::Vector3d c = world(size, center.cwiseProduct(size.cast<double>()));
		std::vector<double> g;
		// x runs fastest and z slowest, the order in which the tests index the stored pixels. For
		// interleaved channels, element e of a frame therefore belongs to entry e / channels of
		// this list.
		for (int z = 0; z < size[2]; ++z)
			for (int y = 0; y < size[1]; ++y)
				for (int x = 0; x < size[0]; ++x)
				{
					const double r = s.cwiseProduct(world(size, Eigen::Vector3d(x, y, z)) - c).norm() / L;
					g.push_back(std::exp(-r * r));
				}
		return g;
	}

	double range(const std::vector<double>& v)
	{
		// Both iterators are dereferenced, so the vector must not be empty. A single value gives a
		// range of 0, which cannot serve as a divisor.
		const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
		return *hi - *lo;
	}

	std::vector<double> storedAs(PixelType type, std::vector<double> v)
	{
		// The qualification is needed: inside this function the plain name finds only the vector
		// overload being defined, not the fixture's scalar one.
		for (double& x : v)
			x = ML::TestSupport::storedAs(type, x);
		return v;
	}
} // namespace

TEST(MRIBiasFieldGeneration, FieldOutputMatchesTheGaussianOfTheWorldPositions)
{
	// One flat image and one volume, both with a different extent on each axis, so mixed-up axes
	// cannot go unnoticed.
	for (const Eigen::Vector3i& size : {Eigen::Vector3i(9, 7, 1), Eigen::Vector3i(6, 5, 4)})
		for (bool invert : {false, true})
		{
			const std::string what = std::to_string(size[2]) + " slices" + (invert ? ", inverted" : "");
			const int n = size.prod();
			auto set = setOf(tiltedFrame(PixelType::Float, size, 2, ramp(size_t(2 * n))));
			const Eigen::Vector3d center(0.3, 0.6, 0.2), scaling(1, 2, 0.5);
			const double L = 6.0, amplitude = 0.7;
			const std::vector<double> g = referenceGaussian(size, center, scaling, L);
			// Dividing by the range of the Gaussian makes the field span exactly the amplitude,
			// 0.7, between its lowest and highest voxel. Inversion mirrors it as 2 - v and keeps
			// that span.
			std::vector<double> f;
			for (double v : g)
				f.push_back(invert ? 2.0 - v * amplitude / range(g) : v * amplitude / range(g));
			const double lo = *std::min_element(f.begin(), f.end());
			const double mean = std::accumulate(f.begin(), f.end(), 0.0) / n;
			// The larger of the two shifts satisfies both bounds. With a minimum of 0.1 and a mean
			// of 0.3 it is max(-0.1, 0.7) = 0.7, and the mean becomes 1. With 0.2 and 1.5 it is
			// max(-0.2, -0.5) = -0.2, and the minimum becomes 0 with a mean of 1.3.
			const double offset = std::max(-lo, 1.0 - mean);
			std::vector<double> expected;
			for (double v : f)
				for (int k = 0; k < 2; ++k)
					expected.push_back(v + offset);
			GenerationOp op(L, amplitude, center, scaling, invert, true);
			op.setComputingDevice(ComputingDevice::ForceCPU);
			// A float set is processed in place and the same pointer comes back, so the expected
			// values had to be worked out without reading the set afterwards.
			EXPECT_EQ(op.processImages(set), set) << what;
			expectValues(stored(*set->get(0)), expected, 1e-5, what);
			// The shifted field: minimum at least 0, mean at least 1, one of them exactly.
			const std::vector<double> got = stored(*set->get(0));
			const double gotMin = *std::min_element(got.begin(), got.end());
			// Both channels hold the same field, so averaging over the elements gives the same
			// mean as averaging over the pixels.
			const double gotMean = std::accumulate(got.begin(), got.end(), 0.0) / double(got.size());
			EXPECT_GE(gotMin, -1e-6) << what;
			EXPECT_GE(gotMean, 1.0 - 1e-6) << what;
			// Bounds alone would also accept too large a shift. This requires that at least one of
			// them is met closely, which holds only for the smallest permitted shift.
			EXPECT_LT(std::min(std::abs(gotMin), std::abs(gotMean - 1.0)), 1e-5) << what;
		}
}

TEST(MRIBiasFieldGeneration, MultiplyModeKeepsTheFiniteMeans)
{
	const Eigen::Vector3i size(6, 5, 3);
	const int n = size.prod();
	std::vector<double> v = ramp(size_t(2 * n), 0.5, 1.0);
	// Element 4 is channel 0 of pixel 2, and element 9 below is channel 1 of pixel 4. Their finite
	// partners, elements 5 and 8, drop out of the means as well but are still multiplied and
	// shifted like the rest.
	v[4] = NaN;
	v[9] = Inf;
	auto set = setOf(tiltedFrame(PixelType::Float, size, 2, v));
	// Centre 0.25 and equal weights are the operation's defaults, as is the amplitude 0.4 used
	// below. They have to agree, because the operation is constructed with the length scale alone.
	const std::vector<double> g = referenceGaussian(size, Eigen::Vector3d::Constant(0.25), Eigen::Vector3d::Ones(), 8.0);
	// A pixel counts when both its channels are finite; every pixel counts in the divisor.
	const auto finiteMeans = [&](const std::vector<double>& x)
	{
		Eigen::Vector2d s = Eigen::Vector2d::Zero();
		for (int p = 0; p < n; ++p)
			if (std::isfinite(x[2 * p]) && std::isfinite(x[2 * p + 1]))
				s += Eigen::Vector2d(x[2 * p], x[2 * p + 1]);
		return Eigen::Vector2d(s / double(n));
	};
	std::vector<double> product(v.size());
	// The reference rounds to float twice, once for the field and once for the product, as values
	// kept in float frames would be. e / 2 is the pixel, so both channels are multiplied by the
	// same field value.
	for (size_t e = 0; e < v.size(); ++e)
		product[e] = double(float(v[e] * double(float(g[e / 2] * 0.4 / range(g)))));
	// The mean is restored by adding a constant per channel, not by scaling. Both means leave out
	// the same pixels, so the shift is finite in spite of the NaN and the infinity.
	const Eigen::Vector2d shift = finiteMeans(v) - finiteMeans(product);
	std::vector<double> expected(v.size());
	for (size_t e = 0; e < v.size(); ++e)
		expected[e] = product[e] + shift[int(e % 2)];
	GenerationOp op(8.0);
	op.setComputingDevice(ComputingDevice::ForceCPU);
	op.processImages(set);
	const std::vector<double> got = stored(*set->get(0));
	expectValues(got, expected, 1e-4, "multiplied");
	EXPECT_TRUE(std::isnan(got[4]));
	// The infinity survives because the field is positive there; multiplied by a field of 0 it
	// would have become NaN.
	EXPECT_EQ(got[9], Inf);
}

TEST(MRIBiasFieldGeneration, WorkedExamples)
{
	// 8-bit input comes back as a new float set; the caller's frames keep their pixels.
	{
		// The pixels are 0, 10, ..., 110 with the mean 660 / 12 = 55, which the multiplied and
		// shifted result has to keep.
		auto set = setOf(makeImage(PixelType::UByte, 4, 3, 1, 1, ramp(12, 10)));
		GenerationOp op(5.0);
		op.setComputingDevice(ComputingDevice::ForceCPU);
		auto out = op.processImages(set);
		ASSERT_TRUE(out);
		EXPECT_NE(out, set);
		EXPECT_EQ(out->get(0)->descriptor().pixelType, PixelType::Float);
		EXPECT_EQ(stored(*set->get(0)), ramp(12, 10));
		// Every value is finite: the mean is kept.
		const std::vector<double> got = stored(*out->get(0));
		EXPECT_NEAR(std::accumulate(got.begin(), got.end(), 0.0) / 12.0, 55.0, 1e-4);
	}
	// A single pixel has range 0: unchanged, or 1 as a field.
	for (const bool outputIsField : {false, true})
	{
		// The usual factor amplitude / range would divide by 0 here. The expected results show the
		// case being handled apart: neither mode may produce NaN or infinity, and a negative value
		// such as -2 stays untouched.
		auto set = setOf(makeImage(PixelType::Float, 1, 1, 1, 3, {5, -2, 7}));
		GenerationOp op(100, 0.4, Eigen::Vector3d::Constant(0.25), Eigen::Vector3d::Ones(), false, outputIsField);
		op.setComputingDevice(ComputingDevice::ForceCPU);
		EXPECT_EQ(op.processImages(set), set);
		EXPECT_EQ(stored(*set->get(0)), (outputIsField ? std::vector<double>{1, 1, 1} : std::vector<double>{5, -2, 7}));
	}
	// Amplitude 0: multiplying gives 0 and the finite mean comes back; as a field, 1 with or without inversion.
	for (const bool invert : {false, true})
	{
		auto set = setOf({makeImage(PixelType::Float, 3, 2, 1, 1, {1, 2, 3, 4, 5, NaN}), makeImage(PixelType::Float, 3, 2, 1, 1, ramp(6))});
		GenerationOp multiply(10, 0.0, Eigen::Vector3d::Constant(0.25), Eigen::Vector3d::Ones(), invert, false);
		GenerationOp field(10, 0.0, Eigen::Vector3d::Constant(0.25), Eigen::Vector3d::Ones(), invert, true);
		multiply.setComputingDevice(ComputingDevice::ForceCPU);
		field.setComputingDevice(ComputingDevice::ForceCPU);
		// The shift is the mean before minus the mean after. Inverted, the field is 2 and the
		// shift 2.5 - 5 = -2.5, so 1 becomes 2 - 2.5 = -0.5. Without inversion the products are 0
		// and the shift is 2.5, which is then the value of each finite pixel.
		multiply.processImages(set);
		// Finite means over all 6 pixels: 15 / 6 before; 0 after a field of 0, 30 / 6 after a field of 2.
		if (invert)
			expectValues(stored(*set->get(0)), {-0.5, 1.5, 3.5, 5.5, 7.5, NaN}, 1e-6, "inverted field of 2, mean restored");
		else
			expectValues(stored(*set->get(0)), {2.5, 2.5, 2.5, 2.5, 2.5, NaN}, 1e-6, "field of 0, mean restored");
		// Running on the already multiplied set is fine, because field output does not depend on
		// the pixels. A constant field of 0 is shifted by max(0, 1) = 1 and one of 2 by max(-2,
		// -1) = -1, so both end at 1.
		field.processImages(set);
		expectValues(stored(*set->get(1)), std::vector<double>(6, 1.0), 1e-6, "constant field");
	}
	// Distance scaling (0, 0, 1): the field varies along z only; a null set gives null; an empty one passes.
	{
		auto set = setOf(makeImage(PixelType::Float, 3, 2, 4, 1));
		// Normalised to mean 1 the weights become (0, 0, 3): x and y drop out of the distance and
		// steps along z count three times.
		GenerationOp op(3.0, 1.0, Eigen::Vector3d::Constant(0.25), Eigen::Vector3d(0, 0, 1), false, true);
		op.setComputingDevice(ComputingDevice::ForceCPU);
		op.processImages(set);
		const std::vector<double> got = stored(*set->get(0));
		// Each slice has 6 pixels, and each is compared with the first of its slice. Exact
		// equality is right, as their distances to the centre are the same sum with zero weights.
		for (int z = 0; z < 4; ++z)
			for (int i = 1; i < 6; ++i)
				EXPECT_EQ(got[size_t(z * 6 + i)], got[size_t(z * 6)]) << "slice " << z;
		// The centre lies at 0.25 · 4 = 1 along z. Slice 0 is one step away and slice 3, starting
		// at element 18, is two. Slice 2 would not do for this check, because it is as far from
		// the centre as slice 0.
		EXPECT_NE(got[0], got[18]);
		EXPECT_EQ(op.processImages(nullptr), nullptr);
		auto empty = std::make_shared<SharedImageSet>();
		EXPECT_EQ(op.processImages(empty), empty);
	}
}

TEST(MRIBiasFieldGeneration, SinglePixelFieldsOfAnItemAreFramesLikeAnyOther)
{
	// A 1 x 1 x 1 image enters an item as a vector element; the field of its range 0 is 1 all the same.
	for (const bool outputIsField : {false, true})
	{
		DataItem item;
		// The frames differ in pixel type and in channel count, so the conversion to float and the
		// per-channel output are both covered.
		item.set("image", setOf({makeImage(PixelType::Float, 1, 1, 1, 1, {7.5}), makeImage(PixelType::UByte, 1, 1, 1, 2, {3, 4})}));
		// Guards the premise of the test: if the item kept these as images, the path from a vector
		// element back to frames would not be exercised.
		ASSERT_EQ(item.get("image")->type(), ElementType::Vector);
		GenerationOp op(100, 0.4, Eigen::Vector3d::Constant(0.5), Eigen::Vector3d::Ones(), false, outputIsField);
		op.setComputingDevice(ComputingDevice::ForceCPU);
		op.process(item);
		const auto set = sisOf(item, "image");
		ASSERT_TRUE(set);
		// The byte frame comes back as float, as in the image case, since the result of a field
		// operation is not integral in general.
		EXPECT_EQ(set->get(1)->descriptor().pixelType, PixelType::Float);
		EXPECT_EQ(stored(*set->get(0)), outputIsField ? std::vector<double>{1} : std::vector<double>{7.5});
		EXPECT_EQ(stored(*set->get(1)), (outputIsField ? std::vector<double>{1, 1} : std::vector<double>{3, 4}));
	}
}

TEST(MRIBiasFieldGeneration, ChecksRunBeforeAnythingChanges)
{
	const Eigen::Vector3d quarter = Eigen::Vector3d::Constant(0.25), ones = Eigen::Vector3d::Ones();
	// Each row breaks one setting and keeps the others valid, so the message can be tied to its
	// cause. The NaN rows matter on their own: a comparison such as L <= 0 is false for NaN and
	// would let it through.
	const struct
	{
		const char* what;
		double L, amplitude;
		Eigen::Vector3d center, scaling;
		int channels;
		std::string message;
	} cases[] = {
	    {"zero length", 0, 0.4, quarter, ones, 1, "length scale parameter has to be positive"},
	    {"NaN length", NaN, 0.4, quarter, ones, 1, "length scale parameter has to be positive"},
	    {"infinite length", Inf, 0.4, quarter, ones, 1, "length scale parameter has to be positive"},
	    {"negative amplitude", 10, -0.1, quarter, ones, 1, "field scale parameter has to be non-negative"},
	    {"NaN amplitude", 10, NaN, quarter, ones, 1, "field scale parameter has to be non-negative"},
	    {"infinite amplitude", 10, Inf, quarter, ones, 1, "field scale parameter has to be non-negative"},
	    {"five channels", 10, 0.4, quarter, ones, 5, "input image with more than 4 channels is not supported"},
	    {"negative scaling", 10, 0.4, quarter, Eigen::Vector3d(1, -1, 1), 1, "distance scaling needs to be positive"},
	    {"zero scaling", 10, 0.4, quarter, Eigen::Vector3d::Zero(), 1, "distance scaling needs to be positive"},
	    {"infinite scaling", 10, 0.4, quarter, Eigen::Vector3d(1, Inf, 1), 1, "distance scaling needs to be positive"},
	    {"NaN scaling", 10, 0.4, quarter, Eigen::Vector3d(1, NaN, 1), 1, "distance scaling needs to be positive"},
	    {"NaN centre", 10, 0.4, Eigen::Vector3d(0.25, NaN, 0.25), ones, 1, "center parameter has to be finite"},
	    {"infinite centre", 10, 0.4, Eigen::Vector3d(-Inf, 0.25, 0.25), ones, 1, "center parameter has to be finite"},
	};
	for (const auto& c : cases)
	{
		// The odd channel count sits in the second frame only, behind a valid first one. The
		// checks must therefore look at the whole set before the first frame is written or the
		// byte frame converted.
		auto set = setOf({makeImage(PixelType::Float, 3, 2, 1, 1, ramp(6)),
		                  makeImage(PixelType::UByte, 3, 2, 1, c.channels, ramp(6 * size_t(c.channels)))});
		GenerationOp op(c.L, c.amplitude, c.center, c.scaling);
		EXPECT_EQ(operationError([&] { op.processImages(set); }), "[ML.MRIBiasFieldGenerationOperation] " + c.message) << c.what;
		EXPECT_EQ(stored(*set->get(0)), ramp(6)) << c.what;
		EXPECT_EQ(set->get(1)->descriptor().pixelType, PixelType::UByte) << c.what;
	}
	// Four channels and a zero weight beside a positive one pass.
	auto set = setOf(makeImage(PixelType::Float, 3, 2, 1, 4, ramp(24)));
	// A weight of 0 is accepted as long as the sum is positive: (0, 1, 0) normalises to (0, 3, 0).
	// Four channels are the largest count the check lets through.
	GenerationOp op(10, 0.4, quarter, Eigen::Vector3d(0, 1, 0));
	op.setComputingDevice(ComputingDevice::ForceCPU);
	EXPECT_EQ(op.processImages(set), set);
}

TEST(MRIBiasFieldGeneration, ConfigurationNeedsEveryKey)
{
	auto op = operationByName<GenerationOp>("MRIBiasFieldGeneration");
	ASSERT_TRUE(op);
	EXPECT_EQ(op->p_lengthScaleMm.value(), 100.0);
	// The value held by a new operation (100) and the declared default of the parameter (200) are
	// separate things, so one cannot stand in for the other.
	EXPECT_EQ(op->p_lengthScaleMm.defaultValue().value_or(-1.0), 200.0);
	EXPECT_EQ(op->p_fieldAmplitude.value(), 0.4);
	EXPECT_EQ(op->p_center.value(), Eigen::Vector3d::Constant(0.25));
	EXPECT_EQ(op->p_distanceScaling.value(), Eigen::Vector3d::Ones());
	EXPECT_FALSE(op->p_invertField.value());
	EXPECT_FALSE(op->p_outputIsField.value());

	// Five of the six keys are set, which leaves a single missing key to be named. The same set is
	// then completed and has to pass.
	Properties p;
	p.setParam("length_scale_mm", 50.0);
	p.setParam("field_amplitude", 0.2);
	p.setParam("center", Eigen::Vector3d(0.5, 0.5, 0.5));
	p.setParam("distance_scaling", Eigen::Vector3d(1, 1, 2));
	p.setParam("invert_field", true);
	expectConfiguration(*op, p, false, {"Missing required configure parameter 'output_is_field'"});
	p.setParam("output_is_field", true);
	expectConfiguration(*op, p, true, {});
	EXPECT_EQ(op->p_lengthScaleMm.value(), 50.0);
	EXPECT_EQ(op->p_distanceScaling.value(), Eigen::Vector3d(1, 1, 2));
	EXPECT_TRUE(op->p_outputIsField.value());
}

TEST(MRIBiasFieldGeneration, KernelsOnEveryPixelType)
{
	const Eigen::Vector3i size(5, 4, 3);
	// Equal weights make the distances independent of the rotation, so here the unequal spacing is
	// what tests the geometry. The first test covers unequal weights.
	const Eigen::Vector3d center(0.4, 0.5, 0.6), s(1, 1, 1);
	const double L = 4.0;
	const std::vector<double> g = referenceGaussian(size, center, s, L);
	const double hi = *std::max_element(g.begin(), g.end()), lo = *std::min_element(g.begin(), g.end());
	for (const PixelType type : kGenerationTypes)
	{
		const std::string what = pixelTypeName(type);
		auto frame = tiltedFrame(type, size, 2, {});
		// The centre is computed once from the frame and passed to the kernels. For size (5, 4, 3)
		// it lies at pixel position (2, 2, 1.8), which world() then maps with the matrix and
		// spacing.
		const Eigen::Vector3d c = GenerationOp::worldCenter(*frame, center);
		EXPECT_LT((c - world(size, center.cwiseProduct(size.cast<double>()))).norm(), 1e-12) << what;

		// Extremes: the field does not read pixels, so every type gives the reference's.
		const auto [high, low] = GenerationOp::fieldExtremes(*frame, c, s, L, ImageMath::CPU);
		EXPECT_NEAR(high, hi, 1e-12) << what;
		EXPECT_NEAR(low, lo, 1e-12) << what;

		// The scaled field into both channels: 300 · g / range reaches past the 8-bit range and saturates.
		GenerationOp::assignScaledField(*frame, c, s, L, 300.0, hi - lo, ImageMath::CPU);
		std::vector<double> expected;
		for (double v : g)
			expected.insert(expected.end(), 2, storedAs(type, v * 300.0 / (hi - lo)));
		// Integer results have to match exactly after rounding; only the floating-point types are
		// allowed a difference.
		const double tolerance = type == PixelType::Float ? 1e-4 : type == PixelType::Double ? 1e-9 : 0.0;
		expectValues(stored(*frame), expected, tolerance, what + " scaled field");

		// Inversion 2 − v, fill and per-channel offsets, each saturating.
		const std::vector<double> values = {0, 1, 100, 127, 200, 255, 3, 7};
		auto small = makeImage(type, 2, 2, 1, 2, values);
		GenerationOp::invertField(*small, ImageMath::CPU);
		std::vector<double> inverted;
		// The limits apply twice: first when the value is stored, then to the result. 200 in a
		// signed byte is kept as 127 and inverts to -125, while in an unsigned byte 2 - 200 = -198
		// ends at 0.
		for (double v : storedAs(type, values))
			inverted.push_back(storedAs(type, 2.0 - v));
		expectValues(stored(*small), inverted, 0.0, what + " inversion");

		// The constants sit at the edges of the conversion: just above an unsigned byte, just
		// below 0, halves of both signs, a number too large for 32 bits, and NaN. Each fill
		// overwrites the one before it.
		for (const double constant : {256.0, -1.0, 2.5, -2.5, 1e10, NaN})
		{
			GenerationOp::fill(*small, constant, ImageMath::CPU);
			expectValues(stored(*small), std::vector<double>(8, storedAs(type, constant)), 0.0, what + " fill " + std::to_string(constant));
		}

		auto source = makeImage(type, 2, 2, 1, 2, values);
		// The target still holds the last fill, so a correct result can only come from the source.
		// Channel 0 gets +10 and channel 1 gets -130: an unsigned 255 becomes 125, an unsigned 127
		// ends at 0.
		GenerationOp::addOffsets(*small, *source, Eigen::Vector2d(10.0, -130.0), ImageMath::CPU);
		std::vector<double> shifted = storedAs(type, values);
		for (size_t e = 0; e < shifted.size(); ++e)
			shifted[e] = storedAs(type, shifted[e] + (e % 2 ? -130.0 : 10.0));
		expectValues(stored(*small), shifted, 0.0, what + " offsets");

		// Sums over finite pixels (every pixel of an integer type is finite).
		const std::vector<double> withGaps = {1, 2, NaN, 4, 5, Inf, 7, 8};
		auto gaps = makeImage(type, 2, 2, 1, 2, withGaps);
		const std::vector<double> kept = storedAs(type, withGaps);
		Eigen::Vector2d sums = Eigen::Vector2d::Zero();
		for (int p = 0; p < 4; ++p)
			if (std::isfinite(kept[size_t(2 * p)]) && std::isfinite(kept[size_t(2 * p + 1)]))
				sums += Eigen::Vector2d(kept[size_t(2 * p)], kept[size_t(2 * p + 1)]);
		EXPECT_EQ(GenerationOp::finiteSums(*gaps, ImageMath::CPU), Eigen::VectorXd(sums)) << what;
		// One channel, with and without an intensity mapping: the stored value decides, the mapped one is summed.
		for (const auto& [shift, scale] : {std::make_pair(0.0, 1.0), std::make_pair(2.0, 0.5)})
		{
			// The mapping is stored / scale - shift: with shift 2 and scale 0.5, a stored 4 counts
			// as 4 / 0.5 - 2 = 6.
			auto one = makeImage(type, 4, 2, 1, 1, withGaps, shift, scale);
			double sum = 0.0;
			for (double v : kept)
				if (std::isfinite(v))
					sum += v / scale - shift;
			EXPECT_EQ(GenerationOp::finiteSums(*one, ImageMath::CPU), Eigen::VectorXd::Constant(1, sum)) << what << ", shift " << shift;
		}
	}
}

// Adds nothing to the base; it only gives the GPU test a suite name of its own on top of the GL
// fixture.
class MRIBiasFieldGenerationOnGpu : public GlTest::GlFixture
{
};

TEST_F(MRIBiasFieldGenerationOnGpu, KernelsAndTheOperationAgreeWithTheCpu)
{
	// The kernels on the types the GPU takes, saturating alike.
	const std::vector<double> values = {0, 1, 100, 127, 200, 255, 3, 7, 250, 9, 40, 60};
	for (const PixelType type : {PixelType::Byte, PixelType::UByte, PixelType::Short, PixelType::UShort, PixelType::Float})
	{
		const std::string what = pixelTypeName(type);
		const Eigen::Vector3i size(3, 2, 1);
		// Two equal frames, one per device. The steps below build on each other, so each frame
		// must stay with its device throughout for the comparison to mean anything.
		auto cpu = tiltedFrame(type, size, 2, values), gpu = tiltedFrame(type, size, 2, values);
		const Eigen::Vector3d c = GenerationOp::worldCenter(*cpu, Eigen::Vector3d::Constant(0.25));
		const auto extremesCpu = GenerationOp::fieldExtremes(*cpu, c, Eigen::Vector3d::Ones(), 2.0, ImageMath::CPU);
		const auto extremesGpu = GenerationOp::fieldExtremes(*gpu, c, Eigen::Vector3d::Ones(), 2.0, ImageMath::GPU);
		EXPECT_NEAR(extremesGpu.first, extremesCpu.first, 1e-5) << what;
		EXPECT_NEAR(extremesGpu.second, extremesCpu.second, 1e-5) << what;
		const double tolerance = type == PixelType::Float ? 1e-3 : 0.0;
		const auto same = [&](const std::string& step)
		{
			// If the GPU request had been carried out on the CPU, the pixels would agree
			// trivially. The flags prove that each frame was handled on its intended device.
			EXPECT_TRUE(gpu->isGlNewer()) << what << " " << step << ": the GPU path did not run";
			EXPECT_FALSE(cpu->hasGl()) << what << " " << step;
			expectValues(stored(*gpu), stored(*cpu), tolerance, what + " " + step);
		};
		GenerationOp::invertField(*cpu, ImageMath::CPU);
		GenerationOp::invertField(*gpu, ImageMath::GPU);
		same("inversion");
		// Source and target are the same frame here, so the kernel must cope with reading and
		// writing in place on both devices. The offset 300 exceeds the 8-bit range and makes
		// saturation part of the comparison.
		GenerationOp::addOffsets(*cpu, *cpu, Eigen::Vector2d(300.0, -40.0), ImageMath::CPU);
		GenerationOp::addOffsets(*gpu, *gpu, Eigen::Vector2d(300.0, -40.0), ImageMath::GPU);
		same("offsets");
		GenerationOp::fill(*cpu, 256.0, ImageMath::CPU);
		GenerationOp::fill(*gpu, 256.0, ImageMath::GPU);
		same("fill");
		// 0.5 is simply passed as the divisor and is not the measured range. The factor is 300 /
		// 0.5 = 600, so pixels near the centre go beyond what 8 bits hold.
		GenerationOp::assignScaledField(*cpu, c, Eigen::Vector3d::Ones(), 2.0, 300.0, 0.5, ImageMath::CPU);
		GenerationOp::assignScaledField(*gpu, c, Eigen::Vector3d::Ones(), 2.0, 300.0, 0.5, ImageMath::GPU);
		same("scaled field");
	}

	// The whole operation in both modes on a float volume with a non-finite pixel.
	const Eigen::Vector3i size(6, 5, 4);
	std::vector<double> v = ramp(size_t(2 * size.prod()), 0.25, 1.0);
	// Element 7 is channel 1 of pixel 3. In multiply mode both devices have to leave that pixel
	// out of the means and still keep the NaN in place.
	v[7] = NaN;
	for (const bool outputIsField : {false, true})
		for (const bool invert : {false, true})
		{
			// Each device needs its own set, because float input is changed in place and the
			// second run would otherwise start from the first one's result.
			auto onCpu = setOf(tiltedFrame(PixelType::Float, size, 2, v));
			auto onGpu = setOf(tiltedFrame(PixelType::Float, size, 2, v));
			GenerationOp cpuOp(5.0, 0.6, Eigen::Vector3d(0.3, 0.4, 0.5), Eigen::Vector3d(1, 2, 1), invert, outputIsField);
			GenerationOp gpuOp(5.0, 0.6, Eigen::Vector3d(0.3, 0.4, 0.5), Eigen::Vector3d(1, 2, 1), invert, outputIsField);
			cpuOp.setComputingDevice(ComputingDevice::ForceCPU);
			gpuOp.setComputingDevice(ComputingDevice::ForceGPU);
			cpuOp.processImages(onCpu);
			gpuOp.processImages(onGpu);
			const std::string what = std::string(outputIsField ? "field" : "multiplied") + (invert ? ", inverted" : "");
			EXPECT_TRUE(onGpu->get(0)->isGlNewer()) << what << ": the GPU path did not run";
			EXPECT_FALSE(onCpu->get(0)->hasGl()) << what;
			expectValues(stored(*onGpu->get(0)), stored(*onCpu->get(0)), 1e-4, what);
		}
}
