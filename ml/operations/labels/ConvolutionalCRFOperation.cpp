/*
 * Checks the CRF's settings, hands them with the input and its reference image to a host algorithm
 * looked up by name, and returns the set that algorithm produces. Settings take two routes:
 * constructor arguments out of range fall back to defaults, while configured ones are refused
 * before a run. Processing an item goes through the base class, which reaches processImages for
 * the images, inside a rollback. Failures in processImages are thrown, which is what lets the
 * rollback undo fields that were already refined.
 */
#include "ml/operations/labels/ConvolutionalCRFOperation.h"

#include "host/core/Log.h"
#include "host/imaging/FactoryRegistry.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/framework/ItemRollback.h"
#include "ml/framework/OperationFactory.h"
#include "ml/operations/labels/ReferenceImage.h"
#include "ml/support/Exceptions.h"

#include <fmt/core.h>

#include <cmath>

namespace Quorvane::ML
{
	namespace
	{
		/// Warns and restores the default when the value is out of range.
		template <typename T, typename Ok>
		void enforce(const Operation& operation, OperationParameter<T>& parameter, Ok ok, const char* message)
		{
			// Copied before the parameter is overwritten, because the warning names both the
			// rejected value and its replacement.
			const T value = parameter.value();
			if (ok(value))
				return;
			const T fallback = parameter.defaultValue().value_or(T());
			parameter = fallback;
			operation.warnOperationUnexpectedBehaviour(fmt::format(message, value, fallback));
		}
	} // namespace

	// The initialisers declare fixed defaults and the arguments are assigned afterwards, so that a
	// bad argument does not become the default it should fall back to: radius 0 is assigned, fails
	// its check and ends up as 5.
	ConvolutionalCRFOperation::ConvolutionalCRFOperation(float adaptiveness, float smoothWeight, int radius, int downsampling)
	    : Operation("ConvolutionalCRFOperation", ProcessingPolicy::OnlyLabels)
	    , p_adaptiveness("adaptiveness", 0.5f, this)
	    , p_radius("radius", 5, this)
	    , p_downsampling("downsampling", 2, this)
	    , p_smoothWeight("smooth_weight", 0.15f, this)
	    , p_appearanceSigma("appearance_sigma", 0.25f, this)
	    , p_smoothnessSigma("smoothness_sigma", 1.0f, this)
	    , p_maxNumIter("max_num_iter", 50, this)
	    , p_convergenceThreshold("convergence_threshold", 0.001f, this)
	    , p_labelCompatibilites("label_compatibilites", "", this)
	    , p_negativeLabelScore("negative_label_score", -1.0f, this)
	    , p_positiveLabelScore("positive_label_score", 1.0f, this)
	{
		p_adaptiveness = adaptiveness;
		p_smoothWeight = smoothWeight;
		p_radius = radius;
		p_downsampling = downsampling;
		enforceRanges();
	}

	// Covers the four parameters the constructor takes as arguments; the others still hold their
	// declared defaults at that point. The tests are written as conditions to be met, so a NaN
	// fails them and is replaced too.
	void ConvolutionalCRFOperation::enforceRanges()
	{
		enforce(
		    *this, p_adaptiveness, [](float v) { return v >= 0.0f && v <= 1.0f; },
		    "Adaptiveness should be between 0 and 1 (got {}). Using default value of {}");
		enforce(
		    *this, p_smoothWeight, [](float v) { return v >= 0.0f; },
		    "SmoothWeight should be greater than 0 (got {}). Using default value of {}");
		enforce(
		    *this, p_radius, [](int v) { return v >= 1; }, "Radius should be >= 1 (got {}). Using default value of {}");
		enforce(
		    *this, p_downsampling, [](int v) { return v >= 0 && v % 2 == 0; },
		    "Downsampling should be a non-negative multiple of 2 (got {}). Using default value of {}");
	}

