#include "host/imaging/algorithms/AddPositionAsChannelAlgorithm.h"

#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/AlgorithmUtils.h"
#include "host/imaging/algorithms/MergeChannelsAlgorithm.h"

#include <cmath>

namespace Quorvane
{
	namespace
	{
		/// The float image of the positions of a frame's pixels.
		std::shared_ptr<SharedImage> positions(const ImageDescriptor& frame, bool distance, double scale)
		{
			ImageDescriptor d(PixelType::Float, frame.width, frame.height, frame.slices, distance ? 1 : 3);
			d.setSpacing(frame.spacing, frame.isMetric);
			auto img = std::make_shared<SharedImage>(MemImage::create(d));
			float* out = static_cast<float*>(img->mem()->data());
			const Eigen::Vector3d half = frame.dimensions().cast<double>() / 2.0;
			const int w = d.width, h = d.height, n = d.slices;
#pragma omp parallel for schedule(static) if (n > 8)
			for (int z = 0; z < n; ++z)
				for (int y = 0; y < h; ++y)
					for (int x = 0; x < w; ++x)
					{
						const Eigen::Vector3d p = (Eigen::Vector3d(x, y, z) - half).cwiseQuotient(half) * scale;
						float* px = out + d.index(x, y, z);
						if (distance)
							px[0] = static_cast<float>(p.norm());
						else
							for (int a = 0; a < 3; ++a)
								px[a] = static_cast<float>(p[a]);
					}
			return img;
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
		SharedImageSet channels;
		for (const auto& frame : m_input->images())
			channels.add(positions(frame->descriptor(), kind == DistanceToCenter, p_positionScale.value()));
		MergeChannelsAlgorithm merge(m_input, &channels);
		merge.compute();
		m_status = merge.status();
		if (m_status == Success)
			m_output = merge.takeOutput().extractFirstImage();
	}

	OwningDataList AddPositionAsChannelAlgorithm::takeOutput()
	{
		// An empty output gives an empty list.
		return OwningDataList(std::unique_ptr<Data>(std::move(m_output)));
	}
} // namespace Quorvane
