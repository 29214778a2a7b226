#include "ml/components/PatchesFromImageDataComponent.h"

#include "host/core/Log.h"
#include "ml/components/DescriptorWorldProperties.h"

#include <fmt/format.h>

namespace Quorvane::ML
{
	namespace
	{
		const char* const kCategory = "ML.PatchesFromImageDataComponent";
	}

	bool operator==(const PatchInfo& a, const PatchInfo& b)
	{
		return a.originalDescriptor.isApprox(b.originalDescriptor, 0) && a.roi == b.roi;
	}

	bool operator!=(const PatchInfo& a, const PatchInfo& b)
	{
		return !(a == b);
	}

	void PatchesFromImageDataComponent::configuration(Properties* properties) const
	{
		if (!properties)
			return;
		for (size_t i = 0; i < patchInfos.size(); ++i)
		{
			Properties* block = properties->addSubProperties(fmt::format("Patch {}", i + 1));
			detail::writeDescriptorWorld(patchInfos[i].originalDescriptor, *block->addSubProperties("originalDescriptorWorld"));
			Properties* roi = block->addSubProperties("ROI");
			roi->setParam("offset", patchInfos[i].roi.offset);
			roi->setParam("size", patchInfos[i].roi.size);
		}
	}

	void PatchesFromImageDataComponent::configure(const Properties* properties)
	{
		if (!properties)
			return;
		patchInfos.clear();
		const size_t count = properties->numSubProperties();
		for (size_t j = 1; j <= count; ++j)
		{
			const Properties* block = properties->subProperties(fmt::format("Patch {}", j));
			if (!block)
			{
				QV_LOG_ERROR(kCategory, "No info for Patch {} found. Skipping.", j);
				continue;
			}
			const Properties* descriptorBlock = block->subProperties("originalDescriptorWorld");
			if (!descriptorBlock)
			{
				QV_LOG_ERROR(kCategory, "No originalDescriptorWorld found for patch {}", j - 1);
				return;
			}
			PatchInfo info;
			info.originalDescriptor = detail::readDescriptorWorld(*descriptorBlock);
			const Properties* roi = block->subProperties("ROI");
			if (!roi)
			{
				QV_LOG_ERROR(kCategory, "No ROI found for patch {}", j - 1);
				return;
			}
			roi->param("offset", info.roi.offset);
			roi->param("size", info.roi.size);
			patchInfos.push_back(std::move(info));
		}
	}

	bool PatchesFromImageDataComponent::equals(const DataComponentBase& other) const
	{
		const auto* o = dynamic_cast<const PatchesFromImageDataComponent*>(&other);
		return o && *this == *o;
	}
} // namespace Quorvane::ML
