/*
 * Resets image matrices directly, while opMatrix supplies the matching change for whatever else in
 * the item is mapped by it. The two agree because a matrix times its own inverse is the identity.
 */
#include "ml/operations/geometry/SetMatrixToIdentityOperation.h"

#include "host/imaging/SharedImageSet.h"
#include "ml/framework/OperationFactory.h"

#include <Eigen/LU>

namespace Quorvane::ML
{
	SetMatrixToIdentityOperation::SetMatrixToIdentityOperation()
	    : MatrixBasedOperation("SetMatrixToIdentityOperation")
	{
	}

	Eigen::Matrix4d SetMatrixToIdentityOperation::opMatrix(int index) const
	{
		const auto& matrices = collectedMatrices();
		// An item without collected image matrices is thus mapped by the identity and stays where
		// it is.
		if (index < 0 || static_cast<size_t>(index) >= matrices.size())
			return Eigen::Matrix4d::Identity();
		return matrices[static_cast<size_t>(index)].inverse();
	}

	std::shared_ptr<SharedImageSet> SetMatrixToIdentityOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (!images)
			return nullptr;
		// O·O⁻¹ is the identity up to rounding: it is written exactly.
		for (int i = 0; i < images->size(); ++i)
			images->setMatrix(Eigen::Matrix4d::Identity(), i);
		return images;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(SetMatrixToIdentityOperation);
