/*
 * Replaces listed values in unsigned 8-bit or 16-bit label maps and returns the same set it was
 * given, not a copy. Changes to the value parameters only raise m_valuesChanged; processImages()
 * hands the lists to the algorithm on its next run, after they have passed its checks. The switch
 * for the labels component takes a shorter way, straight to the algorithm through its own signal.
 * Flag and algorithm are state that const methods change, so runs on one instance must not
 * overlap.
 */
#include "ml/operations/labels/ReplaceLabelsValuesOperation.h"

#include "host/imagemath/algorithms/ReplaceValuesAlgorithm.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/framework/OperationFactory.h"
#include "ml/support/Exceptions.h"

#include <fmt/core.h>

#include <stdexcept>

namespace Quorvane::ML
{
	namespace
	{
		// Keeps the low 16 bits: 65536 would become 0 and -1 would become 65535. processImages()
		// refuses such values before it computes anything.
		std::vector<uint16_t> lowBits(const std::vector<int>& values)
		{
			std::vector<uint16_t> out;
			for (int v : values)
				out.push_back(static_cast<uint16_t>(v));
			return out;
		}
	} // namespace

	ReplaceLabelsValuesOperation::ReplaceLabelsValuesOperation(std::vector<int> oldValues, std::vector<int> newValues,
	                                                           bool updateLabelsDataComponent, std::optional<int> defaultValue)
	    : Operation("ReplaceLabelsValuesOperation", ProcessingPolicy::OnlyLabels)
	    , m_algorithm(std::make_unique<ReplaceValuesAlgorithm>(nullptr, nullptr))
	{
		p_oldValues = std::move(oldValues);
		p_newValues = std::move(newValues);
		p_defaultValue = defaultValue;
		// The assignments above happen before the signals are connected, so no handler notes them;
		// this call passes the values on instead.
		handValuesOver();
		// Lists set one after the other can differ in length for a moment, for example two old
		// values and one new. Noting the change instead of handing over at once keeps such states
		// from the algorithm.
		for (ParameterBase* p : std::initializer_list<ParameterBase*>{&p_oldValues, &p_newValues, &p_defaultValue})
			p->signalValueChanged.connect([this] { m_valuesChanged = true; });
		p_updateLabelsDataComponent.signalValueChanged.connect(
		    [this] { m_algorithm->setUpdateLabelsDataComponent(p_updateLabelsDataComponent.value()); });
		// Assigned after its handler is connected, so that a change made here reaches the
		// algorithm.
		p_updateLabelsDataComponent = updateLabelsDataComponent;
	}

	ReplaceLabelsValuesOperation::~ReplaceLabelsValuesOperation() = default;

	bool ReplaceLabelsValuesOperation::configure(const Properties& properties)
	{
		return Operation::configure(properties);
	}

	void ReplaceLabelsValuesOperation::handValuesOver() const
	{
		// An unset default is passed on as nullopt, which stays distinct from a default of 0.
		const std::optional<int>& d = p_defaultValue.value();
		m_algorithm->setDefaultValue(d ? std::optional<uint16_t>(static_cast<uint16_t>(*d)) : std::nullopt);
		m_algorithm->setReplaceValues(lowBits(p_oldValues.value()), lowBits(p_newValues.value()));
	}

	std::shared_ptr<SharedImageSet> ReplaceLabelsValuesOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images;
		for (const auto& frame : images->images())
		{
			const PixelType type = frame->descriptor().pixelType;
			if (type != PixelType::UByte && type != PixelType::UShort)
				throw PixelTypeException(
				    pixelTypeRefusal("ReplaceLabelsValuesOperation - Input must be unsigned byte or unsigned short.", type));
		}
		// Values are handed over in 16 bits: anything the frames cannot hold is refused before any change.
		const std::vector<int>& oldValues = p_oldValues.value();
		const std::vector<int>& newValues = p_newValues.value();
		// The pair scan below uses one index for both lists, so equal lengths are required first.
		// It accepts 3 to 5 listed twice, but not 3 to 5 together with 3 to 6.
		if (oldValues.size() != newValues.size())
			throwOperationError(fmt::format("'old_values' and 'new_values' must have the same length, got {} and {} values",
			                                oldValues.size(), newValues.size()));
		// A value replaced twice would keep only its first replacement, in silence.
		for (size_t i = 0; i < oldValues.size(); ++i)
			for (size_t j = i + 1; j < oldValues.size(); ++j)
				if (oldValues[j] == oldValues[i] && newValues[j] != newValues[i])
					throwOperationError(fmt::format("Value {} is listed twice in 'old_values', to become {} and {}: list each value once",
					                                oldValues[i], newValues[i], newValues[j]));
		// Each value must fit every frame: 300 is fine for 16-bit frames, but a single 8-bit frame
		// in the set refuses it.
		for (const auto& frame : images->images())
		{
			const int maxValue = frame->descriptor().pixelType == PixelType::UByte ? 255 : 65535;
			// A refusal of the frames' type: process() names the field they came from.
			auto check = [&](const char* key, int v)
			{
				if (v < 0 || v > maxValue)
					throw PixelTypeException(
					    fmt::format("[ML.{}] Value {} of '{}' lies outside the range of the label map's pixel type (0 to {})", name(), v,
					                key, maxValue));
			};
			for (int v : oldValues)
				check("old_values", v);
			for (int v : newValues)
				check("new_values", v);
			if (p_defaultValue.value())
				check("default_value", *p_defaultValue.value());
		}

		// Handing over after the checks means that narrowing to 16 bits loses nothing. The flag is
		// cleared last, so a handover that throws is repeated on the next run.
		if (m_valuesChanged)
		{
			handValuesOver();
			m_valuesChanged = false;
		}
		m_algorithm->setInput(images.get(), nullptr);
		m_algorithm->setDevice(deviceFor(images.get()));
		m_algorithm->compute();
		// The algorithm reports failure through its status; without this test the set would be
		// returned as if the replacement had worked.
		if (m_algorithm->status() != 0)
			throwOperationError("Error in ReplaceValuesAlgorithm");
		return images;
	}

	std::shared_ptr<SharedImageSet> ReplaceLabelsValuesOperation::processVectors(std::shared_ptr<SharedImageSet> vectors) const
	{
		return processImages(std::move(vectors));
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(ReplaceLabelsValuesOperation);
