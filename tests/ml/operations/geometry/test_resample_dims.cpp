// ResampleDims and ResampleKeepingAspectRatio: target sizes, the dimensionality fallback of the GPU, the
// aspect-ratio rules and their messages.
#include "host/gl/GlTest.h"
#include "ml/fixtures/GeometryOperationTestUtils.h"
#include "ml/fixtures/OperationTestUtils.h"
#include "ml/fixtures/PluginTestUtils.h"
#include "ml/operations/geometry/ResampleDimsOperation.h"
#include "ml/operations/geometry/ResampleKeepingAspectRatioOperation.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	// Compared as a whole, both as a log line and, behind the operation's prefix, as an error
	// message. It is expected in both directions, plane to volume as well as volume to plane.
	const char* const kFallback = "Changing the image dimensionality (resampling a 3D image to a single slice) is not supported on "
	                              "the GPU - falling back to the CPU";
	const char* const kAllThree = "All of x, y and z are specified: please use ResampleDims directly for better performance.";

	// One single-channel float frame per entry. No pixel values are written here, so callers that
	// compare values fill them in themselves.
	std::shared_ptr<SharedImageSet> floatSet(const std::vector<Eigen::Vector3i>& frames)
	{
		auto set = std::make_shared<SharedImageSet>();
		for (const Eigen::Vector3i& d : frames)
			set->add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, d, 1)));
		return set;
	}

	Eigen::Vector3i dimsOf(const SharedImageSet& set, int frame = 0)
	{
		return set.get(frame)->descriptor().dimensions();
	}
} // namespace

TEST(ResampleDimsOperation, EveryFrameGetsTheTargetSizeOverItsOwnExtent)
{
	// The ramp a·world + b on 8×8×4 voxels of 1 × 1 × 2 mm; 4×4×2 voxels over the same extent take the mean of
	// their 2×2×2 blocks, which is the ramp at their own centres.
	const Eigen::Vector3d a(0.25, -0.5, 1.5);
	// Rotated and shifted, so that a mix-up of axes or a lost origin would show in the world
	// positions and not cancel out.
	const auto input = std::make_shared<SharedImageSet>(
	    GeometryTest::worldRamp({8, 8, 4}, {1, 1, 2}, GeometryTest::placement(35, {1, 1, 0}, {2, 3, 4}), a, 7.0));
	ResampleDimsOperation op(Eigen::Vector3i(4, 4, 2));
	const auto out = op.processImages(input);
	ASSERT_TRUE(out && out != input);
	const SharedImage& frame = *out->get(0);
	EXPECT_EQ(frame.descriptor().dimensions(), Eigen::Vector3i(4, 4, 2));
	// Extent over size on each axis: 8 · 1 / 4 = 2 in the plane and 4 · 2 / 2 = 4 across the
	// slices. The matrix below stays the same because the image keeps its centre.
	EXPECT_TRUE(frame.descriptor().spacing.isApprox(Eigen::Vector3d(2, 2, 4)));
	EXPECT_TRUE(frame.matrixToWorld().isApprox(input->get(0)->matrixToWorld()));
	// Both slices are compared, but only the inner columns and rows. Output column 1 covers input
	// columns 2 and 3, so its centre lies at input position 2.5.
	for (int z = 0; z < 2; ++z)
		for (int y = 1; y < 3; ++y)
			for (int x = 1; x < 3; ++x)
				EXPECT_NEAR(GeometryTest::stored(frame, x, y, z), a.dot(frame.pixelToWorld(Eigen::Vector3d(x, y, z))) + 7.0, 1e-9);
}

TEST(ResampleDimsOperation, SizesMustBePositiveBeforeAnythingElse)
{
	// One component that is not positive is enough, whichever axis it is on.
	for (const Eigen::Vector3i& dims : {Eigen::Vector3i(0, 64, 64), Eigen::Vector3i(-1, 64, 64), Eigen::Vector3i(64, 64, 0)})
	{
		ResampleDimsOperation op(dims);
		// Neither an empty set nor null gets past the size check, so a wrong parameter is reported
		// even when there is nothing to resample.
		EXPECT_EQ(operationError([&] { op.processImages(std::make_shared<SharedImageSet>()); }),
		          "[ML.ResampleDimsOperation] Incorrect 'target_dims' parameter");
		EXPECT_EQ(operationError([&] { op.processImages(nullptr); }), "[ML.ResampleDimsOperation] Incorrect 'target_dims' parameter");
	}
}

