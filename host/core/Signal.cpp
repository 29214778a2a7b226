/*
 * Instantiates the argument-free signal; deliver, a member template, needs its own line.
 */
#include "host/core/Signal.h"

namespace Quorvane
{
	template class Signal<>;
	template void Signal<>::deliver<>();
}
