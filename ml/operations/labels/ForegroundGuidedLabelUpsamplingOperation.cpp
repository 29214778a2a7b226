/*
 * Fuses a one-channel image with a coarser or differently gridded multi-channel one into an 8-bit
 * label map on the first image's grid, then optionally refines the borders between labels. For
 * each frame, the class channels are resampled one at a time, turned into a gate image and merged
 * into a running best score and label. Refinement repeatedly marks label boundaries and lets
 * smoothed label indicators compete for the marked pixels, until nothing changes or the iterations
 * run out. The item receives the result at the very end, so a failure on the way stores no output.
 * The per-pixel work is done by the LabelUpsampling kernels, on one device chosen from the first
 * image.
 */
#include "ml/operations/labels/ForegroundGuidedLabelUpsamplingOperation.h"

#include "host/core/Log.h"
#include "host/core/StringUtils.h"
#include "host/imagemath/ImageMath.h"
#include "host/imaging/GpuImage.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/ImageResamplingAlgorithm.h"
#include "ml/DataItem.h"
#include "ml/elements/ImageElement.h"
#include "ml/framework/OperationFactory.h"
#include "ml/operations/channels/SelectChannelsOperation.h"
#include "ml/operations/intensity/MakeFloatOperation.h"
#include "ml/operations/intensity/SmoothOperation.h"
#include "ml/operations/labels/LabelUpsamplingKernels.h"
#include "ml/operations/labels/ReplaceLabelsValuesOperation.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>

namespace Quorvane::ML
{
	namespace
	{
		using ImageMath::DeviceStrategy;

		/// Numbers as a standard stream writes them by default (six significant digits), joined by ", ".
		template <typename T> std::string joinNumbers(const std::vector<T>& values)
		{
			std::ostringstream out;
			for (size_t i = 0; i < values.size(); ++i)
				out << (i ? ", " : "") << values[i];
			return out.str();
		}

		// The names come from an unordered set, so their order in a message is not fixed.
		std::string joinFields(const DataItem& item)
		{
			const std::unordered_set<std::string> fields = item.fields();
			return String::join(std::vector<std::string>(fields.begin(), fields.end()), ", ");
		}

		/// The input resampled onto the grid of the reference, interpolated as an intensity image.
		std::unique_ptr<SharedImageSet> resampleToRef(SharedImageSet& input, const SharedImageSet& reference)
		{
			// Linear interpolation suits the probabilities passed in here; it would blend class
			// indices into values that stand for other classes. The result can be null, which
			// resampledChannel checks.
			ImageResamplingAlgorithm algorithm(&input, &reference);
			algorithm.p_reductionMode.setValue(ImageResamplingAlgorithm::Average);
			algorithm.p_interpolationMode.setValue(InterpolationMode::Linear);
			algorithm.p_copyComponents.setValue(true);
			algorithm.compute();
			return algorithm.takeOutput().extractFirstImage();
		}

		/// A one-channel image of the descriptor's grid, on the device.
		std::shared_ptr<SharedImage> workImage(ImageDescriptor d, PixelType type, DeviceStrategy device)
		{
			// The descriptor is taken by value, so changing it leaves the caller's image alone.
			// CPU pixels start uninitialised: whoever asks for the image must write it before
			// reading it.
			d.pixelType = type;
			d.channels = 1;
			if (device == ImageMath::GPU)
				return std::make_shared<SharedImage>(GpuImage::create(d));
			return std::make_shared<SharedImage>(d, MemImage::Fill::Uninitialized);
		}

		/// Whether the matrices agree to a relative precision of 1e-12 (Frobenius norm).
		bool sameMatrix(const Eigen::Matrix4d& a, const Eigen::Matrix4d& b)
		{
			// Squared norms are compared with the squared tolerance, which saves the roots. If
			// both matrices have squared norm 4, their difference may have a norm of up to 2e-12.
			// Two zero matrices agree because of the <=, and a NaN entry makes the test fail.
			return (a - b).squaredNorm() <= 1e-24 * std::min(a.squaredNorm(), b.squaredNorm());
		}
	} // namespace

