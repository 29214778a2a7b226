/*
 * Checks the conversions between meshes, point clouds and graphs, and the functions that add
 * features or nearest-neighbour edges to a graph in place. The mesh tests turn a square of four
 * vertices and three faces into a graph, with ConversionOptions choosing which normals and labels
 * become features, and then write a graph back onto a reference mesh. Input that a mesh conversion
 * refuses gives a null pointer and a logged error, so the log capture has to be opened before the
 * call. The helpers flatten a graph into plain vectors in the graph's own visiting order, on which
 * the expected values depend.
 */
#include "host/core/Log.h"
#include "host/graph/Graph.h"
#include "host/imaging/Mesh.h"
#include "host/imaging/PointCloud.h"
#include "ml/data/GraphConversion.h"
#include "ml/data/GraphFeatures.h"
#include "ml/fixtures/GraphTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	std::vector<std::string> names(const std::vector<Graph::FeatureDescriptor>& d)
	{
		std::vector<std::string> out;
		for (const auto& x : d)
			out.push_back(x.name);
		return out;
	}

	// Tests index the result by vertex number, which relies on nodes being visited in the order of
	// the mesh vertices.
	std::vector<std::vector<double>> nodeFeatures(const Graph& g)
	{
		std::vector<std::vector<double>> out;
		g.forEachNode([&](uint64_t, const Graph::NodeInfo& n) { out.push_back(n.features); });
		return out;
	}

	// Returns a vector and not a set, so that parallel edges between the same two nodes are each
	// listed.
	std::vector<std::pair<uint64_t, uint64_t>> edgePairs(const Graph& g)
	{
		std::vector<std::pair<uint64_t, uint64_t>> out;
		g.forEachEdge([&](const Graph::EdgeInfo&, uint64_t s, uint64_t t) { out.emplace_back(s, t); });
		return out;
	}

	/// The square of the fixture with face labels 2, 7, 5 and vertex labels 0, 1, 1, 0.
	Mesh labelledSquare()
	{
		Mesh mesh = squareWithKnownNormals();
		// The labels are neither sorted nor consecutive, so a raw label, a mapped index and a face
		// number can't be mistaken for one another.
		for (int f = 0; f < 3; ++f)
			mesh.setFaceLabel(f, std::vector<unsigned>{2, 7, 5}[size_t(f)], true);
		for (int v = 0; v < 4; ++v)
			mesh.setVertexLabel(v, v == 1 || v == 2 ? 1u : 0u, true);
		return mesh;
	}
} // namespace

TEST(MeshToGraph, NodesPerVertexThreeEdgesPerFace)
{
	const Mesh mesh = squareWithKnownNormals();
	GNN::ConversionOptions none;
	auto plain = GNN::meshToGraph(mesh, none);
	ASSERT_NE(plain, nullptr);
	EXPECT_EQ(plain->numNodes(), 4u);
	// Three faces with three edges each make 9. Sides shared by two faces are not merged.
	EXPECT_EQ(plain->numEdges(), 9);
	EXPECT_TRUE(plain->nodeFeatureDescriptors().empty());
	EXPECT_EQ(plain->subtype(), 0);
	// Face (0, 1, 2) gives 0→1, 1→2, 2→0, and so on, visited by source then target.
	using P = std::pair<uint64_t, uint64_t>;
	// 0→1 and 3→0 appear twice because two faces run along those sides in the same direction.
	EXPECT_EQ(edgePairs(*plain), (std::vector<P>{{0, 1}, {0, 1}, {0, 2}, {1, 2}, {1, 3}, {2, 0}, {2, 3}, {3, 0}, {3, 0}}));

	GNN::ConversionOptions normals;
	normals.nodeNormals = true;
	auto g = GNN::meshToGraph(mesh, normals);
	ASSERT_NE(g, nullptr);
	EXPECT_EQ(names(g->nodeFeatureDescriptors()), (std::vector<std::string>{"normal_x", "normal_y", "normal_z"}));
	// The squares add up to 0.04 + 0.49 + 0.49 = 1.02, so this can't be a normalised vector: the
	// mesh normal is passed on as it is.
	EXPECT_EQ(nodeFeatures(*g)[3], (std::vector<double>{0.2, 0.7, 0.7}));
	EXPECT_EQ(g->nodePosition(2), Eigen::Vector3d(1, 1, 0));
}

