#include "GlTest.h"

#include "host/gl/GlImage.h"

#include <cmath>
#include <functional>
#include <limits>

using namespace Quorvane;
using namespace Quorvane::GlTest;
using namespace Quorvane::ImageMath;

namespace
{
	using Images = std::vector<std::shared_ptr<SharedImage>>;

	/// An assignment into images[0] from the other images, run once on CPU-only copies and once on copies
	/// that live on the GPU; the stored results must agree (within `tolerance` relative to the magnitude).
	struct Case
	{
		std::string name;
		ImageDescriptor target;
		std::function<void(Images&)> assign;
		double tolerance = 0.0;
	};

	ImageDescriptor desc(PixelType type, int w, int h, int d, int c, double shift = 0.0, double scale = 1.0)
	{
		ImageDescriptor out(type, w, h, d, c);
		out.shift = shift;
		out.scale = scale;
		return out;
	}

	void expectClose(const std::vector<double>& gpu, const std::vector<double>& cpu, double tolerance, const std::string& what)
	{
		ASSERT_EQ(gpu.size(), cpu.size()) << what;
		for (size_t i = 0; i < cpu.size(); ++i)
		{
			if (!std::isfinite(cpu[i]) || !std::isfinite(gpu[i]))
			{
				EXPECT_TRUE(std::isnan(cpu[i]) ? std::isnan(gpu[i]) : cpu[i] == gpu[i]) << what << " element " << i;
				continue;
			}
			EXPECT_NEAR(gpu[i], cpu[i], tolerance * std::max(1.0, std::abs(cpu[i]))) << what << " element " << i;
		}
	}

	class GlEvaluatorTest : public GlFixture
	{
	protected:
		void SetUp() override
		{
			GlFixture::SetUp();
			if (IsSkipped())
				return;
			std::vector<double> f, u, s, c3, v;
			for (int i = 0; i < 30; ++i)
			{
				f.push_back((i - 12) * 2.5);
				u.push_back(double((i * 9) % 256));
				s.push_back((i - 15) * 1000.0);
			}
			for (int i = 0; i < 90; ++i)
				c3.push_back(std::sin(i * 0.7) * 10.0);
			for (int i = 0; i < 60; ++i)
				v.push_back(i * 0.25 - 4.0);
			m_inputs = {makeImage(PixelType::Float, 6, 5, 1, 1, f),
			            makeImage(PixelType::UByte, 6, 5, 1, 1, u),
			            makeImage(PixelType::Short, 6, 5, 1, 1, s, 100.0, 0.5),
			            makeImage(PixelType::Float, 6, 5, 1, 3, c3),
			            makeImage(PixelType::Float, 4, 3, 5, 1, v),
			            makeImage(PixelType::Float, 3, 5, 1, 1, ramp(15))};
			Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
			m.topLeftCorner<3, 3>() << 0, -1, 0, 1, 0, 0, 0, 0, 1;
			m.block<3, 1>(0, 3) << 5, -2, 3;
			m_inputs[0]->setMatrixToWorld(m);
		}

		static std::vector<double> ramp(int n)
		{
			std::vector<double> r;
			for (int i = 0; i < n; ++i)
				r.push_back(i);
			return r;
		}

		/// Runs a case; the target starts with the given stored values (default zeros).
		void check(const Case& c, const std::vector<double>& start = {})
		{
			SCOPED_TRACE(c.name);
			Images cpu{makeImage(c.target.pixelType, c.target.width, c.target.height, c.target.slices, c.target.channels, start,
			                     c.target.shift, c.target.scale)};
			Images gpu{onGpu(*cpu[0])};
			for (const auto& in : m_inputs)
			{
				cpu.push_back(std::shared_ptr<SharedImage>(in->clone()));
				gpu.push_back(onGpu(*in));
			}
			c.assign(cpu);
			c.assign(gpu);
			EXPECT_FALSE(cpu[0]->hasGl());
			EXPECT_TRUE(gpu[0]->isGlNewer()) << "the GPU did not take the assignment";
			expectClose(stored(*gpu[0]), stored(*cpu[0]), c.tolerance, c.name);
		}

		Images m_inputs; // f (float), u (ubyte), s (short, mapped), c3 (3 channels), v (4x3x5), r (3x5)
	};

	// Leaves over the images of a case, by position: the target, then the inputs in the order above.
	template <size_t K> Array<SharedImage> leaf(Images& im)
	{
		return makeArray(*im[K]);
	}
	constexpr auto T = leaf<0>;
	constexpr auto F = leaf<1>;
	constexpr auto U = leaf<2>;
	constexpr auto S = leaf<3>;
	constexpr auto C3 = leaf<4>;
	constexpr auto V = leaf<5>;
	constexpr auto R = leaf<6>;
} // namespace

