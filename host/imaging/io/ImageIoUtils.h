#pragma once

#include "host/imaging/ImageDescriptor.h"
#include "host/imaging/MemImage.h"

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Quorvane
{
	namespace ImageIo
	{
		/// Bytes of the pixel buffer of a descriptor read from a file, or nothing when the descriptor is invalid
		/// or its size product overflows 64 bits. Readers compare this with what the file holds before allocating.
		inline std::optional<uint64_t> checkedByteSize(const ImageDescriptor& d)
		{
			if (!d.isValid())
				return std::nullopt;
			uint64_t n = d.typeSize();
			for (int f : {d.width, d.height, d.slices, d.channels})
			{
				if (n > UINT64_MAX / uint64_t(f))
					return std::nullopt;
				n *= uint64_t(f);
			}
			return n;
		}

		/// The image-to-world matrix of a grid as files describe it (ITK's convention): the centre of the first
		/// pixel at `origin`, the axes along the columns of `direction`. Our image coordinates are centred on the
		/// extent, so the translation is origin + direction · c, with c the half extent between first and last
		/// pixel centre.
		Eigen::Matrix4d matrixToWorldFromOrigin(const Eigen::Matrix3d& direction, const Eigen::Vector3d& origin, const ImageDescriptor& d);
		/// The world position of the first pixel centre of an image placed by the matrix: the inverse of the above.
		Eigen::Vector3d originOf(const Eigen::Matrix4d& toWorld, const ImageDescriptor& d);
		/// Whether an image lies in the plane z = 0 of unit spacing, its axes x and y in it: a single slice that can be
		/// written as a 2-D image without losing its placement.
		bool isPlanar(const Eigen::Matrix4d& toWorld, const ImageDescriptor& d);
		/// Why an image-to-world matrix read from a file cannot place an image (singular, not finite), or nothing;
		/// `directionName` names the direction as the format does.
		std::optional<std::string> placementProblem(const Eigen::Matrix4d& toWorld, const std::string& directionName);

		/// Formats without an intensity mapping store an image that has one (shift or scale) as its real values
		/// (stored / scale − shift), in a pixel type that holds them exactly: whole values in an integer type wide
		/// enough for what the stored type can map to (so every frame of one kind gets the same type), or for the
		/// values themselves when that is too wide; other values in float when each of them is a float, else in
		/// double. Null when the pixels already are the values.
		std::unique_ptr<MemImage> withRealValues(const MemImage& mem);
	} // namespace ImageIo
} // namespace Quorvane
