#pragma once

#include <cstdint>

namespace Quorvane
{
	class Graph;
}

namespace Quorvane::ML::GNN
{
	/// Appends the edge features "distance", "direction_x/y/z": the length of source − target and that vector
	/// divided by it (the vector itself for a length of 0).
	void appendGeometricEdgeFeatures(Graph& graph);
	/// Appends the node features "position_x/y/z".
	void appendPositionToNodeFeatures(Graph& graph);
	/// Gives nodes, and independently edges, a constant feature "bias" of 1.0 when they have no feature at all.
	void ensureNodeEdgeFeatures(Graph& graph);
	/// Joins every node to its k nearest nodes by two opposite edges without features, never joining two nodes
	/// that an edge already joins. k is capped at the node count − 1 (with a warning); `bidirectional` has no
	/// effect (the edges always come in pairs).
	void connectKNN(Graph& graph, int32_t k, bool bidirectional);
} // namespace Quorvane::ML::GNN
