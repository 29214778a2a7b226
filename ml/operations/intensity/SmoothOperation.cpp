/*
 * Smooths images with a Gaussian whose half size per axis comes from configure or from code.
 * processImages checks that size and hands the set to smoothOnGpu or smoothOnCpu, as deviceFor
 * decides. Both get their kernel from setKernelSizes, with the spacing of img(-1) standing for the
 * whole set. The CPU path overwrites the frames and returns the same set, while the GPU path
 * returns the filter's output, so callers must use the returned set.
 */
#include "ml/operations/intensity/SmoothOperation.h"

#include "host/core/Log.h"
#include "host/imagemath/algorithms/GlFilterSet.h"
#include "host/imaging/DataList.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/GaussFilters.h"
#include "ml/framework/OperationFactory.h"
#include "ml/operations/intensity/IntensityOperation.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace Quorvane::ML
{
	SmoothOperation::SmoothOperation(const Eigen::Vector3d& halfKernelSize, bool kernelSizeInMm)
	    : Operation("SmoothOperation", ProcessingPolicy::EverythingButLabels)
	{
		p_halfKernelSize = halfKernelSize;
		p_kernelSizeInMm = kernelSizeInMm;
		// configure and configuration handle this parameter themselves, because it may be given as
		// three numbers or as one.
		setManuallyConfiguredParameters({&p_halfKernelSize});
	}

	SmoothOperation::SmoothOperation(double halfKernelSize, bool kernelSizeInMm)
	    : SmoothOperation(Eigen::Vector3d::Constant(halfKernelSize), kernelSizeInMm)
	{
	}

	// Defined here because the header only declares GlFilterSet, and the unique_ptr needs the
	// complete type to delete it.
	SmoothOperation::~SmoothOperation() = default;

	std::string SmoothOperation::sizeError(const std::string& key, const std::vector<double>& values)
	{
		// The finite check comes first; its message wins when a size list has both kinds of fault.
		if (std::string error = IntensityOperation::finiteError(key, values); !error.empty())
			return error;
		return negativeValueError(key, values);
	}

	bool SmoothOperation::configure(const Properties& properties)
	{
		Eigen::Vector3d size;
		double one = 0.0;
		std::optional<Eigen::Vector3d> given;
		if (properties.param("half_kernel_size", size))
			given = size;
		else if (properties.param("half_kernel_size", one))
			given = Eigen::Vector3d::Constant(one);
		// Absent and optional (a random smoothing draws the size): the size stays.
		else if (properties.contains("half_kernel_size") || p_halfKernelSize.required() == ParamRequired::Yes)
		{
			// Reached when the key is there but reads neither as three numbers nor as one, or when
			// it is missing although required.
			configFailed("half_kernel_size");
			return false;
		}
		if (given)
		{
			// Refused here, so that neither device's kernel check reports a negative size as another fault.
			if (!valuesAccepted(sizeError("half_kernel_size", {given->x(), given->y(), given->z()})))
				return false;
			// Assigned only after the check, so a refused size leaves the previous one in place.
			p_halfKernelSize = *given;
		}
		return Operation::configure(properties);
	}

	Properties SmoothOperation::configuration() const
	{
		Properties p = Operation::configuration();
		p.setParam("half_kernel_size", p_halfKernelSize.value());
		return p;
	}

	std::shared_ptr<SharedImageSet> SmoothOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (!images)
			return nullptr;
		// A size set from code passes the check of the configuration too.
		const Eigen::Vector3d half = p_halfKernelSize.value();
		if (const std::string error = sizeError("half_kernel_size", {half.x(), half.y(), half.z()}); !error.empty())
			throwOperationError("Invalid kernel size: " + error);
		return deviceFor(images.get()) != ImageMath::CPU ? smoothOnGpu(images) : smoothOnCpu(std::move(images));
	}

	bool SmoothOperation::setKernelSizes(GlSmoothingFilter& filter, const Eigen::Vector3d& spacing) const
	{
		const Eigen::Vector3d half = p_halfKernelSize.value();
		// The full length is one voxel plus the half size on both sides: a half size of 1 mm at a
		// spacing of 0.5 mm gives 2.5 mm, the length of 5 voxels.
		if (p_kernelSizeInMm.value())
			return filter.setKernelSize(Eigen::Vector3d(spacing + 2.0 * half), spacing);
		Eigen::Vector3i sizes;
		// A half size of 1.2 rounds up to 2 and gives a kernel of 5. The bound of 1e9 keeps 2 · h
		// + 1 within an int; anything beyond it, or not finite, becomes -1 to mark it as unusable.
		for (int a = 0; a < 3; ++a)
			sizes[a] = std::isfinite(half[a]) && std::abs(half[a]) < 1e9 ? 2 * static_cast<int>(std::ceil(half[a])) + 1 : -1;
		return filter.setKernelSize(sizes);
	}

	std::shared_ptr<SharedImageSet> SmoothOperation::smoothOnGpu(const std::shared_ptr<SharedImageSet>& images) const
	{
		if (!m_filterSet)
			m_filterSet = std::make_unique<GlFilterSet>(nullptr, GlFilterSet::Smoothing, nullptr);
		GlSmoothingFilter& filter = *m_filterSet->filter();
		DataList input{images.get()};
		m_filterSet->setInput(input);
		if (!setKernelSizes(filter, images->img(-1)->descriptor().spacing))
			throwOperationError("Invalid kernel size");
		m_filterSet->compute();
		OwningDataList output = m_filterSet->takeOutput();
		// The filter set is kept for the next run, so its input list is emptied once the output
		// has been taken.
		m_filterSet->setInput(DataList());
		return output.extractFirstImage(Data::Kind(0), Data::Modality(0));
	}

	std::shared_ptr<SharedImageSet> SmoothOperation::smoothOnCpu(std::shared_ptr<SharedImageSet> images) const
	{
		// The kernel of each axis in pixels, from the spacing of the set's selected image, by the rule the GPU path
		// uses: one file smooths alike on both.
		GlSmoothingFilter sizes;
		// The result is only acted on inside the loop, after the pixel type check, so a first
		// frame that is not float is reported before a bad kernel.
		const bool valid = setKernelSizes(sizes, images->img(-1)->descriptor().spacing);
		const Eigen::Vector3i k = sizes.kernelSize();
		for (int i = 0; i < images->size(); ++i)
		{
			SharedImage& frame = *images->get(i);
			const ImageDescriptor& d = frame.descriptor();
			if (d.pixelType != PixelType::Float)
				throwPixelTypeError("Input image is not float", d.pixelType);
			if (!valid)
				throwOperationError("Invalid kernel size");
			// A single slice is filtered in 2D and its z kernel is ignored, whatever half size was
			// given for z.
			const bool planar = d.slices <= 1 && d.height >= 2;
			// Only the axes that are smoothed must be longer than their kernel.
			const Eigen::Vector3i dims = d.dimensions();
			for (int a = 0; a < (planar ? 2 : 3); ++a)
				if (k[a] > 1 && dims[a] <= k[a] && (a < 2 || d.slices >= 2))
				{
					// The largest half size this axis takes, in the unit the user gave.
					const int most = std::max(0, (dims[a] - 2) / 2);
					const double spacing = images->img(-1)->descriptor().spacing[a];
					const std::string limit = p_kernelSizeInMm.value()
					                              ? fmt::format("{:g} mm (its spacing is {:g} mm)", most * spacing, spacing)
					                              : fmt::format("{} pixel{}", most, most == 1 ? "" : "s");
					throwOperationError(
					    fmt::format("Kernel size is too large, please decrease it. The kernel along {0} of {1} pixels (2 x {2} "
					                "+ 1) must be shorter than that axis of frame {3}, of {4} x {5} x {6} pixels: the half "
					                "kernel size along {0} may be {7} at most.",
					                "xyz"[a], k[a], (k[a] - 1) / 2, i, d.width, d.height, d.slices, limit));
				}
			float* pixels = static_cast<float*>(frame.mem()->data());
			// The filter reads neighbours from this copy, since writing in place would feed it
			// pixels already smoothed.
			const std::vector<float> copy(pixels, pixels + d.numberOfElements());
			if (planar)
				Filters::gaussFilter2d(copy.data(), pixels, d.width, d.height, d.channels, k, Filters::RepeatEdge);
			else
				Filters::gaussFilter3d(copy.data(), pixels, d.width, d.height, d.slices, d.channels, k, Filters::RepeatEdge);
			// The pixels were written through a raw pointer, so the frame has to be told that its
			// main memory changed.
			frame.setDirtyMem();
		}
		return images;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(SmoothOperation);
