#pragma once

// Private to the GL layer: the GL headers and the per-context state. Nothing outside host/gl includes it.

#include "host/gl/InstanceManager.h"

#include <epoxy/gl.h>

#include <map>
#include <memory>
#include <string>

namespace Quorvane
{
	namespace GL
	{
		namespace internal
		{
			/// What exists once per context: its framebuffer, its empty vertex array and the per-context instances.
			struct ContextRecord
			{
				GLuint framebuffer = 0;
				GLuint vertexArray = 0;
				std::map<std::type_index, std::unique_ptr<InstanceManagerBase>> instances;
			};

			/// The record of the context current on this thread; std::runtime_error when there is none.
			ContextRecord& currentRecord();
			/// An identity of the current context (null when none).
			const void* currentContextId();

			/// Deletes a shared object now when a context is current, else with the next context made current.
			enum class ObjectKind
			{
				Texture,
				Sampler,
				Program
			};
			void release(ObjectKind kind, GLuint id);
			void releaseSync(GLsync sync);

			/// Throws std::runtime_error naming `what` when GL reported an error since the last check.
			void checkError(const std::string& what);
		} // namespace internal
	}     // namespace GL
} // namespace Quorvane