	// Stores the values without checking them; process tests the weight and the fields on each
	// run. A missing add-only list becomes an empty one, which means that no label is protected.
	ForegroundGuidedLabelUpsamplingOperation::ForegroundGuidedLabelUpsamplingOperation(
	    const std::vector<std::string>& applyTo, const std::optional<std::string>& outputField, bool removeFields, bool applySigmoid,
	    float guidanceWeight, int boundaryRefinementMaxIter, double boundaryRefinementSmooth,
	    const std::optional<std::vector<int>>& boundaryRefinementAddOnly)
	    : Operation("ForegroundGuidedLabelUpsamplingOperation", ProcessingPolicy::Everything)
	{
		p_applyTo = applyTo;
		p_outputField = outputField;
		p_removeFields = removeFields;
		p_applySigmoid = applySigmoid;
		p_guidanceWeight = guidanceWeight;
		p_boundaryRefinementMaxIter = boundaryRefinementMaxIter;
		p_boundaryRefinementSmooth = boundaryRefinementSmooth;
		p_boundaryRefinementAddOnly = boundaryRefinementAddOnly.value_or(std::vector<int>());
	}

	// The fusion needs two named fields at once, which a single set cannot supply, so this
	// overload and those for the other element types throw.
	std::shared_ptr<SharedImageSet> ForegroundGuidedLabelUpsamplingOperation::process(std::shared_ptr<SharedImageSet>)
	{
		throwOperationError("Only top level `void process(DataItem&)` is supported");
	}

	std::shared_ptr<KeypointSet> ForegroundGuidedLabelUpsamplingOperation::process(std::shared_ptr<KeypointSet>)
	{
		throwOperationError("Only top level `void process(DataItem&)` is supported");
	}

	std::shared_ptr<BoundingBoxSet> ForegroundGuidedLabelUpsamplingOperation::process(std::shared_ptr<BoundingBoxSet>)
	{
		throwOperationError("Only top level `void process(DataItem&)` is supported");
	}

	std::unique_ptr<SharedImageSet> ForegroundGuidedLabelUpsamplingOperation::process(std::unique_ptr<SharedImageSet> images)
	{
		// Null passes through as null; a real set is refused like in the other overloads.
		if (!images)
			return nullptr;
		throwOperationError("Only top level `void process(DataItem&)` is supported");
	}

	// Turns the device chosen for the whole run into a forced setting for one inner operation. It
	// is asked for each set separately: a softmax-like image with five channels goes to the CPU
	// while its single channels can still be handled on the GPU.
	ComputingDevice ForegroundGuidedLabelUpsamplingOperation::deviceOfInnerOperations(const SharedImageSet& images,
	                                                                                  DeviceStrategy device) const
	{
		// Images the GPU cannot take (e.g. more than four channels) stay on the CPU without a warning of their own.
		if (device == ImageMath::GPU && resolveDevice(ComputingDevice::ForceGPU, &images, false, [](std::string&&) {}) == ImageMath::GPU)
			return ComputingDevice::ForceGPU;
		return ComputingDevice::ForceCPU;
	}

	std::shared_ptr<SharedImageSet>
	ForegroundGuidedLabelUpsamplingOperation::resampledChannel(const std::shared_ptr<SharedImageSet>& probabilities, int channel,
	                                                           const SharedImageSet& reference, DeviceStrategy device) const
	{
		// The channel is picked before resampling, so just one channel at a time exists on the
		// finer grid, however many classes there are.
		SelectChannelsOperation select({channel});
		select.setComputingDevice(deviceOfInnerOperations(*probabilities, device));
		const std::shared_ptr<SharedImageSet> selected = select.processImages(probabilities);
		std::shared_ptr<SharedImageSet> resampled = resampleToRef(*selected, reference);
		if (!resampled || resampled->empty())
			throwOperationError("Resampling the softmax-like image onto the grid of the sigmoid-like image gave no image set.");
		return resampled;
	}

