/*
 * Turns a YAML model description into a checked configuration object and writes such an object
 * back out as properties. Both reading constructors end in read(), which picks a target version,
 * has upgrade() rewrite the property tree in place, lets configure() fill the members from that
 * tree, and then tests that the result can be written and read again. The outcome is kept in the
 * shared status member, which read() tests between steps, so a caller has to look at it after
 * construction. configuration() is the counterpart of configure(), and compareWith() is built on
 * it.
 */
#include "ml/inference/ModelConfiguration.h"

#include "host/core/Log.h"
#include "host/core/StringUtils.h"
#include "ml/framework/OperationsSequence.h"
#include "ml/framework/RunSupport.h"
#include "ml/inference/ModelConfigurationUpgrades.h"
#include "ml/inference/ModelPaths.h"
#include "ml/support/Exceptions.h"
#include "ml/support/PropertiesYAML.h"

#include <fmt/core.h>

#include <algorithm>
#include <set>

namespace Quorvane::ML
{
	namespace
	{
		const char* const kModelConfigurationCategory = "ML.ModelConfiguration";

		/// The operations of an operation list, in any of the forms a list is written in.
		/// The texts of `key`; a map given in their place (a block of that name) throws ParamException.
		bool readTexts(const Properties& properties, const std::string& key, std::vector<std::string>& texts)
		{
			// A key that exists both as a plain value and as a block is not refused: the plain
			// value is read.
			if (const Properties* block = properties.subProperties(key); block && !properties.contains(key))
				throw ParamException(detail::unparsedMessage(key, ParameterCheck::blockValue(*block, "a list of names", false, {})));
			return properties.param(key, texts);
		}

		// Gives nullopt when the key holds no list, so a caller can tell an absent list from an
		// empty one and keep what it already has.
		std::optional<std::vector<Operation::Specs>> readOperationList(const Properties& properties, const std::string& key)
		{
			if (const std::optional<Properties> list = PropertiesYAML::entryList(properties, key))
				return operationListToProcessingSpecs(*list);
			return std::nullopt;
		}

		/// The names a parameter is read by, its own and its deprecated ones.
		std::vector<std::string> namesRead(const std::vector<ParameterBase*>& parameters)
		{
			std::vector<std::string> names;
			for (const ParameterBase* parameter : parameters)
			{
				names.push_back(parameter->name());
				names.insert(names.end(), parameter->deprecatedNames().begin(), parameter->deprecatedNames().end());
			}
			return names;
		}

		/// Warns of a key of the model file that nothing reads, with the name it likely misspells.
		void warnUnread(const std::string& file, const std::string& block, const std::string& key, const std::vector<std::string>& known)
		{
			const std::optional<std::string> meant = ParameterCheck::likelyMeant(key, known);
			QV_LOG_WARN(kModelConfigurationCategory, "'{}': key '{}{}' is read by nothing{}", file, block.empty() ? "" : block + "/", key,
			            meant ? " (did you mean '" + *meant + "'?)" : std::string());
		}

		// Reached only when the upgrade flag is off and the version read is not above
		// DefaultTargetVersion.
		void logVersionNotice()
		{
			const std::string notice =
			    fmt::format("The model configuration will be upgraded to version {}, but the latest available version is {}\n",
			                ModelConfiguration::DefaultTargetVersion, ModelConfiguration::LatestVersion) +
			    fmt::format("\tNote that version {} is associated with changes in the splitting/recombination logic that may affect "
			                "model predictions.\n",
			                ModelConfiguration::LatestVersion) +
			    "\tWhile we do recommend to update the model because these changes contain bugfixes and improvements, note that "
			    "this might change the output of the model.\n" +
			    fmt::format("\tTherefore, config files are not automatically updated past version {}.\n",
			                ModelConfiguration::DefaultTargetVersion) +
			    fmt::format("\tTo update the configuration and use the new behaviour, please set the flag `{}` to true (default is "
			                "false) in the YAML configuration file.\n",
			                "UpgradeToMLModelV2") +
			    "\tIf you want to save the upgraded version of the configurationfile from C++, use the `ModelConfiguration::save` "
			    "function to write it to a specified path.\n"
			    "\tIf you have the `quorvane-sdk` python package, you can also use the command `python -m "
			    "quorvane.machinelearning.update_model_configuration --input <path/to/config.yaml> --output "
			    "<path/to/upgraded/config.yaml>`";
			QV_LOG_INFO(kModelConfigurationCategory, "{}", notice);
		}

