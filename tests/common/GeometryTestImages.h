#pragma once

#include "host/imaging/SharedImage.h"

#include <Eigen/Geometry>

#include <memory>

namespace Quorvane::GeometryTest
{
	/// Distinct stored value of every element: 1 + the element index (wrapping for small types).
	inline std::shared_ptr<SharedImage> indexImage(PixelType type, const Eigen::Vector3i& dims, int channels = 1,
	                                               const Eigen::Vector3d& spacing = Eigen::Vector3d::Ones())
	{
		ImageDescriptor d(type, dims, channels);
		d.setSpacing(spacing);
		auto img = std::make_shared<SharedImage>(d);
		dispatchPixelType(type,
		                  [&](auto v)
		                  {
			                  using T = decltype(v);
			                  T* p = static_cast<T*>(img->mem()->data());
			                  for (uint64_t i = 0; i < d.numberOfElements(); ++i)
				                  p[i] = static_cast<T>(1 + i);
		                  });
		return img;
	}

	/// The stored value of an element as a double.
	inline double stored(const SharedImage& img, int x, int y = 0, int z = 0, int c = 0)
	{
		const ImageDescriptor& d = img.descriptor();
		return dispatchPixelType(d.pixelType, [&](auto v)
		                         { return static_cast<double>(static_cast<const decltype(v)*>(img.mem()->data())[d.index(x, y, z, c)]); });
	}

	/// A float image whose value at every pixel is a·(world position) + b: interpolation reproduces it exactly.
	inline std::shared_ptr<SharedImage> worldRamp(const Eigen::Vector3i& dims, const Eigen::Vector3d& spacing,
	                                              const Eigen::Matrix4d& toWorld, const Eigen::Vector3d& a, double b)
	{
		ImageDescriptor d(PixelType::Double, dims, 1);
		d.setSpacing(spacing);
		auto img = std::make_shared<SharedImage>(d);
		img->setMatrixToWorld(toWorld);
		auto* p = static_cast<double*>(img->mem()->data());
		for (int z = 0; z < dims.z(); ++z)
			for (int y = 0; y < dims.y(); ++y)
				for (int x = 0; x < dims.x(); ++x)
					p[d.index(x, y, z)] = a.dot(img->pixelToWorld(Eigen::Vector3d(x, y, z))) + b;
		return img;
	}

	/// Image-to-world placement: a rotation (degrees about an axis) and a translation.
	inline Eigen::Matrix4d placement(double degrees, const Eigen::Vector3d& axis, const Eigen::Vector3d& t)
	{
		return (Eigen::Translation3d(t) * Eigen::AngleAxisd(degrees * M_PI / 180.0, axis.normalized())).matrix();
	}
} // namespace Quorvane::GeometryTest