	// Tests in a fixed order and reports the first violation; an empty string means that the
	// values are accepted.
	std::string ConvolutionalCRFOperation::rangeError() const
	{
		const float adaptiveness = p_adaptiveness.value(), smoothWeight = p_smoothWeight.value();
		// The negated form also refuses NaN, for which both comparisons are false.
		if (!(adaptiveness >= 0.0f && adaptiveness <= 1.0f))
			return fmt::format("Parameter 'adaptiveness' must lie between 0 and 1, got {}", adaptiveness);
		// Unlike adaptiveness, this range has no upper bound, so infinity would pass the
		// comparison and needs its own test.
		if (!(smoothWeight >= 0.0f) || !std::isfinite(smoothWeight))
			return fmt::format("Parameter 'smooth_weight' must be a finite number, not negative, got {}", smoothWeight);
		if (p_radius.value() < 1)
			return fmt::format("Parameter 'radius' must be at least 1, got {}", p_radius.value());
		// The sign needs its own test, since -2 % 2 is 0: -2 and 3 are refused, 0 and 4 pass.
		if (p_downsampling.value() < 0 || p_downsampling.value() % 2 != 0)
			return fmt::format("Parameter 'downsampling' must be an even number, 0 or more (0 for none), got {}", p_downsampling.value());
		for (const OperationParameter<float>* sigma : {&p_appearanceSigma, &p_smoothnessSigma})
			if (!(sigma->value() > 0.0f) || !std::isfinite(sigma->value()))
				return fmt::format("Parameter '{}' must be a finite number above 0, got {}", sigma->name(), sigma->value());
		return {};
	}

	bool ConvolutionalCRFOperation::configure(const Properties& properties)
	{
		// The base goes first because rangeError reads the parameter values that it sets.
		if (!Operation::configure(properties))
			return false;
		// A configured value is the user's: refused, never swapped for the default, since the CRF would run with
		// another setting than the one asked for (or, for the sigmas, not at all).
		return valuesAccepted(rangeError());
	}

	void ConvolutionalCRFOperation::process(DataItem& item)
	{
		// With several fields, a later one can throw after earlier ones were replaced; the
		// rollback then restores those.
		withItemRollback(item, [&] { Operation::process(item); });
	}

	DeviceSupport ConvolutionalCRFOperation::supportedDevices() const
	{
		return DeviceSupport::cpuOnly("Was forced to run on GPU but is not implemented for that yet.", false);
	}

	std::shared_ptr<SharedImageSet> ConvolutionalCRFOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		// A null or empty set is handed back as it is, before a reference is looked for.
		if (inputIsEmptyOrNull(images.get()))
			return images;
		deviceFor(images.get());
		const ReferenceOf reference = referenceOf(*images);
		if (!reference.hasComponent)
			throwOperationError("No ReferenceImageDataComponent found");
		if (!reference.image)
			throwOperationError("No valid reference in ReferenceImageDataComponent");

		// The host only reads both sets.
		const DataList data{images.get(), const_cast<SharedImageSet*>(reference.image)};
		// Looked up by name at run time, so the code builds without the plug-in and a null result
		// is how its absence shows. The list order matters: input first, reference second.
		std::unique_ptr<Algorithm> crf = FactoryRegistry::instance().createAlgorithm("Seg.ConvolutionalCRF", data);
		if (!crf)
			throwOperationError("Could not create Convolutional CRF algorithm. SEG plugin is needed for Convolutional CRF");
		// The keys are spelled differently from this operation's parameter names ("smooth_weight"
		// goes in as "smoothWeight"), so renaming a parameter must leave them alone. Floats are
		// widened to double.
		Properties settings;
		settings.setParam("adaptiveness", double(p_adaptiveness.value()));
		settings.setParam("downsampling", p_downsampling.value());
		settings.setParam("radius", p_radius.value());
		settings.setParam("smoothWeight", double(p_smoothWeight.value()));
		settings.setParam("appearanceSigma", double(p_appearanceSigma.value()));
		settings.setParam("smoothnessSigma", double(p_smoothnessSigma.value()));
		settings.setParam("maxNumIter", p_maxNumIter.value());
		settings.setParam("convergenceThreshold", double(p_convergenceThreshold.value()));
		settings.setParam("labelCompatibilites", p_labelCompatibilites.value());
		settings.setParam("negativeLabelScore", double(p_negativeLabelScore.value()));
		settings.setParam("positiveLabelScore", double(p_positiveLabelScore.value()));
		crf->configure(&settings);
		crf->compute();
		if (crf->status() != Algorithm::Success)
			throwOperationError("Convolutional CRF algorithm failed");
		OwningDataList output = crf->takeOutput();
		std::unique_ptr<SharedImageSet> refined = output.extractFirstImage();
		// Success alone does not prove that there is an image; without this test a null or empty
		// set would be returned as the refined result.
		if (!refined || refined->empty())
			throwOperationError("Convolutional CRF algorithm returned no image");
		return refined;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(ConvolutionalCRFOperation);
