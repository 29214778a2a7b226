// The GPU twin of the CPU affine warp (ImageWarping): one program per context and texture kind, reading the
// input through a sampler that carries the warp's wrap mode, border and filter, so that the texture unit does
// what the CPU sampling does by hand.
#include "host/gl/ContextManager.h"
#include "host/gl/GlImage.h"
#include "host/gl/InstanceManager.h"
#include "host/gl/Program.h"
#include "host/gl/Sampler.h"
#include "host/imaging/SharedImage.h"
#include "host/imaging/algorithms/ImageWarping.h"

#include <memory>

namespace Quorvane
{
	namespace GL
	{
		namespace
		{
			const char* const kWarpSource = R"(
uniform mat4 u_outToIn;
uniform vec3 u_inSize;
uniform SAMPLER u_image;
void main()
{
	// Output pixel -> input pixel -> input texture coordinate of that position.
	vec3 p = (u_outToIn * vec4(qv_outputPixel(), 1.0)).xyz;
	qv_fragColor = texture(u_image, COORD((p + 0.5) / u_inSize));
}
)";

			class WarpPrograms : public InstanceManager<WarpPrograms>
			{
			public:
				ImageProgram& get(bool is3D)
				{
					std::unique_ptr<ImageProgram>& p = is3D ? m_3d : m_2d;
					if (!p)
						p = ImageProgram::fromSource("affine warp", kWarpSource, ImageProgram::genericSamplerDefine(is3D));
					return *p;
				}

			private:
				std::unique_ptr<ImageProgram> m_2d, m_3d;
			};

			class GlWarp : public ImageWarping::GpuWarp
			{
			public:
				std::shared_ptr<GpuImage> warpAffine(SharedImage& input, const ImageDescriptor& grid, const Eigen::Matrix4d& outToIn,
				                                     const ImageWarping::Sampling& sampling) override
				{
					const ImageDescriptor& d = input.descriptor();
					if (!ContextManager::hasCurrent() || !GlImage::supports(d.pixelType, d.channels))
						return nullptr;
					const std::shared_ptr<GlImage> in = GlImage::of(input);
					ImageDescriptor od = d;
					od.setDimensions(grid.dimensions());
					od.spacing = grid.spacing;
					od.isMetric = grid.isMetric;
					auto out = std::make_shared<GlImage>(od);

					Sampler sampler;
					sampler.setFilter(sampling.nearest ? Sampler::Nearest : Sampler::Linear);
					sampler.setWrap(static_cast<Sampler::Wrap>(sampling.wrap));
					// The border is given as intensities; texels hold stored values.
					Eigen::Vector4f border = Eigen::Vector4f::Zero();
					for (int c = 0; c < d.channels && c < 4; ++c)
						border[c] = float(d.valueToStorage(sampling.border[c]));
					sampler.setBorderColor(border);

					ImageProgram& program = WarpPrograms::instance().get(in->texture().is3D());
					program.enable();
					program.setArgument("u_outToIn", outToIn);
					program.setArgument("u_inSize", d.dimensions().cast<double>());
					program.setArgument("u_image", *in, &sampler);
					program.compute(*out);
					program.unbindImages(true);
					program.disable();
					return out;
				}
			};
		} // namespace

		void installGpuWarp()
		{
			ImageWarping::installGpuWarp(std::make_shared<GlWarp>());
		}
	} // namespace GL
} // namespace Quorvane
