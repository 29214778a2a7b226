#pragma once

#include "ml/samplers/ImageROISampler.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Quorvane::ML
{
	class RandomROISampler;

	/// Centres the region on a voxel of one of the listed label values, each listed value that occurs being
	/// equally likely whatever its voxel count; optionally only voxels on the border of their label region
	/// qualify. Without any candidate it falls back to a random region (or none).
	class LabelROISampler : public ImageROISampler
	{
	public:
		LabelROISampler();
		~LabelROISampler() override;

		/// Configures the sampler and its fallback; the fallback sees every key but the label sampler's own.
		bool configure(const Properties& properties) override;
		void seedRandomEngine(unsigned seed) override;
		/// A region on a voxel of a listed value; without one, the fallback's region (said once, with why) or none.
		std::optional<RegionOfInterest> computeROI(const SharedImageSet* labels) const override;
		bool requiresLabel() const override { return true; }
		/// Without the fallback: which listed labels the map does not hold (and those it holds), or has on no
		/// boundary, and what to change.
		std::string noRegionCause(const SharedImageSet& labels) const override;

		/// The candidates of every entry of "labels_values" on the last frame of an 8-bit label map: with
		/// "sample_boundaries_only", voxels whose first channel holds the value and differs from a neighbour
		/// (along the axes on which "roi_size" exceeds 1); otherwise every element that holds it, channels
		/// included. Candidates are flat indices into the pixel data, in ascending order.
		std::vector<uint64_t> candidateCounts(const SharedImageSet& labels) const;
		/// The k-th candidate of entry `entry` (k below its count).
		uint64_t candidateIndex(const SharedImageSet& labels, size_t entry, uint64_t k) const;

		const RandomROISampler& fallback() const { return *m_fallback; }

		OperationParameter<Eigen::Vector3i> p_roiSize{"roi_size", Eigen::Vector3i::Ones(), this, ParamRequired::Yes};
		OperationParameter<std::vector<int>> p_labelsValues{"labels_values", {}, this, ParamRequired::Yes};
		OperationParameter<bool> p_sampleBoundariesOnly{"sample_boundaries_only", false, this};
		OperationParameter<bool> p_fallbackToRandom{"fallback_to_random", true, this};

	private:
		/// Why the map offers no voxel to centre on: an empty "labels_values", the listed labels it does not hold
		/// (naming those it holds), those it holds on no boundary.
		std::string noCandidateCause(const SharedImageSet& labels) const;

		// Made with the sampler, so a sampler that was never configured can still fall back.
		std::unique_ptr<RandomROISampler> m_fallback;
	};
} // namespace Quorvane::ML
