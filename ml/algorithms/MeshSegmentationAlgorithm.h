#pragma once

#include "host/core/Parameter.h"
#include "host/imaging/DataList.h"
#include "host/imaging/algorithms/Algorithm.h"

#include <memory>
#include <string>

namespace Quorvane
{
	class Graph;
	class Mesh;
}

namespace Quorvane::ML
{
	/// Segments a triangle mesh with a graph network ("Machine Learning;Mesh Segmentation"): the mesh becomes a
	/// graph with vertex normals on the nodes and edge length and direction on the edges, the network named by
	/// "modelPath" predicts per node, and every face of a copy of the mesh is labelled with the arg-max of its first
	/// vertex's prediction, drawn by its labels. With "debugMode" the feature graph is handed out too.
	class MeshSegmentationAlgorithm : public Algorithm
	{
	public:
		explicit MeshSegmentationAlgorithm(Mesh* mesh);
		~MeshSegmentationAlgorithm() override;

		/// Exactly one mesh.
		static bool createCompatible(const DataList& data, Algorithm** algorithm);

		void compute() override;
		/// The labelled mesh of the last successful run (once), then, in debug mode, a copy of the feature graph.
		OwningDataList takeOutput() override;
		/// The mesh with face labels (and, in debug mode, a graph): a host checks that its output files hold labels.
		OwningDataList outputPreview() const override;

		/// The graph built by the last compute; null before.
		const Graph* featureGraph() const { return m_featureGraph.get(); }

		Parameter<std::string> p_modelPath{"modelPath", "", this};
		Parameter<bool> p_debugMode{"debugMode", false, this};

	private:
		Mesh* m_mesh;
		std::unique_ptr<Graph> m_featureGraph;
		std::unique_ptr<Mesh> m_outputMesh;
	};
} // namespace Quorvane::ML
