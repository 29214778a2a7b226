#include "ml/samplers/LabelROISampler.h"

#include "host/core/StringUtils.h"
#include "host/imagemath/ImageMath.h"
#include "host/imagemath/LabelMaps.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/framework/ImageSetUtils.h"
#include "ml/framework/OperationFactory.h"
#include "ml/samplers/RandomROISampler.h"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>

namespace Quorvane::ML
{
	namespace
	{
		/// What makes a label map one that this sampler takes, as a pipeline file names it.
		constexpr const char* kAddSetLabelModality =
		    "Add SetLabelModality (its name in a pipeline file) after MarkAsTarget and before this sampler: it makes a map "
		    "whose values all lie in 0 to 255 an unsigned char label map.";
	} // namespace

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

	namespace
	{
		/// The voxels a label sampler may centre on, as image-math expressions over the label map. For the
		/// boundaries it keeps the largest and smallest first-channel value of every voxel's neighbourhood
		/// (two channels): a voxel lies on a boundary where they differ. Both come from three separable passes,
		/// and clamping at the edges leaves neighbours outside the image out.
		class CandidateMap
		{
		public:
			CandidateMap(const SharedImage& labels, bool boundariesOnly, const Eigen::Vector3i& reach)
			    : m_labels(labels)
			    , m_dims(labels.descriptor().dimensions())
			{
				if (!boundariesOnly)
					return;
				using namespace ImageMath;
				ImageDescriptor d(PixelType::UByte, m_dims[0], m_dims[1], m_dims[2], 2);
				m_range = std::make_shared<SharedImage>(d, MemImage::Fill::Uninitialized);
				// Block views of the whole image throughout, so that every operand walks a unit axis alike.
				const Eigen::Vector3i zero = Eigen::Vector3i::Zero();
				const auto first = Array<const SharedImage>(labels, true).block(zero, m_dims).channel(0);
				// On the CPU: the statistics below read these maps there.
				Array<SharedImage>(*m_range, true).block(zero, m_dims) = combineChannels(first, first).forceCPU();
				auto next = std::make_shared<SharedImage>(d, MemImage::Fill::Uninitialized);
				for (int a = 0; a < 3; ++a)
				{
					if (reach[a] == 0 || m_dims[a] == 1)
						continue;
					const Eigen::Vector3i step = Eigen::Vector3i::Unit(a);
					const Array<const SharedImage> range(*m_range, true, MagFilter::Nearest, Wrap::ClampToEdge);
					const auto before = range.block(-step, m_dims), here = range.block(zero, m_dims), after = range.block(step, m_dims);
					Array<SharedImage>(*next, true).block(zero, m_dims) =
					    combineChannels(max(max(before.channel(0), here.channel(0)), after.channel(0)),
					                    min(min(before.channel(1), here.channel(1)), after.channel(1)))
					        .forceCPU();
					std::swap(m_range, next);
				}
			}

			/// Candidates per listed value, from one histogram of the candidate values.
			std::vector<uint64_t> counts(const std::vector<int>& values) const
			{
				using namespace ImageMath;
				// One bin per byte value: bin v holds [v - 0.5, v + 0.5).
				std::vector<uint64_t> perValue(256, 0);
				const auto labels = Array<const SharedImage>(m_labels, true);
				if (!m_range)
				{
					for (const Histogram& h : labels.histogram(256, -0.5, 255.5))
						for (size_t v = 0; v < 256; ++v)
							perValue[v] += h.counts[v];
				}
				else
				{
					const Array<const SharedImage> range(*m_range, true);
					perValue = select(range.channel(0) != range.channel(1), labels.channel(0), -1.0).histogram(256, -0.5, 255.5)[0].counts;
				}
				std::vector<uint64_t> out;
				for (int v : values)
					out.push_back(v >= 0 && v <= 255 ? perValue[size_t(v)] : 0);
				return out;
			}

			/// The flat index of the k-th candidate of the value in memory order.
			uint64_t find(int value, uint64_t k) const
			{
				using namespace ImageMath;
				const auto labels = Array<const SharedImage>(m_labels, true);
				std::optional<ElementLocation> at;
				if (!m_range)
					at = (labels == double(value)).nthNonZero(k);
				else
				{
					const Array<const SharedImage> range(*m_range, true);
					at = ((labels.channel(0) == double(value)) && (range.channel(0) != range.channel(1))).nthNonZero(k);
				}
				if (!at)
					throw ImageSamplersException(fmt::format("Label value {} has no candidate {}", value, k));
				const uint64_t voxel = (uint64_t(at->z) * uint64_t(m_dims[1]) + uint64_t(at->y)) * uint64_t(m_dims[0]) + uint64_t(at->x);
				return voxel * uint64_t(m_labels.descriptor().channels) + uint64_t(at->channel);
			}

		private:
			const SharedImage& m_labels;
			Eigen::Vector3i m_dims;
			std::shared_ptr<SharedImage> m_range;
		};

		/// Neighbours count along the axes on which the region is longer than one voxel.
		Eigen::Vector3i reachOf(const Eigen::Vector3i& roiSize)
		{
			return (roiSize.array() > 1).cast<int>();
		}
	} // namespace

	std::vector<uint64_t> LabelROISampler::candidateCounts(const SharedImageSet& labels) const
	{
		return CandidateMap(*labels.img(-1), p_sampleBoundariesOnly.value(), reachOf(p_roiSize.value())).counts(p_labelsValues.value());
	}

