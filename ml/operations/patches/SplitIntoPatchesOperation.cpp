/*
 * Cuts images into a grid of patches by leaving the work to an owned sampler. The constructor and
 * configure are the places where the patch size, step and padding mode reach that sampler; the
 * remaining methods only forward to it. A value assigned directly to one of the grid parameters
 * therefore does not change the patches by itself.
 */
#include "ml/operations/patches/SplitIntoPatchesOperation.h"

#include "ml/DataItem.h"
#include "ml/framework/OperationFactory.h"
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
		// Its own keys decide whether the grid is complete (a patch size is required).
		const bool ownConfigured = Operation::configure(properties);
		// The grid reaches the sampler as typed values; its other keys (label padding, device, seed, ...) as given.
		Patching::PatchGridSettings grid = m_sampler->gridSettings();
		// Only these three settings are replaced; whatever else the sampler's grid settings hold
		// is passed back as it was.
		grid.patchSize = p_patchSize.value();
		grid.stepFraction = p_patchStepSize.value();
		grid.paddingMode = p_paddingMode.value();
		Properties others(properties);
		// Removed from the copy so that the sampler gets the grid from the typed values alone.
		for (const char* key : {"patch_size", "patch_step_size", "padding_mode"})
			others.removeParam(key);
		// The sampler is configured even when this operation's own keys failed, but the result is
		// true only if both succeeded and no value was rejected.
		const bool samplerConfigured = m_sampler->configure(others, grid);
		return ownConfigured && samplerConfigured && rejectedValues().empty();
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

QV_OPERATION_REGISTRAR(SplitIntoPatchesOperation);
