// The frame-by-frame path of the model driver: every frame cut into patches (the sub-images of the sampling rules
// below version 8, the split entry's grid at version 8), each patch through the engine, and the predictions
// recombined as they arrive, all by the plain functions of ml/patching.
#include "ml/inference/MachineLearningModel.h"

#include "host/core/Log.h"
#include "host/core/Timer.h"
#include "host/gl/ContextManager.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/components/PatchesFromImageDataComponent.h"
#include "ml/components/TargetTag.h"
#include "ml/elements/ImageElement.h"
#include "ml/elements/SISBasedElement.h"
#include "ml/support/ComputingDevice.h"
#include "ml/framework/OperationsSequence.h"
#include "ml/inference/PredictionItems.h"
#include "ml/patching/FrameKernels.h"
#include "ml/support/Exceptions.h"

#include <fmt/core.h>

namespace Quorvane::ML
{
	using namespace PredictionItems;

	namespace
	{
		const char* const kMachineLearningModelPatchesCategory = "ML.MachineLearningModel";

		/// Every image of the item's image fields cut back, centred, to the size.
		void cutImagesTo(DataItem& item, const Eigen::Vector3i& size)
		{
			for (const auto& [name, element] : item.elements())
			{
				auto* images = dynamic_cast<ImageElement*>(element.get());
				if (!images || !images->sis())
					continue;
				const SharedImageSet& set = *images->sis();
				std::shared_ptr<SharedImageSet> cut = set.clone(SharedImageSet::CloneWithoutFrames);
				for (const std::shared_ptr<SharedImage>& frame : set.images())
				{
					const Eigen::Vector3i dims = frame->descriptor().dimensions();
					cut->add(dims == size ? frame
					                      : Patching::padFrame(*frame, Patching::amountsToTarget(dims, size), PaddingMode::Mirror,
					                                           std::nullopt, ImageMath::CPU));
				}
				images->setSis(std::move(cut));
			}
		}

		/// Runs a per-patch sequence; a failure ends the prediction with the sequence's message.
		bool runPatchSequence(const OperationsSequence* sequence, DataItem& item, const char* what)
		{
			if (!sequence)
				return true;
			const Status status = sequence->process(item, Phase::Always);
			if (status.ok())
				return true;
			QV_LOG_ERROR(kMachineLearningModelPatchesCategory, "Error during {} of a patch: {}", what, status.message.value_or(""));
			return false;
		}

		/// The patch item of one sub-image: every image field cut at the region (margins filled by the mode), the
		/// frame's image itself when it is the only sub-image, and a full copy of every other field.
		std::optional<DataItem> cutSubImage(const DataItem& frame, const Patching::SubImageLayout& layout, const RegionOfInterest& cut,
		                                    PaddingMode mode)
		{
			DataItem patch = frame.clone(DataElement::CloneOptions::ContainerOnly);
			for (const auto& [name, element] : frame.elements())
			{
				const auto* images = dynamic_cast<const ImageElement*>(element.get());
				if (!images)
				{
					patch.set(name, std::shared_ptr<DataElement>(element->clone(DataElement::CloneOptions::DeepCopy)));
					continue;
				}
				const std::shared_ptr<SharedImage> image = images->sis()->getShared(0);
				std::shared_ptr<SharedImage> part = layout.isWholeFrame() ? image : Patching::cutPatch(image, cut.offset, cut.size, mode);
				if (!part)
				{
					QV_LOG_ERROR(kMachineLearningModelPatchesCategory, "Could not cut a sub-image at [{}, {}, {}].", cut.offset[0], cut.offset[1], cut.offset[2]);
					return std::nullopt;
				}
				std::shared_ptr<SharedImageSet> set = images->sis()->clone(SharedImageSet::CloneWithoutFrames);
				set->add(std::move(part));
				patch.set(name, std::make_shared<ImageElement>(std::move(set)));
			}
			return patch;
		}

