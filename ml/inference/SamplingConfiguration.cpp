#include "ml/inference/SamplingConfiguration.h"

#include "ml/Operation.h"
#include "ml/framework/OperationFactory.h"
#include "ml/support/Exceptions.h"
#include "ml/support/SubFactory.h"

#include <fmt/core.h>

namespace Quorvane::ML
{
	namespace
	{
		/// The operation registered under the name, configured by the entry; null, with the reason in `error`, when
		/// the configuration fails.
		std::unique_ptr<Operation> configuredEntry(const std::string& name, const Properties& entry, std::string& error)
		{
			OperationFactory* factory = findSubFactoryFor<OperationFactory>(name);
			std::unique_ptr<Operation> operation = factory ? createOperationSafely(*factory, name, std::nullopt) : nullptr;
			if (!operation)
			{
				error = name + " is not a registered operation";
				return nullptr;
			}
			if (configureOperation(*operation, entry, error))
				return operation;
			return nullptr;
		}

		/// The typed value of the operation's parameter of that name, or the fallback when it has none of that type.
		template <typename T> T typedValue(const Operation& operation, const std::string& key, T fallback)
		{
			for (const ParameterBase* parameter : operation.parameters())
				if (parameter->name() == key)
					if (const auto* typed = dynamic_cast<const OperationParameter<T>*>(parameter))
						return typed->value();
			return fallback;
		}
	} // namespace

	std::optional<Patching::PatchGridSettings> SamplingConfiguration::readSplitEntry(const Properties& entry, std::string& error)
	{
		const std::unique_ptr<Operation> split = configuredEntry("SplitIntoPatches", entry, error);
		if (!split)
			return std::nullopt;
		Patching::PatchGridSettings settings;
		settings.patchSize = typedValue(*split, "patch_size", settings.patchSize);
		settings.stepFraction = typedValue(*split, "patch_step_size", settings.stepFraction);
		settings.paddingMode = typedValue(*split, "padding_mode", settings.paddingMode);
		settings.labelPaddingMode = typedValue(*split, "label_padding_mode", settings.labelPaddingMode);
		settings.allowDimensionChange = typedValue(*split, "allow_dimension_change", settings.allowDimensionChange);
		return settings;
	}

	std::optional<PatchRecombination> SamplingConfiguration::readRecombineEntry(const Properties& entry, std::string& error)
	{
		const std::unique_ptr<Operation> recombine = configuredEntry("RecombinePatches", entry, error);
		if (!recombine)
			return std::nullopt;
		PatchRecombination result;
		result.mode = typedValue(*recombine, "mode", result.mode);
		result.device = recombine->computingDevice();
		return result;
	}

	SamplingConfiguration::SamplingConfiguration(int version)
	    : NamedConfigurable("SamplingConfiguration")
	    , p_skipUnpadding("SkipUnpadding", version > 4, this, ParamRequired::No, "skipUnpadding")
	    , m_version(version)
	{
		// Parameters are registered in declaration order, so SkipUnpadding (built here) still comes eighth.
		p_recombineDevice.addDeprecatedName("device");
	}

	void SamplingConfiguration::configure(const Properties* block)
	{
		if (!block)
			return;
		if (m_version > 4)
			for (const char* old : {"mirrorPadding", "MirrorPadding"})
				if (block->contains(old))
					throw ParamException(fmt::format(
					    "`{}` is no longer supported from version 5 on. Please use `PaddingMode: [Mirror, Clamp, Zero]` instead.", old));

		// A setting may be written as a sub-block of its own: flatten those into one block of parameters. A block
		// that gives no value of the setting it is named after is that setting in a shape it cannot take: it stays,
		// for the parameter to refuse.
		Properties flat(*block);
		flat.clearSubProperties();
		for (const Properties* sub : block->subProperties())
			flat.copyFrom(*sub, Properties::CopyParamsOnly);
		for (const Properties* sub : block->subProperties())
			if (!flat.contains(sub->name()))
				flat.addSubProperties(*sub);

		for (const char* key : {"PaddingMode", "paddingMode"})
		{
			if (!flat.contains(key))
				continue;
			if (const auto written = ParameterCheck::misshapenList<PaddingMode>(*flat.paramEntry(key)))
				throw ParamException(detail::unparsedMessage(
				    key, ParameterCheck::listValue(*written, ParameterCheck::typeName<PaddingMode>(), true, p_paddingMode.attributes())));
			const std::string text = flat.paramText(key);
			PaddingMode mode;
			try
			{
				mode = stringToPaddingMode(text);
			}
			catch (const std::exception&)
			{
				throw ParamException(fmt::format("Got invalid padding mode `{}`. Please choose from Mirror, Zero, Clamp. ", text));
			}
			p_paddingMode.setValue(mode);
			break;
		}
		flat.removeParam("PaddingMode");
		flat.removeParam("paddingMode");

		NamedConfigurable::configure(&flat);
	}

	Patching::SubImageRules SamplingConfiguration::subImageRules() const
	{
		Patching::SubImageRules r;
		r.maxSize = p_maxSizeSubdivision.value();
		r.overlap = p_pixelsOverlap.value();
		r.divisor = p_dimensionDivisor.value();
		r.paddingMode = p_paddingMode.value();
		r.extendImage = p_extendImage.value();
		r.ensureMultipleOfDivisor = p_ensureInputImageMultipleOfDivisor.value();
		r.weighted = p_recombineWeighted.value();
		r.skipUnpadding = p_skipUnpadding.value();
		return r;
	}
} // namespace Quorvane::ML
