/*
 * Smooths every channel of every frame with a Gaussian whose width follows the half kernel size,
 * and collects the results as new float frames in a new image set. compute() checks the input and
 * the parameter first, then takes each frame channel by channel: the values are read as float,
 * filtered by smoothChannel() through ITK, and written to the matching channel of the new frame.
 * The input set is only read, through a pointer that must stay valid until compute() has run.
 */
#include "host/imaging/algorithms/SmoothingFilterAlgorithm.h"

#include "host/core/Log.h"
#include "host/imaging/ChannelValues.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/AlgorithmUtils.h"
#include "host/imaging/algorithms/detail/ItkBuffers.h"

#include <itkDiscreteGaussianImageFilter.h>

#include <algorithm>
#include <cstring>

namespace Quorvane
{
	namespace
	{
		/// Smooths one channel of values into `out` (same layout).
		void smoothChannel(std::vector<float>& values, float* out, const ImageDescriptor& d, int halfKernel)
		{
			// A half kernel of 0 would give a variance of 0, so the values pass through
			// unfiltered.
			if (halfKernel == 0)
			{
				std::copy(values.begin(), values.end(), out);
				return;
			}
			auto input = detail::wrapBuffer(values.data(), d.width, d.height, d.slices);
			auto output = detail::wrapBuffer(out, d.width, d.height, d.slices);
			using Filter = itk::DiscreteGaussianImageFilter<detail::ItkVolume<float>, detail::ItkVolume<float>>;
			auto filter = Filter::New();
			filter->SetInput(input);
			const double sigma = 0.5 * halfKernel;
			// Sigma is half the half kernel, so the cut lies at two sigma: a half kernel of 3
			// gives sigma 1.5 and variance 2.25.
			filter->SetVariance(sigma * sigma);
			// ITK compares the width with the half kernel it has grown so far: this cuts the kernel at
			// halfKernel pixels from the centre. The truncation warning it prints each time says nothing new.
			itk::Object::SetGlobalWarningDisplay(false);
			filter->SetMaximumKernelWidth(static_cast<unsigned>(halfKernel));
			// Far below the tail lost at two sigma, so the width limit above, not this error
			// bound, ends the kernel.
			filter->SetMaximumError(1e-6);
			// Sigma counts pixels, whatever the physical spacing.
			filter->SetUseImageSpacing(false);
			filter->SetFilterDimensionality(d.slices > 1 ? 3 : 2);
			// Offers `out` as the filter's output buffer, which must happen before Update().
			filter->GraftOutput(output);
			filter->Update();
			// The filter may have made a buffer of its own.
			const float* result = filter->GetOutput()->GetBufferPointer();
			if (result != out)
				std::memcpy(out, result, sizeof(float) * values.size());
		}
	} // namespace

	SmoothingFilterAlgorithm::SmoothingFilterAlgorithm(const SharedImageSet* input)
	    : m_input(input)
	{
	}

	SmoothingFilterAlgorithm::~SmoothingFilterAlgorithm() = default;

	bool SmoothingFilterAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		const auto sets = AlgorithmUtils::imageSetsOnly(data, 1);
		if (sets.empty())
			return false;
		// With a null `out` this only answers whether the data fits; otherwise the caller receives
		// a newly allocated algorithm.
		if (out)
			*out = new SmoothingFilterAlgorithm(sets.front());
		return true;
	}

	void SmoothingFilterAlgorithm::compute()
	{
		start();
		if (!m_input || m_input->empty())
		{
			fail(IncompatibleInput, "SmoothingFilterAlgorithm", "No input image set");
			return;
		}
		const int halfKernel = p_halfKernelSize.value();
		if (halfKernel < 0)
		{
			fail(InvalidParameters, "SmoothingFilterAlgorithm",
			     fmt::format("The half kernel size must not be negative, got {}", halfKernel));
			return;
		}
		auto output = m_input->clone(SharedImageSet::CloneWithoutFrames);
		for (const auto& frame : m_input->images())
		{
			ImageDescriptor d = frame->descriptor();
			// Float keeps the fractions that averaging produces, and the identity shift and scale
			// go with it.
			d.pixelType = PixelType::Float;
			d.shift = 0.0;
			d.scale = 1.0;
			auto smoothed = std::make_shared<SharedImage>(MemImage::create(d));
			smoothed->setMatrix(frame->matrix());
			smoothed->setModality(frame->modality());
			std::vector<float> channelOut(d.numberOfPixels());
			std::vector<double> stored(d.numberOfPixels());
			for (int c = 0; c < d.channels; ++c)
			{
				std::vector<float> values = ChannelValues::read(*frame->mem(), c);
				smoothChannel(values, channelOut.data(), d, halfKernel);
				std::copy(channelOut.begin(), channelOut.end(), stored.begin());
				ChannelValues::write(*smoothed->mem(), c, stored.data());
			}
			output->add(smoothed);
		}
		succeed(std::move(output));
	}

} // namespace Quorvane
