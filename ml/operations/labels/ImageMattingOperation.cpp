/*
 * Refines label images in place, using a guide image found through each set's reference component.
 * Settings are checked in configure and again before each non-empty set is refined, since code can
 * change them in between. For a data item, a first pass runs guideOf on the selected image fields,
 * and only then does the base class start the refinement. processImages looks the guide up again
 * and hands guide and images to one algorithm object that is kept between calls.
 */
#include "ml/operations/labels/ImageMattingOperation.h"

#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/ImageMattingAlgorithm.h"
#include "ml/DataItem.h"
#include "ml/elements/ImageElement.h"
#include "ml/framework/OperationFactory.h"
#include "ml/operations/labels/ReferenceImage.h"

#include "host/core/Log.h"

#include <fmt/core.h>

#include <cmath>

namespace Quorvane::ML
{
	ImageMattingOperation::ImageMattingOperation(int imgSize, int kernelSize, float epsilon, int numIters)
	    : Operation("ImageMattingOperation", ProcessingPolicy::OnlyLabels)
	    , p_imgSize("img_size", imgSize, this, ParamRequired::Yes)
	    , p_kernelSize("kernel_size", kernelSize, this, ParamRequired::Yes)
	    , p_epsilon("epsilon", epsilon, this, ParamRequired::Yes)
	    , p_numIters("num_iters", numIters, this)
	{
	}

	// Defined here because the header only forward-declares the algorithm, and unique_ptr needs
	// the complete type to delete it.
	ImageMattingOperation::~ImageMattingOperation() = default;

	std::string ImageMattingOperation::parameterError() const
	{
		if (p_kernelSize.value() < 1)
			return fmt::format("Parameter 'kernel_size' must be at least 1, got {}", p_kernelSize.value());
		// The finiteness test is needed for NaN, which would pass the comparison alone because NaN
		// < 0 is false.
		if (!std::isfinite(p_epsilon.value()) || p_epsilon.value() < 0.0f)
			return fmt::format("Parameter 'epsilon' must be a finite number, not negative, got {}", p_epsilon.value());
		if (p_numIters.value() < 0)
			return fmt::format("Parameter 'num_iters' must not be negative, got {}", p_numIters.value());
		return {};
	}

	bool ImageMattingOperation::configure(const Properties& properties)
	{
		// The base runs first so that the parameters already hold the new values when they are
		// checked.
		return Operation::configure(properties) && valuesAccepted(parameterError());
	}

	const SharedImageSet& ImageMattingOperation::guideOf(const SharedImageSet& images) const
	{
		const ReferenceOf reference = referenceOf(images);
		if (!reference.hasComponent)
			throwOperationError("no ReferenceImageDataComponent found");
		if (!reference.image)
			throwOperationError("no valid reference in ReferenceImageDataComponent");
		if (reference.image->empty())
			throwOperationError("empty image set provided");
		const SharedImageSet& guide = *reference.image;
		// One guide image may serve all frames: for 3 images a guide set of 1 or 3 passes, while 2
		// throws.
		if (guide.size() != 1 && guide.size() != images.size())
			throwOperationError("the reference has " + std::to_string(guide.size()) + " images for " + std::to_string(images.size()));
		for (int f = 0; f < images.size(); ++f)
			if (guide.get(guide.size() == 1 ? 0 : f)->descriptor().dimensions() != images.get(f)->descriptor().dimensions())
				throwOperationError("the reference and the input differ in size");
		return guide;
	}

	void ImageMattingOperation::process(DataItem& item)
	{
		// The refinement writes into the fields' own sets: every guide is checked before the first write.
		const auto selection = selectedFields(item);
		// An empty selection object means no restriction by name. Null and empty sets are skipped
		// here because processImages returns them untouched without needing a guide.
		for (const auto& [name, element] : item.elements())
			if (auto* sis = dynamic_cast<ImageElement*>(element.get()); sis && (!selection || selection->count(name)))
				if (sis->sis() && !sis->sis()->empty())
					guideOf(*sis->sis());
		Operation::process(item);
	}

	std::shared_ptr<SharedImageSet> ImageMattingOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images;
		// Settings made in code are held to what configure takes.
		if (const std::string error = parameterError(); !error.empty())
			throwOperationError(error);
		const SharedImageSet& guide = guideOf(*images);
		// A kept algorithm was last given another call's sets, so both inputs are replaced before
		// it computes.
		if (m_algorithm)
			m_algorithm->setInputs(&guide, images.get());
		else
			m_algorithm = std::make_unique<ImageMattingAlgorithm>(&guide, images.get());
		m_algorithm->setDevice(deviceFor(images.get()));
		// A guided filter's local linear fit can overshoot, so results are held to the range of
		// the input values.
		m_algorithm->setClampToInputRange(true);
		m_algorithm->setParameters(p_imgSize.value(), p_kernelSize.value(), p_epsilon.value(), p_numIters.value());
		m_algorithm->compute();
		if (m_algorithm->status() != Algorithm::Success)
			throwOperationError("image matting failed with status " + std::to_string(m_algorithm->status()));
		return images;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(ImageMattingOperation);
