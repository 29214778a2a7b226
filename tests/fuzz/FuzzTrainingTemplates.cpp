// Master templates of the training-file generator: any template text is filled in without a crash, every line
// of it gives at least one line of the output, and the configuration beside it is written.
#include "FuzzSupport.h"

#include "host/files/Settings.h"
#include "host/imaging/SharedImage.h"
#include "ml/inference/NetworkTrainingFileGenerator.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace
{
	size_t lineCount(const std::string& text)
	{
		size_t lines = 0;
		std::istringstream in(text);
		for (std::string line; std::getline(in, line);)
			++lines;
		return lines;
	}

	std::string readAll(const std::filesystem::path& path)
	{
		std::ifstream in(path, std::ios::binary);
		return std::string(std::istreambuf_iterator<char>(in), {});
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	using namespace Quorvane;
	namespace fs = std::filesystem;
	static const fs::path masters = []
	{
		Fuzz::silenceLog();
		// The settings of this run only, pointing at the scratch folder's templates.
		const fs::path settings = Fuzz::scratchFolder() / "settings.json";
		::setenv("QUORVANE_SETTINGS_FILE", settings.c_str(), 1);
		Settings::instance().setValue(ML::NetworkTrainingFileGenerator::templateFolderSetting, Fuzz::scratchFolder().string());
		fs::create_directories(Fuzz::scratchFolder() / "Masters");
		return Fuzz::scratchFolder() / "Masters";
	}();
	if (size < 1)
		return 0;

	// The first byte picks the engine and the input's geometry; the rest is the template.
	const bool tensorflow = data[0] & 1;
	const bool volume = data[0] & 2;
	const int patchSize = (data[0] & 4) ? 16 : 0;
	const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
	const std::string kind = "FullyConvolutionalClassification";
	for (const std::string& name : {"Master_" + kind + ".prototxt", "MasterDeploy_" + kind + ".prototxt", "Master" + kind + ".py"})
		Fuzz::writeScratchFile("Masters/" + name, reinterpret_cast<const uint8_t*>(text.data()), text.size());

	const fs::path output = Fuzz::scratchFolder() / (tensorflow ? "net.py" : "net.prototxt");
	fs::remove(output);
	SharedImage sample(ImageDescriptor(PixelType::Float, 8, 6, volume ? 4 : 1, 2));
	ML::NetworkTrainingFileGenerator generator;
	generator.generateNetworkTrainingFile(output.string(), "/data/list \"quoted\"\n.txt", false, true, patchSize, &sample, 3, false, 1.0,
	                                      true, 8, 128);
	QV_FUZZ_CHECK(fs::exists(output), "the output is written");
	QV_FUZZ_CHECK(lineCount(readAll(output)) >= lineCount(text), "no line of the template is lost");
	QV_FUZZ_CHECK(fs::exists(Fuzz::scratchFolder() / "net.configtxt"), "the configuration is written");
	return 0;
}
