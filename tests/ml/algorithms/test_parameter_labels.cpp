/*
 * Configures four plug-in algorithm classes, one of them twice, and checks the display labels
 * found on the written parameters. Both tests start from the same helper, which returns one
 * configuration block per algorithm under a short name. The first test looks labels up in a table
 * of algorithm, key and expected text. The second writes each block in three formats, with and
 * without labels, and requires identical text. It then reads the text back and expects the
 * parameter names but no label.
 */
#include "host/core/Properties.h"
#include "host/imaging/io/ByteReader.h"
#include "host/imaging/io/ByteWriter.h"
#include "ml/algorithms/KeypointExtractionAlgorithm.h"
#include "ml/algorithms/LandmarkPredictionAlgorithm.h"
#include "ml/algorithms/MachineLearningModelAlgorithm.h"
#include "ml/algorithms/MetricAlgorithm.h"
#include "ml/support/PropertiesYAML.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace Quorvane;
using namespace Quorvane::ML;

namespace
{
	/// The configurations of the plug-in's algorithms, each with every labelled parameter present.
	std::map<std::string, Properties> configurations()
	{
		// Local Max with smoothing keeps every extraction parameter in the configuration.
		Properties everything;
		// This one block configures both the extraction and the landmark algorithm below, so both
		// receive the same mode and smoothing setting.
		everything.setParam("keypointExtractionMode", 2);
		everything.setParam("runSmoothing", true);

		std::map<std::string, Properties> out;
		KeypointExtractionAlgorithm extraction;
		extraction.configure(&everything);
		// Indexing the map creates an empty block in place, and the algorithm fills it through the
		// pointer. Nodes of a std::map do not move, so later insertions leave earlier blocks where
		// they are.
		extraction.configuration(&out["extraction"]);

		LandmarkPredictionAlgorithm landmarks(nullptr);
		landmarks.configure(&everything);
		landmarks.configuration(&out["landmarks"]);

		// Voting writes its extraction mode anew, with fewer choices.
		Properties voting;
		voting.setParam("modelType", 1);
		LandmarkPredictionAlgorithm votingLandmarks(nullptr);
		votingLandmarks.configure(&voting);
		votingLandmarks.configuration(&out["voting"]);

		// The braces matter: with DataList() in their place, this line would declare a function
		// instead of an object.
		MachineLearningModelAlgorithm runModel(DataList{});
		runModel.configuration(&out["run model"]);

		MetricAlgorithm metric(DataList{});
		metric.configuration(&out["metric"]);
		return out;
	}

	// Sets the label to empty on this block's parameters and then recurses into the child blocks.
	// An empty label is what hasLabel counts as no label, so the two helpers agree at each depth.
	void clearLabels(Properties& p)
	{
		for (const std::string& key : p.paramNames())
			p.setParamLabel(key, "");
		for (Properties* child : p.subProperties())
			clearLabels(*child);
	}

	// Takes its argument by value, so the clearing runs on a copy and a const configuration can be
	// passed in.
	Properties withoutLabels(Properties p)
	{
		clearLabels(p);
		return p;
	}

	// Searches depth first and stops at the first non-empty label, in this block or in one nested
	// below it.
	bool hasLabel(const Properties& p)
	{
		for (const auto& [key, param] : p.params())
			if (!param.label.empty())
				return true;
		for (const Properties* child : p.subProperties())
			if (hasLabel(*child))
				return true;
		return false;
	}
} // namespace

