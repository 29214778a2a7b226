/*
 * Turns a graph into tensors for a graph network and turns the network's answer back into a graph.
 * The link between the two directions is enumeration order: row i of a tensor is the i-th node or
 * edge visited, not the one with id i. runKeypointGnn converts, predicts, checks both predictions,
 * and only then builds the result by walking the input graph again in the same order.
 */
#include "ml/inference/GraphNetwork.h"

#include "host/core/Log.h"
#include "host/graph/Graph.h"
#include "ml/data/Tensor.h"
#include "ml/elements/TensorSetElement.h"
#include "ml/inference/MachineLearningModel.h"

#include <algorithm>
#include <string>
#include <vector>

namespace Quorvane::ML::GNN
{
	namespace
	{
		/// A prediction as a row-major float matrix.
		struct Matrix
		{
			std::vector<float> values;
			size_t rows = 0;
			size_t columns = 0;
		};

		// Absent is not an error: the matrix stays at zero columns and the result simply carries
		// no features of that kind.
		enum class Read
		{
			Absent,
			Ok,
			Failed
		};

		/// Reads a prediction field that must hold at least `rows` rows; logs the compatibility message when it is
		/// no float matrix of that size.
		Read readPrediction(const DataItem& answer, const std::string& field, size_t rows, Matrix& out)
		{
			if (!answer.contains(field))
				return Read::Absent;
			const auto* element = answer.get<TensorSetElement>(field);
			if (!element)
				return Read::Failed;
			const std::shared_ptr<Tensor> tensor = element->tensorSet() && element->tensorSet()->size() > 0 ? element->tensor(0) : nullptr;
			std::optional<std::vector<float>> values;
			// Surplus rows are accepted and never read. A missing tensor, a wrong order, too few
			// rows or a failed conversion all leave `values` empty and share the error below.
			if (tensor && tensor->order() == 2 && tensor->shape()[0] >= rows)
				values = tensor->toFloatVector();
			if (!values)
			{
				QV_LOG_ERROR("", "GNN model did not return a compatible prediction");
				return Read::Failed;
			}
			out.rows = tensor->shape()[0];
			out.columns = tensor->shape()[1];
			out.values = std::move(*values);
			return Read::Ok;
		}

		std::vector<Graph::FeatureDescriptor> predictionDescriptors(size_t count)
		{
			std::vector<Graph::FeatureDescriptor> out;
			for (size_t i = 0; i < count; ++i)
				out.push_back({"prediction_" + std::to_string(i), 0.0});
			return out;
		}

		std::vector<double> row(const Matrix& m, size_t r)
		{
			if (m.columns == 0)
				return {};
			// With 3 columns, row 2 starts at value 6 and ends before value 9. The row must exist,
			// which readPrediction has checked against the node or edge count.
			const float* first = m.values.data() + r * m.columns;
			return std::vector<double>(first, first + m.columns);
		}
	} // namespace

