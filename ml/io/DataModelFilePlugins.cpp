/*
 * Adds the data model's block plug-ins to the list QuorvaneFile keeps and takes them out again.
 * One mutex is held around each check-then-add and each removal, so two threads going through
 * these functions cannot both find a class absent and add it twice.
 */
#include "ml/io/DataModelFilePlugins.h"

#include "host/imaging/io/QuorvaneFile.h"
#include "ml/io/AnnotationSetQuorvaneFilePlugin.h"
#include "ml/io/DataItemQuorvaneFilePlugin.h"
#include "ml/io/TensorSetQuorvaneFilePlugin.h"

#include <mutex>

namespace Quorvane::ML
{
	namespace
	{
		std::mutex& registrationMutex()
		{
			static std::mutex m;
			return m;
		}

		template <typename T> bool isRegistered()
		{
			// The cast also matches classes derived from T, so a registered subclass counts as T.
			for (const auto& plugin : QuorvaneFile::plugins())
				if (dynamic_cast<const T*>(plugin.get()))
					return true;
			return false;
		}

		template <typename T> void addOnce()
		{
			if (!isRegistered<T>())
				QuorvaneFile::addPlugin(std::make_shared<T>());
		}

		template <typename T> void removeAll()
		{
			for (const auto& plugin : QuorvaneFile::plugins())
				if (dynamic_cast<const T*>(plugin.get()))
					QuorvaneFile::removePlugin(plugin.get());
		}
	} // namespace

	void registerAnnotationAndItemFilePlugins()
	{
		std::lock_guard lock(registrationMutex());
		addOnce<KeypointSetQuorvaneFilePlugin>();
		addOnce<BoundingBoxSetQuorvaneFilePlugin>();
		addOnce<DataItemQuorvaneFilePlugin>();
	}

	void registerTensorSetFilePlugin()
	{
		std::lock_guard lock(registrationMutex());
		addOnce<TensorSetQuorvaneFilePlugin>();
	}

	void registerDataModelFilePlugins()
	{
		// No lock is taken here, because both callees lock the same non-recursive mutex themselves
		// and holding it across the calls would deadlock.
		registerAnnotationAndItemFilePlugins();
		registerTensorSetFilePlugin();
	}

	void unregisterDataModelFilePlugins()
	{
		std::lock_guard lock(registrationMutex());
		removeAll<KeypointSetQuorvaneFilePlugin>();
		removeAll<BoundingBoxSetQuorvaneFilePlugin>();
		removeAll<DataItemQuorvaneFilePlugin>();
		removeAll<TensorSetQuorvaneFilePlugin>();
	}
} // namespace Quorvane::ML
