// YAML configuration texts: what reads must write to a text that reads back to the same names and texts.
#include "FuzzSupport.h"

#include "ml/support/PropertiesYAML.h"

#include <map>

namespace
{
	using Quorvane::Properties;

	/// The names, parameter names and parameter texts (as lists of texts) of a tree, in the layout the writer
	/// promises to keep: an unnamed only child that holds something has no line of its own, so its parameters
	/// and children count as its parent's. The stored type may differ (an empty list is written "[]", which reads
	/// back as an empty text), and so it is not compared.
	std::string content(const Properties& p)
	{
		std::map<std::string, std::vector<std::string>> params;
		const Properties* node = &p;
		for (;;)
		{
			for (const std::string& key : node->paramNames())
				node->param(key, params[key]);
			const auto children = node->subProperties();
			if (children.size() != 1 || !children[0]->name().empty() || (!children[0]->hasParams() && children[0]->numSubProperties() == 0))
				break;
			node = children[0];
		}
		std::string text = "(" + p.name();
		for (const auto& [key, values] : params)
		{
			text += "|" + key + "=";
			for (const std::string& v : values)
				text += v + '\x1f';
		}
		for (const Properties* child : node->subProperties())
			text += content(*child);
		return text + ")";
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	using namespace Quorvane;
	// The writer's errors are kept: it reports the names that YAML cannot read back as keys.
	static const std::shared_ptr<Log::CapturingSink> writerErrors = []
	{
		Fuzz::silenceLog();
		Log::setCategoryLevel("ML.PropertiesYAML", Log::Error);
		auto sink = std::make_shared<Log::CapturingSink>();
		Log::addSink(sink);
		return sink;
	}();
	writerErrors->clear();
	const std::unique_ptr<Properties> read = PropertiesYAML::createFromString(std::string(reinterpret_cast<const char*>(data), size));
	if (!read)
		return 0;
	const std::string written = PropertiesYAML::saveToString(*read);
	if (writerErrors->contains("too long for a YAML key"))
		return 0;
	// An empty tree writes an empty text, which the reader refuses as no configuration at all.
	if (written.empty())
		return 0;
	// Aliases are written out in full: what reads must still fit the bound of a text.
	QV_FUZZ_CHECK(written.size() <= PropertiesYAML::Limits::MaxTextBytes, "what reads is written within the bound of a text");
	const std::unique_ptr<Properties> back = PropertiesYAML::createFromString(written);
	QV_FUZZ_CHECK(back, "reading what the writer wrote");
	// A named root is written as the one entry of a list, and comes back as the only child of an unnamed root.
	const bool wrapped = !read->name().empty() && back->name().empty() && back->numSubProperties() == 1;
	QV_FUZZ_CHECK(content(*read) == content(wrapped ? *back->subProperties()[0] : *back), "what the writer wrote reads back the same");
	const std::string again = PropertiesYAML::saveToString(*back);
	const std::unique_ptr<Properties> third = PropertiesYAML::createFromString(again);
	QV_FUZZ_CHECK(third && PropertiesYAML::saveToString(*third) == again, "writing settles after one round");
	return 0;
}
