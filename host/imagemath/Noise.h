#pragma once

#include "host/imagemath/Scalar.h"

#include <array>

namespace Quorvane
{
	namespace ImageMath
	{
		/// Counter-based noise: every element's value is a pure function of the seed, the parameters, the
		/// image geometry and the element's position, so threads need no generator state and results do
		/// not depend on the order of evaluation. Values are computed in single precision.
		class Noise : public ExprBaseTpl<Noise>
		{
		public:
			static constexpr bool isSetLevel = false;

			/// One descriptor per frame; frame i of a set uses the seed + i.
			Noise(std::vector<ImageDescriptor> descriptors, NoiseType type, float firstParameter, float secondParameter, uint32_t seed);

			/// The output permutation of the PCG family (RXS-M-XS) on 32 bits.
			static uint32_t hash(uint32_t state);

			/// The noise value of element (x, y, z, c) of the first frame.
			float value(int x, int y, int z, int c) const;
			/// The values of a chunk's pixels, `channels` interleaved (the loads of the CPU loops).
			void fill(const internal::ChunkRef& chunk, int channels, double* out) const;
			/// The uniform number in [0, 1] behind noise index i.
			float uniform(uint32_t i) const;

			NoiseType type() const { return m_type; }
			uint32_t seed() const { return m_seed; }
			uint32_t hashedSeed() const { return m_hashedSeed; }
			/// x, y, z and channel strides of the noise index; x is the channel count rounded up to even.
			const std::array<uint32_t, 4>& strides() const { return m_strides; }
			const std::vector<ImageDescriptor>& descriptors() const { return m_descriptors; }

			ImageDescriptor imgDesc() const;
			int numImgs() const { return static_cast<int>(m_descriptors.size()); }
			DeviceStrategy deviceStrategy() const { return Any; }
			Noise convertToSharedImgExpr(size_t i) const;
			internal::LeafCpu toCpu(internal::PrepareContext& ctx, int& channels) const;

			void tagAndAssignNames(internal::GlNames& names, internal::GlCounters& counters, const std::string& prefix) const;
			std::string evalString(bool tagNames = false) const;
			void getUniformDefinitionList(std::string& out) const;
			void getVariableDefinitionList(std::string& out) const;
			bool setArguments(UniformSink& sink, const std::string& prefix) const;
			void collectImages(std::vector<internal::GlImageBinding>&) const {}

			/// GLSL of the hash and of the noise values of a pixel, for the program around an expression with noise.
			static std::string glslFunctions();

		private:
			std::vector<ImageDescriptor> m_descriptors;
			NoiseType m_type;
			Scalar<float> m_first;
			Scalar<float> m_second;
			uint32_t m_seed;
			uint32_t m_hashedSeed;
			std::array<uint32_t, 4> m_strides;
			mutable internal::LeafGlName m_gl;
		};

		Noise makeNoise(const SharedImage& image, NoiseType type, float firstParameter, float secondParameter, uint32_t seed);
		Noise makeNoise(const SharedImageSet& set, NoiseType type, float firstParameter, float secondParameter, uint32_t seed);
	} // namespace ImageMath
} // namespace Quorvane
