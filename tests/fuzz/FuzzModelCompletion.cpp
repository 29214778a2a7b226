// Completing a model file with its output kind: any text gets exactly one top-level "PredictionOutput" entry,
// the one asked for, and completing the result again changes nothing.
#include "FuzzSupport.h"

#include "ml/gui/MachineLearningModelController.h"

#include <sstream>

namespace
{
	int topLevelEntries(const std::string& text, const std::string& entry, bool& allAreTheEntry)
	{
		int count = 0;
		allAreTheEntry = true;
		std::istringstream in(text);
		for (std::string line; std::getline(in, line);)
		{
			if (line.rfind("PredictionOutput", 0) != 0)
				continue;
			const size_t colon = line.find_first_not_of(" \t", 16);
			if (colon == std::string::npos || line[colon] != ':')
				continue;
			++count;
			allAreTheEntry = allAreTheEntry && line == entry;
		}
		return count;
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	using Quorvane::ML::MachineLearningModelController;
	static const bool quiet = (Quorvane::Fuzz::silenceLog(), true);
	static_cast<void>(quiet);

	const std::string text(reinterpret_cast<const char*>(data), size);
	const std::string completed = MachineLearningModelController::withPredictionOutput(text, "Vector");
	bool exact = false;
	QV_FUZZ_CHECK(topLevelEntries(completed, "PredictionOutput: Vector", exact) == 1, "one top-level entry");
	QV_FUZZ_CHECK(exact, "the entry asked for");
	QV_FUZZ_CHECK(MachineLearningModelController::withPredictionOutput(completed, "Vector") == completed,
	              "completing twice is completing once");
	return 0;
}