		/// Whether the text save() writes reads again. It can outgrow the text read: aliases are written out in
		/// full and a text of numbers as a list.
		Status writtenTextReads(const std::vector<std::string>& lines)
		{
			std::string text;
			for (const std::string& line : lines)
				text += line + '\n';
			// The collector has to exist before the parse starts, because firstError() is asked
			// afterwards for the reason of a failure.
			const ErrorCollector errors;
			if (PropertiesYAML::createFromString(text))
				return Status{0, std::nullopt};
			return Status{1, withReason("The configuration would be saved as a text that does not read back", String::trim(errors.firstError()))};
		}
	} // namespace

	// Engine and sampling settings are created here even though nothing has been read yet, since
	// configuration(), compareWith() and mustSplitImage() dereference them without a null check.
	// The output given stays as the single entry of the list unless a PredictionOutput key
	// replaces it.
	ModelConfiguration::ModelConfiguration(PredictionOutput output)
	    : NamedConfigurable("ModelConfiguration")
	    , m_predictionOutputs{output}
	    , m_engine(std::make_unique<EngineConfiguration>())
	    , m_sampling(std::make_unique<SamplingConfiguration>(-1))
	{
	}

	// A file that cannot be parsed leaves its error in status and the members at their defaults.
	// readElsewhere names keys that other code reads from the same file; it affects the warnings
	// only, not what is accepted.
	ModelConfiguration::ModelConfiguration(const std::string& path, PredictionOutput output, const std::vector<std::string>& readElsewhere)
	    : ModelConfiguration(output)
	{
		filePath = modelPathToAbsoluteIfNotResource(path, "");
		Properties tree;
		status = parseConfigFile(tree);
		if (status.ok())
			read(tree, readElsewhere);
	}

	// The path is not opened here; it is kept for messages and handed to the engine settings.
	// Because the output starts as Unknown, the text must give PredictionOutput itself or
	// configure() refuses it.
	ModelConfiguration::ModelConfiguration(FromText, const std::string& text, const std::string& path)
	    : ModelConfiguration(PredictionOutput::Unknown)
	{
		filePath = path;
		const ErrorCollector errors;
		const std::unique_ptr<Properties> tree = PropertiesYAML::createFromString(text);
		if (!tree)
			status = Status{1, withReason("The configuration does not read as YAML", String::trim(errors.firstError()))};
		else
			read(*tree, {});
	}

	void ModelConfiguration::read(Properties& tree, const std::vector<std::string>& readElsewhere)
	{
		try
		{
			// These two are read ahead of everything else because they decide how far the tree is
			// upgraded, and the full configure() may only see the upgraded tree.
			p_version.configure(&tree);
			p_upgradeToMLModelV2.configure(&tree);
		}
		catch (const ParamException& e)
		{
			status = Status{1, e.what()};
			return;
		}

		// A file already newer than DefaultTargetVersion goes on to LatestVersion even without the
		// flag; one at or below it stops at DefaultTargetVersion unless the flag is set.
		if (p_upgradeToMLModelV2.value() || version() > DefaultTargetVersion)
			targetVersion = LatestVersion;
		else
		{
			logVersionNotice();
			targetVersion = DefaultTargetVersion;
		}

		// When a step fails, upgrade() has already put the error in status, and the partly
		// upgraded tree must not be configured from.
		if (version() < targetVersion && !upgrade(tree))
			return;
		configure(&tree);
		// Run only after a successful configure(), since it would otherwise overwrite the first
		// error with its own result.
		if (status.ok())
			status = writtenTextReads(text());
		if (status.ok())
			warnOfUnreadKeys(tree, readElsewhere);
	}

