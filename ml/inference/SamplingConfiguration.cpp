#include "ml/inference/SamplingConfiguration.h"

#include "ml/support/Exceptions.h"

#include <fmt/format.h>

namespace Quorvane::ML
{
	const std::map<std::string, std::string> SamplingConfiguration::m_samplingTranslationMap = {
	    {"DimensionDivisor", "dimensionDivisor"},
	    {"EnsureInputImageMultipleOfDivisor", "ensureInputImageMultipleOfDivisor"},
	    {"ExtendImage", "extendImage"},
	    {"MaxSizeSubdivision", "maxSize"},
	    {"MirrorPadding", "mirrorPadding"},
	    {"PaddingMode", "paddingMode"},
	    {"PixelsOverlap", "overlap"},
	    {"RecombineDevice", "device"},
	    {"RecombineWeighted", "weighted"},
	    {"SkipUnpadding", "skipUnpadding"},
	};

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

		// A setting may be written as a sub-block of its own: flatten those into one block of parameters.
		Properties flat(*block);
		flat.clearSubProperties();
		for (const Properties* sub : block->subProperties())
			flat.copyFrom(*sub, Properties::CopyParamsOnly);

		for (const char* key : {"PaddingMode", "paddingMode"})
		{
			if (!flat.contains(key))
				continue;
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

	Properties SamplingConfiguration::toSplitImagesAlgorithmProperties() const
	{
		Properties written;
		configuration(&written);
		Properties result;
		for (const auto& [key, param] : written.params())
		{
			const auto it = m_samplingTranslationMap.find(key);
			if (it != m_samplingTranslationMap.end())
				result.setParamText(it->second, param.value, param.type);
		}
		return result;
	}
} // namespace Quorvane::ML
