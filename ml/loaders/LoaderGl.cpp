#include "ml/loaders/LoaderGl.h"

#include "ml/DataItem.h"

namespace Quorvane::ML::LoaderGl
{
	WorkerContext::WorkerContext() = default;
	WorkerContext::~WorkerContext() = default;

	bool WorkerContext::valid() const
	{
		return false;
	}

	Fence::Fence() = default;
	Fence::~Fence() = default;

	void Fence::wait() const {}

	void flush() {}

	bool makeContextCurrent()
	{
		return false;
	}

	void syncImagesToGl(const DataItem&)
	{
		// Without GL an image has only its CPU copy, which is always current.
	}
} // namespace Quorvane::ML::LoaderGl
