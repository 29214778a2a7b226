// A plug-in library that registers deterministic inference engines, "affine" and "neighbourhood", for the tests of
// the inference road. It is loaded like any other plug-in and registers its engines in the ML plug-in's native
// engine factory.
//
// The engine's model file holds two numbers, a scale s and an offset o. Output field k (of the engine block's
// OutputFields) of every frame is s·x + o + k of the first input field x, as a float image of the input's
// geometry; output channel c reads input channel c mod the input's channels. Keys of the engine block:
//   OutputChannels  channels of every output (default: those of the input)
//   OutputKind      "image" (default), "vector" (one value per channel: s·mean + o + k) or "keypoints" (one
//                   keypoint per channel c at (s·mean + o + k, c, 0))
//   Fail            "none" (default), "missing_fields" (the last output field is left out), "drop_frame" (the last
//                   frame of every output is left out) or "throw"
// Every call logs "affine engine: <frames> frames of <width>x<height>x<slices>" at debug level under "ML.TestEngine".
//
// The "neighbourhood" engine stands for a dense-descriptor network: its value at an output pixel depends only on a
// small neighbourhood of the input, so cutting an image into blocks with margins of at least the radius changes
// nothing. Its model file holds the radius r and the downsampling s. Frames must be float; output frame sizes are
// floor(size / s) per axis (at least 1), spacing times s. With X' = s·X, channel 0 of output pixel X is
//   sum over d in [-r, r]^3 (d_z = 0 in frames of one slice) of w(d) · x(clamp(X' + d), channel 0),
//   w(d) = 1 + (d_x + r) + k·(d_y + r) + k²·(d_z + r), k = 2r + 1,
// coordinates clamped to the frame; output channel c >= 1 is x(X', c) (a mask channel passes through). Keys:
//   Fail  "none" (default), "drop_frame" (the last frame is left out), "throw_on_second_call" (throws on every
//         call after the first) or "double_output" (double images)
// Every call logs "neighbourhood engine: <frames> frames of <width>x<height>x<slices>" like the affine engine.
//
// A third engine, "graph_echo", answers graph-network inputs: every output field is a copy of the float tensor "x"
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
#include "ml/data/Tensor.h"
#include "ml/data/TensorSet.h"
#include "ml/elements/ImageElement.h"
#include "ml/elements/KeypointsElement.h"
#include "ml/elements/SISBasedElement.h"
#include "ml/elements/TensorSetElement.h"
#include "ml/elements/VectorElement.h"
#include "ml/inference/Engine.h"

#include <algorithm>
#include <istream>
#include <sstream>
#include <vector>
#include <stdexcept>

namespace
{
	using namespace Quorvane;
	using namespace Quorvane::ML;

	const char* fixtureId()
	{
		return "Quorvane.TestEngine";
	}

	/// The frames of a set but the last (sharing their pixels).
	std::unique_ptr<SharedImageSet> withoutLastFrame(const SharedImageSet& in)
	{
		auto out = std::make_unique<SharedImageSet>();
		for (int f = 0; f + 1 < in.size(); ++f)
			out->add(in.getShared(f));
		return out;
	}

	/// What the test engines share: a model file of numbers read when the engine is made and when the file changes,
	/// the keys of the engine block, and the checks and the debug line of every call.
	class TestEngine : public Engine
	{
	public:
		explicit TestEngine(const std::string& name)
		    : Engine(name)
		    , m_name(name)
		{
		}

		void init(const Properties& properties) override
		{
			Engine::init(properties);
			readKeys(config().engineSpecificProperties);
			loadModel();
		}
		void onModelFileChanged() override { loadModel(); }
		std::string framework() const override { return "test"; }
		bool isModelLoaded() const override { return m_loaded; }

	protected:
		virtual void readKeys(const Properties& extra) { extra.param("Fail", m_fail); }
		/// Reads the model's numbers; whether they make a model.
		virtual bool readModel(std::istream& text) = 0;
		/// Throws when the engine is to fail at this call.
		virtual void failOnRequest() {}

		/// The images of the first input field, after the checks of every call.
		const SharedImageSet& firstInput(const DataItem& item)
		{
			checkInputFields(item);
			if (!m_loaded)
				throw std::runtime_error(m_name + " engine: no model loaded from '" + p_modelFile.value() + "'");
			failOnRequest();
			const auto& inputs = config().p_inputFields.value();
			const auto* input = item.get<SISBasedElement>(inputs.empty() ? std::string() : inputs.front());
			if (!input || !input->sis() || input->sis()->empty())
				throw std::runtime_error(m_name + " engine: the first input field holds no images");
			const SharedImageSet& in = *input->sis();
			const Eigen::Vector3i size = in.get(0)->descriptor().dimensions();
			QV_LOG_DEBUG("ML.TestEngine", "{} engine: {} frames of {}x{}x{}", m_name, in.size(), size[0], size[1], size[2]);
			return in;
		}

		std::string m_fail = "none";

	private:
		void loadModel()
		{
			m_loaded = false;
			const auto bytes = loadModelArtifact();
			if (!bytes)
				return;
			std::istringstream text(bytes->toString());
			m_loaded = readModel(text);
		}

		std::string m_name;
		bool m_loaded = false;
	};

	class AffineTestEngine : public TestEngine
	{
	public:
		AffineTestEngine()
		    : TestEngine("affine")
		{
		}

