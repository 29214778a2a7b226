#pragma once

#include "host/imaging/PixelType.h"

#include <Eigen/Core>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Quorvane
{
	class GlImage;

	namespace GL
	{
		class Sampler;
		class Texture;

		/// A linked GLSL program. A shader that does not compile or a program that does not link is an
		/// std::runtime_error naming the program and carrying the compiler's log.
		class Program
		{
		public:
			Program(std::string name, const std::string& vertexSource, const std::string& fragmentSource);
			virtual ~Program();
			Program(const Program&) = delete;
			Program& operator=(const Program&) = delete;

			const std::string& name() const { return m_name; }
			unsigned id() const { return m_id; }
			void enable();
			void disable();
			/// Whether the program uses a uniform of that name.
			bool hasUniform(const std::string& name) const { return m_uniforms.count(name) > 0; }

			/// Sets a uniform, converting the value to the uniform's declared type (float, int, uint or bool
			/// scalars, vectors and matrices). Names the program does not use are ignored, as GL does.
			void setArgument(const std::string& name, double value) { setValues(name, &value, 1); }
			void setArgument(const std::string& name, float value) { setArgument(name, double(value)); }
			void setArgument(const std::string& name, int value) { setArgument(name, double(value)); }
			void setArgument(const std::string& name, unsigned value) { setArgument(name, double(value)); }
			void setArgument(const std::string& name, bool value) { setArgument(name, value ? 1.0 : 0.0); }
			/// Vectors, and matrices in column-major order.
			template <typename Derived> void setArgument(const std::string& name, const Eigen::DenseBase<Derived>& value)
			{
				const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic> m = value.derived().template cast<double>();
				setValues(name, m.data(), static_cast<int>(m.size()));
			}
			/// Binds the texture to the sampler uniform of that name on a texture unit of its own; `sampler`
			/// sets filter and wrapping (without one: nearest texels, clamped to the edge).
			void setArgument(const std::string& name, const Texture& texture, const Sampler* sampler = nullptr);
			void setArgument(const std::string& name, const GlImage& image, const Sampler* sampler = nullptr);
			/// Releases the texture units bound by setArgument.
			void unbindImages(bool resetUnits = true);

		protected:
			void setValues(const std::string& name, const double* values, int count);
			/// Whether a texture bound by setArgument is this one.
			bool reads(const Texture& texture) const;

		private:
			struct Uniform
			{
				int location = -1;
				unsigned type = 0;
			};
			struct Binding
			{
				int unit = 0;
				const Texture* texture = nullptr;
			};

			std::string m_name;
			unsigned m_id = 0;
			std::map<std::string, Uniform> m_uniforms;
			std::map<std::string, Binding> m_bindings;
		};

		/// A box of texels; an empty box stands for the whole target.
		struct TexelBox
		{
			Eigen::Vector3i offset = Eigen::Vector3i::Zero();
			Eigen::Vector3i size = Eigen::Vector3i::Zero();
			bool isEmpty() const { return (size.array() <= 0).any(); }
		};

		/// A fragment program that draws into an image, one draw per slice. Its source sees, after the define
		/// text and before its own lines:
		///
		///     uniform ivec3 qv_outputSize;          // extents of the image drawn into
		///     uniform int qv_slice;                 // the slice being drawn
		///     layout(location = 0) out vec4 qv_fragColor;
		///     vec3 qv_outputPixel();                // pixel (x, y, slice) of the fragment
		///     vec3 qv_outputCoord();                // normalised texture coordinate of its centre
		///
		/// and writes qv_fragColor in main(). What it writes is stored by the rule of the target's pixel type
		/// (integers round half away from zero and saturate, NaN stores 0; -0.0 stores +0.0), as the CPU stores.
		/// round() rounds halves away from zero (GLSL leaves them to the device), as std::round does.
		class ImageProgram : public Program
		{
		public:
			using Cuboid = TexelBox;

			/// The fragment shader named in the registered resource repositories ("QuorvaneML/ArgMaxOperation.frag"),
			/// with `defines` ahead of it. The trailing arguments are accepted for the host interface's sake;
			/// this GL layer has one vertex stage and compiles at once.
			explicit ImageProgram(const std::string& shaderName, const std::string& defines = "", bool flag = false,
			                      int textureCoordinates = 0, int compilation = 2);
			/// A program from source text; `name` names it in errors.
			static std::unique_ptr<ImageProgram> fromSource(const std::string& name, const std::string& fragmentSource,
			                                                const std::string& defines = "");

			/// Defines for shaders that read one generic image: IMAGE_2D or IMAGE_3D, SAMPLER (the sampler
			/// type) and COORD (the coordinate type), so that `texture(u_image, COORD(qv_outputCoord()))` reads it.
			static std::string genericSamplerDefine(bool is3D)
			{
				return is3D ? "#define IMAGE_3D\n#define SAMPLER sampler3D\n#define COORD vec3\n"
				            : "#define IMAGE_2D\n#define SAMPLER sampler2D\n#define COORD vec2\n";
			}

			/// Draws into the region of the target (empty: all of it), one draw per slice of the region.
			/// A texture bound for reading cannot be the target, unless the caller vouches that every texel
			/// read from it is either outside the region or read only by the fragment that writes it
			/// (`targetReadSafely`). An incomplete framebuffer is an error.
			void compute(Texture& target, const Cuboid& region = Cuboid(), bool targetReadSafely = false);
			void compute(GlImage& target, const Cuboid& region = Cuboid());

		private:
			struct FromSource
			{
			};
			ImageProgram(FromSource, const std::string& name, const std::string& fragmentSource, const std::string& defines);
		};
	} // namespace GL
} // namespace Quorvane
