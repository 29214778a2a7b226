/*
 * Supplies the constant leaves of image-math expressions: one value for every channel, or one
 * value per channel. On the CPU a leaf becomes a small form whose values are read as doubles. On
 * the GPU it becomes a uniform: naming runs first and records its outcome in the leaf, and the
 * definition and argument steps then work from that record. The leaves read no images, so they
 * report no frames and stand for themselves in every frame.
 */
#pragma once

#include "host/imagemath/ExprBase.h"

#include <fmt/core.h>

namespace Quorvane
{
	namespace ImageMath
	{
		namespace internal
		{
			/// GLSL type of a constant: double constants are single precision on the GPU.
			template <typename T> const char* glslScalarType()
			{
				// The cases match those in Scalar::setArguments, so the uniform is declared with
				// the type its setter sends; change both together. For example, bool counts as
				// unsigned and gives uint.
				if constexpr (std::is_floating_point_v<T>)
					return "float";
				else if constexpr (std::is_unsigned_v<T>)
					return "uint";
				else
					return "int";
			}

			template <typename T> struct ChannelWiseCpu
			{
				static constexpr bool elementwise = true;
				// Borrowed from the node's own matrix, so the node must stay alive and in place
				// while this form is evaluated.
				const T* values;
				// The pixel position is ignored and c is not checked here; toCpu keeps the channel
				// count within the number of values.
				double eval(const Frame&, size_t, size_t, int c) const { return static_cast<double>(values[c]); }
			};

			/// Counter key shared by the channel-wise constants of every size with one element type.
			template <typename T> struct ChannelWiseScalarKind
			{
			};
		} // namespace internal

		/// A constant. On the GPU it is a uniform, never a literal, so changing its value needs no new program.
		template <typename T> class Scalar : public ExprBaseTpl<Scalar<T>>
		{
		public:
			static constexpr bool isSetLevel = false;

			// Not explicit, so a plain number converts to a constant; without an argument the
			// value is zero.
			Scalar(T value = T{})
			    : m_value(value)
			{
			}

			T value() const { return m_value; }
			ImageDescriptor imgDesc() const { return internal::constantDescriptor(PixelTypeOf<T>::value, 1); }
			int numImgs() const { return 0; }
			DeviceStrategy deviceStrategy() const { return Any; }
			Scalar convertToSharedImgExpr(size_t) const { return *this; }
			// Leaves the channel count untouched: a single constant fits any number of channels
			// and does not decide it.
			internal::ConstCpu toCpu(internal::PrepareContext&, int&) const { return {static_cast<double>(m_value)}; }

			const std::string& glName() const { return m_gl.name; }
			bool declaresUniform() const { return m_gl.declares; }
			void tagAndAssignNames(internal::GlNames& names, internal::GlCounters& counters, const std::string& prefix) const
			{
				m_gl.assign(&m_value, names, counters, typeid(Scalar<T>), prefix, "scalar" + internal::typeLetters(typeid(T)));
			}
			/// Every channel of the value is the constant.
			std::string evalString(bool tagNames = false) const { return "vec4(" + internal::namedLeafText(*this, m_gl, tagNames) + ")"; }
			void getUniformDefinitionList(std::string& out) const
			{
				// Only a leaf marked as declaring writes the line; setArguments tests the same
				// flag, so definitions and values stay paired.
				if (m_gl.declares)
					out += std::string("uniform ") + internal::glslScalarType<T>() + " " + m_gl.name + ";\n";
			}
			void getVariableDefinitionList(std::string&) const {}
			bool setArguments(UniformSink& sink, const std::string& prefix) const
			{
				if (!m_gl.declares)
					return false;
				if constexpr (std::is_floating_point_v<T>)
					sink.setUniform(m_gl.argumentName(prefix), static_cast<double>(m_value));
				else if constexpr (std::is_unsigned_v<T>)
					sink.setUniform(m_gl.argumentName(prefix), static_cast<unsigned>(m_value));
				else
					sink.setUniform(m_gl.argumentName(prefix), static_cast<int>(m_value));
				return true;
			}
			void collectImages(std::vector<internal::GlImageBinding>&) const {}

		private:
			// Mutable because naming happens through const methods on an expression that is
			// otherwise unchanged.
			mutable internal::GlName m_gl;
			T m_value;
		};

