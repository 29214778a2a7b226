#pragma once

#include "host/imaging/LabelDataComponent.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/DataItem.h"
#include "ml/fixtures/ImageSetTestUtils.h"
#include "ml/support/Exceptions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace Quorvane::ML::MetricTest
{
	/// A frame of stored values, with its pixel type, spacing and world placement.
	inline std::shared_ptr<SharedImage> frameOf(PixelType type, const Eigen::Vector3i& dims, const std::vector<double>& values,
	                                            const Eigen::Vector3d& spacing = Eigen::Vector3d::Ones(),
	                                            const Eigen::Vector3d& origin = Eigen::Vector3d::Zero(), int channels = 1)
	{
		ImageDescriptor d(type, dims, channels);
		d.setSpacing(spacing);
		auto img = std::make_shared<SharedImage>(d);
		dispatchPixelType(type,
		                  [&](auto tag)
		                  {
			                  using T = decltype(tag);
			                  T* px = static_cast<T*>(img->mem()->data());
			                  for (size_t i = 0; i < values.size() && i < d.numberOfElements(); ++i)
				                  px[i] = static_cast<T>(values[i]);
		                  });
		Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
		toWorld.topRightCorner<3, 1>() = origin;
		img->setMatrixToWorld(toWorld);
		return img;
	}

	/// A set of the frames, as label maps unless told otherwise.
	inline std::shared_ptr<SharedImageSet> setOfFrames(std::vector<std::shared_ptr<SharedImage>> frames, bool labels = true)
	{
		return TestSupport::setOf(std::move(frames), labels ? Data::LABEL : Data::NA);
	}

	/// Random label values 0..labels-1 (a fixed seed per call site).
	inline std::vector<double> randomLabels(size_t n, int labels, unsigned seed)
	{
		std::mt19937 rng(seed);
		std::uniform_int_distribution<int> dist(0, labels - 1);
		std::vector<double> out(n);
		for (double& v : out)
			v = dist(rng);
		return out;
	}

	/// Values of a frame by a function of its voxel.
	inline std::vector<double> valuesOf(const Eigen::Vector3i& dims, const std::function<double(int, int, int)>& f)
	{
		std::vector<double> out;
		for (int z = 0; z < dims.z(); ++z)
			for (int y = 0; y < dims.y(); ++y)
				for (int x = 0; x < dims.x(); ++x)
					out.push_back(f(x, y, z));
		return out;
	}

	inline DataItem itemOf(std::shared_ptr<SharedImageSet> prediction, std::shared_ptr<SharedImageSet> target)
	{
		DataItem item;
		item.set("prediction", std::move(prediction));
		item.set("target", std::move(target));
		return item;
	}

	inline void nameLabel(SharedImageSet& set, int value, const std::string& name)
	{
		set.components().getOrCreate<LabelDataComponent>().setLabelName(value, name);
	}

	/// The text of a MetricException thrown by f; empty when none is.
	template <typename F> std::string metricError(F&& f)
	{
		try
		{
			f();
		}
		catch (const MetricException& e)
		{
			return e.what();
		}
		return {};
	}
} // namespace Quorvane::ML::MetricTest
