#pragma once

#include "host/imaging/ImageDescriptor.h"

#include <cstdint>
#include <new>
#include <string>

namespace Quorvane
{
	/// An image buffer that cannot be had: its size overflows, exceeds the machine's memory or the allocation
	/// failed. A std::bad_alloc, so every handler of allocation failures takes it, with a message naming the size.
	class ImageAllocationError : public std::bad_alloc
	{
	public:
		explicit ImageAllocationError(std::string message)
		    : m_message(std::move(message))
		{
		}
		const char* what() const noexcept override { return m_message.c_str(); }

	private:
		std::string m_message;
	};

	/// What an allocation failure says of the size it asked for: the message of an ImageAllocationError, empty for
	/// any other std::bad_alloc.
	inline std::string allocationDetail(const std::bad_alloc& failure)
	{
		const auto* image = dynamic_cast<const ImageAllocationError*>(&failure);
		return image ? std::string(image->what()) : std::string();
	}

	/// The bytes the machine can hold, its physical memory and its swap (0 when unknown): no single image may be
	/// larger.
	uint64_t machineMemoryBytes();
	/// How messages name that bound: "the machine's memory of N bytes", or "the machine's memory and swap of N bytes"
	/// where it has swap.
	std::string machineMemoryText();

	/// "W x H x S pixels x C channels of TYPE".
	std::string describeImageSize(const ImageDescriptor& d);

	/// The byte size of an image of the descriptor. Throws ImageAllocationError when the size overflows 64 bits
	/// or exceeds what the machine can hold, so that a request that can never succeed fails at once, naming its size,
	/// instead of ending in a bare std::bad_alloc or the out-of-memory killer.
	uint64_t checkedImageBytes(const ImageDescriptor& d);

	/// The dimensions of an image of the pixel type and channels of `like` that is to be `wanted` pixels long along
	/// each axis (whole numbers of at least 1, computed in floating point from spacings or percentages), checked as
	/// checkedImageBytes checks them before they are narrowed to an image's int extents. Throws ImageAllocationError
	/// naming the whole size when the image exceeds the machine's memory or an axis is longer than an image's
	/// axis can be (2147483647 pixels).
	Eigen::Vector3i checkedDimensions(const Eigen::Vector3d& wanted, const ImageDescriptor& like);
} // namespace Quorvane
