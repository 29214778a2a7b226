#pragma once

#include "host/core/ByteBuffer.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Quorvane
{
	/// Named repositories of read-only resources (shaders, models, ...) registered process-wide.
	/// A resource is reached by its repository's name and its path inside it, or by its path alone
	/// (searching every repository in registration order); "<repository>/<path>" also finds it.
	namespace Resource
	{
		using ByteBuffer = Quorvane::ByteBuffer;
		using ByteBufferView = Quorvane::ByteBufferView;

		class Repository
		{
		public:
			/// Withdraws the repository from the registry if it is still there.
			virtual ~Repository();

			virtual std::string name() const = 0;
			/// Exact, case-sensitive test of a path inside this repository.
			virtual bool contains(const std::string_view& path) const = 0;
			/// The plain bytes of a resource; nothing when it is missing or cannot be read.
			virtual std::optional<ByteBuffer> query(const std::string_view& path) const = 0;
			/// Every path held, in the order they were added.
			virtual std::vector<std::string> entries() const = 0;
		};

		/// Registers a repository the caller keeps owning; it must be removed (or destroyed, which removes
		/// it) before it goes away. Registering the same object again does nothing.
		void addRepository(const Repository* repository);
		/// Registers a repository and keeps it alive until it is removed.
		void addRepository(std::shared_ptr<const Repository> repository);
		/// True when it was registered.
		bool removeRepository(const Repository* repository);
		/// Removes every repository of that name; true when there was one.
		bool removeRepository(const std::string& name);

		/// Names of the registered repositories in registration order.
		std::vector<std::string> repositoryNames();

		/// The bytes of a resource. An empty repository name searches all repositories in registration order
		/// and the first one holding the path answers.
		std::optional<ByteBuffer> query(std::string_view repositoryName, std::string_view path);
		inline std::optional<ByteBuffer> query(std::string_view path)
		{
			return query(std::string_view(), path);
		}

		/// The repository holding a path (empty repository name: any), or null.
		const Repository* locate(std::string_view repositoryName, std::string_view path);
		inline const Repository* locate(std::string_view path)
		{
			return locate(std::string_view(), path);
		}
	}
}
