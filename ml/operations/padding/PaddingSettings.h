#pragma once

#include "host/core/Log.h"
#include "host/core/StringUtils.h"
#include "ml/Operation.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Quorvane::ML::PaddingSettings
{
	/// The padding settings that "Pad", "PadDims" and "PadDimsToNextMultiple" share under the same parameter
	/// names, set from the constructor arguments of any of them.
	template <typename Op>
	void assign(Op& op, PaddingMode paddingMode, std::optional<double> paddingValue, std::optional<PaddingMode> labelPaddingMode,
	            std::optional<uint8_t> labelPaddingValue, bool allowDimensionChange)
	{
		op.p_paddingMode = paddingMode;
		op.p_paddingValue = paddingValue;
		// Kept as text, but a padding mode like "padding_mode": described with the same names.
		op.p_labelPaddingMode.setType(PropertiesDetail::EnumString);
		op.p_labelPaddingMode.setAttribute("values", String::join(paddingModeNames(), ","));
		if (labelPaddingMode)
			op.p_labelPaddingMode = std::optional<std::string>(paddingModeToString(*labelPaddingMode));
		op.p_labelPaddingValue = labelPaddingValue;
		op.p_allowDimensionChange = allowDimensionChange;
	}

	/// Whether the "label_padding_mode" text (kept as text, converted when used) names a padding mode. An
	/// unknown one is logged with the converter's message under the operation's category, reported as a
	/// rejected enumeration text, and fails the configuration.
	template <typename Op> bool labelPaddingModeIsKnown(Op& op, const std::string& category)
	{
		const std::optional<std::string>& text = op.p_labelPaddingMode.value();
		if (!text)
			return true;
		try
		{
			stringToPaddingMode(*text);
			return true;
		}
		catch (const std::exception& e)
		{
			const std::string message = std::string("Parameter 'label_padding_mode': ") + e.what();
			QV_LOG_ERROR(category, "{}", message);
			op.rejectedValue(message);
			return false;
		}
	}

	/// Hands the settings on to the inner operation that does the padding.
	template <typename From, typename To> void copy(const From& from, To& to)
	{
		to.p_paddingMode = from.p_paddingMode.value();
		to.p_paddingValue = from.p_paddingValue.value();
		to.p_labelPaddingMode = from.p_labelPaddingMode.value();
		to.p_labelPaddingValue = from.p_labelPaddingValue.value();
		to.p_allowDimensionChange = from.p_allowDimensionChange.value();
	}

	/// The inverse of an operation that stores a padding record under `identifier`.
	inline Operation::Specs undoPaddingSpecs(const std::string& identifier)
	{
		Operation::Specs specs;
		specs.name = "UndoPadding";
		specs.phase = Phase::Always;
		specs.properties.setParam("target_identifier", identifier);
		return specs;
	}
} // namespace Quorvane::ML::PaddingSettings
