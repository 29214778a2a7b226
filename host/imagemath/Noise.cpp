/*
 * Computes reproducible noise from a counter: an element's position is folded into an index
 * through the strides, the index is hashed together with the seed, and the hash becomes a uniform
 * or Gaussian number. The constructor fixes the hashed seed and the strides that both evaluation
 * paths read. On the CPU, control goes from toCpu through loadNoise and fill to fillChunk; in
 * GLSL, a vec4 variable calls the functions of glslFunctions. The two paths repeat the same
 * constants and formulas, so a change to one belongs in the other. GLSL names have to be assigned
 * before the definition and argument methods run, since those read them.
 */
#include "host/imagemath/Noise.h"

#include "host/imaging/SharedImage.h"
#include "host/imaging/SharedImageSet.h"

#include <algorithm>
#include <cmath>

namespace Quorvane
{
	namespace ImageMath
	{
		namespace
		{
			// Both constants also stand as literals in the GLSL text, and the two places must
			// agree for CPU and GPU to draw the same numbers. The unsigned products wrap modulo
			// 2^32, which is well defined.
			constexpr uint32_t kMultiplier = 747796405u;
			constexpr uint32_t kIncrement = 2891336453u;

			struct NoiseKind
			{
			};
		} // namespace

		Noise::Noise(std::vector<ImageDescriptor> descriptors, NoiseType type, float firstParameter, float secondParameter, uint32_t seed)
		    : m_descriptors(std::move(descriptors))
		    , m_type(type)
		    , m_first(firstParameter)
		    , m_second(secondParameter)
		    , m_seed(seed)
		{
			if (m_descriptors.empty())
				throw std::invalid_argument("ImageMath: noise needs at least one image");
			// Hashing the seed first scatters neighbouring seeds, such as the seed + i of
			// successive frames, instead of moving the index sequence by a small constant.
			m_hashedSeed = hash(seed * kMultiplier + kIncrement);
			const ImageDescriptor& d = m_descriptors.front();
			// An even x stride keeps the Box-Muller pairs (2p, 2p + 1) inside one pixel.
			const uint32_t c2 = uint32_t(d.channels) + uint32_t(d.channels) % 2u;
			// For 3 channels, width 5 and height 2, c2 is 4 and the strides are 4, 20, 40 and 1,
			// so element (1, 1, 0, 2) has index 4 + 20 + 2 = 26. The fourth index of a pixel is
			// then left unused.
			m_strides = {c2, c2 * uint32_t(d.width), c2 * uint32_t(d.width) * uint32_t(d.height), 1u};
		}

		uint32_t Noise::hash(uint32_t s)
		{
			// The top four bits of s select a shift between 4 and 19, so the amount of mixing
			// depends on the data.
			const uint32_t w = ((s >> ((s >> 28u) + 4u)) ^ s) * 277803737u;
			return (w >> 22u) ^ w;
		}

		namespace
		{
			// Repeats Noise::hash in a form the chunk loops can inline; a change here belongs in
			// Noise::hash and in the GLSL qv_pcgHash too.
			inline uint32_t hashInline(uint32_t s)
			{
				const uint32_t w = ((s >> ((s >> 28u) + 4u)) ^ s) * 277803737u;
				return (w >> 22u) ^ w;
			}

			inline float uniformOf(uint32_t i, uint32_t hashedSeed)
			{
				// A float keeps 24 significant bits, so hashes from 2^32 - 128 upwards round to
				// 2^32 and give exactly 1. The range is therefore closed at both ends.
				return static_cast<float>(hashInline(i * kMultiplier + hashedSeed + kIncrement)) * 0x1p-32f;
			}

			// The single-precision library functions and one fused multiply-add, as the noise is defined: an
			// approximation within an ulp or two would give other numbers than every other implementation of it.
			inline float multiplyAdd(float a, float b, float c)
			{
				return std::fma(a, b, c);
			}

			/// cos θ for even n, sin θ for odd n (the two halves of a Box–Muller pair).
			inline float cosOrSin(float theta, uint32_t n)
			{
				return (n & 1u) ? std::sin(theta) : std::cos(theta);
			}

