/*
 * These tests check how operations choose between CPU and GPU, and that no GL context is made
 * before a GPU run needs one. The first runs real clips in a child process and reports through its
 * exit code. The others call deviceFor() directly and compare the exception texts and warnings
 * with a table. A setting without a path either throws on each call or falls back to the CPU, in
 * some operations with a warning that is logged once.
 */
#include "ml/fixtures/OperationTestUtils.h"

#include "QvPaths.h"
#include "host/core/Log.h"
#include "host/core/PluginLoader.h"
#include "host/gl/ContextManager.h"
#include "ml/support/ComputingDevice.h"
#include "ml/operations/channels/AddPositionChannelOperation.h"
#include "ml/operations/geometry/ConvertVolumeToSlicesOperation.h"
#include "ml/operations/geometry/EnsureExplicitMaskOperation.h"
#include "ml/operations/intensity/ClipOperation.h"
#include "ml/operations/intensity/HighPassOperation.h"
#include "ml/operations/labels/ConvolutionalCRFOperation.h"
#include "ml/operations/labels/KeepLargestComponentOperation.h"
#include "ml/support/Exceptions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	// Searched for as part of the log message, and used as the end of the exception text in the
	// last test.
	const std::string download = "not implemented on GPU, downloading image to CPU.";

	/// What an operation without a path for a setting does: the error thrown, or the warning logged once.
	struct Declared
	{
		const char* what;
		std::function<std::unique_ptr<Operation>()> make;
		ComputingDevice device;
		std::string error;   ///< the whole exception text; empty: resolves to the CPU
		std::string warning; ///< logged once; empty: nothing
	};

	// Each call builds a new operation, so a row does not inherit a warning that another row's
	// operation has already given.
	template <typename T> std::function<std::unique_ptr<Operation>()> maker()
	{
		return [] { return std::make_unique<T>(); };
	}

	/// Loads the plug-in as a host does and runs a clip on each device; the number of failed checks, each printed.
	int contextOnlyForTheGpuRun()
	{
		GL::ContextManager& gl = GL::ContextManager::get();
		int failures = 0;
		// Failures are counted and printed instead of raised as test assertions, because the
		// parent process sees only the exit code.
		auto check = [&failures](bool ok, const char* what)
		{
			if (!ok)
			{
				std::fprintf(stderr, "FAILED: %s\n", what);
				++failures;
			}
		};
		PluginLoader loader;
		std::string error;
		check(loader.load(QV_ML_PLUGIN_FILE, &error) != nullptr, "the plug-in loads");
		// This has to come before the first run, which may rightly make a context.
		check(!gl.contextMade(), "a context after the plug-in's init");
		// Asking for the renderer must not make a context itself: the check after the loop would
		// find it on a software renderer.
		const bool software = gl.renderer() == GL::Renderer::Software;
		for (ComputingDevice device : {ComputingDevice::ForceCPU, ComputingDevice::GPUIfOpenGl, ComputingDevice::GPUIfGlImage})
		{
			ClipOperation clip(0.0f, 10.0f);
			clip.setComputingDevice(device);
			// A new set for each device, so a GPU copy made in one run cannot be taken for the
			// work of the next.
			const auto set = makeSet(1, 8, 8, 8);
			clip.processImages(set);
			// After ForceCPU there must never be a GPU copy. After the two GPU-if settings it is
			// ruled out only on a software renderer, where they too must run on the CPU; with
			// other renderers this check accepts either outcome.
			check((device != ComputingDevice::ForceCPU && !software) || !set->get(0)->hasGl(), "a GPU copy after a CPU run");
		}
		check(!software || !gl.contextMade(), "a context after the CPU runs on a software renderer");
		// Without a renderer the forced GPU run below cannot work, so the result so far is final.
		if (gl.renderer() == GL::Renderer::None)
			return failures;
		ClipOperation forced(0.0f, 10.0f);
		forced.setComputingDevice(ComputingDevice::ForceGPU);
		const auto set = makeSet(1, 8, 8, 8);
		forced.processImages(set);
		// The result must be in the GL copy and not yet in memory, which shows that the clip did
		// not quietly run on the CPU.
		check(set->get(0)->isGlNewer(), "the forced run on the GPU");
		check(gl.contextMade(), "no context after the forced GPU run");
		return failures;
	}
} // namespace

// The child's exit code is the number of failed checks, so 0 means that all passed. Output is
// flushed by hand first, since _Exit need not write out buffered streams.
TEST(DeviceSupport, AContextIsMadeOnlyWhenAGpuPathNeedsIt)
{
	// In a process of its own, so that no earlier test has made a context yet.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// _Exit: the child's static destructors (the Qt application's among them) have nothing to check.
	EXPECT_EXIT(
	    {
		    const int failures = contextOnlyForTheGpuRun();
		    std::fflush(nullptr);
		    std::_Exit(failures);
	    },
	    ::testing::ExitedWithCode(0), "");
}

