#include "host/imagemath/algorithms/AddNoiseAlgorithm.h"

#include "host/imagemath/ImageMath.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/AlgorithmUtils.h"

#include <cmath>

namespace Quorvane
{
	namespace
	{
		const char* const kAddNoiseAlgorithmCategory = "AddNoiseAlgorithm";

		/// Where the noise is added: on the GPU for device GPU, and for Any where every frame's pixels already live
		/// there; never without a current context or for pixels the GPU cannot hold.
		ImageMath::DeviceStrategy outputDevice(const SharedImageSet& set, ImageMath::DeviceStrategy device)
		{
			bool gpu = device != ImageMath::CPU && ImageMath::isGlContextCurrent();
			for (const auto& frame : set.images())
				gpu = gpu && (device == ImageMath::GPU || frame->hasGl()) &&
				      ImageMath::internal::leafStrategy(frame->descriptor()) != ImageMath::CPU;
			return gpu ? ImageMath::GPU : ImageMath::CPU;
		}
	} // namespace

	AddNoiseAlgorithm::AddNoiseAlgorithm(const SharedImageSet* input)
	    : m_input(input)
	{
	}

	AddNoiseAlgorithm::~AddNoiseAlgorithm() = default;

	bool AddNoiseAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		return AlgorithmUtils::createOnImageSets<AddNoiseAlgorithm>(data, out);
	}

	void AddNoiseAlgorithm::compute()
	{
		start();
		if (!m_input || m_input->empty())
			return fail(IncompatibleInput, kAddNoiseAlgorithmCategory, "AddNoiseAlgorithm needs an image set with at least one frame");
		const float s = p_intensity.value();
		if (!std::isfinite(s) || s < 0.0f)
			return fail(InvalidParameters, kAddNoiseAlgorithmCategory, "The noise intensity must be a finite number of at least 0");
		const int type = p_noiseType.value();
		if (type != Gaussian && type != Uniform && type != Shot)
			return fail(InvalidParameters, kAddNoiseAlgorithmCategory, "Unknown noise type " + std::to_string(type));

		std::unique_ptr<SharedImageSet> output = newFramesLike(
		    *m_input, [](const SharedImage& frame) { return frame.descriptor(); }, outputDevice(*m_input, p_device));
		for (int i = 0; i < m_input->size(); ++i)
		{
			output->get(i)->setMask(m_input->get(i)->mask());
			output->get(i)->setDeformation(m_input->get(i)->deformation());
		}

		using namespace ImageMath;
		Array<const SharedImageSet> x(*m_input);
		Array<SharedImageSet> target(*output);
		if (type == Gaussian)
			target = x + makeNoise(*m_input, ImageMath::NoiseType::Gaussian, 0.0f, s, m_seed);
		else if (type == Uniform)
			target = x + makeNoise(*m_input, ImageMath::NoiseType::Uniform, -s, s, m_seed);
		else
		{
			// √x of a negative value is 0 here, and the lower bound min(x, 0) then gives x back.
			const auto g = makeNoise(*m_input, ImageMath::NoiseType::Gaussian, 0.0f, s, m_seed);
			target = max(x + sqrt(max(x, 0.0)) * g, min(x, 0.0));
		}
		succeed(std::move(output));
	}
} // namespace Quorvane
