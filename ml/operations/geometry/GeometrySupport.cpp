/*
 * Turns axis letters into indices and runs baking algorithms on behalf of operations. Both axis
 * checks rest on one parser and differ in how they report a bad entry: one throws through the
 * operation, the other logs and returns false. Of the two baking helpers, one works in place under
 * temporary matrices, the other hands over the algorithm's output.
 */
#include "ml/operations/geometry/GeometrySupport.h"

#include "host/core/Log.h"
#include "host/core/StringUtils.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/BakeTransformationAlgorithm.h"
#include "ml/Operation.h"
#include "ml/framework/ImageSetUtils.h"
#include "ml/support/ComputingDevice.h"

#include <vector>

namespace Quorvane::ML
{
	std::optional<int> GeometrySupport::axisNumber(const std::string& text)
	{
		const std::string lower = String::toLower(text);
		if (lower == "x")
			return 0;
		if (lower == "y")
			return 1;
		if (lower == "z")
			return 2;
		return std::nullopt;
	}

	bool GeometrySupport::bakeOnGrid(BakeTransformationAlgorithm& algorithm, SharedImageSet& images,
	                                 const std::function<Eigen::Matrix3d(const SharedImage&)>& gridMatrix)
	{
		// Filled in frame order, because restore writes the matrices back by index.
		std::vector<Eigen::Matrix4d> saved;
		for (const auto& frame : images.images())
		{
			saved.push_back(frame->matrix());
			Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
			// The translation stays zero, so the frame's own position plays no part in the bake.
			m.topLeftCorner<3, 3>() = gridMatrix(*frame);
			frame->setMatrix(m);
		}
		const auto restore = [&]
		{
			for (size_t i = 0; i < saved.size(); ++i)
				images.get(static_cast<int>(i))->setMatrix(saved[i]);
		};
		try
		{
			algorithm.setInput(&images);
			// Interpolating between labels 1 and 3 could give 2, which is a different label.
			algorithm.setNearestInterpolation(isSemanticSegmentationMap(images));
			algorithm.setCreateNew(false);
			algorithm.setAdjustSize(true);
			algorithm.compute();
		}
		catch (...)
		{
			// Restored before the rethrow, so a caller's handler already sees the original
			// matrices.
			restore();
			throw;
		}
		restore();
		// Unknown is accepted like Success; every other status gives false.
		const int status = algorithm.status();
		return status == Algorithm::Success || status == Algorithm::Unknown;
	}

	int GeometrySupport::conversionAxis(const Operation& operation, const std::string& text)
	{
		if (const std::optional<int> axis = axisNumber(text))
			return *axis;
		operation.throwOperationError("Incorrect axis parameter (must be 'x', 'y' or 'z')");
	}

	bool GeometrySupport::checkAxes(const std::vector<std::string>& axes, const std::string& category)
	{
		for (const std::string& entry : axes)
			if (!axisNumber(entry))
			{
				QV_LOG_ERROR(category, "Parameter 'axes': '{}' is not an axis (x, y or z)", entry);
				return false;
			}
		return true;
	}

	std::shared_ptr<SharedImageSet> GeometrySupport::takeBakedSet(Algorithm& bake, const Operation& operation, const std::string& failure)
	{
		bake.compute();
		std::shared_ptr<SharedImageSet> result = bake.takeOutput().extractFirstImage();
		if (!result)
			operation.throwOperationError(failure);
		return result;
	}
} // namespace Quorvane::ML
