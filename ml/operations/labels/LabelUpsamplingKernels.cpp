#include "ml/operations/labels/LabelUpsamplingKernels.h"

#include "host/imagemath/ImageMath.h"

namespace Quorvane::ML::LabelUpsampling
{
	using ImageMath::Array;
	using ImageMath::DeviceStrategy;

	namespace
	{
		using Image = Array<const SharedImage>;
		using Images = Array<const SharedImageSet>;

		/// Where a mask marks a voxel whose score beats the best so far and is positive.
		auto updateCondition(const SharedImageSet& masks, const SharedImageSet& scores, const SharedImageSet& best)
		{
			const Images p(scores);
			return (Images(masks).cast<bool>() && (p > Images(best))) && (p > 0);
		}
	} // namespace

	void ungatedProbability(SharedImage& gate, const SharedImage& probability, DeviceStrategy device)
	{
		Array<SharedImage> target(gate);
		target = Image(probability).capStrategy(device);
	}

	void guidedGate(SharedImage& gate, const SharedImage& sigmoid, const SharedImage& background, const SharedImage& probability,
	                float guidanceWeight, DeviceStrategy device)
	{
		// Both weights in single precision, the sigmoid's derived from the background's.
		const float b = 1.0f - guidanceWeight;
		const float a = 1.0f - b;
		const auto foreground = a * Image(sigmoid) + b * (1.0f - Image(background)) >= 0.5f;
		Array<SharedImage> target(gate);
		target = foreground.select(Image(probability), 0.0f).capStrategy(device);
	}

	void sigmoidGate(SharedImage& gate, const SharedImage& sigmoid, const SharedImage& probability, DeviceStrategy device)
	{
		Array<SharedImage> target(gate);
		target = (Image(sigmoid) >= 0.5f).select(Image(probability), 0.0f).capStrategy(device);
	}

	void argMaxUpdate(SharedImage& labels, SharedImage& best, const SharedImage& gate, int label, DeviceStrategy device)
	{
		// The label first: it compares against the best of the earlier channels.
		const Image g(gate), m(best);
		Array<SharedImage> labelTarget(labels), bestTarget(best);
		labelTarget = (g > m).select(label, Image(labels)).capStrategy(device);
		bestTarget = ImageMath::max(g, m).capStrategy(device);
	}

	void markBoundaries(SharedImage& mask, const SharedImage& labels, DeviceStrategy device)
	{
		// A neighbour term min(max(|L − N|, 0), 1), taken where L > 0 and N > 0, is positive exactly where N > 0 and
		// N differs from L (NaN never counts), so the sum of the terms is positive where one of these holds.
		// Outside the image a neighbour reads 0, which is never a label: the border makes no boundary.
		const Image l(labels, false, ImageMath::MagFilter::Nearest, ImageMath::Wrap::ClampToBorder);
		const auto other = [&](int x, int y, int z)
		{
			const auto n = l.shifted({x, y, z});
			return (n > 0) && (n != l);
		};
		Array<SharedImage> target(mask);
		if (labels.descriptor().slices > 1)
			target =
			    ((l > 0) && (other(-1, 0, 0) + other(0, -1, 0) + other(0, 0, -1) + other(1, 0, 0) + other(0, 1, 0) + other(0, 0, 1) > 0))
			        .capStrategy(device);
		else
			target = ((l > 0) && (other(-1, 0, 0) + other(0, -1, 0) + other(1, 0, 0) + other(0, 1, 0) > 0)).capStrategy(device);
	}

	void protectLabels(SharedImage& mask, const SharedImage& protectedLabels, DeviceStrategy device)
	{
		Array<SharedImage> m(mask);
		m = ((m > 0) && (Image(protectedLabels) == 0)).capStrategy(device);
	}

	void releaseBoundaries(SharedImageSet& labels, const SharedImageSet& masks, const SharedImageSet& previous, DeviceStrategy device)
	{
		Array<SharedImageSet> target(labels);
		target = Images(masks).cast<bool>().select(0, Images(previous)).capStrategy(device);
	}

	void labelIndicator(SharedImageSet& scores, const SharedImageSet& labels, int label, DeviceStrategy device)
	{
		Array<SharedImageSet> target(scores);
		target = (Images(labels) == label).capStrategy(device);
	}

	void takeLabel(SharedImageSet& labels, const SharedImageSet& masks, const SharedImageSet& scores, const SharedImageSet& best, int label,
	               DeviceStrategy device)
	{
		Array<SharedImageSet> target(labels);
		target = updateCondition(masks, scores, best).select(label, Images(labels)).capStrategy(device);
	}

	void raiseBest(SharedImageSet& best, const SharedImageSet& masks, const SharedImageSet& scores, DeviceStrategy device)
	{
		Array<SharedImageSet> target(best);
		target = updateCondition(masks, scores, best).select(Images(scores), Images(best)).capStrategy(device);
	}

	bool labelsUnchanged(const SharedImageSet& previous, const SharedImageSet& current)
	{
		const Eigen::VectorXd equal = (Images(previous) == Images(current)).min();
		return equal.size() > 0 && equal.minCoeff() == 1.0;
	}
} // namespace Quorvane::ML::LabelUpsampling
