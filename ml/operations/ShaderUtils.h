#pragma once

#include "host/gl/InstanceManager.h"
#include "host/gl/Program.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

namespace Quorvane
{
	class SharedImageSet;
}

namespace Quorvane::ML::ShaderUtils
{
	/// The compiled programs of the operation shaders, once per GL context and per define text: a shader used on
	/// images of another channel count or dimensionality gets a program of its own. Reached through the host's
	/// per-context instances (OperationShaderCache::instance()); programs live as long as the cache.
	class OperationShaderCache : public GL::InstanceManager<OperationShaderCache>
	{
	public:
		struct CacheElem
		{
			std::string name;
			std::string defines;
			bool operator==(const CacheElem& other) const { return name == other.name && defines == other.defines; }
		};
		struct CacheElemHasher
		{
			size_t operator()(const CacheElem& key) const
			{
				const uint64_t n = std::hash<std::string>()(key.name), d = std::hash<std::string>()(key.defines);
				return static_cast<size_t>((n ^ (d << 1)) >> 1);
			}
		};

		~OperationShaderCache() override;

		/// The program of the shader resource (such as "QuorvaneML/ArgMaxOperation.frag") with the complete
		/// define text, compiled on the first request. A failing build throws and leaves the cache as it was.
		GL::ImageProgram* getProgram(const std::string& name, const std::string& defines);
		size_t size() const { return m_programs.size(); }

	private:
		std::unordered_map<CacheElem, std::unique_ptr<GL::ImageProgram>, CacheElemHasher> m_programs;
	};

	/// The defines ahead of an operation shader run on an image of this dimensionality and channel count: the
	/// generic sampler define, "#define NUMCHANS <channels>" and the operation's own defines, in this order.
	std::string shaderDefines(bool is3D, int channels, const std::string& operationDefines);

	namespace detail
	{
		std::unique_ptr<SharedImageSet> invoke(const SharedImageSet& input, std::unique_ptr<SharedImageSet> output,
		                                       const std::string& shader, const std::string& defines,
		                                       const std::function<void(GL::Program&)>& setUniforms);
	}

	/// Runs an operation shader once per image: image i of the input is bound as "u_image", the uniforms are set
	/// in the order given, and the program draws into image i of the output, which the caller filled with GL
	/// images of the wanted type and channels. Output images take the matrix and spacing of their input images.
	/// Null (and the output dropped) for an empty input or an output with another number of images. Needs a
	/// current GL context: without one it throws std::runtime_error before any GL call.
	template <typename... Values>
	std::unique_ptr<SharedImageSet> invokeGLShader(const SharedImageSet& input, std::unique_ptr<SharedImageSet> output,
	                                               const std::string& shader, const std::string& defines,
	                                               std::pair<std::string, Values>... uniforms)
	{
		return detail::invoke(input, std::move(output), shader, defines,
		                      [&](GL::Program& program) { (program.setArgument(uniforms.first, uniforms.second), ...); });
	}
} // namespace Quorvane::ML::ShaderUtils
