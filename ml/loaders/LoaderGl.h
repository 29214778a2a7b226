#pragma once

#include <memory>

namespace Quorvane::ML
{
	class DataItem;

	/// What the loaders need of OpenGL: a context of its own for a worker thread, a context current while an item
	/// is processed, fences that hand finished GPU work to the consumer's context, and GPU copies of images.
	///
	/// The host's headless GL layer is not part of this build yet, so every call here is the "no GL" case of
	/// that layer: a worker holds no context, work runs with none current (GPU paths of the operations fall
	/// back to the CPU), fences are reached at once and images keep only their CPU copy. These functions are the
	/// one place to connect to the host's context manager once it exists.
	namespace LoaderGl
	{
		/// Held by a worker thread for its whole life: its own context, current on that thread.
		class WorkerContext
		{
		public:
			WorkerContext();
			~WorkerContext();
			WorkerContext(const WorkerContext&) = delete;
			WorkerContext& operator=(const WorkerContext&) = delete;
			/// Whether a real context is behind it.
			bool valid() const;
		};

		/// A fence after the GL commands given so far on this thread; another context waits on it before it uses
		/// their results.
		class Fence
		{
		public:
			Fence();
			~Fence();
			Fence(const Fence&) = delete;
			Fence& operator=(const Fence&) = delete;
			void wait() const;
		};

		/// Submits the GL commands given so far on this thread.
		void flush();

		/// Makes the thread's context current when there is GL; false without.
		bool makeContextCurrent();
		/// Runs f with a context current on this thread when GL is available; without GL f runs anyway.
		template <typename F> decltype(auto) runWithOpenGL(F&& f)
		{
			makeContextCurrent();
			return f();
		}

		/// Gives every image of at most four channels of the item's image fields a current GPU copy, so that the
		/// consumer's context can use it once the fence is reached.
		void syncImagesToGl(const DataItem& item);
	} // namespace LoaderGl
} // namespace Quorvane::ML
