#include "ml/operations/geometry/AxisRotationOperation.h"

#include "host/core/StringUtils.h"
#include "host/imaging/Pose.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/BakeTransformationAlgorithm.h"
#include "host/imaging/algorithms/ImageProcessing.h"
#include "ml/framework/OperationFactory.h"
#include "ml/operations/geometry/GeometrySupport.h"

#include <cstdlib>

namespace Quorvane::ML
{
	namespace
	{
		const char* const kRotateFailed = "Internal error: Could not rotate image. Check log for details.";
	}

	AxisRotationOperation::AxisRotationOperation(std::vector<std::string> axes, std::vector<int> angles)
	    : MatrixBasedOperation("AxisRotationOperation")
	{
		p_axes = std::move(axes);
		p_angles = std::move(angles);
	}

	AxisRotationOperation::~AxisRotationOperation() = default;

	bool AxisRotationOperation::configure(const Properties& properties)
	{
		if (!MatrixBasedOperation::configure(properties))
			return false;
		if (!GeometrySupport::checkAxes(p_axes.value(), logCategory()))
			return false;
		if (p_axes.required() == ParamRequired::No || p_angles.required() == ParamRequired::No)
			return true;
		if (p_axes.value().size() == p_angles.value().size())
			return true;
		std::vector<std::string> angles;
		for (const int angle : p_angles.value())
			angles.push_back(std::to_string(angle));
		QV_LOG_ERROR(logCategory(), "Parameters 'axes' and 'angles' must hold one angle per axis, got axes [{}] and angles [{}]",
		             String::join(p_axes.value(), ", "), String::join(angles, ", "));
		return false;
	}

	Eigen::Matrix3d AxisRotationOperation::rotation(bool planar) const
	{
		const std::vector<std::string>& axes = p_axes.value();
		const std::vector<int>& angles = p_angles.value();
		Eigen::Matrix3d r = Eigen::Matrix3d::Identity();
		for (size_t i = 0; i < axes.size(); ++i)
		{
			const std::optional<int> axis = GeometrySupport::axisNumber(axes[i]);
			if (!axis)
				throwOperationError("Wrong axis '" + axes[i] + "'");
			if (planar && *axis != 2)
				throwOperationError("2D images only support rotations around 'z'");
			const int angle = angles[i];
			if (angle != 0 && std::abs(angle) != 90 && std::abs(angle) != 180 && std::abs(angle) != 270)
				throwOperationError("Unsupported angle '" + std::to_string(angle) +
				                    "'. Only rotations with 0, 90, 180 and 270 (+ and -) degrees are supported");
			Eigen::Vector3d euler = Eigen::Vector3d::Zero();
			euler[*axis] = angle;
			r = r * Pose::eulerToMat(euler);
		}
		return r;
	}

	Eigen::Matrix4d AxisRotationOperation::opMatrix(int index) const
	{
		if (p_axes.value().size() != p_angles.value().size())
			throwOperationError("Angles vector does not match axes vector");
		return gridOperationInWorld(index, rotation(false));
	}

	std::shared_ptr<SharedImageSet> AxisRotationOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images;
		if (p_axes.value().size() != p_angles.value().size())
			throwOperationError("Axes and angles vectors must have the same size");
		const Eigen::Matrix3d r = rotation(images->get(-1)->descriptor().slices <= 1);
		if (r.isIdentity())
			return images;

		if (deviceFor(images.get()) == ImageMath::GPU)
		{
			requireOpenGl();
			if (!m_bake)
				m_bake = std::make_unique<BakeTransformationAlgorithm>(images.get());
			if (!GeometrySupport::bakeOnGrid(*m_bake, *images, [&r](const SharedImage&) { return r; }))
				throwOperationError(kRotateFailed);
			return images;
		}
		// Every frame is turned before any is replaced, so a failure leaves the set as it was.
		std::vector<std::shared_ptr<MemImage>> turned;
		for (const auto& frame : images->images())
		{
			std::shared_ptr<MemImage> t = ImageProcessing::createRotated(*frame->mem(), r);
			if (!t)
				throwOperationError(kRotateFailed);
			turned.push_back(std::move(t));
		}
		for (size_t i = 0; i < turned.size(); ++i)
			images->get(static_cast<int>(i))->setMem(std::move(turned[i]));
		return images;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(AxisRotationOperation);
