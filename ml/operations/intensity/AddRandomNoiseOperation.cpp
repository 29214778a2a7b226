/*
 * Adds random noise to a set by one of two routes: gamma noise is sampled here and added to the
 * frames in place, while the other kinds go to AddNoiseAlgorithm, which yields a new set. A call
 * makes one draw to decide whether the set is changed, prepares the device and then takes a route.
 * The route depends on m_distribution, which the constructor and configure() parse from the text
 * of p_type. Seeds come from the operation's generator, so the order of the draws is part of what
 * a seeded run reproduces.
 */
#include "ml/operations/intensity/AddRandomNoiseOperation.h"

#include "host/core/EnumText.h"
#include "host/core/Random.h"
#include "host/core/StringUtils.h"
#include "host/imagemath/ImageMath.h"
#include "host/imagemath/algorithms/AddNoiseAlgorithm.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/framework/OperationFactory.h"
#include "ml/support/Exceptions.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>

namespace Quorvane::ML
{
	namespace
	{
		const EnumText<NoiseDistribution>& noiseDistributions()
		{
			// One table serves parsing, printing and listing, so the three cannot drift apart. It
			// is built on first use.
			static const EnumText<NoiseDistribution> t("noise distribution", {{NoiseDistribution::Uniform, "uniform"},
			                                                                  {NoiseDistribution::Gaussian, "gaussian"},
			                                                                  {NoiseDistribution::Gamma, "gamma"},
			                                                                  {NoiseDistribution::Shot, "shot"}});
			return t;
		}
	} // namespace

	NoiseDistribution stringToNoiseDistribution(const std::string& text)
	{
		return noiseDistributions().fromText<OperationException>(text);
	}

	std::string noiseDistributionToString(NoiseDistribution kind)
	{
		return noiseDistributions().toText(kind, "uniform");
	}

	std::vector<std::string> noiseDistributionNames()
	{
		return noiseDistributions().listed();
	}

	AddRandomNoiseOperation::AddRandomNoiseOperation(const std::string& type, double intensity, double probability)
	    : IntensityOperation("AddRandomNoiseOperation", ProcessingPolicy::EverythingButLabels)
	{
		p_intensity = intensity;
		p_probability = probability;
		p_type.setType(PropertiesDetail::EnumString);
		p_type.setAttribute("values", String::join(noiseDistributionNames(), ","));
		p_type = type;
		m_distribution = stringToNoiseDistribution(type);
	}

	AddRandomNoiseOperation::~AddRandomNoiseOperation() = default;

	bool AddRandomNoiseOperation::configure(const Properties& properties)
	{
		if (!IntensityOperation::configure(properties))
			return false;
		try
		{
			// If parsing throws, the assignment never happens, which is how the previous kind
			// survives a bad name.
			m_distribution = stringToNoiseDistribution(p_type.value());
		}
		catch (const OperationException& e)
		{
			QV_LOG_ERROR(logCategory(), "Parameter 'type': {}", e.what());
			return false;
		}
		return true;
	}

	Properties AddRandomNoiseOperation::configuration() const
	{
		Properties p = IntensityOperation::configuration();
		// The distribution as the operation reads it, still described as the enumeration it is.
		p.setParamText("type", noiseDistributionToString(m_distribution), PropertiesDetail::EnumString);
		return p;
	}

	std::string AddRandomNoiseOperation::parameterError() const
	{
		// The first error found is the one returned, and an empty string means the parameters are
		// valid.
		if (std::string error = finiteError("intensity", p_intensity.value()); !error.empty())
			return error;
		if (std::string error = finiteError("probability", p_probability.value()); !error.empty())
			return error;
		const double probability = p_probability.value();
		return probability >= 0.0 && probability <= 1.0
		           ? std::string()
		           : fmt::format("Parameter 'probability' must lie between 0 and 1, got {}", probability);
	}

	std::shared_ptr<SharedImageSet> AddRandomNoiseOperation::processVectors(std::shared_ptr<SharedImageSet> vectors) const
	{
		return processImages(std::move(vectors));
	}

