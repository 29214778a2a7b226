/*
 * Tests the labelling of mesh faces by a graph model. The algorithm turns the mesh into a feature
 * graph, runs the model on it and returns a labelled copy set up to display its labels. The model
 * files written by the tests name the model's outputs, which decides whether a node answer comes
 * back at all. A mesh is passed by pointer, so it is declared before the algorithm that uses it.
 */
#include "host/core/Log.h"
#include "host/graph/Graph.h"
#include "host/imaging/MeshDisplayOptions.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/algorithms/MeshSegmentationAlgorithm.h"
#include "ml/fixtures/GraphTestUtils.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;
using MaterialMode = GlMeshRendererSurface::DisplayOptions::Material::Mode;

namespace
{
	// SetUp() loads the engine plugin before each test body, so a model file can be run as soon as
	// it is written.
	class MeshSegmentation : public ::testing::Test
	{
	protected:
		void SetUp() override { loadTestEnginePlugin(); }
		ModelFolder folder;
	};
} // namespace

TEST_F(MeshSegmentation, LabelsFacesByTheModelsNodeAnswer)
{
	// The echo model answers each node's features, here its normal: faces take the arg-max of their first vertex's.
	Mesh mesh = squareWithKnownNormals();
	MeshSegmentationAlgorithm a(&mesh);
	a.p_modelPath = folder.write("graph.yaml", graphModel("[nodePrediction, edgePrediction]"));
	a.compute();
	ASSERT_EQ(a.status(), Algorithm::Success);
	ASSERT_NE(a.featureGraph(), nullptr);
	// Three node features, the components of the normal, which is why an echoed answer can yield
	// the labels 0 to 2.
	EXPECT_EQ(a.featureGraph()->nodeFeatureDescriptors().size(), 3u);
	EXPECT_EQ(a.featureGraph()->edgeFeatureDescriptors().size(), 4u);

	OwningDataList out = a.takeOutput();
	ASSERT_EQ(out.size(), 1);
	auto* labelled = dynamic_cast<Mesh*>(out.get(0));
	ASSERT_NE(labelled, nullptr);
	// The label is the index of the largest component: x gives 0, z gives 2 and y gives 1.
	EXPECT_EQ(labelled->faceLabel(0), 0u);
	EXPECT_EQ(labelled->faceLabel(1), 2u);
	EXPECT_EQ(labelled->faceLabel(2), 1u);
	EXPECT_FALSE(mesh.hasFaceLabels()); // the input stays as it was
	const auto* options = labelled->components().get<MeshDisplayOptions>();
	ASSERT_NE(options, nullptr);
	EXPECT_EQ(options->surfaceRendering->materialFront->mode.value(), MaterialMode::FaceLabels);
	EXPECT_EQ(options->surfaceRendering->materialBack->mode.value(), MaterialMode::FaceLabels);
	// The first call handed the result over, so a second finds nothing.
	EXPECT_EQ(a.takeOutput().size(), 0);
}

TEST_F(MeshSegmentation, AnExistingDisplayComponentIsChangedNotDoubled)
{
	Mesh mesh = squareWithKnownNormals();
	mesh.components().add(std::make_unique<MeshDisplayOptions>());
	MeshSegmentationAlgorithm a(&mesh);
	// The model's one output is not called nodePrediction, so there is no node answer to label
	// from.
	a.p_modelPath = folder.write("graph.yaml", graphModel("[other]"));
	a.compute();
	ASSERT_EQ(a.status(), Algorithm::Success);
	OwningDataList out = a.takeOutput();
	auto* labelled = dynamic_cast<Mesh*>(out.get(0));
	ASSERT_NE(labelled, nullptr);
	// The copy brings the input's component along; adding another instead of changing it would
	// make this 2.
	EXPECT_EQ(labelled->components().size(), 1u);
	for (int f = 0; f < 3; ++f)
		EXPECT_EQ(labelled->faceLabel(f), 0u); // no node answer: every face 0
}

TEST_F(MeshSegmentation, FailuresLeaveTheStatusAtError)
{
	{
		// Each case has its own block, so its capture ends before the next one starts.
		Log::ScopedCapture log;
		MeshSegmentationAlgorithm a(nullptr);
		a.compute();
		EXPECT_EQ(a.status(), Algorithm::Error);
		EXPECT_TRUE(log->contains("No mesh defined", Log::Error));
	}
	Mesh mesh = squareWithKnownNormals();
	{
		Log::ScopedCapture log;
		MeshSegmentationAlgorithm a(&mesh);
		// No model path is set, so loading fails after the graph has been built. Debug mode still
		// hands that graph out; the next case, without it, returns nothing.
		a.p_debugMode = true;
		a.compute();
		EXPECT_EQ(a.status(), Algorithm::Error);
		EXPECT_TRUE(log->contains("GNN keypoint association prediction model couldn't be loaded", Log::Error));
		OwningDataList out = a.takeOutput(); // the feature graph only
		ASSERT_EQ(out.size(), 1);
		auto* graph = dynamic_cast<Graph*>(out.get(0));
		ASSERT_NE(graph, nullptr);
		EXPECT_EQ(graph->numEdges(), 9);
		EXPECT_NE(a.featureGraph(), nullptr);
	}
	{
		Log::ScopedCapture log;
		MeshSegmentationAlgorithm a(&mesh);
		// This model gets past loading and fails in the prediction, hence the other message.
		a.p_modelPath = folder.write("bad.yaml", graphModel("[nodePrediction]", "short"));
		a.compute();
		EXPECT_EQ(a.status(), Algorithm::Error);
		EXPECT_TRUE(log->contains("Model prediction failed", Log::Error));
		EXPECT_EQ(a.takeOutput().size(), 0);
	}
}

TEST_F(MeshSegmentation, CompatibleWithOneMeshOnly)
{
	Mesh mesh = squareWithKnownNormals();
	SharedImageSet images;
	struct Case
	{
		DataList data;
		bool compatible;
	};
	// An image set beside the mesh is enough for a refusal.
	for (const Case& c : {Case{DataList{&mesh}, true}, Case{DataList{std::vector<Data*>{&mesh, &images}}, false}, Case{DataList{&images}, false}})
	{
		Algorithm* created = nullptr;
		EXPECT_EQ(MeshSegmentationAlgorithm::createCompatible(c.data, &created), c.compatible);
		EXPECT_EQ(created != nullptr, c.compatible);
		delete created;
	}
	MeshSegmentationAlgorithm a(&mesh);
	// Parameters are looked up without the p_ prefix, and the result points at the member itself.
	EXPECT_EQ(a.parameter("modelPath"), &a.p_modelPath);
	EXPECT_EQ(a.parameter("debugMode"), &a.p_debugMode);
}
