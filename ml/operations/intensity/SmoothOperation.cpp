#include "ml/operations/intensity/SmoothOperation.h"

#include "host/core/Log.h"
#include "host/imagemath/algorithms/GlFilterSet.h"
#include "host/imaging/DataList.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/GaussFilters.h"
#include "ml/framework/OperationFactory.h"
#include "ml/operations/intensity/IntensityOperation.h"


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
		setManuallyConfiguredParameters({&p_halfKernelSize});
	}

	SmoothOperation::SmoothOperation(double halfKernelSize, bool kernelSizeInMm)
	    : SmoothOperation(Eigen::Vector3d::Constant(halfKernelSize), kernelSizeInMm)
	{
	}

	SmoothOperation::~SmoothOperation() = default;

	std::string SmoothOperation::sizeError(const std::string& key, const std::vector<double>& values)
	{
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
			configFailed("half_kernel_size");
			return false;
		}
		if (given)
		{
			// Refused here, so that neither device's kernel check reports a negative size as another fault.
			const std::string error = sizeError("half_kernel_size", {given->x(), given->y(), given->z()});
			if (!error.empty())
			{
				QV_LOG_ERROR(logCategory(), "{}", error);
				return false;
			}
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

	std::shared_ptr<SharedImageSet> SmoothOperation::smoothOnGpu(const std::shared_ptr<SharedImageSet>& images) const
	{
		if (!m_filterSet)
			m_filterSet = std::make_unique<GlFilterSet>(nullptr, GlFilterSet::Smoothing, nullptr);
		GlSmoothingFilter& filter = *m_filterSet->filter();
		DataList input{images.get()};
		m_filterSet->setInput(input);
		const Eigen::Vector3d half = p_halfKernelSize.value();
		bool accepted;
		if (p_kernelSizeInMm.value())
		{
			const Eigen::Vector3d spacing = images->img(-1)->descriptor().spacing;
			accepted = filter.setKernelSize(Eigen::Vector3d(spacing + 2.0 * half), spacing);
		}
		else
		{
			Eigen::Vector3i sizes;
			for (int a = 0; a < 3; ++a)
				sizes[a] = std::isfinite(half[a]) && std::abs(half[a]) < 1e9 ? 2 * static_cast<int>(std::ceil(half[a])) + 1 : -1;
			accepted = filter.setKernelSize(sizes);
		}
		if (!accepted)
			throwOperationError("Invalid kernel size");
		m_filterSet->compute();
		OwningDataList output = m_filterSet->takeOutput();
		m_filterSet->setInput(DataList());
		return output.extractFirstImage(Data::Kind(0), Data::Modality(0));
	}

	std::shared_ptr<SharedImageSet> SmoothOperation::smoothOnCpu(std::shared_ptr<SharedImageSet> images) const
	{
		const Eigen::Vector3d half = p_halfKernelSize.value();
		for (int i = 0; i < images->size(); ++i)
		{
			SharedImage& frame = *images->get(i);
			const ImageDescriptor& d = frame.descriptor();
			if (d.pixelType != PixelType::Float)
				throwPixelTypeError("Input image is not float", d.pixelType);
			if (half.minCoeff() != half.maxCoeff())
				throwOperationError("Anisotropic smoothing is not supported on CPU.");
			const double h = p_kernelSizeInMm.value() ? half.x() / images->img(-1)->descriptor().spacing.minCoeff() : half.x();
			const int k = 2 * static_cast<int>(std::ceil(h)) + 1;
			if (!(h >= 0.0) || d.width <= k || d.height <= k || (d.slices >= 2 && d.slices <= k))
				throwOperationError("Kernel size is too large, please decrease it.");
			float* pixels = static_cast<float*>(frame.mem()->data());
			const std::vector<float> copy(pixels, pixels + d.numberOfElements());
			if (d.slices <= 1 && d.height >= 2)
				Filters::gaussFilter2d(copy.data(), pixels, d.width, d.height, d.channels, k, Filters::RepeatEdge);
			else
				Filters::gaussFilter3d(copy.data(), pixels, d.width, d.height, d.slices, d.channels, k, Filters::RepeatEdge);
			frame.setDirtyMem();
		}
		return images;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(SmoothOperation);