TEST(ResampleDimsOperation, PlanesBecomeVolumesAndBack)
{
	auto plane = floatSet({{4, 4, 1}});
	for (int y = 0; y < 4; ++y)
		for (int x = 0; x < 4; ++x)
			voxel<float>(*plane, x, y) = float(10 * y + x);
	ResampleDimsOperation op(Eigen::Vector3i(4, 4, 3));
	const auto volume = op.processImages(plane);
	ASSERT_EQ(dimsOf(*volume), Eigen::Vector3i(4, 4, 3));
	// The single slice has thickness 1; three slices share that extent, so each gets a third.
	EXPECT_NEAR(volume->get(0)->descriptor().spacing.z(), 1.0 / 3, 1e-12);
	for (int z = 0; z < 3; ++z)
		for (int y = 0; y < 4; ++y)
			for (int x = 0; x < 4; ++x)
				EXPECT_EQ(voxel<float>(*volume, x, y, z), float(10 * y + x)) << "every slice is the plane";
	// The way back averages three identical slices, so the plane's values must return unchanged:
	// voxel (3, 2) was written as 10 · 2 + 3 = 23.
	ResampleDimsOperation flatten(Eigen::Vector3i(4, 4, 1));
	const auto back = flatten.processImages(volume);
	EXPECT_EQ(dimsOf(*back), Eigen::Vector3i(4, 4, 1));
	EXPECT_EQ(voxel<float>(*back, 3, 2), 23.0f);
}

TEST(ResampleKeepingAspectRatioOperation, CombinationsAreCheckedWithTheirMessages)
{
	const std::string prefix = "[ML.ResampleKeepingAspectRatioOperation] ";
	const std::string required = "keep_aspect_ratio_wrt is required, accepted values are x, y or z.";
	struct Case
	{
		std::string wrt;
		std::optional<int> x, y, z;
		std::string message;
	};
	const std::optional<int> none;
	// An empty message marks an accepted combination. A single letter other than x, y or z is
	// named in the error, while longer texts such as "xy" get the same answer as no axis at all.
	// Giving all three sizes is accepted without an axis but refused with one, and "y" with x and
	// y both given is fine because the named axis has its size.
	const Case cases[] = {
	    {"", 1, 1, 1, ""},
	    {"", none, none, 5, ""},
	    {"y", 1, 100, none, ""},
	    {"x", 1, 1, 1,
	     "keep_aspect_ratio_wrt x was not needed since all of the target dimensions are specified. Please consider using ResampleDims "
	     "directly for better performance"},
	    {"X", 4, none, none, "keep_aspect_ratio_wrt X specified, but accepted values are x, y or z."},
	    {"z", 4, none, none, "Requested to keep aspect ratio with respect to z, but dimension for z was not specified"},
	    {"", 4, 4, none, required},
	    {"", none, none, none, required},
	    {"xy", 4, none, none, required},
	    {"width", 4, none, none, required},
	};
	for (const Case& c : cases)
	{
		// The constructor itself does the checking, so building a temporary is enough to provoke
		// the error.
		const std::string error = operationError([&] { ResampleKeepingAspectRatioOperation(c.wrt, c.x, c.y, c.z); });
		EXPECT_EQ(error, c.message.empty() ? "" : prefix + c.message) << "'" << c.wrt << "'";
	}
	// With just one size given, the axis follows from it: only z is set, so z becomes the
	// reference.
	const std::optional<char> z = ResampleKeepingAspectRatioOperation("", none, none, 5).determineKeepAspectRatioWrt();
	EXPECT_EQ(z, std::optional<char>('z'));
	// The two lookups check the axis letter themselves and do not rely on the constructor having
	// done so.
	EXPECT_EQ(operationError([] { ResampleKeepingAspectRatioOperation().getTargetDim('w'); }),
	          prefix + "Cannot return target dim for unknown axis: w");
	EXPECT_EQ(operationError([] { ResampleKeepingAspectRatioOperation().getReferenceDim('w', SharedImage(ImageDescriptor(PixelType::Float, 1, 1, 1, 1))); }),
	          prefix + "Cannot return reference dim for unknown axis: w");
}

