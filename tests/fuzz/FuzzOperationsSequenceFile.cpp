// Operation-sequence files: any text gives a list of processing sections (maybe empty), never a crash or an
// exception. The text of every section reads back as the same operations in the same order, and they can be
// built into a sequence, as the operations-sequence algorithm builds it, whatever their parameters say.
#include "FuzzSupport.h"

#include "ml/MLPlugin.h"
#include "ml/algorithms/OperationsSequenceAlgorithm.h"
#include "ml/framework/OperationsSequence.h"
#include "ml/support/PropertiesYAML.h"

#include <exception>

namespace
{
	std::vector<std::string> names(const Quorvane::Properties& list)
	{
		std::vector<std::string> out;
		for (const Quorvane::Properties* entry : list.subProperties())
			out.push_back(entry->name());
		return out;
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	using namespace Quorvane;
	using namespace Quorvane::ML;
	// The writer's errors are kept: it reports the names that YAML cannot read back as keys.
	static const std::shared_ptr<Log::CapturingSink> writerErrors = []
	{
		Fuzz::silenceLog();
		Log::setCategoryLevel("ML.PropertiesYAML", Log::Error);
		auto sink = std::make_shared<Log::CapturingSink>();
		Log::addSink(sink);
		// The operation factory, for the whole run; held by a static so that the leak check of the first input
		// does not take it for a leak.
		static MLPlugin plugin;
		plugin.init();
		return sink;
	}();

	const std::string path = Fuzz::writeScratchFile("sequence.yaml", data, size);
	const std::unique_ptr<Properties> file = PropertiesYAML::createFromFile(path);
	for (const std::string& section : OperationsSequenceAlgorithm::getSections(path))
	{
		QV_FUZZ_CHECK(file, "a file with sections reads");
		writerErrors->clear();
		const std::string text = OperationsSequenceAlgorithm::processingText(path, section);
		const std::unique_ptr<Properties> list = PropertiesYAML::createFromString(text);
		if (!list)
		{
			// What read is written within the reader's bounds: only an empty or refused section (one holding more
			// than operations), or a name too long for a YAML key, gives a text the reader refuses.
			QV_FUZZ_CHECK(text.find_first_not_of(" \n") == std::string::npos || writerErrors->contains("too long for a YAML key"),
			              "a section's text reads back");
			continue;
		}
		std::vector<Operation::Specs> specs;
		try
		{
			specs = propertyListToProcessingSpecs(list->subProperties());
		}
		catch (const std::exception&)
		{
			continue; // an unreadable phase, which the algorithm reports
		}
		const OperationsSequence sequence(specs, false);
		QV_FUZZ_CHECK(sequence.status().ok() || sequence.status().code == 1, "building ends in success or failure");
		if (section != "operation_sequence")
			if (const std::optional<Properties> listed = PropertiesYAML::entryList(*file, section))
				QV_FUZZ_CHECK(names(*list) == names(*listed), "a section's text holds its operations in order");
	}
	return 0;
}
