/*
 * Sets up EGL on Mesa's surfaceless platform once per process and gives threads OpenGL 4.5 core
 * contexts that share their objects with one root context. Calls that need GL go through
 * available(), which runs the set-up on first use; renderer() can answer earlier from a cheaper
 * probe that makes no context. A single Manager holds the shared state: the set-up result, the
 * list of contexts made here, the per-context records and a queue of GL objects released on
 * threads with no such context. That queue is emptied when a thread makes its context current,
 * looks up its record or destroys a context. Fences, release functions and per-type instances
 * build on hasCurrent(), which counts only contexts made here.
 */
#include "host/gl/ContextManager.h"

#include "host/core/Log.h"
#include "host/gl/GlInternal.h"

#include <epoxy/egl.h>
#include <fmt/core.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

namespace Quorvane
{
	namespace GL
	{
		void installGpuBackends(); // GlEvaluator.cpp

		namespace
		{
			// Moves once, from Unknown to Ready or to Failed, and stays there: a failed set-up is
			// not tried again.
			enum State : int
			{
				Unknown,
				Ready,
				Failed
			};

			/// What EGL tells before any display is set up.
			struct Probe
			{
				/// Hardware also where EGL does not list its devices: the first context then decides.
				Renderer renderer = Renderer::Hardware;
				/// Why there is no GL, or the device file of a listed GPU.
				std::string detail;
			};

			struct Manager
			{
				// Guards status, records and ours, and is held for the whole of initialise(). It
				// is not recursive, so code holding it must not call hasCurrent(),
				// createEglContext() or status().
				std::mutex mutex;
				// Written under the mutex but read without it. It is set last, after status and
				// software, so a thread that sees Ready also sees their final values.
				std::atomic<int> state{Unknown};
				std::string status;
				/// From the first context's GL_RENDERER.
				std::atomic<bool> software{false};
				// Separate from `mutex`, so a probe does not wait for a set-up running on another
				// thread.
				std::mutex probeMutex;
				std::optional<Probe> probe;
				EGLDisplay display = EGL_NO_DISPLAY;
				// The parent of the share group: every later context is created sharing with it.
				// It is current only briefly in initialise(), to read the renderer strings.
				EGLContext root = EGL_NO_CONTEXT;
				// Keyed by context handle. A record must leave the map before its context is
				// destroyed, because EGL may give the same handle to a later context, which would
				// then find stale framebuffer and vertex array names.
				std::unordered_map<const void*, std::unique_ptr<internal::ContextRecord>> records;
				/// The contexts this manager made (a host may have contexts of its own that share nothing with ours).
				std::set<EGLContext> ours;
				// Raised whenever a context leaves `ours`, which makes the answers remembered by
				// isOurs() on every thread out of date.
				std::atomic<uint64_t> generation{0};
				std::mutex orphanMutex;
				// Lets releaseOrphans() return without a lock when nothing is queued. It is set
				// after the push and inside orphanMutex, so a queued object is not left without
				// the flag.
				std::atomic<bool> hasOrphans{false};
				std::vector<std::pair<internal::ObjectKind, GLuint>> orphans;
				std::vector<GLsync> orphanSyncs;
			};

			// Never destroyed: GPU images and programs held by static objects may be released after the
			// static destructors of this library have run.
			Manager& manager()
			{
				static Manager* m = new Manager;
				return *m;
			}

			// True when at least one of the names opens. The handle is closed at once, since the
			// open is only a test.
			bool canLoad(std::initializer_list<const char*> names)
			{
				for (const char* name : names)
					if (void* h = dlopen(name, RTLD_LAZY | RTLD_LOCAL))
					{
						dlclose(h);
						return true;
					}
				return false;
			}