	void ForegroundGuidedLabelUpsamplingOperation::process(DataItem& item)
	{
		// ---- checks: the item is left as it is when one fails ----
		const float w = p_guidanceWeight.value();
		// Written so that a NaN weight is refused as well.
		if (!(w >= 0.0f && w <= 1.0f))
			throwOperationError("Guidance weight must be in [0, 1].");
		const std::vector<std::string>& applyTo = p_applyTo.value();
		std::vector<std::string> missing;
		// Runs before the count and type checks, so that item.get below is called with names the
		// item contains.
		for (const std::string& name : applyTo)
			if (!item.contains(name))
				missing.push_back(name);
		if (!missing.empty())
			throwOperationError(fmt::format("Fields do not exist in the item ({}) or are not of type Image. Item has fields: {}",
			                                String::join(missing, ", "), joinFields(item)));
		// The order of the two names carries meaning: the first is the sigmoid-like image, which
		// gives the output grid, the second the softmax-like one with background in channel 0.
		if (applyTo.size() != 2)
			throwOperationError(
			    fmt::format("Require two active fields. Got: {}. Available fields: {}", String::join(applyTo, ", "), joinFields(item)));
		// Without an output name the result replaces the first input.
		const std::string output = p_outputField.value().value_or(applyTo[0]);
		if (output.empty())
			throwOperationError("No output field name specified.");
		for (const std::string& name : applyTo)
			if (item.get(name)->type() != ElementType::Image)
				throwOperationError("Field " + name + " is not an image.");

		const auto* sigmoidElement = item.get<ImageElement>(applyTo[0]);
		std::shared_ptr<SharedImageSet> sigmoid = sigmoidElement ? sigmoidElement->sis() : nullptr;
		if (!sigmoid || !sigmoid->get(-1) ||
		    std::any_of(sigmoid->images().begin(), sigmoid->images().end(), [](const auto& f) { return f->descriptor().channels != 1; }))
			throwOperationError("Expected single-channel sigmoid-like image for " + applyTo[0]);
		const auto* softmaxElement = item.get<ImageElement>(applyTo[1]);
		std::shared_ptr<SharedImageSet> softmax = softmaxElement ? softmaxElement->sis() : nullptr;
		if (!softmax || !softmax->get(-1) ||
		    std::any_of(softmax->images().begin(), softmax->images().end(), [](const auto& f) { return f->descriptor().channels <= 1; }))
			throwOperationError("Expected multi-channel softmax-like image for " + applyTo[1]);
		// Frames are paired by index, so both sets need the same number of them.
		if (sigmoid->size() != softmax->size())
			throwOperationError("Number of frames in the images do not match.");
		// Class index j is stored in 8 bits.
		for (const auto& frame : softmax->images())
			if (frame->descriptor().channels > 256)
				throwOperationError(fmt::format("The softmax-like image {} has {} channels, but the 8-bit label map holds class indices up "
				                                "to 255 (at most 256 channels).",
				                                applyTo[1], frame->descriptor().channels));

		const std::vector<int>& addOnly = p_boundaryRefinementAddOnly.value();
		if (!addOnly.empty())
			QV_LOG_INFO(logCategory(), "Using add-only labels: {}", joinNumbers(addOnly));

		// ---- float inputs on the device ----
		const DeviceStrategy device = deviceFor(sigmoid.get());
		prepareInputForDevice(*sigmoid, device);
		MakeFloatOperation toFloat;
		// The device is set anew for each input, since the two differ in channel count and may not
		// fit the same one.
		toFloat.setComputingDevice(deviceOfInnerOperations(*sigmoid, device));
		sigmoid = toFloat.processImages(sigmoid);
		toFloat.setComputingDevice(deviceOfInnerOperations(*softmax, device));
		softmax = toFloat.processImages(softmax);

		// ---- fusion, frame by frame ----
		const float b = 1.0f - w;
		// Takes over the set without its frames; the loop adds one label frame for each input
		// frame.
		std::unique_ptr<SharedImageSet> labels = sigmoid->clone(SharedImageSet::CloneWithoutFrames);
		for (int i = 0; i < sigmoid->size(); ++i)
		{
			// Each frame is wrapped in a set of its own, because the selection and resampling
			// steps work on sets and would otherwise process all frames.
			const auto probabilities = std::make_shared<SharedImageSet>(softmax->getShared(i));
			const SharedImageSet reference(sigmoid->getShared(i));
			const SharedImage& s = *reference.get(0);
			const std::shared_ptr<SharedImage> frameLabels = workImage(s.descriptor(), PixelType::UByte, device);
			const std::shared_ptr<SharedImage> best = workImage(s.descriptor(), PixelType::Float, device);
			const std::shared_ptr<SharedImage> gate = workImage(s.descriptor(), PixelType::Float, device);
			std::shared_ptr<SharedImageSet> background;
			// Built under the same b > 0 condition that guards guidedGate below, so the pointer is
			// set wherever it is dereferenced. It does not depend on the class and is therefore
			// resampled once, outside the channel loop.
			if (b > 0.0f)
				background = resampledChannel(probabilities, 0, reference, device);
			ImageMath::Array<SharedImage> bestTarget(*best), labelTarget(*frameLabels);
			// Both images are created without defined contents, and argMaxUpdate builds on what
			// they hold. Zero is the starting label and score; the loop offers classes from 1 up,
			// so background comes from this fill.
			bestTarget = ImageMath::Scalar<float>(0.0f).capStrategy(device);
			labelTarget = ImageMath::Scalar<float>(0.0f).capStrategy(device);
			// The work image was made from a descriptor alone, so pose and deformation have to be
			// carried over by hand, and the modality marks it as a label map.
			frameLabels->setMatrix(s.matrix());
			frameLabels->setModality(Data::LABEL);
			frameLabels->setDeformation(s.deformation());

			const int channels = probabilities->get(0)->descriptor().channels;
			for (int j = 1; j < channels; ++j)
			{
				QV_LOG_TRACE(logCategory(), "Channel: {}", j);
				const std::shared_ptr<SharedImageSet> probability = resampledChannel(probabilities, j, reference, device);
				prepareInputForDevice(*probability, device);
				const SharedImage& r = *probability->get(0);
				// Chooses the gate: without the sigmoid the probability is used on its own and the
				// weight plays no part. With it, a weight of 0.25 gives b = 0.75 and the guided
				// gate, while a weight of 1 gives b = 0 and the gate that needs no background.
				if (!p_applySigmoid.value())
					LabelUpsampling::ungatedProbability(*gate, r, device);
				else if (b > 0.0f)
					LabelUpsampling::guidedGate(*gate, s, *background->get(0), r, w, device);
				else
					LabelUpsampling::sigmoidGate(*gate, s, r, device);
				// Must run before the next channel, which overwrites the gate; best and
				// frameLabels carry the winner so far from class to class.
				LabelUpsampling::argMaxUpdate(*frameLabels, *best, *gate, j, device);
			}
			labels->add(frameLabels);
		}

		// ---- refinement ----
		if (p_boundaryRefinementMaxIter.value() > 0 && p_boundaryRefinementSmooth.value() > 0.0)
		{
			std::vector<double> factors;
			for (int i = 0; i < sigmoid->size(); ++i)
			{
				const Eigen::Vector3d p = softmax->get(i)->descriptor().spacing, s = sigmoid->get(i)->descriptor().spacing;
				// Mean ratio of coarse to fine spacing over the three axes: 2 against 1 on each
				// axis gives 2, and with equal z spacing (2 + 2 + 1) / 3, about 1.67.
				factors.push_back(((p.x() / s.x() + p.y() / s.y()) + p.z() / s.z()) / 3.0);
			}
			QV_LOG_DEBUG(logCategory(), "Refinement for upsampling factors: {}", joinNumbers(factors));
			labels = refine(sigmoid.get(), labels.get(), uint64_t(p_boundaryRefinementMaxIter.value()), factors,
			                p_boundaryRefinementSmooth.value(), addOnly, device);
			// refine reports a refusal by logging and returning null; here that becomes an
			// exception, before the item is touched.
			if (!labels)
				throwOperationError("Boundary refinement failed.");
		}

		// ---- store ----
		item.set(output, std::make_shared<ImageElement>(std::shared_ptr<SharedImageSet>(std::move(labels))));
		// The output name is spared: with the default name just the softmax-like field goes, with
		// a new name both inputs do.
		if (p_removeFields.value())
			for (const std::string& name : applyTo)
				if (name != output)
					item.pop(name);
	}

