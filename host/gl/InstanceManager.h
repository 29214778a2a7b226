#pragma once

#include <typeindex>
#include <typeinfo>

namespace Quorvane
{
	namespace GL
	{
		/// Base of objects that exist once per GL context (program caches, framebuffers): the instance of
		/// a type belongs to the context current at lookup and is destroyed with that context.
		class InstanceManagerBase
		{
		public:
			using CreateFunc = InstanceManagerBase* (*)();
			virtual ~InstanceManagerBase();

			/// The instance of `type` of the current context, made by `create` on first use.
			/// std::runtime_error when no context is current.
			static InstanceManagerBase& lookup(std::type_index type, CreateFunc create);
		};

		template <typename T> class InstanceManager : public InstanceManagerBase
		{
		public:
			static InstanceManagerBase* createFunc() { return new T(); }
			/// The current context's instance.
			static T& instance() { return static_cast<T&>(lookup(typeid(T), &createFunc)); }
		};
	} // namespace GL
} // namespace Quorvane
