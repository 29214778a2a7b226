// The image-math evaluator on the GPU: an expression's own GLSL text, wrapped in a fragment program that
// draws once per slice into the target's texture and stores by the target's pixel rule.

#include "host/core/Log.h"
#include "host/gl/ContextManager.h"
#include "host/gl/GlImage.h"
#include "host/gl/GlInternal.h"
#include "host/gl/InstanceManager.h"
#include "host/gl/Program.h"
#include "host/gl/Sampler.h"
#include "host/imagemath/GpuEvaluator.h"
#include "host/imagemath/Noise.h"
#include "host/imaging/SharedImage.h"

#include <fmt/core.h>

#include <algorithm>
#include <set>
#include <unordered_map>

namespace Quorvane
{
	namespace GL
	{
		namespace
		{
			using ImageMath::GlExprInterface;
			using ImageMath::internal::LoopShape;

			/// The compiled expression programs of one context, by their source text.
			class ExpressionPrograms : public InstanceManager<ExpressionPrograms>
			{
			public:
				ImageProgram& get(const std::string& source)
				{
					auto it = m_programs.find(source);
					if (it != m_programs.end())
						return *it->second;
					// Distinct expressions are few in practice; a runaway generator must not grow this forever.
					if (m_programs.size() >= 512)
						m_programs.clear();
					auto program = ImageProgram::fromSource("image-math expression", source);
					return *m_programs.emplace(source, std::move(program)).first->second;
				}
				const Sampler& sampler(ImageMath::MagFilter filter)
				{
					Sampler& s = filter == ImageMath::MagFilter::Linear ? m_linear : m_nearest;
					s.setFilter(filter == ImageMath::MagFilter::Linear ? Sampler::Linear : Sampler::Nearest);
					return s;
				}

			private:
				std::unordered_map<std::string, std::unique_ptr<ImageProgram>> m_programs;
				Sampler m_nearest;
				Sampler m_linear;
			};

			struct ProgramSink : ImageMath::UniformSink
			{
				explicit ProgramSink(Program& p)
				    : program(p)
				{
				}
				void setUniform(const std::string& name, double value) override { program.setArgument(name, value); }
				void setUniform(const std::string& name, int value) override { program.setArgument(name, value); }
				void setUniform(const std::string& name, unsigned value) override { program.setArgument(name, value); }
				void setUniform(const std::string& name, const Eigen::VectorXd& value) override { program.setArgument(name, value); }
				void setUniform(const std::string& name, const Eigen::Matrix4d& value) override { program.setArgument(name, value); }
				Program& program;
			};

			const char kLetters[] = "xyzw";

			/// The fragment program of an expression: its value at the fragment's loop position, mapped to stored
			/// numbers (unless raw) and written to the listed channels of the output.
			std::string composeProgram(const GlExprInterface& e, const LoopShape& shape, bool raw, const std::vector<int>& channels)
			{
				std::string uniforms, variables;
				e.getUniformDefinitionList(uniforms);
				e.getVariableDefinitionList(variables);
				const bool is3D = shape.slices > 1;
				std::string source = "uniform mat4 qv_outputToLoop;\nuniform vec3 qv_loopSize;\n";
				if (!raw)
					source += "uniform float qv_targetShift;\nuniform float qv_targetScale;\n";
				source += uniforms;
				source += "vec3 qv_pixel;\n";
				source += is3D ? "vec3 qv_texCoord;\n" : "vec2 qv_texCoord;\n";
				source += ImageMath::internal::glslSupportFunctions();
				source += ImageMath::Noise::glslFunctions();
				source += "void main()\n{\n";
				source += "\tqv_pixel = floor((qv_outputToLoop * vec4(qv_outputPixel(), 1.0)).xyz + 0.5);\n";
				source +=
				    is3D ? "\tqv_texCoord = (qv_pixel + 0.5) / qv_loopSize;\n" : "\tqv_texCoord = ((qv_pixel + 0.5) / qv_loopSize).xy;\n";
				source += variables;
				source += "\tvec4 qv_value = " + e.evalString(false) + ";\n";
				if (!raw)
					source += "\tqv_value = (qv_value + qv_targetShift) * qv_targetScale;\n";
				std::string to, from;
				for (size_t c = 0; c < channels.size(); ++c)
				{
					to += kLetters[channels[c]];
					from += kLetters[c];
				}
				source += "\tqv_fragColor = vec4(0.0);\n\tqv_fragColor." + to + " = qv_value." + from + ";\n}\n";
				return source;
			}