			EGLContext createEglContextUnlisted(EGLDisplay display, EGLContext share)
			{
				const EGLint attributes[] = {
				    EGL_CONTEXT_MAJOR_VERSION,           4,       EGL_CONTEXT_MINOR_VERSION, 5, EGL_CONTEXT_OPENGL_PROFILE_MASK,
				    EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
				// The bound API is per-thread state in EGL and starts as OpenGL ES, so it has to
				// be set on each thread before a desktop GL context is created.
				eglBindAPI(EGL_OPENGL_API);
				return eglCreateContext(display, EGL_NO_CONFIG_KHR, share, attributes);
			}

			/// A context sharing objects with `share`, listed as one of ours; the caller holds no manager lock.
			EGLContext createEglContext(EGLDisplay display, EGLContext share)
			{
				const EGLContext context = createEglContextUnlisted(display, share);
				if (context != EGL_NO_CONTEXT)
				{
					Manager& m = manager();
					std::lock_guard<std::mutex> lock(m.mutex);
					m.ours.insert(context);
				}
				return context;
			}

			bool isOurs(EGLContext context)
			{
				// Asked on every image-math assignment: remembered per thread until a context of ours goes away.
				thread_local EGLContext lastContext = EGL_NO_CONTEXT;
				thread_local uint64_t lastGeneration = ~uint64_t(0);
				thread_local bool lastAnswer = false;
				Manager& m = manager();
				// Read before the lock: if a context goes away between here and the lookup, the
				// older number is stored and the next call looks again.
				const uint64_t generation = m.generation;
				if (context != lastContext || generation != lastGeneration)
				{
					std::lock_guard<std::mutex> lock(m.mutex);
					lastAnswer = m.ours.count(context) > 0;
					lastContext = context;
					lastGeneration = generation;
				}
				return lastAnswer;
			}

			/// What was current on a thread, to put back afterwards.
			struct CurrentState
			{
				EGLDisplay display = EGL_NO_DISPLAY;
				EGLContext context = EGL_NO_CONTEXT;
				EGLSurface draw = EGL_NO_SURFACE;
				EGLSurface read = EGL_NO_SURFACE;

				static CurrentState save()
				{
					CurrentState s;
					s.context = eglGetCurrentContext();
					if (s.context != EGL_NO_CONTEXT)
					{
						s.display = eglGetCurrentDisplay();
						s.draw = eglGetCurrentSurface(EGL_DRAW);
						s.read = eglGetCurrentSurface(EGL_READ);
					}
					return s;
				}
				void restore(EGLDisplay ours) const
				{
					// Even to leave nothing current, eglMakeCurrent needs an initialised display,
					// and an empty saved state has none; the caller's display serves for that.
					if (context != EGL_NO_CONTEXT)
						eglMakeCurrent(display, draw, read, context);
					else
						eglMakeCurrent(ours, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
				}
			};

			/// Deletes what threads without a context released; call with a context current.
			void releaseOrphans()
			{
				Manager& m = manager();
				// Clearing the flag before taking the lists loses nothing. An object queued in
				// between is either swapped out below or leaves the flag set for the next call; at
				// worst that call finds empty lists.
				if (!m.hasOrphans.exchange(false))
					return;
				std::vector<std::pair<internal::ObjectKind, GLuint>> objects;
				std::vector<GLsync> syncs;
				{
					std::lock_guard<std::mutex> lock(m.orphanMutex);
					objects.swap(m.orphans);
					syncs.swap(m.orphanSyncs);
				}
				// Runs outside orphanMutex, because release() takes that mutex itself when it
				// finds no context of ours current.
				for (const auto& [kind, id] : objects)
					internal::release(kind, id);
				for (GLsync s : syncs)
					glDeleteSync(s);
			}

			/// Deletes the per-context objects of the current context.
			void dropCurrentRecord()
			{
				Manager& m = manager();
				// Moved out of the map under the lock but emptied after it. Instances that release
				// GL objects go through hasCurrent(), which may lock the same mutex.
				std::unique_ptr<internal::ContextRecord> record;
				{
					std::lock_guard<std::mutex> lock(m.mutex);
					auto it = m.records.find(eglGetCurrentContext());
					if (it == m.records.end())
						return;
					record = std::move(it->second);
					m.records.erase(it);
				}
				record->instances.clear();
				// Framebuffers and vertex arrays are not shared between contexts, so they can only
				// be deleted while their own context is current.
				glDeleteFramebuffers(1, &record->framebuffer);
				glDeleteVertexArrays(1, &record->vertexArray);
			}

			// Makes the context current for its own clean-up, then puts back what the thread had.
			// If the context was already the current one, the thread is left with none.
			void destroyContext(EGLContext context)
			{
				Manager& m = manager();
				const CurrentState before = CurrentState::save();
				eglBindAPI(EGL_OPENGL_API);
				if (before.context != context)
					eglMakeCurrent(m.display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
				// Must come before the context leaves `ours`: after that, hasCurrent() would be
				// false and release() would put the objects back in the queue instead of deleting
				// them.
				releaseOrphans();
				dropCurrentRecord();
				glFinish();
				eglMakeCurrent(m.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
				{
					std::lock_guard<std::mutex> lock(m.mutex);
					m.ours.erase(context);
					++m.generation;
				}
				eglDestroyContext(m.display, context);
				if (before.context != context)
					before.restore(m.display);
			}

			/// The context a thread makes for itself on first use, destroyed when the thread ends.
			struct ThreadContext
			{
				EGLContext context = EGL_NO_CONTEXT;
				~ThreadContext()
				{
					if (context != EGL_NO_CONTEXT)
						destroyContext(context);
				}
			};
			// Its destructor runs on the ending thread itself, where the context can be made
			// current for the clean-up.
			thread_local ThreadContext t_context;

			// Unset, empty and "0" count as off; any other text counts as on, so "no" or "00"
			// switches the flag on.
			bool flagSet(const char* name)
			{
				const char* value = std::getenv(name);
				return value && *value && std::string(value) != "0";
			}

			/// Why no GL can be had, found before EGL is touched; empty when it may.
			std::string whyNoGl()
			{
				if (flagSet("QUORVANE_NO_GL"))
					return "disabled by QUORVANE_NO_GL";
				// The function loader ends the process when it cannot open a library, so look first.
				if (!canLoad({"libEGL.so.1"}))
					return "libEGL.so.1 cannot be loaded";
				if (!canLoad({"libOpenGL.so.0", "libGL.so.1"}))
					return "no OpenGL library can be loaded";
				return {};
			}

			/// Whether the machine has a device node a GPU driver would use: a DRM render node or NVIDIA's device.
			bool hasGpuDeviceNode()
			{
				// Passing an error code makes a missing /dev/dri an empty listing instead of an
				// exception. The prefix test accepts "renderD128" and passes over "card0".
				std::error_code error;
				for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
					if (entry.path().filename().string().rfind("renderD", 0) == 0)
						return true;
				return std::filesystem::exists("/dev/nvidia0", error);
			}

			/// Asked once, without setting up a display (which loads the driver: for llvmpipe 0.15 s and 55 MB;
			/// the first context takes another 0.3 s). Without a GPU device node Mesa's software device is all
			/// there is; otherwise EGL's device list tells (loading EGL's vendor libraries, some 10 ms).
			const Probe& probe()
			{
				Manager& m = manager();
				std::lock_guard<std::mutex> lock(m.probeMutex);
				// Set once and not changed afterwards, so the returned reference stays good after
				// the lock is gone.
				if (m.probe)
					return *m.probe;
				Probe p;
				if (const std::string why = whyNoGl(); !why.empty())
				{
					p.renderer = Renderer::None;
					p.detail = "no GL: " + why;
				}
				else if (!hasGpuDeviceNode())
					p.renderer = Renderer::Software;
				else if (epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_device_enumeration"))
				{
					EGLint n = 0;
					std::vector<EGLDeviceEXT> devices;
					// The first call only counts. The second fills the array and may report fewer
					// devices, hence the resize; if it fails, the list ends up empty and the
					// renderer stays at its default, Hardware.
					if (eglQueryDevicesEXT(0, nullptr, &n) && n > 0)
					{
						devices.resize(size_t(n));
						if (!eglQueryDevicesEXT(n, devices.data(), &n))
							n = 0;
						devices.resize(size_t(std::max<EGLint>(n, 0)));
					}
					bool gpu = false;
					for (EGLDeviceEXT device : devices)
					{
						const char* extensions = eglQueryDeviceStringEXT(device, EGL_EXTENSIONS);
						// One device without the software mark is enough for Hardware: a list of a
						// GPU and Mesa's software device gives Hardware, the software device alone
						// gives Software. With several GPUs, the last one that names a file
						// supplies the detail.
						if (extensions && std::strstr(extensions, "EGL_MESA_device_software"))
							continue;
						gpu = true;
						if (extensions && std::strstr(extensions, "EGL_EXT_device_drm"))
							if (const char* file = eglQueryDeviceStringEXT(device, EGL_DRM_DEVICE_FILE_EXT))
								p.detail = file;
					}
					if (!devices.empty())
						p.renderer = gpu ? Renderer::Hardware : Renderer::Software;
				}
				m.probe = p;
				return *m.probe;
			}

			bool initialise()
			{
				Manager& m = manager();
				std::lock_guard<std::mutex> lock(m.mutex);
				// Checked again under the lock: threads that saw Unknown together queue up here,
				// and the later ones take the result of the first.
				if (m.state != Unknown)
					return m.state == Ready;
				// Needs the mutex held. Status is written before the state, so whoever sees Failed
				// finds the reason in place.
				auto fail = [&](const std::string& why)
				{
					m.status = "no GL: " + why;
					m.state = Failed;
					QV_LOG_WARN("GL", "{}; GPU work falls back to the CPU", m.status);
					return false;
				};
				if (const std::string why = whyNoGl(); !why.empty())
					return fail(why);
				// Asked with no display, this looks at the client extensions, which exist before
				// any display is initialised.
				if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless"))
					return fail("EGL offers no surfaceless platform");
				m.display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
				EGLint major = 0, minor = 0;
				if (m.display == EGL_NO_DISPLAY || !eglInitialize(m.display, &major, &minor))
					return fail(fmt::format("the surfaceless EGL display cannot be initialised (EGL error {:#x})", eglGetError()));
				// Contexts here are created with EGL_NO_CONFIG_KHR, which needs one of these two
				// extensions.
				if (!epoxy_has_egl_extension(m.display, "EGL_KHR_no_config_context") &&
				    !epoxy_has_egl_extension(m.display, "EGL_MESA_configless_context"))
					return fail("EGL cannot make contexts without a configuration");
				if (!eglBindAPI(EGL_OPENGL_API))
					return fail("EGL offers no desktop OpenGL");
				// The unlisted variant is required because the mutex is already held;
				// createEglContext() would lock it a second time.
				m.root = createEglContextUnlisted(m.display, EGL_NO_CONTEXT);
				if (m.root != EGL_NO_CONTEXT)
					m.ours.insert(m.root);
				if (m.root == EGL_NO_CONTEXT)
					return fail(fmt::format("no OpenGL 4.5 core context can be made (EGL error {:#x})", eglGetError()));

				// glGetString needs a current context, so the root is borrowed for the strings and
				// the caller's own context is put back afterwards.
				const CurrentState before = CurrentState::save();
				eglMakeCurrent(m.display, EGL_NO_SURFACE, EGL_NO_SURFACE, m.root);
				const auto text = [](GLenum name)
				{
					const GLubyte* s = glGetString(name);
					return s ? std::string(reinterpret_cast<const char*>(s)) : std::string("?");
				};
				m.status = text(GL_RENDERER) + ", OpenGL " + text(GL_VERSION);
				m.software = ContextManager::isSoftwareRenderer(text(GL_RENDERER));
				before.restore(m.display);
				m.state = Ready;
				QV_LOG_DEBUG("GL", "OpenGL: {}", m.status);
				return true;
			}
		} // namespace

		// ---- ContextManager ------------------------------------------------------------------------------

		ContextManager& ContextManager::get()
		{
			static ContextManager* instance = new ContextManager;
			return *instance;
		}

		// Only the first look costs anything; later calls read the atomic state. The backends are
		// installed after initialise() has given up the mutex.
		bool ContextManager::available()
		{
			if (manager().state == Unknown && initialise())
				installGpuBackends();
			return manager().state == Ready;
		}

		std::string ContextManager::status()
		{
			// Before the lock, since initialise() takes the same mutex.
			available();
			std::lock_guard<std::mutex> lock(manager().mutex);
			return manager().status;
		}

		Renderer ContextManager::renderer()
		{
			// After set-up the real GL_RENDERER decides, even against the probe: a listed GPU
			// whose first context reports llvmpipe turns from Hardware to Software here.
			const int state = manager().state;
			if (state == Ready)
				return manager().software ? Renderer::Software : Renderer::Hardware;
			if (state == Failed)
				return Renderer::None;
			return probe().renderer;
		}

		bool ContextManager::gpuForDefaults()
		{
			// The flag is read first so that an unchosen software renderer costs no context.
			// renderer() is asked again after available() because the answer can change: probed as
			// Hardware but running on llvmpipe, the result is false unless the flag is set.
			const Renderer listed = renderer();
			if (listed == Renderer::None || (listed == Renderer::Software && !flagSet("QUORVANE_GL_SOFTWARE")))
				return false;
			// A GPU, or the software renderer chosen: the first context is needed now anyway, and its renderer decides.
			return available() && (renderer() == Renderer::Hardware || flagSet("QUORVANE_GL_SOFTWARE"));
		}

		std::string ContextManager::summary()
		{
			const Renderer r = renderer();
			// Both texts start with "no GL: ". status() is called only once the set-up has failed,
			// so it does not start one here.
			if (r == Renderer::None)
				return manager().state == Failed ? status() : probe().detail;
			std::string what;
			if (manager().state == Ready)
				what = status();
			else if (r == Renderer::Software)
				what = "software renderer (Mesa), no GPU";
			else
				what = probe().detail.empty() ? std::string("hardware renderer") : "hardware renderer on " + probe().detail;
			if (r == Renderer::Hardware)
				return what + "; the GPU-if device settings use it";
			if (flagSet("QUORVANE_GL_SOFTWARE"))
				return what + "; QUORVANE_GL_SOFTWARE=1 makes the GPU-if device settings use it";
			return what + "; the GPU-if device settings run on the CPU (QUORVANE_GL_SOFTWARE=1 makes them use it)";
		}

		bool ContextManager::contextMade()
		{
			return manager().state == Ready;
		}

		bool ContextManager::hasCurrent()
		{
			// Without a set-up EGL nothing of ours can be current, and EGL must not be touched then.
			return manager().state == Ready && isOurs(eglGetCurrentContext());
		}

		bool ContextManager::makeCurrent()
		{
			if (!available())
				return false;
			// Any context of ours will do, including one held by a Context object, and it stays
			// current. A context of the host does not count: it is replaced by this thread's own
			// and not put back by this call.
			if (hasCurrent())
				return true;
			Manager& m = manager();
			// Made once per thread and kept in t_context, so later calls only make it current
			// again.
			if (t_context.context == EGL_NO_CONTEXT)
			{
				t_context.context = createEglContext(m.display, m.root);
				if (t_context.context == EGL_NO_CONTEXT)
				{
					QV_LOG_ERROR("GL", "A context for this thread cannot be made (EGL error {:#x})", eglGetError());
					return false;
				}
			}
			eglBindAPI(EGL_OPENGL_API);
			if (!eglMakeCurrent(m.display, EGL_NO_SURFACE, EGL_NO_SURFACE, t_context.context))
			{
				QV_LOG_ERROR("GL", "The context of this thread cannot be made current (EGL error {:#x})", eglGetError());
				return false;
			}
			// A context is surely current from here on, so objects queued by threads without one
			// can go now.
			releaseOrphans();
			return true;
		}

		// ---- Context -------------------------------------------------------------------------------------

		struct Context::Impl
		{
			EGLContext context = EGL_NO_CONTEXT;
			CurrentState before;
		};

		Context::Context(std::unique_ptr<Impl> impl)
		    : m_impl(std::move(impl))
		{
		}

		// Has to run on the thread that created the object, as both the current context and the
		// saved state belong to that thread. The saved state goes back last, because
		// destroyContext() leaves nothing current when it destroys the current context.
		Context::~Context()
		{
			if (!m_impl)
				return;
			destroyContext(m_impl->context);
			m_impl->before.restore(manager().display);
		}

		bool Context::valid() const
		{
			return m_impl != nullptr;
		}

		// The result is never null: without GL it is an object whose valid() is false. Failure to
		// make a context although GL is available throws instead.
		std::unique_ptr<Context> ContextManager::createContext()
		{
			if (!available())
				return std::unique_ptr<Context>(new Context(nullptr));
			Manager& m = manager();
			auto impl = std::make_unique<Context::Impl>();
			// Taken before the new context becomes current, as it is what the Context's destructor
			// puts back.
			impl->before = CurrentState::save();
			impl->context = createEglContext(m.display, m.root);
			if (impl->context == EGL_NO_CONTEXT)
				throw std::runtime_error(fmt::format("An OpenGL context cannot be made (EGL error {:#x})", eglGetError()));
			if (!eglMakeCurrent(m.display, EGL_NO_SURFACE, EGL_NO_SURFACE, impl->context))
			{
				eglDestroyContext(m.display, impl->context);
				throw std::runtime_error(fmt::format("A new OpenGL context cannot be made current (EGL error {:#x})", eglGetError()));
			}
			return std::unique_ptr<Context>(new Context(std::move(impl)));
		}

		// ---- fences --------------------------------------------------------------------------------------

		void flush()
		{
			if (ContextManager::hasCurrent())
				glFlush();
		}

		void finish()
		{
			if (ContextManager::hasCurrent())
				glFinish();
		}

		SyncObject::SyncObject()
		{
			if (ContextManager::hasCurrent())
			{
				m_fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
				// The flush sends the fence to the GPU. A waiting context can flush only its own
				// commands, so without this it could wait for a fence that was never submitted.
				glFlush();
			}
		}

		SyncObject::~SyncObject()
		{
			if (m_fence)
				internal::releaseSync(static_cast<GLsync>(m_fence));
		}

		// May create and make current a context for the waiting thread. Without a fence there is
		// nothing to wait for and the answer is true. A timeout or a failed wait gives false; a
		// timeout of 0 just asks whether the fence has been reached.
		bool SyncObject::wait(uint64_t timeoutNs) const
		{
			if (!m_fence || !ContextManager::get().makeCurrent())
				return true;
			const GLenum r = glClientWaitSync(static_cast<GLsync>(m_fence), GL_SYNC_FLUSH_COMMANDS_BIT, timeoutNs);
			return r == GL_ALREADY_SIGNALED || r == GL_CONDITION_SATISFIED;
		}

		// ---- per-context state ---------------------------------------------------------------------------

		InstanceManagerBase::~InstanceManagerBase() = default;

		// Keeps one instance per type and context, created on first use and kept until the context
		// is destroyed. The record is used without a lock because a context can be current on only
		// one thread at a time.
		InstanceManagerBase& InstanceManagerBase::lookup(std::type_index type, CreateFunc create)
		{
			internal::ContextRecord& record = internal::currentRecord();
			auto it = record.instances.find(type);
			if (it == record.instances.end())
				it = record.instances.emplace(type, std::unique_ptr<InstanceManagerBase>(create())).first;
			return *it->second;
		}

		namespace internal
		{
			const void* currentContextId()
			{
				// A host's own context also gives null, so no record is made for it.
				return ContextManager::hasCurrent() ? eglGetCurrentContext() : nullptr;
			}

			ContextRecord& currentRecord()
			{
				const void* id = currentContextId();
				if (!id)
					throw std::runtime_error("no OpenGL context is current on this thread");
				// Done before the lock below, since release() asks hasCurrent(), which may need
				// the same mutex.
				releaseOrphans();
				Manager& m = manager();
				{
					std::lock_guard<std::mutex> lock(m.mutex);
					auto it = m.records.find(id);
					if (it != m.records.end())
						return *it->second;
				}
				// The GL calls run without the lock. No other thread can add a record for this id
				// meanwhile, as the context is current here. The map holds pointers, so the
				// returned reference survives later insertions.
				auto record = std::make_unique<ContextRecord>();
				glCreateFramebuffers(1, &record->framebuffer);
				glCreateVertexArrays(1, &record->vertexArray);
				std::lock_guard<std::mutex> lock(m.mutex);
				return *m.records.emplace(id, std::move(record)).first->second;
			}

			void release(ObjectKind kind, GLuint id)
			{
				if (id == 0)
					return;
				// With a host context current the id must not be deleted, as the same number could
				// name one of the host's objects. It waits in the queue for any context of ours,
				// which all share these kinds of object.
				if (!ContextManager::hasCurrent())
				{
					Manager& m = manager();
					std::lock_guard<std::mutex> lock(m.orphanMutex);
					m.orphans.emplace_back(kind, id);
					m.hasOrphans = true;
					return;
				}
				switch (kind)
				{
				case ObjectKind::Texture:
					glDeleteTextures(1, &id);
					break;
				case ObjectKind::Sampler:
					glDeleteSamplers(1, &id);
					break;
				case ObjectKind::Program:
					glDeleteProgram(id);
					break;
				}
			}

			void releaseSync(GLsync sync)
			{
				if (!sync)
					return;
				if (ContextManager::hasCurrent())
				{
					glDeleteSync(sync);
					return;
				}
				// Queued like the objects in release(), but in a list of its own because a fence
				// is a pointer and not a numbered name.
				Manager& m = manager();
				std::lock_guard<std::mutex> lock(m.orphanMutex);
				m.orphanSyncs.push_back(sync);
				m.hasOrphans = true;
			}

			void checkError(const std::string& what)
			{
				std::string codes;
				// GL can hold several error flags and returns one per call, so this reads until
				// none is left and later checks start fresh. With `what` as "upload" and two
				// flags, the message is "upload: OpenGL error 0x500, 0x502".
				for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError())
					codes += (codes.empty() ? "" : ", ") + fmt::format("{:#x}", e);
				if (!codes.empty())
					throw std::runtime_error(fmt::format("{}: OpenGL error {}", what, codes));
			}
		} // namespace internal
	}     // namespace GL
} // namespace Quorvane
