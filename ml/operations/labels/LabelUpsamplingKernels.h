#pragma once

#include "host/imaging/DeviceStrategy.h"

namespace Quorvane
{
	class SharedImage;
	class SharedImageSet;
} // namespace Quorvane

namespace Quorvane::ML::LabelUpsampling
{
	// The pixel kernels of foreground-guided label upsampling, each one image-math assignment. Every operand is
	// read in its own pixel type as its intensity, so 8-bit label maps and masks mix with float scores on either
	// device. Operands must share the target's extents and channel count (image sets: one frame, or at least as
	// many as the target); anything else is refused with std::invalid_argument or std::out_of_range before a
	// pixel is written. `device` caps where the assignment may run: CPU, or GPU where the host's evaluator takes it.

	// ---- fusion (one frame; images on the grid of the foreground image) ---------------------------------------

	/// gate := probability, where no foreground decision applies.
	void ungatedProbability(SharedImage& gate, const SharedImage& probability, ImageMath::DeviceStrategy device);
	/// gate := probability where a·sigmoid + b·(1 − background) ≥ 0.5, else 0, with b = 1 − guidanceWeight and
	/// a = 1 − b, both in single precision.
	void guidedGate(SharedImage& gate, const SharedImage& sigmoid, const SharedImage& background, const SharedImage& probability,
	                float guidanceWeight, ImageMath::DeviceStrategy device);
	/// gate := probability where sigmoid ≥ 0.5, else 0.
	void sigmoidGate(SharedImage& gate, const SharedImage& sigmoid, const SharedImage& probability, ImageMath::DeviceStrategy device);
	/// labels := label where gate > best (strictly), else labels; then best := max(gate, best).
	void argMaxUpdate(SharedImage& labels, SharedImage& best, const SharedImage& gate, int label, ImageMath::DeviceStrategy device);

	// ---- boundary refinement ----------------------------------------------------------------------------------

	/// mask := 1 where a voxel's label is above 0 and a face neighbour inside the image holds another label above
	/// 0 (fractions count: 1.25 differs from 1.5), else 0. A volume (more than one slice) has six face neighbours,
	/// an image of one slice four; neighbours are read along the image's own axes whatever its shape.
	void markBoundaries(SharedImage& mask, const SharedImage& labels, ImageMath::DeviceStrategy device);
	/// mask := 1 where mask > 0 and protectedLabels is 0, else 0.
	void protectLabels(SharedImage& mask, const SharedImage& protectedLabels, ImageMath::DeviceStrategy device);
	/// labels := 0 where the mask is not 0 (NaN counts), else previous.
	void releaseBoundaries(SharedImageSet& labels, const SharedImageSet& masks, const SharedImageSet& previous,
	                       ImageMath::DeviceStrategy device);
	/// scores := 1 where labels == label, else 0.
	void labelIndicator(SharedImageSet& scores, const SharedImageSet& labels, int label, ImageMath::DeviceStrategy device);
	/// labels := label where the update condition holds: mask not 0, score > best and score > 0.
	void takeLabel(SharedImageSet& labels, const SharedImageSet& masks, const SharedImageSet& scores, const SharedImageSet& best, int label,
	               ImageMath::DeviceStrategy device);
	/// best := score where the same condition holds. Run after takeLabel, which leaves its operands alone.
	void raiseBest(SharedImageSet& best, const SharedImageSet& masks, const SharedImageSet& scores, ImageMath::DeviceStrategy device);
	/// Whether every element of every frame is equal in both sets (as intensities; NaN differs from everything).
	bool labelsUnchanged(const SharedImageSet& previous, const SharedImageSet& current);
} // namespace Quorvane::ML::LabelUpsampling
