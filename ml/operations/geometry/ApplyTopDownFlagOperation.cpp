#include "ml/operations/geometry/ApplyTopDownFlagOperation.h"

#include "host/imaging/SharedImageSet.h"
#include "ml/DataItem.h"
#include "ml/elements/ImageElement.h"
#include "ml/framework/OperationFactory.h"

namespace Quorvane::ML
{
	namespace
	{
		const char* const kTopDown = "topDown";
	}

	ApplyTopDownFlagOperation::ApplyTopDownFlagOperation()
	    : AxisFlipOperation({"y"})
	{
		m_name = "ApplyTopDownFlagOperation";
	}

	bool ApplyTopDownFlagOperation::needsFlip(const SharedImageSet& images)
	{
		bool topDown = false;
		images.properties().param(kTopDown, topDown);
		const SharedImage* focus = images.get(-1);
		return !topDown && focus && focus->descriptor().dimension() == 2;
	}

	bool ApplyTopDownFlagOperation::configure(const Properties& properties)
	{
		Properties forced = properties;
		forced.setParam("axes", "y");
		return AxisFlipOperation::configure(forced);
	}

	void ApplyTopDownFlagOperation::process(DataItem& item)
	{
		// Decided before any field is processed: the keypoints may come before the images in the item.
		m_annotationsFollow = false;
		for (const auto& [name, element] : item.elements())
			if (const auto* image = dynamic_cast<const ImageElement*>(element.get()); image && image->sis())
			{
				m_annotationsFollow = needsFlip(*image->sis());
				break;
			}
		try
		{
			AxisFlipOperation::process(item);
		}
		catch (...)
		{
			m_annotationsFollow = true;
			throw;
		}
		m_annotationsFollow = true;
	}

	std::shared_ptr<SharedImageSet> ApplyTopDownFlagOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()) || !needsFlip(*images))
			return images;
		flip(*images, Eigen::Vector3d(1.0, -1.0, 1.0));
		images->properties().setParam(kTopDown, true);
		return images;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(ApplyTopDownFlagOperation);
