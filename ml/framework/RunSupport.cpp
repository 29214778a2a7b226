/*
 * Small helpers for commands that run operations on files: they capture logged errors, parse
 * numbers, read and save run files, and turn failures into one readable line. Reading and saving
 * each place an ErrorCollector around the work, since the calls inside may report only success or
 * failure and leave the reason in the log.
 */
#include "ml/framework/RunSupport.h"

#include "host/core/CommandRegistry.h"
#include "host/core/EnumText.h"
#include "host/core/ParamTraits.h"
#include "host/core/Properties.h"
#include "host/core/StringUtils.h"
#include "host/imaging/io/IoAlgorithmRegistry.h"
#include "ml/DataItem.h"
#include "ml/support/PropertiesYAML.h"

#include <cstdint>

#include <algorithm>

namespace Quorvane::ML
{
	ErrorCollector::ErrorCollector()
	    : m_sink(std::make_shared<Log::CapturingSink>())
	{
		Log::addSink(m_sink);
	}

	ErrorCollector::~ErrorCollector()
	{
		// Ends the capture begun in the constructor; the log shares ownership of the sink, so
		// dropping m_sink alone would not detach it.
		Log::removeSink(m_sink);
	}

	std::string ErrorCollector::firstError() const
	{
		// Entries more severe than Log::Error count too.
		for (const auto& e : m_sink->entries())
			if (e.level >= Log::Error)
				return e.message;
		return {};
	}

	std::string withReason(const std::string& text, const std::string& reason)
	{
		return reason.empty() ? text : text + ": " + reason;
	}

	template <typename T> std::optional<T> wholeNumber(const std::string& text)
	{
		T value = 0;
		if (!ParamTraits<T>::fromText(text, value))
			return std::nullopt;
		return value;
	}
	// The template is defined in this source, so only the types instantiated here can be linked
	// from elsewhere.
	template std::optional<unsigned> wholeNumber<unsigned>(const std::string&);
	template std::optional<uint64_t> wholeNumber<uint64_t>(const std::string&);

	void throwOnFailure(const std::string& command, const Status& status, const std::string& fallback)
	{
		// The fallback stands in for an absent message only; a message that is present but empty
		// is used as it is.
		if (status.code != 0)
			throw CommandError(command + " failed: " + String::oneLine(status.message.value_or(fallback)));
	}

	std::unique_ptr<Properties> readRunFile(const std::string& path, const std::string& what, std::string& reason)
	{
		// Has to exist before the file is read, or the error logged by the reader would be missed.
		ErrorCollector errors;
		std::unique_ptr<Properties> file = PropertiesYAML::createFromFile(path);
		if (!file)
			reason = withReason("cannot read the " + what + " file '" + path + "'", errors.firstError());
		return file;
	}

	std::optional<std::string> saveRunItem(const DataItem& item, const std::string& path, const std::string& text, bool compress)
	{
		ErrorCollector errors;
		// A native data file holds the item whole; any other format gets it field by field, never native bytes
		// under a foreign name.
		if (!IoAlgorithm::hasExtension(path, {"qvx"}))
		{
			// DataList takes a non-const pointer, hence the cast on the item.
			if (IoAlgorithmRegistry::instance().saveFiles(path, DataList(const_cast<DataItem*>(&item)), compress))
				return std::nullopt;
			return withReason(text, errors.firstError());
		}
		const Status saved = item.save(path, compress);
		if (saved.code == 0)
			return std::nullopt;
		// The save's own message goes first, and the log is used only when the status has none.
		return withReason(text, saved.message.value_or(errors.firstError()));
	}

	std::string describeFields(const DataItem& item)
	{
		static const EnumText<ElementType> kinds("element type", {{ElementType::Image, "image"},
		                                                          {ElementType::BoundingBox, "boxes"},
		                                                          {ElementType::Keypoint, "keypoints"},
		                                                          {ElementType::Vector, "vector"},
		                                                          {ElementType::Tensor, "tensor"}});
		std::vector<std::string> parts;
		// A target field with three images reads "label (image, 3 frames, target)".
		for (const auto& [name, element] : item.elements())
		{
			std::string part = name + " (" + kinds.toText(element->type(), "element") + ", " + std::to_string(element->batchSize()) +
			                   (element->batchSize() == 1 ? " frame" : " frames") + (element->isTarget() ? ", target" : "") + ")";
			parts.push_back(std::move(part));
		}
		return parts.empty() ? std::string("no fields") : String::join(parts, ", ");
	}
} // namespace Quorvane::ML
