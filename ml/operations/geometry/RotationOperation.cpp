#include "ml/operations/geometry/RotationOperation.h"

#include "host/imaging/Pose.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/BakeTransformationAlgorithm.h"
#include "ml/framework/OperationFactory.h"

#include <Eigen/LU>

namespace Quorvane::ML
{
	namespace
	{
		/// Every frame matrix of the set is finite and invertible, none turns its axes: baking would only copy.
		bool alreadyAxisAligned(const SharedImageSet& images)
		{
			for (const auto& frame : images.images())
			{
				const Eigen::Matrix4d m = frame->matrix();
				if (!m.allFinite() || std::abs(m.topLeftCorner<3, 3>().determinant()) <= 1e-12 ||
				    !m.topLeftCorner<3, 3>().isApprox(Eigen::Matrix3d::Identity(), 1e-12))
					return false;
			}
			return true;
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

		if (!BakeTransformationAlgorithm::canBakeTransformation(*target))
		{
			// Frames whose new matrices are already axis-aligned (a turn that undid the old one, or no turn at
			// all) are their own baked form.
			if (target->size() > 0 && alreadyAxisAligned(*target))
				return target;
			throwOperationError("Impossible to apply the rotation to this input image.");
		}
		const ImageMath::DeviceStrategy device = deviceFor(target.get());
		if (device != ImageMath::CPU)
			requireOpenGl();
		if (!m_bake)
			m_bake = std::make_unique<BakeTransformationAlgorithm>(target.get());
		m_bake->setInput(target.get());
		m_bake->setNearestInterpolation(target->modality() == Data::LABEL);
		m_bake->setCreateNew(true);
		m_bake->setAdjustSize(p_adjustSize.value());
		m_bake->setDevice(device);
		m_bake->compute();
		std::unique_ptr<SharedImageSet> baked = m_bake->takeOutput().extractFirstImage();
		m_bake->setInput(nullptr);
		if (!baked)
			throwOperationError("Impossible to apply the rotation to this input image.");
		return baked;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(RotationOperation);
