#include "host/imagemath/algorithms/AddNoiseAlgorithm.h"

#include "host/imagemath/ImageMath.h"
#include "host/imaging/GpuImage.h"
#include "host/imaging/SharedImageSet.h"

#include <cmath>

namespace Quorvane
{
	namespace
	{
		const char* const kCategory = "AddNoiseAlgorithm";

		/// An empty frame like `model`: on the GPU when the model's newest pixels are there and the GPU can hold
		/// it, so that the noise is added where the data live; else in CPU memory.
		std::shared_ptr<SharedImage> frameLike(const SharedImage& model)
		{
			const ImageDescriptor& d = model.descriptor();
			std::shared_ptr<SharedImage> frame;
			if (model.hasGl() && ImageMath::isGlContextCurrent() && ImageMath::internal::leafStrategy(d) != ImageMath::CPU)
				frame = std::make_shared<SharedImage>(GpuImage::create(d));
			else
				frame = std::make_shared<SharedImage>(MemImage::create(d));
			frame->setMatrix(model.matrix());
			frame->setModality(model.modality());
			frame->setMask(model.mask());
			frame->setDeformation(model.deformation());
			return frame;
		}
	} // namespace

	AddNoiseAlgorithm::AddNoiseAlgorithm(const SharedImageSet* input)
	    : m_input(input)
	{
	}

	AddNoiseAlgorithm::~AddNoiseAlgorithm() = default;

	bool AddNoiseAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		if (data.size() != 1)
			return false;
		SharedImageSet* set = data.getImage();
		if (!set || set->empty())
			return false;
		if (out)
			*out = new AddNoiseAlgorithm(set);
		return true;
	}

	void AddNoiseAlgorithm::compute()
	{
		start();
		if (!m_input || m_input->empty())
			return fail(IncompatibleInput, kCategory, "AddNoiseAlgorithm needs an image set with at least one frame");
		const float s = p_intensity.value();
		if (!std::isfinite(s) || s < 0.0f)
			return fail(InvalidParameters, kCategory, "The noise intensity must be a finite number of at least 0");
		const int type = p_noiseType.value();
		if (type != Gaussian && type != Uniform && type != Shot)
			return fail(InvalidParameters, kCategory, "Unknown noise type " + std::to_string(type));

		std::unique_ptr<SharedImageSet> output = m_input->clone(SharedImageSet::CloneWithoutFrames);
		for (const auto& frame : m_input->images())
			output->add(frameLike(*frame));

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