			/// The noise value of noise index n; the kind is a template argument so that the loops over a
			/// chunk compile without a branch on it.
			template <NoiseType Type> inline float noiseAt(uint32_t n, uint32_t hashedSeed, float a, float b)
			{
				auto gaussian = [&]()
				{
					// Both members of a pair draw the same two uniforms: for n = 6 and n = 7 the
					// angle comes from index 7 and the radius from index 6, then 6 takes the
					// cosine and 7 the sine.
					const float theta = uniformOf(n | 1u, hashedSeed) * 6.2831855f;
					const float t = cosOrSin(theta, n);
					const float u1 = uniformOf(n & ~1u, hashedSeed);
					// The small addend keeps the logarithm finite when u1 is 0, which limits r to
					// about 7.43. Near 1 it is lost in rounding, so the logarithm does not turn
					// positive.
					const float r = std::sqrt(std::log(u1 + 1e-12f) * -2.0f);
					return r * t;
				};
				if constexpr (Type == NoiseType::Gaussian)
					return multiplyAdd(b, gaussian(), a);
				else if constexpr (Type == NoiseType::Uniform)
					return multiplyAdd(b - a, uniformOf(n, hashedSeed), a);
				else
				{
					// A negative level has no real square root; returning it unchanged avoids a
					// NaN.
					if (a < 0.0f)
						return a;
					// The deviation grows with the root of the level: a = 4 and b = 0.5 give g =
					// 1, so a Gaussian draw of -1.5 yields 2.5, and a draw of -5 is clamped to 0.
					const float g = std::sqrt(a) * b;
					return std::max(multiplyAdd(g, gaussian(), a), 0.0f);
				}
			}

			// Must stay a multiple of kVector, because the rounded-up lane count in fillChunk
			// would otherwise run past the end of values.
			constexpr int kBatch = 256;
			/// Floats per vector of the widest instructions the loops are built for.
			constexpr int kVector = 8;

			template <NoiseType Type>
			QV_IMAGEMATH_INLINE void fillChunk(const std::array<uint32_t, 4>& st, uint32_t seed, float a, float b,
			                                   const internal::ChunkRef& ch, int C, double* out)
			{
				// A chunk may begin in the middle of a row. With width 5, q0 = 13 gives x = 3 and
				// y = 2, and n = 9 pixels then split into runs of 2, 5 and 2.
				int x = static_cast<int>(ch.q0 % ch.width);
				int y = static_cast<int>(ch.q0 / ch.width);
				for (int k = 0; k < ch.n;)
				{
					// A run of pixels along one row: their indices step by the x stride.
					const int run = std::min(ch.width - x, ch.n - k);
					const uint32_t base = uint32_t(x) * st[0] + uint32_t(y) * st[1] + uint32_t(ch.z) * st[2];
					double* o = out + size_t(k) * size_t(C);
					if constexpr (Type == NoiseType::Uniform)
						for (int c = 0; c < C; ++c)
						{
#pragma omp simd
							for (int j = 0; j < run; ++j)
								o[size_t(j) * size_t(C) + size_t(c)] =
								    noiseAt<Type>(base + uint32_t(j) * st[0] + uint32_t(c) * st[3], seed, a, b);
						}
					else
						for (int c = 0; c < C; ++c)
							for (int j0 = 0; j0 < run; j0 += kBatch)
							{
								// A contiguous batch first, so that the Box–Muller loop vectorises; then the interleaved stores.
								// The batch is computed to a whole number of vectors: short runs then take no scalar tail,
								// and the lanes beyond the run cost nothing (they are not stored).
								float values[kBatch];
								const int m = std::min(kBatch, run - j0);
								// With 13 pixels left this gives 16 lanes; the last three values
								// are computed and dropped.
								const int lanes = (m + kVector - 1) / kVector * kVector;
								// The x, y and z strides are all even, so the parity of the index
								// equals that of c and a whole batch takes either the cosine or
								// the sine.
								const uint32_t first = base + uint32_t(j0) * st[0] + uint32_t(c) * st[3];
#pragma omp simd
								for (int j = 0; j < lanes; ++j)
									values[j] = noiseAt<Type>(first + uint32_t(j) * st[0], seed, a, b);
								for (int j = 0; j < m; ++j)
									o[size_t(j0 + j) * size_t(C) + size_t(c)] = values[j];
							}
					k += run;
					x = 0;
					++y;
				}
			}

			void loadNoise(const internal::LeafSource& s, const internal::ChunkRef& ch, double* out)
			{
				// The object is the pointer that toCpu registered, so the Noise must outlive the
				// loops that load from it.
				static_cast<const Noise*>(s.object)->fill(ch, s.channels, out);
			}
		} // namespace

