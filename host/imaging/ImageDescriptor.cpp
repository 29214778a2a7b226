/*
 * Describes the pixel layout, spacing and intensity mapping of an image, compares such
 * descriptions and stores them in Properties. Comparison comes in three strengths: exact equality,
 * a tolerant match of the parts picked by flags, and a check of the buffer layout alone. The world
 * variant adds an image-to-world matrix and hands the rest to its descriptor. Image coordinates
 * have their origin at the centre of the extent, and pixelToImageMatrix links pixel indices to
 * them.
 */
#include "host/imaging/ImageDescriptor.h"

#include "host/core/Properties.h"

#include <cmath>

namespace Quorvane
{
	ImageDescriptor::ImageDescriptor(PixelType type, const Eigen::Vector3i& d, int ch)
	    : pixelType(type)
	    , width(d.x())
	    , height(d.y())
	    , slices(d.z())
	    , channels(ch)
	{
	}

	ImageDescriptor::ImageDescriptor(PixelType type, int w, int h, int s, int ch)
	    : pixelType(type)
	    , width(w)
	    , height(h)
	    , slices(s)
	    , channels(ch)
	{
	}

	void ImageDescriptor::setDimensions(const Eigen::Vector3i& d, int ch)
	{
		width = d.x();
		height = d.y();
		slices = d.z();
		// The default of -1 leaves the channel count alone when just the extents change.
		if (ch > 0)
			channels = ch;
	}

	Eigen::Vector3d ImageDescriptor::extent() const
	{
		return dimensions().cast<double>().cwiseProduct(spacing);
	}

	int ImageDescriptor::dimension() const
	{
		if (width <= 0 || height <= 0 || slices <= 0)
			return 0;
		// The last axis longer than one pixel decides: 1 x 1 x 5 counts as 3, 1 x 5 x 1 as 2.
		if (slices > 1)
			return 3;
		if (height > 1)
			return 2;
		return 1;
	}

	bool ImageDescriptor::isValid() const
	{
		// A scale of zero is ruled out because storageToValue divides by it. The spacing is not
		// looked at.
		return width > 0 && height > 0 && slices > 0 && channels > 0 && isValidPixelType(static_cast<int>(pixelType)) &&
		       std::isfinite(scale) && scale != 0.0 && std::isfinite(shift);
	}

	bool ImageDescriptor::isApprox(const ImageDescriptor& o, int flags, double tol) const
	{
		if ((flags & CompareDimensions) && dimensions() != o.dimensions())
			return false;
		if ((flags & ComparePixelType) && pixelType != o.pixelType)
			return false;
		if ((flags & CompareChannels) && channels != o.channels)
			return false;
		if ((flags & CompareIsMetric) && isMetric != o.isMetric)
			return false;
		// The tolerance is absolute up to a spacing of 1 and relative above it: with 1e-5,
		// spacings near 0.5 may differ by 1e-5 and those near 4 by 4e-5.
		if (flags & CompareSpacing)
			for (int i = 0; i < 3; ++i)
				if (std::abs(spacing[i] - o.spacing[i]) > tol * std::max({1.0, std::abs(spacing[i]), std::abs(o.spacing[i])}))
					return false;
		if ((flags & CompareShiftScale) &&
		    (std::abs(shift - o.shift) > tol || std::abs(scale - o.scale) > tol * std::max(1.0, std::abs(scale))))
			return false;
		return true;
	}

	bool ImageDescriptor::isPixelBufferCompatible(const ImageDescriptor& o) const
	{
		// Pixel types count as equal when they share a storage type; spacing, shift and scale play
		// no part, since they do not change the buffer's layout.
		return dimensions() == o.dimensions() && channels == o.channels && storagePixelType(pixelType) == storagePixelType(o.pixelType);
	}

	bool ImageDescriptor::operator==(const ImageDescriptor& o) const
	{
		return pixelType == o.pixelType && dimensions() == o.dimensions() && channels == o.channels && spacing == o.spacing &&
		       isMetric == o.isMetric && shift == o.shift && scale == o.scale;
	}

	void ImageDescriptor::configure(const Properties& p)
	{
		int type = static_cast<int>(pixelType);
		// The number is checked before the cast, so an unknown type leaves pixelType as it was.
		if (p.param("type", type) && isValidPixelType(type))
			pixelType = static_cast<PixelType>(type);
		Eigen::Vector3i d = dimensions();
		if (p.param("dimensions", d))
			setDimensions(d);
		p.param("channels", channels);
		p.param("spacing", spacing);
		p.param("isMetric", isMetric);
		p.param("shift", shift);
		p.param("scale", scale);
	}

	void ImageDescriptor::configuration(Properties& p) const
	{
		p.setParam("type", static_cast<int>(pixelType));
		p.setParam("dimensions", dimensions());
		p.setParam("channels", channels);
		p.setParam("spacing", spacing);
		p.setParam("isMetric", isMetric);
		p.setParam("shift", shift);
		p.setParam("scale", scale);
	}

	Eigen::Matrix4d pixelToImageMatrix(const ImageDescriptor& d)
	{
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		for (int i = 0; i < 3; ++i)
		{
			m(i, i) = d.spacing[i];
			// Puts pixel 0 half the distance between the first and last centres before the origin:
			// 4 pixels of spacing 2 start at -3 and lie at -3, -1, 1 and 3.
			m(i, 3) = -0.5 * (d.dimensions()[i] - 1) * d.spacing[i];
		}
		return m;
	}

	Eigen::Matrix4d ImageDescriptorWorld::pixelToWorldMatrix() const
	{
		// Read from right to left: index to centred image coordinates first, then to the world.
		return matrixToWorld * pixelToImageMatrix(descriptor);
	}

	bool ImageDescriptorWorld::isSpatiallyCompatible(const ImageDescriptorWorld& o, double tol) const
	{
		if (!descriptor.isApprox(o.descriptor, ImageDescriptor::CompareDimensions | ImageDescriptor::CompareSpacing, tol))
			return false;
		// Either test is enough. Eigen's isApprox is relative to the norms of the matrices, so
		// large translations loosen it, while the second bounds each entry absolutely.
		return matrixToWorld.isApprox(o.matrixToWorld, tol) || (matrixToWorld - o.matrixToWorld).cwiseAbs().maxCoeff() < tol;
	}

	bool ImageDescriptorWorld::isApprox(const ImageDescriptorWorld& o, int flags, double tol) const
	{
		// The bound grows with the largest entry of this matrix: a translation of 200 allows 0.002
		// at a tolerance of 1e-5.
		return descriptor.isApprox(o.descriptor, flags, tol) &&
		       (matrixToWorld - o.matrixToWorld).cwiseAbs().maxCoeff() <= tol * std::max(1.0, matrixToWorld.cwiseAbs().maxCoeff());
	}

	void ImageDescriptorWorld::configure(const Properties& p)
	{
		// Accepts the nested form that configuration writes as well as descriptor values lying
		// directly in p.
		if (auto* d = p.subProperties("ImageDescriptor"))
			descriptor.configure(*d);
		else
			descriptor.configure(p);
		p.param("matrixToWorld", matrixToWorld);
	}

	void ImageDescriptorWorld::configuration(Properties& p) const
	{
		descriptor.configuration(*p.addSubProperties("ImageDescriptor"));
		p.setParam("matrixToWorld", matrixToWorld);
	}
} // namespace Quorvane