		/// The patch item of one grid region: every image field cut at the region as the samplers cut it (targets
		/// padded with the label mode) and recorded as a patch of its frame, and a full copy of every other field.
		DataItem cutGridPatch(const DataItem& frame, const RegionOfInterest& roi, const Patching::PatchGridSettings& grid)
		{
			DataItem patch;
			for (const auto& [name, element] : frame.elements())
			{
				const auto* images = dynamic_cast<const ImageElement*>(element.get());
				if (!images)
				{
					patch.set(name, std::shared_ptr<DataElement>(element->clone(DataElement::CloneOptions::DeepCopy)));
					continue;
				}
				const SharedImageSet& source = *images->sis();
				const std::shared_ptr<SharedImage> image = source.getShared(-1);
				std::shared_ptr<SharedImageSet> set = source.clone(SharedImageSet::CloneWithoutFrames);
				set->add(Patching::cutRegion(image, roi, isTarget(source) ? grid.labelPaddingMode : grid.paddingMode));
				set->components().add(
				    std::make_unique<PatchesFromImageDataComponent>(std::vector<PatchInfo>{PatchInfo{image->descriptorWorld(), roi}}));
				patch.set(name, std::move(set));
			}
			return patch;
		}

		/// What the recombination of patch predictions asks of the device: the GPU where the entry's device and the
		/// images allow it.
		Patching::Recombination::Owner recombinationOwner(ComputingDevice device)
		{
			return {[device](const SharedImageSet* set)
			        { return resolveDevice(device, set, false, [](std::string&& text) { QV_LOG_WARN(kMachineLearningModelPatchesCategory, "{}", text); }); },
			        []
			        {
				        GL::ContextManager& gl = GL::ContextManager::get();
				        if (!gl.makeCurrent())
					        throw OperationException(
					            "[ML.RecombinePatchesOperation] was forced to run on GPU, but no OpenGL context can be "
					            "made (" +
					            gl.status() + ")");
			        },
			        [](const std::string&) {}};
		}

		/// Whether every image field of a sub-image's prediction has the sub-image's size and the channels of the
		/// first field; the reason is logged when not.
		bool fitsSubImage(const DataItem& prediction, size_t index, const Eigen::Vector3i& size)
		{
			const auto images = imageFields(prediction);
			for (const auto& [name, set] : images)
			{
				const ImageDescriptor& d = set->get(0)->descriptor();
				const int channels = images.front().second->get(0)->descriptor().channels;
				if (d.dimensions() != size || d.channels != channels)
				{
					QV_LOG_ERROR(kMachineLearningModelPatchesCategory, "Sub-image {} measures [{}, {}, {}] with {} channels; expected [{}, {}, {}] with {}.", index,
					             d.width, d.height, d.slices, d.channels, size[0], size[1], size[2], channels);
					return false;
				}
			}
			return true;
		}
	} // namespace

	MachineLearningModel::PathStyle MachineLearningModel::pathStyle() const
	{
		PathStyle style;
		style.subImages = m_config->targetVersion <= ModelConfiguration::DefaultTargetVersion;
		style.appendBatches = style.subImages;
		style.countPartialChunk = style.subImages;
		style.batchStages = style.subImages;
		style.frameTimingName = style.subImages ? "executeFrameByFrame" : "executeFrameByFrameV2";
		return style;
	}

	bool MachineLearningModel::executeFrameByFrame(const DataItem& pre, DataItem& out, Progress::Task& task)
	{
		const std::optional<int> frameCount = startFrameByFrame(task, pre);
		if (!frameCount)
			return false;
		const int n = *frameCount;
		const PathStyle style = pathStyle();
		if (style.subImages && imageFields(pre).size() != pre.elements().size())
			QV_LOG_DEBUG(kMachineLearningModelPatchesCategory, "Not all elements are image elements, splitting will be performed only on image elements.");

		Timer timer;
		FrameSteps frames(m_progress, n);
		for (int f = 0; f < n; ++f)
		{
			if (!frames.reach(f))
				return false;
			if (!predictFrame(getSingleFrameInCustomContainer(pre, f), f, style, out))
				return false;
		}
		if (!style.subImages && m_config->verbose())
			QV_LOG_INFO(kMachineLearningModelPatchesCategory, "Time spent in {}: {}", style.frameTimingName, timer.formatPassedAndReset());
		return true;
	}

