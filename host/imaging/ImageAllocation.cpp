/*
 * Refuses image sizes that cannot be allocated, before anyone tries. The byte size is multiplied
 * up with an overflow check and held against physical memory plus swap, which is asked of the
 * system anew on each check. Dimensions computed in floating point pass through the same check
 * once they are known to fit an int. Failures are thrown with the size spelled out, and an unknown
 * memory size turns off just the memory bound.
 */
#include "host/imaging/ImageAllocation.h"

#include <fmt/core.h>

#include <algorithm>
#include <limits>

#include <sys/sysinfo.h>
#include <unistd.h>

namespace Quorvane
{
	namespace
	{
		struct MachineMemory
		{
			uint64_t memory = 0, swap = 0;
		};

		MachineMemory machineMemory()
		{
			MachineMemory m;
			struct sysinfo info{};
			if (::sysinfo(&info) == 0 && info.mem_unit > 0)
			{
				// The system reports its totals in units of mem_unit bytes, so they are widened to
				// 64 bits and then multiplied.
				m.memory = uint64_t(info.totalram) * info.mem_unit;
				m.swap = uint64_t(info.totalswap) * info.mem_unit;
			}
			// Second source for physical memory when sysinfo gives none. If sysconf fails too, the
			// zero stands for unknown.
			if (m.memory == 0)
			{
				const long pages = ::sysconf(_SC_PHYS_PAGES);
				const long pageSize = ::sysconf(_SC_PAGESIZE);
				m.memory = pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : 0;
			}
			return m;
		}
	} // namespace

	uint64_t machineMemoryBytes()
	{
		const MachineMemory m = machineMemory();
		// Without a known physical size the swap alone would be too low a bound, so the total is
		// reported as unknown.
		return m.memory == 0 ? 0 : m.memory + m.swap;
	}

	std::string machineMemoryText()
	{
		const MachineMemory m = machineMemory();
		return fmt::format("the machine's memory{} of {} bytes", m.swap > 0 ? " and swap" : "", m.memory + m.swap);
	}

	namespace
	{
		/// A count of pixels as its digits while a 64-bit integer holds it, beyond in exponent form.
		std::string count(double n)
		{
			// The bound lies just below 2^63, about 9.223e18; 1e20 is printed as "1e+20".
			return n < 9.2e18 ? fmt::format("{:.0f}", n) : fmt::format("{:.3g}", n);
		}

		std::string describeSize(const Eigen::Vector3d& dims, int channels, PixelType type)
		{
			return fmt::format("{} x {} x {} pixels x {} channel{} of {}", count(dims.x()), count(dims.y()), count(dims.z()), channels,
			                   channels == 1 ? "" : "s", pixelTypeName(type));
		}
	} // namespace

	std::string describeImageSize(const ImageDescriptor& d)
	{
		return describeSize(d.dimensions().cast<double>(), d.channels, d.pixelType);
	}

	Eigen::Vector3i checkedDimensions(const Eigen::Vector3d& wanted, const ImageDescriptor& like)
	{
		const double longest = double(std::numeric_limits<int>::max());
		// This has to come before the cast below, because converting a double beyond the int range
		// is undefined behaviour.
		if ((wanted.array() <= longest).all())
		{
			ImageDescriptor d = like;
			d.setDimensions(wanted.cast<int>());
			// Called for its exception alone; the byte count is not needed here.
			checkedImageBytes(d);
			return d.dimensions();
		}
		// Too long an axis for an image; the machine's memory, which it likely exceeds too, says the most.
		const double bytes = double(like.typeSize()) * double(std::max(like.channels, 0)) * wanted.prod();
		const uint64_t memory = machineMemoryBytes();
		const std::string size = describeSize(wanted, like.channels, like.pixelType);
		if (memory > 0 && bytes > double(memory))
			throw ImageAllocationError(fmt::format("Cannot allocate an image of {}: {:.3g} bytes, more than {}", size, bytes, machineMemoryText()));
		throw ImageAllocationError(fmt::format("Cannot allocate an image of {}: an image axis holds at most {} pixels", size, count(longest)));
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
			// Dividing the limit tells whether the product would exceed it without forming the
			// product. The flag stays set once raised, and bytes then stops growing while the
			// floating-point total goes on for the message. A factor of zero or less makes the
			// size 0 instead of wrapping around.
			overflows = overflows || (f > 0 && bytes > limit / uint64_t(f));
			if (!overflows)
				bytes *= uint64_t(f > 0 ? f : 0);
		}
		const uint64_t memory = machineMemoryBytes();
		if (overflows)
			throw ImageAllocationError(
			    memory > 0 ? fmt::format("Cannot allocate an image of {}: {:.3g} bytes, more than {}", describeImageSize(d), wanted, machineMemoryText())
			               : fmt::format("Cannot allocate an image of {}: {:.3g} bytes, its size overflows", describeImageSize(d), wanted));
		// An image of exactly the machine's total still passes.
		if (memory > 0 && bytes > memory)
			throw ImageAllocationError(
			    fmt::format("Cannot allocate an image of {}: {} bytes, more than {}", describeImageSize(d), bytes, machineMemoryText()));
		return bytes;
	}
} // namespace Quorvane
