/*
 * Runs flat-element morphology through ITK on a vector of doubles. The values are first tested for
 * being a mask, which decides between the binary and the grey-value filters for the whole run. The
 * mode is then turned into a list of dilations and erosions, and each step takes the image the
 * previous one returned. The last image is copied back into a plain vector.
 */
#include "ItkMorphologyReference.h"

#include "host/imaging/algorithms/MorphologicalOperationsAlgorithm.h"
#include "host/imaging/algorithms/detail/ItkBuffers.h"

#include <itkBinaryDilateImageFilter.h>
#include <itkBinaryErodeImageFilter.h>
#include <itkFlatStructuringElement.h>
#include <itkGrayscaleDilateImageFilter.h>
#include <itkGrayscaleErodeImageFilter.h>

#include <cstdlib>
#include <cstring>
#include <optional>

namespace Quorvane
{
	namespace
	{
		using Volume = detail::ItkVolume<double>;
		using Element = itk::FlatStructuringElement<3>;
		using Morphology = MorphologicalOperationsAlgorithm;

		// For size 1 without Maximum the in-plane element has 5 of its 9 entries set, and the
		// volume one 7 of 27; with Maximum all entries are set. A third radius of 0 keeps
		// neighbouring slices out.
		Element makeElement(int size, int distance, bool volume)
		{
			Element::RadiusType radius;
			radius[0] = radius[1] = static_cast<itk::SizeValueType>(size);
			radius[2] = volume ? static_cast<itk::SizeValueType>(size) : 0;
			Element element;
			element.SetRadius(radius);
			for (unsigned i = 0; i < element.Size(); ++i)
			{
				const auto o = element.GetOffset(i);
				const long l1 = std::labs(o[0]) + std::labs(o[1]) + std::labs(o[2]);
				element[i] = distance == Morphology::Maximum || l1 <= size;
			}
			return element;
		}

		/// The one value besides 0 of a mask (a positive one), or none when the values are not those of a mask.
		std::optional<double> maskValue(const std::vector<double>& values)
		{
			// Values 0, 3, 3 give 3, while 0, 3, 5 give none. An image of zeros also gives none
			// and so takes the grey-value filters.
			std::optional<double> foreground;
			for (double v : values)
			{
				if (v == 0.0)
					continue;
				// Written as a negation so that NaN is refused along with negative values.
				if (!(v > 0.0) || (foreground && *foreground != v))
					return std::nullopt;
				foreground = v;
			}
			return foreground;
		}

		template <typename Filter> Volume::Pointer run(typename Filter::Pointer filter, Volume* input, const Element& element)
		{
			filter->SetInput(input);
			filter->SetKernel(element);
			filter->Update();
			Volume::Pointer out = filter->GetOutput();
			// Detaches the image from its filter, which ends with this function, so that the
			// result can serve as input to a later filter.
			out->DisconnectPipeline();
			return out;
		}

		template <typename Filter> Volume::Pointer runBinary(Volume* input, double foreground, bool boundaryToForeground, const Element& element)
		{
			auto filter = Filter::New();
			filter->SetForegroundValue(foreground);
			filter->SetBackgroundValue(0.0);
			// Decides whether neighbours beyond the image count as foreground. Erosion passes
			// true, so a mask touching the edge is not eaten away from there; dilation passes
			// false, so nothing grows in from outside.
			filter->SetBoundaryToForeground(boundaryToForeground);
			return run<Filter>(filter, input, element);
		}

		Volume::Pointer step(Volume* input, bool dilate, std::optional<double> foreground, const Element& element)
		{
			if (foreground && dilate)
				return runBinary<itk::BinaryDilateImageFilter<Volume, Volume, Element>>(input, *foreground, false, element);
			if (foreground)
				return runBinary<itk::BinaryErodeImageFilter<Volume, Volume, Element>>(input, *foreground, true, element);
			if (dilate)
				return run<itk::GrayscaleDilateImageFilter<Volume, Volume, Element>>(
				    itk::GrayscaleDilateImageFilter<Volume, Volume, Element>::New(), input, element);
			return run<itk::GrayscaleErodeImageFilter<Volume, Volume, Element>>(itk::GrayscaleErodeImageFilter<Volume, Volume, Element>::New(),
			                                                                    input, element);
		}
	} // namespace

	std::vector<double> itkMorphology(const std::vector<double>& values, int width, int height, int slices, int mode, int size,
	                                  int distance)
	{
		std::vector<double> out = values;
		// An element of radius 0 holds just the centre, so the values are returned as they are.
		if (size == 0)
			return out;
		// Determined once from the input. A binary step leaves nothing but 0 and this value, so it
		// still fits the second step of an opening or closing.
		const std::optional<double> foreground = maskValue(values);
		const Element element = makeElement(size, distance, slices > 1);
		std::vector<bool> dilations;
		switch (mode)
		{
		case Morphology::Dilation:
			dilations = {true};
			break;
		case Morphology::Erosion:
			dilations = {false};
			break;
		case Morphology::Opening:
			dilations = {false, true};
			break;
		// Any mode not named above runs as a closing, dilation before erosion.
		default:
			dilations = {true, false};
			break;
		}
		Volume::Pointer current = detail::wrapBuffer(out.data(), width, height, slices);
		for (bool dilate : dilations)
			current = step(current.GetPointer(), dilate, foreground, element);
		// At least one step has run, so the source is a filter's output and not the buffer being
		// written. The copy needs width * height * slices to equal the number of values.
		std::memcpy(out.data(), current->GetBufferPointer(), out.size() * sizeof(double));
		return out;
	}
} // namespace Quorvane