		float Noise::uniform(uint32_t i) const
		{
			return uniformOf(i, m_hashedSeed);
		}

		// Uses the same noiseAt as fill, so a single element can be compared with the chunked
		// result.
		float Noise::value(int x, int y, int z, int c) const
		{
			const uint32_t n =
			    uint32_t(x) * m_strides[0] + uint32_t(y) * m_strides[1] + uint32_t(z) * m_strides[2] + uint32_t(c) * m_strides[3];
			const float a = m_first.value(), b = m_second.value();
			switch (m_type)
			{
			case NoiseType::Gaussian:
				return noiseAt<NoiseType::Gaussian>(n, m_hashedSeed, a, b);
			case NoiseType::Uniform:
				return noiseAt<NoiseType::Uniform>(n, m_hashedSeed, a, b);
			case NoiseType::SignalDependent:
				return noiseAt<NoiseType::SignalDependent>(n, m_hashedSeed, a, b);
			default:
				return 0.0f;
			}
		}

		// The hash shifts each lane by its own amount, which needs AVX2 to vectorise.
		QV_IMAGEMATH_CLONES void Noise::fill(const internal::ChunkRef& ch, int channels, double* out) const
		{
			const float a = m_first.value(), b = m_second.value();
			switch (m_type)
			{
			case NoiseType::Gaussian:
				return fillChunk<NoiseType::Gaussian>(m_strides, m_hashedSeed, a, b, ch, channels, out);
			case NoiseType::Uniform:
				return fillChunk<NoiseType::Uniform>(m_strides, m_hashedSeed, a, b, ch, channels, out);
			case NoiseType::SignalDependent:
				return fillChunk<NoiseType::SignalDependent>(m_strides, m_hashedSeed, a, b, ch, channels, out);
			default:
				// An unlisted type gives zeros, as in value(); out must have room for n * channels
				// doubles.
				std::fill(out, out + size_t(ch.n) * size_t(channels), 0.0);
			}
		}

		ImageDescriptor Noise::imgDesc() const
		{
			// The geometry comes from the first frame, but the values are final floats, so the
			// image's own shift and scale must not be applied to them.
			ImageDescriptor d = m_descriptors.front();
			d.pixelType = PixelType::Float;
			d.shift = 0.0;
			d.scale = 1.0;
			return d;
		}

		Noise Noise::convertToSharedImgExpr(size_t i) const
		{
			const size_t k = internal::servingFrame(m_descriptors.size(), i, "noise over");
			// The seed moves with i rather than k, so frames served by one descriptor still get
			// different noise.
			return Noise({m_descriptors[k]}, m_type, m_first.value(), m_second.value(), m_seed + uint32_t(i));
		}

		internal::LeafCpu Noise::toCpu(internal::PrepareContext& ctx, int& channels) const
		{
			const ImageDescriptor& d = m_descriptors.front();
			ctx.requireExtent(d.width, d.height, d.slices, "a noise leaf");
			internal::PrepareContext::matchChannels(channels, d.channels, "a noise leaf");
			// The channel count is passed on after matchChannels has had the chance to settle it.
			return {ctx.addComputed(&loadNoise, this, channels)};
		}

		void Noise::tagAndAssignNames(internal::GlNames& names, internal::GlCounters& counters, const std::string& prefix) const
		{
			m_first.tagAndAssignNames(names, counters, prefix);
			m_second.tagAndAssignNames(names, counters, prefix);
			m_gl.assign(this, names, counters, typeid(NoiseKind), prefix, "noise");
		}

		std::string Noise::evalString(bool tagNames) const
		{
			return internal::namedLeafText(*this, m_gl, tagNames);
		}

		void Noise::getUniformDefinitionList(std::string& out) const
		{
			m_first.getUniformDefinitionList(out);
			m_second.getUniformDefinitionList(out);
			if (m_gl.declares)
				out += "uniform uint " + m_gl.name + "_seed;\nuniform uvec4 " + m_gl.name + "_strides;\n";
		}

		void Noise::getVariableDefinitionList(std::string& out) const
		{
			// qv_pixel is the fragment's loop position; the program around the expression provides it.
			if (m_gl.declares)
				out += "vec4 " + m_gl.name + " = qv_noise4(" + std::to_string(int(m_type)) + ", qv_pixel, " + m_gl.name + "_strides, " +
				       m_gl.name + "_seed, " + m_first.glName() + ", " + m_second.glName() + ");\n";
		}