TEST_F(GlEvaluatorTest, StoresIntoEveryPixelTypeAsTheCpuDoes)
{
	// Integer results are exact; float results differ by the GPU's single precision at most.
	for (PixelType type : {PixelType::Byte, PixelType::UByte, PixelType::Short, PixelType::UShort, PixelType::Float, PixelType::HFloat})
	{
		const std::string name = pixelTypeName(type);
		const double tolerance = isIntegerPixelType(type) ? 0.0 : 1e-6;
		check({name + " scaled", desc(type, 6, 5, 1, 1), [](Images& im) { T(im) = F(im) * 0.5 + 3; }, tolerance});
		check({name + " mapped", desc(type, 6, 5, 1, 1, 1.0, 4.0), [](Images& im) { T(im) = F(im) * 0.25 + S(im) * 0.001; }, tolerance});
		check({name + " raw", desc(type, 6, 5, 1, 1, 1.0, 4.0), [](Images& im) { Array<SharedImage>(*im[0], true) = U(im) * 0.5; },
		       tolerance});
		check({name + " saturated", desc(type, 6, 5, 1, 1), [](Images& im) { T(im) = F(im) * 2000; }, tolerance});
		check({name + " infinite", desc(type, 6, 5, 1, 1), [](Images& im) { T(im) = (U(im) - 100) / 0; }, tolerance});
		check({name + " NaN", desc(type, 6, 5, 1, 1), [](Images& im) { T(im) = (F(im) - F(im)) / (F(im) - F(im)); }, tolerance});
		check({name + " halves", desc(type, 6, 5, 1, 1), [](Images& im) { T(im) = F(im) * 0.2 + 0.5; }, tolerance});
		// The CT floor: the target read and written in place, an int and a double bound, intensities through the mapping.
		std::vector<double> start;
		for (int i = 0; i < 30; ++i)
			start.push_back(i * 9 - 120);
		check({name + " floored in place", desc(type, 6, 5, 1, 1, 90.0, 1.0), [](Images& im) { T(im) = T(im).clamp(-100, 1e30); }, tolerance},
		      start);
	}
}

TEST_F(GlEvaluatorTest, EveryNodeAgreesWithTheCpu)
{
	const ImageDescriptor f1 = desc(PixelType::Float, 6, 5, 1, 1);
	const double rel = 2e-6;
	const Case cases[] = {
	    {"comparisons and select", f1,
	     [](Images& im)
	     {
		     T(im) = select(F(im) > 1, F(im), U(im) * 2) + (F(im) < U(im)) + (F(im) >= 2) * 2 + (F(im) == 5) * 4 + (F(im) != 5) * 8 +
		             binaryAnd(F(im), U(im)) * 16 + (F(im) <= 0) * 32;
	     }},
	    {"unary functions", f1,
	     [](Images& im) { T(im) = abs(F(im)) + sqrt(abs(F(im))) + exp(F(im) * 0.1) + log(abs(F(im)) + 1) + pow2(F(im)) - (-F(im)); }, rel},
	    {"minimum, maximum, clamp, safe division", f1,
	     [](Images& im) { T(im) = min(F(im), U(im) * 0.1) + max(F(im), 3) + F(im).clamp(-2, 2) + F(im).divideIfNotZero(U(im) - 18); }, rel},
	    {"casts", f1,
	     [](Images& im)
	     { T(im) = cast<int8_t>(F(im) * 10) + cast<uint8_t>(F(im) * 10) * 1000 + cast<bool>(F(im)) + cast<int16_t>(F(im) * 1e4); }},
	    {"rounding halves away from zero", f1,
	     [](Images& im)
	     {
		     T(im) = unaryLambda(
		         F(im) * 0.2, [](double v) { return std::round(v); }, [](const std::string& a) { return "round(" + a + ")"; });
	     }},
	    {"channel views", desc(PixelType::Float, 6, 5, 1, 3),
	     [](Images& im) {
		     T(im) = C3(im).swizzle({2, 0, 1}) + F(im).streamChannels(3) * Eigen::Vector3d(1, 2, 3);
	     },
	     rel},
	    {"channel reductions", f1, [](Images& im) { T(im) = C3(im).channel(1) + C3(im).channelSum() + C3(im).channelLength(); }, rel},
	    {"channel arg-max", f1,
	     [](Images& im) {
		     T(im) = C3(im).channelArgMax(-5.0, 1.0, 0.0) + C3(im).swizzle({2, 0}).channelArgMax(std::numeric_limits<float>::lowest()) * 10;
	     }},
	    {"one-hot", desc(PixelType::UByte, 6, 5, 1, 4), [](Images& im) { T(im) = cast<int32_t>(U(im) * (1.0 / 64)).oneHot(4); }},
	    {"run-time expression", f1,
	     [](Images& im)
	     {
		     const auto f = sharedPolyWrapper(F(im)), u = sharedPolyWrapper(U(im));
		     T(im) = frameExpr((f - sharedPolyWrapper(Scalar<float>(3.0f))) * u / (sharedPolyWrapper(S(im)) + f) + -f + u);
	     },
	     rel},
	    {"channel combination", desc(PixelType::UByte, 6, 5, 1, 3),
	     [](Images& im) { T(im) = combineChannels(combineChannels(U(im), F(im) + 50), 7); }},
	    {"noise", f1,
	     [](Images& im)
	     {
		     T(im) = makeNoise(*im[0], NoiseType::Uniform, -1, 1, 7) + makeNoise(*im[0], NoiseType::Gaussian, 0, 1, 8) +
		             makeNoise(*im[0], NoiseType::SignalDependent, 4, 1, 9);
	     },
	     1e-4},
	    {"volume", desc(PixelType::Float, 4, 3, 5, 1),
	     [](Images& im) { T(im) = V(im) * 2 - makeCoordinates(*im[5], CoordinateType::Pixel).channel(2); }},
	};
	for (const Case& c : cases)
		check(c);
	for (CoordinateType type : {CoordinateType::World, CoordinateType::Image, CoordinateType::Texture, CoordinateType::Pixel})
		check({"coordinates " + std::to_string(int(type)), desc(PixelType::Float, 6, 5, 1, 3),
		       [type](Images& im) { T(im) = makeCoordinates(*im[1], type) * 1; }, 1e-5});
}

