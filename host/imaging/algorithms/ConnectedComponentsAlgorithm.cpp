#include "host/imaging/algorithms/ConnectedComponentsAlgorithm.h"

#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "host/imaging/ChannelValues.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/detail/ItkBuffers.h"

#include <itkConnectedComponentImageFilter.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

namespace Quorvane
{
	namespace
	{
		const char* const kCategory = "ConnectedComponentsAlgorithm";
		constexpr int64_t kParallelPixels = 1 << 16;

		/// Face-connected components of a 0/1 mask, numbered 1..count (0 background).
		std::vector<uint32_t> labelComponents(std::vector<uint8_t>& mask, const ImageDescriptor& d, uint32_t& count)
		{
			std::vector<uint32_t> labels(mask.size());
			auto input = detail::wrapBuffer(mask.data(), d.width, d.height, d.slices);
			auto output = detail::wrapBuffer(labels.data(), d.width, d.height, d.slices);
			using Filter = itk::ConnectedComponentImageFilter<detail::ItkVolume<uint8_t>, detail::ItkVolume<uint32_t>>;
			auto filter = Filter::New();
			filter->SetInput(input);
			filter->SetFullyConnected(false);
			filter->SetBackgroundValue(0);
			filter->GraftOutput(output);
			filter->Update();
			const uint32_t* result = filter->GetOutput()->GetBufferPointer();
			if (result != labels.data())
				std::memcpy(labels.data(), result, sizeof(uint32_t) * labels.size());
			count = static_cast<uint32_t>(filter->GetObjectCount());
			return labels;
		}

		/// The rank (1 = first kept) of every component label, 0 for dropped ones.
		std::vector<uint32_t> rankComponents(const std::vector<uint32_t>& labels, uint32_t count, int minSize, int maxSize, int maxNumber)
		{
			std::vector<uint64_t> size(size_t(count) + 1, 0);
			std::vector<uint64_t> first(size_t(count) + 1, 0);
			for (size_t i = 0; i < labels.size(); ++i)
			{
				const uint32_t l = labels[i];
				if (l && size[l]++ == 0)
					first[l] = i;
			}
			std::vector<uint32_t> order;
			order.reserve(count);
			for (uint32_t l = 1; l <= count; ++l)
				if ((minSize < 0 || size[l] >= uint64_t(minSize)) && (maxSize < 0 || size[l] <= uint64_t(maxSize)))
					order.push_back(l);
			std::sort(order.begin(), order.end(),
			          [&](uint32_t a, uint32_t b) { return size[a] != size[b] ? size[a] > size[b] : first[a] < first[b]; });
			if (maxNumber >= 0 && order.size() > size_t(maxNumber))
				order.resize(size_t(maxNumber));
			std::vector<uint32_t> rank(size_t(count) + 1, 0);
			for (size_t k = 0; k < order.size(); ++k)
				rank[order[k]] = static_cast<uint32_t>(k + 1);
			return rank;
		}
	} // namespace

	ConnectedComponentsAlgorithm::ConnectedComponentsAlgorithm(const SharedImageSet* input)
	    : m_input(input)
	{
	}

	ConnectedComponentsAlgorithm::~ConnectedComponentsAlgorithm() = default;

	bool ConnectedComponentsAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		const auto sets = data.getImages();
		if (data.size() != 1 || sets.size() != 1 || sets.front()->empty())
			return false;
		if (out)
			*out = new ConnectedComponentsAlgorithm(sets.front());
		return true;
	}

	void ConnectedComponentsAlgorithm::compute()
	{
		m_status = Error;
		m_output.reset();
		if (!m_input || m_input->empty())
		{
			QV_LOG_ERROR(kCategory, "No input image set");
			m_status = IncompatibleInput;
			return;
		}
		const bool indices = p_outputComponentIndices.value();
		int steps = 0;
		for (const auto& frame : m_input->images())
			steps += frame->descriptor().channels;
		Progress::Task task(m_progress, steps, "Connected components");

		auto output = m_input->clone(SharedImageSet::CloneWithoutFrames);
		for (const auto& frame : m_input->images())
		{
			const MemImage& in = *frame->mem();
			ImageDescriptor d = in.descriptor();
			if (indices)
			{
				d.pixelType = PixelType::UInt;
				d.shift = 0.0;
				d.scale = 1.0;
			}
			auto result = std::make_shared<SharedImage>(MemImage::create(d));
			result->setMatrix(frame->matrix());
			result->setModality(frame->modality());
			const int64_t n = static_cast<int64_t>(d.numberOfPixels());
			const int channels = d.channels;
			const size_t es = d.typeSize();
			for (int c = 0; c < channels; ++c)
			{
				if (task.wasCanceled())
				{
					m_status = Canceled;
					return;
				}
				std::vector<uint8_t> mask = ChannelValues::above(in, c, p_threshold.value());
				uint32_t count = 0;
				const std::vector<uint32_t> labels = labelComponents(mask, d, count);
				const std::vector<uint32_t> rank =
				    rankComponents(labels, count, p_minComponentSize.value(), p_maxComponentSize.value(), p_maxNumberComponents.value());
				if (indices)
				{
					auto* px = static_cast<uint32_t*>(result->mem()->data());
#pragma omp parallel for schedule(static) if (n > kParallelPixels)
					for (int64_t i = 0; i < n; ++i)
						px[i * channels + c] = rank[labels[size_t(i)]];
				}
				else
				{
					const auto* src = static_cast<const unsigned char*>(in.data());
					auto* dst = static_cast<unsigned char*>(result->mem()->data());
					// The output starts zeroed: only kept pixels are copied, byte for byte.
#pragma omp parallel for schedule(static) if (n > kParallelPixels)
					for (int64_t i = 0; i < n; ++i)
						if (rank[labels[size_t(i)]])
						{
							const size_t offset = (size_t(i) * size_t(channels) + size_t(c)) * es;
							std::memcpy(dst + offset, src + offset, es);
						}
				}
				task.incrementStep();
			}
			result->setDirtyMem();
			output->add(result);
		}
		m_output = std::move(output);
		m_status = Success;
	}

	OwningDataList ConnectedComponentsAlgorithm::takeOutput()
	{
		return OwningDataList(std::move(m_output));
	}
} // namespace Quorvane
