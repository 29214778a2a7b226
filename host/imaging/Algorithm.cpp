/*
 * Defines the destructor of Algorithm out of line, with default behaviour.
 */
#include "host/imaging/Algorithm.h"

namespace Quorvane
{
	Algorithm::~Algorithm() = default;
}
