#pragma once

#include "ml/Operation.h"
#include "ml/data/RegionOfInterest.h"

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace Quorvane::ML
{
	class DataItem;
	class SplitROISampler;

	/// Splits images into the overlapping patch grid that a model sees (registered as "SplitIntoPatches").
	/// It owns a SplitROISampler that extracts all patches: the grid of a frame (computeROIs) and the item of one
	/// patch (sampleFromROI). Only configuration reaches the sampler, the grid as typed values; patches reaching
	/// beyond the image are padded with this operation's "padding_mode". A model file's entry of this name is read
	/// by it into typed grid settings, with which the model driver cuts patches itself.
	class SplitIntoPatchesOperation : public Operation
	{
	public:
		explicit SplitIntoPatchesOperation(const Eigen::Vector3i& patchSize = Eigen::Vector3i::Ones(), double stepSize = 0.8,
		                                   PaddingMode paddingMode = PaddingMode::Mirror);
		~SplitIntoPatchesOperation() override;

		/// Configures itself, then the sampler: the grid (patch size, step, padding mode) as typed values, the other
		/// keys from the properties; the sampler's result.
		bool configure(const Properties& properties) override;
		using Operation::process;
		void process(DataItem& item) override;
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
		bool doesNotModifyInput() const override { return true; }

		std::vector<RegionOfInterest> computeROIs(const SharedImageSet* images) const;
		DataItem sampleFromROI(const DataItem& item, const RegionOfInterest& roi) const;
		const SplitROISampler& sampler() const { return *m_sampler; }

		OperationParameter<Eigen::Vector3i> p_patchSize{"patch_size", Eigen::Vector3i::Ones(), this, ParamRequired::Yes};
		OperationParameter<double> p_patchStepSize{"patch_step_size", 0.8, this};
		OperationParameter<PaddingMode> p_paddingMode{"padding_mode", PaddingMode::Mirror, this};

	private:
		std::unique_ptr<SplitROISampler> m_sampler;
	};
} // namespace Quorvane::ML