TEST(AlgorithmParameterLabels, EachParameterCarriesItsDisplayLabel)
{
	const auto configs = configurations();
	const struct
	{
		std::string algorithm, key, label;
	} rows[] = {
	    {"extraction", "keypointExtractionMode", "Keypoint Extraction Mode"},
	    {"extraction", "blobIntensityCutoff", "Blob Intensity Cutoff"},
	    {"extraction", "minClusterDistance", "Min Cluster Distance"},
	    {"extraction", "minClusterWeight", "Min Cluster Weight"},
	    {"extraction", "Cluster Merging Mode", ""}, // its key is what a panel shows
	    {"extraction", "maxInternalClusters", "Max Internal Clusters"},
	    {"extraction", "runSmoothing", "Run Smoothing"},
	    {"extraction", "smoothingHalfKernel", "Smoothing Half Kernel"},
	    {"extraction", "runIntensityRefinement", "Run Intensity-based Refinement"},
	    {"landmarks", "predictBlobs", "Predict Blobs"},
	    {"landmarks", "predictionConfigFile", "Prediction Config File"},
	    {"landmarks", "showRegressedBlobs", "Show Regressed Blobs"},
	    {"landmarks", "modelType", "Model Type"},
	    {"landmarks", "keypointExtractionMode", "Keypoint Extraction Mode"},
	    {"landmarks", "blobIntensityCutoff", "Blob Intensity Cutoff"},
	    {"landmarks", "minClusterDistance", "Min Cluster Distance"},
	    {"landmarks", "minClusterWeight", "Min Cluster Weight"},
	    {"landmarks", "maxInternalClusters", "Max Internal Clusters"},
	    {"landmarks", "runSmoothing", "Run Smoothing"},
	    {"landmarks", "smoothingHalfKernel", "Smoothing Half Kernel"},
	    {"landmarks", "runIntensityRefinement", "Run Intensity-based Refinement"},
	    {"voting", "keypointExtractionMode", "Keypoint Extraction Mode"},
	    {"voting", "modelType", "Model Type"},
	    {"run model", "configPath", "Model Config File"},
	    {"metric", "metricName", "Metric"},
	};
	for (const auto& row : rows)
	{
		// A misspelt algorithm name in the table makes at() throw instead of yielding an empty
		// block.
		const Properties& p = configs.at(row.algorithm);
		// Presence is asserted first, so the row with an empty label stands for a parameter that
		// exists without a label, not for one that is absent.
		ASSERT_TRUE(p.contains(row.key)) << row.algorithm << " " << row.key;
		EXPECT_EQ(p.paramLabel(row.key), row.label) << row.algorithm << " " << row.key;
	}
	// The landmark algorithm was configured from the same block as the extraction, yet it leaves
	// this parameter out.
	EXPECT_FALSE(configs.at("landmarks").contains("Cluster Merging Mode"));
	// The label is no attribute of the file path parameter.
	for (const auto& [name, value] : configs.at("run model").paramAttributes("configPath"))
		EXPECT_NE(name, "label");
}

TEST(AlgorithmParameterLabels, SavedConfigurationsHoldNoLabel)
{
	using Writer = std::function<std::string(const Properties&)>;
	using Reader = std::function<std::unique_ptr<Properties>(const std::string&)>;
	const struct
	{
		// Each entry pairs a writer with its matching reader, both passing a std::string, so one
		// loop can drive all three formats.
		std::string format;
		Writer write;
		Reader read;
	} formats[] = {
	    {"XML", [](const Properties& p) { return p.toXml(); }, [](const std::string& text) { return Properties::fromXml(text); }},
	    {"YAML", [](const Properties& p) { return PropertiesYAML::saveToString(p); },
	     [](const std::string& text) { return PropertiesYAML::createFromString(text); }},
	    {"native block",
	     [](const Properties& p)
	     {
		     ByteWriter writer;
		     writer.writeProperties(p);
		     // Building the string from an iterator pair keeps zero bytes inside the binary data;
		     // a C string constructor would stop at the first one.
		     return std::string(writer.bytes().begin(), writer.bytes().end());
	     },
	     [](const std::string& bytes)
	     {
		     ByteReader reader(bytes.data(), bytes.size());
		     // Wrapped in a unique_ptr so that this reader has the same return type as the XML and
		     // YAML ones.
		     return std::make_unique<Properties>(reader.readProperties());
	     }},
	};
	for (const auto& [name, config] : configurations())
	{
		// Without a label to lose, the comparisons below would hold trivially, so each
		// configuration must carry at least one.
		ASSERT_TRUE(hasLabel(config)) << name;
		for (const auto& format : formats)
		{
			// The saved text is exactly that of the same configuration without labels.
			const std::string saved = format.write(config);
			EXPECT_EQ(saved, format.write(withoutLabels(config))) << name << " as " << format.format;
			const auto loaded = format.read(saved);
			ASSERT_TRUE(loaded) << name << " as " << format.format;
			EXPECT_FALSE(hasLabel(*loaded)) << name << " as " << format.format;
			// Compares the parameter names, not their values.
			EXPECT_TRUE(loaded->paramNames() == config.paramNames()) << name << " as " << format.format;
		}
	}
}