	// Needs configure() to have run, as the known names come from the current engine and sampling
	// objects. It only logs: an unread key does not change status.
	void ModelConfiguration::warnOfUnreadKeys(const Properties& tree, const std::vector<std::string>& readElsewhere) const
	{
		// The keys of a block: those read here, and those the file's reader reads itself.
		const auto known = [&](const std::string& block, std::vector<std::string> names)
		{
			// An entry is split at its last slash into block and key. For example, 'Engine/foo'
			// adds 'foo' when the block is 'Engine', while a plain 'foo' counts for the top level,
			// where the block is empty.
			for (const std::string& key : readElsewhere)
				if (const size_t slash = key.rfind('/'); slash == std::string::npos ? block.empty() : key.compare(0, slash, block) == 0)
					names.push_back(key.substr(slash == std::string::npos ? 0 : slash + 1));
			return names;
		};
		const auto unread = [](const std::vector<std::string>& keys, const std::vector<std::string>& names)
		{ return ParameterCheck::unusedKeys(keys, {}, std::set<std::string>(names.begin(), names.end())); };

		// Keys an upgrade step reads have been moved or renamed by now: what is left is read here or by nothing.
		std::vector<std::string> topNames = namesRead(parameters());
		// These keys are read by hand in configure() and are not registered parameters, so
		// parameters() does not yield them. A new key read that way has to be added here too, or
		// files using it get a false warning.
		topNames.insert(topNames.end(), {"Engine", "Sampling", "PreProcessing", "PostProcessing", "PredictionType", "PredictionOutput",
		                                 "LabelNames", "Acknowledgments"});
		topNames = known("", std::move(topNames));
		std::vector<std::string> keys = tree.paramNames();
		// A block without a name has no key that could be reported.
		for (const Properties* block : tree.subProperties())
			if (!block->name().empty())
				keys.push_back(block->name());
		for (const std::string& key : unread(keys, topNames))
			warnUnread(filePath, "", key, topNames);

		// Sub-blocks of the sampling block hold settings of their own (see SamplingConfiguration::configure).
		if (const Properties* sampling = tree.subProperties("Sampling"))
		{
			const std::vector<std::string> names = known("Sampling", namesRead(m_sampling->parameters()));
			std::vector<std::string> given = sampling->paramNames();
			// Keys one level down are checked against the same names as the sampling block's own,
			// and are reported without the name of their sub-block.
			for (const Properties* sub : sampling->subProperties())
				for (const std::string& key : sub->paramNames())
					given.push_back(key);
			for (const std::string& key : unread(given, names))
				warnUnread(filePath, "Sampling", key, names);
		}

		// Any other key of the engine block is the engine's own, which only the engine knows; one that a key of the
		// block's is a slip of is read by nothing.
		if (const Properties* engine = tree.subProperties("Engine"))
		{
			const std::vector<std::string> names = known("Engine", namesRead(m_engine->parameters()));
			for (const std::string& key : unread(engine->paramNames(), names))
				if (ParameterCheck::likelyMeant(key, names))
					warnUnread(filePath, "Engine", key, names);
		}
	}

	ModelConfiguration::~ModelConfiguration() = default;

