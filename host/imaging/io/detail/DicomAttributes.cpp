/*
 * Reads single attributes out of DCMTK items and turns them into plain C++ values. The numeric
 * readers share one policy: an attribute that is absent or holds only padding yields nothing or a
 * fallback, while text that is present but malformed goes to fail, which throws with the file's
 * path and the attribute's name. Text values pass through elementText first, so padding is gone
 * before they are parsed. No state is kept between calls.
 */
#include "host/imaging/io/detail/DicomAttributes.h"

#include "host/core/Log.h"
#include "host/core/StringUtils.h"
#include "host/imaging/io/detail/DicomDcmtk.h"
#include "host/imaging/io/detail/DicomValues.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>

#include <fmt/core.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>

namespace Quorvane::DicomReader
{
	// Never returns normally, so callers go on after it as if the value had been good.
	void fail(const std::string& path, const std::string& what)
	{
		throw DicomError(fmt::format("Cannot read DICOM '{}': {}", path, what));
	}

	// Gives nullptr for a null parent as well as for a missing or empty sequence, so lookups can
	// be nested without a check between them. The item still belongs to its parent.
	DcmItem* firstItem(DcmItem* parent, const DcmTagKey& sequence)
	{
		DcmItem* item = nullptr;
		if (parent && parent->findAndGetSequenceItem(sequence, item, 0).good())
			return item;
		return nullptr;
	}

	std::vector<DcmObject*> itemsOf(DcmObject* container)
	{
		std::vector<DcmObject*> items;
		if (!container)
			return items;
		// The container's cursor stays on what it gave last, so that each step to the next is one.
		for (DcmObject* item = container->nextInContainer(nullptr); item; item = container->nextInContainer(item))
			items.push_back(item);
		return items;
	}

	// Returns all values of the element, backslashes included, without the padding around them.
	std::string elementText(DcmElement* element)
	{
		OFString raw;
		element->getOFStringArray(raw, OFFalse);
		std::string text(raw.data(), raw.size());
		// The length 2 is needed, as the literal would otherwise end at its NUL. For a text of
		// padding alone the search gives npos, and npos + 1 is 0, so everything is erased.
		text.erase(text.find_last_not_of(std::string(" \0", 2)) + 1);
		return String::trim(text, " ");
	}

	// A `count` of 0 accepts any number of values; otherwise the element must hold exactly
	// `count`. Nothing is returned for a null item or an absent or empty element; a list that is
	// returned is never empty when `count` is given.
	std::optional<std::vector<double>> readNumberList(DcmItem* item, const DcmTagKey& tag, const std::string& path, unsigned long count)
	{
		DcmElement* element = nullptr;
		if (!item || item->findAndGetElement(tag, element).bad() || !element || element->getLength() == 0)
			return std::nullopt;
		const std::string name = DcmTag(tag).getTagName();
		// Words the expectation for the messages: "a finite number" for 1, "3 finite numbers" for
		// 3, "finite numbers" for 0.
		auto numbers = [&](const char* kind)
		{
			return count == 1 ? fmt::format("a {} number", kind)
			       : count    ? fmt::format("{} {} numbers", count, kind)
			                  : fmt::format("{} numbers", kind);
		};
		if (!element->isaString())
		{
			const unsigned long n = count ? count : element->getVM();
			std::vector<double> v(n);
			// Once `valid` turns false the loop stops, so a wrong number of values is refused
			// before any is read.
			bool valid = n > 0 && (count == 0 || element->getVM() == count);
			for (unsigned long i = 0; valid && i < n; ++i)
			{
				Float64 x = 0;
				valid = element->getFloat64(x, i).good() && std::isfinite(x);
				v[i] = x;
			}
			if (!valid)
			{
				OFString text;
				element->getOFStringArray(text);
				fail(path, fmt::format("its {} '{}' does not hold {}", name, String::printable(text.c_str(), 80), numbers("finite")));
			}
			return v;
		}

		const std::string text = elementText(element);
		if (text.empty())
			return std::nullopt; // padding alone
		// A damaged file can hold megabytes of any bytes here.
		const std::string shown = String::printable(text, 80);
		const std::vector<std::string> values = String::split(text, "\\", true);
		// The number of values is checked before any is parsed, so a wrong count is reported ahead
		// of a bad value.
		if (count && values.size() != count)
			fail(path, fmt::format("its {} '{}' does not hold {}", name, shown, numbers("finite")));
		std::vector<double> v;
		bool comma = false;
		for (const std::string& value : values)
		{
			using Kind = ImageIo::DecimalValue::Kind;
			const ImageIo::DecimalValue number = ImageIo::decimalValue(value);
			// Names the offending value only when there are several; a lone one is already quoted
			// in the message as `shown`.
			const std::string which = values.size() == 1 ? std::string() : fmt::format("'{}' ", String::printable(value, 40));
			if (number.kind == Kind::NotFinite)
				fail(path, fmt::format("its {} '{}' does not hold {}", name, shown, numbers("finite")));
			if (number.kind == Kind::AmbiguousComma)
				fail(path,
				     values.size() == 1
				         ? fmt::format("its {} '{}' is no decimal number: its comma may mark thousands or a decimal point", name, shown)
				         : fmt::format("its {} '{}' does not hold {}: {}may mark thousands or a decimal point", name, shown,
				                       numbers("decimal"), which));
			if (number.kind == Kind::None)
				fail(path, values.size() == 1
				               ? fmt::format("its {} '{}' is no decimal number", name, shown)
				               : fmt::format("its {} '{}' does not hold {}: {}is none", name, shown, numbers("decimal"), which));
			comma = comma || number.kind == Kind::CommaForPoint;
			v.push_back(number.value);
		}
		// Warns once for the whole list, after every value has parsed, and shows the numbers as
		// they were understood.
		if (comma)
		{
			std::vector<std::string> read;
			for (double x : v)
				read.push_back(fmt::format("{}", x));
			QV_LOG_WARN(kDicomCategory, "DICOM '{}': its {} '{}' has a comma for a decimal point; it is read as {}", path, name, shown,
			            String::join(read, "\\"));
		}
		return v;
	}