TEST_F(GlEvaluatorTest, MaskedAssignmentsAndNoiseAgreeWithTheCpu)
{
	// The hash of the noise is unsigned 32-bit arithmetic on both devices: uniform numbers agree bit for bit.
	const ImageDescriptor f1 = desc(PixelType::Float, 6, 5, 1, 1);
	check({"uniform noise", desc(PixelType::Float, 6, 5, 1, 3), [](Images& im) { T(im) = makeNoise(*im[0], NoiseType::Uniform, 0, 1, 11); }});
	const std::vector<double> start = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3, 2, 3, 8, 4, 6, 2, 6, 4, 3, 3, 8, 3, 2, 7};
	check({"masked, one channel", f1,
	       [](Images& im) { where(T(im), U(im) > 100) += F(im) * 2 + makeNoise(*im[0], NoiseType::Gaussian, 0.5f, 2.0f, 3); }, 1e-4},
	      start);
	check({"masked, per channel", desc(PixelType::Float, 6, 5, 1, 3), [](Images& im) { where(T(im), C3(im) > 0) = C3(im) * 2; }, 2e-6});
	check({"masked, spread channel", desc(PixelType::Float, 6, 5, 1, 3),
	       [](Images& im) { where(T(im), (F(im) < 0).streamChannels(3)) -= C3(im); }, 2e-6});
	check({"masked, saturating bytes", desc(PixelType::UByte, 6, 5, 1, 1), [](Images& im) { where(T(im), F(im) != 5) = F(im) * 20; }},
	      start);
}

TEST_F(GlEvaluatorTest, BlocksReadAndWriteAsOnTheCpu)
{
	const ImageDescriptor f1 = desc(PixelType::Float, 6, 5, 1, 1);
	for (Wrap wrap : {Wrap::ClampToEdge, Wrap::ClampToBorder, Wrap::Repeat, Wrap::MirroredRepeat})
		check({"read with wrap " + std::to_string(int(wrap)), f1,
		       [wrap](Images& im)
		       {
			       const Array<SharedImage> s(*im[3], false, MagFilter::Nearest, wrap, Eigen::Vector4f(7, 8, 9, 10));
			       T(im) = s.block({-3, 2, 0}, {6, 5, 1}) * 0.5;
		       }});

	// Blocks of a volume along every axis order, and a block copied inside one image.
	const ImageDescriptor vol = desc(PixelType::Float, 4, 3, 5, 1);
	check({"block of one column", vol, [](Images& im) { T(im).block({1, 0, 0}, {1, 3, 5}) = R(im) * 3; }});
	check({"block of one row", vol, [](Images& im) { T(im).block({0, 1, 0}, {4, 1, 5}) = V(im).block({0, 2, 0}, {4, 1, 5}) + 1; }});
	check({"block of one slice", vol, [](Images& im) { T(im).block({0, 0, 3}, {4, 3, 1}) = V(im).block({0, 0, 1}, {4, 3, 1}); }});
	// Shifted views of the image being written, a zero border outside.
	check({"shifted views of the target", vol,
	       [](Images& im)
	       {
		       const Array<SharedImage> t(*im[0], false, MagFilter::Nearest, Wrap::ClampToBorder);
		       T(im) = t.shifted({0, 0, 1}) * 100 + t.shifted({-1, 0, 0}) + t.shifted({0, 1, 0}) * 7;
	       }},
	      ramp(60));
	check({"block inside the same image", vol,
	       [](Images& im)
	       {
		       T(im) = V(im);
		       T(im).block({2, 1, 2}, {2, 2, 3}) = T(im).block({0, 0, 0}, {2, 2, 3}) * 10;
	       }});
}

