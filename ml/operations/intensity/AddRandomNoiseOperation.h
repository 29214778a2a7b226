#pragma once

#include "ml/operations/intensity/IntensityOperation.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Quorvane
{
	class AddNoiseAlgorithm;
	namespace Random
	{
		class Pcg64Engine;
	}
} // namespace Quorvane

namespace Quorvane::ML
{
	/// Kind of noise of AddRandomNoiseOperation.
	enum class NoiseDistribution : int
	{
		Uniform = 0,
		Gaussian = 1,
		Gamma = 2,
		Shot = 3
	};

	/// "uniform", "gaussian", "gamma" or "shot", compared in lower case; anything else throws OperationException
	/// "Unknown noise distribution '<text>', supported are [...]" with the text as given and the names.
	NoiseDistribution stringToNoiseDistribution(const std::string& text);
	/// The canonical (lower-case) name.
	std::string noiseDistributionToString(NoiseDistribution kind);
	/// "uniform", "gaussian", "gamma", "shot".
	std::vector<std::string> noiseDistributionNames();

	/// Adds random noise to images and vectors for augmentation (registered as "AddRandomNoise"). Each call
	/// first draws whether to act ("probability"); then every frame of the set gets noise of strength
	/// "intensity" (nothing happens for an intensity of 0 or below):
	/// - uniform, gaussian, shot: the host's AddNoiseAlgorithm makes a new set (see there);
	/// - gamma: x + intensity · X with X ~ Gamma(shape intensity, scale 1), in place, on intensities.
	/// Every random number comes from the operation's own generator, the noise algorithm's seed too (drawn anew
	/// for each application), so a seeded operation reproduces its noise and unseeded calls differ. Every pixel
	/// type works on either device; integer results round and saturate. The parameters must be finite, the
	/// probability from 0 to 1.
	class AddRandomNoiseOperation : public IntensityOperation
	{
	public:
		/// An unknown type text throws OperationException naming it and the known names (stringToNoiseDistribution).
		explicit AddRandomNoiseOperation(const std::string& type = "uniform", double intensity = 0.0, double probability = 1.0);
		~AddRandomNoiseOperation() override;

		/// The base's configuration, then the noise kind from "type": false for a type that names none (the
		/// kind keeps its previous value).
		bool configure(const Properties& properties) override;
		/// "type" holds the canonical name of the current kind.
		Properties configuration() const override;
		std::string parameterError() const override;
		bool doesNotModifyInput() const override { return false; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
		std::shared_ptr<SharedImageSet> processVectors(std::shared_ptr<SharedImageSet> vectors) const override;

		NoiseDistribution distribution() const { return m_distribution; }

		/// One sample of Gamma(shape k, scale 1) from the engine: Best's rejection method for k > 1, Ahrens and
		/// Dieter's for k < 1, the exponential for k = 1. Uniform numbers are the top 53 bits of an output.
		static double gammaSample(double k, Random::Pcg64Engine& engine);
		/// The engine of block `block` of a frame whose gamma noise has the seed `frameSeed`: each block of
		/// kGammaBlock elements in storage order draws from its own engine, so blocks run on any thread and the
		/// noise does not depend on the thread count.
		static Random::Pcg64Engine gammaBlockEngine(uint64_t frameSeed, uint64_t block);
		static constexpr size_t kGammaBlock = size_t(1) << 14;

		OperationParameter<std::string> p_type{"type", "uniform", this, ParamRequired::Yes};
		OperationParameter<double> p_intensity{"intensity", 0.0, this, ParamRequired::Yes, "random_range"};
		OperationParameter<double> p_probability{"probability", 1.0, this, ParamRequired::No};

	private:
		std::shared_ptr<SharedImageSet> addGammaNoise(std::shared_ptr<SharedImageSet> images) const;
		std::shared_ptr<SharedImageSet> addHostNoise(const std::shared_ptr<SharedImageSet>& images, ImageMath::DeviceStrategy device) const;

		NoiseDistribution m_distribution = NoiseDistribution::Uniform;
		/// Kept from the first application on.
		mutable std::unique_ptr<AddNoiseAlgorithm> m_algorithm;
	};
} // namespace Quorvane::ML
