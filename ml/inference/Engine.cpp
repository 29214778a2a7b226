/*
 * Creates inference engines by registered name and keeps each engine's own parameters in step with
 * its configuration block. Engine::create picks the sub-factory and passes it the properties.
 * During init the block is configured first, then the two sides are connected, then the block's
 * values are copied across silently. After that, a change on either side travels through the
 * block's handlers, and loadModelArtifact reads the path this exchange leaves in p_modelFile.
 */
#include "ml/inference/Engine.h"

#include "host/files/Filesystem.h"
#include "host/core/Log.h"
#include "host/core/Resource.h"
#include "host/core/StringUtils.h"
#include "ml/DataItem.h"
#include "ml/support/SubFactory.h"

#include <fmt/core.h>

#include <algorithm>
#include <stdexcept>

namespace Quorvane::ML
{
	namespace
	{
		const char* const kEngineCategory = "ML.Engine";
		const char* const kCppEngineFactory = "CppEngineFactory";

		/// Connects a change of `from` to `handler` and records how to undo it.
		void link(ParameterBase& from, std::function<void()> handler, std::vector<std::function<void()>>& undo)
		{
			const int id = from.signalValueChanged.connect(std::move(handler));
			// The undo action holds a reference to the parameter, so it must run while that
			// parameter still exists.
			undo.push_back([&from, id] { from.signalValueChanged.disconnect(id); });
		}

		/// Sets the parameter without announcing the change.
		template <typename T> void setSilently(Parameter<T>& parameter, const T& value)
		{
			// Blocking stops the copy from running the handler that would write the value back to
			// the block. Observers of this parameter are therefore not told of the change either.
			parameter.signalValueChanged.setBlocked(true);
			parameter.setValue(value);
			parameter.signalValueChanged.setBlocked(false);
		}
	} // namespace

	Engine::Engine(const std::string& name)
	    : m_name(name)
	{
	}

	Engine::~Engine()
	{
		// The destructor body runs before the members are destroyed, so the parameters that the
		// undo actions refer to are still there.
		dropConnections();
	}

	void Engine::configure(const Properties* properties)
	{
		// The block goes first, so a null or incomplete one throws before the concrete engine's
		// own parameters are touched.
		m_configuration.configure(properties);
		Configurable::configure(properties);
	}

	void Engine::configuration(Properties* properties) const
	{
		m_configuration.configuration(properties);
		// Keys of the concrete engine's own parameters also sit among the block's engine-specific
		// entries. Writing the parameters last puts their current values after the configured
		// ones.
		Configurable::configuration(properties);
	}

	bool Engine::isIdentical(const Engine* other) const
	{
		if (!other)
			return false;
		Properties mine, theirs;
		configuration(&mine);
		other->configuration(&theirs);
		return mine.compareWith(theirs, Properties::CompareAll);
	}

	void Engine::checkInputFields(const DataItem& item) const
	{
		for (const std::string& field : m_configuration.p_inputFields.value())
			if (!item.contains(field))
				throw std::runtime_error(fmt::format("Input item does not contain required input field '{}'", field));
	}

	void Engine::checkOutputFields(const DataItem& item) const
	{
		// With output fields A and B and B ignored, an item holding only A passes.
		const auto& ignored = p_engineOutputFieldsToIgnore.value();
		for (const std::string& field : m_configuration.p_outputFields.value())
			if (!item.contains(field) && std::find(ignored.begin(), ignored.end(), field) == ignored.end())
				throw std::runtime_error(fmt::format("Prediction item does not contain required output field '{}'", field));
	}

	void Engine::init(const Properties& properties)
	{
		// Configuring before connecting keeps the change hooks from running for the initial values
		// on a first init.
		configure(&properties);
		connectSignals();
		// The connections exist by now, so an ordinary setValue would send each value back to the
		// block and run the hooks during start-up.
		setSilently(p_modelFile, m_configuration.p_modelFile.value());
		setSilently(p_forceCPU, m_configuration.p_forceCPU.value());
		setSilently(p_engineInputFields, m_configuration.p_inputFields.value());
		setSilently(p_engineOutputFields, m_configuration.p_outputFields.value());
		setSilently(p_engineOutputFieldsToIgnore, m_configuration.p_outputFieldsToIgnore.value());
		setSilently(p_version, m_configuration.p_version.value());
	}

	void Engine::dropConnections()
	{
		for (auto& undo : m_disconnect)
			undo();
		m_disconnect.clear();
	}