	std::optional<double> readNumber(DcmItem* item, const DcmTagKey& tag, const std::string& path)
	{
		const auto v = readNumberList(item, tag, path, 1);
		// With a count of 1 the list has exactly one element whenever there is one, so front() is
		// valid.
		return v ? std::optional<double>(v->front()) : std::nullopt;
	}

	// An absent, empty or blank attribute means a single frame. `ds` must not be null, unlike the
	// item given to the other readers.
	int readFrameCount(DcmItem* ds, const std::string& path)
	{
		DcmElement* element = nullptr;
		if (ds->findAndGetElement(DCM_NumberOfFrames, element).bad() || !element || element->getLength() == 0)
			return 1;
		const std::string text = elementText(element);
		if (text.empty())
			return 1;
		const std::string shown = String::printable(text, 80);
		const std::optional<String::WholeNumber> value = String::wholeNumber(text);
		// DICOM limits an integer string to 12 bytes; the element's stored length is tested, so
		// padding counts towards it.
		if (element->getLength() > 12 || !value)
			fail(path, fmt::format("its NumberOfFrames '{}' is not an integer string", shown));
		constexpr uint64_t most = std::numeric_limits<int32_t>::max();
		// "0" and "-1" are refused here rather than read as one frame, and the upper limit makes
		// the cast to int below exact.
		if (value->negative || value->magnitude < 1 || value->magnitude > most)
			fail(path, fmt::format("its NumberOfFrames '{}' is out of range: a file holds 1 to {} frames", shown, most));
		return int(value->magnitude);
	}

	// Malformed text throws, but a binary element that can be read neither as Uint16 nor as Sint32
	// gives `fallback`.
	int readInteger(DcmItem* item, const DcmTagKey& tag, int fallback, const std::string& path)
	{
		DcmElement* element = nullptr;
		if (!item || item->findAndGetElement(tag, element).bad() || !element)
			return fallback;
		if (element->isaString())
		{
			const std::string text = elementText(element);
			if (text.empty())
				return fallback;
			const std::optional<String::WholeNumber> value = String::wholeNumber(text);
			constexpr uint64_t most = std::numeric_limits<int32_t>::max();
			if (!value || value->magnitude > most)
				fail(path, fmt::format("its {} '{}' is no integer", DcmTag(tag).getTagName(), String::printable(text, 80)));
			// The magnitude is at most 2147483647, so negating it cannot overflow; -2147483648 has
			// been refused above.
			return value->negative ? -int(value->magnitude) : int(value->magnitude);
		}
		// The unsigned 16-bit reading comes first, so 40000 stays 40000; the 32-bit one is tried
		// only when that fails.
		Uint16 u = 0;
		if (item->findAndGetUint16(tag, u).good())
			return u;
		Sint32 s = 0;
		if (item->findAndGetSint32(tag, s).good())
			return s;
		return fallback;
	}

	// Gives the first value of an attribute that holds several, and an empty string when there is
	// none.
	std::string readText(DcmItem* item, const DcmTagKey& tag)
	{
		OFString s;
		if (item && item->findAndGetOFString(tag, s).good())
			return String::trim(s.c_str());
		return {};
	}

	// The match is exact, case included, so the text must come trimmed; what is not in the table,
	// an empty text too, gives NA.
	Data::Modality modalityOf(const std::string& text)
	{
		static const std::map<std::string, Data::Modality> modalities = {
		    {"CT", Data::CT},   {"MR", Data::MRI},  {"US", Data::ULTRASOUND}, {"PT", Data::PET},  {"NM", Data::NM},   {"CR", Data::XRAY},
		    {"DX", Data::XRAY}, {"XA", Data::XRAY}, {"RF", Data::XRAY},       {"MG", Data::XRAY}, {"OCT", Data::OCT}, {"OPT", Data::OCT}};
		const auto it = modalities.find(text);
		return it == modalities.end() ? Data::NA : it->second;
	}

	// Gives "Rows (0028,0010)" for a tag in DCMTK's dictionary and the bare "(gggg,eeee)" for one
	// it has no name for. The tag is taken by value because looking up its name is not a const
	// operation.
	std::string elementName(DcmTag tag)
	{
		const std::string keyword = tag.getTagName();
		const std::string key = tag.getXTag().toString().c_str();
		return keyword.empty() || keyword == DcmTag_ERROR_TagName || keyword.rfind("Unknown", 0) == 0 ? key : keyword + " " + key;
	}
} // namespace Quorvane::DicomReader
