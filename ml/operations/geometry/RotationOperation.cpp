#include "ml/operations/geometry/RotationOperation.h"

#include "host/imaging/Pose.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/BakeTransformationAlgorithm.h"
#include "ml/framework/OperationFactory.h"

#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Quorvane::ML
{
	namespace
	{
		bool invertible(const Eigen::Matrix4d& m)
		{
			return m.allFinite() && std::abs(m.topLeftCorner<3, 3>().determinant()) > 1e-12;
		}

		/// The grid a turned frame is resampled onto: the frame's own grid (directions, spacing, centre), with
		/// adjustSize sized along its own axes to hold the whole turned frame (a row turned by 90° becomes a column).
		ImageDescriptorWorld ownGrid(const SharedImage& before, const Eigen::Matrix4d& turned, bool adjustSize)
		{
			ImageDescriptorWorld grid = before.descriptorWorld();
			if (!adjustSize)
				return grid;
			// The turned frame's image axes in the old frame's image axes (both in mm about the same centre).
			const Eigen::Matrix3d b = before.matrix().topLeftCorner<3, 3>() * turned.topLeftCorner<3, 3>().inverse();
			const ImageDescriptor& d = before.descriptor();
			const Eigen::Vector3d extent = d.extent();
			Eigen::Vector3i dims = d.dimensions();
			for (int a = 0; a < 3; ++a)
			{
				double width = 0.0;
				for (int k = 0; k < 3; ++k)
					width += std::abs(b(a, k)) * extent[k];
				const double needed = std::ceil(width / d.spacing[a] - 1e-6);
				if (std::isfinite(needed) && needed < 1e9)
					dims[a] = std::max(1, int(needed));
			}
			grid.descriptor.setDimensions(dims);
			return grid;
		}
	} // namespace

	RotationOperation::RotationOperation(const Eigen::Vector3d& angles, bool adjustSize, bool applyNow)
	    : MatrixBasedOperation("RotationOperation")
	{
		p_angles = angles;
		p_adjustSize = adjustSize;
		p_applyNow = applyNow;
		setManuallyConfiguredParameters({&p_angles});
	}

	RotationOperation::~RotationOperation() = default;

	bool RotationOperation::configure(const Properties& properties)
	{
		Eigen::Vector3d angles;
		double single = 0.0;
		if (properties.param("angles", angles))
			p_angles = angles;
		else if (properties.param("angles", single))
			p_angles = Eigen::Vector3d(0.0, 0.0, single);
		// Absent and optional (a random rotation draws the angles): the angles stay.
		else if (properties.contains("angles") || p_angles.required() == ParamRequired::Yes)
		{
			configFailed("angles");
			return false;
		}
		return MatrixBasedOperation::configure(properties);
	}

	Properties RotationOperation::configuration() const
	{
		Properties p = MatrixBasedOperation::configuration();
		p.setParam("angles", p_angles.value());
		return p;
	}

	Eigen::Matrix4d RotationOperation::opMatrix(int) const
	{
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		m.topLeftCorner<3, 3>() = Pose::eulerToMat(p_angles.value());
		return m;
	}

	std::shared_ptr<SharedImageSet> RotationOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (!images)
			return nullptr;
		const bool applyNow = p_applyNow.value();
		if (m_computingDevice == ComputingDevice::ForceCPU && applyNow)
			throwOperationError("was forced to run on CPU but is not yet implemented. Please change the computing device or set "
			                    "apply_now to False.");
		// Baking turns a copy, so the caller's set keeps its matrices whatever happens.
		std::shared_ptr<SharedImageSet> target = applyNow ? std::shared_ptr<SharedImageSet>(images->clone()) : images;
		const Eigen::Matrix4d m = opMatrix(-1);
		for (int i = 0; i < target->size(); ++i)
			target->setMatrix(newImageMatrix(i, m, false), i);
		if (!applyNow)
			return target;

		// The turned content is resampled back onto each frame's own grid, as a scaling is: a turn by 0 changes
		// nothing, and the arrays keep their directions whatever the world axes are.
		std::vector<ImageDescriptorWorld> grids;
		for (int i = 0; i < target->size(); ++i)
		{
			if (!invertible(images->get(i)->matrix()) || !invertible(target->get(i)->matrix()))
				throwOperationError("Impossible to apply the rotation to this input image.");
			grids.push_back(ownGrid(*images->get(i), target->get(i)->matrix(), p_adjustSize.value()));
		}
		if (grids.empty())
			return target;
		const ImageMath::DeviceStrategy device = deviceFor(target.get());
		if (device != ImageMath::CPU)
			requireOpenGl();
		if (!m_bake)
			m_bake = std::make_unique<BakeTransformationAlgorithm>(target.get());
		m_bake->setInput(target.get());
		m_bake->setNearestInterpolation(target->modality() == Data::LABEL);
		m_bake->setCreateNew(true);
		m_bake->setAdjustSize(p_adjustSize.value());
		m_bake->setTargetGrids(std::move(grids));
		m_bake->setDevice(device);
		m_bake->compute();
		std::unique_ptr<SharedImageSet> baked = m_bake->takeOutput().extractFirstImage();
		m_bake->setInput(nullptr);
		m_bake->setTargetGrids({});
		if (!baked)
			throwOperationError("Impossible to apply the rotation to this input image.");
		return baked;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(RotationOperation);
