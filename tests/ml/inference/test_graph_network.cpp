/*
 * Checks how a graph is turned into the tensors a graph neural network reads, and how a model's
 * predictions come back as node and edge features. twoNodes feeds both parts: its ids are not
 * positions and its edges are added out of order, so mistakes in mapping or sorting change the
 * expected numbers. The KeypointGnn fixture loads the test engine plugin first, then builds models
 * from a description written to its folder. Unusable input or answers give an empty result, and
 * runKeypointGnn also logs an error.
 */
#include "host/core/Log.h"
#include "host/graph/Graph.h"
#include "ml/data/Tensor.h"
#include "ml/elements/TensorSetElement.h"
#include "ml/fixtures/GraphTestUtils.h"
#include "ml/inference/GraphNetwork.h"
#include "ml/inference/MachineLearningModel.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	// The field must exist and hold at least one tensor. The item has to outlive the returned
	// reference.
	const Tensor& tensor(const DataItem& item, const std::string& field)
	{
		return *item.get<TensorSetElement>(field)->tensor(0);
	}

	/// Nodes 10 and 20 (ids kept by addNode(id, ...)) with features (1, 2) and (3, 4), edges 10→20 and 20→10 with
	/// features 5 and 6, and a self-loop 20→20 with feature 7.
	Graph twoNodes()
	{
		Graph g(Graph::Type::Directed, Graph::Dimension::ThreeD);
		// The descriptors set the feature count: two values per node and one per edge.
		// graphToDataItem refuses a graph whose vectors are shorter.
		g.addNodeFeatureDescriptors({{"a", 0.0}, {"b", 0.0}});
		g.addEdgeFeatureDescriptors({{"w", 0.0}});
		g.addNode(10, Graph::NodeInfo(Eigen::Vector3d(0, 0, 0), {1, 2}));
		g.addNode(20, Graph::NodeInfo(Eigen::Vector3d(1, 0, 0), {3, 4}));
		// Added in the order 6, 5, 7, so reading 5, 6, 7 later proves that the edges were sorted.
		g.addEdge(20, 10, Graph::EdgeInfo({6}));
		g.addEdge(10, 20, Graph::EdgeInfo({5}));
		g.addEdge(20, 20, Graph::EdgeInfo({7}));
		return g;
	}
} // namespace

TEST(GraphToDataItem, FiveTensorsInNodeAndEdgeOrder)
{
	const auto item = GNN::graphToDataItem(twoNodes());
	ASSERT_TRUE(item);
	EXPECT_EQ(tensor(*item, "x").shape(), (std::vector<size_t>{2, 2}));
	EXPECT_EQ(*tensor(*item, "x").toFloatVector(), (std::vector<float>{1, 2, 3, 4}));
	// The first row holds sources and the second targets, as node positions instead of ids. With
	// 10 at 0 and 20 at 1, the edges 0→1, 1→0 and 1→1 give 0, 1, 1 and then 1, 0, 1.
	EXPECT_EQ(tensor(*item, "edge_index").shape(), (std::vector<size_t>{2, 3}));
	// Edges by source then target: 10→20, 20→10, 20→20.
	EXPECT_EQ(*tensor(*item, "edge_index").toIntVector(), (std::vector<int64_t>{0, 1, 1, 1, 0, 1}));
	EXPECT_EQ(*tensor(*item, "edge_attr").toFloatVector(), (std::vector<float>{5, 6, 7}));
	// Partners are opposite edges: edge 0 (10→20) pairs with edge 1 (20→10), and the self-loop,
	// edge 2, is its own partner.
	EXPECT_EQ(*tensor(*item, "edges_with_partners").toIntVector(), (std::vector<int64_t>{0, 1, 2}));
	EXPECT_EQ(*tensor(*item, "partner_edges").toIntVector(), (std::vector<int64_t>{1, 0, 2}));
}

TEST(GraphToDataItem, EmptyShapesAndRefusals)
{
	Graph g(Graph::Type::Directed, Graph::Dimension::ThreeD);
	for (int i = 0; i < 3; ++i)
		g.addNode(Graph::NodeInfo());
	const auto item = GNN::graphToDataItem(g);
	ASSERT_TRUE(item);
	// Empty dimensions stay in the shape: three nodes without features give 3 by 0, and edge_index
	// keeps its two rows without any edge.
	EXPECT_EQ(tensor(*item, "x").shape(), (std::vector<size_t>{3, 0}));
	EXPECT_EQ(tensor(*item, "edge_index").shape(), (std::vector<size_t>{2, 0}));
	EXPECT_EQ(tensor(*item, "edge_attr").shape(), (std::vector<size_t>{0, 0}));
	EXPECT_EQ(tensor(*item, "partner_edges").shape(), (std::vector<size_t>{0}));

	Graph other = twoNodes();
	other.setSubtype(1);
	EXPECT_FALSE(GNN::graphToDataItem(other));
	// Feature vectors shorter than the descriptor list are refused, never read beyond their end.
	Graph shortNodes = twoNodes();
	// Leaves one value per node where two descriptors are declared.
	shortNodes.editEachNode([](uint64_t, Graph::NodeInfo& n) { n.features.pop_back(); });
	EXPECT_FALSE(GNN::graphToDataItem(shortNodes));
	Graph shortEdges = twoNodes();
	// The nodes stay complete here, so the refusal comes from the edges alone.
	shortEdges.editEachEdge([](Graph::EdgeInfo& e, uint64_t, uint64_t) { e.features.clear(); });
	EXPECT_FALSE(GNN::graphToDataItem(shortEdges));
}

