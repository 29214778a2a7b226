#include "ml/operations/intensity/BakePhotometricInterpretationOperation.h"

#include "host/imagemath/ImageMath.h"
#include "host/imaging/DisplayOptions.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/framework/OperationFactory.h"

#include <cmath>
#include <limits>

namespace Quorvane::ML
{
	BakePhotometricInterpretationOperation::BakePhotometricInterpretationOperation()
	    : Operation("BakePhotometricInterpretationOperation", ProcessingPolicy::EverythingButLabels)
	{
	}

	BakePhotometricInterpretationOperation::~BakePhotometricInterpretationOperation() = default;

	std::shared_ptr<SharedImageSet> BakePhotometricInterpretationOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (!images)
			return nullptr;
		bool floating = false;
		for (const auto& frame : images->images())
		{
			if (frame->descriptor().channels != 1)
				throwOperationError("BakePhotometricInterpretationOperation can't be applied to multichannel images");
			floating = floating || !isIntegerPixelType(frame->descriptor().pixelType);
		}
		DisplayOptions2d* d2 = images->components().get<DisplayOptions2d>();
		DisplayOptions3d* d3 = images->components().get<DisplayOptions3d>();
		if (d2 && d3 && d2->invert() != d3->invert())
			throwOperationError("DisplayOptions2d and displayOptions3D have different invert values");
		const bool inverted = d2 ? d2->invert() : (d3 && d3->invert());
		// An empty set has no extremes to mirror around.
		if (!inverted || images->empty())
			return images;

		const ImageMath::DeviceStrategy device = prepareInputForDevice(*images);
		const ImageMath::DeviceStrategy cap = device == ImageMath::GPU ? ImageMath::Any : ImageMath::CPU;
		ImageMath::Array<SharedImageSet> x(*images);

		// Extremes of the finite values, in one pass: integers always are; infinities become NaN, which neither
		// extreme takes, so they are left out of the range as NaN is.
		const auto [lows, highs] = [&]
		{
			if (!floating)
				return x.capStrategy(cap).minMax();
			const double inf = std::numeric_limits<double>::infinity();
			return ImageMath::select(x.abs() < inf, x, std::numeric_limits<double>::quiet_NaN()).capStrategy(cap).minMax();
		}();
		const double lo = lows[0], hi = highs[0];
		// Without a finite value (the reductions' empty results, or infinities from the GPU) nothing is mirrored.
		if (std::isfinite(lo) && std::isfinite(hi) && lo <= hi)
		{
			const Eigen::VectorXd minimum = Eigen::VectorXd::Constant(1, lo), maximum = Eigen::VectorXd::Constant(1, hi);
			x = ((maximum - x) + minimum).capStrategy(cap);
		}

		if (d2)
			d2->setInvert(false);
		if (d3)
			d3->setInvert(false);
		return images;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(BakePhotometricInterpretationOperation);
