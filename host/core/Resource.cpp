/*
 * Keeps one process-wide, ordered list of repositories and answers path lookups from it. Queries,
 * locating and name listing take the shared lock, while adding and removing take it exclusively,
 * so a removal waits until running queries finish. The lock is not recursive: a repository's name,
 * contains and query run under it and must not call back into these functions.
 */
#include "host/core/Resource.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

namespace Quorvane
{
	namespace Resource
	{
		namespace
		{
			struct Registration
			{
				const Repository* repository;
				// Null when the caller keeps ownership; otherwise this reference keeps the
				// repository alive until removal.
				std::shared_ptr<const Repository> owner;
			};

			struct Registry
			{
				// Queries hold the shared lock while a repository works, so a repository that withdraws
				// itself first thing in its destructor never goes away under a running query.
				std::shared_mutex mutex;
				// Two repositories may share a name, since registration compares only addresses;
				// the earlier one is asked first.
				std::vector<Registration> entries;
			};

			Registry& registry()
			{
				// Never destroyed: repositories in static storage withdraw themselves at exit, in any order.
				static Registry* instance = new Registry;
				return *instance;
			}

			/// Which repository answers for a path, and the path inside it. Called under the lock.
			std::pair<const Repository*, std::string_view> find(const Registry& reg, std::string_view repositoryName,
																 std::string_view path)
			{
				for (const auto& entry : reg.entries)
				{
					const Repository* repo = entry.repository;
					// A given name must match exactly, and the path is then taken as is, with no
					// prefix stripped.
					if (!repositoryName.empty())
					{
						if (repo->name() == repositoryName && repo->contains(path))
							return {repo, path};
						continue;
					}
					if (repo->contains(path))
						return {repo, path};
					// In a repository named "shaders", the path "shaders/a.glsl" is tried whole
					// first, then as "a.glsl"; "shaders/" alone is too short to match here. The
					// returned view points into the caller's path.
					const std::string prefix = repo->name() + "/";
					if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
						repo->contains(path.substr(prefix.size())))
						return {repo, path.substr(prefix.size())};
				}
				return {nullptr, {}};
			}

			template <typename Predicate>
			bool removeWhere(Predicate predicate)
			{
				std::vector<std::shared_ptr<const Repository>> released;
				bool removed = false;
				{
					auto& reg = registry();
					std::unique_lock<std::shared_mutex> lock(reg.mutex);
					for (auto it = reg.entries.begin(); it != reg.entries.end();)
					{
						if (predicate(*it))
						{
							released.push_back(std::move(it->owner));
							it = reg.entries.erase(it);
							removed = true;
						}
						else
							++it;
					}
				}
				// Dropped after unlocking: the destructor withdraws the repository again, which takes the lock.
				released.clear();
				return removed;
			}
		}

		Repository::~Repository()
		{
			// Runs after the derived destructor, so a class whose members serve queries must
			// withdraw itself earlier, in its own destructor.
			removeRepository(this);
		}

		void addRepository(const Repository* repository)
		{
			if (!repository)
				return;
			auto& reg = registry();
			std::unique_lock<std::shared_mutex> lock(reg.mutex);
			const bool known = std::any_of(reg.entries.begin(), reg.entries.end(),
										   [&](const Registration& r) { return r.repository == repository; });
			if (!known)
				reg.entries.push_back({repository, nullptr});
		}

		void addRepository(std::shared_ptr<const Repository> repository)
		{
			if (!repository)
				return;
			auto& reg = registry();
			std::unique_lock<std::shared_mutex> lock(reg.mutex);
			// An object first registered by bare pointer keeps its place in the search order and
			// gains an owner.
			for (auto& entry : reg.entries)
			{
				if (entry.repository == repository.get())
				{
					entry.owner = std::move(repository);
					return;
				}
			}
			const Repository* raw = repository.get();
			reg.entries.push_back({raw, std::move(repository)});
		}

		bool removeRepository(const Repository* repository)
		{
			return removeWhere([&](const Registration& r) { return r.repository == repository; });
		}

		bool removeRepository(const std::string& name)
		{
			return removeWhere([&](const Registration& r) { return r.repository->name() == name; });
		}

		std::vector<std::string> repositoryNames()
		{
			auto& reg = registry();
			std::shared_lock<std::shared_mutex> lock(reg.mutex);
			std::vector<std::string> names;
			for (const auto& entry : reg.entries)
				names.push_back(entry.repository->name());
			return names;
		}

		std::optional<ByteBuffer> query(std::string_view repositoryName, std::string_view path)
		{
			auto& reg = registry();
			std::shared_lock<std::shared_mutex> lock(reg.mutex);
			const auto [repo, inner] = find(reg, repositoryName, path);
			if (!repo)
				return std::nullopt;
			return repo->query(inner);
		}

		// The lock ends on return, so the pointer stays usable only while something else keeps the
		// repository alive.
		const Repository* locate(std::string_view repositoryName, std::string_view path)
		{
			auto& reg = registry();
			std::shared_lock<std::shared_mutex> lock(reg.mutex);
			return find(reg, repositoryName, path).first;
		}
	}
}