	std::optional<DataItem> graphToDataItem(const Graph& graph)
	{
		if (graph.subtype() != 0)
			return std::nullopt;
		const size_t N = graph.numNodes();
		const size_t E = size_t(graph.numEdges());
		const size_t Fn = graph.nodeFeatureDescriptors().size();
		const size_t Fe = graph.edgeFeatureDescriptors().size();

		// Written straight into the tensors: a graph of a large mesh makes tensors of tens of megabytes.
		auto xTensor = std::make_shared<Tensor>(std::vector<size_t>{N, Fn}, PixelType::Float, nullptr);
		auto indexTensor = std::make_shared<Tensor>(std::vector<size_t>{2, E}, PixelType::Int, nullptr);
		auto attrTensor = std::make_shared<Tensor>(std::vector<size_t>{E, Fe}, PixelType::Float, nullptr);
		float* const x = reinterpret_cast<float*>(xTensor->bytePtr());
		int64_t* const edgeIndex = reinterpret_cast<int64_t*>(indexTensor->bytePtr());
		float* const edgeAttr = reinterpret_cast<float*>(attrTensor->bytePtr());

		std::vector<uint64_t> ids;
		ids.reserve(N);
		bool complete = true;
		graph.forEachNode(
		    [&](uint64_t id, const Graph::NodeInfo& n)
		    {
			    // Once one vector is too short the flag stays false and copying stops, though the
			    // walk goes on; the result is dropped after the edges. Of a longer vector only the
			    // first Fn values are used.
			    complete = complete && n.features.size() >= Fn;
			    if (complete)
				    std::copy(n.features.begin(), n.features.begin() + std::ptrdiff_t(Fn), x + ids.size() * Fn);
			    ids.push_back(id);
		    });
		// Graphs built by addNode alone have the ids 0, 1, 2, ...: the id is then the row.
		auto rowOf = [&](uint64_t id)
		{
			// The fallback search needs ids in ascending order, so it relies on forEachNode
			// visiting them that way. With ids 0, 2, 5, id 2 fails the shortcut because ids[2] is
			// 5, and the search gives row 1.
			if (id < N && ids[size_t(id)] == id)
				return int64_t(id);
			return int64_t(std::lower_bound(ids.begin(), ids.end(), id) - ids.begin());
		};

		size_t e = 0;
		uint64_t lastSource = UINT64_MAX;
		int64_t sourceRow = 0;
		graph.forEachEdge(
		    [&](const Graph::EdgeInfo& info, uint64_t s, uint64_t t)
		    {
			    // Edges of one source come together, so its row is looked up once per group.
			    if (s != lastSource)
			    {
				    sourceRow = rowOf(s);
				    lastSource = s;
			    }
			    // The tensor is row-major with two rows: the first E values are sources, the next
			    // E are targets.
			    edgeIndex[e] = sourceRow;
			    edgeIndex[E + e] = rowOf(t);
			    complete = complete && info.features.size() >= Fe;
			    if (complete)
				    std::copy(info.features.begin(), info.features.begin() + std::ptrdiff_t(Fe), edgeAttr + e * Fe);
			    ++e;
		    });
		if (!complete)
			return std::nullopt;

		// Edges come by source, then target: the target rows of each source row are sorted. Where the edges of each
		// source row begin, so that a reverse edge is looked for among its source's edges only.
		const int64_t* const sources = edgeIndex;
		const int64_t* const targets = edgeIndex + E;
		// Counts are stored one place to the right, then summed. For 3 nodes and sources 0, 0, 2
		// the counts 0, 2, 0, 1 become 0, 2, 2, 3: row 0 owns edges 0 and 1, row 1 none, row 2
		// edge 2.
		std::vector<size_t> rowStart(N + 1, 0);
		for (size_t i = 0; i < E; ++i)
			++rowStart[size_t(sources[i]) + 1];
		for (size_t r = 0; r < N; ++r)
			rowStart[r + 1] += rowStart[r];
		std::vector<int64_t> withPartners, partners;
		for (size_t i = 0; i < E; ++i)
		{
			// For edges 0→1, 1→0, 1→2, edge 0 searches the edges leaving node 1 for target 0 and
			// finds edge 1; edge 1 finds edge 0; edge 2 finds nothing, since node 2 has no
			// outgoing edges. An edge from a node to itself can be its own partner.
			const int64_t* first = targets + rowStart[size_t(targets[i])];
			const int64_t* end = targets + rowStart[size_t(targets[i]) + 1];
			// Of parallel reverse edges the later one is the partner.
			const int64_t* last = std::upper_bound(first, end, sources[i]);
			// The first test covers an empty range or one with only larger targets, where last - 1
			// would lie before the range.
			if (last == first || *(last - 1) != sources[i])
				continue;
			withPartners.push_back(int64_t(i));
			partners.push_back(int64_t(last - 1 - targets));
		}

		DataItem item;
		item.set("x", std::move(xTensor));
		item.set("edge_index", std::move(indexTensor));
		item.set("edge_attr", std::move(attrTensor));
		item.set("edges_with_partners", std::make_shared<Tensor>(std::vector<size_t>{withPartners.size()}, withPartners.data()));
		item.set("partner_edges", std::make_shared<Tensor>(std::vector<size_t>{partners.size()}, partners.data()));
		return item;
	}

	std::optional<Graph> runKeypointGnn(const Graph& graph, MachineLearningModel& model)
	{
		std::optional<DataItem> input = graphToDataItem(graph);
		if (!input)
		{
			QV_LOG_ERROR("", "Failed to convert input graph to DataItem");
			return std::nullopt;
		}
		const DataItem answer = model.predict(*input);
		if (answer.empty())
		{
			QV_LOG_ERROR("", "GNN model did not return a prediction");
			return std::nullopt;
		}
		Matrix edges, nodes;
		if (readPrediction(answer, "edgePrediction", size_t(graph.numEdges()), edges) == Read::Failed ||
		    readPrediction(answer, "nodePrediction", graph.numNodes(), nodes) == Read::Failed)
			return std::nullopt;

		Graph result(Graph::Type::Directed, Graph::Dimension::ThreeD);
		result.addNodeFeatureDescriptors(predictionDescriptors(nodes.columns));
		result.addEdgeFeatureDescriptors(predictionDescriptors(edges.columns));
		result.setType(graph.type());
		result.setDimension(graph.dimension());
		result.setMatrixToWorld(graph.matrixToWorld());
		result.setSubtype(graph.subtype());
		size_t n = 0;
		graph.forEachNode(
		    [&](uint64_t id, const Graph::NodeInfo& node)
		    {
			    // The counter picks the prediction row while the node keeps its original id, so
			    // the edges added below can use the input's ids unchanged.
			    Graph::NodeInfo info(node.position, row(nodes, n++));
			    result.fixNodeInfo(info);
			    result.addNode(id, std::move(info));
		    });
		size_t e = 0;
		graph.forEachEdge(
		    [&](const Graph::EdgeInfo&, uint64_t s, uint64_t t)
		    {
			    Graph::EdgeInfo info(row(edges, e++));
			    result.fixEdgeInfo(info);
			    result.addEdge(s, t, std::move(info));
		    });
		// The components can be taken over as they are because node ids and edges match the
		// input's.
		result.components() = graph.components();
		return result;
	}
} // namespace Quorvane::ML::GNN
