#include "host/imaging/algorithms/Algorithm.h"

namespace Quorvane
{
	Algorithm::~Algorithm() = default;
}