TEST_F(GlEvaluatorTest, ChannelViewsAndInPlaceAssignments)
{
	const std::vector<double> start = {1, 2, 3, 4, 5, 6, 7, 8, 9};
	check({"one channel written", desc(PixelType::UByte, 3, 1, 1, 3), [](Images& im) { T(im).channel(1) = T(im).channel(0) * 10; }}, start);
	check({"two channels swapped in", desc(PixelType::UByte, 3, 1, 1, 3),
	       [](Images& im) {
		       T(im).swizzle({2, 0}) = T(im).swizzle({0, 2}) + 100;
	       }},
	      start);
	check({"in place", desc(PixelType::Short, 3, 1, 1, 3), [](Images& im) { T(im) += T(im) * 2 - 1; }}, start);
}

TEST_F(GlEvaluatorTest, ReductionsOfGpuImagesAgreeWithTheCpu)
{
	auto cpu = makeImage(PixelType::Float, 5, 4, 2, 2, {});
	for (int i = 0; i < 80; ++i)
		static_cast<float*>(cpu->mem()->data())[i] = float(std::cos(i * 1.3) * 50.0);
	static_cast<float*>(cpu->mem()->data())[6] = std::numeric_limits<float>::quiet_NaN(); // skipped by minimum and maximum
	auto gpu = onGpu(*cpu);
	makeArray(*gpu) = makeArray(*gpu) * 1; // now the GPU copy is the newest
	ASSERT_TRUE(gpu->isGlNewer());

	for (ReduceOp op : {ReduceOp::Min, ReduceOp::Max})
	{
		std::vector<Eigen::Vector4i> atCpu, atGpu;
		const auto a = op == ReduceOp::Min ? makeArray(*cpu).min(&atCpu) : makeArray(*cpu).max(&atCpu);
		const auto b = op == ReduceOp::Min ? makeArray(*gpu).min(&atGpu) : makeArray(*gpu).max(&atGpu);
		EXPECT_EQ(a, b);
		EXPECT_EQ(atCpu, atGpu);
	}
	const auto sumCpu = (makeArray(*cpu).channel(1) * 2).sum(); // the channel without NaN
	const auto sumGpu = (makeArray(*gpu).channel(1) * 2).sum();
	EXPECT_NEAR(sumGpu[0], sumCpu[0], 1e-3);
	EXPECT_EQ((makeArray(*gpu) > 10).countNonZero(), (makeArray(*cpu) > 10).countNonZero());
	EXPECT_TRUE(gpu->isGlNewer()) << "a reduction on the GPU leaves the pixels there";
}

