/*
 * Labels the faces of a mesh by way of a graph network. The run converts the mesh to a graph, adds
 * edge features, loads the model, predicts on the graph and writes the prediction onto a new mesh,
 * each step needing the result of the one before. The feature graph and the labelled mesh are held
 * as members until they are fetched, while the model lives only for the run.
 */
#include "ml/algorithms/MeshSegmentationAlgorithm.h"

#include "host/core/Log.h"
#include "host/core/Timer.h"
#include "host/graph/Graph.h"
#include "host/imaging/Mesh.h"
#include "host/imaging/MeshDisplayOptions.h"
#include "ml/data/GraphConversion.h"
#include "ml/data/GraphFeatures.h"
#include "ml/inference/GraphNetwork.h"
#include "ml/inference/MachineLearningModel.h"

namespace Quorvane::ML
{
	namespace
	{
		constexpr const char* kMeshSegmentationAlgorithmCategory = "ML.MeshSegmentationAlgorithm";
	}

	MeshSegmentationAlgorithm::MeshSegmentationAlgorithm(Mesh* mesh)
	    : m_mesh(mesh)
	{
		p_modelPath.setType(PropertiesDetail::Path);
	}

	MeshSegmentationAlgorithm::~MeshSegmentationAlgorithm() = default;

	bool MeshSegmentationAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		// The size is tested first, so get(0) is never asked of an empty list.
		auto* mesh = data.size() == 1 ? dynamic_cast<Mesh*>(data.get(0)) : nullptr;
		if (!mesh)
			return false;
		if (algorithm)
			*algorithm = new MeshSegmentationAlgorithm(mesh);
		return true;
	}

	void MeshSegmentationAlgorithm::compute()
	{
		// Error is set up front, so each early return below reports failure; Success is set after
		// the last step.
		setStatus(Error);
		if (!m_mesh)
		{
			QV_LOG_ERROR(kMeshSegmentationAlgorithmCategory, "No mesh defined");
			return;
		}
		Timer timer;
		// Reading the timer also resets it, so each line logs the time of its own step, not the
		// total.
		auto lap = [&](const char* step) { QV_LOG(Log::Trace, kMeshSegmentationAlgorithmCategory, "{} took {}", step, timer.formatPassedAndReset()); };

		GNN::ConversionOptions toGraph;
		toGraph.nodeNormals = true;
		// Kept as a member, because takeOutput and featureGraph need it after the run, even when a
		// later step fails.
		m_featureGraph = GNN::meshToGraph(*m_mesh, toGraph);
		lap("MeshToGraph");
		if (!m_featureGraph)
			return;
		GNN::appendGeometricEdgeFeatures(*m_featureGraph);
		lap("AppendGeometricEdgeFeatures");
		GNN::ensureNodeEdgeFeatures(*m_featureGraph);
		lap("EnsureNodeEdgeFeatures");

		std::unique_ptr<MachineLearningModel> model = MachineLearningModel::create(p_modelPath.value(), PredictionOutput::Image);
		if (!model)
		{
			QV_LOG_ERROR(kMeshSegmentationAlgorithmCategory, "GNN keypoint association prediction model couldn't be loaded");
			return;
		}
		model->setProgress(m_progress);
		lap("Model loading");

		const std::optional<Graph> prediction = GNN::runKeypointGnn(*m_featureGraph, *model);
		QV_LOG(Log::Trace, kMeshSegmentationAlgorithmCategory, "RunKeypointGnn took {} ms", timer.elapsedMilliseconds());
		// elapsedMilliseconds is followed by an explicit restart, so that the time of the
		// prediction is not counted in the GraphToMesh lap.
		timer.restart();
		if (!prediction)
		{
			QV_LOG_ERROR(kMeshSegmentationAlgorithmCategory, "Model prediction failed");
			return;
		}

		GNN::ConversionOptions toMesh;
		toMesh.nodeFaceLabels = true;
		m_outputMesh = GNN::graphToMesh(*prediction, *m_mesh, toMesh);
		lap("GraphToMesh");
		if (!m_outputMesh)
		{
			QV_LOG_ERROR(kMeshSegmentationAlgorithmCategory, "Graph conversion failed");
			return;
		}
		auto& options = m_outputMesh->components().getOrCreate<MeshDisplayOptions>();
		// Front and back are both switched to labels, so that the segmentation shows from either
		// side of the surface.
		options.surfaceRendering->materialFront->mode = GlMeshRendererSurface::DisplayOptions::Material::Mode::FaceLabels;
		options.surfaceRendering->materialBack->mode = GlMeshRendererSurface::DisplayOptions::Material::Mode::FaceLabels;
		setStatus(Success);
		signalOutputChanged.emitSignal();
	}

	OwningDataList MeshSegmentationAlgorithm::takeOutput()
	{
		OwningDataList out;
		if (m_outputMesh)
			out.add(std::move(m_outputMesh));
		if (p_debugMode.value() && m_featureGraph)
			out.add(std::make_unique<Graph>(*m_featureGraph));
		return out;
	}

	OwningDataList MeshSegmentationAlgorithm::outputPreview() const
	{
		OwningDataList out;
		if (!m_mesh)
			return out;
		// The labels are requested on a copy, which leaves the input mesh unchanged.
		auto mesh = std::make_unique<Mesh>(*m_mesh);
		mesh->requestFaceLabels();
		out.add(std::move(mesh));
		if (p_debugMode.value())
			out.add(std::make_unique<Graph>(Graph::Type::Directed, Graph::Dimension::ThreeD));
		return out;
	}
} // namespace Quorvane::ML
