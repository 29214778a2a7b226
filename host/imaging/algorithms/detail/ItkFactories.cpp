// ITK fills its list of object factories when the first ITK object is made, without a lock. Two threads making
// their first ITK objects at once (labels meshed side by side, images filtered by parallel loaders) each build a
// list: one is lost with what was registered in it. One object made while the library loads, before any of our
// threads runs, builds the list once.

#include <itkObject.h>

namespace
{
	[[maybe_unused]] const bool itkFactoryListBuilt = (itk::Object::New(), true);
} // namespace
