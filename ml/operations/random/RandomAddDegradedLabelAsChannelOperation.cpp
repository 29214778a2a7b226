/*
 * Draws the random settings for a twin operation that adds a degraded label as an image channel:
 * whether to invert, where the blobs lie and how far to dilate. randomizeOperation finds the
 * single input image of an item, then draws in a fixed order from one generator and writes the
 * results into the twin. Changing the order or number of draws changes the outcome for a given
 * seed.
 */
#include "ml/operations/random/RandomAddDegradedLabelAsChannelOperation.h"

#include "host/imaging/SharedImageSet.h"
#include "ml/elements/ImageElement.h"
#include "ml/framework/OperationFactory.h"

#include <cmath>
#include <vector>

namespace Quorvane::ML
{
	// The twin starts with neutral values for invert, blob coordinates and dilation, as these
	// three are overwritten for each item. The blob radius and onlyPositive are fixed settings of
	// the twin and are not drawn.
	RandomAddDegradedLabelAsChannelOperation::RandomAddDegradedLabelAsChannelOperation(float blobRadius, float probabilityNoBlobs,
	                                                                                   float probabilityInvert, float meanNumBlobs,
	                                                                                   bool onlyPositive,
	                                                                                   const Eigen::Vector2d& dilationRange)
	    : RandomOperation(
	          "RandomAddDegradedLabelAsChannelOperation",
	          std::make_unique<AddDegradedLabelAsChannelOperation>(blobRadius, false, std::vector<Eigen::Vector3d>{}, false, 0.0f), 1.0)
	{
		twin().p_onlyPositive = onlyPositive;
		p_probabilityNoBlobs = probabilityNoBlobs;
		p_probabilityInvert = probabilityInvert;
		p_meanNumBlobs = meanNumBlobs;
		p_dilationRange = dilationRange;
		setRandomizedParameters({&twin().p_invert, &twin().p_blobCoordinates, &twin().p_labelDilation});
	}

	bool RandomAddDegradedLabelAsChannelOperation::configure(const Properties& properties)
	{
		const bool configured = RandomOperation::configure(properties);
		// Set after the base class has read the properties, so that a probability given there has
		// no effect and the operation is applied to every item.
		p_probability = 1.0;
		return configured;
	}

	std::string RandomAddDegradedLabelAsChannelOperation::parameterError() const
	{
		std::string error = RandomOperation::parameterError();
		// The range test is written as a negation so that NaN, for which both comparisons are
		// false, is refused too. The first error found is the one reported.
		for (const auto* p : {&p_probabilityNoBlobs, &p_probabilityInvert})
			if (error.empty() && !(p->value() >= 0.0f && p->value() <= 1.0f))
				error = "Parameter '" + p->name() + "' must lie between 0 and 1";
		// An infinite mean would ask for more blobs than memory holds.
		if (error.empty() && !(p_meanNumBlobs.value() >= 0.0f && std::isfinite(p_meanNumBlobs.value())))
			error = "Parameter 'mean_num_blobs' must be a finite number of at least 0";
		if (error.empty() && !p_dilationRange.value().allFinite())
			error = "Parameter 'dilation_range' must be a finite number";
		// Refused here as the sampler refuses it at the first item.
		if (error.empty() && p_dilationRange.value()[1] < p_dilationRange.value()[0])
			error = "Invalid range for dilation";
		return error;
	}

	void RandomAddDegradedLabelAsChannelOperation::randomizeOperation(const DataItem& item)
	{
		const auto& fields = activeFields();
		const ImageElement* input = nullptr;
		std::string names;
		int candidates = 0;
		for (const auto& [name, element] : item.elements())
		{
			const auto* image = dynamic_cast<const ImageElement*>(element.get());
			// Targets and fields outside the active selection do not count as input; without a
			// selection every non-target image does.
			if (!image || image->isTarget() || (fields && !fields->count(name)))
				continue;
			input = image;
			names += name + ",";
			++candidates;
		}
		// Checked before anything is drawn, so that a refused item leaves the twin and the generator as they were.
		if (candidates != 1)
			throwOperationError("Invalid number of input image elements, they are:" + names);
		const Eigen::Vector2d& dilation = p_dilationRange.value();
		if (dilation[1] < dilation[0])
			throwOperationError("Invalid range for dilation");

		Random::Generator& random = randomGenerator();
		twin().p_invert = random.getVariate<Random::BinomialDistribution<int>>(1, double(p_probabilityInvert.value())) > 0;
		int64_t n = 0;
		// A single trial decides whether the item stays without blobs. Only otherwise is the count
		// drawn from the Poisson distribution, which can also yield 0.
		if (random.getVariate<Random::BinomialDistribution<int>>(1, double(p_probabilityNoBlobs.value())) != 1)
			n = random.getVariate<Random::PoissonDistribution<int64_t>>(double(p_meanNumBlobs.value()));

		const SharedImageSet& frames = *input->sis();
		std::vector<Eigen::Vector3d> points;
		// The count n is drawn once and holds for every frame. The points lie frame after frame,
		// so with n = 3 those of frame 1 are at indices 3 to 5.
		points.reserve(size_t(n) * size_t(frames.size()));
		for (int f = 0; f < frames.size(); ++f)
		{
			const Eigen::Vector3d extent = frames.get(f)->descriptor().extent();
			for (int64_t k = 0; k < n; ++k)
			{
				Eigen::Vector3d p;
				// Coordinates are relative to the image centre: an extent of 100 along an axis
				// gives values between -50 and 50.
				for (int a = 0; a < 3; ++a)
					p[a] = random.getUniformReal(-extent[a] / 2.0, extent[a] / 2.0);
				points.push_back(p);
			}
		}
		twin().p_blobCoordinates = std::move(points);
		// The twin dilates by whole pixels: the drawn amount is rounded to the nearest one.
		twin().p_labelDilation = static_cast<float>(std::round(random.getUniformReal(dilation[0], dilation[1])));
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(RandomAddDegradedLabelAsChannelOperation);
