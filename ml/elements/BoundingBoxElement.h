#pragma once

#include "ml/data/BoundingBoxSet.h"
#include "ml/elements/FrameSetElement.h"

namespace Quorvane::ML
{
	struct BoundingBoxElementTraits
	{
		static constexpr const char* nullError = "Input BoundingBoxSet must be valid.";
		static constexpr const char* contentError = "Can only set content of type BoundingBoxSet";
		static BoundingBoxSet::Boxes& frames(BoundingBoxSet& s) { return s.boxes; }
		static const BoundingBoxSet::Boxes& frames(const BoundingBoxSet& s) { return s.boxes; }
	};

	/// Wraps a BoundingBoxSet; its frames are the batch.
	class BoundingBoxElement : public FrameSetElement<BoundingBoxSet, BoundingBoxElement, BoundingBoxElementTraits>
	{
	public:
		/// Owns a copy of the set.
		explicit BoundingBoxElement(const BoundingBoxSet& set);
		/// Owns a set moved from the argument.
		explicit BoundingBoxElement(BoundingBoxSet&& set);
		/// Shares the set.
		explicit BoundingBoxElement(std::shared_ptr<BoundingBoxSet> set);

		void setBoxes(std::shared_ptr<BoundingBoxSet> set) { setSet(std::move(set)); }
		std::shared_ptr<BoundingBoxSet> boxes() const { return sharedSet(); }

		ElementType type() const override { return ElementType::BoundingBox; }
		/// Decided by the first frame holding a box: 2 when all its boxes lie flat at z = 0, else 3; 0 without boxes.
		int dimension() const override;
	};
} // namespace Quorvane::ML
