/*
 * Filters images by connected components and returns the result as a new set, leaving the input
 * set alone. For a data item, process first counts image sets and label maps to choose the
 * processing policy, then lets the base class run under a rollback. processImages copies the
 * current parameters into one algorithm object, created on first use and shared by later calls,
 * and takes the output out of it.
 */
#include "ml/operations/labels/KeepLargestComponentOperation.h"

#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/ConnectedComponentsAlgorithm.h"
#include "ml/DataItem.h"
#include "ml/framework/ImageSetUtils.h"
#include "ml/elements/SISBasedElement.h"
#include "ml/framework/ItemRollback.h"
#include "ml/framework/OperationFactory.h"

namespace Quorvane::ML
{
	namespace
	{
		const char* const kPolicyWarning = "Cannot set default processing policy for this operation (will be automatically overwritten)";
	}

	KeepLargestComponentOperation::KeepLargestComponentOperation(int maxNumberComponents, int minComponentSize, int maxComponentSize,
	                                                             float threshold)
	    : Operation("KeepLargestComponentOperation", ProcessingPolicy::Everything)
	    , p_maxNumberComponents("max_number_components", maxNumberComponents, this)
	    , p_minComponentSize("min_component_size", minComponentSize, this)
	    , p_maxComponentSize("max_component_size", maxComponentSize, this)
	    , p_threshold("threshold", threshold, this)
	{
	}

	// The algorithm type is complete only in this source file, which the unique_ptr member needs
	// for deletion.
	KeepLargestComponentOperation::~KeepLargestComponentOperation() = default;

	bool KeepLargestComponentOperation::configure(const Properties& properties)
	{
		// A configured policy only causes the warning; the remaining configuration still goes
		// through the base.
		if (properties.contains("processing_policy"))
			warnOperationUnexpectedBehaviour(kPolicyWarning);
		return Operation::configure(properties);
	}

	void KeepLargestComponentOperation::setProcessingPolicy(ProcessingPolicy policy)
	{
		warnOperationUnexpectedBehaviour(kPolicyWarning);
		Operation::setProcessingPolicy(policy);
	}

	void KeepLargestComponentOperation::process(DataItem& item)
	{
		int sets = 0, labelMaps = 0;
		for (const auto& [name, element] : item.elements())
			if (auto* sis = dynamic_cast<SISBasedElement*>(element.get()))
			{
				++sets;
				// A field without a set still counts towards the number of sets, but never as a
				// label map.
				if (sis->sis() && isSemanticSegmentationMap(*sis->sis()))
					++labelMaps;
			}
		// An image plus a label map gives sets = 2 and labelMaps = 1, so only labels are
		// processed; a lone label map gives sets = 1 and everything is. The qualified call skips
		// this class's override, which would warn on every item.
		Operation::setProcessingPolicy(labelMaps >= 1 && sets > 1 ? ProcessingPolicy::OnlyLabels : ProcessingPolicy::Everything);
		withItemRollback(item, [&] { Operation::process(item); });
	}

	DeviceSupport KeepLargestComponentOperation::supportedDevices() const
	{
		return DeviceSupport::cpuOnly(notImplementedOnGpu, true);
	}

	std::shared_ptr<SharedImageSet> KeepLargestComponentOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images;
		deviceFor(images.get());
		if (!m_algorithm)
			m_algorithm = std::make_unique<ConnectedComponentsAlgorithm>(images.get());
		// Settings are copied on every call, so parameter changes reach an algorithm created
		// earlier. With the default threshold of 0.5, background 0 lies below it and labels from 1
		// upwards lie above.
		m_algorithm->p_threshold = p_threshold.value();
		m_algorithm->p_minComponentSize = p_minComponentSize.value();
		m_algorithm->p_maxComponentSize = p_maxComponentSize.value();
		m_algorithm->p_maxNumberComponents = p_maxNumberComponents.value();
		m_algorithm->p_outputComponentIndices = false;
		m_algorithm->setInput(images.get());
		m_algorithm->compute();
		if (m_algorithm->status() != Algorithm::Success)
			throwOperationError("The connected components analysis failed with status " + std::to_string(m_algorithm->status()));
		std::unique_ptr<SharedImageSet> result = m_algorithm->takeOutput().extractFirstImage();
		// The algorithm outlives this call but does not own the images, so its pointer is cleared
		// before the caller may release them.
		m_algorithm->setInput(nullptr);
		// A missing or empty result becomes an error, so callers never receive null for a
		// non-empty input.
		if (!result || result->empty())
			throwOperationError("The connected components analysis returned no image");
		return result;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(KeepLargestComponentOperation);
