#include "ml/data/GraphFeatures.h"

#include "host/core/Log.h"
#include "host/graph/Graph.h"
#include "host/imaging/NearestNeighborSearch.h"

#include <algorithm>
#include <vector>

namespace Quorvane::ML::GNN
{
	void appendGeometricEdgeFeatures(Graph& graph)
	{
		graph.addEdgeFeatureDescriptors({{"distance", 0.0}, {"direction_x", 0.0}, {"direction_y", 0.0}, {"direction_z", 0.0}});
		// Positions by node row: edges are visited by source, so a lookup per edge would cost a search each.
		std::vector<Eigen::Vector3d> positions;
		positions.reserve(graph.numNodes());
		std::vector<uint64_t> ids;
		ids.reserve(graph.numNodes());
		graph.forEachNode(
		    [&](uint64_t id, const Graph::NodeInfo& n)
		    {
			    ids.push_back(id);
			    positions.push_back(n.position);
		    });
		auto row = [&](uint64_t id) { return size_t(std::lower_bound(ids.begin(), ids.end(), id) - ids.begin()); };
		uint64_t lastSource = UINT64_MAX;
		size_t sourceRow = 0;
		graph.editEachEdge(
		    [&](Graph::EdgeInfo& e, uint64_t s, uint64_t t)
		    {
			    if (s != lastSource)
			    {
				    sourceRow = row(s);
				    lastSource = s;
			    }
			    const Eigen::Vector3d d = positions[sourceRow] - positions[row(t)];
			    const double distance = d.norm();
			    const Eigen::Vector3d direction = distance > 0.0 ? Eigen::Vector3d(d / distance) : d;
			    const size_t n = e.features.size();
			    e.features[n - 4] = distance;
			    e.features[n - 3] = direction[0];
			    e.features[n - 2] = direction[1];
			    e.features[n - 1] = direction[2];
		    });
	}

	void appendPositionToNodeFeatures(Graph& graph)
	{
		graph.addNodeFeatureDescriptors({{"position_x", 0.0}, {"position_y", 0.0}, {"position_z", 0.0}});
		graph.editEachNode(
		    [](uint64_t, Graph::NodeInfo& n)
		    {
			    const size_t k = n.features.size();
			    n.features[k - 3] = n.position[0];
			    n.features[k - 2] = n.position[1];
			    n.features[k - 1] = n.position[2];
		    });
	}

	void ensureNodeEdgeFeatures(Graph& graph)
	{
		if (graph.nodeFeatureDescriptors().empty())
			graph.addNodeFeatureDescriptors({{"bias", 1.0}});
		if (graph.edgeFeatureDescriptors().empty())
			graph.addEdgeFeatureDescriptors({{"bias", 1.0}});
	}

	void connectKNN(Graph& graph, int32_t k, bool)
	{
		std::vector<Eigen::Vector3d> positions;
		std::vector<uint64_t> ids;
		graph.forEachNode(
		    [&](uint64_t id, const Graph::NodeInfo& n)
		    {
			    ids.push_back(id);
			    positions.push_back(n.position);
		    });
		const int64_t n = int64_t(ids.size());
		if (n == 0)
		{
			QV_LOG_WARN("", "No k-NN edges added: graph has no nodes");
			return;
		}
		if (k >= n)
		{
			QV_LOG_WARN("", "Adding fewer k-NN edges than requested: k={}, but graph only has {} nodes", k, n);
			k = int32_t(n - 1);
		}
		if (k <= 0)
			return;
		std::vector<std::vector<int>> neighbors;
		NearestNeighborSearch().findNearestNeighbors(positions, k + 1, neighbors);

		// A pair is joined when either node counts the other among its neighbours (rank 0, normally the node
		// itself, is left out) and no edge joins them yet, in either direction; whichever node meets the pair first
		// adds both edges. So node i gets an edge to each of its own neighbours and each node that counts i among
		// its neighbours, unless an earlier edge joins the two: computed per node, in parallel.
		const size_t ranks = size_t(k);
		std::vector<size_t> firstBack(size_t(n) + 1, 0);
		for (int64_t i = 0; i < n; ++i)
			for (size_t j = 1; j <= ranks; ++j)
				if (const int m = neighbors[j][size_t(i)]; m != i)
					++firstBack[size_t(m) + 1];
		for (size_t i = 0; i < size_t(n); ++i)
			firstBack[i + 1] += firstBack[i];
		// Node i's candidates start at i · k + firstBack[i]: its own neighbours, then the nodes that have it as theirs.
		std::vector<int> candidates(size_t(n) * ranks + firstBack.back());
		std::vector<size_t> backFilled(firstBack.begin(), firstBack.end() - 1);
		for (int64_t i = 0; i < n; ++i)
			for (size_t j = 1; j <= ranks; ++j)
				if (const int m = neighbors[j][size_t(i)]; m != i)
					candidates[size_t(m + 1) * ranks + backFilled[size_t(m)]++] = int(i);
		std::vector<size_t> joined(size_t(n) + 1, 0);
#pragma omp parallel for schedule(dynamic, 1024)
		for (int64_t i = 0; i < n; ++i)
		{
			int* const first = candidates.data() + size_t(i) * ranks + firstBack[size_t(i)];
			int* last = first;
			for (size_t j = 1; j <= ranks; ++j)
				if (const int m = neighbors[j][size_t(i)]; m != i)
					*last++ = m;
			last = std::copy(first + ranks, first + ranks + (firstBack[size_t(i) + 1] - firstBack[size_t(i)]), last);
			std::sort(first, last);
			last = std::unique(first, last);
			const uint64_t a = ids[size_t(i)];
			last = std::remove_if(first, last,
			                      [&](int m)
			                      {
				                      const uint64_t b = ids[size_t(m)];
				                      return graph.hasEdge(a, b) || graph.hasEdge(b, a);
			                      });
			joined[size_t(i) + 1] = size_t(last - first);
		}
		for (size_t i = 0; i < size_t(n); ++i)
			joined[i + 1] += joined[i];
		std::vector<uint64_t> targets(joined.back());
#pragma omp parallel for schedule(static)
		for (int64_t i = 0; i < n; ++i)
		{
			const int* first = candidates.data() + size_t(i) * ranks + firstBack[size_t(i)];
			for (size_t e = joined[size_t(i)]; e < joined[size_t(i) + 1]; ++e)
				targets[e] = ids[size_t(*first++)];
		}
		graph.addEdgesByRow(joined, targets);
	}
} // namespace Quorvane::ML::GNN