			/// Whether a leaf over the image being written reads only texels that the draw leaves alone or that
			/// only the fragment writing them reads (GL defines both); otherwise it reads a copy.
			bool readsTargetSafely(const ImageMath::internal::GlImageBinding& b, const ImageDescriptor& d, const ImageMath::GlTarget& t)
			{
				if (!b.block)
					return !t.block && b.filter == ImageMath::MagFilter::Nearest; // each fragment reads its own texel
				if (b.wrap != ImageMath::Wrap::ClampToEdge && b.wrap != ImageMath::Wrap::ClampToBorder)
					return false;
				const Eigen::Vector3i dims = d.dimensions();
				const Eigen::Vector3i writtenLo = t.block ? t.offset : Eigen::Vector3i::Zero();
				const Eigen::Vector3i writtenHi = t.block ? Eigen::Vector3i(t.offset + t.size) : dims;
				for (int a = 0; a < 3; ++a)
				{
					const int lo = std::clamp(b.blockOffset[a], 0, dims[a] - 1);
					const int hi = std::clamp(b.blockOffset[a] + b.blockSize[a] - 1, 0, dims[a] - 1);
					if (hi < writtenLo[a] || lo >= writtenHi[a])
						return true; // disjoint along this axis
				}
				return false;
			}

			/// Confines the draws of its lifetime to the listed channels; every channel is writable again afterwards,
			/// also when the program fails to compile, to take its arguments or to draw.
			class ColourMask
			{
			public:
				explicit ColourMask(const std::vector<int>& channels)
				{
					GLboolean mask[4] = {GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE};
					for (int c : channels)
						mask[c] = GL_TRUE;
					glColorMaski(0, mask[0], mask[1], mask[2], mask[3]);
				}
				~ColourMask() { glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE); }
				ColourMask(const ColourMask&) = delete;
				ColourMask& operator=(const ColourMask&) = delete;
			};

			/// Runs an expression into `target` over `region`, reading the textures of its images. A leaf over the
			/// image being written reads a copy of it unless it reads the texture safely as it is.
			class ExpressionRun
			{
			public:
				/// Collects the textures of the expression's images; false when one cannot go to the GPU.
				bool prepare(const GlExprInterface& e, const ImageMath::GlTarget* written)
				{
					const SharedImage* targetImage = written ? written->image : nullptr;
					try
					{
						for (const auto& b : e.images())
						{
							if (!b.image || !m_seen.insert(b.name).second)
								continue;
							auto* source = const_cast<SharedImage*>(b.image);
							const Texture* texture = &GlImage::of(*source)->texture();
							if (source == targetImage && readsTargetSafely(b, source->descriptor(), *written))
								m_readsTarget = true;
							else if (source == targetImage)
							{
								if (!m_targetCopy)
									m_targetCopy = std::static_pointer_cast<GlImage>(GlImage::of(*source)->clone());
								texture = &m_targetCopy->texture();
							}
							m_textures.push_back({b.name, texture, b.filter});
						}
					}
					catch (const std::exception& ex)
					{
						QV_LOG_DEBUG("GL", "Image math stays on the CPU: {}", ex.what());
						return false;
					}
					return true;
				}

				void run(const GlExprInterface& e, const LoopShape& shape, const Eigen::Matrix4d& outputToLoop, bool raw,
				         const ImageDescriptor& targetDescriptor, const std::vector<int>& channels, Texture& target,
				         const ImageProgram::Cuboid& region)
				{
					const ColourMask mask(channels);
					ExpressionPrograms& programs = ExpressionPrograms::instance();
					ImageProgram& program = programs.get(composeProgram(e, shape, raw, channels));
					ProgramSink sink(program);
					e.setArguments(sink, "");
					program.setArgument("qv_outputToLoop", outputToLoop);
					program.setArgument("qv_loopSize", Eigen::Vector3d(shape.width, shape.height, shape.slices));
					if (!raw)
					{
						program.setArgument("qv_targetShift", targetDescriptor.shift);
						program.setArgument("qv_targetScale", targetDescriptor.scale);
					}
					for (const auto& t : m_textures)
						program.setArgument(t.name, *t.texture, &programs.sampler(t.filter));
					try
					{
						program.compute(target, region, m_readsTarget);
					}
					catch (...)
					{
						program.unbindImages();
						throw;
					}
					program.unbindImages();
					program.disable();
				}

			private:
				struct Bound
				{
					std::string name;
					const Texture* texture;
					ImageMath::MagFilter filter;
				};
				std::set<std::string> m_seen;
				std::vector<Bound> m_textures;
				std::shared_ptr<GlImage> m_targetCopy;
				bool m_readsTarget = false;
			};

			/// Names the expression's leaves afresh: a program's text and its uniforms come from one naming pass.
			void nameLeaves(const GlExprInterface& e)
			{
				ImageMath::internal::GlNames names;
				ImageMath::internal::GlCounters counters;
				e.tagAndAssignNames(names, counters, "");
			}

			class GlEvaluator final : public ImageMath::GpuEvaluator
			{
			public:
				bool isContextCurrent() const override { return ContextManager::hasCurrent(); }