	// Each step changes the tree in place and raises it by one version, so the steps must run in
	// order. A failure returns false with the step's error in status, and the changes of earlier
	// steps remain in the tree.
	bool ModelConfiguration::upgrade(Properties& tree)
	{
		using Step = Status (*)(Properties&);
		// The entry at index i upgrades from version i + 2. Going from version 3 to 5 runs index 1
		// (V3toV4) and then index 2 (V4toV5). The six entries reach version 8, so raising the
		// target beyond that needs a further entry.
		static const Step steps[] = {&Elevator::V2toV3, &Elevator::V3toV4, &Elevator::V4toV5,
		                             &Elevator::V5toV6, &Elevator::V6toV7, &Elevator::V7toV8};
		for (int v = version(); v < targetVersion; ++v)
		{
			QV_LOG_DEBUG(kModelConfigurationCategory, "Upgrading Inference Yaml Config from Version {} to Version {}", v, v + 1);
			if (v < 0)
			{
				// No format below version 0 exists: the file is refused like any other unreadable one.
				status = Status{1, fmt::format("Upgrade function from Version {} to Version {} not implemented.", v, v + 1)};
				return false;
			}
			// Versions 0 and 1 need no change to the tree and simply count up to 2, where the
			// first step applies.
			if (v < 2)
				continue;
			status = steps[v - 2](tree);
			if (!status.ok())
				return false;
		}
		return true;
	}

	// The format is chosen by the file name's ending alone. The properties passed in are replaced
	// only when parsing succeeds; on an error they stay as they were.
	Status ModelConfiguration::parseConfigFile(Properties& properties) const
	{
		QV_LOG_INFO(kModelConfigurationCategory, "Loading config file {}", filePath);
		if (String::endsWith(filePath, ".yaml"))
		{
			// The reader's own error says why (a bound of the file's size or content, a syntax error, ...).
			const ErrorCollector errors;
			std::unique_ptr<Properties> read = PropertiesYAML::createFromResourceOrFile(filePath);
			if (!read)
				return Status{1, withReason(fmt::format("Could not parse {} as YAML file", filePath), String::trim(errors.firstError()))};
			properties.clear();
			properties.copyFrom(*read);
			return Status{0, std::nullopt};
		}
		if (String::endsWith(filePath, ".configtxt") || String::endsWith(filePath, ".model"))
			return Status{1, "Models specified in .configtxt or .model files are not supported anymore, please use a .yaml based model."};
		return Status{
		    1, fmt::format("Failed to open Config file: {}. Config file should have .yaml extension and corresponding format.", filePath)};
	}

