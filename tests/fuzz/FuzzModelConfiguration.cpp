// Model configuration files: any text ends in a status, never in a crash or an exception. A configuration that
// reads is written as a version-8 file that reads back, and writing that again gives the same text.
#include "FuzzSupport.h"

#include "ml/inference/ModelConfiguration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	using namespace Quorvane;
	using namespace Quorvane::ML;
	static const bool quiet = (Fuzz::silenceLog(), true);
	static_cast<void>(quiet);

	const std::string path = Fuzz::writeScratchFile("model.yaml", data, size);
	const ModelConfiguration config(path, PredictionOutput::Image);
	QV_FUZZ_CHECK(config.status.code == 0 || config.status.code == 1, "reading ends in success or failure");
	if (!config.status.ok())
		return 0;

	// Saving may fail only when an older configuration cannot be brought to version 8.
	const std::string saved = (Fuzz::scratchFolder() / "saved.yaml").string();
	if (!config.save(saved))
	{
		QV_FUZZ_CHECK(config.targetVersion < ModelConfiguration::LatestVersion, "a version-8 configuration is always written");
		return 0;
	}
	const ModelConfiguration back(saved, PredictionOutput::Image);
	QV_FUZZ_CHECK(back.status.ok(), "the written file reads back");
	QV_FUZZ_CHECK(back.targetVersion == ModelConfiguration::LatestVersion, "the written file stands at version 8");
	if (config.targetVersion == ModelConfiguration::LatestVersion)
		QV_FUZZ_CHECK(back.text() == config.text(), "a version-8 configuration reads back the same");
	const std::string again = (Fuzz::scratchFolder() / "again.yaml").string();
	QV_FUZZ_CHECK(back.save(again), "the written file is written again");
	QV_FUZZ_CHECK(back.text() == ModelConfiguration(again, PredictionOutput::Image).text(), "writing settles after one round");
	return 0;
}
