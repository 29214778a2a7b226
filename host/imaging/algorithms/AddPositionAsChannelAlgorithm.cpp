#include "host/imaging/algorithms/AddPositionAsChannelAlgorithm.h"

#include "host/imaging/PixelCast.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/AlgorithmUtils.h"
#include "host/imaging/algorithms/MergeChannelsAlgorithm.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Quorvane
{
	namespace
	{
		/// The normalised positions along an axis of n pixels: (i − n / 2) / (n / 2).
		std::vector<double> axisPositions(int n)
		{
			std::vector<double> v(size_t(std::max(n, 0)));
			const double half = n * 0.5;
			for (int i = 0; i < n; ++i)
				v[size_t(i)] = (i - half) / half;
			return v;
		}

		/// Writes the merge of a frame and its position channels into `out` in one pass: the frame's channels
		/// (stored values as they are when `raw`, else intensities), then the positions as float values, as the
		/// channel merge would store them.
		template <typename S, typename D> void fillMerged(const MemImage& in, MemImage& out, bool raw, bool distance, double scale)
		{
			const ImageDescriptor& s = in.descriptor();
			const int w = s.width, h = s.height, n = s.slices, c = s.channels;
			const int k = distance ? 1 : 3, oc = c + k;
			const std::vector<double> px = axisPositions(w), py = axisPositions(h), pz = axisPositions(n);
			// The merge reads the position channels as floats: round to float first, then store.
			std::vector<D> fx(static_cast<size_t>(w));
			std::vector<double> x2(static_cast<size_t>(w));
			for (int x = 0; x < w; ++x)
			{
				fx[size_t(x)] = pixelCast<D>(double(static_cast<float>(scale * px[size_t(x)])));
				x2[size_t(x)] = px[size_t(x)] * px[size_t(x)];
			}
			const S* from = static_cast<const S*>(in.data());
			D* to = static_cast<D*>(out.data());
			const double shift = s.shift, unscale = s.scale;
#pragma omp parallel for schedule(static) if (n > 8)
			for (int z = 0; z < n; ++z)
				for (int y = 0; y < h; ++y)
				{
					const size_t first = (size_t(z) * size_t(h) + size_t(y)) * size_t(w);
					const S* src = from + first * size_t(c);
					D* dst = to + first * size_t(oc);
					const double yz = py[size_t(y)] * py[size_t(y)] + pz[size_t(z)] * pz[size_t(z)];
					const D sy = pixelCast<D>(double(static_cast<float>(scale * py[size_t(y)])));
					const D sz = pixelCast<D>(double(static_cast<float>(scale * pz[size_t(z)])));
					for (int x = 0; x < w; ++x, src += c, dst += oc)
					{
						for (int ch = 0; ch < c; ++ch)
							dst[ch] = raw ? static_cast<D>(src[ch]) : pixelCast<D>(double(src[ch]) / unscale - shift);
						if (distance)
							dst[c] = pixelCast<D>(double(static_cast<float>(scale * std::sqrt(x2[size_t(x)] + yz))));
						else
						{
							dst[c] = fx[size_t(x)];
							dst[c + 1] = sy;
							dst[c + 2] = sz;
						}
					}
				}
		}
	} // namespace

	AddPositionAsChannelAlgorithm::AddPositionAsChannelAlgorithm(const SharedImageSet* input)
	    : m_input(input)
	{
	}

	AddPositionAsChannelAlgorithm::~AddPositionAsChannelAlgorithm() = default;

	bool AddPositionAsChannelAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		return AlgorithmUtils::createOnImageSets<AddPositionAsChannelAlgorithm>(data, out);
	}

	void AddPositionAsChannelAlgorithm::compute()
	{
		m_output.reset();
		if (!m_input || m_input->empty())
		{
			m_status = IncompatibleInput;
			return;
		}
		const int kind = p_positionInfo.value();
		if (kind != PixelCoordinate && kind != DistanceToCenter)
		{
			m_status = InvalidParameters;
			return;
		}
		const bool distance = kind == DistanceToCenter;
		// The merge of each frame with its float position channels, written directly: no position image and no
		// second pass over the output.
		auto output = m_input->clone(SharedImageSet::CloneWithoutFrames);
		for (const auto& frame : m_input->images())
		{
			const ImageDescriptor& in = frame->descriptor();
			const ImageDescriptor positions(PixelType::Float, in.width, in.height, in.slices, distance ? 1 : 3);
			bool raw = false;
			const ImageDescriptor d = MergeChannelsAlgorithm::mergedDescriptor({in, positions}, raw);
			auto merged = std::make_shared<SharedImage>(MemImage::create(d, MemImage::Fill::Uninitialized));
			const MemImage& source = *static_cast<const SharedImage&>(*frame).mem();
			const double scale = p_positionScale.value();
			// The merged type is the input's own, float or double.
			dispatchPixelType(in.pixelType,
			                  [&](auto tag)
			                  {
				                  using S = decltype(tag);
				                  if (storagePixelType(d.pixelType) == storagePixelType(in.pixelType))
					                  fillMerged<S, S>(source, *merged->mem(), raw, distance, scale);
				                  else if (d.pixelType == PixelType::Double)
					                  fillMerged<S, double>(source, *merged->mem(), raw, distance, scale);
				                  else
					                  fillMerged<S, float>(source, *merged->mem(), raw, distance, scale);
			                  });
			merged->setMatrix(frame->matrix());
			merged->setModality(frame->modality());
			output->add(std::move(merged));
		}
		output->setSelection(m_input->selection());
		output->takeTimestampsFrom(*m_input);
		m_output = std::move(output);
		m_status = Success;
	}

	OwningDataList AddPositionAsChannelAlgorithm::takeOutput()
	{
		// An empty output gives an empty list.
		return OwningDataList(std::unique_ptr<Data>(std::move(m_output)));
	}
} // namespace Quorvane