	// Null is ignored and leaves status untouched. Members are filled one after another, so after
	// an error those read earlier already hold new values; only an ok status means the object is
	// complete.
	void ModelConfiguration::configure(const Properties* properties)
	{
		if (!properties)
			return;
		try
		{
			// Comes first because the batch size, verbosity and version used below are taken from
			// these parameters.
			NamedConfigurable::configure(properties);
			// Refused here rather than at the first batch, so that every reader of the file (and a model whose
			// inputs never reach batch mode) says so at once.
			if (maxBatchSize() == 0)
			{
				status = Status{1, "Max batch size must be positive or -1 (no maximum batch size)."};
				return;
			}

			// A new object, so that no engine setting from an earlier configure() call survives.
			m_engine = std::make_unique<EngineConfiguration>();
			m_engine->p_verbose.setValue(verbose());
			const Properties* engineBlock = properties->subProperties("Engine");
			if (!engineBlock)
			{
				status = Status{1, "Missing `Engine` configuration"};
				return;
			}
			// The file path is added to a copy, because the tree passed in is const and is not
			// meant to gain a key the file does not have.
			Properties engineProperties(*engineBlock);
			engineProperties.setParam(m_engine->p_yamlConfigPath.name(), filePath);
			m_engine->configure(&engineProperties);

			m_sampling = std::make_unique<SamplingConfiguration>(version());
			// Unlike the engine block, this one is optional; without it the sampling object keeps
			// the defaults it was built with for this version.
			if (const Properties* sampling = properties->subProperties("Sampling"))
				m_sampling->configure(sampling);

			if (auto specs = readOperationList(*properties, "PreProcessing"))
				m_preProcessing = std::move(*specs);
			if (auto specs = readOperationList(*properties, "PostProcessing"))
				m_postProcessing = std::move(*specs);

			// Both prediction lists are held against this count, one entry per engine output
			// field.
			const size_t outputCount = engineOutputFields().size();
			std::vector<std::string> texts;
			if (readTexts(*properties, "PredictionType", texts))
			{
				m_predictionTypes.clear();
				for (const std::string& t : texts)
					m_predictionTypes.push_back(stringToPredictionType(t));
			}
			// The types may be left out entirely. With two output fields, zero or two types pass
			// and one is refused.
			if (!m_predictionTypes.empty() && m_predictionTypes.size() != outputCount)
			{
				status = Status{1, fmt::format("Number of 'PredictionType': {} does not match number of engine output fields: {}.",
				                               m_predictionTypes.size(), outputCount)};
				return;
			}
			if (readTexts(*properties, "PredictionOutput", texts))
			{
				m_predictionOutputs.clear();
				for (const std::string& t : texts)
					m_predictionOutputs.push_back(stringToPredictionOutput(t));
			}
			// Without the key, the output passed to the constructor is still in the list and is
			// accepted unless it is Unknown. One Unknown among several outputs is enough to refuse
			// the file.
			if (m_predictionOutputs.empty() ||
			    std::find(m_predictionOutputs.begin(), m_predictionOutputs.end(), PredictionOutput::Unknown) != m_predictionOutputs.end())
			{
				status = Status{1, "'PredictionOutput' was not specified in the configuration file."};
				return;
			}
			// This list has no optional case. The constructor supplies only one output, so a model
			// with two output fields must name both in the file.
			if (m_predictionOutputs.size() != outputCount)
			{
				status = Status{1, fmt::format("Number of 'PredictionOutput': {} does not match number of 'EngineOutputFields': {}.",
				                               m_predictionOutputs.size(), outputCount)};
				return;
			}

			// Collected in a local map first, so that an exception while reading leaves the
			// previous labels in place. If the key is missing, the empty map replaces them.
			std::map<std::string, std::vector<std::string>> labelNames;
			if (const Properties* block = properties->subProperties("LabelNames"))
			{
				// Block form: one list per output field.
				for (const auto& [field, param] : block->params())
				{
					std::vector<std::string> names;
					block->param(field, names);
					labelNames.emplace(field, names);
				}
			}
			else if (properties->param("LabelNames", texts))
				labelNames.emplace(p_defaultOutputName, texts);
			m_labelNames = std::move(labelNames);
			const auto& outputs = engineOutputFields();
			// This covers the plain list form as well: its labels belong to p_defaultOutputName,
			// so that field must be among the engine's outputs.
			for (const auto& [field, names] : m_labelNames)
				if (std::find(outputs.begin(), outputs.end(), field) == outputs.end())
				{
					status = Status{
					    1, fmt::format("'LabelNames' keys must be contained in 'EngineOutputFields'. Found '{}' which is not.", field)};
					return;
				}
			// Labels take effect through ordinary post-processing operations. They are appended,
			// so they come after the operations listed in the file.
			for (Operation::Specs& spec : labelNameOperations())
			{
				QV_LOG_DEBUG(kModelConfigurationCategory, "Adding operation to set label names to field '{}' automatically",
				             spec.properties.getParam<std::string>("apply_to"));
				m_postProcessing.push_back(std::move(spec));
			}

			acknowledgments.clear();
			if (const Properties* block = properties->subProperties("Acknowledgments"))
				acknowledgments.copyFrom(*block);
			// Set only once every check above has passed; read() relies on this before it tests
			// the written text.
			status = Status{0, std::nullopt};
		}
		catch (const ParamException& e)
		{
			status = Status{1, e.what()};
		}
	}

