// Streaming inference and the graph-network road.
//   Stream/Accept:     the prediction stream's own work per input frame (512² uint8, ring of 8: the frame copied into
//                      the ring, the set of the last 8 frames queued) while its worker predicts with an identity model;
//                      against Copy/Frame, a memcpy of the frame's bytes (goal <= 3). Run with OMP_NUM_THREADS=1
//                      on a busy machine: the model's OpenMP threads otherwise compete with the producer.
//   Stream/EndToEnd:   one frame in, its prediction out (ring stacking, model, newest slice), for information.
//   Graph/Pipeline:    a 200k-vertex mesh → graph → normals, edge length and direction, bias → graph tensors; against
//                      Graph/HandLoop, a loop writing vertices and faces into the same x, edge_index and edge_attr
//                      tensors (goal <= 3).
//   Knn/KdTree:        connectKNN (k = 8) on 100k nodes; against Knn/BruteForce, the same edges from an exhaustive
//                      search (goal: brute force / k-d tree >= 20). The two edge lists are compared once.
#include "bench/RatioReporter.h"
#include "bench/TestEngine.h"
#include "host/graph/Graph.h"
#include "host/imaging/Mesh.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/data/GraphConversion.h"
#include "ml/data/GraphFeatures.h"
#include "ml/data/Tensor.h"
#include "ml/inference/GraphNetwork.h"
#include "ml/inference/PixelwiseLearningStream.h"
#include "tests/common/TestImageStream.h"

#if __has_include("QvPaths.h")
#include "QvPaths.h"
#endif

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <thread>

using namespace Quorvane;
using namespace Quorvane::ML;

namespace
{
	constexpr int FrameSize = 512;
	constexpr int RingSize = 8;

	std::shared_ptr<SharedImage> frame(int i)
	{
		auto image = std::make_shared<SharedImage>(ImageDescriptor(PixelType::UByte, FrameSize, FrameSize));
		std::memset(image->mem()->data(), i & 0xff, image->descriptor().byteSize());
		return image;
	}

