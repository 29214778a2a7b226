#pragma once

#include "host/imaging/DeviceStrategy.h"
#include "ml/support/Enums.h"

#include <functional>
#include <string>

namespace Quorvane
{
	class SharedImageSet;
}

namespace Quorvane::ML
{
	/// The devices an operation has paths for, declared as data (Operation::supportedDevices). The base
	/// resolves the device setting against it in one place (Operation::deviceFor), which raises the messages
	/// of a setting the operation has no path for.
	struct DeviceSupport
	{
		/// Whether a GPU path exists. Without one every setting runs on the CPU: ForceGPU fails with
		/// forcedGpuText, and with warnsOnDownload the GPU-if settings warn once (downloadWarning).
		bool gpu = true;
		/// The GPU path takes more than four channels, in batches of four.
		bool channelBatches = false;
		std::string forcedGpuText;
		bool warnsOnDownload = false;
		/// Not empty for an operation that refuses ForceCPU: it fails with this text.
		std::string forcedCpuText;

		/// CPU and GPU paths, the GPU one optionally taking channel batches.
		static DeviceSupport cpuAndGpu(bool channelBatches = false);
		static DeviceSupport cpuOnly(std::string forcedGpuText, bool warnsOnDownload);
		/// Both paths, but ForceCPU is refused.
		static DeviceSupport refusingCpu(std::string forcedCpuText);
	};

	/// The usual forced-GPU text of an operation without a GPU path.
	extern const char* const notImplementedOnGpu;
	/// The warning of the GPU-if settings for an operation without a GPU path that declares it.
	extern const char* const downloadWarning;

	/// Where work of an operation with the device setting runs for the images: CPU or GPU. ForceGPU takes the
	/// GPU; the GPU-if settings take it only where OpenGL serves them (GL::ContextManager::gpuForDefaults: a
	/// hardware renderer, or the software one chosen with QUORVANE_GL_SOFTWARE=1), GPUIfGlImage only for images
	/// that already live there. An image the GPU path cannot take (more than 4 channels unless
	/// allowed, 1-D, double, 32-bit integers) gives CPU after one call of onFallback with the reason.
	ImageMath::DeviceStrategy resolveDevice(ComputingDevice device, const SharedImageSet* images, bool allowManyChannels,
	                                        std::function<void(std::string&&)>&& onFallback);
} // namespace Quorvane::ML
