#include "ml/operations/patches/SplitIntoPatchesOperation.h"

#include "ml/DataItem.h"
#include "ml/samplers/SplitROISampler.h"

namespace Quorvane::ML
{
	SplitIntoPatchesOperation::SplitIntoPatchesOperation(const Eigen::Vector3i& patchSize, double stepSize, PaddingMode paddingMode)
	    : Operation("SplitIntoPatchesOperation", ProcessingPolicy::Everything)
	    , m_sampler(std::make_unique<SplitROISampler>(patchSize, stepSize, true, false))
	{
		p_patchSize = patchSize;
		p_patchStepSize = stepSize;
		p_paddingMode = paddingMode;
		m_sampler->setPaddingMode(paddingMode);
	}

	SplitIntoPatchesOperation::~SplitIntoPatchesOperation() = default;

	bool SplitIntoPatchesOperation::configure(const Properties& properties)
	{
		Operation::configure(properties);
		Properties forSampler(properties);
		forSampler.renameParam("patch_size", "roi_size");
		// The patches follow this operation's padding mode unless the configuration names one.
		if (!forSampler.contains("padding_mode"))
			forSampler.setParam("padding_mode", paddingModeToString(p_paddingMode.value()));
		const bool samplerConfigured = m_sampler->configure(forSampler);
		return samplerConfigured && rejectedEnumerationTexts().empty();
	}

	void SplitIntoPatchesOperation::process(DataItem& item)
	{
		m_sampler->process(item);
	}

	std::shared_ptr<SharedImageSet> SplitIntoPatchesOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		return m_sampler->processImages(std::move(images));
	}

	std::vector<RegionOfInterest> SplitIntoPatchesOperation::computeROIs(const SharedImageSet* images) const
	{
		return m_sampler->computeROIs(images);
	}

	DataItem SplitIntoPatchesOperation::sampleFromROI(const DataItem& item, const RegionOfInterest& roi) const
	{
		return m_sampler->sampleFromROI(item, roi);
	}
} // namespace Quorvane::ML
