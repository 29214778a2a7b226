#pragma once

#include "host/imaging/DataList.h"

#include <string>

namespace Quorvane
{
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

	/// Makes the image sets of the file `path` label maps, taken as `values` says. Throws std::invalid_argument
	/// naming the file and the values when a map is refused. Commands that read label maps from files (qvhost's
	/// --label, run-sequence's --target) take them through this one function.
	void takeAsLabelMaps(const DataList& data, const std::string& path, LabelMapValues values = LabelMapValues::Bytes);
} // namespace Quorvane