	std::shared_ptr<SharedImageSet> AddRandomNoiseOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (!images)
			return images;
		requireValidParameters();
		// The draw decides for the whole set, and happens whether or not the set is then changed.
		const float u = randomGenerator().getUniformReal(0.0f, 1.0f);
		// With probability 0.3, a draw of 0.25 adds noise and one of 0.45 returns the set as it
		// came. The negated comparison also turns away a NaN intensity.
		if (p_probability.value() < u || !(p_intensity.value() > 0.0) || images->empty())
			return images;
		const ImageMath::DeviceStrategy device = prepareInputForDevice(*images);
		if (m_distribution == NoiseDistribution::Gamma)
			return addGammaNoise(std::move(images));
		return addHostNoise(images, device);
	}

	std::shared_ptr<SharedImageSet> AddRandomNoiseOperation::addHostNoise(const std::shared_ptr<SharedImageSet>& images,
	                                                                      ImageMath::DeviceStrategy device) const
	{
		if (!m_algorithm)
			m_algorithm = std::make_unique<AddNoiseAlgorithm>();
		// A seed per application, from the operation's generator: seeding the operation reproduces the noise.
		m_algorithm->setRandomSeed(static_cast<uint32_t>(randomGenerator()() >> 32));
		m_algorithm->setInputImage(images.get());
		m_algorithm->setDevice(device);
		m_algorithm->setIntensity(static_cast<float>(p_intensity.value()));
		// Gamma never arrives here, since processImages sends it to addGammaNoise, so the last
		// branch stands for Uniform alone.
		m_algorithm->setNoiseType(m_distribution == NoiseDistribution::Gaussian ? AddNoiseAlgorithm::Gaussian
		                          : m_distribution == NoiseDistribution::Shot   ? AddNoiseAlgorithm::Shot
		                                                                        : AddNoiseAlgorithm::Uniform);
		m_algorithm->compute();
		OwningDataList output = m_algorithm->takeOutput();
		std::shared_ptr<SharedImageSet> noisy = output.extractFirstImage();
		// The algorithm outlives this call but holds a plain pointer to the caller's set, so the
		// pointer is cleared before the check below can throw.
		m_algorithm->setInputImage(nullptr);
		if (m_algorithm->status() != Algorithm::Success || !noisy)
			throwOperationError("Failed to execute algorithm");
		return noisy;
	}

	std::shared_ptr<SharedImageSet> AddRandomNoiseOperation::addGammaNoise(std::shared_ptr<SharedImageSet> images) const
	{
		// Intensity k is both shape and factor, so the added noise has mean k² and variance k³: 4
		// and 8 for k = 2. processImages lets only k > 0 through, which gammaSample relies on.
		const double k = p_intensity.value();
		for (const auto& frame : images->images())
		{
			// One sample per element in storage order, block by block, then added where the frame lives.
			const uint64_t frameSeed = randomEngine()();
			// The samples take the frame's layout, but as floats with shift 0 and scale 1, so that
			// the stored numbers are the intensities themselves.
			ImageDescriptor d = frame->descriptor();
			d.pixelType = PixelType::Float;
			d.shift = 0.0;
			d.scale = 1.0;
			SharedImage samples(MemImage::create(d));
			auto* out = static_cast<float*>(samples.mem()->data());
			const size_t n = samples.mem()->numberOfElements();
			// Rounds up to cover a partial last block: 40000 elements make 3 blocks of up to
			// 16384, the last holding 7232.
			const int64_t blocks = int64_t((n + kGammaBlock - 1) / kGammaBlock);
#pragma omp parallel for schedule(dynamic)
			for (int64_t b = 0; b < blocks; ++b)
			{
				// Rejection makes the number of draws per sample vary; with an engine per block,
				// that cannot shift the numbers of another block.
				Random::Pcg64Engine engine = gammaBlockEngine(frameSeed, uint64_t(b));
				const size_t end = std::min(n, size_t(b + 1) * kGammaBlock);
				for (size_t e = size_t(b) * kGammaBlock; e < end; ++e)
					out[e] = static_cast<float>(k * gammaSample(k, engine));
			}
			ImageMath::Array<SharedImage> x(*frame);
			x = x + ImageMath::Array<const SharedImage>(samples);
		}
		return images;
	}

	Random::Pcg64Engine AddRandomNoiseOperation::gammaBlockEngine(uint64_t frameSeed, uint64_t block)
	{
		// SplitMix64 of seed and block: neighbouring blocks get unrelated seeds.
		uint64_t z = frameSeed + 0x9e3779b97f4a7c15ULL * (block + 1);
		// The arithmetic wraps modulo 2^64 on purpose. Each step is invertible, so different
		// blocks of a frame never share a seed.
		z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
		z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
		return Random::Pcg64Engine(z ^ (z >> 31));
	}

	double AddRandomNoiseOperation::gammaSample(double k, Random::Pcg64Engine& engine)
	{
		// [0, 1): 53 bits, so that 1 − U is never 0.
		auto uniform = [&engine]() { return double(engine() >> 11) * 0x1p-53; };
		if (k == 1.0)
			return -std::log(1.0 - uniform());
		if (k > 1.0)
		{
			// b is the mode of the density. For k = 3, b = 2 and c = 8.25; u = 0.75 then gives w =
			// 0.1875, y ≈ 1.66 and the candidate x ≈ 3.66.
			const double b = k - 1.0, c = 3.0 * k - 0.75;
			for (;;)
			{
				const double u = uniform(), v = uniform();
				const double w = u * (1.0 - u);
				// u = 0 makes w zero, which must not reach the division below.
				if (w == 0.0)
					continue;
				const double y = std::sqrt(c / w) * (u - 0.5);
				const double x = b + y;
				if (!(x >= 0.0))
					continue;
				const double z = 64.0 * w * w * w * v * v;
				// The first test is a cheap bound that often spares the logarithms; the second one
				// decides. For the candidate above, v = 0.5 fails the first but passes the second,
				// as -2.25 <= -0.90.
				if (z <= 1.0 - 2.0 * y * y / x || std::log(z) <= 2.0 * (b * std::log(x / b) - y))
					return x;
			}
		}
		for (;;)
		{
			const double u = uniform();
			const double e = -std::log(1.0 - uniform());
			// For k = 0.5, u = 0.25 gives x = 0.0625, kept if e is at least that large; otherwise
			// both numbers are drawn anew.
			if (u <= 1.0 - k)
			{
				const double x = std::pow(u, 1.0 / k);
				if (x <= e)
					return x;
			}
			else
			{
				// Here (1 - u) / k is below 1, so f is positive. For k = 0.5 and u = 0.75, f ≈
				// 0.693 and x ≈ 0.717, kept once e reaches about 0.024.
				const double f = -std::log((1.0 - u) / k);
				const double x = std::pow(1.0 - k + k * f, 1.0 / k);
				if (x <= f + e)
					return x;
			}
		}
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(AddRandomNoiseOperation);
