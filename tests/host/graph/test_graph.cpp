/*
 * Checks Graph through its public calls: how ids are given out, in which order nodes and edges are
 * visited, how feature lists are fitted to the descriptors, and which calls throw. The edge tests
 * compare flat lists of source, target and features, so one comparison covers order, direction and
 * content. Graphs are small and built anew in each test, which lets the expected ids be plain
 * numbers counted from 0.
 */
#include "host/graph/Graph.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <tuple>
#include <vector>

using namespace Quorvane;

namespace
{
	Graph::NodeInfo at(double x, std::vector<double> features = {})
	{
		return Graph::NodeInfo(Eigen::Vector3d(x, 0.0, 0.0), std::move(features));
	}

	// Flattens the edges in visiting order. Parallel edges stay separate entries, so their
	// relative order can be compared too.
	std::vector<std::tuple<uint64_t, uint64_t, std::vector<double>>> edges(const Graph& g)
	{
		std::vector<std::tuple<uint64_t, uint64_t, std::vector<double>>> out;
		g.forEachEdge([&](const Graph::EdgeInfo& e, uint64_t s, uint64_t t) { out.emplace_back(s, t, e.features); });
		return out;
	}
} // namespace

TEST(Graph, NodesGetIncreasingIdsAndAreVisitedInIdOrder)
{
	Graph g(Graph::Type::Directed, Graph::Dimension::ThreeD);
	const uint64_t a = g.addNode(at(1.0));
	const uint64_t b = g.addNode(at(2.0));
	EXPECT_LT(a, b);
	// An explicit id may leave a gap, but it must not fall below ids already used, so 5 throws
	// after 10. The next automatic id follows the highest one: 10 + 1 = 11.
	g.addNode(10, at(3.0));
	EXPECT_THROW(g.addNode(5, at(4.0)), std::invalid_argument);
	const uint64_t d = g.addNode(at(4.0));
	EXPECT_EQ(d, 11u);
	std::vector<uint64_t> ids;
	std::vector<double> xs;
	g.forEachNode(
	    [&](uint64_t id, const Graph::NodeInfo& n)
	    {
		    ids.push_back(id);
		    xs.push_back(n.position.x());
	    });
	EXPECT_EQ(ids, (std::vector<uint64_t>{a, b, 10, 11}));
	EXPECT_EQ(xs, (std::vector<double>{1, 2, 3, 4}));
	EXPECT_EQ(g.numNodes(), 4u);
	EXPECT_EQ(g.nodePosition(10).x(), 3.0);
	EXPECT_THROW(g.node(7), std::out_of_range);
}

TEST(Graph, EdgesAreVisitedBySourceThenTargetThenInsertion)
{
	Graph g(Graph::Type::Directed, Graph::Dimension::ThreeD);
	for (int i = 0; i < 3; ++i)
		g.addNode(at(i));
	g.addEdgeFeatureDescriptors({{"w", 0.0}});
	// Each edge's feature is its insertion number. In the expected list the two edges from 0 to 2
	// therefore read 2 then 4, while edge 3, added between them, comes first because its target is
	// lower.
	g.addEdge(2, 0, Graph::EdgeInfo({1}));
	g.addEdge(0, 2, Graph::EdgeInfo({2}));
	g.addEdge(0, 1, Graph::EdgeInfo({3}));
	g.addEdge(0, 2, Graph::EdgeInfo({4}));
	EXPECT_THROW(g.addEdge(0, 9, Graph::EdgeInfo()), std::out_of_range);
	using E = std::tuple<uint64_t, uint64_t, std::vector<double>>;
	EXPECT_EQ(edges(g), (std::vector<E>{{0, 1, {3}}, {0, 2, {2}}, {0, 2, {4}}, {2, 0, {1}}}));
	EXPECT_EQ(g.numEdges(), 4);
}

TEST(Graph, EdgesAddedByRowAreThoseOfAddEdge)
{
	// Rows of sparse ids, some with edges already: the rows give the same graph as addEdge target by target.
	const auto make = []
	{
		Graph g(Graph::Type::Directed, Graph::Dimension::ThreeD);
		for (uint64_t id : {0, 3, 4, 9})
			g.addNode(id, at(double(id)));
		g.addEdgeFeatureDescriptors({{"w", 0.5}});
		g.addEdge(3, 4, Graph::EdgeInfo({1}));
		g.addEdge(3, 0, Graph::EdgeInfo({2}));
		return g;
	};
	// Row r belongs to the r-th node in id order and takes targets[offsets[r]] up to, but not
	// including, targets[offsets[r + 1]]. Node 0 gets 3 and 9, node 3 gets 0, 4 and 9, node 4 gets
	// nothing because 5 to 5 is empty, and node 9 gets 3. These six edges and the two from make()
	// give 8.
	const std::vector<size_t> offsets = {0, 2, 5, 5, 6};
	const std::vector<uint64_t> targets = {3, 9, 0, 4, 9, 3};
	Graph byRow = make(), oneByOne = make();
	byRow.addEdgesByRow(offsets, targets);
	const uint64_t sources[] = {0, 3, 4, 9};
	for (size_t r = 0; r < 4; ++r)
		for (size_t i = offsets[r]; i < offsets[r + 1]; ++i)
			oneByOne.addEdge(sources[r], targets[i], Graph::EdgeInfo());
	EXPECT_EQ(edges(byRow), edges(oneByOne));
	EXPECT_EQ(byRow.numEdges(), 8);

	// Offsets that do not fit the nodes or the targets, or a target that names no node, add nothing.
	const struct
	{
		std::vector<size_t> offsets;
		std::vector<uint64_t> targets;
		bool outOfRange;
	} refused[] = {
	    {{0, 1, 1}, {3}, false}, {{0, 2, 1, 2, 2}, {3, 4}, false}, {{0, 1, 1, 1, 3}, {3, 4}, false}, {{0, 1, 1, 1, 2}, {3, 5}, true}};
	// In order: three offsets where four nodes need five, offsets that drop from 2 to 1, a last
	// offset of 3 for two targets, and target 5, which is no node. In the last case the valid
	// target 3 comes first, so the unchanged edge list shows that not even that edge stays behind.
	for (const auto& r : refused)
	{
		Graph g = make();
		if (r.outOfRange)
			EXPECT_THROW(g.addEdgesByRow(r.offsets, r.targets), std::out_of_range);
		else
			EXPECT_THROW(g.addEdgesByRow(r.offsets, r.targets), std::invalid_argument);
		EXPECT_EQ(edges(g), edges(make()));
	}
}

