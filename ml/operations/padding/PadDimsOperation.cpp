#include "ml/operations/padding/PadDimsOperation.h"

#include "host/imaging/SharedImageSet.h"
#include "ml/operations/padding/PadOperation.h"
#include "ml/operations/padding/PaddingSettings.h"
#include "ml/patching/FrameKernels.h"

namespace Quorvane::ML
{
	PadDimsOperation::PadDimsOperation(const Eigen::Vector3i& targetDims, PaddingMode paddingMode, std::optional<double> paddingValue,
	                                   std::optional<PaddingMode> labelPaddingMode, std::optional<uint8_t> labelPaddingValue,
	                                   bool allowDimensionChange)
	    : InvertibleOperation("PadDimsOperation", ProcessingPolicy::Everything)
	    , m_pad(std::make_unique<PadOperation>(Eigen::Vector2i::Zero(), Eigen::Vector2i::Zero(), Eigen::Vector2i::Zero(), paddingMode,
	                                           paddingValue, labelPaddingMode, labelPaddingValue, allowDimensionChange))
	{
		p_targetDims = targetDims;
		PaddingSettings::assign(*this, paddingMode, paddingValue, labelPaddingMode, labelPaddingValue, allowDimensionChange);
		checkParams();
	}

	PadDimsOperation::~PadDimsOperation() = default;

	bool PadDimsOperation::configure(const Properties& properties)
	{
		const bool ok = Operation::configure(properties);
		if (!PaddingSettings::labelPaddingModeIsKnown(*this, logCategory()))
			return false;
		checkParams();
		m_pad->setRecordIdentifier(recordIdentifier());
		return ok;
	}

	void PadDimsOperation::checkParams() const
	{
		if ((p_targetDims.value().array() < 1).any())
			throwOperationError("Target dimensions must be strictly positive.");
	}

	void PadDimsOperation::setRecordIdentifier(const std::string& identifier)
	{
		Operation::setRecordIdentifier(identifier);
		m_pad->setRecordIdentifier(identifier);
	}

	PaddingDoneInfo::PadSize PadDimsOperation::amountsToTarget(const Eigen::Vector3i& dims, const Eigen::Vector3i& target)
	{
		return Patching::amountsToTarget(dims, target);
	}

	std::shared_ptr<SharedImage> PadDimsOperation::padFrameTo(const SharedImageSet& images, int index, const Eigen::Vector3i& target,
	                                                          PaddingDoneInfo& record) const
	{
		const PaddingDoneInfo::PadSize amounts = amountsToTarget(images.get(index)->descriptor().dimensions(), target);
		m_pad->p_padSizeX = amounts.x;
		m_pad->p_padSizeY = amounts.y;
		m_pad->p_padSizeZ = amounts.z;
		PaddingSettings::copy(*this, *m_pad);
		m_pad->checkParams();

		// A one-frame set carries the set's modality, so label maps get the label settings.
		auto single = images.clone(SharedImageSet::CloneWithoutFrames);
		single->add(images.getShared(index));
		auto padded = m_pad->padImages(*single, record);
		return padded->getShared(0);
	}

	std::shared_ptr<SharedImageSet> PadDimsOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images;
		prepareInputForDevice(*images);
		PaddingDoneInfo record;
		const Eigen::Vector3i target = p_targetDims.value();
		std::shared_ptr<SharedImageSet> output = padToTargets(*images, record, [&](const Eigen::Vector3i&) { return target; });
		PadOperation::storePaddingRecord(*output, recordIdentifier(), record);
		return output;
	}

	Operation::Specs PadDimsOperation::getInverseSpecsImpl() const
	{
		return PaddingSettings::undoPaddingSpecs(recordIdentifier());
	}
} // namespace Quorvane::ML
