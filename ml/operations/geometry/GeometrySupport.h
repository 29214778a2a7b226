#pragma once

#include "host/imaging/PaddingMode.h"
#include "host/imaging/TextureWrap.h"

#include <Eigen/Core>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Quorvane
{
	class Algorithm;
	class BakeTransformationAlgorithm;
	class SharedImage;
	class SharedImageSet;
} // namespace Quorvane

namespace Quorvane::ML::GeometrySupport
{
	/// 0, 1 or 2 for "x", "y" or "z" in either case; nothing for any other text.
	std::optional<int> axisNumber(const std::string& text);

	/// Moves the pixels of every frame on its own grid by baking: each frame is given the world-to-image matrix
	/// that `gridMatrix` makes for it (new content at y = old content at G·y), the set is baked in place and
	/// every frame gets its own matrix back, whatever happens. False, with the pixels as they were, when the
	/// bake fails. Label maps are sampled nearest-neighbour.
	bool bakeOnGrid(BakeTransformationAlgorithm& algorithm, SharedImageSet& images,
	                const std::function<Eigen::Matrix3d(const SharedImage&)>& gridMatrix);
} // namespace Quorvane::ML::GeometrySupport

namespace Quorvane::ML
{
	class Operation;
}

namespace Quorvane::ML::GeometrySupport
{
	/// The axis of a slice/volume conversion: "x", "y" or "z" in either case; throws the operation's
	/// "Incorrect axis parameter (must be 'x', 'y' or 'z')" otherwise.
	int conversionAxis(const Operation& operation, const std::string& text);

	/// Whether every entry of an "axes" parameter names an axis; the first that does not is logged under the
	/// category with the key and the entry.
	bool checkAxes(const std::vector<std::string>& axes, const std::string& category);
} // namespace Quorvane::ML::GeometrySupport

namespace Quorvane::ML::GeometrySupport
{
	/// Sets the wrap mode (and for Zero the border colour) of a baking algorithm for a padding mode; false for a
	/// value that names no mode.
	template <typename Bake> bool setPaddingMode(Bake& bake, PaddingMode mode, const Eigen::Vector4f& zeroBorder)
	{
		switch (mode)
		{
		case PaddingMode::Zero:
			bake.setWrap(TextureWrap::ClampToBorder);
			bake.setBorderColor(zeroBorder);
			return true;
		case PaddingMode::Mirror:
			bake.setWrap(TextureWrap::MirroredRepeat);
			return true;
		case PaddingMode::Clamp:
			bake.setWrap(TextureWrap::ClampToEdge);
			return true;
		default:
			return false;
		}
	}

	/// Runs a configured baking algorithm and hands over its first image set; throws the operation's `failure`
	/// when there is none.
	std::shared_ptr<SharedImageSet> takeBakedSet(Algorithm& bake, const Operation& operation, const std::string& failure);
} // namespace Quorvane::ML::GeometrySupport
