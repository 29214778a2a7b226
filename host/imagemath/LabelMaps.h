#pragma once

#include "host/imaging/DataList.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Quorvane
{
	class SharedImageSet;

	/// What the label maps of a file are taken as.
	enum class LabelMapValues
	{
		/// The host's label maps, unsigned 8-bit values, which the label metrics read. A frame of another pixel type,
		/// integer or float, becomes the same map in 8 bits when every value is a whole number from 0 to 255; any
		/// other is refused.
		Bytes,
		/// Every value as the file holds it, for operations that take label maps of several pixel types (replacing
		/// label numbers up to 65535, reading where a map equals 1). Unsigned 8- and 16-bit maps stay as they are;
		/// a map of another pixel type holding only whole numbers from 0 to 65535 becomes 16-bit, or 8-bit when the
		/// file is 8-bit itself and they lie in 0 to 255, so that no map loses room it had; any other stays as it is.
		Kept,
	};

	/// Values of a label map that 8 bits do not hold: below 0, above 255, between whole numbers, NaN.
	struct ValuesBeyondBytes
	{
		std::vector<double> smallest; ///< the smallest few, in ascending order (NaN last)
		uint64_t count = 0;           ///< how many distinct values there are

		/// "300, 1025 (2 values)", "256, 257, 258, 259, 260 and 12 more (17 values)".
		std::string text() const;
	};

	/// The values of the set's frames that an unsigned 8-bit label map cannot hold; nothing when it holds them all.
	std::optional<ValuesBeyondBytes> valuesBeyondBytes(const SharedImageSet& set);

	/// Makes every frame of the set that is not unsigned 8-bit an unsigned 8-bit frame of the same values, with its
	/// mask and deformation, for a set of which valuesBeyondBytes finds nothing.
	void narrowToBytes(SharedImageSet& set);

	/// Makes the image sets of the file `path` label maps, taken as `values` says. Throws std::invalid_argument
	/// naming the file and the values when a map is refused. Commands that read label maps from files (qvhost's
	/// --label, run-sequence's --target) take them through this one function.
	void takeAsLabelMaps(const DataList& data, const std::string& path, LabelMapValues values = LabelMapValues::Bytes);
} // namespace Quorvane
