#pragma once

#include "host/imaging/SharedImageSet.h"
#include "ml/Exceptions.h"

#include <Eigen/Geometry>

#include <functional>
#include <memory>
#include <string>

namespace Quorvane::ML::TestSupport
{
	/// Value of voxel (x, y, z) in the ramp images: every voxel distinct, position readable from the value.
	inline float rampValue(int x, int y, int z)
	{
		return float(x + 1000 * y + 1000000 * z);
	}

	/// A one-channel float image holding rampValue at every voxel.
	inline std::shared_ptr<SharedImage> makeRamp(int width, int height, int slices = 1)
	{
		auto img = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, width, height, slices, 1));
		auto* px = static_cast<float*>(img->mem()->data());
		for (int z = 0; z < slices; ++z)
			for (int y = 0; y < height; ++y)
				for (int x = 0; x < width; ++x)
					px[img->descriptor().index(x, y, z)] = rampValue(x, y, z);
		return img;
	}

	inline std::shared_ptr<SharedImageSet> makeRampSet(int width, int height, int slices = 1)
	{
		return std::make_shared<SharedImageSet>(makeRamp(width, height, slices));
	}

	/// A zero unsigned-byte label map (modality LABEL).
	inline std::shared_ptr<SharedImageSet> makeLabelSet(int width, int height, int slices = 1, int channels = 1)
	{
		auto set = std::make_shared<SharedImageSet>(
		    std::make_shared<SharedImage>(ImageDescriptor(PixelType::UByte, width, height, slices, channels)));
		set->setModality(Data::LABEL);
		return set;
	}

	template <typename T> T& voxel(SharedImageSet& set, int x, int y = 0, int z = 0, int c = 0, int frame = -1)
	{
		SharedImage* img = set.get(frame);
		return static_cast<T*>(img->mem()->data())[img->descriptor().index(x, y, z, c)];
	}

	template <typename T> T voxelOf(const SharedImage& img, int x, int y = 0, int z = 0, int c = 0)
	{
		return static_cast<const T*>(img.mem()->data())[img.descriptor().index(x, y, z, c)];
	}

	/// A world placement with a rotation about z, an offset and anisotropic spacing, so that geometry
	/// mistakes show up.
	inline void placeObliquely(SharedImage& img)
	{
		img.setSpacing(Eigen::Vector3d(0.5, 2.0, 1.5));
		Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
		toWorld.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitZ()).toRotationMatrix();
		toWorld.block<3, 1>(0, 3) = Eigen::Vector3d(3.0, -7.0, 11.0);
		img.setMatrixToWorld(toWorld);
	}

	/// The message of the OperationException that `f` throws; empty when it throws none.
	inline std::string operationError(const std::function<void()>& f)
	{
		try
		{
			f();
		}
		catch (const OperationException& e)
		{
			return e.what();
		}
		return "";
	}
} // namespace Quorvane::ML::TestSupport
