#include "host/imaging/algorithms/DistanceTransformAlgorithm.h"

#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/AlgorithmUtils.h"
#include "host/imaging/algorithms/detail/ItkBuffers.h"

#include <itkSignedMaurerDistanceMapImageFilter.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace Quorvane
{
	namespace
	{
		const char* const kDistanceTransformAlgorithmCategory = "DistanceTransformAlgorithm";

		using MaskVolume = detail::ItkVolume<uint8_t>;
		using DistanceVolume = detail::ItkVolume<float>;

		/// For every voxel outside `mask` (0), the world distance to the nearest voxel centre inside it (1);
		/// Maurer's map is positive exactly there. Written into `out` where `outside` holds.
		void distanceToForeground(std::vector<uint8_t>& mask, const ImageDescriptor& d, float* out)
		{
			auto image = detail::wrapBuffer(mask.data(), d.width, d.height, d.slices);
			MaskVolume::SpacingType spacing;
			for (int a = 0; a < 3; ++a)
				spacing[a] = d.spacing[a];
			image->SetSpacing(spacing);
			auto filter = itk::SignedMaurerDistanceMapImageFilter<MaskVolume, DistanceVolume>::New();
			filter->SetInput(image);
			filter->SetBackgroundValue(0);
			filter->SetInsideIsPositive(false);
			filter->SetSquaredDistance(false);
			filter->SetUseImageSpacing(true);
			filter->Update();
			const float* distance = filter->GetOutput()->GetBufferPointer();
			for (size_t i = 0; i < mask.size(); ++i)
				if (!mask[i])
					out[i] = distance[i];
		}
	} // namespace

	DistanceTransformAlgorithm::DistanceTransformAlgorithm(const SharedImageSet* input)
	    : m_input(input)
	{
		p_mode.setLabel("Mode");
	}

	DistanceTransformAlgorithm::~DistanceTransformAlgorithm() = default;

	bool DistanceTransformAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		const auto sets = AlgorithmUtils::imageSetsOnly(data, 1);
		if (sets.empty())
			return false;
		if (out)
			*out = new DistanceTransformAlgorithm(sets.front());
		return true;
	}

	void DistanceTransformAlgorithm::compute()
	{
		start();
		if (!m_input || m_input->empty())
		{
			fail(IncompatibleInput, kDistanceTransformAlgorithmCategory, "No input image set");
			return;
		}
		if (p_mode.value() != SignedWorld)
		{
			fail(InvalidParameters, kDistanceTransformAlgorithmCategory, "Unsupported distance transform mode " + std::to_string(p_mode.value()));
			return;
		}

		auto output = m_input->clone(SharedImageSet::CloneWithoutFrames);
		output->setModality(Data::NA);
		for (const auto& frame : m_input->images())
		{
			const MemImage& in = *frame->mem();
			const ImageDescriptor& d = in.descriptor();
			const size_t n = size_t(d.numberOfPixels());
			// The mask and its complement, as bytes ITK can read in place.
			std::vector<uint8_t> inside(n), outside(n);
			bool anyInside = false, anyOutside = false;
			dispatchPixelType(d.pixelType,
			                  [&](auto tag)
			                  {
				                  using T = decltype(tag);
				                  const T* px = static_cast<const T*>(in.data());
				                  for (size_t i = 0; i < n; ++i)
				                  {
					                  inside[i] = px[i * size_t(d.channels)] != T(0);
					                  outside[i] = !inside[i];
				                  }
			                  });
			anyInside = std::find(inside.begin(), inside.end(), uint8_t(1)) != inside.end();
			anyOutside = std::find(outside.begin(), outside.end(), uint8_t(1)) != outside.end();

			ImageDescriptor od(PixelType::Float, d.width, d.height, d.slices, 1);
			od.setSpacing(d.spacing, d.isMetric);
			auto result = std::make_shared<SharedImage>(MemImage::create(od, MemImage::Fill::Uninitialized));
			result->setMatrix(frame->matrix());
			float* out = static_cast<float*>(result->mem()->data());
			const float inf = std::numeric_limits<float>::infinity();
			if (!anyInside || !anyOutside)
				std::fill(out, out + n, anyInside ? -inf : inf);
			else
			{
				distanceToForeground(inside, d, out);  // outside voxels: distance to the mask
				distanceToForeground(outside, d, out); // inside voxels: distance to the background
				const float half = float(0.5 * d.spacing.minCoeff());
				for (size_t i = 0; i < n; ++i)
					out[i] = inside[i] ? -(out[i] - half) : out[i] - half;
			}
			result->setDirtyMem();
			output->add(result);
		}
		succeed(std::move(output));
	}
} // namespace Quorvane
