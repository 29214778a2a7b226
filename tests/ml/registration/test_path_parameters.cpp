// Every registered algorithm and operation whose parameters name a file writes them with the type code of paths:
// 10, with the list flag for a list of paths. Hosts read the number from the configuration to offer a file
// chooser, so it is checked as a number, not through the enumeration.
#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/imaging/Mesh.h"
#include "host/imaging/SharedImageSet.h"
#include "host/stream/ImageSeriesStream.h"
#include "ml/Operation.h"
#include "ml/fixtures/PluginTestUtils.h"
#include "ml/registration/MLAlgorithmFactory.h"
#include "ml/registration/Registration.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::ML;

namespace
{
	constexpr int PathCode = 10;
	constexpr int ListFlag = 0x40;

	struct PathParameter
	{
		std::string name;
		std::string key;
		int type;
		bool operator<(const PathParameter& o) const { return std::tie(name, key, type) < std::tie(o.name, o.key, o.type); }
	};

	/// Every parameter that names a file, by registered name and key ("block/key" inside blocks).
	const std::set<PathParameter> Expected = {
	    {"ML.MachineLearningModel", "configPath", PathCode},
	    {"ML.LandmarkPrediction", "predictionConfigFile", PathCode},
	    {"ML.MRIBiasFieldCorrection", "configPath", PathCode},
	    {"ML.OperationsSequence", "configPath", PathCode},
	    {"ML.LocalConvolutionalNetwork", "Model Config File", PathCode},
	    {"ML.DenseFeatures", "modelPath", PathCode},
	    {"ML.LocalizeSegment", "highResNetPath", PathCode},
	    {"ML.LocalizeSegment", "lowResNetPath", PathCode},
	    {"ML.CreatePixelwiseLearningStream", "Model Configuration Path", PathCode},
	    {"ML.KeypointSetIo", "location", PathCode},
	    {"ML.BoundingBoxSetIo", "location", PathCode},
	    {"ML.MeshSegmentation", "modelPath", PathCode},
	    {"AddPixelwisePredictionChannel", "config_path", PathCode},
	    {"CheckData", "save_path_on_error", PathCode},
	    {"MRIBiasFieldCorrection", "config_path", PathCode},
	    {"RandomTemplateInpainting", "template_paths", PathCode | ListFlag},
	    {"RunModel", "config_path", PathCode},
	    {"TemplateInpainting", "template_path", PathCode},
	};

	/// The parameters of a configuration whose element code is that of paths.
	void collectPaths(const std::string& name, const Properties& block, const std::string& prefix, std::set<PathParameter>& out)
	{
		for (const auto& [key, param] : block.params())
			if ((param.type & ~ListFlag) == PathCode)
				out.insert({name, prefix + key, param.type});
		for (const Properties* child : block.subProperties())
			collectPaths(name, *child, prefix + child->name() + "/", out);
	}

	/// Inputs that each registered algorithm accepts one of: none, images, label maps, a mesh, an image stream.
	std::vector<OwningDataList> sampleInputs()
	{
		auto image = [](PixelType type, bool label)
		{
			auto set = std::make_unique<SharedImageSet>(std::make_shared<SharedImage>(ImageDescriptor(type, 4, 4, 4)));
			if (label)
				set->setModality(Data::LABEL);
			return set;
		};
		std::vector<OwningDataList> samples(7);
		samples[1].add(image(PixelType::UByte, false));
		samples[2].add(image(PixelType::Float, false));
		for (int i = 0; i < 2; ++i)
		{
			samples[3].add(image(PixelType::UByte, false));
			samples[4].add(image(PixelType::UByte, true));
		}
		samples[5].add(
		    std::make_unique<Mesh>(std::vector<Eigen::Vector3d>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, std::vector<Eigen::Vector3i>{{0, 1, 2}}));
		samples[6].add(std::make_unique<ImageSeriesStream>(
		    std::vector<std::shared_ptr<SharedImage>>{std::make_shared<SharedImage>(ImageDescriptor(PixelType::UByte, 4, 4, 1))}));
		return samples;
	}
} // namespace

TEST(PathParameters, EveryRegisteredAlgorithmAndOperationWritesFileNamesAsType10)
{
	ML::TestSupport::initialisedPlugin();
	std::set<PathParameter> found;

	const MLAlgorithmFactory algorithms;
	std::vector<OwningDataList> samples = sampleInputs();
	for (const auto& descriptor : algorithms.descriptors())
	{
		std::unique_ptr<Algorithm> algorithm;
		{
			Log::ScopedCapture refusals; // the samples an algorithm does not take are refused with a message
			for (OwningDataList& sample : samples)
				if ((algorithm = algorithms.create(descriptor.id, sample.dataListView())))
					break;
		}
		ASSERT_NE(algorithm, nullptr) << descriptor.id << " accepts none of the sample inputs";
		Properties configuration;
		algorithm->configuration(&configuration);
		collectPaths(descriptor.id, configuration, "", found);
	}

	OperationFactory& operations = *getCppOperationFactory();
	for (const std::string& name : Registration::operationNames())
	{
		const std::unique_ptr<Operation> operation = operations.create(name, std::nullopt);
		ASSERT_NE(operation, nullptr) << name;
		collectPaths(name, operation->configuration(), "", found);
	}

	// Both ways: a path parameter of the table written with another code is missing from what was found, and a
	// parameter written as a path that the table does not list shows as extra.
	for (const PathParameter& p : Expected)
		EXPECT_TRUE(found.count(p)) << "not written as type " << p.type << ": " << p.name << " '" << p.key << "'";
	for (const PathParameter& p : found)
		EXPECT_TRUE(Expected.count(p)) << "written as a path but not listed: " << p.name << " '" << p.key << "' type " << p.type;
}