TEST(Graph, DescriptorsKeepOneFeaturePerNameInOrder)
{
	Graph g(Graph::Type::Directed, Graph::Dimension::ThreeD);
	g.addNodeFeatureDescriptors({{"a", 0.5}});
	const uint64_t n0 = g.addNode(at(0.0));                 // too short: gets the default
	const uint64_t n1 = g.addNode(at(1.0, {7.0, 8.0, 9.0})); // too long: cut
	g.addEdge(n0, n1, Graph::EdgeInfo({5.0}));               // no edge descriptor: cut to nothing
	// Later descriptors extend the nodes already there with their defaults. The 8.0 and 9.0 cut
	// from n1 do not come back for b and c.
	g.addNodeFeatureDescriptors({{"b", 2.0}, {"c", -1.0}});
	g.addEdgeFeatureDescriptors({{"bias", 1.0}});
	EXPECT_EQ(g.node(n0).features, (std::vector<double>{0.5, 2.0, -1.0}));
	EXPECT_EQ(g.node(n1).features, (std::vector<double>{7.0, 2.0, -1.0}));
	EXPECT_EQ(std::get<2>(edges(g)[0]), std::vector<double>{1.0});
	// fixNodeInfo fits a node outside the graph by the same rule: the given value stays and
	// defaults fill the rest.
	Graph::NodeInfo info = at(0.0, {1.0});
	g.fixNodeInfo(info);
	EXPECT_EQ(info.features, (std::vector<double>{1.0, 2.0, -1.0}));

	g.clearFeatureDescriptors();
	EXPECT_TRUE(g.nodeFeatureDescriptors().empty());
	EXPECT_TRUE(g.edgeFeatureDescriptors().empty());
	EXPECT_TRUE(g.node(n1).features.empty());
}

TEST(Graph, CopyCarriesEverything)
{
	Graph g(Graph::Type::Directed, Graph::Dimension::ThreeD);
	g.setSubtype(3);
	g.setName("g");
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	m(0, 3) = 5.0;
	g.setMatrixToWorld(m);
	g.addNodeFeatureDescriptors({{"a", 1.0}});
	g.addNode(at(1.0));
	g.addNode(at(2.0));
	g.addEdge(0, 1, Graph::EdgeInfo());
	g.editEachNode([](uint64_t id, Graph::NodeInfo& n) { if (id == 1) n.properties.get().setParam("tag", std::string("b")); });
	const Graph copy(g);
	// Edits both nodes after the copy was taken. Shared properties would show up in the copy as
	// "changed" on node 1, or as properties on node 0, which has none there.
	g.editEachNode([](uint64_t, Graph::NodeInfo& n) { n.properties.get().setParam("tag", std::string("changed")); });
	ASSERT_NE(copy.node(1).properties.find(), nullptr);
	std::string tag;
	EXPECT_TRUE(copy.node(1).properties.find()->param("tag", tag));
	EXPECT_EQ(tag, "b"); // a deep copy
	EXPECT_EQ(copy.node(0).properties.find(), nullptr);
	EXPECT_EQ(copy.subtype(), 3);
	EXPECT_EQ(copy.name(), "g");
	EXPECT_TRUE(copy.matrixToWorld().isApprox(m));
	EXPECT_EQ(copy.numNodes(), 2u);
	EXPECT_EQ(copy.numEdges(), 1);
	EXPECT_EQ(copy.nodeFeatureDescriptors().size(), 1u);
	EXPECT_EQ(copy.node(1).features, std::vector<double>{1.0});
}

TEST(Graph, HasEdgeFollowsTheDirection)
{
	Graph g(Graph::Type::Directed, Graph::Dimension::ThreeD);
	for (int i = 0; i < 3; ++i)
		g.addNode(Graph::NodeInfo());
	g.addEdge(0, 2, Graph::EdgeInfo());
	g.addEdge(2, 1, Graph::EdgeInfo());
	struct Case
	{
		uint64_t s, t;
		bool expected;
	};
	for (const Case& c : {Case{0, 2, true}, Case{2, 0, false}, Case{2, 1, true}, Case{1, 2, false}, Case{0, 1, false}, Case{7, 0, false}})
		EXPECT_EQ(g.hasEdge(c.s, c.t), c.expected) << c.s << "→" << c.t;
	EXPECT_EQ(g.outDegree(0), 1u);
	EXPECT_EQ(g.outDegree(1), 0u);
	EXPECT_EQ(g.outDegree(7), 0u);
	// Unlike the queries above, which answer false or 0 for the unknown node 7, reserving for it
	// throws.
	g.reserveEdges(1, 10);
	EXPECT_THROW(g.reserveEdges(7, 1), std::out_of_range);
}
