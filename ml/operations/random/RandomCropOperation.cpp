/*
 * Cuts a random border off each side of an image, by setting the size and offset of the wrapped
 * crop. The borders are fractions of the reference image's extent, so the twin's values fit images
 * of that size.
 */
#include "ml/operations/random/RandomCropOperation.h"

#include "host/imaging/SharedImageSet.h"
#include "ml/elements/ImageElement.h"
#include "ml/framework/OperationFactory.h"

namespace Quorvane::ML
{
	RandomCropOperation::RandomCropOperation(const Eigen::Vector3d& cropRange, double probability)
	    : RandomOperation("RandomCropOperation", std::make_unique<CropOperation>(Eigen::Vector3i::Zero(), Eigen::Vector3i::Zero()),
	                      probability)
	{
		p_cropRange = cropRange;
		setRandomizedParameters({&twin().p_size, &twin().p_offset});
	}

	void RandomCropOperation::randomizeOperation(const DataElement* reference)
	{
		const auto* element = dynamic_cast<const ImageElement*>(reference);
		const SharedImage* image = element && element->sis() ? element->sis()->get(-1) : nullptr;
		if (!image)
		{
			// Returns before any draw, so the twin keeps its previous size and offset.
			warnOperationUnexpectedBehaviour("No reference image element to compute the crop parameters.");
			return;
		}
		const Eigen::Vector3i dims(image->descriptor().width, image->descriptor().height, image->descriptor().slices);
		float drawn[6];
		// The first three draws are the lower borders in x, y, z, the last three the upper ones.
		// Each side gets at most half the range, so 0.4 removes at most 0.4 of an axis in total.
		for (int k = 0; k < 6; ++k)
			drawn[k] = randomGenerator().getUniformReal(0.0f, 0.5f * static_cast<float>(p_cropRange.value()[k % 3]));
		Eigen::Vector3i lower, upper;
		for (int a = 0; a < 3; ++a)
		{
			// The single-precision product, truncated.
			lower[a] = static_cast<int>(drawn[a] * static_cast<float>(dims[a]));
			// With 100 pixels, draws of 0.125 and 0.0625 become borders of 12 and 6, which leaves
			// size 82 at offset 12.
			upper[a] = static_cast<int>(drawn[a + 3] * static_cast<float>(dims[a]));
		}
		if (dims.z() < 2 && dims.y() > 1)
			lower.z() = upper.z() = 0;
		twin().p_size = Eigen::Vector3i(dims - lower - upper);
		twin().p_offset = lower;
	}

	std::string RandomCropOperation::parameterError() const
	{
		std::string error = RandomOperation::parameterError();
		const Eigen::Vector3d& range = p_cropRange.value();
		// Written as a negated "all within" so that a NaN, which fails both comparisons, is
		// reported too.
		if (error.empty() && !(range.array() >= 0.0 && range.array() <= 1.0).all())
			error = "Parameter 'crop_range' must hold fractions between 0 and 1";
		return error;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(RandomCropOperation);
