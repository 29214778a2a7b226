#pragma once

#include "host/imaging/DataList.h"

#include <string>

namespace Quorvane
{
	/// Makes the image sets of the file `path` label maps, as the host's label maps are: unsigned 8-bit values, which
	/// the label metrics and operations take. A frame of another pixel type, integer or float, becomes the same map in
	/// 8 bits when every value is a whole number from 0 to 255. Throws std::invalid_argument naming the file and the
	/// values otherwise. Commands that read label maps from files (qvhost's --label, run-sequence's --target) take them
	/// through this one function.
	void takeAsLabelMaps(const DataList& data, const std::string& path);
} // namespace Quorvane
