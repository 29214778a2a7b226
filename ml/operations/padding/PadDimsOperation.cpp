/*
 * Brings each frame to one fixed size, whatever its own dimensions. The base class does the
 * padding and cropping and asks targetOf() for the size.
 */
#include "ml/operations/padding/PadDimsOperation.h"

#include "ml/framework/OperationFactory.h"

namespace Quorvane::ML
{
	PadDimsOperation::PadDimsOperation(const Eigen::Vector3i& targetDims, PaddingMode paddingMode, std::optional<double> paddingValue,
	                                   std::optional<PaddingMode> labelPaddingMode, std::optional<uint8_t> labelPaddingValue,
	                                   bool allowDimensionChange)
	    : PadToTargetOperation("PadDimsOperation", "target_dims", targetDims, paddingMode, paddingValue, labelPaddingMode,
	                           labelPaddingValue, allowDimensionChange)
	{
		// Runs here because the check is pure virtual in the base, whose constructor has already
		// stored the dimensions that p_targetDims refers to.
		checkParams();
	}

	void PadDimsOperation::checkParams() const
	{
		if ((p_targetDims.value().array() < 1).any())
			throwOperationError("Target dimensions must be strictly positive.");
	}

	Eigen::Vector3i PadDimsOperation::targetOf(const Eigen::Vector3i&) const
	{
		return p_targetDims.value();
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(PadDimsOperation);
