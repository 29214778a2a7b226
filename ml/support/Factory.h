#pragma once

#include "host/core/Log.h"
#include "ml/support/CreationLog.h"
#include "ml/support/NameTable.h"

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace Quorvane::ML
{
	namespace detail
	{
		/// Builds one registered type; the arguments are passed through untouched.
		template <typename Base, typename... Args> class Creator
		{
		public:
			virtual ~Creator() = default;
			virtual std::unique_ptr<Base> create(Args&&... args) const = 0;
		};

		template <typename T, typename Base, typename... Args> class CreatorImpl : public Creator<Base, Args...>
		{
		public:
			using BuilderFunc = std::function<std::unique_ptr<T>(Args&&...)>;

			/// The default builder: constructs T from the arguments and turns a throwing constructor into null.
			CreatorImpl()
			    : m_builder(&CreatorImpl::defaultBuild)
			{
			}
			explicit CreatorImpl(BuilderFunc builder)
			    : m_builder(std::move(builder))
			{
			}

			std::unique_ptr<Base> create(Args&&... args) const override { return m_builder(std::forward<Args>(args)...); }

		private:
			static std::unique_ptr<T> defaultBuild(Args&&... args)
			{
				try
				{
					return std::make_unique<T>(std::forward<Args>(args)...);
				}
				catch (const std::exception& e)
				{
					logCreationFailure([&] { QV_LOG_ERROR("ML.Factory", "Failed to create {} ({})", typeDisplayName<T>(), e.what()); });
				}
				catch (...)
				{
					logCreationFailure([] { QV_LOG_ERROR("ML.Factory", "Failed to create {}", typeDisplayName<T>()); });
				}
				return nullptr;
			}

			BuilderFunc m_builder;
		};
	} // namespace detail

	/// Name-to-creator table. Names are matched exactly (case-sensitive); failures log and answer null. Names
	/// are listed in registration order (a replaced creator keeps the place of its name).
	/// The creation arguments are the exact parameter types of create(): e.g. `const Properties&`, or a
	/// `std::vector<std::unique_ptr<DataLoader>>` which create() takes as an rvalue and only a creator consumes.
	template <typename Base, typename... Args> class Factory
	{
	public:
		template <typename T> using BuilderFunc = typename detail::CreatorImpl<T, Base, Args...>::BuilderFunc;

		Factory() = default;
		Factory(const Factory&) = delete;
		Factory& operator=(const Factory&) = delete;
		virtual ~Factory() = default;

		virtual std::unique_ptr<Base> create(const std::string& name, Args&&... args) const
		{
			const auto* creator = m_creators.find(name);
			if (!creator)
			{
				logCreationFailure([&] { QV_LOG_ERROR("ML.Factory", "{} is not a registered type.", name); });
				return nullptr;
			}
			return (*creator)->create(std::forward<Args>(args)...);
		}

		/// Registered names, in registration order.
		virtual std::vector<std::string> availableTypes() const { return m_creators.names(); }

		virtual bool hasType(const std::string& name) const { return m_creators.contains(name); }

		template <typename T> void registerType(const std::string& name, BuilderFunc<T> builder)
		{
			if (!mayRegister(name))
				return;
			if (m_verbose)
				QV_LOG_INFO("ML.Factory", "Registering type: {}", name);
			m_creators.set(name, std::make_unique<detail::CreatorImpl<T, Base, Args...>>(std::move(builder)));
		}

		template <typename T> void registerType(const std::string& name)
		{
			if (!mayRegister(name))
				return;
			m_creators.set(name, std::make_unique<detail::CreatorImpl<T, Base, Args...>>());
		}

		/// Removes a creator; false when none is registered under the name.
		bool unregisterType(const std::string& name) { return m_creators.erase(name); }

		void setVerbose(bool verbose) { m_verbose = verbose; }
		void setAllowReplacement(bool allow) { m_allowReplacement = allow; }

	private:
		/// False when the name is taken and may not be replaced. A replaced creator stays in place until its
		/// successor is made, so a failed allocation leaves the table as it was.
		bool mayRegister(const std::string& name) const
		{
			if (!m_creators.contains(name))
				return true;
			if (!m_allowReplacement)
			{
				QV_LOG_WARN("ML.Factory", "Skipping type registration: '{}' is already registered", name);
				return false;
			}
			QV_LOG_WARN("ML.Factory", "Re-registration: '{}' is already registered", name);
			return true;
		}

		NameTable<std::unique_ptr<detail::Creator<Base, Args...>>> m_creators;
		bool m_allowReplacement = false;
		bool m_verbose = false;
	};
} // namespace Quorvane::ML