	// Builds one operation per labelled field, in the map's key order. A field with an empty list
	// gets none.
	std::vector<Operation::Specs> ModelConfiguration::labelNameOperations() const
	{
		std::vector<Operation::Specs> out;
		for (const auto& [field, names] : m_labelNames)
		{
			if (names.empty())
				continue;
			Operation::Specs spec;
			spec.name = "SetLabelModality";
			spec.properties.setName(spec.name);
			spec.properties.setParam("apply_to", std::vector<std::string>{field});
			spec.properties.setParam("label_names", names);
			spec.phase = Phase::Always;
			out.push_back(std::move(spec));
		}
		return out;
	}

	// Writes under the keys configure() reads, so the two have to be changed together. Null is
	// ignored.
	void ModelConfiguration::configuration(Properties* properties) const
	{
		if (!properties)
			return;
		NamedConfigurable::configuration(properties);

		std::vector<std::string> texts;
		for (PredictionType t : m_predictionTypes)
			texts.push_back(predictionTypeToString(t));
		properties->setParam("PredictionType", texts);
		texts.clear();
		for (PredictionOutput o : m_predictionOutputs)
			texts.push_back(predictionOutputToString(o));
		properties->setParam("PredictionOutput", texts);

		// The plain list is read back as the labels of "Prediction"; any other field needs the block form.
		if (m_labelNames.size() == 1 && m_labelNames.begin()->first == p_defaultOutputName)
			properties->setParam("LabelNames", m_labelNames.begin()->second);
		else
		{
			// With no labels at all, this writes an empty block, which configure() reads back as
			// an empty map.
			Properties* block = properties->addSubProperties("LabelNames");
			for (const auto& [field, names] : m_labelNames)
				block->setParam(field, names);
		}

		Properties* pre = properties->addSubProperties("PreProcessing");
		for (auto& entry : processingSpecsToPropertyList(m_preProcessing))
			pre->addSubProperties(std::move(entry));
		m_engine->configuration(properties->addSubProperties("Engine"));
		Properties* post = properties->addSubProperties("PostProcessing");
		for (auto& entry : processingSpecsToPropertyList(m_postProcessing))
			post->addSubProperties(std::move(entry));
		m_sampling->configuration(properties->addSubProperties("Sampling"));
		if (!acknowledgments.empty())
		{
			// The block is copied because this method is const, and it is named here so that it
			// lands under the key configure() looks for.
			Properties copy(acknowledgments);
			copy.setName("Acknowledgments");
			properties->addSubProperties(copy);
		}
	}

	// Compares what the two objects would write rather than their members. The upgrade flag is
	// dropped in every case, so configurations differing only in it count as equal; the version is
	// dropped on request.
	bool ModelConfiguration::compareWith(const ModelConfiguration& other, bool ignoreVersion) const
	{
		Properties mine, theirs;
		configuration(&mine);
		other.configuration(&theirs);
		for (Properties* p : {&mine, &theirs})
		{
			p->removeParam(p_upgradeToMLModelV2.name());
			// Where the file lies is not part of what it configures.
			if (Properties* engine = p->subProperties("Engine"))
				engine->removeParam(m_engine->p_yamlConfigPath.name());
			if (ignoreVersion)
				p->removeParam(p_version.name());
			// Both sides are brought to the same written form, so that a mere difference in how a
			// value is held does not count as a difference in content.
			toWrittenForm(*p);
		}
		return mine.compareWith(theirs);
	}

	bool ModelConfiguration::mustSplitImage() const
	{
		const bool imageOutput =
		    std::find(m_predictionOutputs.begin(), m_predictionOutputs.end(), PredictionOutput::Image) != m_predictionOutputs.end();
		// The smallest component decides: a maximum size containing 64 and 0 has minimum 0 and
		// asks for no splitting, while one with every component at 64 does. Without an image
		// output, the size is not looked at.
		return imageOutput && m_sampling->p_maxSizeSubdivision.value().minCoeff() > 0;
	}
} // namespace Quorvane::ML
