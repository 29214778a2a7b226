#include "ml/operations/labels/LabelUpsamplingKernels.h"

#include "host/imagemath/ImageMath.h"

#include <vector>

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

	namespace
	{
		/// The boundary marks of an unsigned 8-bit label map stored as they are into an unsigned 8-bit mask that
		/// stores them as they are: the expression of markBoundaries in byte loops over rows. False (nothing done)
		/// for any other map or mask.
		bool markByteBoundaries(SharedImage& mask, const SharedImage& labels)
		{
			const ImageDescriptor &dl = labels.descriptor(), &dm = mask.descriptor();
			const auto bytesAsStored = [](const ImageDescriptor& d)
			{ return d.pixelType == PixelType::UByte && d.channels == 1 && d.shift == 0.0 && d.scale == 1.0; };
			if (!bytesAsStored(dl) || !bytesAsStored(dm) || dl.dimensions() != dm.dimensions() || &mask == &labels)
				return false;
			const auto* l = static_cast<const uint8_t*>(labels.mem()->data());
			auto* m = static_cast<uint8_t*>(mask.mem()->data());
			const int w = dl.width, h = dl.height, d = dl.slices;
			const size_t slice = size_t(w) * size_t(h);
			// Rows outside the image read as background, which is never a label.
			const std::vector<uint8_t> background(size_t(w), 0);
			const int64_t rows = int64_t(h) * d;
#pragma omp parallel for schedule(static) if (int64_t(slice) * d >= (int64_t(1) << 17))
			for (int64_t r = 0; r < rows; ++r)
			{
				const int y = int(r % h), z = int(r / h);
				const uint8_t* c = l + size_t(r) * size_t(w);
				const uint8_t* __restrict up = y > 0 ? c - w : background.data();
				const uint8_t* __restrict down = y + 1 < h ? c + w : background.data();
				const uint8_t* __restrict front = z > 0 ? c - slice : background.data();
				const uint8_t* __restrict back = z + 1 < d ? c + slice : background.data();
				uint8_t* __restrict out = m + size_t(r) * size_t(w);
				const auto mark = [=](int x, uint8_t left, uint8_t right)
				{
					const uint8_t v = c[x];
					const auto other = [v](uint8_t n) { return unsigned(n != 0) & unsigned(n != v); };
					return uint8_t(unsigned(v != 0) &
					               (other(left) | other(right) | other(up[x]) | other(down[x]) | other(front[x]) | other(back[x])));
				};
#pragma omp simd
				for (int x = 1; x < w - 1; ++x)
					out[x] = mark(x, c[x - 1], c[x + 1]);
				out[0] = mark(0, 0, w > 1 ? c[1] : 0);
				if (w > 1)
					out[w - 1] = mark(w - 1, c[w - 2], 0);
			}
			mask.setDirtyMem();
			return true;
		}
	} // namespace

	void markBoundaries(SharedImage& mask, const SharedImage& labels, DeviceStrategy device)
	{
		if (device == ImageMath::CPU && markByteBoundaries(mask, labels))
			return;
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