	uint64_t LabelROISampler::candidateIndex(const SharedImageSet& labels, size_t entry, uint64_t k) const
	{
		return CandidateMap(*labels.img(-1), p_sampleBoundariesOnly.value(), reachOf(p_roiSize.value()))
		    .find(p_labelsValues.value().at(entry), k);
	}

	std::optional<RegionOfInterest> LabelROISampler::computeROI(const SharedImageSet* labels) const
	{
		if (!labels || !labels->img(-1))
			throw ImageSamplersException("Got empty image in computeROI.");
		if (!isSemanticSegmentationMap(*labels))
			throw ImageSamplersException("Input image to be used as Label has no Modality::LABEL set. You can set itusing "
			                             "SetLabelModalityOperation in your processing pipeline. " +
			                             std::string(kAddSetLabelModality));

		const Eigen::Vector3i roiSize = p_roiSize.value();
		const std::unique_ptr<SharedImageSet> padded = padImageToDimensions(labels, roiSize, PaddingMode::Zero);
		const SharedImageSet& work = padded ? *padded : *labels;

		if (!p_labelsValues.value().empty())
		{
			if (work.img(-1)->descriptor().pixelType != PixelType::UByte)
			{
				const std::optional<ValuesBeyondBytes> beyond = valuesBeyondBytes(work);
				throw ImageSamplersException(
				    "Labels must be unsigned char in LabelROISampler. The label map holds " +
				    pixelTypeDescription(work.img(-1)->descriptor().pixelType) + " values. " +
				    (beyond ? "Its values " + beyond->text() + " do not fit in 8 bits: map them into 0 to 255 first (ReplaceLabelsValues). "
				            : std::string()) +
				    kAddSetLabelModality);
			}
			const CandidateMap candidates(*work.img(-1), p_sampleBoundariesOnly.value(), reachOf(roiSize));
			const std::vector<uint64_t> counts = candidates.counts(p_labelsValues.value());
			std::vector<size_t> entries;
			for (size_t j = 0; j < counts.size(); ++j)
				if (counts[j] > 0)
					entries.push_back(j);
			if (!entries.empty())
			{
				// Every listed value with candidates is equally likely, then every candidate of it.
				Random::Generator& random = randomGenerator();
				const size_t entry = entries[random.getUniformInteger<size_t>(0, entries.size() - 1)];
				const uint64_t k = random.getUniformInteger<uint64_t>(0, counts[entry] - 1);
				const uint64_t index = candidates.find(p_labelsValues.value()[entry], k);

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
		// Said once: the regions are then no longer those the sampler is there for.
		std::string cause = noCandidateCause(*labels);
		cause[0] = char(std::toupper(static_cast<unsigned char>(cause[0])));
		warnOperationUnexpectedBehaviourOnce("fallback", cause + ": a random region is sampled instead (fallback_to_random)");
		// Before the first configure the fallback knows nothing of this sampler's region size.
		m_fallback->p_roiSize = roiSize;
		return m_fallback->computeROI(&work);
	}

	namespace
	{
		/// "label 5 does" or "labels 5, 6 do": the values, and the verb in their number.
		std::string labelsAnd(const std::vector<int>& values, const char* one, const char* several)
		{
			std::vector<std::string> texts;
			for (int v : values)
				texts.push_back(std::to_string(v));
			return fmt::format("label{} {} {}", values.size() == 1 ? "" : "s", String::join(texts, ", "), values.size() == 1 ? one : several);
		}
	} // namespace

	std::string LabelROISampler::noCandidateCause(const SharedImageSet& labels) const
	{
		const std::vector<int>& listed = p_labelsValues.value();
		if (listed.empty())
			return "labels_values is empty";
		// Only an 8-bit map gets here with listed values: one count per byte value of the last frame.
		std::vector<int> values(256);
		for (int v = 0; v < 256; ++v)
			values[size_t(v)] = v;
		const std::vector<uint64_t> counts = CandidateMap(*labels.img(-1), false, Eigen::Vector3i::Zero()).counts(values);
		std::vector<std::string> held;
		size_t more = 0;
		for (int v = 0; v < 256; ++v)
			if (counts[size_t(v)])
			{
				if (held.size() < 16)
					held.push_back(std::to_string(v));
				else
					++more;
			}
		if (more)
			held.back() += fmt::format(" and {} more", more);
		std::vector<int> absent, inside;
		for (int v : listed)
		{
			const bool occurs = v >= 0 && v <= 255 && counts[size_t(v)] > 0;
			std::vector<int>& into = occurs ? inside : absent;
			if (std::find(into.begin(), into.end(), v) == into.end())
				into.push_back(v);
		}
		std::vector<std::string> causes;
		if (!absent.empty())
			causes.push_back(fmt::format("{} not occur in the label map '{}', which holds {}", labelsAnd(absent, "of labels_values does", "of labels_values do"),
			                             labels.name(), String::join(held, ", ")));
		if (!inside.empty())
			causes.push_back(labelsAnd(inside, "has no voxel on the boundary of its region (sample_boundaries_only)",
			                           "have no voxel on the boundary of their regions (sample_boundaries_only)"));
		return String::join(causes, "; ");
	}

	std::string LabelROISampler::noRegionCause(const SharedImageSet& labels) const
	{
		if (p_fallbackToRandom.value() || !labels.img(-1))
			return {};
		return noCandidateCause(labels) + "; list labels it holds in labels_values, or set fallback_to_random to true for a random region";
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(LabelROISampler);