TEST(DeviceSupport, TheBaseRaisesEachOperationsDeclaredTextsInOnePlace)
{
	const std::string forced = "was forced to run on GPU but is not implemented for that yet.";
	// The texts are compared whole, including the double space for volume to slices and the
	// capital letter for the CRF. The CRF and the explicit mask fall back without a warning, while
	// the others with a fallback row announce the download. High pass is the reverse case: it has
	// a GPU path only, so ForceCPU is what it refuses.
	const std::vector<Declared> rows = {
	    {"position channel, forced", maker<AddPositionChannelOperation>(), ComputingDevice::ForceGPU,
	     "[ML.AddPositionChannelOperation] " + forced, ""},
	    {"position channel, GL image", maker<AddPositionChannelOperation>(), ComputingDevice::GPUIfGlImage, "", download},
	    {"position channel, OpenGL", maker<AddPositionChannelOperation>(), ComputingDevice::GPUIfOpenGl, "", download},
	    {"position channel, CPU", maker<AddPositionChannelOperation>(), ComputingDevice::ForceCPU, "", ""},
	    {"largest component, forced", maker<KeepLargestComponentOperation>(), ComputingDevice::ForceGPU,
	     "[ML.KeepLargestComponentOperation] " + forced, ""},
	    {"largest component, OpenGL", maker<KeepLargestComponentOperation>(), ComputingDevice::GPUIfOpenGl, "", download},
	    {"volume to slices, forced", maker<ConvertVolumeToSlicesOperation>(), ComputingDevice::ForceGPU,
	     "[ML.ConvertVolumeToSlicesOperation]  " + forced, ""},
	    {"volume to slices, GL image", maker<ConvertVolumeToSlicesOperation>(), ComputingDevice::GPUIfGlImage, "", download},
	    {"CRF, forced", maker<ConvolutionalCRFOperation>(), ComputingDevice::ForceGPU,
	     "[ML.ConvolutionalCRFOperation] Was forced to run on GPU but is not implemented for that yet.", ""},
	    {"CRF, OpenGL", maker<ConvolutionalCRFOperation>(), ComputingDevice::GPUIfOpenGl, "", ""},
	    {"explicit mask, forced", maker<EnsureExplicitMaskOperation>(), ComputingDevice::ForceGPU,
	     "[ML.EnsureExplicitMaskOperation] " + forced, ""},
	    {"explicit mask, GL image", maker<EnsureExplicitMaskOperation>(), ComputingDevice::GPUIfGlImage, "", ""},
	    {"high pass, CPU", maker<HighPassOperation>(), ComputingDevice::ForceCPU,
	     "[ML.HighPassOperation] HighPass was forced to run on CPU but is not implemented for that yet. It runs with 'device' left out "
	     "(GPUIfOpenGl) or set to GPUIfGlImage or ForceGPU.",
	     ""},
	};
	const auto set = makeSet(1, 4, 4);
	for (const Declared& row : rows)
	{
		SCOPED_TRACE(row.what);
		Log::ScopedCapture capture;
		std::unique_ptr<Operation> op = row.make();
		op->setComputingDevice(row.device);
		// rfind with position 0 tests for a prefix, so GPU support is expected for the high pass
		// row and for no other.
		EXPECT_EQ(op->supportedDevices().gpu, std::string(row.what).rfind("high pass", 0) == 0);
		// The second call shows the difference between the two outcomes: an error is thrown again,
		// but a warning is not repeated.
		for (int call = 0; call < 2; ++call)
		{
			if (!row.error.empty())
			{
				try
				{
					op->deviceFor(set.get());
					// Reached only if deviceFor() returned, which would otherwise let the row pass
					// without comparing a text.
					ADD_FAILURE() << "no exception";
				}
				catch (const OperationException& e)
				{
					EXPECT_EQ(std::string(e.what()), row.error);
				}
			}
			else
				EXPECT_EQ(op->deviceFor(set.get()), ImageMath::CPU);
		}
		// Counted over both calls, so a warning per call would give 2.
		EXPECT_EQ(capture->count(download), row.warning.empty() ? 0 : 1) << "warned once, whatever the number of calls";
	}
}

TEST(DeviceSupport, TheDownloadWarningIsAnErrorUnderTheErrorSetting)
{
	// No device is set, so this also shows that the default setting asks for the GPU and leads to
	// the download case.
	AddPositionChannelOperation op;
	op.setErrorOnUnexpectedBehaviour(true);
	const auto set = makeSet(1, 4, 4);
	try
	{
		op.deviceFor(set.get());
		ADD_FAILURE() << "no exception";
	}
	catch (const OperationException& e)
	{
		// The text is the same as the warning's, with the operation's category in front.
		EXPECT_EQ(std::string(e.what()), "[ML.AddPositionChannelOperation] " + download);
	}
}
