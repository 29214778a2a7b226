#include "ml/MLPlugin.h"

#include "host/core/PluginAutoRegistrationGuard.h"
#include "ml/registration/MLAlgorithmControllerFactory.h"
#include "ml/registration/MLAlgorithmFactory.h"
#include "ml/registration/MLAnnotationFactory.h"
#include "ml/registration/Repository_QuorvaneML.h"
#include "ml/registration/Reference.h"
#include "ml/registration/Registration.h"

namespace Quorvane
{
	namespace
	{
		const char* const PluginId = "Quorvane.ML";

		// Announces the identifier while the library is loaded.
		PluginAutoRegistrationGuard g_registrationGuard(&MLPlugin::id);
	} // namespace

	MLPlugin::MLPlugin() = default;

	MLPlugin::~MLPlugin()
	{
		// Taken out of the member first: the repository's destructor withdraws it from the resource system.
		std::unique_ptr<Resource::Repository> repository = std::move(m_shaderRepository);
		repository.reset();
	}

	std::string MLPlugin::author() const
	{
		return "Quorvane ML team";
	}

	std::string MLPlugin::description() const
	{
		return "Plugin for executing machine learning models on medical images";
	}

	std::vector<std::string> MLPlugin::dependencies() const
	{
		return {"Quorvane.Stream", "Quorvane.Graph"};
	}

	const char* MLPlugin::id()
	{
		return PluginId;
	}

	int MLPlugin::init()
	{
		// Registration results are not checked: a name another plug-in (or an earlier init) took is reported by
		// the registry itself, and the rest of the plug-in stays usable.
		registerFactories(std::make_unique<ML::MLAlgorithmFactory>(), std::make_unique<ML::MLAlgorithmControllerFactory>(),
		                  std::make_unique<ML::MLAnnotationFactory>());

		ML::Registration::registerOperations();
		ML::Registration::registerReaders();
		ML::Registration::registerLoaders();
		ML::Registration::registerPredicates();
		ML::Registration::registerMetrics();
		ML::Registration::registerDataComponents();

		// Replacing the member deletes (and so withdraws) the repository of an earlier init first.
		m_shaderRepository = std::make_unique<Repository_QuorvaneML>();
		Resource::addRepository(m_shaderRepository.get());

		ML::Registration::registerDisplayHandlers();
		ML::Registration::registerFileBlocks();
		ML::Registration::registerCommands(id());
		return 0;
	}
} // namespace Quorvane

extern "C"
{
	// Nothing may cross the C boundary as an exception: every entry point catches all of them and answers with
	// its failure value instead.
	const char* quorvanePluginDescriptor = "__QUORVANE_PLUGIN_V2_MAGIC_STRING__|hostversion=4.4.4|buildflags=|pluginversion=";
	// The formats are those of its keypoint and box files and the native file, whose blocks and components it adds:
	// a host converting other files need not open the library.
	const char* quorvanePluginFormats = "__QUORVANE_PLUGIN_FORMATS__|formats=json,qvx,txt";

	const char* quorvanePluginId()
	{
		return Quorvane::MLPlugin::id();
	}

	Quorvane::PluginBase* quorvaneCreatePlugin()
	{
		try
		{
			return new Quorvane::MLPlugin();
		}
		catch (...)
		{
			return nullptr;
		}
	}

	int quorvanePluginCatalogue(QuorvaneCatalogueVisitor visit, void* context)
	{
		try
		{
			int count = 0;
			for (const auto& kind : Quorvane::ML::Registration::catalogue())
				for (const auto& entry : kind.entries)
				{
					if (visit)
						visit(context, kind.kind.c_str(), entry.name.c_str(), entry.detail.c_str());
					++count;
				}
			return count;
		}
		catch (...)
		{
			return -1;
		}
	}

	int quorvanePluginDescribe(const char* name, QuorvaneParameterVisitor visit, void* context)
	{
		try
		{
			if (!name)
				return -1;
			const auto description = Quorvane::ML::Registration::describe(name);
			if (!description)
				return -1;
			if (!description->described)
				return -2;
			// The kind first, with an empty key, so that a name without parameters still tells its kind.
			if (visit)
				visit(context, description->kind.c_str(), "", "", "", 0, "", "");
			int count = 0;
			for (const auto& p : description->parameters)
			{
				if (visit)
					visit(context, description->kind.c_str(), p.key.c_str(), p.type.c_str(), p.defaultValue.c_str(), p.required ? 1 : 0,
					      p.label.c_str(), p.values.c_str());
				++count;
			}
			return count;
		}
		catch (...)
		{
			return -3;
		}
	}

	int quorvanePluginReference(const char* name, QuorvaneReferenceVisitor visit, void* context)
	{
		using Quorvane::ML::Registration::ReferenceGroup;
		try
		{
			int count = 0;
			auto text = [&](const std::string& group, const std::string& named, const std::string& key, const std::string& said)
			{
				if (visit)
					visit(context, group.c_str(), named.c_str(), key.c_str(), said.c_str());
				++count;
			};
			auto groupTexts = [&](const ReferenceGroup& group)
			{
				text(group.group, "", "", group.introduction);
				for (const auto& key : group.shared)
					text(group.group, "", key.key, key.meaning);
			};
			auto nameTexts = [&](const ReferenceGroup& group, const Quorvane::ML::Registration::NameText& entry)
			{
				text(group.group, entry.name, "", entry.summary);
				for (const auto& key : entry.keys)
					text(group.group, entry.name, key.key, key.meaning);
			};
			const auto& groups = Quorvane::ML::Registration::reference();
			const std::string wanted = name ? name : "";
			if (wanted.empty())
			{
				for (const ReferenceGroup& group : groups)
				{
					groupTexts(group);
					for (const auto& entry : group.names)
						nameTexts(group, entry);
				}
				return count;
			}
			for (const ReferenceGroup& group : groups)
				for (const auto& entry : group.names)
					if (entry.name == wanted)
					{
						// The kind's texts first, then the family's: "operations" holds "operations/geometry".
						for (const ReferenceGroup& above : groups)
							if (group.group == above.group || group.group.rfind(above.group + "/", 0) == 0)
								groupTexts(above);
						nameTexts(group, entry);
						return count;
					}
			return -1;
		}
		catch (...)
		{
			return -3;
		}
	}
}
