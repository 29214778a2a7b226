#pragma once

#include "host/imaging/PixelType.h"

#include <Eigen/Core>

#include <cstdint>

namespace Quorvane
{
	class Properties;

	/// Size, pixel type and intensity mapping of an image. Stored values relate to intensities as
	/// stored = (value + shift) * scale.
	class ImageDescriptor
	{
	public:
		/// Flags of isApprox.
		enum CompareFlags : int
		{
			CompareDimensions = 0x01,
			ComparePixelType = 0x02,
			CompareShiftScale = 0x04,
			CompareSpacing = 0x10,
			CompareChannels = 0x20,
			CompareIsMetric = 0x40,
			CompareAll = 0x77
		};

		ImageDescriptor() = default;
		ImageDescriptor(PixelType type, const Eigen::Vector3i& dimensions, int channels = 1);
		ImageDescriptor(PixelType type, int width, int height, int slices = 1, int channels = 1);

		PixelType pixelType = PixelType::UByte;
		int width = 0;
		int height = 0;
		int slices = 0;
		int channels = 1;
		Eigen::Vector3d spacing = Eigen::Vector3d::Ones();
		bool isMetric = true; ///< spacing is in millimetres
		double shift = 0.0;
		double scale = 1.0;

		Eigen::Vector3i dimensions() const { return {width, height, slices}; }
		void setDimensions(const Eigen::Vector3i& d, int channels = -1);
		void setSpacing(const Eigen::Vector3d& s, bool metric = true)
		{
			spacing = s;
			isMetric = metric;
		}
		/// Physical size per axis (dimension times spacing).
		Eigen::Vector3d extent() const;
		/// 3 for volumes, 2 for images, 1 for a single row or pixel, 0 when empty.
		int dimension() const;

		bool isValid() const;
		uint64_t numberOfPixels() const { return uint64_t(width) * uint64_t(height) * uint64_t(slices); }
		uint64_t numberOfElements() const { return numberOfPixels() * uint64_t(channels); }
		size_t typeSize() const { return pixelTypeSize(pixelType); }
		uint64_t byteSize() const { return numberOfElements() * typeSize(); }

		/// Intensity of a stored value and stored value of an intensity (before rounding).
		double storageToValue(double stored) const { return stored / scale - shift; }
		double valueToStorage(double value) const { return (value + shift) * scale; }
		/// Whether the stored values are the intensities (no shift, no scale): loops may then read and write them raw.
		bool storesValues() const { return shift == 0.0 && scale == 1.0; }

		/// Element index ((z·H + y)·W + x)·C + c.
		uint64_t index(int x, int y, int z, int c = 0) const
		{
			return ((uint64_t(z) * uint64_t(height) + uint64_t(y)) * uint64_t(width) + uint64_t(x)) * uint64_t(channels) + uint64_t(c);
		}

		/// Equality of the parts selected by the flags; spacing within a relative tolerance.
		bool isApprox(const ImageDescriptor& other, int flags = CompareAll, double tolerance = 1e-5) const;
		bool isPixelBufferCompatible(const ImageDescriptor& other) const;
		bool operator==(const ImageDescriptor& other) const;
		bool operator!=(const ImageDescriptor& other) const { return !(*this == other); }

		void configure(const Properties& p);
		void configuration(Properties& p) const;
	};

	/// A descriptor with the image-to-world matrix.
	class ImageDescriptorWorld
	{
	public:
		ImageDescriptorWorld() = default;
		ImageDescriptorWorld(const ImageDescriptor& d, const Eigen::Matrix4d& matrixToWorld)
		    : descriptor(d)
		    , matrixToWorld(matrixToWorld)
		{
		}

		ImageDescriptor descriptor;
		Eigen::Matrix4d matrixToWorld = Eigen::Matrix4d::Identity();

		/// Same grid in the same place: dimensions, spacing and matrix agree.
		bool isSpatiallyCompatible(const ImageDescriptorWorld& other, double tolerance = 1e-5) const;
		bool isApprox(const ImageDescriptorWorld& other, int flags = ImageDescriptor::CompareAll, double tolerance = 1e-5) const;
		/// Maps pixel indices (x, y, z, 1) to world coordinates.
		Eigen::Matrix4d pixelToWorldMatrix() const;
		bool operator==(const ImageDescriptorWorld& o) const { return descriptor == o.descriptor && matrixToWorld == o.matrixToWorld; }

		void configure(const Properties& p);
		void configuration(Properties& p) const;
	};

	/// Pixel-to-image transform: pixel centres are placed around the centre of the extent, in physical units.
	Eigen::Matrix4d pixelToImageMatrix(const ImageDescriptor& d);
} // namespace Quorvane