				bool assignGl(const ImageMath::GlTarget& t, const GlExprInterface& e) override
				{
					if (!t.image || !ContextManager::hasCurrent())
						return false;
					SharedImage& image = *t.image;
					const ImageDescriptor d = image.descriptor();
					// An expression that may run on either device runs where its target already lives.
					if (e.deviceStrategy() != ImageMath::GPU && t.strategy != ImageMath::GPU && !image.hasGl())
						return false;
					if (!GlImage::supports(d.pixelType, d.channels))
						return false;

					ImageMath::internal::BlockGeometry g;
					ImageProgram::Cuboid region;
					if (t.block)
					{
						for (int a = 0; a < 3; ++a)
							if (t.offset[a] < 0 || t.size[a] < 1 || t.offset[a] + t.size[a] > d.dimensions()[a])
								return false;
						g = ImageMath::internal::BlockGeometry::make(t.offset, t.size);
						region = ImageProgram::Cuboid{t.offset, t.size};
					}
					else
						g = ImageMath::internal::BlockGeometry::make(Eigen::Vector3i::Zero(), d.dimensions());
					const LoopShape shape = g.loopShape();

					std::vector<int> channels = t.channels;
					if (channels.empty())
						for (int c = 0; c < d.channels; ++c)
							channels.push_back(c);
					// Repeated or missing channels are left to the CPU, which writes them in order or refuses them.
					if (std::set<int>(channels.begin(), channels.end()).size() != channels.size())
						return false;
					for (int c : channels)
						if (c < 0 || c >= d.channels)
							return false;
					try
					{
						e.validate(shape, static_cast<int>(channels.size()));
					}
					catch (const std::exception&)
					{
						return false; // the CPU loop reports the same fault
					}

					nameLeaves(e);
					ExpressionRun run;
					if (!run.prepare(e, &t))
						return false;
					GlImage* out = nullptr;
					try
					{
						const bool partial = t.block || static_cast<int>(channels.size()) != d.channels;
						out = partial ? GlImage::of(image).get() : dynamic_cast<GlImage*>(image.glForOverwrite());
						if (!out)
							return false;
					}
					catch (const std::exception& ex)
					{
						QV_LOG_DEBUG("GL", "Image math stays on the CPU: {}", ex.what());
						return false;
					}

					// Image pixel (x, y, z) to loop position: loop axis a runs along image axis order[a].
					Eigen::Matrix4d outputToLoop = Eigen::Matrix4d::Zero();
					for (int a = 0; a < 3; ++a)
					{
						outputToLoop(a, g.order[a]) = 1.0;
						outputToLoop(a, 3) = -g.offset[g.order[a]];
					}
					outputToLoop(3, 3) = 1.0;
					run.run(e, shape, outputToLoop, t.raw, d, channels, out->texture(), region);
					image.setDirtyGl();
					return true;
				}

				bool reduceGl(const GlExprInterface& e, ImageMath::ReduceOp op, Eigen::VectorXd& result,
				              std::vector<Eigen::Vector4i>* locations) override
				{
					if (!ContextManager::hasCurrent())
						return false;
					// Reduced here only when the pixels already live on the GPU (or the expression insists).
					bool onGpu = e.deviceStrategy() == ImageMath::GPU;
					for (const auto& b : e.images())
						onGpu = onGpu || (b.image && b.image->isGlNewer());
					if (!onGpu)
						return false;
					const ImageDescriptor d = e.imgDesc();
					const LoopShape shape{d.width, d.height, d.slices};
					int channels = 0;
					try
					{
						channels = e.validate(shape, -1);
					}
					catch (const std::exception&)
					{
						return false;
					}
					if (channels < 1 || channels > 4 || shape.width < 1 || shape.height < 1 || shape.slices < 1)
						return false;

					nameLeaves(e);
					ExpressionRun run;
					if (!run.prepare(e, nullptr))
						return false;
					Texture values(shape.width, shape.height, shape.slices, channels, PixelType::Float);
					std::vector<int> all;
					for (int c = 0; c < channels; ++c)
						all.push_back(c);
					run.run(e, shape, Eigen::Matrix4d::Identity(), true, d, all, values, ImageProgram::Cuboid());

					std::vector<float> texels(size_t(shape.width) * shape.height * shape.slices * channels);
					static const GLenum formats[] = {GL_RED, GL_RG, GL_RGB, GL_RGBA};
					glGetTextureImage(values.id(), 0, formats[channels - 1], GL_FLOAT, static_cast<GLsizei>(texels.size() * sizeof(float)),
					                  texels.data());
					internal::checkError("image-math reduction");
					result = ImageMath::internal::reduceValues(texels.data(), shape, channels, op, locations);
					return true;
				}
			};
		} // namespace

		void installGpuWarp(); // GlWarp.cpp

		void installGpuBackends()
		{
			installGpuWarp();
			ImageMath::GpuEvaluator::install(std::make_shared<GlEvaluator>());
			GpuImage::setFactory([](const ImageDescriptor& d) -> std::shared_ptr<GpuImage> { return std::make_shared<GlImage>(d); });
		}
	} // namespace GL
} // namespace Quorvane
