#pragma once

#include "host/imaging/PaddingMode.h"
#include "ml/Operation.h"

#include <memory>

namespace Quorvane
{
	class BakeTransformationAlgorithm;
}

namespace Quorvane::ML
{
	/// Writes the world placement of every image into its pixels (registered as "BakeTransformation"): a new set
	/// of axis-aligned frames, each world point keeping its content; "padding_mode" decides what lies beyond the
	/// images (zero, mirror or clamp). The mask of the focus frame is baked alike and becomes an explicit mask of
	/// the result's focus frame. A set whose matrices hold no turn is returned as it is; the input never changes.
	class BakeTransformationOperation : public Operation
	{
	public:
		explicit BakeTransformationOperation(PaddingMode paddingMode = PaddingMode::Zero);
		~BakeTransformationOperation() override;

		bool doesNotModifyInput() const override { return true; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

		OperationParameter<PaddingMode> p_paddingMode{"padding_mode", PaddingMode::Zero, this};

	private:
		mutable std::unique_ptr<BakeTransformationAlgorithm> m_bake;
	};
} // namespace Quorvane::ML
