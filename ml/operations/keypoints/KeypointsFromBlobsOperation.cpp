/*
 * Extracts keypoints from each frame of one blob image and stores them as a single field. process
 * picks the set from the one active field or, without any, from the item's sole image element,
 * then copies the parameters into an extractor that is kept between calls and runs it frame by
 * frame. Because that extractor is shared state, calls of process on one operation must not
 * overlap. The item is written at the end, after all frames have succeeded.
 */
#include "ml/operations/keypoints/KeypointsFromBlobsOperation.h"

#include "host/imaging/SharedImageSet.h"
#include "ml/DataItem.h"
#include "ml/algorithms/KeypointExtractionAlgorithm.h"
#include "ml/elements/ImageElement.h"
#include "ml/framework/OperationFactory.h"

#include <fmt/core.h>

namespace Quorvane::ML
{
	KeypointsFromBlobsOperation::KeypointsFromBlobsOperation(std::string keypointsFieldName, int keypointExtractionMode,
	                                                         double blobIntensityCutoff, double minClusterDistance, double minClusterWeight,
	                                                         int maxInternalClusters, bool runSmoothing, int smoothingHalfKernel,
	                                                         bool runIntensityBasedRefinement, const std::vector<std::string>& applyTo)
	    : ItemLevelOperation("KeypointsFromBlobsOperation", ProcessingPolicy::OnlyLabels)
	    , p_keypointsFieldName("keypoints_field_name", keypointsFieldName, this)
	    , p_keypointExtractionMode("keypoint_extraction_mode", keypointExtractionMode, this)
	    , p_blobIntensityCutoff("blob_intensity_cutoff", blobIntensityCutoff, this)
	    , p_minClusterDistance("min_cluster_distance", minClusterDistance, this)
	    , p_minClusterWeight("min_cluster_weight", minClusterWeight, this)
	    , p_maxInternalClusters("max_internal_clusters", maxInternalClusters, this)
	    , p_runSmoothing("run_smoothing", runSmoothing, this)
	    , p_smoothingHalfKernel("smoothing_half_kernel", smoothingHalfKernel, this)
	    , p_runIntensityBasedRefinement("run_intensity_based_refinement", runIntensityBasedRefinement, this)
	{
		// The extraction mode of KeypointExtractionAlgorithm, stored as its number.
		p_keypointExtractionMode.setType(PropertiesDetail::EnumNumber);
		p_keypointExtractionMode.setAttribute("values", KeypointExtractionAlgorithm::ExtractionModeNames);
		// An empty list gives an empty set, which process treats like no active fields: it then
		// looks for the sole image element.
		setActiveFields(std::set<std::string>(applyTo.begin(), applyTo.end()));
	}

	// Defined here, where KeypointExtractionAlgorithm is a complete type; the header just
	// forward-declares it, and the unique_ptr needs the full type to delete it.
	KeypointsFromBlobsOperation::~KeypointsFromBlobsOperation() = default;

	void KeypointsFromBlobsOperation::process(DataItem& item)
	{
		std::shared_ptr<SharedImageSet> blobs;
		const auto& fields = activeFields();
		if (fields && fields->size() > 1)
			throwOperationError("This operations accepts at most one input field.");
		if (fields && fields->size() == 1)
		{
			const std::string& name = *fields->begin();
			const DataElement* element = item.get(name);
			if (!element)
				throwOperationError("Field '" + name + "' not found in DataItem.");
			auto* image = dynamic_cast<const ImageElement*>(element);
			if (!image || !image->sis() || image->sis()->empty())
				throwOperationError("Field '" + name + "' does not hold an image.");
			blobs = image->sis();
		}
		else
		{
			auto* image = item.getIfOnly<ImageElement>();
			if (!image || !image->sis() || image->sis()->empty())
				throwOperationError("If no 'apply_to' is specified, DataItem should contain exactly one image element.");
			blobs = image->sis();
		}
		// Mode 1 is exempt from the test for floating-point pixels. The type of one frame is taken
		// for the whole set.
		const PixelType type = storagePixelType(blobs->get(-1)->descriptor().pixelType);
		if (p_keypointExtractionMode.value() != 1 && type != PixelType::Float && type != PixelType::Double)
			throwOperationError("Input image must be float or double.");

		// The settings reach the extractor on every call, so a reconfiguration takes effect.
		if (!m_extractor)
			m_extractor = std::make_unique<KeypointExtractionAlgorithm>();
		m_extractor->p_keypointExtractionMode = static_cast<KeypointExtractionAlgorithm::ExtractionMode>(p_keypointExtractionMode.value());
		m_extractor->p_blobIntensityCutoff = p_blobIntensityCutoff.value();
		m_extractor->p_minClusterDistance = p_minClusterDistance.value();
		m_extractor->p_minClusterWeight = p_minClusterWeight.value();
		// A negative int wraps round: -1 becomes 2^64 - 1, the largest value of the type.
		m_extractor->p_maxInternalClusters = static_cast<uint64_t>(static_cast<int64_t>(p_maxInternalClusters.value()));
		m_extractor->p_runSmoothing = p_runSmoothing.value();
		m_extractor->p_smoothingHalfKernel = p_smoothingHalfKernel.value();
		m_extractor->p_runIntensityRefinement = p_runIntensityBasedRefinement.value();
		// A raw pointer, so blobs must hold the set for as long as the extractor runs.
		m_extractor->input = blobs.get();

		KeypointSet keypoints;
		for (int f = 0; f < blobs->size(); ++f)
		{
			auto lists = m_extractor->extractKeypoints(*blobs->get(f));
			if (!lists)
				throwOperationError(fmt::format("Could not extract keypoints from frame {}", f));
			// Appended in frame order, which ties list f to frame f; a frame that fails stops the
			// run rather than shifting the lists after it.
			keypoints.points.push_back(std::move(*lists));
		}
		// The extractor outlives this call, but blobs does not.
		m_extractor->input = nullptr;

		const std::string& name = p_keypointsFieldName.value();
		if (item.contains(name))
			warnOperationUnexpectedBehaviour(fmt::format("Field '{}' already present, replacing content.", name));
		item.set(name, std::move(keypoints));
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(KeypointsFromBlobsOperation);
