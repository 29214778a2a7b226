#pragma once

#include "ml/DataItem.h"

#include <memory>
#include <optional>

namespace Quorvane
{
	class Graph;
}

namespace Quorvane::ML
{
	class MachineLearningModel;
}

namespace Quorvane::ML::GNN
{
	/// The graph as the five tensors of a graph network, in node order and edge enumeration order: "x" [N, Fn]
	/// float node features, "edge_index" [2, E] int64 node rows of each edge's source and target, "edge_attr"
	/// [E, Fe] float edge features, "edges_with_partners" [P] and "partner_edges" [P] int64: the edges whose
	/// reverse edge exists and that reverse edge. Empty for a graph of another subtype than 0, or one whose
	/// feature vectors are shorter than its descriptor lists.
	std::optional<DataItem> graphToDataItem(const Graph& graph);

	/// Runs a graph network on the graph: a graph with the same nodes and edges whose features are the model's
	/// "nodePrediction" [N, Cn] and "edgePrediction" [E, Ce] rows ("prediction_<i>"; none for a field the model
	/// leaves out). Empty, after logging why, when the graph cannot be converted, the model answers nothing, or a
	/// prediction is no float matrix with a row per node (edge).
	std::optional<Graph> runKeypointGnn(const Graph& graph, MachineLearningModel& model);
} // namespace Quorvane::ML::GNN
