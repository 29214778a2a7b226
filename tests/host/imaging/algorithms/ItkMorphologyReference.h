#pragma once

#include <vector>

namespace Quorvane
{
	/// ITK's flat-element morphology of one channel of stored values (x fastest, then y, then z), as the reference
	/// of the morphology tests: its binary filters on a mask of 0 and one positive value, its grey-value filters
	/// otherwise, the element of radius `size` a diamond (L1) or a box, in-plane only for one slice; outside the
	/// image is background for dilation and foreground for erosion. Mode and distance take the values of
	/// MorphologicalOperationsAlgorithm's enumerations. Only this file's source includes ITK.
	std::vector<double> itkMorphology(const std::vector<double>& values, int width, int height, int slices, int mode, int size,
	                                  int distance);
} // namespace Quorvane
