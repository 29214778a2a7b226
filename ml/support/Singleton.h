#pragma once

namespace Quorvane::ML
{
	/// One lazily created, process-wide instance of T; its first creation is safe under concurrent calls.
	template <typename T> class Singleton
	{
	public:
		static T& instance()
		{
			static T s_instance;
			return s_instance;
		}

		Singleton() = delete;
	};
} // namespace Quorvane::ML
