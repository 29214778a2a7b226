#pragma once

#include "ml/Operation.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Quorvane
{
	class SharedImage;
}

namespace Quorvane::ML
{
	/// Base of the intensity operations: their parameters are checked at configuration and again before any
	/// pixel is touched (a value set from code, such as a random variant's draw, passes the same check).
	class IntensityOperation : public Operation
	{
	public:
		using Operation::Operation;

		/// The base's configuration, then the check of the values; false (after logging why) when one is refused.
		bool configure(const Properties& properties) override;

		/// Why the current parameter values cannot be used, or empty when they can.
		virtual std::string parameterError() const { return {}; }

		/// "Parameter '<key>' must be a finite number, got <value>" when the value is NaN or infinite, else empty.
		static std::string finiteError(const std::string& key, double value);
		static std::string finiteError(const std::string& key, const std::vector<double>& values);

		/// A finite number as a GLSL float literal that can follow any operator: the shortest text that reads
		/// back as the same float, with a decimal point, in parentheses when negative ("0.5", "2.0", "(-1.5)").
		static std::string glslFloat(float value);

	protected:
		/// Throws the operation error for values that parameterError refuses.
		void requireValidParameters() const;

		/// Calls f for every frame that the set's selection admits (all of them when nothing is selected).
		static void forEachSelectedFrame(SharedImageSet& images, const std::function<void(SharedImage&)>& f);

		/// The set itself when every frame holds float pixels, else (after the warning "Input was not float -
		/// adding an implicit MakeFloatOperation.") a new set of every frame converted to float intensities. The
		/// decision looks at every frame, so no result is ever stored into a type that cannot hold it.
		std::shared_ptr<SharedImageSet> floatInput(std::shared_ptr<SharedImageSet> images) const;

		/// The values of an integer frame of at most 16 bits, each raw value as the implicit float conversion
		/// turns it into, with its count per channel: one counting pass gives exact order statistics of the
		/// converted frame, where a selection reads the converted values several times.
		struct ValueCounts
		{
			std::vector<float> values;                 ///< per raw value
			std::vector<std::vector<uint64_t>> counts; ///< per channel, per raw value
		};
		/// Empty for other pixel types.
		static std::optional<ValueCounts> countValues(const SharedImage& frame);
		/// The value of rank `rank` (from 0) among values repeated by their counts, in any order; NaN when fewer.
		static double valueAtRank(std::vector<std::pair<double, uint64_t>> counted, uint64_t rank);
		/// The rank the quantile of fraction q takes among n values: floor(q · n), at most n − 1.
		static uint64_t quantileRank(double q, uint64_t n);

		/// Whether every frame holds float pixels.
		static bool allFloat(const SharedImageSet& images);
		/// The display window and level of the set's slice and volume views (made when missing).
		static void setWindowLevel(SharedImageSet& images, double window, double level);
		/// Negates the display level of the set's slice and volume views (made when missing).
		static void negateDisplayLevel(SharedImageSet& images);
	};
} // namespace Quorvane::ML