TEST_F(GlEvaluatorTest, MinMaxOfGpuImagesIsTheirMinimumAndMaximum)
{
	// Two channels with NaN and both infinities; the extremes of the finite values alone come from a select that
	// puts NaN in the place of the others, as the photometric baking finds them.
	const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
	auto cpu = makeImage(PixelType::Float, 5, 4, 2, 2, {});
	float* p = static_cast<float*>(cpu->mem()->data());
	for (int i = 0; i < 80; ++i)
		p[i] = float(std::sin(i * 0.7) * 30.0);
	p[3] = nan;
	p[8] = inf;
	p[13] = -inf;
	auto gpu = onGpu(*cpu);
	makeArray(*gpu) = makeArray(*gpu) * 1;
	ASSERT_TRUE(gpu->isGlNewer());

	// Plain loops over the stored values.
	Eigen::Vector2d lo = Eigen::Vector2d::Constant(std::numeric_limits<double>::max()), hi = -lo, finiteLo = lo, finiteHi = hi;
	for (int i = 0; i < 80; ++i)
	{
		const int c = i % 2;
		const double v = p[i];
		lo[c] = v < lo[c] ? v : lo[c];
		hi[c] = v > hi[c] ? v : hi[c];
		if (std::isfinite(v))
			finiteLo[c] = std::min(finiteLo[c], v), finiteHi[c] = std::max(finiteHi[c], v);
	}
	for (auto* image : {cpu.get(), gpu.get()})
	{
		const Array<const SharedImage> x(*image);
		const auto [low, high] = x.minMax();
		EXPECT_EQ(low, lo) << image->isGlNewer();
		EXPECT_EQ(high, hi) << image->isGlNewer();
		// (a select reads its condition at channel 0: one channel at a time)
		for (size_t c = 0; c < 2; ++c)
		{
			const auto [fLow, fHigh] =
			    select(x.channel(c).abs() < double(inf), x.channel(c), std::numeric_limits<double>::quiet_NaN()).minMax();
			EXPECT_EQ(fLow[0], finiteLo[Eigen::Index(c)]) << image->isGlNewer();
			EXPECT_EQ(fHigh[0], finiteHi[Eigen::Index(c)]) << image->isGlNewer();
		}
	}
	EXPECT_TRUE(gpu->isGlNewer()) << "the extremes were found where the pixels live";
}

TEST_F(GlEvaluatorTest, FiniteTestAndMaskedSumsAgreeWithTheCpu)
{
	const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
	auto cpu = makeImage(PixelType::Float, 4, 2, 1, 2, ramp(16));
	float* p = static_cast<float*>(cpu->mem()->data());
	p[1] = nan;
	p[4] = inf;
	p[11] = -inf;
	auto gpu = onGpu(*cpu);
	makeArray(*gpu) = makeArray(*gpu) * 1;
	ASSERT_TRUE(gpu->isGlNewer());
	for (auto* image : {cpu.get(), gpu.get()})
	{
		const Array<SharedImage> x(*image, true);
		auto flags = x.isFinite().evaluateIntoImage<float>();
		EXPECT_EQ(stored(*flags), (std::vector<double>{1, 0, 1, 1, 0, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1})) << image->isGlNewer();
		// Pixels 1, 3, 4, 6 and 7 are finite in both channels.
		const Eigen::VectorXd sums = (x.isFinite().channelSum() == 2.0).select(x, 0.0).sum();
		EXPECT_EQ(sums, Eigen::Vector2d(2 + 6 + 8 + 12 + 14, 3 + 7 + 9 + 13 + 15)) << image->isGlNewer();
	}
}

TEST_F(GlEvaluatorTest, WhatTheGpuDoesNotTakeRunsOnTheCpu)
{
	// An expression that may run anywhere stays where its target lives.
	auto cpuTarget = makeImage(PixelType::Float, 2, 1, 1, 1, {1, 2});
	makeArray(*cpuTarget) = makeArray(*cpuTarget) + 1;
	EXPECT_FALSE(cpuTarget->hasGl());
	// One that insists on the GPU goes there; one forced to the CPU stays there.
	makeArray(*cpuTarget) = (makeArray(*cpuTarget) * 2).capStrategy(GPU);
	EXPECT_TRUE(cpuTarget->isGlNewer());
	makeArray(*cpuTarget) = (makeArray(*cpuTarget) + 1).forceCPU();
	EXPECT_FALSE(cpuTarget->isGlNewer());
	EXPECT_EQ(stored(*cpuTarget), (std::vector<double>{5, 7}));

	// A CPU target reading an image whose newest pixels are on the GPU reads them there.
	auto gpuSource = onGpu(*makeImage(PixelType::Float, 2, 1, 1, 1, {1, 2}));
	makeArray(*gpuSource) = makeArray(*gpuSource) + 1;
	ASSERT_TRUE(gpuSource->isGlNewer());
	auto plain = makeImage(PixelType::Float, 2, 1, 1, 1);
	makeArray(*plain) = makeArray(*gpuSource) * 2;
	EXPECT_FALSE(plain->hasGl());
	EXPECT_EQ(stored(*plain), (std::vector<double>{4, 6}));

	// Shapes the CPU refuses are refused with the CPU's message, on GPU images too.
	auto a = onGpu(*makeImage(PixelType::Float, 2, 1, 1, 2));
	auto b = onGpu(*makeImage(PixelType::Float, 2, 1, 1, 3));
	EXPECT_THROW(makeArray(*a) = makeArray(*b) + 1, std::invalid_argument);
	// Int pixels have no GPU form.
	auto i32 = makeImage(PixelType::Int, 2, 1, 1, 1, {4, 5});
	makeArray(*i32) = (makeArray(*i32) * 2).capStrategy(GPU);
	EXPECT_FALSE(i32->hasGl());
	EXPECT_EQ(stored(*i32), (std::vector<double>{8, 10}));
}