		/// One constant per channel: channel c of every pixel reads value c.
		template <typename T, int N> class ChannelWiseScalar : public ExprBaseTpl<ChannelWiseScalar<T, N>>
		{
		public:
			using Values = Eigen::Matrix<T, N, 1>;
			static constexpr bool isSetLevel = false;

			explicit ChannelWiseScalar(Values values)
			    : m_values(std::move(values))
			{
			}
			/// One value per entry of a list, for the run-time size.
			template <int M = N, typename = std::enable_if_t<M == -1>>
			explicit ChannelWiseScalar(const std::vector<T>& values)
			    : m_values(Eigen::Map<const Values>(values.data(), Eigen::Index(values.size())))
			{
			}

			const Values& values() const { return m_values; }
			int size() const { return static_cast<int>(m_values.size()); }
			ImageDescriptor imgDesc() const { return internal::constantDescriptor(PixelTypeOf<T>::value, size()); }
			int numImgs() const { return 0; }
			/// A GPU value has four channels.
			DeviceStrategy deviceStrategy() const { return size() > 4 ? CPU : Any; }
			ChannelWiseScalar convertToSharedImgExpr(size_t) const { return *this; }

			// A negative channel count means that nothing has fixed it yet, so this constant sets
			// it to its own size. With three values, -1 becomes 3, a count of 2 is accepted and
			// reads the first two values, and 4 throws, since channel 3 would read past the end.
			internal::ChannelWiseCpu<T> toCpu(internal::PrepareContext&, int& channels) const
			{
				if (channels < 0)
					channels = size();
				else if (channels > size())
					throw std::invalid_argument(
					    fmt::format("ImageMath: a channel-wise constant has {} values for {} channels", size(), channels));
				return {m_values.data()};
			}

			const std::string& glName() const { return m_gl.name; }
			void tagAndAssignNames(internal::GlNames& names, internal::GlCounters& counters, const std::string& prefix) const
			{
				// The key type leaves out N because the name stem does too: with a counter per
				// size, constants of two and of three values could end up with the same name.
				m_gl.assign(&m_values, names, counters, typeid(internal::ChannelWiseScalarKind<T>), prefix,
				            "channelWiseScalar" + internal::typeLetters(typeid(T)));
			}
			/// Channel c of the value is constant c; channels beyond the constants read 0.
			std::string evalString(bool tagNames = false) const
			{
				const std::string name = internal::namedLeafText(*this, m_gl, tagNames);
				// Indexed by the number of values, to fill vec4 up to four components: two values
				// get two zeros, three get one, four get none. One value gets no padding, and GLSL
				// then repeats that float in all four components. The size test below keeps larger
				// constants from indexing past the table.
				static const char* const padding[] = {"", "", ", 0.0, 0.0", ", 0.0", ""};
				return "vec4(" + name + (size() <= 4 ? padding[size()] : "") + ")";
			}
			void getUniformDefinitionList(std::string& out) const
			{
				// GLSL has no vec1, so a single value is declared as float. Integer element types
				// are declared as float vectors too, unlike in Scalar.
				if (m_gl.declares)
					out += "uniform " + (size() == 1 ? std::string("float") : "vec" + std::to_string(size())) + " " + m_gl.name + ";\n";
			}
			void getVariableDefinitionList(std::string&) const {}
			bool setArguments(UniformSink& sink, const std::string& prefix) const
			{
				if (!m_gl.declares)
					return false;
				// Mirrors the declaration: a scalar for one value, a vector for two to four,
				// converted to double whatever T is because the uniform is a floating-point one.
				if (size() == 1)
					sink.setUniform(m_gl.argumentName(prefix), static_cast<double>(m_values[0]));
				else if (size() >= 2 && size() <= 4)
					sink.setUniform(m_gl.argumentName(prefix), Eigen::VectorXd(m_values.template cast<double>()));
				return true;
			}
			void collectImages(std::vector<internal::GlImageBinding>&) const {}

		private:
			mutable internal::GlName m_gl;
			Values m_values;
		};
	} // namespace ImageMath
} // namespace Quorvane
