// The prediction paths of version-8 configurations: whole batches straight into the output containers, or frame
// by frame with the model's split operation, per-patch sequences and incremental recombination.
#include "ml/inference/MachineLearningModel.h"

#include "host/core/Log.h"
#include "host/core/Timer.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/elements/ImageElement.h"
#include "ml/elements/SISBasedElement.h"
#include "ml/framework/OperationsSequence.h"
#include "ml/inference/PredictionItems.h"
#include "ml/operations/patches/RecombinePatchesOperation.h"
#include "ml/operations/patches/SplitIntoPatchesOperation.h"
#include "ml/patching/FrameKernels.h"

#include <algorithm>
#include <iterator>

namespace Quorvane::ML
{
	using namespace PredictionItems;

	namespace
	{
		const char* const kCategory = "ML.MachineLearningModel";

		/// Whether an element of the prediction can take the place of the output container's content.
		bool fitsContainer(const DataElement& container, const DataElement& predicted)
		{
			const bool images = dynamic_cast<const SISBasedElement*>(&container) && dynamic_cast<const SISBasedElement*>(&predicted);
			return images || container.type() == predicted.type();
		}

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
					                                           std::nullopt, false));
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
			QV_LOG_ERROR(kCategory, "Error during {} of a patch: {}", what, status.message.value_or(""));
			return false;
		}
	} // namespace

	bool MachineLearningModel::executeBatchV2(const DataItem& pre, DataItem& out, Progress::Task& task)
	{
		task.incrementStep(1);
		task.setDescription("Running prediction...");
		Timer timer;
		std::optional<DataItem> prediction = runEngineInBatches(pre, pre, false);
		if (!prediction || prediction->empty())
			return false;
		for (const auto& [name, element] : prediction->elements())
		{
			DataElement* container = out.get(name);
			if (!container)
				continue;
			if (!fitsContainer(*container, *element))
			{
				QV_LOG_ERROR(kCategory, "The engine returned field `{}` as {} where the model configuration expects {}.", name,
				             elementTypeToString(element->type()), elementTypeToString(container->type()));
				return false;
			}
			container->setContent(element->content());
		}
		if (m_config->verbose())
			QV_LOG_INFO(kCategory, "Time spent in executeBatchV2: {}", timer.formatPassedAndReset());
		return true;
	}

	bool MachineLearningModel::executeFrameByFrameV2(const DataItem& pre, DataItem& out, Progress::Task& task)
	{
		const std::optional<int> frameCount = startFrameByFrame(task, pre);
		if (!frameCount)
			return false;
		const int n = *frameCount;
		Timer timer;
		FrameSteps frames(m_progress, n);
		for (int f = 0; f < n; ++f)
		{
			if (!frames.reach(f))
				return false;
			const DataItem frame = getSingleFrameInCustomContainer(pre, f);
			if (!m_splitOperation)
			{
				const DataItem r = runEngine(frame);
				if (r.empty() || !out.appendFrame(r, 0))
					return false;
				continue;
			}

			if (!m_preprocessedReferenceImage || f >= m_preprocessedReferenceImage->size())
			{
				QV_LOG_ERROR(kCategory, "No reference image found for splitting image elements.");
				return false;
			}
			// The reference frame only lends its geometry: it shares the frame instead of copying it.
			std::shared_ptr<SharedImageSet> reference = m_preprocessedReferenceImage->clone(SharedImageSet::CloneWithoutFrames);
			reference->add(m_preprocessedReferenceImage->getShared(f));
			const Eigen::Vector3i imageSize = reference->get(0)->descriptor().dimensions();

			const std::vector<RegionOfInterest> regions = m_splitOperation->computeROIs(reference.get());
			Progress::Task patches(regions.size() >= 2 ? m_progress : nullptr, static_cast<int>(regions.size()),
			                       "Predicting image parts...");
			const bool recombining = m_recombineOperation && regions.size() >= 2;
			// A patch larger than the image is cut back to it after the engine: the regions as they will be added.
			const auto cutToImage = [&](RegionOfInterest region)
			{
				region.size = imageSize.cwiseMin(region.size);
				return region;
			};
			std::vector<RegionOfInterest> added;
			if (recombining)
				std::transform(regions.begin(), regions.end(), std::back_inserter(added), cutToImage);
			std::vector<DataItem> kept;
			if (!recombining)
				kept.reserve(regions.size());
			for (size_t i = 0; i < regions.size(); ++i)
			{
				RegionOfInterest region = regions[i];
				DataItem patch = m_splitOperation->sampleFromROI(frame, region);
				patches.incrementStep(1);
				if (patches.wasCanceled())
					return false;
				if (!runPatchSequence(m_patchPreprocessing.get(), patch, "pre-processing"))
					return false;
				DataItem r = runEngine(patch);
				if (r.empty())
					return false;
				if ((imageSize.array() < region.size.array()).any())
				{
					// A patch larger than the image was padded: its prediction is cut back to the image's size.
					region = cutToImage(region);
					cutImagesTo(r, region.size);
				}
				if (!runPatchSequence(m_patchPostprocessing.get(), r, "post-processing"))
					return false;
				if (recombining)
				{
					// Each prediction goes into the frame as it arrives; only the frame's sums are kept. Named ahead,
					// the regions let a grid of patches do without a weight volume.
					if (i == 0)
						m_recombineOperation->setupRecombinationOutput(r, reference.get(), added);
					m_recombineOperation->recombineSinglePatch(r, region);
				}
				else
					kept.push_back(std::move(r));
			}
			if (recombining)
			{
				if (!out.appendFrame(m_recombineOperation->finalizeRecombinationOutput(), 0))
					return false;
			}
			// Without recombination every patch's prediction is kept, one frame each.
			else if (!out.append(DataItem::stack(std::move(kept))))
				return false;
		}
		if (m_config->verbose())
			QV_LOG_INFO(kCategory, "Time spent in executeFrameByFrameV2: {}", timer.formatPassedAndReset());
		return true;
	}

} // namespace Quorvane::ML