TEST(ResampleKeepingAspectRatioOperation, EachFrameKeepsItsOwnProportions)
{
	const std::optional<int> none;
	struct Case
	{
		std::string wrt;
		std::optional<int> x, y, z;
		std::vector<Eigen::Vector3i> frames;
		std::vector<Eigen::Vector3i> expected;
	};
	// The scale is the target size over the frame's own size on the reference axis, computed anew
	// for each frame. In the last case x = 6 gives 6 / 12 = 0.5 for the first frame, so 6 rows
	// become 3 and the one slice truncates to 0 and is clamped to 1. The second frame has 6 / 3 =
	// 2, so 9 rows become 18 and its single slice becomes 2. The third has scale 1 and keeps its
	// size.
	const Case cases[] = {
	    // s = 100 / 400: 200 · s = 50; the slice product 0.25 truncates to 0 and is clamped to 1.
	    {"y", none, 100, none, {{200, 400, 1}}, {{50, 100, 1}}},
	    // 999 · (1 / 10) = 99.9 truncates to 99.
	    {"y", none, 1, none, {{999, 10, 1}}, {{99, 1, 1}}},
	    {"", none, none, 2, {{8, 6, 4}}, {{4, 3, 2}}},
	    // A given size is taken as it is, clamped to 1.
	    {"x", 4, 0, none, {{8, 6, 4}}, {{4, 1, 2}}},
	    {"x", 6, none, none, {{12, 6, 1}, {3, 9, 1}, {6, 6, 3}}, {{6, 3, 1}, {6, 18, 2}, {6, 6, 3}}},
	};
	for (const Case& c : cases)
	{
		ResampleKeepingAspectRatioOperation op(c.wrt, c.x, c.y, c.z);
		const auto input = floatSet(c.frames);
		const auto out = op.processImages(input);
		ASSERT_EQ(out->size(), int(c.expected.size()));
		for (int i = 0; i < out->size(); ++i)
			EXPECT_EQ(dimsOf(*out, i), c.expected[size_t(i)]) << "frame " << i;
		EXPECT_EQ(dimsOf(*input), c.frames[0]) << "the input stays";
	}
}

TEST(ResampleKeepingAspectRatioOperation, SizesScaledBeyondAnIntAreRefusedNamingThem)
{
	// s = 2e9 / 2: 3 columns and 1 slice would be 3e9 and 1e9, which an int wraps; refused before anything is allocated.
	const std::optional<int> none;
	ResampleKeepingAspectRatioOperation op("y", none, 2000000000, none);
	// Caught by hand because the text matters as well as the type. An exception of another type
	// would leave the test body and fail it.
	try
	{
		op.processImages(floatSet({{3, 2, 1}}));
		ADD_FAILURE() << "no refusal";
	}
	catch (const std::bad_alloc& e)
	{
		// rfind with position 0 is a "starts with" test, so the end of the message is left open.
		// The sizes must appear unwrapped, as 3e9 and not as a negative int.
		EXPECT_EQ(std::string(e.what()).rfind("Cannot allocate an image of 3000000000 x 2000000000 x 1000000000 pixels x 1 channel of ", 0), 0u)
		    << e.what();
	}
}

TEST(ResampleKeepingAspectRatioOperation, ConfiguredFromTheRegistry)
{
	// No keys: every dimension 1, every frame 1 × 1 × 1.
	std::unique_ptr<Operation> plain = registeredOperations().create("ResampleKeepingAspectRatio", std::nullopt);
	ASSERT_TRUE(plain);
	EXPECT_EQ(dimsOf(*plain->process(floatSet({{5, 7, 3}}))), Eigen::Vector3i(1, 1, 1));
	// An empty value leaves an axis free.
	Properties p;
	p.setParam("keep_aspect_ratio_wrt", std::string("x"));
	p.setParam("target_dim_x", 4);
	p.setParam("target_dim_y", std::string(""));
	p.setParam("target_dim_z", std::string(""));
	std::unique_ptr<Operation> configured = registeredOperations().create("ResampleKeepingAspectRatio", p);
	ASSERT_TRUE(configured);
	// x gives the scale 4 / 8 = 0.5, and the two free axes follow: 2 · 0.5 = 1 and 6 · 0.5 = 3.
	EXPECT_EQ(dimsOf(*configured->process(floatSet({{8, 2, 6}}))), Eigen::Vector3i(4, 1, 3));
	// A refused combination gives no operation.
	p.setParam("keep_aspect_ratio_wrt", std::string("z"));
	// target_dim_z is still the empty text from above, so the reference axis has no size.
	EXPECT_FALSE(registeredOperations().create("ResampleKeepingAspectRatio", p));
	Properties dims;
	dims.setParam("target_dims", Eigen::Vector3i(2, 3, 1));
	std::unique_ptr<Operation> resampleDims = registeredOperations().create("ResampleDims", dims);
	ASSERT_TRUE(resampleDims);
	EXPECT_EQ(dimsOf(*resampleDims->process(floatSet({{8, 2, 1}}))), Eigen::Vector3i(2, 3, 1));
	EXPECT_FALSE(registeredOperations().create("ResampleDims", Properties())) << "target_dims is required";
}

