#include "host/imaging/ImageAllocation.h"

#include <fmt/core.h>

#include <limits>

#include <unistd.h>

namespace Quorvane
{
	uint64_t physicalMemoryBytes()
	{
		const long pages = ::sysconf(_SC_PHYS_PAGES);
		const long pageSize = ::sysconf(_SC_PAGESIZE);
		return pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : 0;
	}

	std::string describeImageSize(const ImageDescriptor& d)
	{
		return fmt::format("{} x {} x {} pixels x {} channel{} of {}", d.width, d.height, d.slices, d.channels, d.channels == 1 ? "" : "s",
		                   pixelTypeName(d.pixelType));
	}

	uint64_t checkedImageBytes(const ImageDescriptor& d)
	{
		// Every factor is checked before it is multiplied in: the product of four int extents overflows 64 bits.
		const uint64_t limit = std::numeric_limits<size_t>::max() / 2;
		uint64_t bytes = d.typeSize();
		// What the image would need, told even when no 64-bit count holds it.
		double wanted = double(bytes);
		bool overflows = false;
		for (int64_t f : {int64_t(d.width), int64_t(d.height), int64_t(d.slices), int64_t(d.channels)})
		{
			wanted *= double(f > 0 ? f : 0);
			overflows = overflows || (f > 0 && bytes > limit / uint64_t(f));
			if (!overflows)
				bytes *= uint64_t(f > 0 ? f : 0);
		}
		const uint64_t memory = physicalMemoryBytes();
		if (overflows)
			throw ImageAllocationError(
			    memory > 0 ? fmt::format("Cannot allocate an image of {}: {:.3g} bytes, more than the machine's memory of {} bytes",
			                             describeImageSize(d), wanted, memory)
			               : fmt::format("Cannot allocate an image of {}: {:.3g} bytes, its size overflows", describeImageSize(d), wanted));
		if (memory > 0 && bytes > memory)
			throw ImageAllocationError(fmt::format("Cannot allocate an image of {}: {} bytes, more than the machine's memory of {} bytes",
			                                       describeImageSize(d), bytes, memory));
		return bytes;
	}
} // namespace Quorvane
