/*
 * Stores a directed graph as a vector of nodes sorted by id, each holding its outgoing edges
 * sorted by target. Lookups rely on both orders, so the adding methods keep them: ids may only
 * grow, and edges are inserted at their sorted place. Feature vectors are kept as long as the
 * matching descriptor list, both when something is added and when descriptors change.
 */
#include "host/graph/Graph.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace Quorvane
{
	namespace
	{
		// Fits the vector to the descriptors: missing entries get the descriptor's value, surplus
		// ones are cut off. With three descriptors, {5} becomes {5, value of 1, value of 2}.
		void fixFeatures(std::vector<double>& features, const std::vector<Graph::FeatureDescriptor>& descriptors)
		{
			const size_t n = features.size();
			features.resize(descriptors.size());
			for (size_t i = n; i < descriptors.size(); ++i)
				features[i] = descriptors[i].value;
		}
	} // namespace

	Graph::Graph(Type type, Dimension dimension)
	    : m_type(type)
	    , m_dimension(dimension)
	{
	}

	const Graph::Node* Graph::find(uint64_t id) const
	{
		// Graphs built by addNode alone have the ids 0, 1, 2, ...: the id is then the index.
		if (id < m_nodes.size() && m_nodes[size_t(id)].id == id)
			return &m_nodes[size_t(id)];
		// Reached when ids have gaps: with ids 0, 1 and 5, looking up 5 is past the last index, so
		// a binary search finds it.
		auto it = std::lower_bound(m_nodes.begin(), m_nodes.end(), id, [](const Node& n, uint64_t i) { return n.id < i; });
		return it != m_nodes.end() && it->id == id ? &*it : nullptr;
	}

	const Graph::NodeInfo& Graph::node(uint64_t id) const
	{
		const Node* n = find(id);
		if (!n)
			throw std::out_of_range("Graph: no node with id " + std::to_string(id));
		return n->info;
	}

	uint64_t Graph::addNode(NodeInfo info)
	{
		fixNodeInfo(info);
		// m_nextId is above all ids in use, so appending keeps the nodes sorted.
		const uint64_t id = m_nextId++;
		m_nodes.push_back({id, std::move(info), {}});
		return id;
	}

	void Graph::addNode(uint64_t id, NodeInfo info)
	{
		// A smaller id would break the sort order and a used one would be ambiguous. Gaps are
		// fine: after id 10 the next automatic id is 11.
		if (id < m_nextId)
			throw std::invalid_argument("Graph: node id " + std::to_string(id) + " is not larger than every id so far");
		fixNodeInfo(info);
		m_nodes.push_back({id, std::move(info), {}});
		m_nextId = id + 1;
	}

	void Graph::addEdge(uint64_t source, uint64_t target, EdgeInfo info)
	{
		// Both ends are checked before anything changes, so a failed call leaves the graph as it
		// was.
		Node* s = find(source);
		if (!s || !find(target))
			throw std::out_of_range("Graph: edge " + std::to_string(source) + " -> " + std::to_string(target) + " names no node");
		fixEdgeInfo(info);
		// Parallel edges are allowed; upper_bound puts a new one behind those with the same
		// target.
		auto at = std::upper_bound(s->edges.begin(), s->edges.end(), target, [](uint64_t t, const OutEdge& e) { return t < e.target; });
		s->edges.insert(at, {target, std::move(info)});
		++m_numEdges;
	}

	// Row r belongs to the node at index r, not to id r, while targets are ids. With three nodes,
	// offsets {0, 2, 2, 3} and targets {2, 1, 0}, the first node gets edges to 1 and 2, the second
	// none and the third one to 0.
	void Graph::addEdgesByRow(const std::vector<size_t>& offsets, const std::vector<uint64_t>& targets)
	{
		// The size test comes first and guarantees at least one offset, which back() needs.
		if (offsets.size() != m_nodes.size() + 1 || !std::is_sorted(offsets.begin(), offsets.end()) || offsets.back() > targets.size())
			throw std::invalid_argument("Graph: the edge rows do not fit the nodes and targets");
		// Done ahead of the parallel loop, because an exception must not leave an OpenMP region
		// and no edge should be added if a target is unknown.
		for (size_t i = offsets.front(); i < offsets.back(); ++i)
			if (!find(targets[i]))
				throw std::out_of_range("Graph: edge target " + std::to_string(targets[i]) + " names no node");
		EdgeInfo blank;
		fixEdgeInfo(blank);
		const int64_t rows = int64_t(m_nodes.size());
#pragma omp parallel for schedule(dynamic, 1024)
		for (int64_t r = 0; r < rows; ++r)
		{
			// An iteration changes the edges of its own node alone, so no lock is needed; the
			// shared edge count is updated once after the loop.
			std::vector<OutEdge>& edges = m_nodes[size_t(r)].edges;
			edges.reserve(edges.size() + offsets[size_t(r) + 1] - offsets[size_t(r)]);
			for (size_t i = offsets[size_t(r)]; i < offsets[size_t(r) + 1]; ++i)
			{
				const uint64_t target = targets[i];
				auto at = std::upper_bound(edges.begin(), edges.end(), target, [](uint64_t t, const OutEdge& e) { return t < e.target; });
				edges.insert(at, {target, blank});
			}
		}
		m_numEdges += offsets.back() - offsets.front();
	}

	bool Graph::hasEdge(uint64_t source, uint64_t target) const
	{
		const Node* s = find(source);
		if (!s)
			return false;
		// Finds the first edge not below the target, which works because the edges are sorted. An
		// unknown source gives false instead of an exception.
		auto it = std::lower_bound(s->edges.begin(), s->edges.end(), target, [](const OutEdge& e, uint64_t t) { return e.target < t; });
		return it != s->edges.end() && it->target == target;
	}

	void Graph::reserveEdges(uint64_t source, size_t edges)
	{
		Node* s = find(source);
		if (!s)
			throw std::out_of_range("Graph: no node with id " + std::to_string(source));
		s->edges.reserve(edges);
	}

	void Graph::forEachNode(const std::function<void(uint64_t, const NodeInfo&)>& f) const
	{
		for (const Node& n : m_nodes)
			f(n.id, n.info);
	}

	void Graph::editEachNode(const std::function<void(uint64_t, NodeInfo&)>& f)
	{
		// The id is passed by value, so `f` can change the info but not the order of the nodes.
		for (Node& n : m_nodes)
			f(n.id, n.info);
	}

	void Graph::forEachEdge(const std::function<void(const EdgeInfo&, uint64_t, uint64_t)>& f) const
	{
		for (const Node& n : m_nodes)
			for (const OutEdge& e : n.edges)
				f(e.info, n.id, e.target);
	}

	void Graph::editEachEdge(const std::function<void(EdgeInfo&, uint64_t, uint64_t)>& f)
	{
		for (Node& n : m_nodes)
			for (OutEdge& e : n.edges)
				f(e.info, n.id, e.target);
	}

	void Graph::addNodeFeatureDescriptors(const std::vector<FeatureDescriptor>& descriptors)
	{
		// New descriptors go to the end, so existing feature values keep their index and the new
		// places are filled with defaults.
		m_nodeDescriptors.insert(m_nodeDescriptors.end(), descriptors.begin(), descriptors.end());
		for (Node& n : m_nodes)
			fixNodeInfo(n.info);
	}

	void Graph::addEdgeFeatureDescriptors(const std::vector<FeatureDescriptor>& descriptors)
	{
		m_edgeDescriptors.insert(m_edgeDescriptors.end(), descriptors.begin(), descriptors.end());
		for (Node& n : m_nodes)
			for (OutEdge& e : n.edges)
				fixEdgeInfo(e.info);
	}

	void Graph::clearFeatureDescriptors()
	{
		m_nodeDescriptors.clear();
		m_edgeDescriptors.clear();
		// The vectors are emptied along with the descriptors, so that descriptors added later fill
		// in their defaults instead of meeting old values.
		for (Node& n : m_nodes)
		{
			n.info.features.clear();
			for (OutEdge& e : n.edges)
				e.info.features.clear();
		}
	}

	void Graph::fixNodeInfo(NodeInfo& info) const
	{
		fixFeatures(info.features, m_nodeDescriptors);
	}

	void Graph::fixEdgeInfo(EdgeInfo& info) const
	{
		fixFeatures(info.features, m_edgeDescriptors);
	}
} // namespace Quorvane
