// The model file writer: the YAML text of a configuration, produced line by line from its members, and save.
#include "ml/inference/ModelConfiguration.h"

#include "host/files/Filesystem.h"
#include "host/core/Log.h"
#include "host/core/StringUtils.h"
#include "ml/support/PropertiesYAML.h"

#include <fmt/core.h>

#include <algorithm>

namespace Quorvane::ML
{
	namespace
	{
		const char* const kModelConfigurationWriterCategory = "ML.ModelConfiguration";

		std::string q(const std::string& text)
		{
			return PropertiesYAML::quoteScalar(text);
		}

		std::string flowList(const std::vector<std::string>& items)
		{
			return PropertiesYAML::quoteList(items);
		}

		std::string boolText(bool value)
		{
			return value ? "true" : "false";
		}

		std::string vec3Text(const Eigen::Vector3i& v)
		{
			return fmt::format("[{}, {}, {}]", v[0], v[1], v[2]);
		}

		/// A parameter's value as it reads back: lists item by item, texts of several numbers (vectors and
		/// matrices) and lists of numbers, even of one or none, as a flow list of those numbers, anything else as
		/// one scalar.
		std::string valueText(const Properties::Param& param)
		{
			if (param.isList())
				return flowList(param.items);
			const std::vector<std::string> words = String::split(String::trim(param.value), " \t\n\r\f\v");
			double number;
			const bool numbers =
			    (words.size() > 1 || param.type == PropertiesDetail::Vector) &&
			    std::all_of(words.begin(), words.end(), [&](const std::string& w) { return PropertiesDetail::parseDouble(w, number); });
			return numbers ? "[" + String::join(words, ", ") + "]" : q(param.value);
		}

		/// The parameters and sub-blocks of a block as a YAML map, every line indented.
		void appendMap(std::vector<std::string>& lines, const Properties& block, const std::string& indent)
		{
			for (const auto& [key, param] : block.params())
				lines.push_back(indent + q(key) + ": " + valueText(param));
			for (const Properties* child : block.subProperties())
			{
				if (child->empty())
				{
					lines.push_back(indent + q(child->name()) + ": {}");
					continue;
				}
				lines.push_back(indent + q(child->name()) + ":");
				appendMap(lines, *child, indent + "  ");
			}
		}

		/// One list entry per operation; nested blocks of an operation are written in the reader's own form.
		void appendOperations(std::vector<std::string>& lines, const std::vector<Operation::Specs>& specs)
		{
			for (const Operation::Specs& spec : specs)
			{
				const Properties& p = spec.properties;
				if (p.empty())
				{
					lines.push_back("- " + q(spec.name) + ": {}");
					continue;
				}
				lines.push_back("- " + q(spec.name) + ":");
				for (const auto& [key, param] : p.params())
					lines.push_back("    " + q(key) + ": " + valueText(param));
				if (p.numSubProperties() == 0)
					continue;
				std::string indent = "    ";
				if (p.hasParams())
				{
					lines.push_back("    __subProps__:");
					indent += "    ";
				}
				for (const Properties* child : p.subProperties())
					for (const std::string& line : String::split(PropertiesYAML::saveToString(*child), "\n"))
						lines.push_back(indent + line);
			}
		}

		/// The post-processing entries without the label-name operations that configure appended (the reader
		/// appends them again). Only that trailing run is dropped: the user's own entries stay.
		std::vector<Operation::Specs> withoutAppendedLabelOperations(const std::vector<Operation::Specs>& post,
		                                                             const std::vector<Operation::Specs>& appended)
		{
			if (appended.empty() || post.size() < appended.size())
				return post;
			const size_t start = post.size() - appended.size();
			for (size_t i = 0; i < appended.size(); ++i)
			{
				const Operation::Specs& a = post[start + i];
				const Operation::Specs& b = appended[i];
				if (a.name != b.name || a.phase != b.phase || !a.properties.compareWith(b.properties, Properties::CompareValues))
					return post;
			}
			return std::vector<Operation::Specs>(post.begin(), post.begin() + static_cast<std::ptrdiff_t>(start));
		}
	} // namespace

	void ModelConfiguration::toWrittenForm(Properties& tree)
	{
		for (const std::string& key : tree.paramNames())
			tree.setParamText(key, valueText(*tree.paramEntry(key)), PropertiesDetail::String);
		for (Properties* child : tree.subProperties())
			toWrittenForm(*child);
	}

