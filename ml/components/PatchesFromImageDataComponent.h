#pragma once

#include "host/imaging/DataComponent.h"
#include "host/imaging/ImageDescriptor.h"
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
	class PatchesFromImageDataComponent : public DataComponent<PatchesFromImageDataComponent>
	{
	public:
		PatchesFromImageDataComponent() = default;
		explicit PatchesFromImageDataComponent(std::vector<PatchInfo> infos)
		    : patchInfos(std::move(infos))
		{
		}

		void add(PatchInfo info) { patchInfos.push_back(std::move(info)); }
		void add(const std::vector<PatchInfo>& infos) { patchInfos.insert(patchInfos.end(), infos.begin(), infos.end()); }

		bool operator==(const PatchesFromImageDataComponent& other) const { return patchInfos == other.patchInfos; }
		bool operator!=(const PatchesFromImageDataComponent& other) const { return !(*this == other); }

		/// Blocks "Patch 1", "Patch 2", … each with "originalDescriptorWorld" and "ROI" ("offset", "size").
		void configure(const Properties* properties) override;
		void configuration(Properties* properties) const override;
		std::string id() const override { return "PatchesFromImageDataComponent"; }
		bool equals(const DataComponentBase& other) const override;

		std::vector<PatchInfo> patchInfos;
	};
} // namespace Quorvane::ML