class KeypointGnn : public ::testing::Test
{
protected:
	void SetUp() override { loadTestEnginePlugin(); }
	// outputs is the yaml list of output fields, and variant selects a different kind of answer.
	// Each call writes to the same file name, so a test can build several models in turn.
	std::unique_ptr<MachineLearningModel> model(const std::string& outputs, const std::string& variant = "")
	{
		return MachineLearningModel::create(folder.write("graph.yaml", graphModel(outputs, variant)));
	}
	ModelFolder folder;
};

TEST_F(KeypointGnn, PredictionsBecomeTheFeaturesOfTheSameGraph)
{
	Graph input = twoNodes();
	input.setName("input");
	auto m = model("[nodePrediction, edgePrediction]");
	ASSERT_NE(m, nullptr);
	const auto out = GNN::runKeypointGnn(input, *m);
	ASSERT_TRUE(out);
	EXPECT_EQ(out->numNodes(), 2u);
	// The predicted values equal the input features, so the values alone would not show a
	// replacement. The descriptor name does: the second one was "b" before the run.
	EXPECT_EQ(out->node(20).features, (std::vector<double>{3, 4}));
	EXPECT_EQ(out->node(20).position, Eigen::Vector3d(1, 0, 0));
	ASSERT_EQ(out->nodeFeatureDescriptors().size(), 2u);
	EXPECT_EQ(out->nodeFeatureDescriptors()[1].name, "prediction_1");
	std::vector<double> edgeValues;
	out->forEachEdge([&](const Graph::EdgeInfo& e, uint64_t, uint64_t) { edgeValues.push_back(e.features.at(0)); });
	EXPECT_EQ(edgeValues, (std::vector<double>{5, 6, 7}));
	// The name of the input graph is not carried over to the result.
	EXPECT_EQ(out->name(), "");

	// Only the node answer: edges without features.
	const auto nodesOnly = GNN::runKeypointGnn(input, *model("[nodePrediction]"));
	ASSERT_TRUE(nodesOnly);
	// The edges themselves remain; only their features and descriptors are gone.
	EXPECT_TRUE(nodesOnly->edgeFeatureDescriptors().empty());
	EXPECT_EQ(nodesOnly->numEdges(), 3);
	// Some other field only: no features at all.
	const auto neither = GNN::runKeypointGnn(input, *model("[other]"));
	ASSERT_TRUE(neither);
	EXPECT_TRUE(neither->nodeFeatureDescriptors().empty());
	EXPECT_TRUE(neither->node(10).features.empty());
}

TEST_F(KeypointGnn, UnusableAnswersFailWithTheCompatibilityMessage)
{
	const std::string compatible = "GNN model did not return a compatible prediction";
	// An answer without tensors is already refused by the model driver, which then answers nothing.
	const std::vector<std::pair<const char*, std::string>> cases = {
	    {"int64", compatible}, {"short", compatible}, {"rank3", compatible}, {"empty_set", "GNN model did not return a prediction"}};
	for (const auto& [variant, message] : cases)
	{
		SCOPED_TRACE(variant);
		// A fresh capture for each variant, so that a message from one pass cannot satisfy the
		// next.
		Log::ScopedCapture log;
		auto m = model("[nodePrediction]", variant);
		ASSERT_NE(m, nullptr);
		EXPECT_FALSE(GNN::runKeypointGnn(twoNodes(), *m));
		EXPECT_TRUE(log->contains(message, Log::Error));
	}
	Log::ScopedCapture log;
	Graph other = twoNodes();
	other.setSubtype(2);
	// The model has no variant, so the failure comes from converting the graph. The temporary
	// model lives until the end of the full expression, which covers the run.
	EXPECT_FALSE(GNN::runKeypointGnn(other, *model("[nodePrediction]")));
	EXPECT_TRUE(log->contains("Failed to convert input graph to DataItem", Log::Error));
}
