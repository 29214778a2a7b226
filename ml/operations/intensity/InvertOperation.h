#pragma once

#include "ml/operations/intensity/IntensityOperation.h"

namespace Quorvane::ML
{
	/// Negates the intensity of every pixel and channel of images and vectors, in place (registered as
	/// "Invert"), and the display level of the set. Each frame keeps its pixel type. Unsigned pixels cannot hold
	/// negated values, so an unsigned frame maps its range onto itself instead: a stored v becomes max − v and
	/// the intensity shift becomes max / scale − shift, which negates every intensity exactly (an 8-bit 0 becomes
	/// 255 with shift 255). Signed integers saturate (−128 becomes 127 in 8 bits).
	class InvertOperation : public IntensityOperation
	{
	public:
		InvertOperation();

		bool doesNotModifyInput() const override { return false; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
		std::shared_ptr<SharedImageSet> processVectors(std::shared_ptr<SharedImageSet> vectors) const override;
	};
} // namespace Quorvane::ML
