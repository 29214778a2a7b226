#pragma once

#include "host/imaging/DeviceStrategy.h"
#include "host/imaging/algorithms/Algorithm.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace Quorvane
{
	class SharedImageSet;

	/// Replaces stored values of label maps in place: every pixel holding old value k gets new value k (the first
	/// pair wins for a repeated old value); with a default value, every pixel matching no old value gets the
	/// default. Works on unsigned 8- and 16-bit frames, every channel; a value list that a frame's type cannot
	/// hold, lists of unequal length or another pixel type are refused (InvalidParameters, IncompatibleInput)
	/// before any frame changes.
	///
	/// With the label data component update on (the default), the set's LabelDataComponent follows the
	/// values: each configured value's entry moves to the value it is replaced by. Where several entries meet,
	/// the replaced values take precedence (in list order), then the others in ascending order.
	///
	/// The lookup runs on the CPU; frames whose newest pixels are on the GPU are read back first.
	class ReplaceValuesAlgorithm : public Algorithm
	{
	public:
		ReplaceValuesAlgorithm(SharedImageSet* input = nullptr, const SharedImageSet* second = nullptr);
		~ReplaceValuesAlgorithm() override;

		void setReplaceValues(const std::vector<uint16_t>& oldValues, const std::vector<uint16_t>& newValues);
		void setDefaultValue(std::optional<uint16_t> value) { m_default = value; }
		void setUpdateLabelsDataComponent(bool update) { m_updateComponent = update; }
		bool updateLabelsDataComponent() const { return m_updateComponent; }
		/// The set to change; the second set is not used.
		void setInput(SharedImageSet* input, const SharedImageSet* second = nullptr);
		void setDevice(ImageMath::DeviceStrategy device) { m_device = device; }

		const std::vector<uint16_t>& oldValues() const { return m_old; }
		const std::vector<uint16_t>& newValues() const { return m_new; }
		std::optional<uint16_t> defaultValue() const { return m_default; }

		void compute() override;

	private:
		SharedImageSet* m_input = nullptr;
		std::vector<uint16_t> m_old, m_new;
		std::optional<uint16_t> m_default;
		bool m_updateComponent = true;
		ImageMath::DeviceStrategy m_device = ImageMath::Any;
	};
} // namespace Quorvane
