/*
 * Compares, saves and restores the origin of patches: the source image's geometry and the region
 * cut from it. The inherited record list calls writeRecord and readRecord with one numbered block
 * at a time, so both must agree on the sub-block and parameter names.
 */
#include "ml/components/PatchesFromImageDataComponent.h"

#include "host/core/Log.h"
#include "ml/components/DescriptorWorldProperties.h"

namespace Quorvane::ML
{
	bool operator==(const PatchInfo& a, const PatchInfo& b)
	{
		return a.originalDescriptor.isApprox(b.originalDescriptor, 0) && a.roi == b.roi;
	}

	bool operator!=(const PatchInfo& a, const PatchInfo& b)
	{
		return !(a == b);
	}

	void PatchesFromImageDataComponent::writeRecord(const PatchInfo& info, Properties& block)
	{
		detail::writeDescriptorWorld(info.originalDescriptor, *block.addSubProperties("originalDescriptorWorld"));
		Properties* roi = block.addSubProperties("ROI");
		roi->setParam("offset", info.roi.offset);
		roi->setParam("size", info.roi.size);
	}

	RecordRead PatchesFromImageDataComponent::readRecord(const Properties& block, size_t number, PatchInfo& info)
	{
		const Properties* descriptorBlock = block.subProperties("originalDescriptorWorld");
		if (!descriptorBlock)
		{
			// Block numbers start at 1 while the message counts from 0, so block "Patch 3" is
			// reported as patch 2. Stop ends the whole read: the patches before this one stay,
			// later ones are dropped.
			QV_LOG_ERROR(kCategory, "No originalDescriptorWorld found for patch {}", number - 1);
			return RecordRead::Stop;
		}
		info.originalDescriptor = detail::readDescriptorWorld(*descriptorBlock);
		const Properties* roi = block.subProperties("ROI");
		if (!roi)
		{
			QV_LOG_ERROR(kCategory, "No ROI found for patch {}", number - 1);
			return RecordRead::Stop;
		}
		roi->param("offset", info.roi.offset);
		roi->param("size", info.roi.size);
		return RecordRead::Read;
	}
} // namespace Quorvane::ML