	void Engine::connectSignals()
	{
		dropConnections();
		EngineConfiguration& c = m_configuration;

		// Block side → engine side: the hooks run first, then the value is copied without a signal, which ends
		// the exchange a change on the engine side started.
		link(
		    c.p_modelFile,
		    [this]
		    {
			    // Setting the engine's p_modelFile to "b" sets the block's value to "b", which
			    // lands here: the hook runs, then "b" is copied back silently and the exchange
			    // stops. If the change began in the block instead, p_modelFile still holds the old
			    // value during the hook, so hooks must read config().
			    onModelFileChanged();
			    setSilently(p_modelFile, m_configuration.p_modelFile.value());
		    },
		    m_disconnect);
		link(
		    c.p_forceCPU,
		    [this]
		    {
			    onForceCPUChanged();
			    setSilently(p_forceCPU, m_configuration.p_forceCPU.value());
		    },
		    m_disconnect);
		// This key and the three after it have no hook, so their handlers only copy.
		link(
		    c.p_inputFields, [this] { setSilently(p_engineInputFields, m_configuration.p_inputFields.value()); }, m_disconnect);
		link(
		    c.p_outputFields, [this] { setSilently(p_engineOutputFields, m_configuration.p_outputFields.value()); }, m_disconnect);
		link(
		    c.p_outputFieldsToIgnore, [this] { setSilently(p_engineOutputFieldsToIgnore, m_configuration.p_outputFieldsToIgnore.value()); },
		    m_disconnect);
		link(
		    c.p_version, [this] { setSilently(p_version, m_configuration.p_version.value()); }, m_disconnect);

		// Engine side → block side: the block's own signal then runs the handlers above.
		link(
		    p_modelFile, [this] { m_configuration.p_modelFile.setValue(p_modelFile.value()); }, m_disconnect);
		link(
		    p_forceCPU, [this] { m_configuration.p_forceCPU.setValue(p_forceCPU.value()); }, m_disconnect);
		link(
		    p_engineInputFields, [this] { m_configuration.p_inputFields.setValue(p_engineInputFields.value()); }, m_disconnect);
		link(
		    p_engineOutputFields, [this] { m_configuration.p_outputFields.setValue(p_engineOutputFields.value()); }, m_disconnect);
		link(
		    p_engineOutputFieldsToIgnore, [this] { m_configuration.p_outputFieldsToIgnore.setValue(p_engineOutputFieldsToIgnore.value()); },
		    m_disconnect);
		link(
		    p_version, [this] { m_configuration.p_version.setValue(p_version.value()); }, m_disconnect);
	}

	std::optional<ByteBuffer> Engine::loadModelArtifact() const
	{
		const std::string& path = p_modelFile.value();
		const Filesystem::File file{Filesystem::Path(path)};
		// A file on disk wins over a resource of the same path; an empty path skips the disk and
		// goes straight to the resource lookup.
		if (!path.empty() && file.exists())
			return file.readBinary();
		const Resource::Repository* repository = Resource::locate(std::string_view(), path);
		if (!repository)
			return std::nullopt;
		QV_LOG_DEBUG(kEngineCategory, "Loading model from resource: {}", path);
		return repository->query(path);
	}

	std::unique_ptr<Engine> Engine::create(const std::string& name, const Properties& properties)
	{
		std::string used = name;
		if (!isRegistered(name, true))
		{
			const std::string lower = String::toLower(name);
			if (!isRegistered(lower, true))
			{
				// Called only for its log message, which quotes the name as the caller spelled it.
				isRegistered(name, false);
				return nullptr;
			}
			QV_LOG_WARN(kEngineCategory, "Engine name should be lowercase. Please use '{}' instead of '{}'", lower, name);
			used = lower;
		}
		EngineFactory* factory = findSubFactoryFor<EngineFactory>(used);
		if (!factory)
			return nullptr;
		std::unique_ptr<Engine> engine = factory->create(used, properties);
		// Done after the creator has configured the engine, so the block records the name that was
		// matched: a request for "Torch" served by "torch" is stored as "torch".
		if (engine)
			engine->config().p_name.setValue(used);
		return engine;
	}

	bool Engine::isRegistered(const std::string& name, bool silent)
	{
		bool found = false;
		std::vector<std::string> names;
		for (const auto& [factoryName, factory] : subFactories<EngineFactory>().getAllItems())
		{
			const std::vector<std::string> types = factory->availableTypes();
			names.insert(names.end(), types.begin(), types.end());
			// No early exit on a match: the loop goes through every sub-factory, and hasType
			// stands first so that it is asked each time.
			found = factory->hasType(name) || found;
		}
		if (!found && !silent)
			QV_LOG_ERROR(kEngineCategory,
			             "{} is not a registered engine - registered engines are: [{}]. If you are targeting a C++ engine, make sure "
			             "the corresponding plugin has been loaded. If you are targeting a Python engine, make sure that your Python "
			             "environment has the relevant framework (pytorch, onnxruntime, openvino, etc.) installed.",
			             name, String::join(names, ", "));
		return found;
	}

	EngineFactory* getSubEngineFactory(const std::string& name)
	{
		return getSubFactory<EngineFactory>(name);
	}

	EngineFactory* getCppEngineFactory()
	{
		return getSubEngineFactory(kCppEngineFactory);
	}
} // namespace Quorvane::ML
