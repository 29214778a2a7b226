#pragma once

#include "host/imaging/DataComponent.h"
#include "host/imaging/ImageDescriptor.h"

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

	/// The padding records of an image set, so that undoing the padding can crop back.
	class PaddingDoneDataComponent : public DataComponent<PaddingDoneDataComponent>
	{
	public:
		PaddingDoneDataComponent() = default;
		explicit PaddingDoneDataComponent(std::vector<PaddingDoneInfo> infos)
		    : paddingDoneInfos(std::move(infos))
		{
		}

		void add(PaddingDoneInfo info) { paddingDoneInfos.push_back(std::move(info)); }
		void add(const std::vector<PaddingDoneInfo>& infos) { paddingDoneInfos.insert(paddingDoneInfos.end(), infos.begin(), infos.end()); }

		bool operator==(const PaddingDoneDataComponent& other) const { return paddingDoneInfos == other.paddingDoneInfos; }
		bool operator!=(const PaddingDoneDataComponent& other) const { return !(*this == other); }

		/// Blocks "PaddingDoneInfo 1", "PaddingDoneInfo 2", … each with "size" and per image
		/// "originalDescriptorWorld k" and "PadSize k".
		void configure(const Properties* properties) override;
		void configuration(Properties* properties) const override;
		std::string id() const override { return "PaddingDoneDataComponent"; }
		bool equals(const DataComponentBase& other) const override;

		std::vector<PaddingDoneInfo> paddingDoneInfos;
	};
} // namespace Quorvane::ML
