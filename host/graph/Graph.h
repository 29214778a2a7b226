#pragma once

#include "host/core/Properties.h"
#include "host/imaging/Data.h"

#include <Eigen/Core>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Quorvane
{
	/// An attributed graph: nodes with a position, a feature vector and properties; directed edges with a feature
	/// vector and properties. Features are named by two descriptor lists (one for nodes, one for edges) with a
	/// default value each; every feature vector holds one value per descriptor, in descriptor order.
	///
	/// Node ids are assigned by addNode in increasing order, and nodes are visited in ascending id order. Edges are
	/// visited in ascending order of their source id, then of their target id; edges joining the same ordered pair
	/// are visited in the order they were added.
	class Graph : public Data
	{
	public:
		/// The properties of a node or edge record, made on first use: most records carry none, and a graph holds
		/// millions of records.
		class RecordProperties
		{
		public:
			RecordProperties() = default;
			RecordProperties(const RecordProperties& o)
			    : m_properties(o.m_properties ? std::make_unique<Properties>(*o.m_properties) : nullptr)
			{
			}
			RecordProperties& operator=(const RecordProperties& o)
			{
				if (this != &o)
					m_properties = o.m_properties ? std::make_unique<Properties>(*o.m_properties) : nullptr;
				return *this;
			}
			RecordProperties(RecordProperties&&) noexcept = default;
			RecordProperties& operator=(RecordProperties&&) noexcept = default;

			Properties& get()
			{
				if (!m_properties)
					m_properties = std::make_unique<Properties>();
				return *m_properties;
			}
			/// Null while none were made.
			const Properties* find() const { return m_properties.get(); }

		private:
			std::unique_ptr<Properties> m_properties;
		};

		enum class Type : int
		{
			Undirected = 0,
			Directed = 1
		};
		enum class Dimension : int
		{
			TwoD = 0,
			ThreeD = 1
		};
		struct FeatureDescriptor
		{
			std::string name;
			double value = 0.0; ///< the value a new node or edge gets for this feature
		};
		struct NodeInfo
		{
			NodeInfo() = default;
			NodeInfo(const Eigen::Vector3d& position, std::vector<double> features)
			    : position(position)
			    , features(std::move(features))
			{
			}
			Eigen::Vector3d position = Eigen::Vector3d::Zero();
			std::vector<double> features;
			RecordProperties properties;
		};
		struct EdgeInfo
		{
			EdgeInfo() = default;
			explicit EdgeInfo(std::vector<double> features)
			    : features(std::move(features))
			{
			}
			std::vector<double> features;
			RecordProperties properties;
		};

		Graph(Type type, Dimension dimension);
		Graph(const Graph& other) = default;
		Graph& operator=(const Graph& other) = default;

		Kind kind() const override { return OTHER; }
		std::string describe() const override { return "Graph"; }
		int size() const override { return static_cast<int>(numNodes()); }

		Type type() const { return m_type; }
		void setType(Type t) { m_type = t; }
		Dimension dimension() const { return m_dimension; }
		void setDimension(Dimension d) { m_dimension = d; }
		/// 0 for a plain attributed graph; producers mark other layouts with other values, which the tensor
		/// conversion of graph networks refuses.
		int32_t subtype() const { return m_subtype; }
		void setSubtype(int32_t s) { m_subtype = s; }

		/// Adds a node (its record brought into line with the descriptors) and returns its id.
		uint64_t addNode(NodeInfo info);
		/// Adds a node under a given id, larger than every id so far (a graph built after another keeps its ids);
		/// std::invalid_argument otherwise.
		void addNode(uint64_t id, NodeInfo info);
		/// Adds an edge between two existing nodes (its record brought into line with the descriptors);
		/// std::out_of_range when either id names no node.
		void addEdge(uint64_t source, uint64_t target, EdgeInfo info);
		/// Adds edges without features from many nodes at once, the rows filled in parallel: the node of row r (rows
		/// in ascending id order, as forEachNode visits them) gets an edge to each id of targets[offsets[r]] up to
		/// targets[offsets[r + 1]], ascending: the same edges as addEdge called row by row, target by target.
		/// `offsets` holds one entry per node and one more. std::invalid_argument when the offsets do not fit,
		/// std::out_of_range when an id names no node; nothing is added then.
		void addEdgesByRow(const std::vector<size_t>& offsets, const std::vector<uint64_t>& targets);
		/// Room for `nodes` nodes, so that building a large graph does not move them again and again.
		void reserveNodes(size_t nodes) { m_nodes.reserve(nodes); }
		/// Room for `edges` edges leaving a node (std::out_of_range when the id names no node).
		void reserveEdges(uint64_t source, size_t edges);
		size_t numNodes() const { return m_nodes.size(); }
		/// The number of edges leaving a node (0 when the id names no node).
		size_t outDegree(uint64_t source) const
		{
			const Node* s = find(source);
			return s ? s->edges.size() : 0;
		}
		/// Whether an edge source → target exists.
		bool hasEdge(uint64_t source, uint64_t target) const;
		int32_t numEdges() const { return static_cast<int32_t>(m_numEdges); }
		bool hasNode(uint64_t id) const { return find(id) != nullptr; }
		/// std::out_of_range when the id names no node.
		const NodeInfo& node(uint64_t id) const;
		const Eigen::Vector3d& nodePosition(uint64_t id) const { return node(id).position; }

		void forEachNode(const std::function<void(uint64_t, const NodeInfo&)>& f) const;
		void editEachNode(const std::function<void(uint64_t, NodeInfo&)>& f);
		void forEachEdge(const std::function<void(const EdgeInfo&, uint64_t, uint64_t)>& f) const;
		void editEachEdge(const std::function<void(EdgeInfo&, uint64_t, uint64_t)>& f);

		const std::vector<FeatureDescriptor>& nodeFeatureDescriptors() const { return m_nodeDescriptors; }
		const std::vector<FeatureDescriptor>& edgeFeatureDescriptors() const { return m_edgeDescriptors; }
		/// Appends descriptors; every existing node (edge) gets each new descriptor's value as a new last feature.
		void addNodeFeatureDescriptors(const std::vector<FeatureDescriptor>& descriptors);
		void addEdgeFeatureDescriptors(const std::vector<FeatureDescriptor>& descriptors);
		/// Empties both descriptor lists and every feature vector.
		void clearFeatureDescriptors();
		/// Brings a record's features to one per descriptor: missing ones get the descriptor's value, extra ones go.
		void fixNodeInfo(NodeInfo& info) const;
		void fixEdgeInfo(EdgeInfo& info) const;

	private:
		struct OutEdge
		{
			uint64_t target;
			EdgeInfo info;
		};
		struct Node
		{
			uint64_t id;
			NodeInfo info;
			std::vector<OutEdge> edges; ///< sorted by target, equal targets in insertion order
		};
		const Node* find(uint64_t id) const;
		Node* find(uint64_t id) { return const_cast<Node*>(static_cast<const Graph*>(this)->find(id)); }

		Type m_type;
		Dimension m_dimension;
		int32_t m_subtype = 0;
		uint64_t m_nextId = 0;
		size_t m_numEdges = 0;
		std::vector<Node> m_nodes; ///< ascending ids
		std::vector<FeatureDescriptor> m_nodeDescriptors;
		std::vector<FeatureDescriptor> m_edgeDescriptors;
	};
} // namespace Quorvane
