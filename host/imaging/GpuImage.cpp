/*
 * Holds one process-wide factory behind a mutex and makes GPU copies through it, so the imaging
 * layer calls no GL itself.
 */
#include "host/imaging/GpuImage.h"

#include <mutex>
#include <stdexcept>

namespace Quorvane
{
	namespace
	{
		std::mutex g_factoryMutex;
		GpuImage::Factory& factorySlot()
		{
			static GpuImage::Factory factory;
			return factory;
		}
	} // namespace

	GpuImage::~GpuImage() = default;

	GpuImage::Factory GpuImage::setFactory(Factory factory)
	{
		std::lock_guard<std::mutex> lock(g_factoryMutex);
		std::swap(factory, factorySlot());
		return factory;
	}

	bool GpuImage::hasFactory()
	{
		std::lock_guard<std::mutex> lock(g_factoryMutex);
		return static_cast<bool>(factorySlot());
	}

	std::shared_ptr<GpuImage> GpuImage::create(const ImageDescriptor& d)
	{
		Factory factory;
		{
			std::lock_guard<std::mutex> lock(g_factoryMutex);
			// The factory is copied under the lock and called after its release, so a factory that
			// itself calls setFactory or hasFactory cannot deadlock.
			factory = factorySlot();
		}
		if (!factory)
			throw std::runtime_error("no GL: an image cannot get a GPU copy without an OpenGL context");
		return factory(d);
	}
} // namespace Quorvane
