#pragma once

#include "host/core/Parameter.h"
#include "host/imaging/DeviceStrategy.h"
#include "host/imaging/algorithms/ImageSetAlgorithm.h"

#include <cstdint>

namespace Quorvane
{
	class SharedImageSet;

	/// Adds random noise to every frame of an image set; the result is a new set of the same frames, pixel
	/// types and geometry (the input is not changed). With x an intensity and s the intensity parameter:
	/// - gaussian (0): x + N(0, s²);
	/// - uniform (1): x + U(−s, s);
	/// - shot (2): x + √x · s · N(0, 1), never below 0, the signal-dependent (Poisson-like) noise of counts;
	///   values below 0 are left as they are.
	/// Results are stored by the image-math rule (integers round and saturate). The noise of an element is a
	/// function of the seed, the frame and the element's position only (frame i uses seed + i), so a run is
	/// the same on any thread count and on either device; "device" says where (see p_device).
	class AddNoiseAlgorithm : public ImageSetAlgorithm
	{
	public:
		enum NoiseType : int
		{
			Gaussian = 0,
			Uniform = 1,
			Shot = 2
		};

		explicit AddNoiseAlgorithm(const SharedImageSet* input = nullptr);
		~AddNoiseAlgorithm() override;

		/// Exactly one image set with at least one frame.
		static bool createCompatible(const DataList& data, Algorithm** out);

		void setInputImage(const SharedImageSet* input) { m_input = input; }
		void setIntensity(float intensity) { p_intensity = intensity; }
		void setNoiseType(int type) { p_noiseType = type; }
		void setRandomSeed(uint32_t seed) { m_seed = seed; }
		void setDevice(ImageMath::DeviceStrategy device) { p_device = device; }
		uint32_t randomSeed() const { return m_seed; }

		/// Status IncompatibleInput without frames, InvalidParameters for an unknown type or an intensity that
		/// is negative or not finite.
		void compute() override;

		Parameter<float> p_intensity{"intensity", 0.1f, this};
		Parameter<int> p_noiseType{"noiseType", Uniform, this};
		/// Any: the GPU where every frame already lives there.
		Parameter<ImageMath::DeviceStrategy> p_device{"device", ImageMath::Any, this};

	private:
		const SharedImageSet* m_input;
		uint32_t m_seed = 0;
	};
} // namespace Quorvane
