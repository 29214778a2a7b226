// Failures through qvhost that name the cause the user made, on every command that reaches it, and refusals that
// come before the work: one line, exit status 1, nothing written.
#include "QvHostFixture.h"

#include <cstdint>

TEST_F(QvHost, ABatchSizeBelowOneIsNamed)
{
	writeBytes("image.mha", "2 2 1", {0, 1, 2, 3});
	std::ofstream(path("list.txt")) << "#image\nimage.mha\n";
	for (const std::string size : {"-2", "0"})
	{
		std::ofstream(path("pipeline.yaml")) << "loaders_configuration:\n  - datalist:\n      path: list.txt\n  - batch: {batch_size: "
		                                     << size << "}\n";
		expectRefusal({"run-pipeline", path("pipeline.yaml"), "--out", path("items")},
		              "Overlap must be less than the batch size. Got batch_size " + size + ": a batch holds at least 1 item", files(),
		              size);
	}
}

#ifdef QV_TEST_ENGINE_PLUGIN
TEST_F(QvHost, AModelWithoutItsModelFileSaysWhy)
{
	std::ofstream(path("model.yaml")) << "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\nEngine:\n  Name: affine\n"
	                                     "  ModelFile: affin.txt\n";
	writeBytes("image.mha", "4 4 2", std::vector<unsigned char>(32, 3));
	expectRefusal({"--plugin", QV_TEST_ENGINE_PLUGIN, "run-algorithm", "ML.MachineLearningModel", "--param",
	               "configPath=" + path("model.yaml"), "--in", path("image.mha"), "--out", path("out.mha")},
	              "failed (status 1): No prediction was returned. Prediction failed: affine engine: no model loaded from 'affin.txt'",
	              files(), "missing model file", true);
}
#endif