	// Runs the refinement on a label map supplied by the caller. Refused input gives null and a
	// logged error, not an exception, so the result has to be tested.
	std::unique_ptr<SharedImageSet>
	ForegroundGuidedLabelUpsamplingOperation::boundaryRefinement(const SharedImageSet* foreground, const SharedImageSet* labels,
	                                                             uint64_t maxIterations, const std::vector<double>& upsamplingFactors,
	                                                             double smoothing, const std::vector<int>& addOnlyLabels)
	{
		return refine(foreground, labels, maxIterations, upsamplingFactors, smoothing, addOnlyLabels, deviceFor(foreground));
	}

	// Works on copies and leaves the given labels unwritten. Returns a new set owned by the
	// caller, or null after logging why the input was refused.
	std::unique_ptr<SharedImageSet>
	ForegroundGuidedLabelUpsamplingOperation::refine(const SharedImageSet* foreground, const SharedImageSet* labels, uint64_t maxIterations,
	                                                 const std::vector<double>& upsamplingFactors, double smoothing,
	                                                 const std::vector<int>& addOnlyLabels, DeviceStrategy device) const
	{
		const std::string category = logCategory();
		const auto refuse = [&](const std::string& message) -> std::unique_ptr<SharedImageSet>
		{
			QV_LOG_ERROR(category, "{}", message);
			return nullptr;
		};

		// ---- checks ----
		if (!foreground || !labels)
			return refuse("Input images are missing.");
		// Has to precede the loop, which reads both sets with the same index.
		if (foreground->size() != labels->size())
			return refuse("Input images must have the same size.");
		for (int i = 0; i < foreground->size(); ++i)
		{
			const ImageDescriptor& f = foreground->get(i)->descriptor();
			const ImageDescriptor& l = labels->get(i)->descriptor();
			if (f.channels != 1 || l.channels != 1)
				return refuse("Input images must be single-channel images.");
			if (!f.isApprox(l, ImageDescriptor::CompareDimensions | ImageDescriptor::CompareIsMetric))
				return refuse("Input images are not compatible.");
			// Matrices are compared for 3D frames; for others the descriptor comparison above is
			// enough.
			if (f.dimension() == 3 && !sameMatrix(foreground->get(i)->matrix(), labels->get(i)->matrix()))
				return refuse("Input images must share the same matrix.");
			// The label inventory reads stored bytes.
			if (l.pixelType != PixelType::UByte)
				return refuse("Label maps must be 8-bit unsigned images.");
		}
		if (!(smoothing > 0.0))
			return refuse("Smoothing factor must be greater than 0.");
		// One factor for each frame, since the smoothing below indexes them by frame.
		if (upsamplingFactors.size() != size_t(foreground->size()))
			return refuse(fmt::format("Upsampling factors must match the number of images, got {} factors for {} images.",
			                          upsamplingFactors.size(), foreground->size()));
		// The emptiness test comes first because min_element of an empty list returns end, which
		// must not be dereferenced.
		if (!addOnlyLabels.empty() && *std::min_element(addOnlyLabels.begin(), addOnlyLabels.end()) < 1)
			return refuse(fmt::format("Add-only labels must be greater than 0. Smallest label value: {}.",
			                          *std::min_element(addOnlyLabels.begin(), addOnlyLabels.end())));

		// ---- the labels present: every stored byte value, read as its label ----
		std::set<int> present;
		for (int i = 0; i < labels->size(); ++i)
		{
			const SharedImage& frame = *labels->get(i);
			const ImageDescriptor& d = frame.descriptor();
			// 256 bins over -0.5 to 255.5 are each one wide and centred on a whole number, so
			// stored byte s is counted in bin s.
			const ImageMath::Histogram bytes = ImageMath::Array<const SharedImage>(frame, true).histogram(256, -0.5, 255.5)[0];
			for (int s = 0; s < 256; ++s)
			{
				if (bytes.counts[size_t(s)] == 0)
					continue;
				// Undoes the storage scaling where there is one: with scale 2 and shift 1, stored
				// 8 is label 8 / 2 - 1 = 3. Values of 0 and below count as background and stay out
				// of the inventory.
				const double v = d.storesValues() ? double(s) : double(s) / d.scale - d.shift;
				if (v > 0.0)
					present.insert(static_cast<int>(std::trunc(v)));
			}
		}
		// Refinement lets positive labels compete with each other, so it needs at least two. The
		// result is still a copy, which keeps ownership the same for the caller.
		if (present.size() < 2)
		{
			QV_LOG_INFO(category, "No label boundaries present, nothing to refine.");
			return labels->clone();
		}
		const std::vector<int> ascending(present.begin(), present.end());
		const std::vector<int> descending(ascending.rbegin(), ascending.rend());
		std::vector<int> protectedLabels, releasedLabels;
		// Add-only labels that do not occur are dropped. With labels 1, 2 and 5 present and {5, 2,
		// 9} given, 2 and 5 are protected and 1 is released.
		for (int k : addOnlyLabels)
			if (present.count(k))
				protectedLabels.push_back(k);
		// binary_search below requires sorted input, and the add-only list comes in the user's
		// order.
		std::sort(protectedLabels.begin(), protectedLabels.end());
		for (int k : ascending)
			if (!std::binary_search(protectedLabels.begin(), protectedLabels.end(), k))
				releasedLabels.push_back(k);

		// ---- working sets ----
		auto masks = newFramesLike(
		    *foreground,
		    [](const SharedImage& frame)
		    {
			    // The mask keeps the frame's geometry but not its storage scaling: with shift 0
			    // and scale 1 a stored byte is the mask value itself.
			    ImageDescriptor d = frame.descriptor();
			    d.pixelType = PixelType::UByte;
			    d.channels = 1;
			    d.shift = 0.0;
			    d.scale = 1.0;
			    return d;
		    },
		    device);
		auto scores = std::shared_ptr<SharedImageSet>(newFloatFramesLike(*foreground, device));
		auto best = newFloatFramesLike(*foreground, device);
		// The map being refined, starting as a copy so that the input can serve as the previous
		// state in the first iteration.
		std::unique_ptr<SharedImageSet> current = labels->clone();
		std::shared_ptr<SharedImageSet> protectedMap;
		if (!protectedLabels.empty())
		{
			// Non-zero exactly where the input holds an add-only label.
			protectedMap = std::shared_ptr<SharedImageSet>(labels->clone());
			// Setting the released labels to 0 leaves just the protected ones. The returned set is
			// not used, so this relies on the replacement happening in protectedMap itself.
			ReplaceLabelsValuesOperation release(releasedLabels, std::vector<int>(releasedLabels.size(), 0), false);
			release.setComputingDevice(deviceOfInnerOperations(*protectedMap, device));
			release.processImages(protectedMap);
		}
		// The kernel size is a placeholder here; the loop sets it for each frame before use.
		const auto smooth = std::make_shared<SmoothOperation>(Eigen::Vector3d::Zero(), true);
		smooth->setComputingDevice(deviceOfInnerOperations(*scores, device));
		// Gives back an unrefined copy. process does not call with 0, but a caller of
		// boundaryRefinement can.
		if (maxIterations == 0)
			return current;
		for (int i = 0; i < labels->size(); ++i)
		{
			const int dimension = labels->get(i)->descriptor().dimension();
			if (dimension != 2 && dimension != 3)
				return refuse("Only 2D and 3D images are supported.");
		}

		// ---- iterations ----
		const SharedImageSet* previous = labels;
		// The state before the running iteration, kept apart because current is rewritten while
		// the indicators are computed. Iteration 0 can use the input itself, iteration 1 allocates
		// the copy, and later ones refill it without allocating again.
		std::unique_ptr<SharedImageSet> previousCopy;
		for (uint64_t it = 0; it < maxIterations; ++it)
		{
			QV_LOG_DEBUG(category, "Boundary refinement iteration: {}", it);
			ImageMath::Array<SharedImageSet> bestTarget(*best);
			// Scores from the last iteration must not carry over, or they would compete with those
			// computed from the new labels.
			bestTarget = ImageMath::Scalar<float>(0.0f).capStrategy(device);
			if (it == 1)
			{
				previousCopy = current->clone();
				previous = previousCopy.get();
			}
			else if (it > 1)
			{
				ImageMath::Array<SharedImageSet> copy(*previousCopy);
				copy = ImageMath::Array<const SharedImageSet>(*current).capStrategy(device);
			}

			for (int j = 0; j < foreground->size(); ++j)
			{
				// The masks are derived from current before releaseBoundaries changes it, and
				// protection is applied after marking, since it adjusts the finished mask.
				LabelUpsampling::markBoundaries(*masks->get(j), *current->get(j), device);
				if (protectedMap)
					LabelUpsampling::protectLabels(*masks->get(j), *protectedMap->get(j), device);
			}
			LabelUpsampling::releaseBoundaries(*current, *masks, *previous, device);

			// Even iterations go through labels 1, 2, 5 in that order, odd ones through 5, 2, 1,
			// so neither end of the range goes first in each pass.
			for (int k : it % 2 == 0 ? ascending : descending)
			{
				// Computed from previous, not current, so that labels handled earlier in this pass
				// do not influence the later ones.
				LabelUpsampling::labelIndicator(*scores, *previous, k, device);
				for (int j = 0; j < scores->size(); ++j)
				{
					// Scales with the coarse pixel size: spacing 1, factor 2 and smoothing 1.5
					// give a half size of 3 on that axis, which is 1.5 coarse pixels.
					const Eigen::Vector3d half = (scores->get(j)->descriptor().spacing * smoothing) * upsamplingFactors[size_t(j)];
					// The text is built just when debug output is on, as this point is reached for
					// each label and frame of an iteration.
					if (Log::isAccepted(Log::Debug, category))
					{
						std::ostringstream text;
						text << half.transpose();
						QV_LOG_DEBUG(category, "Smoothing image with kernel size: {}", text.str());
					}
					smooth->p_halfKernelSize = half;
					// Frames can need different kernel sizes, so each is smoothed in a set of its
					// own. That set shares the frame with scores, which is how in-place smoothing
					// reaches it.
					auto one = std::shared_ptr<SharedImageSet>(scores->clone(SharedImageSet::CloneWithoutFrames));
					one->add(scores->getShared(j));
					const std::shared_ptr<SharedImageSet> smoothed = smooth->processImages(one);
					// The CPU smooths in place; the GPU gives a new image, copied back.
					if (smoothed->get(0) != scores->get(j))
					{
						ImageMath::Array<SharedImage> target(*scores->get(j));
						target = ImageMath::Array<const SharedImage>(*smoothed->get(0)).capStrategy(device);
					}
				}
				// Needs best as the earlier labels left it; raising it first would make label k
				// compete against its own score.
				LabelUpsampling::takeLabel(*current, *masks, *scores, *best, k, device);
				LabelUpsampling::raiseBest(*best, *masks, *scores, device);
			}

			// An iteration that changes nothing would be followed by others working from the same
			// labels, so the loop ends early. If the labels keep changing, maxIterations ends it.
			if (LabelUpsampling::labelsUnchanged(*previous, *current))
			{
				QV_LOG_DEBUG(category, "Stopping refinement as no change detected in iteration {}", it);
				break;
			}
		}
		return current;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(ForegroundGuidedLabelUpsamplingOperation);
