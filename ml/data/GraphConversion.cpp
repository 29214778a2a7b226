/*
 * Converts meshes and point clouds to graphs and back. A mesh vertex becomes a node and each
 * triangle three directed edges, with normals and one-hot labels as optional features; a label
 * that does not fit the conversion makes the result null. The way back to a mesh takes
 * connectivity from a reference mesh and only positions, and optionally face labels, from the
 * graph, so it relies on the nodes coming in vertex order. Point clouds use nodes without edges.
 */
#include "ml/data/GraphConversion.h"

#include "host/core/Log.h"
#include "host/graph/Graph.h"
#include "host/imaging/Mesh.h"
#include "host/imaging/PointCloud.h"

#include <string>
#include <vector>

namespace Quorvane::ML::GNN
{
	namespace
	{
		std::vector<Graph::FeatureDescriptor> numbered(const std::string& prefix, uint64_t count)
		{
			std::vector<Graph::FeatureDescriptor> out;
			out.reserve(count);
			for (uint64_t i = 0; i < count; ++i)
				out.push_back({prefix + std::to_string(i), 0.0});
			return out;
		}

		/// The one-hot index of a face's label, or -1 after logging why there is none.
		int64_t faceLabelIndex(const Mesh& mesh, int face, const ConversionOptions& options)
		{
			const unsigned int label = mesh.faceLabel(face);
			int64_t index = label;
			// With the map {7: 0}, label 7 gives index 0; with an empty map the label is its own
			// index. A label absent from a non-empty map is an error and is not passed through.
			if (!options.faceLabelMap.empty())
			{
				const auto it = options.faceLabelMap.find(int32_t(label));
				if (it == options.faceLabelMap.end())
				{
					QV_LOG_ERROR("", "Face label {} of face {} is missing from the face label map", label, face);
					return -1;
				}
				index = it->second;
			}
			// Catches negative map values too; testing the sign first keeps the unsigned cast
			// meaningful. The callers index feature vectors with the result without checking the
			// upper bound again.
			if (index < 0 || uint64_t(index) >= options.numFaceLabels)
			{
				QV_LOG_ERROR("", "Face label index {} of face {} is outside the {} face labels of the conversion", index, face,
				             options.numFaceLabels);
				return -1;
			}
			return index;
		}
	} // namespace

	std::unique_ptr<Graph> meshToGraph(const Mesh& mesh, const ConversionOptions& options)
	{
		auto graph = std::make_unique<Graph>(Graph::Type::Directed, Graph::Dimension::ThreeD);
		graph->setSubtype(0);
		graph->setMatrixToWorld(mesh.matrixToWorld());

		const std::vector<Graph::FeatureDescriptor> edgeDescriptors =
		    options.edgeFaceLabels ? numbered("face_label_", options.numFaceLabels) : std::vector<Graph::FeatureDescriptor>{};
		std::vector<Graph::FeatureDescriptor> nodeDescriptors;
		if (options.nodeNormals)
			nodeDescriptors = {{"normal_x", 0.0}, {"normal_y", 0.0}, {"normal_z", 0.0}};
		if (options.nodeFaceLabels)
			for (auto& d : numbered("face_label_", options.numFaceLabels))
				nodeDescriptors.push_back(std::move(d));
		if (options.nodeVertexLabels)
			for (auto& d : numbered("vertex_label_", options.numVertexLabels))
				nodeDescriptors.push_back(std::move(d));
		// The feature layout is normals, face labels, vertex labels, in the order the descriptors
		// were added above. P and Q are the offsets of the two label blocks: with normals, 4 face
		// labels and 2 vertex labels, P = 3, Q = 7 and F = 9, and vertex label 1 sets feature 8.
		const size_t F = nodeDescriptors.size();
		const size_t P = options.nodeNormals ? 3 : 0;
		const size_t Q = P + (options.nodeFaceLabels ? options.numFaceLabels : 0);
		graph->clearFeatureDescriptors();
		graph->addEdgeFeatureDescriptors(edgeDescriptors);
		graph->addNodeFeatureDescriptors(nodeDescriptors);

		if ((options.nodeFaceLabels || options.edgeFaceLabels) && !mesh.hasFaceLabels())
		{
			QV_LOG_ERROR("", "Face labels required in conversion but mesh has no face labels");
			return nullptr;
		}
		if (options.nodeVertexLabels && !mesh.hasVertexLabels())
		{
			QV_LOG_ERROR("", "Vertex labels required in conversion but mesh has no vertex labels");
			return nullptr;
		}

		const int V = mesh.numberOfVertices();
		graph->reserveNodes(size_t(V));
		// Edges are added by node id, so the id addNode returns is kept per vertex rather than
		// assumed equal to the vertex index.
		std::vector<uint64_t> nodeOf(static_cast<size_t>(V));
		for (int v = 0; v < V; ++v)
		{
			std::vector<double> features(F, 0.0);
			if (options.nodeFaceLabels)
			{
				// A vertex without faces has no face label to carry.
				const std::vector<int> faces = mesh.vertexFaces(v, true);
				if (!faces.empty())
				{
					// Only the first face listed decides, so a vertex between differently labelled
					// faces carries a single face label.
					const int64_t index = faceLabelIndex(mesh, faces.front(), options);
					if (index < 0)
						return nullptr;
					features[P + size_t(index)] = 1.0;
				}
			}
			if (options.nodeNormals)
			{
				const Eigen::Vector3d n = mesh.vertexNormal(v);
				features[0] = n[0];
				features[1] = n[1];
				features[2] = n[2];
			}
			if (options.nodeVertexLabels)
			{
				const unsigned int label = mesh.vertexLabel(v);
				if (label >= options.numVertexLabels)
				{
					QV_LOG_ERROR("", "Vertex label {} of vertex {} is outside the {} vertex labels of the conversion", label, v,
					             options.numVertexLabels);
					return nullptr;
				}
				features[Q + label] = 1.0;
			}
			nodeOf[size_t(v)] = graph->addNode(Graph::NodeInfo(mesh.vertex(v), std::move(features)));
		}

		// Every face adds one edge leaving each of its vertices.
		std::vector<size_t> outDegree(static_cast<size_t>(V), 0);
		for (const Eigen::Vector3i& t : mesh.faces())
			for (int e = 0; e < 3; ++e)
				++outDegree[size_t(t[e])];
		for (int v = 0; v < V; ++v)
			graph->reserveEdges(nodeOf[size_t(v)], outDegree[size_t(v)]);

		for (int f = 0; f < mesh.numberOfFaces(); ++f)
		{
			const Eigen::Vector3i& t = mesh.faceVertices(f);
			std::vector<double> features;
			if (options.edgeFaceLabels)
			{
				const int64_t index = faceLabelIndex(mesh, f, options);
				if (index < 0)
					return nullptr;
				features.assign(options.numFaceLabels, 0.0);
				features[size_t(index)] = 1.0;
			}
			// Edges follow the vertex order of the face: (5, 8, 2) gives 5 to 8, 8 to 2 and 2 to
			// 5. An edge shared by two faces is added once for each of them.
			for (int e = 0; e < 3; ++e)
				graph->addEdge(nodeOf[size_t(t[e])], nodeOf[size_t(t[(e + 1) % 3])], Graph::EdgeInfo(features));
		}
		return graph;
	}