		bool Noise::setArguments(UniformSink& sink, const std::string& prefix) const
		{
			bool any = m_first.setArguments(sink, prefix);
			// The call stands left of the || so that the second parameter is set even when the
			// first already returned true.
			any = m_second.setArguments(sink, prefix) || any;
			if (!m_gl.declares)
				return any;
			const std::string n = m_gl.argumentName(prefix);
			sink.setUniform(n + "_seed", m_hashedSeed);
			// A double holds every 32-bit integer exactly, so the strides survive the detour
			// through a floating-point vector.
			sink.setUniform(n + "_strides", Eigen::VectorXd(Eigen::Vector4d(double(m_strides[0]), double(m_strides[1]),
			                                                                double(m_strides[2]), double(m_strides[3]))));
			return true;
		}

		std::string Noise::glslFunctions()
		{
			// The type numbers are written into the shader as int(m_type), so 0, 1 and 2 here must
			// match Gaussian, Uniform and SignalDependent in the enum. The factor 2.3283064e-10 is
			// 2^-32, and uvec3 drops the fraction of the pixel position, so 3.5 counts as 3.
			// Component k of the vec4 is channel k.
			return "uint qv_pcgHash(uint s)\n"
			       "{\n"
			       "\tuint w = ((s >> ((s >> 28u) + 4u)) ^ s) * 277803737u;\n"
			       "\treturn (w >> 22u) ^ w;\n"
			       "}\n"
			       "float qv_uniform(uint i, uint hashedSeed) { return float(qv_pcgHash(i * 747796405u + hashedSeed + 2891336453u)) * "
			       "2.3283064e-10; }\n"
			       "float qv_noise(int type, uvec4 position, uvec4 strides, uint hashedSeed, float a, float b)\n"
			       "{\n"
			       "\tuint n = position.x * strides.x + position.y * strides.y + position.z * strides.z + position.w * strides.w;\n"
			       "\tif (type == 1)\n"
			       "\t\treturn fma(b - a, qv_uniform(n, hashedSeed), a);\n"
			       "\tfloat theta = qv_uniform(n | 1u, hashedSeed) * 6.2831855;\n"
			       "\tfloat t = (n % 2u == 0u) ? cos(theta) : sin(theta);\n"
			       "\tfloat r = sqrt(-2.0 * log(qv_uniform(n & ~1u, hashedSeed) + 1e-12));\n"
			       "\tif (type == 0)\n"
			       "\t\treturn fma(b, r * t, a);\n"
			       "\tif (type == 2)\n"
			       "\t\treturn a < 0.0 ? a : max(fma(sqrt(a) * b, r * t, a), 0.0);\n"
			       "\treturn 0.0;\n"
			       "}\n"
			       "vec4 qv_noise4(int type, vec3 pixel, uvec4 strides, uint hashedSeed, float a, float b)\n"
			       "{\n"
			       "\tuvec3 p = uvec3(pixel);\n"
			       "\treturn vec4(qv_noise(type, uvec4(p, 0u), strides, hashedSeed, a, b), qv_noise(type, uvec4(p, 1u), strides, "
			       "hashedSeed, a, b),\n"
			       "\t            qv_noise(type, uvec4(p, 2u), strides, hashedSeed, a, b), qv_noise(type, uvec4(p, 3u), strides, "
			       "hashedSeed, a, b));\n"
			       "}\n";
		}

		Noise makeNoise(const SharedImage& image, NoiseType type, float firstParameter, float secondParameter, uint32_t seed)
		{
			return Noise({image.descriptor()}, type, firstParameter, secondParameter, seed);
		}

		Noise makeNoise(const SharedImageSet& set, NoiseType type, float firstParameter, float secondParameter, uint32_t seed)
		{
			std::vector<ImageDescriptor> descriptors;
			for (const auto& img : set.images())
				descriptors.push_back(img->descriptor());
			// Just the descriptors are collected, not pixel data. An empty set reaches the
			// constructor with no descriptor and throws there.
			return Noise(std::move(descriptors), type, firstParameter, secondParameter, seed);
		}
	} // namespace ImageMath
} // namespace Quorvane