TEST(MeshToGraph, OneHotLabelsThroughTheMap)
{
	const Mesh mesh = labelledSquare();
	GNN::ConversionOptions o;
	o.nodeNormals = true;
	o.nodeFaceLabels = true;
	o.edgeFaceLabels = true;
	o.nodeVertexLabels = true;
	// These counts fix the width of the one-hot blocks: a node gets 3 normal values, 3 for the
	// face label and 2 for the vertex label, 8 in all.
	o.numFaceLabels = 3;
	o.numVertexLabels = 2;
	// Maps raw labels to one-hot indices. Faces 1 and 2 get indices 2 and 1, so using the face
	// number in place of the mapped label would fail the checks below.
	o.faceLabelMap = {{2, 0}, {7, 2}, {5, 1}};
	auto g = GNN::meshToGraph(mesh, o);
	ASSERT_NE(g, nullptr);
	// The names pin the feature layout: normals first, then face labels, then vertex labels.
	EXPECT_EQ(names(g->nodeFeatureDescriptors()),
	          (std::vector<std::string>{"normal_x", "normal_y", "normal_z", "face_label_0", "face_label_1", "face_label_2", "vertex_label_0",
	                                    "vertex_label_1"}));
	EXPECT_EQ(names(g->edgeFeatureDescriptors()), (std::vector<std::string>{"face_label_0", "face_label_1", "face_label_2"}));
	// Vertex 3's first face is face 1 (label 7 → index 2); its vertex label is 0.
	EXPECT_EQ(nodeFeatures(*g)[3], (std::vector<double>{0.2, 0.7, 0.7, 0, 0, 1, 1, 0}));
	// Vertex 1's first face is face 0 (label 2 → index 0); vertex label 1.
	EXPECT_EQ(nodeFeatures(*g)[1], (std::vector<double>{0, 1, 0, 1, 0, 0, 0, 1}));
	std::vector<std::vector<double>> edgeFeatures;
	// Edge 1→2 stems from face 0 alone, so one entry is expected: label 2, index 0. Edge 0→1 would
	// give two entries, one for each of its faces.
	g->forEachEdge([&](const Graph::EdgeInfo& e, uint64_t s, uint64_t t) { if (s == 1 && t == 2) edgeFeatures.push_back(e.features); });
	EXPECT_EQ(edgeFeatures, (std::vector<std::vector<double>>{{1, 0, 0}}));
}

