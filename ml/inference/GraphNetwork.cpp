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

		std::vector<float> x;
		x.reserve(N * Fn);
		std::vector<uint64_t> ids;
		ids.reserve(N);
		bool complete = true;
		graph.forEachNode(
		    [&](uint64_t id, const Graph::NodeInfo& n)
		    {
			    ids.push_back(id);
			    complete = complete && n.features.size() >= Fn;
			    if (complete)
				    x.insert(x.end(), n.features.begin(), n.features.begin() + std::ptrdiff_t(Fn));
		    });
		auto rowOf = [&](uint64_t id) { return int64_t(std::lower_bound(ids.begin(), ids.end(), id) - ids.begin()); };

		std::vector<int64_t> edgeIndex(2 * E);
		std::vector<float> edgeAttr;
		edgeAttr.reserve(E * Fe);
		// Edges come by source, then target: their (source row, target row) pairs are sorted.
		std::vector<std::pair<int64_t, int64_t>> rows;
		rows.reserve(E);
		uint64_t lastSource = UINT64_MAX;
		int64_t sourceRow = 0;
		graph.forEachEdge(
		    [&](const Graph::EdgeInfo& info, uint64_t s, uint64_t t)
		    {
			    if (s != lastSource)
			    {
				    sourceRow = rowOf(s);
				    lastSource = s;
			    }
			    const int64_t targetRow = rowOf(t);
			    edgeIndex[rows.size()] = sourceRow;
			    edgeIndex[E + rows.size()] = targetRow;
			    complete = complete && info.features.size() >= Fe;
			    if (complete)
				    edgeAttr.insert(edgeAttr.end(), info.features.begin(), info.features.begin() + std::ptrdiff_t(Fe));
			    rows.emplace_back(sourceRow, targetRow);
		    });
		if (!complete)
			return std::nullopt;

		// Where the edges of each source row begin, so that a reverse edge is looked for among its source's edges only.
		std::vector<size_t> rowStart(N + 1, 0);
		for (const auto& r : rows)
			++rowStart[size_t(r.first) + 1];
		for (size_t r = 0; r < N; ++r)
			rowStart[r + 1] += rowStart[r];
		std::vector<int64_t> withPartners, partners;
		for (size_t i = 0; i < rows.size(); ++i)
		{
			const std::pair<int64_t, int64_t> reverse(rows[i].second, rows[i].first);
			const auto first = rows.begin() + std::ptrdiff_t(rowStart[size_t(reverse.first)]);
			const auto end = rows.begin() + std::ptrdiff_t(rowStart[size_t(reverse.first) + 1]);
			// Of parallel reverse edges the later one is the partner.
			const auto last = std::upper_bound(first, end, reverse);
			if (last == first || *(last - 1) != reverse)
				continue;
			withPartners.push_back(int64_t(i));
			partners.push_back(int64_t(last - 1 - rows.begin()));
		}

		DataItem item;
		item.set("x", std::make_shared<Tensor>(std::vector<size_t>{N, Fn}, x.data()));
		item.set("edge_index", std::make_shared<Tensor>(std::vector<size_t>{2, E}, edgeIndex.data()));
		item.set("edge_attr", std::make_shared<Tensor>(std::vector<size_t>{E, Fe}, edgeAttr.data()));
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
		result.components() = graph.components();
		return result;
	}
} // namespace Quorvane::ML::GNN
