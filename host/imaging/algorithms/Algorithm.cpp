/*
 * Defines the virtual destructor, so algorithms can be deleted through base pointers.
 */
#include "host/imaging/algorithms/Algorithm.h"

#include "host/imaging/SharedImageSet.h"

namespace Quorvane
{
	Algorithm::~Algorithm() = default;
} // namespace Quorvane
