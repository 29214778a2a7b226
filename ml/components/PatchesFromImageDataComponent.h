#pragma once

#include "host/imaging/ImageDescriptor.h"
#include "ml/components/RecordListComponent.h"
#include "ml/data/RegionOfInterest.h"

#include <vector>

namespace Quorvane::ML
{
	/// Where one patch was cut from: the source image's geometry and the patch's region in its pixel grid.
	struct PatchInfo
	{
		ImageDescriptorWorld originalDescriptor;
		RegionOfInterest roi;
	};

	/// Descriptors approximately equal (matrices only), regions exactly.
	bool operator==(const PatchInfo& a, const PatchInfo& b);
	bool operator!=(const PatchInfo& a, const PatchInfo& b);

	/// One PatchInfo per image of a set of patches, so that predictions can be put back into the source geometry.
	/// Saved as blocks "Patch 1", "Patch 2", … each with "originalDescriptorWorld" and "ROI" ("offset", "size").
	class PatchesFromImageDataComponent : public RecordListComponent<PatchesFromImageDataComponent, PatchInfo>
	{
	public:
		PatchesFromImageDataComponent() = default;
		explicit PatchesFromImageDataComponent(std::vector<PatchInfo> infos)
		    : patchInfos(std::move(infos))
		{
		}

		std::string id() const override { return "PatchesFromImageDataComponent"; }

		std::vector<PatchInfo> patchInfos;

		// The record list's hooks.
		std::vector<PatchInfo>& records() { return patchInfos; }
		const std::vector<PatchInfo>& records() const { return patchInfos; }
		static constexpr const char* kBlockName = "Patch";
		static constexpr const char* kMissingName = "Patch";
		static constexpr const char* kCategory = "ML.PatchesFromImageDataComponent";
		static void writeRecord(const PatchInfo& info, Properties& block);
		static RecordRead readRecord(const Properties& block, size_t number, PatchInfo& info);
	};
} // namespace Quorvane::ML
