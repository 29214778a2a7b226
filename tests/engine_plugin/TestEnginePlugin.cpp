// A plug-in library that registers one deterministic inference engine, "affine", for the tests of the inference
// road. It is loaded like any other plug-in and registers its engine in the ML plug-in's native engine factory.
//
// The engine's model file holds two numbers, a scale s and an offset o. Output field k (of the engine block's
// OutputFields) of every frame is s·x + o + k of the first input field x, as a float image of the input's
// geometry; output channel c reads input channel c mod the input's channels. Keys of the engine block:
//   OutputChannels  channels of every output (default: those of the input)
//   OutputKind      "image" (default), "vector" (one value per channel: s·mean + o + k) or "keypoints" (one
//                   keypoint per channel c at (s·mean + o + k, c, 0))
//   Fail            "none" (default), "missing_fields" (the last output field is left out) or "throw"
// Every call logs "affine engine: <frames> frames of <width>x<height>x<slices>" at debug level under "ML.TestEngine".
//
// A second engine, "graph_echo", answers graph-network inputs: every output field is a copy of the float tensor "x"
// (node features), except "edgePrediction", a copy of "edge_attr". The engine block's "Variant" spoils the answer on
// request: "int64" (node answer as 64-bit integers), "short" (node answer without its last row), "rank3" (node answer
// of shape [N, C, 1]), "empty_set" (node answer without tensors).
#include "host/core/Log.h"
#include "host/core/PluginAutoRegistrationGuard.h"
#include "host/core/PluginBase.h"
#include "host/imagemath/ImageMath.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/DataItem.h"
#include "ml/data/KeypointSet.h"
#include "ml/elements/ImageElement.h"
#include "ml/elements/KeypointsElement.h"
#include "ml/elements/SISBasedElement.h"
#include "ml/data/Tensor.h"
#include "ml/data/TensorSet.h"
#include "ml/elements/TensorSetElement.h"
#include "ml/elements/VectorElement.h"
#include "ml/inference/Engine.h"

#include <sstream>
#include <stdexcept>

namespace
{
	using namespace Quorvane;
	using namespace Quorvane::ML;

	const char* fixtureId()
	{
		return "Quorvane.TestEngine";
	}

	class AffineTestEngine : public Engine
	{
	public:
		AffineTestEngine()
		    : Engine("affine")
		{
		}

		void init(const Properties& properties) override
		{
			Engine::init(properties);
			const Properties& extra = config().engineSpecificProperties;
			extra.param("OutputChannels", m_outputChannels);
			extra.param("OutputKind", m_outputKind);
			extra.param("Fail", m_fail);
			loadModel();
		}

		void onModelFileChanged() override { loadModel(); }

		std::string framework() const override { return "test"; }
		bool isModelLoaded() const override { return m_loaded; }

		DataItem predict(const DataItem& item) override
		{
			checkInputFields(item);
			if (!m_loaded)
				throw std::runtime_error("affine engine: no model loaded from '" + p_modelFile.value() + "'");
			if (m_fail == "throw")
				throw std::runtime_error("affine engine: failure on request");
			const auto& inputs = config().p_inputFields.value();
			const auto* input = item.get<SISBasedElement>(inputs.empty() ? std::string() : inputs.front());
			if (!input || !input->sis() || input->sis()->empty())
				throw std::runtime_error("affine engine: the first input field holds no images");
			const SharedImageSet& in = *input->sis();
			const Eigen::Vector3i size = in.get(0)->descriptor().dimensions();
			QV_LOG_DEBUG("ML.TestEngine", "affine engine: {} frames of {}x{}x{}", in.size(), size[0], size[1], size[2]);

			std::vector<std::string> outputs = config().p_outputFields.value();
			if (m_fail == "missing_fields" && !outputs.empty())
				outputs.pop_back();
			DataItem result;
			for (size_t k = 0; k < outputs.size(); ++k)
				result.set(outputs[k], affine(in, m_offset + double(k)));
			if (m_fail != "missing_fields")
				checkOutputFields(result);
			return result;
		}

	private:
		void loadModel()
		{
			m_loaded = false;
			const auto bytes = loadModelArtifact();
			if (!bytes)
				return;
			std::istringstream text(bytes->toString());
			m_loaded = static_cast<bool>(text >> m_scale >> m_offset);
		}