	std::vector<std::string> ModelConfiguration::text() const
	{
		std::vector<std::string> lines;
		auto line = [&lines](const std::string& key, const std::string& value) { lines.push_back(key + ": " + value); };

		line(p_version.name(), std::to_string(targetVersion));
		line(p_name.name(), q(name()));
		if (!description().empty())
			line(p_description.name(), q(description()));
		line(p_type.name(), modelTypeToString(modelType()));
		std::vector<std::string> texts;
		for (PredictionOutput o : m_predictionOutputs)
			texts.push_back(predictionOutputToString(o));
		line("PredictionOutput", flowList(texts));
		texts.clear();
		for (PredictionType t : m_predictionTypes)
			texts.push_back(predictionTypeToString(t));
		if (!texts.empty())
			line("PredictionType", flowList(texts));
		line(p_verbose.name(), boolText(verbose()));
		line(p_maxBatchSize.name(), std::to_string(maxBatchSize()));
		line(p_cloneInputContainer.name(), boolText(mustCloneInputContainer()));
		if (ringBufferSize())
			line(p_ringBufferSize.name(), std::to_string(*ringBufferSize()));

		const EngineConfiguration& e = *m_engine;
		lines.emplace_back();
		lines.emplace_back("Engine:");
		line("  " + e.p_name.name(), q(e.p_name.value()));
		line("  " + e.p_modelFile.name(), q(e.modelFileAsGiven));
		line("  " + e.p_forceCPU.name(), boolText(e.p_forceCPU.value()));
		if (e.p_inputFields.value() != std::vector<std::string>{p_defaultInputName})
			line("  " + e.p_inputFields.name(), flowList(e.p_inputFields.value()));
		if (e.p_outputFields.value() != std::vector<std::string>{p_defaultOutputName})
			line("  " + e.p_outputFields.name(), flowList(e.p_outputFields.value()));
		if (!e.p_outputFieldsToIgnore.value().empty())
			line("  " + e.p_outputFieldsToIgnore.name(), flowList(e.p_outputFieldsToIgnore.value()));
		if (!e.p_version.value().empty())
			line("  " + e.p_version.name(), q(e.p_version.value()));
		line("  " + e.p_verbose.name(), boolText(e.p_verbose.value()));
		appendMap(lines, e.engineSpecificProperties, "  ");

		if (preprocessingInputFields() != std::vector<std::string>{p_defaultInputName})
		{
			lines.emplace_back();
			line(p_preprocessingInputFields.name(), flowList(preprocessingInputFields()));
		}
		if (!m_preProcessing.empty())
		{
			lines.emplace_back();
			lines.emplace_back("PreProcessing:");
			appendOperations(lines, m_preProcessing);
		}
		const std::vector<Operation::Specs> post = withoutAppendedLabelOperations(m_postProcessing, labelNameOperations());
		if (!post.empty())
		{
			lines.emplace_back();
			lines.emplace_back("PostProcessing:");
			appendOperations(lines, post);
		}
		if (!m_labelNames.empty())
		{
			lines.emplace_back();
			// The short form is read back as the labels of "Prediction", so only that field may use it.
			if (m_predictionOutputs.size() == 1 && m_labelNames.size() == 1 && m_labelNames.begin()->first == p_defaultOutputName)
				line("LabelNames", flowList(m_labelNames.begin()->second));
			else
			{
				lines.emplace_back("LabelNames:");
				for (const auto& [field, names] : m_labelNames)
					line("  " + q(field), flowList(names));
			}
		}
		if (targetVersion < LatestVersion)
		{
			const SamplingConfiguration& s = *m_sampling;
			lines.emplace_back();
			lines.emplace_back("Sampling:");
			line("  " + s.p_maxSizeSubdivision.name(), vec3Text(s.p_maxSizeSubdivision.value()));
			line("  " + s.p_dimensionDivisor.name(), vec3Text(s.p_dimensionDivisor.value()));
			line("  " + s.p_recombineWeighted.name(), boolText(s.p_recombineWeighted.value()));
			line("  " + s.p_recombineDevice.name(), q(s.p_recombineDevice.value()));
			line("  " + s.p_paddingMode.name(), paddingModeToString(s.p_paddingMode.value()));
			line("  " + s.p_skipUnpadding.name(), boolText(s.p_skipUnpadding.value()));
		}
		if (!acknowledgments.empty())
		{
			lines.emplace_back();
			lines.emplace_back("Acknowledgments:");
			// Authors, website and licence first, as users read them; anything else follows, nothing is dropped.
			for (const auto& [key, param] : acknowledgments.params())
				lines.push_back("  " + q(key) + ": " + valueText(param));
			for (const Properties* entry : acknowledgments.subProperties())
			{
				lines.push_back("  " + q(entry->name()) + ":" + (entry->empty() ? " {}" : ""));
				for (const char* key : {"Authors", "Website", "License"})
					if (const Properties::Param* param = entry->paramEntry(key))
						lines.push_back(std::string("    ") + key + ": " + valueText(*param));
				Properties rest(*entry);
				for (const char* key : {"Authors", "Website", "License"})
					rest.removeParam(key);
				appendMap(lines, rest, "    ");
			}
		}
		line(p_commercialUseAllowed.name(), boolText(commercialUseAllowed()));
		return lines;
	}

	bool ModelConfiguration::save(const std::string& path) const
	{
		const Filesystem::Path target(path);
		const Filesystem::Path folder = target.parentDirectory().empty() ? Filesystem::currentDirectory() : target.parentDirectory();
		if (path.empty() || target.isDirectory() || !folder.isDirectory())
		{
			QV_LOG_ERROR(kModelConfigurationWriterCategory, "Could not save ModelConfiguration to output path: {}", path);
			return false;
		}

		std::vector<std::string> lines = text();
		if (targetVersion < LatestVersion)
		{
			// Older configurations reach version 8 by reading their own text back with the upgrade flag set, in memory:
			// the configuration passes through no file but the one written.
			lines.push_back(fmt::format("{}: true", p_upgradeToMLModelV2.name()));
			const ModelConfiguration upgraded(FromText{}, String::join(lines, "\n") + "\n", filePath);
			if (!upgraded.status.ok())
			{
				QV_LOG_ERROR(kModelConfigurationWriterCategory, "Could not load temporary upgrade configuration file. {}", upgraded.status.message.value_or(""));
				return false;
			}
			lines = upgraded.text();
		}
		// The host writes through a temporary file that replaces the target only once it is complete.
		if (std::string reason; !Filesystem::File(target).writeLines(lines, &reason))
		{
			QV_LOG_ERROR(kModelConfigurationWriterCategory, "Could not save ModelConfiguration to output path: {}: {}", path, reason);
			return false;
		}
		return true;
	}
} // namespace Quorvane::ML