	bool MachineLearningModel::predictFrame(const DataItem& frame, int f, const PathStyle& style, DataItem& out)
	{
		const bool verbose = m_config->verbose();
		Timer timer;
		const auto logTime = [&](const char* stage)
		{
			if (style.subImages && verbose)
				QV_LOG_INFO(kMachineLearningModelPatchesCategory, "Time spent in {}::{} {}", style.frameTimingName, stage, timer.formatPassedAndReset());
		};

		// The patches of the frame: where each is cut from the frame (parts outside are filled by the padding
		// mode) and where its prediction is added to the recombination.
		std::vector<RegionOfInterest> cuts, places;
		bool recombining = false;
		std::optional<Patching::SubImageLayout> layout;
		std::shared_ptr<SharedImageSet> reference;
		std::optional<Patching::Recombination::SubImageGrid> subImageGrid;
		if (style.subImages)
		{
			if (!imageFieldsAgree(frame))
			{
				QV_LOG_ERROR(kMachineLearningModelPatchesCategory, "Image elements in input are not compatible, can neither pad them nor split them into sub images "
				                        "simultaneously.");
				return false;
			}
			const auto images = imageFields(frame);
			std::string error;
			if (!images.empty())
				layout = Patching::subImageLayout(images.front().second->get(0)->descriptor().dimensions(), *m_subImageRules, error);
			else
				layout = Patching::SubImageLayout{};
			if (!layout)
			{
				QV_LOG_ERROR(kMachineLearningModelPatchesCategory, "{}", error);
				QV_LOG_ERROR(kMachineLearningModelPatchesCategory, "Error while splitting images");
				return false;
			}
			if (images.empty())
				layout->offsets = {Eigen::Vector3i::Zero()};
			for (const Eigen::Vector3i& offset : layout->offsets)
				cuts.push_back(RegionOfInterest{offset - layout->padBefore, layout->patchSize});
			// A single prediction is kept as it is only when the padded grid may stay; otherwise it is unpadded.
			recombining = cuts.size() > 1 || !m_subImageRules->skipUnpadding;
			if (recombining)
			{
				if (!m_preprocessedReferenceImage || f >= m_preprocessedReferenceImage->size())
				{
					QV_LOG_ERROR(kMachineLearningModelPatchesCategory, "A reference image is needed to recombine/unpad predictions.");
					return false;
				}
				// The output grid follows the reference frame, which the sub-images must tile as the frame's do.
				const ImageDescriptorWorld original = m_preprocessedReferenceImage->get(f)->descriptorWorld();
				const std::optional<Patching::SubImageLayout> target =
				    Patching::subImageLayout(original.descriptor.dimensions(), *m_subImageRules, error);
				if (target && target->offsets.size() != cuts.size())
					error = fmt::format("Expected {} sub-images to recombine, got {}.", target->offsets.size(), cuts.size());
				if (!target || target->offsets.size() != cuts.size())
				{
					QV_LOG_ERROR(kMachineLearningModelPatchesCategory, "{}", error);
					return false;
				}
				subImageGrid = Patching::subImageGrid(*target, original, *m_subImageRules);
				for (size_t i = 0; i < cuts.size(); ++i)
					places.push_back(Patching::subImagePlace(*target, i, *m_subImageRules));
			}
			logTime("split");
		}
		else if (m_patchGrid)
		{
			if (!m_preprocessedReferenceImage || f >= m_preprocessedReferenceImage->size())
			{
				QV_LOG_ERROR(kMachineLearningModelPatchesCategory, "No reference image found for splitting image elements.");
				return false;
			}
			// The reference frame only lends its geometry: it shares the frame instead of copying it.
			reference = m_preprocessedReferenceImage->clone(SharedImageSet::CloneWithoutFrames);
			reference->add(m_preprocessedReferenceImage->getShared(f));
			const Eigen::Vector3i imageSize = reference->get(0)->descriptor().dimensions();
			const Eigen::Vector3i patchSize = Patching::patchSizeFor(imageSize, *m_patchGrid);
			// However much shorter than a patch the image is, one patch padded to size covers it: a prediction never
			// leaves a frame out.
			cuts = Patching::overlappingGrid(imageSize, patchSize, m_patchGrid->stepFraction, true);
			// A patch larger than the image is cut back to it after the engine: the regions as they will be added.
			for (RegionOfInterest region : cuts)
			{
				region.size = imageSize.cwiseMin(region.size);
				places.push_back(region);
			}
			recombining = m_patchRecombination && cuts.size() >= 2;
		}
		else
		{
			const DataItem r = runEngine(frame);
			return !r.empty() && out.appendFrame(r, 0);
		}

		// Sub-images are averaged on the CPU; grid patches where the recombine entry's device says.
		Patching::Recombination recombination(
		    recombinationOwner(style.subImages || !m_patchRecombination ? ComputingDevice::ForceCPU : m_patchRecombination->device));
		Progress::Task patches(cuts.size() >= 2 ? m_progress : nullptr, static_cast<int>(cuts.size()), "Predicting image parts...");
		std::vector<DataItem> kept;
		if (!recombining)
			kept.reserve(cuts.size());
		try
		{
			for (size_t i = 0; i < cuts.size(); ++i)
			{
				std::optional<DataItem> patch = style.subImages ? cutSubImage(frame, *layout, cuts[i], m_subImageRules->paddingMode)
				                                                : cutGridPatch(frame, cuts[i], *m_patchGrid);
				if (!patch)
				{
					QV_LOG_ERROR(kMachineLearningModelPatchesCategory, "Error while splitting images");
					return false;
				}
				patches.incrementStep(1);
				if (patches.wasCanceled())
					return false;
				if (!style.subImages && !runPatchSequence(m_patchPreprocessing.get(), *patch, "pre-processing"))
					return false;
				DataItem r = runEngine(*patch);
				if (r.empty())
					return false;
				if (!style.subImages)
				{
					// A patch larger than the image was padded: its prediction is cut back to the image's size.
					if (places[i].size != cuts[i].size)
						cutImagesTo(r, places[i].size);
					if (!runPatchSequence(m_patchPostprocessing.get(), r, "post-processing"))
						return false;
				}
				if (!recombining)
					kept.push_back(std::move(r));
				else if (style.subImages)
				{
					if (!fitsSubImage(r, i, layout->patchSize))
						return false;
					if (i == 0)
						recombination.setupSubImages(r, *subImageGrid,
						                             m_subImageRules->weighted ? RecombineMode::Weighted : RecombineMode::Default);
					recombination.add(r, places[i]);
				}
				else
				{
					// Each prediction goes into the frame as it arrives; only the frame's sums are kept. Named ahead,
					// the regions let a grid of patches do without a weight volume.
					if (i == 0)
						recombination.setupOnFrame(r, reference.get(), places, m_patchRecombination->mode);
					recombination.add(r, places[i]);
				}
			}
			logTime("executeModel");
			if (recombining)
			{
				const DataItem result = recombination.finalize();
				logTime("recombine");
				return out.appendFrame(result, 0);
			}
		}
		catch (const std::exception& e)
		{
			// Sub-images that do not fit their grid end the prediction with the reason; grid patches raise theirs
			// to the caller.
			if (!style.subImages)
				throw;
			QV_LOG_ERROR(kMachineLearningModelPatchesCategory, "{}", e.what());
			return false;
		}
		// Without recombination every patch's prediction is kept, one frame each.
		return out.append(DataItem::stack(std::move(kept)));
	}
} // namespace Quorvane::ML
