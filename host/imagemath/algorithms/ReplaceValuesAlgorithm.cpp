/*
 * Rewrites the stored values of label maps in place through one table of 65536 entries. compute()
 * first checks the lists and every frame, then builds the table, maps each frame through it and
 * finally moves the label entries by the same table. A refused run therefore leaves pixels and
 * labels untouched. The input set is not owned and must outlive compute().
 */
#include "host/imagemath/algorithms/ReplaceValuesAlgorithm.h"

#include "host/core/Log.h"
#include "host/imagemath/ImageMath.h"
#include "host/imaging/LabelDataComponent.h"
#include "host/imaging/SharedImageSet.h"

#include <map>
#include <set>
#include <string>

namespace Quorvane
{
	namespace
	{
		const char* const kReplaceValuesAlgorithmCategory = "ReplaceValuesAlgorithm";

		// The -1 marks a pixel type that compute() refuses.
		int maxValueOf(PixelType type)
		{
			return type == PixelType::UByte ? 255 : type == PixelType::UShort ? 65535 : -1;
		}
	} // namespace

	ReplaceValuesAlgorithm::ReplaceValuesAlgorithm(SharedImageSet* input, const SharedImageSet* second)
	{
		setInput(input, second);
	}

	ReplaceValuesAlgorithm::~ReplaceValuesAlgorithm() = default;

	void ReplaceValuesAlgorithm::setReplaceValues(const std::vector<uint16_t>& oldValues, const std::vector<uint16_t>& newValues)
	{
		m_old = oldValues;
		m_new = newValues;
	}

	void ReplaceValuesAlgorithm::setInput(SharedImageSet* input, const SharedImageSet*)
	{
		m_input = input;
	}

	void ReplaceValuesAlgorithm::compute()
	{
		auto fail = [this](int status, const std::string& message)
		{
			QV_LOG_ERROR(kReplaceValuesAlgorithmCategory, "{}", message);
			setStatus(status);
		};
		if (!m_input || m_input->empty())
			return fail(IncompatibleInput, "ReplaceValuesAlgorithm needs an image set with at least one frame");
		if (m_old.size() != m_new.size())
			return fail(InvalidParameters, "The lists of old and new values differ in length");

		// Every frame is checked before the first one changes.
		int largest = 0;
		// Old values count as well: an old value of 300 makes an 8-bit frame fail, although no
		// pixel there could match it.
		for (uint16_t v : m_old)
			largest = std::max<int>(largest, v);
		for (uint16_t v : m_new)
			largest = std::max<int>(largest, v);
		if (m_default)
			largest = std::max<int>(largest, *m_default);
		for (const auto& frame : m_input->images())
		{
			const int maxValue = maxValueOf(frame->descriptor().pixelType);
			if (maxValue < 0)
				return fail(IncompatibleInput, "Only unsigned 8- and 16-bit label maps are supported");
			if (largest > maxValue)
				return fail(InvalidParameters, "The value " + std::to_string(largest) + " does not fit the label map's pixel type");
		}

		// The value each stored value becomes; the first pair of a repeated old value wins.
		std::vector<double> lookup(65536);
		std::vector<bool> replaced(65536, false);
		for (size_t v = 0; v < lookup.size(); ++v)
			lookup[v] = m_default ? double(*m_default) : double(v);
		// Runs backwards so that the first pair is written last: old {5, 5} with new {1, 2} stores
		// 2, then 1. Each pixel is looked up once, so pairs do not chain, and old {1, 2} with new
		// {2, 1} swaps the two labels.
		for (size_t k = m_old.size(); k-- > 0;)
		{
			lookup[m_old[k]] = m_new[k];
			replaced[m_old[k]] = true;
		}

		for (const auto& frame : m_input->images())
		{
			const ImageMath::Array<const SharedImage> source(*frame, true);
			ImageMath::Array<SharedImage> target(*frame, true);
			// Stored values are read raw, so each is an exact index of the table.
			target = ImageMath::unaryLambda(
			             source, [&lookup](double v) { return lookup[size_t(v)]; }, [](const std::string& a) { return a; })
			             .forceCPU();
		}

		if (m_updateComponent)
			if (auto* labels = m_input->components().get<LabelDataComponent>())
			{
				// The new entries are gathered apart from the component, because a new value may
				// equal another entry's old value.
				std::map<int, LabelDataComponent::LabelConfig> moved;
				const std::map<int, LabelDataComponent::LabelConfig> before = labels->labelConfigs();
				// emplace() keeps the entry already present, so the order of these two loops sets
				// the precedence. If 3 becomes 1 and both are configured, the entry of 3 takes key
				// 1 and the former entry of 1 is dropped.
				for (uint16_t v : m_old)
					if (before.count(v))
						moved.emplace(int(lookup[v]), before.at(v));
				// Keys outside the table's range cannot be looked up and stay where they are.
				for (const auto& [value, config] : before)
					if (value < 0 || value > 65535 || !replaced[size_t(value)])
						moved.emplace(value >= 0 && value <= 65535 ? int(lookup[size_t(value)]) : value, config);
				// Removal comes first; done later, it would delete moved entries whose new key was
				// also an old one.
				for (const auto& [value, config] : before)
					labels->removeLabel(value);
				for (const auto& [value, config] : moved)
					labels->setLabelConfig(value, config);
			}
		setStatus(Success);
	}
} // namespace Quorvane