	std::unique_ptr<Mesh> graphToMesh(const Graph& graph, const Mesh& reference, const ConversionOptions& options)
	{
		// meshToGraph adds three edges per triangle, so no other count can come from a triangle
		// mesh.
		if (graph.numEdges() % 3 != 0)
		{
			QV_LOG_ERROR("", "Graph can't be turned to mesh, edges not multiple of 3");
			return nullptr;
		}
		if (graph.numNodes() != size_t(reference.numberOfVertices()))
		{
			QV_LOG_ERROR("", "Graph can't be turned to mesh, number of nodes does not match number of vertices in mesh");
			return nullptr;
		}
		auto mesh = std::make_unique<Mesh>(reference);
		if (options.nodeFaceLabels)
			mesh->requestFaceLabels();
		mesh->beginUpdate();
		std::vector<unsigned int> argMax;
		argMax.reserve(graph.numNodes());
		int i = 0;
		graph.forEachNode(
		    [&](uint64_t, const Graph::NodeInfo& node)
		    {
			    // Nodes are matched to vertices by visiting order alone; the node id is ignored.
			    mesh->setVertex(i++, node.position);
			    // Index of the largest feature; ties keep the lowest index, so {0.2, 0.7, 0.7}
			    // gives 1, and a node without features gives 0.
			    size_t best = 0;
			    for (size_t c = 1; c < node.features.size(); ++c)
				    if (node.features[c] > node.features[best])
					    best = c;
			    argMax.push_back(unsigned(best));
		    });
		// A face takes the winning index of its first corner; the other two have no say.
		if (options.nodeFaceLabels)
			for (int f = 0; f < mesh->numberOfFaces(); ++f)
				mesh->setFaceLabel(f, argMax[size_t(mesh->faceVertices(f)[0])], true);
		mesh->endUpdate();
		return mesh;
	}

	std::unique_ptr<Graph> pointCloudToGraph(const PointCloud& cloud)
	{
		auto graph = std::make_unique<Graph>(Graph::Type::Directed, Graph::Dimension::ThreeD);
		for (const Eigen::Vector3d& p : cloud.points())
			graph->addNode(Graph::NodeInfo(p, {}));
		return graph;
	}

	std::unique_ptr<PointCloud> graphToPointCloud(const Graph& graph)
	{
		auto cloud = std::make_unique<PointCloud>(std::vector<Eigen::Vector3d>{}, 0, 0, "");
		std::vector<Eigen::Vector3d> points;
		points.reserve(graph.numNodes());
		// Features and edges are dropped; the points follow the order in which the nodes are
		// visited.
		graph.forEachNode([&](uint64_t, const Graph::NodeInfo& node) { points.push_back(node.position); });
		cloud->setPoints(std::move(points));
		cloud->setMatrixToWorld(graph.matrixToWorld());
		return cloud;
	}
} // namespace Quorvane::ML::GNN
