/*
 * Finds the one field that is a label map, gathers the image fields to be cropped along with it,
 * and has a single host algorithm crop them all together. The work runs in three stages: collect
 * and check, compute, then replace the contents. Since contents are replaced last, an exception
 * from an earlier stage leaves the fields with their old sets. The algorithm's output is matched
 * to the fields by position alone.
 */
#include "ml/operations/labels/CropAroundLabelMapOperation.h"

#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/CropLabelMapAlgorithm.h"
#include "ml/DataItem.h"
#include "ml/elements/ImageElement.h"
#include "ml/framework/ImageSetUtils.h"
#include "ml/framework/OperationFactory.h"
#include "ml/framework/RunSupport.h"

namespace Quorvane::ML
{
	CropAroundLabelMapOperation::CropAroundLabelMapOperation(std::vector<int> labelValues, int margin, bool reorder)
	    : Operation("CropAroundLabelMapOperation", ProcessingPolicy::Everything)
	    , p_labelValues("label_values", labelValues, this, ParamRequired::Yes)
	    , p_reorder("reorder", reorder, this, ParamRequired::Yes)
	    , p_margin("margin", margin, this)
	{
	}

	void CropAroundLabelMapOperation::process(DataItem& item)
	{
		std::vector<std::pair<std::string, ImageElement*>> images;
		ImageElement* label = nullptr;
		std::vector<std::string> labelNames;
		// Label maps are counted over all image fields, before the active fields are considered,
		// so a second one is an error even if it is not selected.
		for (const auto& [name, element] : item.elements())
			if (auto* image = dynamic_cast<ImageElement*>(element.get()))
			{
				images.emplace_back(name, image);
				if (image->sis() && isSemanticSegmentationMap(*image->sis()))
				{
					label = image;
					labelNames.push_back(name);
				}
			}
		// What makes a field the label map: its label modality, which a target read by run-sequence and
		// SetLabelModality give; apply_to does not choose it.
		if (labelNames.empty())
			throwOperationError("No label map was present");
		if (labelNames.size() > 1)
		{
			std::string named;
			for (const std::string& name : labelNames)
				named += (named.empty() ? "'" : ", '") + name + "'";
			throwOperationError("Too many label maps were present: the fields " + named +
			                    " all have label modality, and it crops around exactly one, whatever apply_to names; give the "
			                    "others as plain images (run-sequence --field, not --target, and no SetLabelModality on them)");
		}

		const std::shared_ptr<SharedImageSet> labelSet = label->sis();
		prepareInputForDevice(*labelSet);
		std::vector<ImageElement*> others;
		std::vector<const SharedImageSet*> otherSets;
		const auto& fields = activeFields();
		for (const auto& [name, image] : images)
		{
			// Without a list of active fields, each image besides the label map is cropped; with
			// one, unlisted images keep their full size.
			if (image == label || (fields && !fields->count(name)))
				continue;
			// The sizes compared are those of the sets, and a selected field without a set is
			// refused here as well.
			const std::shared_ptr<SharedImageSet> set = image->sis();
			if (!set || set->size() != labelSet->size())
				throwOperationError("Image size must match label size");
			prepareInputForDevice(*set);
			others.push_back(image);
			// Raw pointers: the sets must stay held by their elements until compute is done, which
			// is why no content is replaced before then.
			otherSets.push_back(set.get());
		}

		CropLabelMapAlgorithm crop(labelSet.get());
		crop.setAdditionalImages(otherSets);
		crop.p_labelValues = p_labelValues.value();
		crop.p_margin = p_margin.value();
		crop.p_perFrame = false;
		crop.p_clampToImage = true;
		// With label values {5, 2} and reorder on, 5 becomes 1 and 2 stays 2.
		crop.p_reorder = p_reorder.value();
		std::string reason;
		{
			// The algorithm only logs why it failed (no listed value in the map, say): the failure carries it.
			const ErrorCollector errors;
			crop.compute();
			// Read while the collector still exists; the string outlives the block and is used in
			// the exception below.
			reason = errors.firstError();
		}
		if (crop.status() != Algorithm::Success)
			throwOperationError(withReason("CropLabelMapAlgorithm failed", reason));
		std::vector<std::unique_ptr<SharedImageSet>> cropped = crop.takeOutput().extractAllImages();
		// The label map comes first and the others follow in the order they were added: two other
		// fields need three sets, and others[0] takes cropped[1]. A different count would make the
		// indexing below run out of range or drop a set.
		if (cropped.size() != others.size() + 1)
			throwOperationError("CropLabelMapAlgorithm returned " + std::to_string(cropped.size()) + " image sets for " +
			                    std::to_string(others.size() + 1) + " inputs");
		label->setContent(std::shared_ptr<SharedImageSet>(std::move(cropped[0])));
		for (size_t k = 0; k < others.size(); ++k)
			others[k]->setContent(std::shared_ptr<SharedImageSet>(std::move(cropped[k + 1])));
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(CropAroundLabelMapOperation);
