#pragma once

#include "ml/operations/intensity/LinearIntensityMappingOperation.h"
#include "ml/operations/random/RandomOperation.h"

#include <optional>
#include <string>
#include <utility>

namespace Quorvane
{
	class SharedImage;
}

namespace Quorvane::ML
{
	/// Linear intensity mapping with a random factor and bias (registered as "RandomLinearIntensityMapping"):
	/// an applied call measures the reference image's intensity range [lo, hi] over all channels, then draws in
	/// single precision the factor between 1 − r and 1 + r and the bias between ∓r·(hi − lo), r = "random_range".
	class RandomLinearIntensityMappingOperation : public RandomOperation<LinearIntensityMappingOperation>
	{
	public:
		explicit RandomLinearIntensityMappingOperation(double randomRange = 0.0, double probability = 1.0);
		~RandomLinearIntensityMappingOperation() override;

		using RandomOperation<LinearIntensityMappingOperation>::randomizeOperation;
		/// Draws nothing, and the twin keeps factor and bias, without an image reference that has a finite value.
		void randomizeOperation(const DataElement* reference) override;
		std::string parameterError() const override;

		/// The smallest and the largest finite per-channel extreme of the image's represented intensities (NaN
		/// ignored), on the device the strategy allows; none when no channel holds a finite value.
		static std::optional<std::pair<double, double>> intensityRange(const SharedImage& image, ImageMath::DeviceStrategy device);

		OperationParameter<double> p_randomRange{"random_range", 0.0, this, ParamRequired::Yes};
	};
} // namespace Quorvane::ML
