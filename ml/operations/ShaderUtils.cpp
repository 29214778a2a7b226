/*
 * Draws an operation shader over every image of a set and keeps the built programs for reuse. For
 * each image, invoke builds the define text, asks the cache for the matching program, binds the
 * input, lets the caller's function set the uniforms and draws into the output image of the same
 * index. The output images must already exist, one per input, and the same set is handed back.
 */
#include "ml/operations/ShaderUtils.h"

#include "host/gl/ContextManager.h"
#include "host/gl/GlImage.h"
#include "host/imaging/SharedImageSet.h"

#include <stdexcept>

namespace Quorvane::ML::ShaderUtils
{
	OperationShaderCache::~OperationShaderCache() = default;

	GL::ImageProgram* OperationShaderCache::getProgram(const std::string& name, const std::string& defines)
	{
		CacheElem key{name, defines};
		auto it = m_programs.find(key);
		if (it != m_programs.end())
			return it->second.get();
		auto program = std::make_unique<GL::ImageProgram>(name, defines, false, 0, 2);
		// The raw pointer is taken before the move and stays valid when the map grows, because the
		// map owns the program through a unique_ptr.
		GL::ImageProgram* raw = program.get();
		m_programs.emplace(std::move(key), std::move(program));
		return raw;
	}

	std::string shaderDefines(bool is3D, int channels, const std::string& operationDefines)
	{
		// A define ends with its line, hence the newline after the count: 4 channels give "#define
		// NUMCHANS 4", and the operation's defines start on the next line.
		return GL::ImageProgram::genericSamplerDefine(is3D) + "#define NUMCHANS " + std::to_string(channels) + "\n" + operationDefines;
	}

	namespace detail
	{
		std::unique_ptr<SharedImageSet> invoke(const SharedImageSet& input, std::unique_ptr<SharedImageSet> output,
		                                       const std::string& shader, const std::string& defines,
		                                       const std::function<void(GL::Program&)>& setUniforms)
		{
			// Comes before the context check, so an empty input or a count mismatch yields null
			// even without a context.
			if (input.empty() || !output || output->size() != input.size())
				return nullptr;
			if (!GL::ContextManager::hasCurrent())
				throw std::runtime_error("The operation shader " + shader + " needs a current OpenGL context");

			for (int i = 0; i < input.size(); ++i)
			{
				const SharedImage& in = *input.get(i);
				SharedImage& out = *output->get(i);
				out.setMatrix(in.matrix());
				out.setSpacing(in.descriptor().spacing, in.descriptor().isMetric);
			}

			OperationShaderCache& cache = OperationShaderCache::instance();
			for (int i = 0; i < input.size(); ++i)
			{
				SharedImage& in = *input.get(i);
				SharedImage& out = *output->get(i);
				// Each image gets the program of its own shape, so a set of mixed images is drawn correctly.
				const ImageDescriptor& d = in.descriptor();
				GL::ImageProgram& program = *cache.getProgram(shader, shaderDefines(d.dimension() == 3, d.channels, defines));
				auto* target = dynamic_cast<GlImage*>(out.glForOverwrite());
				if (!target)
					throw std::runtime_error("The output of the operation shader " + shader + " has no GL image");
				program.enable();
				// setUniforms is the caller's code and may throw; the program is then unbound and
				// disabled before the exception travels on, as after a normal draw.
				try
				{
					program.setArgument("u_image", *GlImage::of(in));
					setUniforms(program);
					program.compute(*target);
				}
				catch (...)
				{
					program.unbindImages(true);
					program.disable();
					throw;
				}
				program.unbindImages(true);
				program.disable();
				out.setDirtyGl();
			}
			return output;
		}
	} // namespace detail
} // namespace Quorvane::ML::ShaderUtils