TEST(ResampleKeepingAspectRatioDeathTest, TheAdviceIsLoggedOncePerProcessWhateverTheThreads)
{
	// A fresh process, so that no earlier test has given the advice yet.
	::testing::FLAGS_gtest_death_test_style = "threadsafe";
	// The child process reports the number of captured messages as its exit code, so code 1 means
	// exactly one message. Eight threads with three calls each make 24 chances to log it. The
	// capture has to live inside the child, and the threads are joined before the count is read.
	// _Exit ends the child at once, without running static destructors or exit handlers, and the
	// empty pattern accepts any error output.
	EXPECT_EXIT(
	    {
		    Log::ScopedCapture capture;
		    std::vector<std::thread> threads;
		    for (int t = 0; t < 8; ++t)
			    threads.emplace_back(
			        []
			        {
				        // All three sizes and no axis: the combination that is accepted but draws
				        // the advice.
				        ResampleKeepingAspectRatioOperation op("", 2, 2, 1);
				        for (int i = 0; i < 3; ++i)
					        op.processImages(floatSet({{4, 4, 1}}));
			        });
		    for (std::thread& t : threads)
			    t.join();
		    std::_Exit(capture->count(kAllThree));
	    },
	    ::testing::ExitedWithCode(1), "");
}

class ResampleDimsOnGpu : public GlTest::GlFixture
{
};

TEST_F(ResampleDimsOnGpu, ChangingTheDimensionalityFallsBackToTheCpu)
{
	struct Case
	{
		Eigen::Vector3i input, target;
		bool fallback;
	};
	// The fallback is due when exactly one of input and target has a single slice. Going from 4
	// slices to 2 changes the size but not the dimensionality, so it stays on the GPU.
	const Case cases[] = {
	    {{6, 6, 1}, {3, 3, 1}, false},
	    {{6, 6, 1}, {3, 3, 4}, true},
	    {{6, 6, 4}, {3, 3, 1}, true},
	    {{6, 6, 4}, {3, 3, 2}, false},
	};
	for (const Case& c : cases)
	{
		// A new capture for each case, so the count starts from zero and an earlier fallback is
		// not counted again.
		Log::ScopedCapture capture;
		auto input = floatSet({c.input});
		// Values repeat with period 7, which fits none of the image widths, so neighbours differ
		// along rows and columns.
		for (int i = 0; i < c.input.prod(); ++i)
			static_cast<float*>(input->get(0)->mem()->data())[i] = float(i % 7);
		ResampleDimsOperation gpu(c.target);
		gpu.setComputingDevice(ComputingDevice::ForceGPU);
		ResampleDimsOperation cpu(c.target);
		cpu.setComputingDevice(ComputingDevice::ForceCPU);
		const auto onGpu = gpu.processImages(input);
		const auto onCpu = cpu.processImages(input);
		// Counted after both runs, so the single message also shows that the operation forced to
		// the CPU stays silent.
		EXPECT_EQ(capture->count(kFallback), c.fallback ? 1 : 0) << c.target.transpose();
		ASSERT_EQ(dimsOf(*onGpu), c.target);
		// Byte for byte, without tolerance. In the cases without a fallback this compares two
		// different implementations.
		EXPECT_TRUE(sameBytes(*onGpu->get(0), *onCpu->get(0))) << "both devices agree";
		// Switched on only now, because from here on the fallback throws instead of logging, and
		// the comparison above would have no GPU result.
		gpu.setErrorOnUnexpectedBehaviour(true);
		if (c.fallback)
		{
			EXPECT_EQ(operationError([&] { gpu.processImages(input); }), std::string("[ML.ResampleDimsOperation] ") + kFallback);
		}
	}
}