		std::shared_ptr<DataElement> affine(const SharedImageSet& in, double offset) const
		{
			auto out = std::make_shared<SharedImageSet>();
			KeypointSet keypoints;
			for (int f = 0; f < in.size(); ++f)
			{
				const SharedImage& frame = *in.get(f);
				const int inChannels = frame.descriptor().channels;
				const int outChannels = m_outputChannels > 0 ? m_outputChannels : inChannels;
				std::vector<size_t> channels;
				for (int c = 0; c < outChannels; ++c)
					channels.push_back(size_t(c % inChannels));
				const auto x = ImageMath::makeArray(frame).swizzle(channels);
				if (m_outputKind == "keypoints")
				{
					const Eigen::VectorXd mean = x.sum() / double(frame.descriptor().numberOfPixels());
					KeypointSet::Frame points;
					for (int c = 0; c < outChannels; ++c)
						points.push_back({Eigen::Vector3d(m_scale * mean[c] + offset, c, 0.0)});
					keypoints.points.push_back(std::move(points));
					continue;
				}
				if (m_outputKind == "vector")
				{
					const Eigen::VectorXd mean = x.sum() / double(frame.descriptor().numberOfPixels());
					auto image = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 1, 1, 1, outChannels));
					for (int c = 0; c < outChannels; ++c)
						static_cast<float*>(image->mem()->data())[c] = float(m_scale * mean[c] + offset);
					out->add(image);
					continue;
				}
				std::unique_ptr<SharedImage> image = (x * m_scale + offset).evaluateIntoImage<float>();
				image->setMatrixToWorld(frame.matrixToWorld());
				image->setSpacing(frame.descriptor().spacing, frame.descriptor().isMetric);
				out->add(std::shared_ptr<SharedImage>(std::move(image)));
			}
			if (m_outputKind == "keypoints")
				return std::make_shared<KeypointsElement>(std::move(keypoints));
			if (m_outputKind == "vector")
				return std::make_shared<VectorElement>(std::move(out));
			return std::make_shared<ImageElement>(std::move(out));
		}

		double m_scale = 1.0;
		double m_offset = 0.0;
		bool m_loaded = false;
		int m_outputChannels = 0;
		std::string m_outputKind = "image";
		std::string m_fail = "none";
	};

	class GraphEchoTestEngine : public Engine
	{
	public:
		GraphEchoTestEngine()
		    : Engine("graph_echo")
		{
		}

		void init(const Properties& properties) override
		{
			Engine::init(properties);
			config().engineSpecificProperties.param("Variant", m_variant);
		}
		std::string framework() const override { return "test"; }
		bool isModelLoaded() const override { return true; }

		DataItem predict(const DataItem& item) override
		{
			checkInputFields(item);
			DataItem result;
			for (const std::string& field : config().p_outputFields.value())
			{
				const bool edges = field == "edgePrediction";
				const auto* source = item.get<TensorSetElement>(edges ? "edge_attr" : "x");
				if (!source || !source->tensor(0))
					throw std::runtime_error("graph_echo engine: no input tensor for " + field);
				const Tensor& t = *source->tensor(0);
				const std::vector<float> values = t.toFloatVector().value_or(std::vector<float>{});
				std::vector<size_t> shape = t.shape();
				std::shared_ptr<Tensor> answer = std::make_shared<Tensor>(shape, values.data());
				if (!edges && m_variant == "int64")
				{
					const std::vector<int64_t> ints(values.begin(), values.end());
					answer = std::make_shared<Tensor>(shape, ints.data());
				}
				else if (!edges && m_variant == "short" && !shape.empty() && shape[0] > 0)
				{
					shape[0] -= 1;
					answer = std::make_shared<Tensor>(shape, values.data());
				}
				else if (!edges && m_variant == "rank3")
				{
					shape.push_back(1);
					answer = std::make_shared<Tensor>(shape, values.data());
				}
				if (!edges && m_variant == "empty_set")
					result.set(field, std::make_shared<TensorSetElement>(std::make_shared<TensorSet>()));
				else
					result.set(field, std::make_shared<TensorSetElement>(answer));
			}
			return result;
		}

	private:
		std::string m_variant;
	};

	class TestEnginePlugin : public PluginBase
	{
	public:
		std::string author() const override { return "Quorvane test fixture"; }
		std::string description() const override { return "Registers the deterministic test engines \"affine\" and \"graph_echo\""; }
		std::vector<std::string> dependencies() const override { return {"Quorvane.ML"}; }
		int init() override
		{
			getCppEngineFactory()->registerType<AffineTestEngine>("affine",
			                                                      [](const Properties& properties)
			                                                      {
				                                                      auto engine = std::make_unique<AffineTestEngine>();
				                                                      engine->init(properties);
				                                                      return engine;
			                                                      });
			getCppEngineFactory()->registerType<GraphEchoTestEngine>("graph_echo",
			                                                         [](const Properties& properties)
			                                                         {
				                                                         auto engine = std::make_unique<GraphEchoTestEngine>();
				                                                         engine->init(properties);
				                                                         return engine;
			                                                         });
			return 0;
		}
	};

	PluginAutoRegistrationGuard g_guard(&fixtureId);
} // namespace

extern "C"
{
	__attribute__((visibility("default"))) const char* quorvanePluginDescriptor =
	    "__QUORVANE_PLUGIN_V2_MAGIC_STRING__|hostversion=4.4.4|buildflags=test|pluginversion=1.0";

	__attribute__((visibility("default"))) const char* quorvanePluginId()
	{
		return fixtureId();
	}

	__attribute__((visibility("default"))) Quorvane::PluginBase* quorvaneCreatePlugin()
	{
		return new TestEnginePlugin;
	}
}
