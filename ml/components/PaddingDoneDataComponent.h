#pragma once

#include "host/imaging/ImageDescriptor.h"
#include "ml/components/RecordListComponent.h"

#include <Eigen/Core>

#include <vector>

namespace Quorvane::ML
{
	/// One padding step done on an image set: per image, its geometry before and the padding applied.
	struct PaddingDoneInfo
	{
		/// Pixels added at the two ends of each axis (negative: removed), in the padding operation's order.
		struct PadSize
		{
			Eigen::Vector2i x = Eigen::Vector2i::Zero();
			Eigen::Vector2i y = Eigen::Vector2i::Zero();
			Eigen::Vector2i z = Eigen::Vector2i::Zero();

			bool operator==(const PadSize& o) const { return x == o.x && y == o.y && z == o.z; }
			bool operator!=(const PadSize& o) const { return !(*this == o); }
		};

		std::vector<ImageDescriptorWorld> originalDescriptors;
		std::vector<PadSize> padSizes; ///< parallel to originalDescriptors

		void add(const ImageDescriptorWorld& descriptor, const PadSize& padSize);
		void add(const PaddingDoneInfo& other);
	};

	/// Descriptors approximately equal (matrices only), pad sizes exactly.
	bool operator==(const PaddingDoneInfo& a, const PaddingDoneInfo& b);
	bool operator!=(const PaddingDoneInfo& a, const PaddingDoneInfo& b);

	/// The padding records of an image set, so that undoing the padding can crop back. Saved as blocks
	/// "PaddingDoneInfo 1", "PaddingDoneInfo 2", … each with "size" and per image "originalDescriptorWorld k" and
	/// "PadSize k".
	class PaddingDoneDataComponent : public RecordListComponent<PaddingDoneDataComponent, PaddingDoneInfo>
	{
	public:
		PaddingDoneDataComponent() = default;
		explicit PaddingDoneDataComponent(std::vector<PaddingDoneInfo> infos)
		    : paddingDoneInfos(std::move(infos))
		{
		}

		std::string id() const override { return "PaddingDoneDataComponent"; }

		std::vector<PaddingDoneInfo> paddingDoneInfos;

		// The record list's hooks.
		std::vector<PaddingDoneInfo>& records() { return paddingDoneInfos; }
		const std::vector<PaddingDoneInfo>& records() const { return paddingDoneInfos; }
		static constexpr const char* kBlockName = "PaddingDoneInfo";
		static constexpr const char* kMissingName = "PaddingInfo";
		static constexpr const char* kCategory = "ML.PaddingDoneDataComponent";
		static void writeRecord(const PaddingDoneInfo& info, Properties& block);
		static RecordRead readRecord(const Properties& block, size_t number, PaddingDoneInfo& info);
	};
} // namespace Quorvane::ML
