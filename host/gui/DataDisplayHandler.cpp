/*
 * Defines the display handler interface's virtual destructor out of line.
 */
#include "host/gui/DataDisplayHandler.h"

namespace Quorvane
{
	DataDisplayHandler::~DataDisplayHandler() = default;
}
