#pragma once

#include "host/core/EnumText.h"
#include "host/core/ParamTraits.h"

#include <string>

namespace Quorvane
{
	namespace ImageMath
	{
		/// Where work may run: an image-math expression (a node takes the smallest value of its operands), a host
		/// algorithm with a GPU path, and a plug-in operation once it has resolved its device setting. Declared
		/// below the image-math library so that the host algorithms take the same setting as the expressions.
		enum DeviceStrategy : int
		{
			CPU = 0, ///< the CPU only
			GPU = 1, ///< the GPU, even when the target has no GPU copy yet
			Any = 2  ///< either; the GPU when the target already lives there
		};

		/// "CPU", "GPU", "Any"; read without regard to letter case.
		inline const EnumText<DeviceStrategy>& deviceStrategyText()
		{
			static const EnumText<DeviceStrategy> table("device strategy", {{CPU, "CPU"}, {GPU, "GPU"}, {Any, "Any"}});
			return table;
		}
	} // namespace ImageMath

	/// A device strategy is written by name; names and numbers read back.
	template <>
	struct ParamTraits<ImageMath::DeviceStrategy>
	{
		static constexpr int type = PropertiesDetail::EnumString;
		static std::string toText(ImageMath::DeviceStrategy v) { return ImageMath::deviceStrategyText().toText(v, std::to_string(int(v))); }
		static bool fromText(const std::string& t, ImageMath::DeviceStrategy& out)
		{
			if (const auto named = ImageMath::deviceStrategyText().find(t))
			{
				out = *named;
				return true;
			}
			int number = 0;
			if (!ParamTraits<int>::fromText(t, number) || number < ImageMath::CPU || number > ImageMath::Any)
				return false;
			out = ImageMath::DeviceStrategy(number);
			return true;
		}
	};
} // namespace Quorvane
