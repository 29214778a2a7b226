// The GL layer of a host built without OpenGL: no context can be made, so every GPU path falls back to
// the CPU, and the objects that need a context cannot be made.

#include "host/core/Log.h"
#include "host/gl/ContextManager.h"
#include "host/gl/GlImage.h"
#include "host/gl/InstanceManager.h"
#include "host/gl/Program.h"
#include "host/gl/Sampler.h"

#include <atomic>

namespace Quorvane
{
	namespace GL
	{
		namespace
		{
			// The one reason text: exceptions, the logged warning, status() and summary() all
			// carry it.
			const char* const kNoGl = "no GL: this host was built without OpenGL";

			// [[noreturn]] lets functions that owe a result, such as lookup() or Sampler::id(),
			// end in this call without a return statement. A message reads like "GL::Texture: no
			// GL: this host was built without OpenGL".
			[[noreturn]] void noGl(const std::string& what)
			{
				throw std::runtime_error(what + ": " + kNoGl);
			}
		} // namespace

		// Empty, but it has to be a complete type before the destructor below, because unique_ptr
		// deletes through it.
		struct Context::Impl
		{
		};
		Context::Context(std::unique_ptr<Impl> impl)
		    : m_impl(std::move(impl))
		{
		}
		Context::~Context() = default;
		bool Context::valid() const
		{
			return false;
		}

		ContextManager& ContextManager::get()
		{
			// Never deleted, so the reference stays valid for code that runs during static
			// destruction.
			static ContextManager* instance = new ContextManager;
			return *instance;
		}
		bool ContextManager::available()
		{
			static std::atomic<bool> logged{false};
			// exchange() returns the previous value, so the warning is logged once even when
			// several threads ask at the same moment.
			if (!logged.exchange(true))
				QV_LOG_WARN("GL", "{}; GPU work falls back to the CPU", kNoGl);
			return false;
		}
		std::string ContextManager::status()
		{
			return kNoGl;
		}
		Renderer ContextManager::renderer()
		{
			return Renderer::None;
		}
		bool ContextManager::gpuForDefaults()
		{
			return false;
		}
		std::string ContextManager::summary()
		{
			return kNoGl;
		}
		bool ContextManager::contextMade()
		{
			return false;
		}
		bool ContextManager::hasCurrent()
		{
			return false;
		}
		bool ContextManager::makeCurrent()
		{
			// Going through available() gives the false result and also the one-time warning.
			return available();
		}
		std::unique_ptr<Context> ContextManager::createContext()
		{
			// Called for its warning alone. The caller then gets a non-null Context without an
			// Impl, so it has to test valid() and not the pointer.
			available();
			return std::unique_ptr<Context>(new Context(nullptr));
		}

		void flush() {}
		void finish() {}
		SyncObject::SyncObject() = default;
		SyncObject::~SyncObject() = default;
		bool SyncObject::wait(uint64_t) const
		{
			// No GPU work can be pending here, so a wait counts as done at once.
			return true;
		}

		InstanceManagerBase::~InstanceManagerBase() = default;
		InstanceManagerBase& InstanceManagerBase::lookup(std::type_index, CreateFunc)
		{
			noGl("GL::InstanceManagerBase::lookup");
		}

		// The constructor throws, so no Texture comes to exist through it; the members below still
		// need definitions to link.
		Texture::Texture(int, int, int, int, PixelType)
		{
			noGl("GL::Texture");
		}
		Texture::~Texture() = default;
		unsigned Texture::target() const
		{
			return 0;
		}
		void Texture::markWritten() {}
		void Texture::waitForWrites() const {}

		Sampler::~Sampler() = default;
		unsigned Sampler::id() const
		{
			// A Sampler can be built and configured in this build; asking for its GL object is
			// what fails.
			noGl("GL::Sampler");
		}

		Program::Program(std::string name, const std::string&, const std::string&)
		    : m_name(std::move(name))
		{
			// `name` has been moved from by now, so the message uses m_name. Both ImageProgram
			// constructors end here too, through their base.
			noGl(m_name);
		}
		Program::~Program() = default;
		void Program::enable() {}
		void Program::disable() {}
		void Program::setValues(const std::string&, const double*, int) {}
		void Program::setArgument(const std::string&, const Texture&, const Sampler*) {}
		void Program::setArgument(const std::string&, const GlImage&, const Sampler*) {}
		void Program::unbindImages(bool) {}
		bool Program::reads(const Texture&) const
		{
			return false;
		}

		ImageProgram::ImageProgram(const std::string& shaderName, const std::string&, bool, int, int)
		    : Program(shaderName, "", "")
		{
		}
		ImageProgram::ImageProgram(FromSource, const std::string& name, const std::string&, const std::string&)
		    : Program(name, "", "")
		{
		}
		std::unique_ptr<ImageProgram> ImageProgram::fromSource(const std::string& name, const std::string& source,
		                                                       const std::string& defines)
		{
			return std::unique_ptr<ImageProgram>(new ImageProgram(FromSource{}, name, source, defines));
		}
		void ImageProgram::compute(Texture&, const Cuboid&, bool) {}
		void ImageProgram::compute(GlImage&, const Cuboid&) {}
	} // namespace GL

	bool GlImage::supports(PixelType, int)
	{
		// Callers that ask first can avoid the constructors below, which throw.
		return false;
	}
	std::shared_ptr<GlImage> GlImage::of(SharedImage&)
	{
		GL::noGl("GlImage::of");
	}
	GlImage::GlImage(PixelType type, int width, int height, int slices, int channels, const void* data)
	    : GlImage(ImageDescriptor(type, width, height, slices, channels), data)
	{
	}
	GlImage::GlImage(const ImageDescriptor& d, const void*)
	    : m_desc(d)
	{
		GL::noGl("GlImage");
	}
	GlImage::~GlImage() = default;
	void GlImage::setDescriptor(const ImageDescriptor& d)
	{
		m_desc = d;
	}
	void GlImage::upload(const MemImage&) {}
	void GlImage::download(MemImage&) const {}
	std::shared_ptr<GpuImage> GlImage::clone() const
	{
		GL::noGl("GlImage::clone");
	}
} // namespace Quorvane
