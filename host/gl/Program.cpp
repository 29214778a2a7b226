/*
 * Compiles and links GLSL programs, records their active uniforms by name, and runs fragment
 * programs that draw into textures slice by slice. An image program's source is wrapped between a
 * header and a footer, so its main() is renamed and its result passes through a storing step that
 * follows the target's pixel type. Callers first set values and bind textures with setArgument,
 * then call compute(), and release the units with unbindImages(). The table of bindings links
 * these steps: it gives a sampler uniform its texture unit and lets compute() notice that the
 * target is also being read. Setting uniforms needs a current context but not an enabled program.
 */
#include "host/gl/Program.h"

#include "host/core/Resource.h"
#include "host/gl/ContextManager.h"
#include "host/gl/GlImage.h"
#include "host/gl/GlInternal.h"
#include "host/gl/Sampler.h"

#include <fmt/core.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace Quorvane
{
	namespace GL
	{
		namespace
		{
			// One triangle that covers the viewport; the fragments find their pixel from gl_FragCoord.
			const char* const kVertexSource = "#version 450 core\n"
			                                  "void main()\n"
			                                  "{\n"
			                                  "\tvec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);\n"
			                                  "\tgl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
			                                  "}\n";

			// What an image program's source sees ahead of its own lines, and the main() that stores its result.
			const char* const kImageHeader =
			    "uniform ivec3 qv_outputSize;\n"
			    "uniform int qv_slice;\n"
			    "uniform bool qv_storeInteger;\n"
			    "uniform vec2 qv_storeRange;\n"
			    "layout(location = 0) out vec4 qv_fragColor;\n"
			    "vec3 qv_outputPixel() { return vec3(floor(gl_FragCoord.xy), float(qv_slice)); }\n"
			    "vec3 qv_outputCoord() { return (qv_outputPixel() + 0.5) / vec3(qv_outputSize); }\n"
			    "vec4 qv_store(vec4 v)\n"
			    "{\n"
			    "\tif (!qv_storeInteger)\n"
			    "\t\treturn mix(v, vec4(0.0), equal(v, vec4(0.0)));\n"
			    "\tvec4 c = clamp(v, vec4(qv_storeRange.x), vec4(qv_storeRange.y));\n"
			    "\tvec4 t = trunc(c);\n"
			    "\tvec4 r = t + sign(c) * step(vec4(0.5), abs(c - t));\n"
			    "\treturn mix(r, vec4(0.0), isnan(v));\n"
			    "}\n"
			    // GLSL leaves the direction of halves to the device; in these programs round() takes them away from
			    // zero, as std::round does on the CPU, so that both compute the same numbers.
			    "float qv_roundHalfAway(float v) { float t = trunc(v); return t + sign(v) * step(0.5, abs(v - t)); }\n"
			    "vec2 qv_roundHalfAway(vec2 v) { vec2 t = trunc(v); return t + sign(v) * step(vec2(0.5), abs(v - t)); }\n"
			    "vec3 qv_roundHalfAway(vec3 v) { vec3 t = trunc(v); return t + sign(v) * step(vec3(0.5), abs(v - t)); }\n"
			    "vec4 qv_roundHalfAway(vec4 v) { vec4 t = trunc(v); return t + sign(v) * step(vec4(0.5), abs(v - t)); }\n"
			    "#define round(x) qv_roundHalfAway(x)\n"
			    "#define main qv_programMain\n";
			// Removes the renaming of main() so that the real entry point can be defined, which
			// calls the program's own main and then stores its result. The leading newline ends a
			// last source line that has none.
			const char* const kImageFooter = "\n#undef main\n"
			                                 "void main()\n"
			                                 "{\n"
			                                 "\tqv_programMain();\n"
			                                 "\tqv_fragColor = qv_store(qv_fragColor);\n"
			                                 "}\n";

			std::string infoLog(GLuint object, bool isProgram)
			{
				GLint length = 0;
				if (isProgram)
					glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
				else
					glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
				// The reported length counts the terminating NUL and is 0 when there is no log; at
				// least one byte keeps the buffer usable in both cases.
				std::string log(size_t(std::max(length, 1)), '\0');
				if (isProgram)
					glGetProgramInfoLog(object, length, nullptr, log.data());
				else
					glGetShaderInfoLog(object, length, nullptr, log.data());
				// Cuts the text at the first NUL, so the terminator does not end up in the
				// exception message.
				log.resize(log.find('\0') == std::string::npos ? log.size() : log.find('\0'));
				return log;
			}

			// Returns a shader object that the caller owns and must delete. On failure nothing is
			// left to delete.
			GLuint compile(GLenum stage, const std::string& source, const std::string& programName)
			{
				const GLuint shader = glCreateShader(stage);
				const char* text = source.c_str();
				glShaderSource(shader, 1, &text, nullptr);
				glCompileShader(shader);
				GLint ok = GL_FALSE;
				glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
				if (ok != GL_TRUE)
				{
					// The log belongs to the shader object, so it has to be fetched before the
					// object is deleted.
					const std::string log = infoLog(shader, false);
					glDeleteShader(shader);
					throw std::runtime_error(fmt::format("{}: the {} shader does not compile:\n{}", programName,
					                                     stage == GL_VERTEX_SHADER ? "vertex" : "fragment", log));
				}
				return shader;
			}

			// How many values setValues() must be given for a uniform of this type. Types not
			// listed count as 1, among them the scalars and samplers; setValues() rejects the
			// unsupported ones afterwards.
			int componentsOf(GLenum type)
			{
				switch (type)
				{
				case GL_FLOAT_VEC2:
				case GL_INT_VEC2:
				case GL_UNSIGNED_INT_VEC2:
				case GL_BOOL_VEC2:
					return 2;
				case GL_FLOAT_VEC3:
				case GL_INT_VEC3:
				case GL_UNSIGNED_INT_VEC3:
				case GL_BOOL_VEC3:
					return 3;
				case GL_FLOAT_VEC4:
				case GL_INT_VEC4:
				case GL_UNSIGNED_INT_VEC4:
				case GL_BOOL_VEC4:
					return 4;
				case GL_FLOAT_MAT3:
					return 9;
				case GL_FLOAT_MAT4:
					return 16;
				default:
					return 1;
				}
			}

			// Recognises sampler2D and sampler3D alone. Other sampler types, such as integer
			// samplers, are refused by setArgument() as no sampler and by setValues() as a type it
			// does not set.
			bool isSampler(GLenum type, bool& is3D)
			{
				is3D = type == GL_SAMPLER_3D;
				return type == GL_SAMPLER_2D || type == GL_SAMPLER_3D;
			}

			std::string sourceWithoutVersion(const std::string& source)
			{
				// The program writes its own version line first.
				const size_t start = source.find_first_not_of(" \t\r\n");
				// Only whitespace may precede the version line for it to be found here.
				if (start != std::string::npos && source.compare(start, 8, "#version") == 0)
				{
					const size_t end = source.find('\n', start);
					return end == std::string::npos ? std::string() : "\n" + source.substr(end + 1);
				}
				return source;
			}

			std::string imageSource(const std::string& source, const std::string& defines)
			{
				return "#version 450 core\n" + defines + (defines.empty() || defines.back() == '\n' ? "" : "\n") + kImageHeader +
				       "#line 1\n" + sourceWithoutVersion(source) + kImageFooter;
			}

			// Has to run before the first GL call of an operation, since GL functions need a
			// current context.
			void requireContext(const std::string& what)
			{
				if (!ContextManager::get().makeCurrent())
					throw std::runtime_error(what + ": " + ContextManager::get().status());
			}
		} // namespace

		// ---- Program -------------------------------------------------------------------------------------

		Program::Program(std::string name, const std::string& vertexSource, const std::string& fragmentSource)
		    : m_name(std::move(name))
		{
			requireContext(m_name);
			const GLuint vs = compile(GL_VERTEX_SHADER, vertexSource, m_name);
			GLuint fs = 0;
			try
			{
				// A failing fragment shader would leak the vertex shader, which no object owns
				// yet, hence the delete and rethrow.
				fs = compile(GL_FRAGMENT_SHADER, fragmentSource, m_name);
			}
			catch (...)
			{
				glDeleteShader(vs);
				throw;
			}
			m_id = glCreateProgram();
			glAttachShader(m_id, vs);
			glAttachShader(m_id, fs);
			glLinkProgram(m_id);
			// Deleting attached shaders merely flags them; GL keeps them until the program itself
			// goes, so no separate clean-up is needed later.
			glDeleteShader(vs);
			glDeleteShader(fs);
			GLint ok = GL_FALSE;
			glGetProgramiv(m_id, GL_LINK_STATUS, &ok);
			if (ok != GL_TRUE)
			{
				const std::string log = infoLog(m_id, true);
				// The destructor does not run when a constructor throws, so the program is deleted
				// here, after its log has been read.
				glDeleteProgram(m_id);
				throw std::runtime_error(fmt::format("{}: the program does not link:\n{}", m_name, log));
			}

			GLint count = 0, longest = 0;
			glGetProgramiv(m_id, GL_ACTIVE_UNIFORMS, &count);
			glGetProgramiv(m_id, GL_ACTIVE_UNIFORM_MAX_LENGTH, &longest);
			std::string buffer(size_t(std::max(longest, 1)), '\0');
			for (GLint i = 0; i < count; ++i)
			{
				GLint size = 0;
				GLenum type = 0;
				GLsizei length = 0;
				glGetActiveUniform(m_id, GLuint(i), GLsizei(buffer.size()), &length, &size, &type, buffer.data());
				std::string uniform = buffer.substr(0, size_t(length));
				// GL reports an array uniform as "weights[0]"; it is stored as "weights", the name
				// callers use. Its location is that of element 0.
				if (uniform.size() > 3 && uniform.compare(uniform.size() - 3, 3, "[0]") == 0)
					uniform.resize(uniform.size() - 3);
				m_uniforms[uniform] = Uniform{glGetUniformLocation(m_id, uniform.c_str()), type};
			}
		}

		Program::~Program()
		{
			// Handed to the layer's release function with its kind instead of being deleted
			// directly, as Sampler does with its object.
			internal::release(internal::ObjectKind::Program, m_id);
		}

		void Program::enable()
		{
			glUseProgram(m_id);
		}

		void Program::disable()
		{
			glUseProgram(0);
		}

		// All value overloads of setArgument end here, with doubles that are converted to the
		// declared type. Surplus values are ignored, too few throw. The setters below pass an
		// element count of 1, so for an array uniform just the first element is set.
		void Program::setValues(const std::string& name, const double* values, int count)
		{
			auto it = m_uniforms.find(name);
			if (it == m_uniforms.end())
				return;
			const Uniform& u = it->second;
			const int n = componentsOf(u.type);
			if (count < n)
				throw std::invalid_argument(fmt::format("{}: uniform '{}' needs {} values, got {}", m_name, name, n, count));
			// Sampler uniforms count as one component and so pass the check above; without this
			// test a number could reach a uniform that should hold a texture unit.
			bool is3D = false;
			if (isSampler(u.type, is3D))
				throw std::invalid_argument(fmt::format("{}: uniform '{}' is a sampler and takes an image", m_name, name));
			switch (u.type)
			{
			case GL_FLOAT:
			case GL_FLOAT_VEC2:
			case GL_FLOAT_VEC3:
			case GL_FLOAT_VEC4:
			case GL_FLOAT_MAT3:
			case GL_FLOAT_MAT4:
			{
				// Sixteen floats hold the largest case, a 4x4 matrix. GL_FALSE below means no
				// transposing, so the values are expected column by column.
				float f[16];
				for (int i = 0; i < n; ++i)
					f[i] = static_cast<float>(values[i]);
				if (u.type == GL_FLOAT_MAT3)
					glProgramUniformMatrix3fv(m_id, u.location, 1, GL_FALSE, f);
				else if (u.type == GL_FLOAT_MAT4)
					glProgramUniformMatrix4fv(m_id, u.location, 1, GL_FALSE, f);
				else if (u.type == GL_FLOAT)
					glProgramUniform1fv(m_id, u.location, 1, f);
				else if (u.type == GL_FLOAT_VEC2)
					glProgramUniform2fv(m_id, u.location, 1, f);
				else if (u.type == GL_FLOAT_VEC3)
					glProgramUniform3fv(m_id, u.location, 1, f);
				else if (u.type == GL_FLOAT_VEC4)
					glProgramUniform4fv(m_id, u.location, 1, f);
				break;
			}
			case GL_UNSIGNED_INT:
			case GL_UNSIGNED_INT_VEC2:
			case GL_UNSIGNED_INT_VEC3:
			case GL_UNSIGNED_INT_VEC4:
			{
				GLuint v[4];
				// Rounds to the nearest integer and saturates: -3 becomes 0, 2.5 becomes 3 and 5e9
				// becomes 4294967295.
				for (int i = 0; i < n; ++i)
					v[i] = values[i] <= 0.0 ? 0u : static_cast<GLuint>(std::min(std::llround(values[i]), (long long)UINT32_MAX));
				const decltype(glProgramUniform1uiv) setters[] = {glProgramUniform1uiv, glProgramUniform2uiv, glProgramUniform3uiv,
				                                                  glProgramUniform4uiv};
				// The table is ordered by component count, so a uvec3 (n = 3) uses entry 2.
				setters[n - 1](m_id, u.location, 1, v);
				break;
			}
			default:
			{
				// int and bool uniforms, bool as 0 or 1
				GLint v[4];
				// GL has no setter for bool uniforms of their own; they are set through the
				// integer functions.
				const bool isBool = u.type == GL_BOOL || u.type == GL_BOOL_VEC2 || u.type == GL_BOOL_VEC3 || u.type == GL_BOOL_VEC4;
				const bool isInt = u.type == GL_INT || u.type == GL_INT_VEC2 || u.type == GL_INT_VEC3 || u.type == GL_INT_VEC4;
				if (!isBool && !isInt)
					throw std::invalid_argument(
					    fmt::format("{}: uniform '{}' has a type this layer does not set ({:#x})", m_name, name, u.type));
				// A bool is true for any value other than zero, so 0.3 gives 1 and is not rounded
				// to 0. Integers round halves away from zero, then saturate: 3e9 becomes
				// 2147483647.
				for (int i = 0; i < n; ++i)
					v[i] = isBool ? (values[i] != 0.0 ? 1 : 0)
					              : static_cast<GLint>(std::clamp<double>(std::round(values[i]), std::numeric_limits<GLint>::min(),
					                                                      std::numeric_limits<GLint>::max()));
				const decltype(glProgramUniform1iv) setters[] = {glProgramUniform1iv, glProgramUniform2iv, glProgramUniform3iv,
				                                                 glProgramUniform4iv};
				setters[n - 1](m_id, u.location, 1, v);
				break;
			}
			}
		}

		void Program::setArgument(const std::string& name, const Texture& texture, const Sampler* sampler)
		{
			auto it = m_uniforms.find(name);
			if (it == m_uniforms.end())
				return;
			bool samplerIs3D = false;
			if (!isSampler(it->second.type, samplerIs3D))
				throw std::invalid_argument(fmt::format("{}: uniform '{}' is no sampler", m_name, name));
			// A sampler2D reads the unit's 2-D binding and a sampler3D its 3-D one, so a mismatch
			// would not sample the image at all.
			if (samplerIs3D != texture.is3D())
				throw std::invalid_argument(fmt::format("{}: uniform '{}' samples {} images, the image bound to it is {}", m_name, name,
				                                        samplerIs3D ? "3-D" : "2-D", texture.is3D() ? "3-D" : "2-D"));
			auto b = m_bindings.find(name);
			// The next free unit is the number of bindings so far, giving 0, 1, 2 and so on.
			// Entries are never removed singly, so units do not collide, and a name bound again
			// keeps its unit.
			if (b == m_bindings.end())
				b = m_bindings.emplace(name, Binding{static_cast<int>(m_bindings.size()), nullptr}).first;
			// A plain pointer that reads() follows later, so the texture must outlive the binding
			// or unbindImages() must come first.
			b->second.texture = &texture;
			texture.waitForWrites();
			glBindTextureUnit(GLuint(b->second.unit), texture.id());
			// Sampler object 0 means none: the texture's own parameters apply.
			glBindSampler(GLuint(b->second.unit), sampler ? sampler->id() : 0);
			glProgramUniform1i(m_id, it->second.location, b->second.unit);
		}

		void Program::setArgument(const std::string& name, const GlImage& image, const Sampler* sampler)
		{
			setArgument(name, image.texture(), sampler);
		}

		// With `resetUnits` false the textures stay bound in GL, but the program forgets them:
		// reads() then finds nothing and numbering starts at unit 0 again.
		void Program::unbindImages(bool resetUnits)
		{
			if (resetUnits)
				for (const auto& [name, b] : m_bindings)
				{
					glBindTextureUnit(GLuint(b.unit), 0);
					glBindSampler(GLuint(b.unit), 0);
				}
			m_bindings.clear();
		}

		bool Program::reads(const Texture& texture) const
		{
			// Comparing GL names as well as addresses catches two Texture objects that refer to
			// the same GL texture.
			for (const auto& [name, b] : m_bindings)
				if (b.texture == &texture || (b.texture && b.texture->id() == texture.id()))
					return true;
			return false;
		}

		// ---- ImageProgram --------------------------------------------------------------------------------

		namespace
		{
			std::string shaderSource(const std::string& shaderName)
			{
				const auto bytes = Resource::query(shaderName);
				if (!bytes)
					throw std::runtime_error(
					    fmt::format("ImageProgram: no shader '{}' in the registered resource repositories", shaderName));
				// Copies the bytes into a string of its own, so the source no longer depends on
				// `bytes`.
				return std::string(bytes->asStringView());
			}
		} // namespace

		ImageProgram::ImageProgram(const std::string& shaderName, const std::string& defines, bool, int, int)
		    : Program(shaderName, kVertexSource, imageSource(shaderSource(shaderName), defines))
		{
		}

		ImageProgram::ImageProgram(FromSource, const std::string& name, const std::string& fragmentSource, const std::string& defines)
		    : Program(name, kVertexSource, imageSource(fragmentSource, defines))
		{
		}

		std::unique_ptr<ImageProgram> ImageProgram::fromSource(const std::string& name, const std::string& fragmentSource,
		                                                       const std::string& defines)
		{
			// The constructor is private, which std::make_unique could not reach.
			return std::unique_ptr<ImageProgram>(new ImageProgram(FromSource{}, name, fragmentSource, defines));
		}

		// Checks the region and the read-write conflict first, so a refused call leaves the
		// framebuffer and draw state untouched. Textures and the program's other uniforms must be
		// set before the call.
		void ImageProgram::compute(Texture& target, const Cuboid& requested, bool targetReadSafely)
		{
			requireContext(name());
			Cuboid region = requested;
			// One extent of zero or less is enough to select the whole target, and the requested
			// offset is then dropped as well.
			if (region.isEmpty())
				region = Cuboid{Eigen::Vector3i::Zero(), target.dimensions()};
			// Touching the edge is allowed: offset 200 with size 56 fits a width of 256, while
			// size 57 throws.
			if ((region.offset.array() < 0).any() || ((region.offset + region.size).array() > target.dimensions().array()).any())
				throw std::invalid_argument(fmt::format("{}: the region at ({}, {}, {}) of {}x{}x{} lies outside the {}x{}x{} target",
				                                        name(), region.offset.x(), region.offset.y(), region.offset.z(), region.size.x(),
				                                        region.size.y(), region.size.z(), target.dimensions().x(), target.dimensions().y(),
				                                        target.dimensions().z()));
			const bool readsTarget = reads(target);
			if (readsTarget && !targetReadSafely)
				throw std::invalid_argument(name() + ": the target image is also bound for reading");

			internal::ContextRecord& record = internal::currentRecord();
			// Framebuffers and vertex arrays are not shared between contexts, so they come from
			// the current context's record.
			const GLuint fbo = record.framebuffer;
			enable();
			setArgument("qv_outputSize", target.dimensions());
			const PixelType type = target.pixelType();
			const bool integer = isIntegerPixelType(type);
			setArgument("qv_storeInteger", integer);
			// The range is used by the integer branch of qv_store alone. For an 8-bit unsigned
			// target it is (0, 255): 300.2 stores 255, and 2.5 is truncated to 2, then raised by 1
			// to 3.
			if (integer)
				dispatchPixelType(type,
				                  [&](auto tag)
				                  {
					                  using T = decltype(tag);
					                  setArgument("qv_storeRange", Eigen::Vector2d(double(std::numeric_limits<T>::lowest()),
					                                                               double(std::numeric_limits<T>::max())));
				                  });

			glBindFramebuffer(GL_FRAMEBUFFER, fbo);
			// The core profile refuses to draw without a vertex array, even though the vertex
			// shader takes no attributes.
			glBindVertexArray(record.vertexArray);
			// State left on by other code could blend, reject or cut off fragments, and the texels
			// would not hold what the program wrote.
			glDisable(GL_BLEND);
			glDisable(GL_DEPTH_TEST);
			glDisable(GL_SCISSOR_TEST);
			// The viewport limits the draw to the region, while gl_FragCoord still counts from the
			// target's corner: at offset (16, 8) the first fragment has (16.5, 8.5), so
			// qv_outputPixel() gives (16, 8).
			glViewport(region.offset.x(), region.offset.y(), region.size.x(), region.size.y());
			glNamedFramebufferDrawBuffer(fbo, GL_COLOR_ATTACHMENT0);
			target.waitForWrites();
			if (readsTarget)
				glTextureBarrier(); // earlier writes to the texture become visible to its reads
			for (int z = region.offset.z(); z < region.offset.z() + region.size.z(); ++z)
			{
				// A 3-D texture is attached one layer at a time, so completeness is checked again
				// for each slice.
				if (target.is3D())
					glNamedFramebufferTextureLayer(fbo, GL_COLOR_ATTACHMENT0, target.id(), 0, z);
				else
					glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, target.id(), 0);
				const GLenum status = glCheckNamedFramebufferStatus(fbo, GL_FRAMEBUFFER);
				if (status != GL_FRAMEBUFFER_COMPLETE)
				{
					// Unbinds first, so that the error does not leave later drawing directed at
					// this framebuffer.
					glBindFramebuffer(GL_FRAMEBUFFER, 0);
					throw std::runtime_error(fmt::format("{}: the framebuffer is incomplete ({:#x})", name(), status));
				}
				setArgument("qv_slice", z);
				glDrawArrays(GL_TRIANGLES, 0, 3);
				// Makes this slice's writes visible to the reads of the next one.
				if (readsTarget)
					glTextureBarrier();
			}
			// Detaches the target, as the framebuffer is reused by later calls and would otherwise
			// keep referring to it.
			glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, 0, 0);
			glBindFramebuffer(GL_FRAMEBUFFER, 0);
			// Comes after the last draw, so that the mark covers all slices; the counterpart is
			// waitForWrites().
			target.markWritten();
			internal::checkError(name());
		}

		void ImageProgram::compute(GlImage& target, const Cuboid& region)
		{
			compute(target.texture(), region);
		}
	} // namespace GL
} // namespace Quorvane
