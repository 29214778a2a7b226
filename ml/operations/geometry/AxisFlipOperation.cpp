#include "ml/operations/geometry/AxisFlipOperation.h"

#include "host/core/StringUtils.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/BakeTransformationAlgorithm.h"
#include "host/imaging/algorithms/ImageProcessing.h"
#include "ml/framework/OperationFactory.h"
#include "ml/operations/geometry/GeometrySupport.h"

namespace Quorvane::ML
{
	namespace
	{
		/// The signs of the axes a frame of the given dimension has; the others stay +1.
		Eigen::Vector3d ownAxes(Eigen::Vector3d signs, int dimension)
		{
			for (int a = std::max(dimension, 1); a < 3; ++a)
				signs[a] = 1.0;
			return signs;
		}
	} // namespace

	AxisFlipOperation::AxisFlipOperation(std::vector<std::string> axes)
	    : MatrixBasedOperation("AxisFlipOperation")
	{
		p_axes = std::move(axes);
	}

	AxisFlipOperation::~AxisFlipOperation() = default;

	int AxisFlipOperation::stringToAxis(const std::string& entry) const
	{
		if (const std::optional<int> axis = GeometrySupport::axisNumber(entry))
			return *axis;
		throwOperationError("Wrong axis '" + String::toLower(entry) + "'");
	}

	Eigen::Vector3d AxisFlipOperation::axisSigns(const std::vector<std::string>& axes) const
	{
		Eigen::Vector3d signs = Eigen::Vector3d::Ones();
		for (const std::string& entry : axes)
			signs[stringToAxis(entry)] *= -1.0;
		return signs;
	}

	bool AxisFlipOperation::configure(const Properties& properties)
	{
		const std::vector<std::string> previous = p_axes.value();
		if (!MatrixBasedOperation::configure(properties))
			return false;
		if (GeometrySupport::checkAxes(p_axes.value(), logCategory()))
			return true;
		p_axes = previous;
		return false;
	}

	Eigen::Matrix4d AxisFlipOperation::opMatrix(int index) const
	{
		Eigen::Vector3d signs = axisSigns(p_axes.value());
		if (!m_annotationsFollow)
			return Eigen::Matrix4d::Identity();
		const auto& dimensions = collectedDimensions();
		if (index >= 0 && static_cast<size_t>(index) < dimensions.size())
			signs = ownAxes(signs, dimensions[size_t(index)]);
		return gridOperationInWorld(index, signs.asDiagonal());
	}

	void AxisFlipOperation::flip(SharedImageSet& images, const Eigen::Vector3d& signs) const
	{
		if (signs == Eigen::Vector3d::Ones())
			return;
		if (deviceFor(&images) == ImageMath::CPU)
		{
			for (const auto& frame : images.images())
			{
				ImageProcessing::computeFlipped(*frame->mem(), {signs.x() < 0, signs.y() < 0, signs.z() < 0});
				frame->setDirtyMem();
			}
			return;
		}
		requireOpenGl();
		if (!m_bake)
			m_bake = std::make_unique<BakeTransformationAlgorithm>(&images);
		const auto mirroring = [&signs](const SharedImage& frame)
		{ return Eigen::Matrix3d(ownAxes(signs, frame.descriptor().dimension()).asDiagonal()); };
		if (!GeometrySupport::bakeOnGrid(*m_bake, images, mirroring))
			throwOperationError("Could not mirror the images: baking them failed.");
	}

	std::shared_ptr<SharedImageSet> AxisFlipOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (!images)
			return nullptr;
		flip(*images, axisSigns(p_axes.value()));
		return images;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(AxisFlipOperation);
