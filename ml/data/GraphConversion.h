#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

namespace Quorvane
{
	class Graph;
	class Mesh;
	class PointCloud;
}

namespace Quorvane::ML::GNN
{
	/// What the mesh conversions put into a graph's features and read back from them.
	struct ConversionOptions
	{
		ConversionOptions() { faceLabelMap.max_load_factor(1.0f); }

		bool nodeFaceLabels = false;   ///< meshToGraph: one-hot label of the vertex's first face; graphToMesh: write face labels
		bool edgeFaceLabels = false;   ///< meshToGraph: one-hot label of the face that made the edge
		bool nodeVertexLabels = false; ///< meshToGraph: one-hot vertex label
		bool nodeNormals = false;      ///< meshToGraph: the vertex normal as three features
		uint64_t numFaceLabels = 0;    ///< length of every face-label one-hot vector
		uint64_t numVertexLabels = 0;  ///< length of the vertex-label one-hot vector
		/// When not empty, a face label is replaced by its entry before it is used as a one-hot index.
		std::unordered_map<int32_t, int32_t> faceLabelMap;
	};

	/// One node per vertex (node row i is vertex i), three directed edges per triangle (p→q, q→r, r→p). Node
	/// features, in this order: "normal_x/y/z", "face_label_<i>", "vertex_label_<i>"; edge features
	/// "face_label_<i>", as the options ask. Null, after logging why, when the mesh lacks the labels asked for, a
	/// face label is missing from a non-empty map, or a one-hot index falls outside its length.
	std::unique_ptr<Graph> meshToGraph(const Mesh& mesh, const ConversionOptions& options);
	/// A copy of the reference mesh with the node positions as vertices; with nodeFaceLabels, every face labelled by
	/// the arg-max of the features of its first vertex's node (ties to the lowest index; no features give 0).
	/// Null, after logging why, when the edges are not a multiple of 3 or the node count differs from the vertices.
	std::unique_ptr<Mesh> graphToMesh(const Graph& graph, const Mesh& reference, const ConversionOptions& options);
	/// One node per point, no features, no edges.
	std::unique_ptr<Graph> pointCloudToGraph(const PointCloud& cloud);
	/// One point per node, in node order, with the graph's placement.
	std::unique_ptr<PointCloud> graphToPointCloud(const Graph& graph);
} // namespace Quorvane::ML::GNN
