#include "ml/samplers/LabelROISampler.h"

#include "host/imaging/SharedImageSet.h"
#include "ml/data/ImageSetUtils.h"
#include "ml/samplers/RandomROISampler.h"

#include <array>

namespace Quorvane::ML
{
	LabelROISampler::LabelROISampler()
	    : ImageROISampler("LabelROISampler", PaddingMode::Clamp, PaddingMode::Clamp)
	    , m_fallback(std::make_unique<RandomROISampler>())
	{
	}

	LabelROISampler::~LabelROISampler() = default;

	bool LabelROISampler::configure(const Properties& properties)
	{
		if (!Operation::configure(properties))
			return false;
		Properties forFallback(properties);
		for (const ParameterBase* own :
		     {static_cast<const ParameterBase*>(&p_labelsValues), static_cast<const ParameterBase*>(&p_sampleBoundariesOnly),
		      static_cast<const ParameterBase*>(&p_fallbackToRandom)})
			forFallback.removeParam(own->name());
		return m_fallback->configure(forFallback);
	}

	void LabelROISampler::seedRandomEngine(unsigned seed)
	{
		Operation::seedRandomEngine(seed);
		if (m_fallback)
			m_fallback->seedRandomEngine(seed);
	}

	std::vector<std::vector<uint64_t>> LabelROISampler::findCandidates(const SharedImageSet& labels) const
	{
		const std::vector<int>& values = p_labelsValues.value();
		std::vector<std::vector<uint64_t>> lists(values.size());
		const MemImage* mem = labels.mem(-1);
		const ImageDescriptor& d = mem->descriptor();
		const auto* pixels = static_cast<const uint8_t*>(mem->data());
		const int W = d.width, H = d.height, S = d.slices, C = d.channels;

		// The entries of "labels_values" that each byte value feeds; values outside 0..255 never match.
		std::array<std::vector<size_t>, 256> entriesOf;
		for (size_t j = 0; j < values.size(); ++j)
			if (values[j] >= 0 && values[j] <= 255)
				entriesOf[size_t(values[j])].push_back(j);

		if (!p_sampleBoundariesOnly.value())
		{
			const uint64_t n = d.numberOfElements();
			// Counting first lets every list be allocated once.
			std::array<uint64_t, 256> histogram{};
			for (uint64_t i = 0; i < n; ++i)
				++histogram[pixels[i]];
			for (int v = 0; v < 256; ++v)
				for (size_t j : entriesOf[size_t(v)])
					lists[j].reserve(histogram[size_t(v)]);
			for (uint64_t i = 0; i < n; ++i)
				for (size_t j : entriesOf[pixels[i]])
					lists[j].push_back(i);
			return lists;
		}

		const Eigen::Vector3i reach = (p_roiSize.value().array() > 1).cast<int>();
		// The parallel pass only marks boundary voxels; collecting them afterwards in memory order keeps the
		// lists in ascending order whatever the number of threads, so a seed picks the same voxel everywhere.
		std::vector<uint8_t> boundary(d.numberOfPixels(), 0);
#pragma omp parallel for schedule(static) if (S >= 9)
		for (int z = 0; z < S; ++z)
			for (int y = 0; y < H; ++y)
				for (int x = 0; x < W; ++x)
				{
					const uint64_t voxel = (uint64_t(z) * H + y) * W + x;
					const uint8_t v = pixels[voxel * C];
					if (entriesOf[v].empty())
						continue;
					bool differs = false;
					for (int dz = -reach[2]; dz <= reach[2] && !differs; ++dz)
						for (int dy = -reach[1]; dy <= reach[1] && !differs; ++dy)
							for (int dx = -reach[0]; dx <= reach[0] && !differs; ++dx)
							{
								const int nx = x + dx, ny = y + dy, nz = z + dz;
								if (nx < 0 || ny < 0 || nz < 0 || nx >= W || ny >= H || nz >= S)
									continue;
								differs = pixels[((uint64_t(nz) * H + ny) * W + nx) * C] != v;
							}
					boundary[voxel] = differs ? 1 : 0;
				}
		for (uint64_t voxel = 0; voxel < boundary.size(); ++voxel)
			if (boundary[voxel])
				for (size_t j : entriesOf[pixels[voxel * C]])
					lists[j].push_back(voxel * C);
		return lists;
	}

	std::optional<RegionOfInterest> LabelROISampler::computeROI(const SharedImageSet* labels) const
	{
		if (!labels || !labels->img(-1))
			throw ImageSamplersException("Got empty image in computeROI.");
		if (!isSemanticSegmentationMap(*labels))
			throw ImageSamplersException("Input image to be used as Label has no Modality::LABEL set. You can set itusing "
			                             "SetLabelModalityOperation in your processing pipeline.");

		const Eigen::Vector3i roiSize = p_roiSize.value();
		const std::unique_ptr<SharedImageSet> padded = padImageToDimensions(labels, roiSize, PaddingMode::Zero);
		const SharedImageSet& work = padded ? *padded : *labels;

		if (!p_labelsValues.value().empty())
		{
			if (work.img(-1)->descriptor().pixelType != PixelType::UByte)
				throw ImageSamplersException("Labels must be unsigned char in LabelROISampler.");
			std::vector<std::vector<uint64_t>> lists = findCandidates(work);
			lists.erase(std::remove_if(lists.begin(), lists.end(), [](const auto& l) { return l.empty(); }), lists.end());
			if (!lists.empty())
			{
				Random::Generator& random = randomGenerator();
				const auto& list = lists[random.getUniformInteger<size_t>(0, lists.size() - 1)];
				const uint64_t index = list[random.getUniformInteger<size_t>(0, list.size() - 1)];

				const ImageDescriptor& d = work.img(-1)->descriptor();
				const uint64_t n = index / uint64_t(d.channels);
				const Eigen::Vector3i voxel(int(n % uint64_t(d.width)), int((n / uint64_t(d.width)) % uint64_t(d.height)),
				                            int(n / (uint64_t(d.width) * uint64_t(d.height))));
				RegionOfInterest roi;
				roi.size = roiSize;
				roi.offset = voxel - roiSize / 2;
				const int usedAxes = d.slices > 1 ? 3 : (d.height > 1 ? 2 : 1);
				const Eigen::Vector3i dims = d.dimensions();
				for (int a = 0; a < usedAxes; ++a)
				{
					roi.offset[a] = std::max(roi.offset[a], 0);
					if (roi.offset[a] + roi.size[a] > dims[a])
						roi.offset[a] = dims[a] - roi.size[a];
				}
				return roi;
			}
		}

		if (!p_fallbackToRandom.value())
			return std::nullopt;
		// Before the first configure the fallback knows nothing of this sampler's region size.
		m_fallback->p_roiSize = roiSize;
		return m_fallback->computeROI(&work);
	}
} // namespace Quorvane::ML
