#pragma once

#include "host/core/ByteBuffer.h"
#include "host/core/Configurable.h"
#include "host/core/Parameter.h"
#include "host/core/Properties.h"
#include "ml/inference/EngineConfiguration.h"
#include "ml/support/Factory.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Quorvane::ML
{
	class DataItem;

	/// Base of every inference engine. Concrete engines come from other plug-ins: they derive from Engine, pass
	/// their name to the constructor, implement predict (and the two pure queries), and register a creator under
	/// a lower-case engine name in a sub-factory (getCppEngineFactory() for native engines). The creator receives
	/// the engine block's properties and calls init() with them.
	///
	/// The engine keeps six of its block's values as plain parameters that anyone holding the engine may observe
	/// or change; init() connects them both ways with the block (see connectSignals).
	class Engine : public Configurable
	{
	public:
		explicit Engine(const std::string& name);
		~Engine() override;
		Engine(const Engine&) = delete;
		Engine& operator=(const Engine&) = delete;

		/// Configures the engine block (throws ParamException as EngineConfiguration does), then the engine's
		/// own registered parameters.
		void configure(const Properties* properties) override;
		void configuration(Properties* properties) const override;

		/// Runs the model on an item whose fields are the block's InputFields; the result must hold every
		/// OutputFields name that OutputFieldsToIgnore does not list. May throw.
		virtual DataItem predict(const DataItem& item) = 0;
		/// Compares the full configurations of both engines.
		virtual bool isIdentical(const Engine* other) const;
		/// Throws std::runtime_error naming the first InputFields entry the item lacks.
		virtual void checkInputFields(const DataItem& item) const;
		/// Throws std::runtime_error naming the first OutputFields entry the item lacks and that is not ignored.
		virtual void checkOutputFields(const DataItem& item) const;
		/// The framework that runs the model (for display; e.g. "torch").
		virtual std::string framework() const = 0;
		/// Whether a model is loaded and predict can run.
		virtual bool isModelLoaded() const = 0;

		/// Configures from the creator's properties, connects the parameters and copies the block's values into
		/// them silently. Called once by the concrete engine.
		virtual void init(const Properties& properties);
		/// Hooks run when the block's ModelFile or ForceCPU changes; they read the new value from config().
		virtual void onModelFileChanged() {}
		virtual void onForceCPUChanged() {}
		/// Connects each of the six parameters with its block key in both directions. Connecting again first
		/// drops the earlier connections, so repeated calls never double them.
		virtual void connectSignals();

		/// The bytes of the model file: from the file at the resolved "ModelFile" path when it exists, else from
		/// the resource repository that holds the path; nothing when neither has it.
		std::optional<ByteBuffer> loadModelArtifact() const;

		const std::string& name() const { return m_name; }
		EngineConfiguration& config() { return m_configuration; }
		const EngineConfiguration& config() const { return m_configuration; }

		/// Creates the engine registered under the name (or, with a warning, under its lower-case form) in the
		/// first sub-factory that knows it, in the order the sub-factories were registered. Null, after logging
		/// the registered names, when no sub-factory knows it; exceptions of the creator pass through.
		static std::unique_ptr<Engine> create(const std::string& name, const Properties& properties);
		/// Exact-name check over every sub-factory; unless silent, a miss logs the registered names.
		static bool isRegistered(const std::string& name, bool silent);

		Parameter<std::string> p_modelFile{"ModelFile", ""};
		Parameter<bool> p_forceCPU{"ForceCPU", false};
		Parameter<std::vector<std::string>> p_engineInputFields{"EngineInputFields", {}};
		Parameter<std::vector<std::string>> p_engineOutputFields{"EngineOutputFields", {}};
		Parameter<std::vector<std::string>> p_engineOutputFieldsToIgnore{"EngineOutputFieldsToIgnore", {}};
		Parameter<std::string> p_version{"Version", ""};

	private:
		void dropConnections();

		EngineConfiguration m_configuration;
		std::string m_name;
		/// Undo actions of the connections made by connectSignals.
		std::vector<std::function<void()>> m_disconnect;
	};

	/// A sub-factory of engines: engine name → creator taking the engine block's properties.
	using EngineFactory = Factory<Engine, const Properties&>;

	/// The sub-factory of that name, registered empty on first request; the registry keeps it.
	EngineFactory* getSubEngineFactory(const std::string& name);
	/// The sub-factory of native engines, "CppEngineFactory".
	EngineFactory* getCppEngineFactory();
} // namespace Quorvane::ML
