#pragma once

#include "host/core/StringUtils.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace Quorvane
{
	namespace GL
	{
		/// An OpenGL context of its own, current on the creating thread until it is destroyed (a worker thread
		/// that hands finished GPU work to another thread holds one). Without GL it is empty and GPU work
		/// on that thread falls back to the CPU.
		class Context
		{
		public:
			~Context();
			Context(const Context&) = delete;
			Context& operator=(const Context&) = delete;
			/// Whether a real context is behind it.
			bool valid() const;

		private:
			friend class ContextManager;
			struct Impl;
			explicit Context(std::unique_ptr<Impl> impl);
			std::unique_ptr<Impl> m_impl;
		};

		/// The kind of renderer that contexts get.
		enum class Renderer : int
		{
			None,     ///< no GL (see ContextManager::status)
			Software, ///< a software rasteriser: Mesa's llvmpipe, softpipe or swrast
			Hardware  ///< a GPU
		};

		/// Headless OpenGL 4.5 core contexts through EGL on Mesa's surfaceless platform (the software
		/// rasteriser llvmpipe where there is no GPU). Nothing is set up before a GPU path asks: the first
		/// context costs a software renderer about 0.3 s and 60 MB. Every thread that asks gets a context of
		/// its own; all contexts share textures, samplers and programs. When no context can be made (no EGL,
		/// no driver, QUORVANE_NO_GL set, or a build without GL) the manager is in a logged "no GL" state and
		/// every caller falls back to the CPU.
		class ContextManager
		{
		public:
			static ContextManager& get();

			/// The renderer, found without making a context where possible: None when no GL can be had
			/// (QUORVANE_NO_GL, missing libraries), Software when EGL lists only Mesa's software device, else
			/// Hardware. Once a context was made, its GL_RENDERER decides.
			Renderer renderer();
			/// Whether the GPU-if device settings may use OpenGL: with a hardware renderer, or with the software
			/// one when QUORVANE_GL_SOFTWARE=1 chooses it (a software rasteriser is slower than the CPU paths).
			/// With a software renderer that is not chosen no context is made; otherwise the first context is
			/// made here and its renderer decides.
			bool gpuForDefaults();
			/// What renderer there is and what the GPU-if device settings do with it, in one line for users;
			/// makes no context.
			std::string summary();
			/// Whether the first context was made (by the first GPU path that needed one).
			bool contextMade();
			/// Whether an OpenGL renderer string names a software rasteriser.
			static bool isSoftwareRenderer(const std::string& glRenderer)
			{
				const std::string text = String::toLower(glRenderer);
				for (const char* name : {"llvmpipe", "softpipe", "swrast", "software rasterizer"})
					if (text.find(name) != std::string::npos)
						return true;
				return false;
			}

			/// Whether contexts can be made (EGL is set up on the first call).
			bool available();
			/// The renderer and GL version ("llvmpipe (LLVM 15.0.6, 256 bits), OpenGL 4.5 (Core Profile) ..."),
			/// or "no GL" with the reason.
			std::string status();
			/// Whether an OpenGL context is current on the calling thread.
			static bool hasCurrent();
			/// Makes a context current on the calling thread (the thread's own, made on first use) unless one
			/// already is; false without GL.
			bool makeCurrent();
			/// A new context current on this thread for the lifetime of the returned object; empty without GL.
			std::unique_ptr<Context> createContext();

			/// Runs f with a context current on this thread when GL is available; without GL f runs anyway
			/// (its GPU paths fall back to the CPU) unless a context is required.
			template <typename F> decltype(auto) runWithOpenGL(F&& f, bool requireContext = false)
			{
				if (!makeCurrent() && requireContext)
					throw std::runtime_error(status());
				return f();
			}

		private:
			ContextManager() = default;
		};

		/// Submits the GL commands given so far on this thread's context.
		void flush();
		/// Waits until the GL commands given so far on this thread's context have finished.
		void finish();

		/// A fence after the GL commands given so far; another context waits on it before using their results.
		class SyncObject
		{
		public:
			SyncObject();
			~SyncObject();
			SyncObject(const SyncObject&) = delete;
			SyncObject& operator=(const SyncObject&) = delete;
			/// Waits up to `timeoutNs` for the fence; true when it was reached (always true without GL).
			bool wait(uint64_t timeoutNs = UINT64_MAX) const;

		private:
			void* m_fence = nullptr;
		};
	} // namespace GL
} // namespace Quorvane

extern "C"
{
	/// ContextManager::get().summary(), for a host that opens this library by name only when it shows the renderer
	/// (qvhost links it not, so that its other commands load no GL); the text stays valid until the next call.
	__attribute__((visibility("default"))) const char* quorvaneGlSummary();
}