TEST_F(GlEvaluatorTest, AnExpressionThatDoesNotCompileIsAnErrorNotAnImage)
{
	auto img = onGpu(*makeImage(PixelType::Float, 2, 1, 1, 1, {3, 4}));
	try
	{
		makeArray(*img) = unaryLambda(
		    makeArray(*img), [](double v) { return v; }, [](const std::string& a) { return "nonsense(" + a + ")"; });
		FAIL() << "a program that does not compile produced an image";
	}
	catch (const std::runtime_error& e)
	{
		const std::string what = e.what();
		EXPECT_NE(what.find("image-math expression"), std::string::npos) << what;
		EXPECT_NE(what.find("nonsense"), std::string::npos) << what;
	}
	EXPECT_EQ(stored(*img), (std::vector<double>{3, 4}));
}

TEST_F(GlEvaluatorTest, SetFramesOnTheGpuAreComputedThere)
{
	SharedImageSet set;
	set.add(onGpu(*makeImage(PixelType::UByte, 2, 1, 1, 1, {1, 2})));
	set.add(makeImage(PixelType::UByte, 2, 1, 1, 1, {3, 4}));
	makeArray(set) = makeArray(set) * 3 + 1;
	EXPECT_TRUE(set.get(0)->isGlNewer());
	EXPECT_FALSE(set.get(1)->hasGl());
	EXPECT_EQ(stored(*set.get(0)), (std::vector<double>{4, 7}));
	EXPECT_EQ(stored(*set.get(1)), (std::vector<double>{10, 13}));
}

TEST_F(GlEvaluatorTest, SetFramesAreAllCheckedBeforeTheGpuWritesOne)
{
	// Frame 0 lives on the GPU and would be written there at once; frame 1's operand does not fit, so nothing
	// may be written.
	SharedImageSet set, operand;
	set.add(onGpu(*makeImage(PixelType::UByte, 2, 1, 1, 1, {1, 2})));
	set.add(makeImage(PixelType::UByte, 2, 1, 1, 1, {3, 4}));
	operand.add(onGpu(*makeImage(PixelType::UByte, 2, 1, 1, 1, {5, 6})));
	operand.add(makeImage(PixelType::UByte, 3, 1, 1, 1, {7, 8, 9}));
	EXPECT_THROW(makeArray(set) = makeArray(operand) + 1, std::invalid_argument);
	EXPECT_EQ(stored(*set.get(0)), (std::vector<double>{1, 2}));
	EXPECT_EQ(stored(*set.get(1)), (std::vector<double>{3, 4}));
}

TEST_F(GlEvaluatorTest, ChannelViewKernelsAgreeWithTheCpu)
{
	// Updates of some channels of a four-channel target from views, images and constants, in place where the
	// target is also read: fills, copies, running maxima, sums, divisions, stacks and folds.
	using View = internal::ChannelSwizzleViewTpl<Array<SharedImage>>;
	std::vector<double> start;
	for (int i = 0; i < 120; ++i)
		start.push_back(double((i * 37) % 23) - 9);
	const Case cases[] = {
	    {"constant into two channels",
	     {},
	     [](Images& im) {
		     T(im).swizzle({1, 3}) = 0;
	     }},
	    {"copy between channel lists",
	     {},
	     [](Images& im) {
		     T(im).swizzle({3, 1, 2}) = C3(im).swizzle({2, 0, 1});
	     }},
	    {"copy of a mapped image", {}, [](Images& im) { T(im).channel(2) = S(im); }},
	    {"maximum of views, in place",
	     {},
	     [](Images& im) { T(im).channel(0) = select(T(im).channel(0) > F(im).channel(0), T(im).channel(0), F(im).channel(0)); }},
	    {"maximum of two-channel views, decided by their first channels",
	     {},
	     [](Images& im)
	     {
		     const auto t = T(im).swizzle({0, 2});
		     const auto c = C3(im).swizzle({1, 0});
		     T(im).swizzle({0, 2}) = select(t > c, t, c);
	     }},
	    {"maximum against an image", {}, [](Images& im) { T(im).channel(2) = select(T(im).channel(2) > U(im), T(im).channel(2), U(im)); }},
	    {"sum of two views", {}, [](Images& im) { T(im).channel(1) = T(im).channel(1) + C3(im).channel(2); }},
	    {"sum with an image", {}, [](Images& im) { T(im).channel(3) += F(im); }},
	    {"division by a count", {}, [](Images& im) { T(im).channel(0) = T(im).channel(0) / 4; }},
	    {"stack of views",
	     {},
	     [](Images& im) {
		     T(im) = stackChannels(std::vector<View>{C3(im).channel(2), F(im).channel(0), C3(im).swizzle({0, 1})});
	     }},
	    {"average of views",
	     {},
	     [](Images& im) {
		     T(im).channel(1) = sumOf(std::vector<View>{F(im).channel(0), U(im).channel(0), S(im).channel(0)}) / 3;
	     }},
	};
	for (PixelType type : {PixelType::Float, PixelType::UByte, PixelType::Short, PixelType::UShort})
		for (Case c : cases)
		{
			c.name += std::string(" into ") + pixelTypeName(type);
			c.target = desc(type, 6, 5, 1, 4, type == PixelType::UShort ? 1024.0 : 0.0, type == PixelType::Short ? 2.0 : 1.0);
			c.tolerance = type == PixelType::Float ? 1e-6 : 0.0;
			std::vector<double> stored = start;
			if (type == PixelType::UByte || type == PixelType::UShort)
				for (double& v : stored)
					v += 9;
			check(c, stored);
		}
}