		DataItem predict(const DataItem& item) override
		{
			const SharedImageSet& in = firstInput(item);
			std::vector<std::string> outputs = config().p_outputFields.value();
			if (m_fail == "missing_fields" && !outputs.empty())
				outputs.pop_back();
			DataItem result;
			const std::unique_ptr<SharedImageSet> fewer = m_fail == "drop_frame" ? withoutLastFrame(in) : nullptr;
			for (size_t k = 0; k < outputs.size(); ++k)
				result.set(outputs[k], affine(fewer ? *fewer : in, m_offset + double(k)));
			if (m_fail != "missing_fields")
				checkOutputFields(result);
			return result;
		}

	private:
		void readKeys(const Properties& extra) override
		{
			TestEngine::readKeys(extra);
			extra.param("OutputChannels", m_outputChannels);
			extra.param("OutputKind", m_outputKind);
		}
		bool readModel(std::istream& text) override { return static_cast<bool>(text >> m_scale >> m_offset); }
		void failOnRequest() override
		{
			if (m_fail == "throw")
				throw std::runtime_error("affine engine: failure on request");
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
		int m_outputChannels = 0;
		std::string m_outputKind = "image";
	};

	class NeighbourhoodTestEngine : public TestEngine
	{
	public:
		NeighbourhoodTestEngine()
		    : TestEngine("neighbourhood")
		{
		}

		DataItem predict(const DataItem& item) override
		{
			const SharedImageSet& in = firstInput(item);
			auto out = std::make_shared<SharedImageSet>();
			const int frames = m_fail == "drop_frame" ? in.size() - 1 : in.size();
			for (int f = 0; f < frames; ++f)
				out->add(describe(*in.get(f)));
			DataItem result;
			for (const std::string& name : config().p_outputFields.value())
				result.set(name, std::make_shared<ImageElement>(out));
			checkOutputFields(result);
			return result;
		}

	private:
		bool readModel(std::istream& text) override
		{
			return static_cast<bool>(text >> m_radius >> m_downsampling) && m_radius >= 0 && m_downsampling >= 1;
		}
		void failOnRequest() override
		{
			if (m_fail == "throw_on_second_call" && ++m_calls > 1)
				throw std::runtime_error("neighbourhood engine: failure on request");
		}

		std::shared_ptr<SharedImage> describe(const SharedImage& frame) const
		{
			const ImageDescriptor& d = frame.descriptor();
			if (d.pixelType != PixelType::Float)
				throw std::runtime_error("neighbourhood engine: frames must be float");
			const int r = m_radius, s = m_downsampling, k = 2 * r + 1;
			const int rz = d.slices > 1 ? r : 0;
			ImageDescriptor od(m_fail == "double_output" ? PixelType::Double : PixelType::Float, std::max(1, d.width / s),
			                   std::max(1, d.height / s), std::max(1, d.slices / s), d.channels);
			od.spacing = d.spacing * double(s);
			auto image = std::make_shared<SharedImage>(od, MemImage::Fill::Uninitialized);
			const auto* x = static_cast<const float*>(frame.mem()->data());
			void* target = image->mem()->data();
			// Per axis, the element offsets of the clamped neighbours of every output position: entry o · (2r + 1) + r + d
			// for neighbour d, so that the loop below only adds.
			const int64_t stride[3] = {d.channels, int64_t(d.width) * d.channels, int64_t(d.width) * d.height * d.channels};
			const int inSize[3] = {d.width, d.height, d.slices}, outSize[3] = {od.width, od.height, od.slices};
			std::vector<int64_t> offsets[3];
			for (int a = 0; a < 3; ++a)
				for (int o = 0; o < outSize[a]; ++o)
					for (int n = -r; n <= r; ++n)
						offsets[a].push_back(std::clamp(o * s + n, 0, inSize[a] - 1) * stride[a]);
#pragma omp parallel for schedule(static)
			for (int z = 0; z < od.slices; ++z)
				for (int y = 0; y < od.height; ++y)
					for (int xo = 0; xo < od.width; ++xo)
						for (int c = 0; c < od.channels; ++c)
						{
							const int64_t* ox = &offsets[0][size_t(xo * k + r)];
							const int64_t* oy = &offsets[1][size_t(y * k + r)];
							const int64_t* oz = &offsets[2][size_t(z * k + r)];
							double v = 0.0;
							if (c > 0)
								v = x[*oz + *oy + *ox + c];
							else
								for (int dz = -rz; dz <= rz; ++dz)
									for (int dy = -r; dy <= r; ++dy)
										for (int dx = -r; dx <= r; ++dx)
											v += (1 + (dx + r) + k * (dy + r) + k * k * (dz + r)) * double(x[oz[dz] + oy[dy] + ox[dx]]);
							const size_t i = od.index(xo, y, z, c);
							if (od.pixelType == PixelType::Double)
								static_cast<double*>(target)[i] = v;
							else
								static_cast<float*>(target)[i] = float(v);
						}
			image->setDirtyMem();
			image->setMatrixToWorld(frame.matrixToWorld());
			return image;
		}

		int m_radius = 1;
		int m_downsampling = 1;
		int m_calls = 0;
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

	template <typename T> void registerEngine(const std::string& name)
	{
		getCppEngineFactory()->registerType<T>(name,
		                                       [](const Properties& properties)
		                                       {
			                                       auto engine = std::make_unique<T>();
			                                       engine->init(properties);
			                                       return engine;
		                                       });
	}

	class TestEnginePlugin : public PluginBase
	{
	public:
		std::string author() const override { return "Quorvane test fixture"; }
		std::string description() const override { return "Registers the deterministic test engines \"affine\", \"neighbourhood\" and \"graph_echo\""; }
		std::vector<std::string> dependencies() const override { return {"Quorvane.ML"}; }
		int init() override
		{
			registerEngine<AffineTestEngine>("affine");
			registerEngine<NeighbourhoodTestEngine>("neighbourhood");
			registerEngine<GraphEchoTestEngine>("graph_echo");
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