TEST(MeshToGraph, RefusesWhatItCannotEncode)
{
	struct Case
	{
		const char* name;
		bool faceLabels, vertexLabels; // what the mesh has
		GNN::ConversionOptions options;
		const char* message;
	};
	// With the default empty map, a face label serves directly as its one-hot index.
	auto opts = [](bool nodeFace, bool edgeFace, bool vertex, uint64_t nf, uint64_t nv, std::unordered_map<int32_t, int32_t> map = {})
	{
		GNN::ConversionOptions o;
		o.nodeFaceLabels = nodeFace;
		o.edgeFaceLabels = edgeFace;
		o.nodeVertexLabels = vertex;
		o.numFaceLabels = nf;
		o.numVertexLabels = nv;
		o.faceLabelMap = std::move(map);
		return o;
	};
	// Indices start at 0, so a length of 7 allows 0 to 6 and label 7 is just outside. In the
	// mapped case 7 becomes 2, just outside a length of 2. Faces and vertices are named by the
	// first offender: face 0 with label 2 passes where face 1 fails.
	const std::vector<Case> cases = {
	    {"no face labels", false, true, opts(false, true, false, 8, 0), "Face labels required in conversion but mesh has no face labels"},
	    {"no vertex labels", true, false, opts(false, false, true, 0, 2), "Vertex labels required in conversion but mesh has no vertex labels"},
	    {"label missing from the map", true, true, opts(false, true, false, 3, 0, {{2, 0}, {5, 1}}), "Face label 7 of face 1 is missing from the face label map"},
	    {"face label beyond the one-hot length", true, true, opts(true, false, false, 7, 0), "Face label index 7 of face 1 is outside the 7 face labels"},
	    {"mapped label beyond the length", true, true, opts(false, true, false, 2, 0, {{2, 0}, {7, 2}, {5, 1}}), "Face label index 2 of face 1 is outside the 2 face labels"},
	    {"vertex label beyond the length", true, true, opts(false, false, true, 0, 1), "Vertex label 1 of vertex 1 is outside the 1 vertex labels"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Mesh mesh = squareWithKnownNormals();
		// Serves as the source of labels, so that the mesh under test carries just the label kinds
		// its case asks for.
		const Mesh labelled = labelledSquare();
		if (c.faceLabels)
			for (int f = 0; f < 3; ++f)
				mesh.setFaceLabel(f, labelled.faceLabel(f), true);
		if (c.vertexLabels)
			for (int v = 0; v < 4; ++v)
				mesh.setVertexLabel(v, labelled.vertexLabel(v), true);
		Log::ScopedCapture log;
		EXPECT_EQ(GNN::meshToGraph(mesh, c.options), nullptr);
		EXPECT_TRUE(log->contains(c.message, Log::Error)) << c.message;
	}
}

TEST(MeshToGraph, AVertexWithoutFacesHasNoFaceLabelFeature)
{
	Mesh mesh = labelledSquare();
	mesh.addVertex({5, 5, 5}); // belongs to no face
	GNN::ConversionOptions o;
	o.nodeFaceLabels = true;
	// Without a map the highest label, 7, needs a length of 8.
	o.numFaceLabels = 8;
	auto g = GNN::meshToGraph(mesh, o);
	ASSERT_NE(g, nullptr);
	// The block keeps its full width and is filled with zeros, so all nodes have the same number
	// of features and the isolated vertex is no error.
	EXPECT_EQ(nodeFeatures(*g)[4], std::vector<double>(8, 0.0));
	EXPECT_EQ(nodeFeatures(*g)[0], (std::vector<double>{0, 0, 1, 0, 0, 0, 0, 0}));
}

TEST(GraphToMesh, LabelsFacesByTheArgMaxOfTheirFirstVertex)
{
	const Mesh mesh = squareWithKnownNormals();
	// The three normal values act as the class scores here: the way back takes the index of the
	// largest node feature, whatever the features are called.
	GNN::ConversionOptions normals;
	normals.nodeNormals = true;
	auto g = GNN::meshToGraph(mesh, normals);
	// Lifts the nodes by 1 in z, which makes it visible that the positions come from the graph and
	// not from the reference mesh: vertex 2 moves from (1, 1, 0) to (1, 1, 1).
	g->editEachNode([](uint64_t, Graph::NodeInfo& n) { n.position += Eigen::Vector3d(0, 0, 1); });
	GNN::ConversionOptions labels;
	labels.nodeFaceLabels = true;
	auto out = GNN::graphToMesh(*g, mesh, labels);
	ASSERT_NE(out, nullptr);
	EXPECT_EQ(out->faceLabel(0), 0u);
	EXPECT_EQ(out->faceLabel(1), 2u);
	EXPECT_EQ(out->faceLabel(2), 1u); // 0.7 ties 0.7: the lower index wins
	EXPECT_EQ(out->vertex(2), Eigen::Vector3d(1, 1, 1));

	// Without the flag only the vertices move; without features every face gets 0.
	Mesh labelled = labelledSquare();
	auto moved = GNN::graphToMesh(*g, labelled, GNN::ConversionOptions());
	// Label 7 comes from the reference mesh and survives because the options don't ask for face
	// labels.
	EXPECT_EQ(moved->faceLabel(1), 7u);
	auto bare = GNN::meshToGraph(mesh, GNN::ConversionOptions());
	// Here the flag is set but the graph has no features to choose from, so the old label 7 is
	// overwritten with 0.
	EXPECT_EQ(GNN::graphToMesh(*bare, labelled, labels)->faceLabel(1), 0u);
}

TEST(GraphToMesh, RefusesGraphsThatAreNoMesh)
{
	const Mesh mesh = squareWithKnownNormals();
	Graph g(Graph::Type::Directed, Graph::Dimension::ThreeD);
	for (int i = 0; i < 4; ++i)
		g.addNode(Graph::NodeInfo(Eigen::Vector3d(i, 0, 0), {}));
	Log::ScopedCapture log;
	EXPECT_NE(GNN::graphToMesh(g, mesh, GNN::ConversionOptions()), nullptr); // no edges is a multiple of 3
	// Four parallel edges between the same nodes still count as four, which leaves a remainder of
	// 1 when divided by 3. The node count matches the mesh, so the edge check is what refuses the
	// graph.
	for (int i = 0; i < 4; ++i)
		g.addEdge(0, 1, Graph::EdgeInfo());
	EXPECT_EQ(GNN::graphToMesh(g, mesh, GNN::ConversionOptions()), nullptr);
	EXPECT_TRUE(log->contains("Graph can't be turned to mesh, edges not multiple of 3", Log::Error));
	Graph five(Graph::Type::Directed, Graph::Dimension::ThreeD);
	// Five nodes against four vertices. Having no edges, this graph passes the edge check and
	// fails on the node count.
	for (int i = 0; i < 5; ++i)
		five.addNode(Graph::NodeInfo());
	EXPECT_EQ(GNN::graphToMesh(five, mesh, GNN::ConversionOptions()), nullptr);
	EXPECT_TRUE(log->contains("Graph can't be turned to mesh, number of nodes does not match number of vertices in mesh", Log::Error));
}

TEST(PointCloudGraph, RoundTripKeepsPointsInOrder)
{
	PointCloud cloud({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
	auto g = GNN::pointCloudToGraph(cloud);
	EXPECT_EQ(g->numNodes(), 3u);
	EXPECT_EQ(g->numEdges(), 0);
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	// A shift of 2 along y. The matrix travels beside the points and is not applied to them, so
	// the points must come back exactly equal.
	m(1, 3) = 2.0;
	g->setMatrixToWorld(m);
	auto back = GNN::graphToPointCloud(*g);
	EXPECT_EQ(back->points(), cloud.points());
	EXPECT_TRUE(back->matrixToWorld().isApprox(m));
}

TEST(GraphFeatures, GeometricEdgeFeaturesAndPositions)
{
	Graph g(Graph::Type::Directed, Graph::Dimension::ThreeD);
	g.addNode(Graph::NodeInfo(Eigen::Vector3d(1, 0, 0), {}));
	g.addNode(Graph::NodeInfo(Eigen::Vector3d(0, 0, 0), {}));
	// Lies on node 1, which gives edge 1→2 a length of 0. Dividing by that length would yield NaN,
	// and NaN never equals the zeros expected below.
	g.addNode(Graph::NodeInfo(Eigen::Vector3d(0, 0, 0), {}));
	g.addEdge(0, 1, Graph::EdgeInfo());
	g.addEdge(1, 2, Graph::EdgeInfo());
	g.addEdge(1, 0, Graph::EdgeInfo());
	GNN::appendGeometricEdgeFeatures(g);
	EXPECT_EQ(names(g.edgeFeatureDescriptors()), (std::vector<std::string>{"distance", "direction_x", "direction_y", "direction_z"}));
	std::vector<std::vector<double>> f;
	// Edges are visited by source and then target, so 1→0 comes before 1→2 although it was added
	// later.
	g.forEachEdge([&](const Graph::EdgeInfo& e, uint64_t, uint64_t) { f.push_back(e.features); });
	// 0→1: from (0,0,0) to (1,0,0) seen from the target: +x; 1→0: −x; 1→2: same place.
	EXPECT_EQ(f, (std::vector<std::vector<double>>{{1, 1, 0, 0}, {1, -1, 0, 0}, {0, 0, 0, 0}}));

	GNN::appendPositionToNodeFeatures(g);
	EXPECT_EQ(nodeFeatures(g)[0], (std::vector<double>{1, 0, 0}));
	GNN::ensureNodeEdgeFeatures(g); // both kinds have features already
	EXPECT_EQ(g.nodeFeatureDescriptors().size(), 3u);
	EXPECT_EQ(g.edgeFeatureDescriptors().size(), 4u);

	Graph bare(Graph::Type::Directed, Graph::Dimension::ThreeD);
	bare.addNode(Graph::NodeInfo());
	GNN::ensureNodeEdgeFeatures(bare);
	EXPECT_EQ(names(bare.nodeFeatureDescriptors()), std::vector<std::string>{"bias"});
	// The edge descriptor is added even though this graph has no edge to carry a value.
	EXPECT_EQ(names(bare.edgeFeatureDescriptors()), std::vector<std::string>{"bias"});
	EXPECT_EQ(nodeFeatures(bare)[0], std::vector<double>{1.0});
}

TEST(GraphFeatures, ConnectKnnJoinsNearestPairsOnce)
{
	Log::ScopedCapture log;
	Graph g(Graph::Type::Directed, Graph::Dimension::ThreeD);
	GNN::connectKNN(g, 2, true);
	EXPECT_TRUE(log->contains("No k-NN edges added: graph has no nodes", Log::Warning));

	for (double x : {0.0, 1.0, 3.0})
		g.addNode(Graph::NodeInfo(Eigen::Vector3d(x, 0, 0), {}));
	// Each of the 3 nodes has just 2 others to connect to, so the request for 5 is cut down with a
	// warning and gives 3 × 2 = 6 directed edges, none from a node to itself.
	GNN::connectKNN(g, 5, false);
	EXPECT_TRUE(log->contains("Adding fewer k-NN edges than requested: k=5, but graph only has 3 nodes", Log::Warning));
	using P = std::pair<uint64_t, uint64_t>;
	EXPECT_EQ(edgePairs(g), (std::vector<P>{{0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}}));
	GNN::connectKNN(g, 2, true);
	// All pairs are joined already, so the second call adds nothing.
	EXPECT_EQ(g.numEdges(), 6);

	// An existing edge a→b keeps both directions from being added again; k = 1 joins only nearest pairs.
	Graph h(Graph::Type::Directed, Graph::Dimension::ThreeD);
	// The nearest neighbours are 0→1, 1→0, 2→1 (distance 2 against 7) and 3→2, which makes the
	// pairs 0-1, 1-2 and 2-3. The first is already joined by the edge 1→0 and is left alone; the
	// other two get both directions, so 1 + 4 = 5 edges.
	for (double x : {0.0, 1.0, 3.0, 10.0})
		h.addNode(Graph::NodeInfo(Eigen::Vector3d(x, 0, 0), {}));
	h.addEdge(1, 0, Graph::EdgeInfo());
	GNN::connectKNN(h, 1, true);
	EXPECT_EQ(edgePairs(h), (std::vector<P>{{1, 0}, {1, 2}, {2, 1}, {2, 3}, {3, 2}}));
	GNN::connectKNN(h, 0, true);
	EXPECT_EQ(h.numEdges(), 5);
}