	/// Copies each frame's bytes as the stream sees them: from a series of 16 frames into as many buffers as the ring
	/// and its spares hold, so that neither side stays in the cache more than the stream's own does.
	void BM_CopyFrame(benchmark::State& st)
	{
		std::vector<std::shared_ptr<SharedImage>> frames;
		for (int i = 0; i < 16; ++i)
			frames.push_back(frame(i));
		const size_t bytes = frames[0]->descriptor().byteSize();
		std::vector<std::vector<uint8_t>> targets(3 * RingSize + 2, std::vector<uint8_t>(bytes));
		size_t i = 0;
		for (auto _ : st)
		{
			std::memcpy(targets[i % targets.size()].data(), frames[i % frames.size()]->mem()->data(), bytes);
			benchmark::ClobberMemory();
			++i;
		}
		st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(bytes));
	}

	/// The identity model (the affine test engine with scale 1 and offset 0) with a ring of 8, or null without the
	/// test engine plug-in.
	std::string identityModel()
	{
#ifndef QV_TEST_ENGINE_PLUGIN
		return {};
#else
		static const std::string path = []
		{
			Bench::loadTestEngine(QV_TEST_ENGINE_PLUGIN);
			const std::filesystem::path folder = std::filesystem::temp_directory_path() / "qv-bench-stream";
			std::filesystem::create_directories(folder);
			std::ofstream(folder / "affine.txt") << "1 0\n";
			const std::string model = (folder / "model.yaml").string();
			std::ofstream(model) << "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\nRingBufferSize: " << RingSize
			                     << "\nEngine:\n  Name: affine\n  ModelFile: affine.txt\n";
			return model;
		}();
		return path;
#endif
	}

	struct RunningStream
	{
		explicit RunningStream(const std::string& model)
		    : stream(&input, model)
		{
			input.startAsync().get();
			// The stream starts on its own thread once it hears of the input's start.
			const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
			while (stream.currentState() != Stream::Running && std::chrono::steady_clock::now() < end)
				std::this_thread::yield();
		}
		TestSupport::TestImageStream input;
		PixelwiseLearningStream stream;
	};

	void BM_StreamAccept(benchmark::State& st)
	{
		const std::string model = identityModel();
		if (model.empty())
			return st.SkipWithError("built without the test engine plug-in");
		RunningStream s(model);
		if (s.stream.currentState() != Stream::Running)
			return st.SkipWithError("the stream did not start");
		std::vector<std::shared_ptr<SharedImage>> frames;
		for (int i = 0; i < 16; ++i)
			frames.push_back(frame(i));
		int i = 0;
		for (auto _ : st)
		{
			s.input.play({frames[size_t(i % 16)]}, TestSupport::TestImageStream::deviceTime(i), TestSupport::TestImageStream::arrivalTime(i));
			++i;
		}
		st.SetBytesProcessed(int64_t(st.iterations()) * FrameSize * FrameSize);
	}

	void BM_StreamEndToEnd(benchmark::State& st)
	{
		const std::string model = identityModel();
		if (model.empty())
			return st.SkipWithError("built without the test engine plug-in");
		RunningStream s(model);
		if (s.stream.currentState() != Stream::Running)
			return st.SkipWithError("the stream did not start");
		std::atomic<int> outputs{0};
		s.stream.signalNewData.connect([&](std::shared_ptr<const StreamData>) { ++outputs; });
		int i = 0;
		auto image = frame(0);
		for (; i < RingSize - 1; ++i)
			s.input.play({image}, TestSupport::TestImageStream::deviceTime(i), TestSupport::TestImageStream::arrivalTime(i));
		for (auto _ : st)
		{
			const int before = outputs.load();
			s.input.play({image}, TestSupport::TestImageStream::deviceTime(i), TestSupport::TestImageStream::arrivalTime(i));
			++i;
			while (outputs.load() == before)
				std::this_thread::yield();
		}
	}

	/// A grid of 448 × 448 vertices (200 704) in a gently curved sheet, two triangles per cell.
	const Mesh& gridMesh()
	{
		static const Mesh mesh = []
		{
			const int n = 448;
			std::vector<Eigen::Vector3d> vertices;
			std::vector<Eigen::Vector3i> faces;
			for (int y = 0; y < n; ++y)
				for (int x = 0; x < n; ++x)
					vertices.emplace_back(x, y, 0.01 * (x - n / 2) * (y - n / 2) / n);
			for (int y = 0; y + 1 < n; ++y)
				for (int x = 0; x + 1 < n; ++x)
				{
					const int a = y * n + x;
					faces.emplace_back(a, a + 1, a + n + 1);
					faces.emplace_back(a, a + n + 1, a + n);
				}
			return Mesh(std::move(vertices), std::move(faces));
		}();
		return mesh;
	}

	void BM_GraphPipeline(benchmark::State& st)
	{
		const Mesh& mesh = gridMesh();
		mesh.vertexNormal(0); // the mesh's normal cache is built once, outside the timing
		GNN::ConversionOptions options;
		options.nodeNormals = true;
		for (auto _ : st)
		{
			auto graph = GNN::meshToGraph(mesh, options);
			GNN::appendGeometricEdgeFeatures(*graph);
			GNN::ensureNodeEdgeFeatures(*graph);
			auto item = GNN::graphToDataItem(*graph);
			benchmark::DoNotOptimize(item);
		}
	}

	void BM_GraphHandLoop(benchmark::State& st)
	{
		const Mesh& mesh = gridMesh();
		mesh.vertexNormal(0);
		const size_t N = size_t(mesh.numberOfVertices()), E = 3 * size_t(mesh.numberOfFaces());
		for (auto _ : st)
		{
			std::vector<float> x(3 * N);
			for (size_t v = 0; v < N; ++v)
			{
				const Eigen::Vector3d n = mesh.vertexNormal(int(v));
				for (int c = 0; c < 3; ++c)
					x[3 * v + size_t(c)] = float(n[c]);
			}
			std::vector<int64_t> edgeIndex(2 * E);
			std::vector<float> edgeAttr(4 * E);
			size_t e = 0;
			for (const Eigen::Vector3i& f : mesh.faces())
				for (int k = 0; k < 3; ++k, ++e)
				{
					const int s = f[k], t = f[(k + 1) % 3];
					edgeIndex[e] = s;
					edgeIndex[E + e] = t;
					const Eigen::Vector3d d = mesh.vertex(s) - mesh.vertex(t);
					const double length = d.norm();
					edgeAttr[4 * e] = float(length);
					for (int c = 0; c < 3; ++c)
						edgeAttr[4 * e + 1 + size_t(c)] = float(length > 0.0 ? d[c] / length : d[c]);
				}
			Tensor tx({N, 3}, x.data()), ti({2, E}, edgeIndex.data()), ta({E, 4}, edgeAttr.data());
			benchmark::DoNotOptimize(tx);
			benchmark::DoNotOptimize(ti);
			benchmark::DoNotOptimize(ta);
		}
	}

	constexpr int KnnNodes = 100000;
	constexpr int K = 8;

	std::unique_ptr<Graph> randomNodes()
	{
		std::mt19937 rng(11);
		std::uniform_real_distribution<double> u(0.0, 100.0);
		auto g = std::make_unique<Graph>(Graph::Type::Directed, Graph::Dimension::ThreeD);
		for (int i = 0; i < KnnNodes; ++i)
			g->addNode(Graph::NodeInfo(Eigen::Vector3d(u(rng), u(rng), u(rng)), {}));
		return g;
	}

	/// connectKNN's edges from an exhaustive search: every pair's distance, the k nearest by partial sort.
	std::unique_ptr<Graph> bruteForceKnn()
	{
		auto g = randomNodes();
		std::vector<Eigen::Vector3d> p;
		g->forEachNode([&](uint64_t, const Graph::NodeInfo& n) { p.push_back(n.position); });
		const int n = int(p.size());
		std::vector<int> nearest(size_t(n) * K);
#pragma omp parallel
		{
			std::vector<std::pair<double, int>> d(static_cast<size_t>(n));
#pragma omp for schedule(static)
			for (int i = 0; i < n; ++i)
			{
				for (int j = 0; j < n; ++j)
					d[size_t(j)] = {(p[size_t(j)] - p[size_t(i)]).squaredNorm(), j};
				std::partial_sort(d.begin(), d.begin() + K + 1, d.end());
				for (int r = 1; r <= K; ++r)
					nearest[size_t(i) * K + size_t(r - 1)] = d[size_t(r)].second;
			}
		}
		for (int i = 0; i < n; ++i)
			for (int r = 0; r < K; ++r)
			{
				const uint64_t a = uint64_t(i), b = uint64_t(nearest[size_t(i) * K + size_t(r)]);
				if (a == b || g->hasEdge(a, b) || g->hasEdge(b, a))
					continue;
				g->addEdge(a, b, Graph::EdgeInfo());
				g->addEdge(b, a, Graph::EdgeInfo());
			}
		return g;
	}

	std::vector<std::pair<uint64_t, uint64_t>> edgeList(const Graph& g)
	{
		std::vector<std::pair<uint64_t, uint64_t>> out;
		g.forEachEdge([&](const Graph::EdgeInfo&, uint64_t s, uint64_t t) { out.emplace_back(s, t); });
		return out;
	}

	void BM_KnnKdTree(benchmark::State& st)
	{
		static const bool same = []
		{
			auto g = randomNodes();
			GNN::connectKNN(*g, K, true);
			return edgeList(*g) == edgeList(*bruteForceKnn());
		}();
		if (!same)
			return st.SkipWithError("the k-d tree and the exhaustive search give different edges");
		for (auto _ : st)
		{
			st.PauseTiming();
			auto g = randomNodes();
			st.ResumeTiming();
			GNN::connectKNN(*g, K, true);
			benchmark::DoNotOptimize(g);
		}
	}

	void BM_KnnBruteForce(benchmark::State& st)
	{
		for (auto _ : st)
			benchmark::DoNotOptimize(bruteForceKnn());
	}
} // namespace

BENCHMARK(BM_CopyFrame)->Name("Copy/Frame")->UseRealTime();
BENCHMARK(BM_StreamAccept)->Name("Stream/Accept")->UseRealTime();
BENCHMARK(BM_StreamEndToEnd)->Name("Stream/EndToEnd")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphHandLoop)->Name("Graph/HandLoop")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphPipeline)->Name("Graph/Pipeline")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KnnKdTree)->Name("Knn/KdTree")->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_KnnBruteForce)->Name("Knn/BruteForce")->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv)
{
	benchmark::Initialize(&argc, argv);
	Quorvane::Bench::RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	const auto ratio = [&](const std::string& name, const std::string& baseline) { reporter.printRealTimeRatio(name, baseline); };
	std::cout << "\nRatios (goals: Stream/Accept / Copy/Frame <= 3, Graph/Pipeline / Graph/HandLoop <= 3, "
	             "Knn/BruteForce / Knn/KdTree >= 20)\n";
	ratio("Stream/Accept", "Copy/Frame");
	ratio("Graph/Pipeline", "Graph/HandLoop");
	ratio("Knn/BruteForce/iterations:1", "Knn/KdTree/iterations:3");
	benchmark::Shutdown();
	return 0;
}
