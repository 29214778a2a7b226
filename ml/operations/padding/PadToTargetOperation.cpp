/*
 * Pads or crops each frame to a size that the subclass computes from the frame's dimensions.
 * processImages() walks the set through padToTargets(), which passes through frames that already
 * fit and sends the others to padFrameTo(). That method reconfigures one owned PadOperation per
 * frame, while a single record gathers the amounts of all frames and is stored once at the end.
 */
#include "ml/operations/padding/PadToTargetOperation.h"

#include "ml/operations/padding/PadOperation.h"
#include "ml/operations/padding/PaddingSettings.h"
#include "ml/patching/FrameKernels.h"

namespace Quorvane::ML
{
	PadToTargetOperation::PadToTargetOperation(const std::string& name, const std::string& axesName, const Eigen::Vector3i& axes,
	                                           PaddingMode paddingMode, std::optional<double> paddingValue,
	                                           std::optional<PaddingMode> labelPaddingMode, std::optional<uint8_t> labelPaddingValue,
	                                           bool allowDimensionChange)
	    : InvertibleOperation(name, ProcessingPolicy::Everything)
	    , p_axes(axesName, Eigen::Vector3i::Ones(), this, ParamRequired::Yes)
	    , m_pad(std::make_unique<PadOperation>(Eigen::Vector2i::Zero(), Eigen::Vector2i::Zero(), Eigen::Vector2i::Zero(), paddingMode,
	                                           paddingValue, labelPaddingMode, labelPaddingValue, allowDimensionChange))
	{
		p_axes = axes;
		PaddingSettings::assign(*this, paddingMode, paddingValue, labelPaddingMode, labelPaddingValue, allowDimensionChange);
	}

	PadToTargetOperation::~PadToTargetOperation() = default;

	bool PadToTargetOperation::configure(const Properties& properties)
	{
		const bool ok = Operation::configure(properties);
		if (!PaddingSettings::labelPaddingModeIsKnown(*this, logCategory()))
			return false;
		checkParams();
		m_pad->setRecordIdentifier(recordIdentifier());
		return ok;
	}

	void PadToTargetOperation::setRecordIdentifier(const std::string& identifier)
	{
		Operation::setRecordIdentifier(identifier);
		// Keeps the inner operation's identifier in step with this one.
		m_pad->setRecordIdentifier(identifier);
	}

	PaddingDoneInfo::PadSize PadToTargetOperation::amountsToTarget(const Eigen::Vector3i& dims, const Eigen::Vector3i& target)
	{
		return Patching::amountsToTarget(dims, target);
	}

	std::shared_ptr<SharedImage> PadToTargetOperation::padFrameTo(const SharedImageSet& images, int index, const Eigen::Vector3i& target,
	                                                              PaddingDoneInfo& record) const
	{
		const PaddingDoneInfo::PadSize amounts = amountsToTarget(images.get(index)->descriptor().dimensions(), target);
		// The inner operation is shared state that even this const method overwrites, so one
		// object should not process two sets at the same time.
		m_pad->p_padSizeX = amounts.x;
		m_pad->p_padSizeY = amounts.y;
		m_pad->p_padSizeZ = amounts.z;
		// Copied for each frame because the parameters are public and may have changed since
		// construction.
		PaddingSettings::copy(*this, *m_pad);
		m_pad->checkParams();

		// A one-frame set carries the set's modality, so label maps get the label settings.
		auto single = images.clone(SharedImageSet::CloneWithoutFrames);
		single->add(images.getShared(index));
		// Calls padImages() rather than processImages(), so the frame's entry is appended to the
		// caller's record instead of being stored as a record of its own.
		auto padded = m_pad->padImages(*single, record);
		return padded->getShared(0);
	}

	std::shared_ptr<SharedImageSet> PadToTargetOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images;
		// Repeated here because a parameter assigned directly does not pass through configure().
		checkParams();
		prepareInputForDevice(*images);
		PaddingDoneInfo record;
		std::shared_ptr<SharedImageSet> output =
		    padToTargets(*images, record, [this](const Eigen::Vector3i& dims) { return targetOf(dims); });
		PadOperation::storePaddingRecord(*output, recordIdentifier(), record);
		return output;
	}

	Operation::Specs PadToTargetOperation::getInverseSpecsImpl() const
	{
		// Amounts can differ from frame to frame, so no single negated "Pad" could undo them; the
		// inverse finds the stored record by this identifier.
		return PaddingSettings::undoPaddingSpecs(recordIdentifier());
	}
} // namespace Quorvane::ML
