/*
 * Merges, compares and stores padding records, each holding image descriptors and pad sizes in two
 * parallel lists matched by index. writeRecord numbers the pairs from 1 in named sub-blocks, and
 * readRecord looks them up by the same names and rebuilds the lists through add, which keeps them
 * in step.
 */
#include "ml/components/PaddingDoneDataComponent.h"

#include "host/core/Log.h"
#include "ml/components/DescriptorWorldProperties.h"

#include <fmt/core.h>

#include <algorithm>

namespace Quorvane::ML
{
	void PaddingDoneInfo::add(const ImageDescriptorWorld& descriptor, const PadSize& padSize)
	{
		originalDescriptors.push_back(descriptor);
		padSizes.push_back(padSize);
	}

	void PaddingDoneInfo::add(const PaddingDoneInfo& other)
	{
		// Copies first: other may be this record.
		const auto descriptors = other.originalDescriptors;
		const auto sizes = other.padSizes;
		originalDescriptors.insert(originalDescriptors.end(), descriptors.begin(), descriptors.end());
		padSizes.insert(padSizes.end(), sizes.begin(), sizes.end());
	}

	bool operator==(const PaddingDoneInfo& a, const PaddingDoneInfo& b)
	{
		// The equal lengths checked here keep the index into b valid in the loop below.
		// Descriptors are compared with a tolerance of 0, and order matters.
		if (a.originalDescriptors.size() != b.originalDescriptors.size() || a.padSizes.size() != b.padSizes.size())
			return false;
		for (size_t i = 0; i < a.originalDescriptors.size(); ++i)
			if (!a.originalDescriptors[i].isApprox(b.originalDescriptors[i], 0))
				return false;
		return a.padSizes == b.padSizes;
	}

	bool operator!=(const PaddingDoneInfo& a, const PaddingDoneInfo& b)
	{
		return !(a == b);
	}

	void PaddingDoneDataComponent::writeRecord(const PaddingDoneInfo& info, Properties& block)
	{
		block.setParam("size", static_cast<uint64_t>(info.originalDescriptors.size()));
		for (size_t k = 0; k < info.originalDescriptors.size(); ++k)
		{
			detail::writeDescriptorWorld(info.originalDescriptors[k], *block.addSubProperties(fmt::format("originalDescriptorWorld {}", k + 1)));
			Properties* pad = block.addSubProperties(fmt::format("PadSize {}", k + 1));
			// The descriptors set the count; one without a matching pad size is written with a
			// default PadSize, so both sub-blocks exist for every number.
			const PaddingDoneInfo::PadSize padSize = k < info.padSizes.size() ? info.padSizes[k] : PaddingDoneInfo::PadSize{};
			pad->setParam("x", padSize.x);
			pad->setParam("y", padSize.y);
			pad->setParam("z", padSize.z);
		}
	}

	RecordRead PaddingDoneDataComponent::readRecord(const Properties& block, size_t number, PaddingDoneInfo& info)
	{
		if (!block.hasParam("size"))
		{
			QV_LOG_ERROR(kCategory, "No size info for PaddingInfo {} found. Skipping.", number);
			return RecordRead::Skip;
		}
		uint64_t n = 0;
		// A size that is present but unreadable counts as 0, so the record is still reported as
		// read, with nothing added.
		if (!block.param("size", n))
			n = 0;
		// Each image needs its own sub-blocks, so a larger count can only come from a damaged block.
		n = std::min<uint64_t>(n, block.numSubProperties());
		for (uint64_t k = 1; k <= n; ++k)
		{
			const Properties* descriptorBlock = block.subProperties(fmt::format("originalDescriptorWorld {}", k));
			if (!descriptorBlock)
			{
				QV_LOG_ERROR(kCategory, "No originalDescriptorWorld {} found for PaddingDoneInfo {}", k, number);
				// Skipping the whole pair when either half is missing keeps the two lists aligned.
				// If number 2 of 3 is damaged, images 1 and 3 end up at indexes 0 and 1.
				continue;
			}
			const Properties* padBlock = block.subProperties(fmt::format("PadSize {}", k));
			if (!padBlock)
			{
				QV_LOG_ERROR(kCategory, "No PadSize {} found for PaddingDoneInfo {}", k, number);
				continue;
			}
			PaddingDoneInfo::PadSize padSize;
			padBlock->param("x", padSize.x);
			padBlock->param("y", padSize.y);
			padBlock->param("z", padSize.z);
			// Pairs are appended, so whatever info already held stays in front.
			info.add(detail::readDescriptorWorld(*descriptorBlock), padSize);
		}
		return RecordRead::Read;
	}
} // namespace Quorvane::ML
