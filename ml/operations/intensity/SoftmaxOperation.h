#pragma once

#include "ml/Operation.h"

namespace Quorvane::ML
{
	/// Turns the channels of every pixel of float images and vectors into a probability distribution, in place
	/// (registered as "Softmax"): channel c becomes exp(v_c − m) / Σ exp(v_k − m), m the largest channel value.
	/// On the GPU each image runs the shader built for its own dimension and channel count (at most 4 channels);
	/// on the CPU any channel count. Every image must hold float pixels, checked before any changes.
	class SoftmaxOperation : public Operation
	{
	public:
		SoftmaxOperation();

		bool doesNotModifyInput() const override { return false; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
		std::shared_ptr<SharedImageSet> processVectors(std::shared_ptr<SharedImageSet> vectors) const override;
	};
} // namespace Quorvane::ML