TEST_F(GlEvaluatorTest, ChannelsTheGpuCannotWriteAreWrittenOnTheCpu)
{
	// A channel listed twice takes its last value, on either device; an operand of five channels stays on the CPU.
	auto cpu = makeImage(PixelType::Float, 6, 5, 1, 3, {});
	auto gpu = onGpu(*cpu);
	makeArray(*cpu).swizzle({1, 1}) = makeArray(*m_inputs[3]).swizzle({0, 2});
	makeArray(*gpu).swizzle({1, 1}) = makeArray(*m_inputs[3]).swizzle({0, 2});
	EXPECT_EQ(stored(*gpu), stored(*cpu));
	for (int p = 0; p < 30; ++p)
		EXPECT_EQ(stored(*cpu)[size_t(p * 3 + 1)], stored(*m_inputs[3])[size_t(p * 3 + 2)]);

	auto five = makeImage(PixelType::Float, 6, 5, 1, 5, ramp(150));
	auto target = onGpu(*makeImage(PixelType::Float, 6, 5, 1, 4, {}));
	const Array<SharedImage> f(*m_inputs[0]), w(*five);
	makeArray(*target) = stackChannels(std::vector{w.channel(4), f.channel(0), f.channel(0), w.channel(0)});
	EXPECT_FALSE(target->isGlNewer());
	EXPECT_EQ(stored(*target)[4], 9);
	EXPECT_EQ(stored(*target)[7], 5);
}

TEST_F(GlEvaluatorTest, OverlapSumsOfMasksAgreeWithTheCpu)
{
	// The sums of the overlap metrics over 0/1 masks, on copies living on the GPU and on CPU-only copies.
	const auto mask = [](unsigned seed)
	{
		std::vector<double> v(37 * 23 * 5);
		for (size_t i = 0; i < v.size(); ++i)
			v[i] = double((i * 2654435761u + seed) % 7 < 3);
		return makeImage(PixelType::UByte, 37, 23, 5, 1, v);
	};
	auto a = mask(1), b = mask(2);
	auto ga = onGpu(*a), gb = onGpu(*b);
	makeArray(*ga) = makeArray(*ga) * 1;
	makeArray(*gb) = makeArray(*gb) * 1;
	ASSERT_TRUE(ga->isGlNewer() && gb->isGlNewer());
	const auto A = makeArray(*a), B = makeArray(*b), GA = makeArray(*ga), GB = makeArray(*gb);
	EXPECT_EQ((GA * GB).sum(), (A * B).sum());
	EXPECT_EQ((GA + GB).sum(), (A + B).sum());
	EXPECT_EQ((1.0 - GA).sum(), (1.0 - A).sum());
	EXPECT_EQ(((1.0 - GA) * (1.0 - GB)).sum(), ((1.0 - A) * (1.0 - B)).sum());
	EXPECT_TRUE(ga->isGlNewer()) << "the GPU copies were reduced where they live";
	EXPECT_GT((A * B).sum()[0], 0.0);
}

