#include "host/imaging/algorithms/MorphologicalOperationsAlgorithm.h"

#include "host/core/Log.h"
#include "host/imaging/PixelCast.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/detail/ItkBuffers.h"

#include <itkBinaryDilateImageFilter.h>
#include <itkBinaryErodeImageFilter.h>
#include <itkFlatStructuringElement.h>
#include <itkGrayscaleDilateImageFilter.h>
#include <itkGrayscaleErodeImageFilter.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace Quorvane
{
	namespace
	{
		// Every pixel type is filtered as double, which holds all of their values exactly: one instance of each
		// filter instead of one per pixel type.
		using Volume = detail::ItkVolume<double>;
		using Element = itk::FlatStructuringElement<3>;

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
				element[i] = distance == MorphologicalOperationsAlgorithm::Maximum || l1 <= size;
			}
			return element;
		}

		/// The stored values of one channel, in pixel order.
		std::vector<double> readChannel(const MemImage& image, int channel)
		{
			const ImageDescriptor& d = image.descriptor();
			std::vector<double> out(d.numberOfPixels());
			dispatchPixelType(d.pixelType,
			                  [&](auto tag)
			                  {
				                  using T = decltype(tag);
				                  const T* px = static_cast<const T*>(image.data()) + channel;
				                  for (size_t i = 0; i < out.size(); ++i)
					                  out[i] = static_cast<double>(px[i * size_t(d.channels)]);
			                  });
			return out;
		}

		void writeChannel(MemImage& image, int channel, const double* values)
		{
			const ImageDescriptor& d = image.descriptor();
			const size_t n = d.numberOfPixels();
			dispatchPixelType(d.pixelType,
			                  [&](auto tag)
			                  {
				                  using T = decltype(tag);
				                  T* px = static_cast<T*>(image.data()) + channel;
				                  for (size_t i = 0; i < n; ++i)
					                  px[i * size_t(d.channels)] = pixelCast<T>(values[i]);
			                  });
		}

		/// The one value besides 0 of a mask (a positive one), or none when the values are not those of a mask.
		std::optional<double> maskValue(const std::vector<double>& values)
		{
			std::optional<double> foreground;
			for (double v : values)
			{
				if (v == 0.0)
					continue;
				if (!(v > 0.0) || (foreground && *foreground != v))
					return std::nullopt;
				foreground = v;
			}
			return foreground;
		}

		template <typename Filter> Volume::Pointer runFilter(typename Filter::Pointer filter, Volume* input, const Element& element)
		{
			filter->SetInput(input);
			filter->SetKernel(element);
			filter->Update();
			Volume::Pointer out = filter->GetOutput();
			out->DisconnectPipeline();
			return out;
		}

		/// A binary filter of a mask of `foreground` on 0.
		template <typename Filter>
		Volume::Pointer runBinary(Volume* input, double foreground, bool boundaryToForeground, const Element& element)
		{
			auto filter = Filter::New();
			filter->SetForegroundValue(foreground);
			filter->SetBackgroundValue(0.0);
			filter->SetBoundaryToForeground(boundaryToForeground);
			return runFilter<Filter>(filter, input, element);
		}

		/// One dilation (or erosion) of a channel.
		Volume::Pointer step(Volume* input, bool dilate, std::optional<double> foreground, const Element& element)
		{
			if (foreground && dilate)
				return runBinary<itk::BinaryDilateImageFilter<Volume, Volume, Element>>(input, *foreground, false, element);
			if (foreground)
				return runBinary<itk::BinaryErodeImageFilter<Volume, Volume, Element>>(input, *foreground, true, element);
			if (dilate)
				return runFilter<itk::GrayscaleDilateImageFilter<Volume, Volume, Element>>(
				    itk::GrayscaleDilateImageFilter<Volume, Volume, Element>::New(), input, element);
			return runFilter<itk::GrayscaleErodeImageFilter<Volume, Volume, Element>>(
			    itk::GrayscaleErodeImageFilter<Volume, Volume, Element>::New(), input, element);
		}

		void filterChannel(std::vector<double>& values, const ImageDescriptor& d, int mode, const Element& element)
		{
			using Mode = MorphologicalOperationsAlgorithm::Mode;
			const std::optional<double> foreground = maskValue(values);
			std::vector<bool> dilations;
			switch (mode)
			{
			case Mode::Dilation:
				dilations = {true};
				break;
			case Mode::Erosion:
				dilations = {false};
				break;
			case Mode::Opening:
				dilations = {false, true};
				break;
			default:
				dilations = {true, false};
				break;
			}
			Volume::Pointer current = detail::wrapBuffer(values.data(), d.width, d.height, d.slices);
			for (bool dilate : dilations)
				current = step(current.GetPointer(), dilate, foreground, element);
			std::memcpy(values.data(), current->GetBufferPointer(), values.size() * sizeof(double));
		}
	} // namespace

	MorphologicalOperationsAlgorithm::MorphologicalOperationsAlgorithm(SharedImageSet* input)
	    : m_input(input)
	{
	}

	MorphologicalOperationsAlgorithm::~MorphologicalOperationsAlgorithm() = default;

	void MorphologicalOperationsAlgorithm::compute()
	{
		m_output.reset();
		if (!m_input || m_input->empty())
		{
			QV_LOG_ERROR("MorphologicalOperationsAlgorithm", "No input image set");
			m_status = IncompatibleInput;
			return;
		}
		if (m_opSize < 0 || m_mode < Dilation || m_mode > Closing || (m_distance != L1 && m_distance != Maximum))
		{
			QV_LOG_ERROR("MorphologicalOperationsAlgorithm", "Invalid settings: size {}, mode {}, distance {}", m_opSize, m_mode,
			             m_distance);
			m_status = InvalidParameters;
			return;
		}

		try
		{
			// Every frame is computed before any result is stored, so a failure leaves an in-place input as it was.
			std::vector<std::shared_ptr<SharedImage>> results;
			for (const auto& frame : m_input->images())
			{
				const MemImage& in = *static_cast<const SharedImage&>(*frame).mem();
				const ImageDescriptor& d = in.descriptor();
				auto out = std::make_shared<SharedImage>(MemImage::create(d));
				out->setMatrix(frame->matrix());
				out->setModality(frame->modality());
				const Element element = makeElement(m_opSize, m_distance, d.slices > 1);
				for (int c = 0; c < d.channels; ++c)
				{
					std::vector<double> values = readChannel(in, c);
					if (m_opSize > 0)
						filterChannel(values, d, m_mode, element);
					writeChannel(*out->mem(), c, values.data());
				}
				results.push_back(std::move(out));
			}

			if (m_inPlace)
			{
				for (size_t i = 0; i < results.size(); ++i)
					m_input->get(static_cast<int>(i))->setMem(results[i]->sharedMem());
			}
			else
			{
				m_output = m_input->clone(SharedImageSet::CloneWithoutFrames);
				for (auto& r : results)
					m_output->add(std::move(r));
			}
		}
		catch (const std::exception& e)
		{
			QV_LOG_ERROR("MorphologicalOperationsAlgorithm", "Morphological operation failed: {}", e.what());
			m_output.reset();
			m_status = Error;
			return;
		}
		m_status = Success;
	}

	OwningDataList MorphologicalOperationsAlgorithm::takeOutput()
	{
		return OwningDataList(std::move(m_output));
	}
} // namespace Quorvane
