// YAML configuration texts: what reads must write to a text that reads back to the same names and texts.
#include "FuzzSupport.h"

#include "ml/support/PropertiesYAML.h"

namespace
{
	using Quorvane::Properties;

	/// Same names, parameter names and parameter texts (as lists of texts) throughout. The stored type may
	/// differ: an empty list is written "[]", which reads back as an empty text.
	bool sameContent(const Properties& a, const Properties& b)
	{
		if (a.name() != b.name() || a.paramNames() != b.paramNames() || a.numSubProperties() != b.numSubProperties())
			return false;
		for (const std::string& key : a.paramNames())
		{
			std::vector<std::string> x, y;
			a.param(key, x);
			b.param(key, y);
			if (x != y)
				return false;
		}
		const auto ca = a.subProperties(), cb = b.subProperties();
		for (size_t i = 0; i < ca.size(); ++i)
			if (!sameContent(*ca[i], *cb[i]))
				return false;
		return true;
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	using namespace Quorvane;
	static const bool ready = (Fuzz::silenceLog(), true);
	(void)ready;
	const std::unique_ptr<Properties> read = PropertiesYAML::createFromString(std::string(reinterpret_cast<const char*>(data), size));
	if (!read)
		return 0;
	const std::string written = PropertiesYAML::saveToString(*read);
	// An empty tree writes an empty text, which the reader refuses as no configuration at all.
	if (written.empty())
		return 0;
	const std::unique_ptr<Properties> back = PropertiesYAML::createFromString(written);
	QV_FUZZ_CHECK(back, "reading what the writer wrote");
	// A named root is written as the one entry of a list, and comes back as the only child of an unnamed root.
	const bool wrapped = !read->name().empty() && back->name().empty() && back->numSubProperties() == 1;
	QV_FUZZ_CHECK(sameContent(*read, wrapped ? *back->subProperties()[0] : *back), "what the writer wrote reads back the same");
	const std::string again = PropertiesYAML::saveToString(*back);
	const std::unique_ptr<Properties> third = PropertiesYAML::createFromString(again);
	QV_FUZZ_CHECK(third && PropertiesYAML::saveToString(*third) == again, "writing settles after one round");
	return 0;
}