TEST_F(GlEvaluatorTest, AFailedChannelWriteLeavesEveryChannelWritable)
{
	// The colour mask that confines a channel write is lifted again when the program fails, so the next
	// assignment of the whole image reaches every channel.
	const std::vector<double> start = {1, 2, 3, 4, 5, 6, 7, 8};
	auto img = onGpu(*makeImage(PixelType::Float, 2, 1, 1, 4, start));
	const auto nonsense = unaryLambda(
	    makeArray(*img).channel(0), [](double v) { return v; }, [](const std::string& a) { return "nonsense(" + a + ")"; });
	EXPECT_THROW(makeArray(*img).channel(3) = nonsense, std::runtime_error);
	EXPECT_EQ(stored(*img), start);

	makeArray(*img).channel(1) = makeArray(*img).channel(0) + 10;
	ASSERT_TRUE(img->isGlNewer());
	EXPECT_EQ(stored(*img), (std::vector<double>{1, 11, 3, 4, 5, 15, 7, 8})) << "only the listed channel changes";

	makeArray(*img) = makeArray(*img) * 0 + 7;
	ASSERT_TRUE(img->isGlNewer());
	EXPECT_EQ(stored(*img), std::vector<double>(8, 7.0));
}

TEST_F(GlEvaluatorTest, ChannelWritesTheGpuDeclinesRunOnTheCpuIntoTheListedChannelsOnly)
{
	// An expression over 32-bit integers has no GPU form: the view's own CPU route writes its channel and the
	// other channels of the GPU target keep their values.
	auto img = onGpu(*makeImage(PixelType::Float, 2, 1, 1, 4, {1, 2, 3, 4, 5, 6, 7, 8}));
	auto ints = makeImage(PixelType::Int, 2, 1, 1, 1, {100, 200});
	makeArray(*img).channel(2) = makeArray(*ints) + makeArray(*img).channel(0);
	EXPECT_FALSE(img->isGlNewer());
	EXPECT_EQ(stored(*img), (std::vector<double>{1, 2, 101, 4, 5, 6, 205, 8}));

	// A channel beyond the target's is refused before anything is written, on a GPU target too.
	auto three = onGpu(*makeImage(PixelType::Float, 2, 1, 1, 3, {1, 2, 3, 4, 5, 6}));
	EXPECT_THROW(makeArray(*three).channel(3) = makeArray(*three).channel(0), std::invalid_argument);
	EXPECT_THROW(makeArray(*three).swizzle({0, 4}) = makeArray(*three).swizzle({1, 2}), std::invalid_argument);
	EXPECT_EQ(stored(*three), (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

TEST_F(GlEvaluatorTest, GuardedQuotientTestsEachChannel)
{
	// A divisor pixel (0, 2) over (5, 4) gives (0, 2) on both devices: the zero test is per channel, not on the
	// whole pixel's length.
	auto dividend = makeImage(PixelType::Float, 2, 1, 1, 2, {5, 4, 7, -3});
	auto divisor = makeImage(PixelType::Float, 2, 1, 1, 2, {0, 2, 3, 0});
	const std::vector<double> expected = {0, 2, 7.0 / 3.0, 0};
	auto cpu = makeImage(PixelType::Float, 2, 1, 1, 2);
	makeArray(*cpu) = makeArray(*dividend).divideIfNotZero(makeArray(*divisor));
	expectClose(stored(*cpu), expected, 1e-7, "CPU");
	auto gpu = onGpu(*cpu);
	auto gpuDividend = onGpu(*dividend), gpuDivisor = onGpu(*divisor);
	makeArray(*gpu) = makeArray(*gpuDividend).divideIfNotZero(makeArray(*gpuDivisor));
	ASSERT_TRUE(gpu->isGlNewer());
	expectClose(stored(*gpu), expected, 1e-7, "GPU");

	// The mean of the quotient over a set of GPU frames is the CPU's.
	SharedImageSet onCpu, onGpuSet, fieldCpu, fieldGpu;
	onCpu.add(dividend);
	onGpuSet.add(gpuDividend);
	fieldCpu.add(divisor);
	fieldGpu.add(gpuDivisor);
	const Eigen::VectorXd meanCpu = divideIfNotZero(makeArray(onCpu), makeArray(fieldCpu)).mean();
	const Eigen::VectorXd meanGpu = divideIfNotZero(makeArray(onGpuSet), makeArray(fieldGpu)).mean();
	EXPECT_NEAR(meanCpu[0], 7.0 / 6.0, 1e-12);
	EXPECT_NEAR(meanCpu[1], 1.0, 1e-12);
	EXPECT_NEAR(meanGpu[0], meanCpu[0], 1e-6);
	EXPECT_NEAR(meanGpu[1], meanCpu[1], 1e-6);
}
