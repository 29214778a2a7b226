#include "ml/operations/geometry/BakeDeformationOperation.h"

#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/BakeDeformationAlgorithm.h"
#include "ml/framework/ImageSetUtils.h"
#include "ml/framework/OperationFactory.h"
#include "ml/operations/geometry/GeometrySupport.h"

namespace Quorvane::ML
{
	BakeDeformationOperation::BakeDeformationOperation(bool adjustSize)
	    : Operation("BakeDeformationOperation", ProcessingPolicy::Everything)
	{
		p_adjustSize = adjustSize;
	}

	BakeDeformationOperation::~BakeDeformationOperation() = default;

	std::shared_ptr<SharedImageSet> BakeDeformationOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images ? std::shared_ptr<SharedImageSet>(images->clone()) : nullptr;
		if (!m_bake)
			m_bake = std::make_unique<BakeDeformationAlgorithm>(images.get());
		m_bake->setDevice(deviceFor(images.get()));
		m_bake->setNearestInterpolation(isSemanticSegmentationMap(*images));
		m_bake->setAdjustSize(p_adjustSize);
		m_bake->setInput(images.get());
		std::shared_ptr<SharedImageSet> result = GeometrySupport::takeBakedSet(*m_bake, *this, "Failed to bake deformation.");
		return result;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(BakeDeformationOperation);
