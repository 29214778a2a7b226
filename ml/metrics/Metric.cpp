/*
 * Checks data against the scheme a metric declares, words the refusals, and reads image sets and
 * label tables for the metrics built on it. The checks ask the virtual dataScheme() each time, so
 * a subclass changes them all by changing its scheme. assertValidDataScheme and requireByteLabels
 * fail by throwing through throwMetricError, while schemeRefusal hands its text back to the
 * caller.
 */
#include "ml/metrics/Metric.h"

#include "host/core/StringUtils.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/DataItem.h"
#include "ml/elements/SISBasedElement.h"
#include "ml/support/CreationLog.h"

#include <fmt/core.h>

#include <typeinfo>

namespace Quorvane::ML
{
	// The class is polymorphic, so typeid(*this) gives the concrete metric's type and the message
	// names the subclass without its help.
	std::string Metric::errorText(const std::string& message) const
	{
		return "[" + typeDisplayName(typeid(*this).name()) + "] " + message;
	}

	void Metric::throwMetricError(std::string message) const
	{
		throw MetricException(errorText(message));
	}

	void Metric::warnMetric(const std::string& message) const
	{
		QV_LOG_WARN("ML.Metric", "[{}] {}", typeDisplayName(typeid(*this).name()), message);
	}

	bool Metric::isCompatibleWith(const DataItem& item, bool exact) const
	{
		const Scheme scheme = dataScheme();
		for (const auto& [field, type] : scheme)
		{
			const DataElement* element = item.get(field);
			if (!element || element->type() != type)
				return false;
		}
		// The loop has found every scheme field by now, so equal counts mean there are no others.
		// With a scheme of two fields, an item of three passes when exact is false and fails when
		// it is true.
		return !exact || item.fields().size() == scheme.size();
	}

	void Metric::assertValidDataScheme(const DataItem& item) const
	{
		if (isCompatibleWith(item, false))
			return;
		std::string fields;
		for (const auto& entry : dataScheme())
			fields += (fields.empty() ? "" : ", ") + entry.first;
		throwMetricError("invalid input - expected fields: " + fields + ".");
	}

	std::string Metric::schemeRefusal(const std::map<std::string, const SharedImageSet*>& given) const
	{
		const Scheme scheme = dataScheme();
		std::vector<std::string> fields;
		for (const auto& entry : scheme)
			fields.push_back("the " + entry.first);
		// Both texts use this list, in the map's name order, such as "the prediction and the
		// target".
		const std::string named = String::join(fields, " and ");
		for (const auto& [field, type] : scheme)
		{
			const auto it = given.find(field);
			const SharedImageSet* set = it != given.end() ? it->second : nullptr;
			// A missing, null or empty set is passed over, not refused, and the descriptor below
			// is read only from a set with frames. The first mismatch in name order decides the
			// text.
			if (!set || set->empty() || DataItem::elementTypeOf(*set) == type)
				continue;
			const Eigen::Vector3i size = set->get(-1)->descriptor().dimensions();
			if (type == ElementType::Vector)
				return errorText(
				    fmt::format("this metric scores vectors, not images: give {} each as an image of one pixel per frame (1 x 1 "
				                "x 1) holding {}; '{}' is an image of {} x {} x {} pixels",
				                named, vectorContent(), set->name(), size.x(), size.y(), size.z()));
			if (type == ElementType::Image)
				return errorText(fmt::format("this metric scores images, not vectors: give {} each as an image of more than one pixel; "
				                             "'{}' holds one pixel per frame",
				                             named, set->name()));
		}
		return {};
	}

	std::shared_ptr<SharedImageSet> Metric::imageSet(const DataItem& item, const std::string& field)
	{
		// Without a matching element the result is null, which is why the item's scheme has to be
		// asserted before the set is dereferenced.
		const auto* element = item.get<SISBasedElement>(field);
		return element ? element->sis() : nullptr;
	}

	Metric::LabelTable Metric::labelTable(const SharedImageSet& set)
	{
		const auto* labels = set.components().get<LabelDataComponent>();
		return labels ? labels->labelConfigs() : LabelTable{};
	}

	std::string Metric::labelResultName(const std::string& prefix, int label, const LabelTable& table)
	{
		// Label 3 under the prefix "recall" becomes "recall_3" when the table has no entry for it.
		const auto it = table.find(label);
		return fmt::format("{}_{}", prefix, it != table.end() ? it->second.name : std::to_string(label));
	}

	void Metric::requireByteLabels(const SharedImage& prediction, const SharedImage& target) const
	{
		if (prediction.descriptor().pixelType != PixelType::UByte || target.descriptor().pixelType != PixelType::UByte)
			throwMetricError("Both images must be unsigned char.");
	}
} // namespace Quorvane::ML
