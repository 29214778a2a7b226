/*
 * Draws random boxes for the wrapped cut-out operation and hands them over through that twin's
 * parameters. randomizeOperation brings the size bounds to millimetres, fits them to the reference
 * image's spacing and extent, then draws a count, fill values, sizes and offsets into lists of
 * equal length, so that index j describes one box. The offsets depend on the sizes and have to be
 * drawn after them. rangeRefusal holds the checks that need no image and serves both
 * parameterError and the sampler.
 */
#include "ml/operations/random/RandomCutOutOperation.h"

#include "host/imaging/SharedImageSet.h"
#include "ml/elements/SISBasedElement.h"
#include "ml/framework/OperationFactory.h"

#include <cmath>
#include <fmt/format.h>
#include <vector>

namespace Quorvane::ML
{
	RandomCutOutOperation::RandomCutOutOperation(const Eigen::Vector3d& sizeLower, const Eigen::Vector3d& sizeUpper,
	                                             const Eigen::Vector2f& valueRange, const Eigen::Vector2i& numberRange, ParamUnit sizeUnits,
	                                             double probability)
	    : RandomOperation("RandomCutOutOperation", std::make_unique<CutOutOperation>(), probability)
	{
		p_sizeLower = sizeLower;
		p_sizeUpper = sizeUpper;
		p_valueRange = valueRange;
		p_numberRange = numberRange;
		p_sizeUnits = sizeUnits;
		// These are the five twin parameters that randomizeOperation overwrites; the two places
		// have to stay in step.
		setRandomizedParameters({&twin().p_size, &twin().p_sizeUnits, &twin().p_offset, &twin().p_offsetUnits, &twin().p_fillValue});
	}

	void RandomCutOutOperation::randomizeOperation(const DataElement* reference)
	{
		const auto* element = dynamic_cast<const SISBasedElement*>(reference);
		const SharedImage* image = element && element->sis() ? element->sis()->get(-1) : nullptr;
		if (!image)
			return;
		const Eigen::Vector2i& numbers = p_numberRange.value();
		const Eigen::Vector2f& values = p_valueRange.value();
		// Checked again here because values assigned directly, as the constructor does, have not
		// passed through parameterError.
		if (const std::string refusal = rangeRefusal(); !refusal.empty())
			throwOperationError(refusal);

		const ImageDescriptor& d = image->descriptor();
		const Eigen::Vector3d dims = d.dimensions().cast<double>();
		const Eigen::Vector3d spacing = d.spacing;
		const Eigen::Vector3d extent = dims.cwiseProduct(spacing);
		Eigen::Vector3d lower = p_sizeLower.value(), upper = p_sizeUpper.value();
		switch (p_sizeUnits.value())
		{
		case ParamUnit::MM:
			break;
		case ParamUnit::Fraction:
			// At 200 voxels of 0.5 mm the extent is 100 mm, so a fraction of 0.25 becomes 25 mm;
			// in the voxel case below, 10 voxels become 5 mm.
			lower = lower.cwiseProduct(extent);
			upper = upper.cwiseProduct(extent);
			break;
		case ParamUnit::Voxel:
			lower = lower.cwiseProduct(spacing);
			upper = upper.cwiseProduct(spacing);
			break;
		default:
			throwOperationError("Cutout size units not supported");
		}
		// On a single-slice image the configured z bounds are replaced before the comparison
		// below, so they cannot cause a refusal there.
		if (d.slices < 2 && d.height > 1)
			lower.z() = upper.z() = 1.0;
		if ((lower.array() > upper.array()).any())
			throwOperationError("lower bound of cutout size higher than upper bound.");
		if ((lower.array() < spacing.array()).any())
		{
			// One axis is enough to replace both bounds on all three: with 1 mm spacing, an upper
			// bound of (20, 20, 0.5) opens x and y to the full extent as well.
			if ((upper.array() < spacing.array()).any())
			{
				warnOperationUnexpectedBehaviour(
				    "lower bound and upper bound cutout sizes are smaller than spacing. Size sampled uniformly within image size.");
				lower = spacing;
				upper = extent;
			}
			else
			{
				warnOperationUnexpectedBehaviour(
				    "lower bound cutout size is smaller than spacing. Lower bound size is set to spacing size.");
				lower = spacing;
			}
		}
		if ((upper.array() > extent.array()).any())
		{
			warnOperationUnexpectedBehaviour(
			    "upper bound of random cutout size exceeds image dimensions. Size sampled randomly within image size.");
			lower = spacing;
			upper = extent;
		}

		const int n = randomGenerator().getUniformInteger(numbers[0], numbers[1]);
		std::vector<float> fills(static_cast<size_t>(n));
		for (float& fill : fills)
			fill = randomGenerator().getUniformReal(values[0], values[1]);
		std::vector<Eigen::Vector3d> sizes(static_cast<size_t>(n));
		for (Eigen::Vector3d& size : sizes)
			for (int a = 0; a < 3; ++a)
				size[a] = randomGenerator().getUniformReal(lower[a], upper[a]);
		std::vector<Eigen::Vector3d> offsets(static_cast<size_t>(n));
		const Eigen::Vector3i voxels = d.dimensions();
		// The range ends where the box's whole voxels still fit: with 100 voxels of 0.5 mm and a
		// size of 12.3 mm, 24.6 truncates to 24 and the offset lies in 0 to 76. A box as large as
		// the image gets offset 0.
		for (size_t j = 0; j < offsets.size(); ++j)
			for (int a = 0; a < 3; ++a)
				offsets[j][a] =
				    double(randomGenerator().getUniformInteger(0, voxels[a] - static_cast<int>(std::trunc(sizes[j][a] / spacing[a]))));

		twin().p_fillValue = std::move(fills);
		twin().p_size = std::move(sizes);
		twin().p_offset = std::move(offsets);
		// The units are written along with the values, since the sizes are now millimetres
		// whatever "cutout_size_units" says.
		twin().p_sizeUnits = ParamUnit::MM;
		twin().p_offsetUnits = ParamUnit::Voxel;
	}

	std::string RandomCutOutOperation::rangeRefusal() const
	{
		const Eigen::Vector2i& numbers = p_numberRange.value();
		const Eigen::Vector2f& values = p_valueRange.value();
		if (numbers[0] > numbers[1])
			return "lower bound of number of cutouts higher than upper bound.";
		// A negative count would size the lists of boxes by a wrapped number.
		if (numbers[0] < 0)
			return fmt::format("Parameter 'cutout_number_range' must not be negative, got [{}, {}]", numbers[0], numbers[1]);
		if (values[0] > values[1])
			return "lower bound of cutout fill value higher than upper bound.";
		return {};
	}

	// The size bounds are not judged here, because their limits come from the reference image;
	// randomizeOperation compares them.
	std::string RandomCutOutOperation::parameterError() const
	{
		std::string error = RandomOperation::parameterError();
		// What the sampler would refuse at the first item is refused before anything runs.
		if (error.empty())
			error = rangeRefusal();
		return error;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(RandomCutOutOperation);
