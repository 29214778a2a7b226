/*
 * Rounds each frame dimension up to a multiple of its divisor and leaves the padding itself to the
 * base class, which calls calculateTargetDims() through targetOf() for each frame.
 */
#include "ml/operations/padding/PadDimsToNextMultipleOperation.h"

#include "ml/framework/OperationFactory.h"

namespace Quorvane::ML
{
	PadDimsToNextMultipleOperation::PadDimsToNextMultipleOperation(const Eigen::Vector3i& dimensionDivisor, PaddingMode paddingMode,
	                                                               std::optional<double> paddingValue,
	                                                               std::optional<PaddingMode> labelPaddingMode,
	                                                               std::optional<uint8_t> labelPaddingValue, bool allowDimensionChange)
	    : PadToTargetOperation("PadDimsToNextMultipleOperation", "dimension_divisor", dimensionDivisor, paddingMode, paddingValue,
	                           labelPaddingMode, labelPaddingValue, allowDimensionChange)
	{
		checkParams();
	}

	void PadDimsToNextMultipleOperation::checkParams() const
	{
		// A divisor of zero would make the rounding in calculateTargetDims() divide by zero.
		if ((p_dimensionDivisor.value().array() < 1).any())
			throwOperationError("Dimension divisors must be strictly positive.");
	}

	Eigen::Vector3i PadDimsToNextMultipleOperation::calculateTargetDims(const Eigen::Vector3i& dims) const
	{
		const Eigen::Vector3i& d = p_dimensionDivisor.value();
		Eigen::Vector3i target;
		// Integer division drops the remainder, so adding d - 1 first rounds up: with divisor 16,
		// 100 gives 115 / 16 = 7 and 112, while 96 gives 111 / 16 = 6 and stays 96.
		for (int a = 0; a < 3; ++a)
			target[a] = (dims[a] + d[a] - 1) / d[a] * d[a];
		return target;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(PadDimsToNextMultipleOperation);
