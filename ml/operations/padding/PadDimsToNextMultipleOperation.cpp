#include "ml/operations/padding/PadDimsToNextMultipleOperation.h"

#include "host/imaging/SharedImageSet.h"
#include "ml/operations/padding/PadDimsOperation.h"
#include "ml/operations/padding/PadOperation.h"
#include "ml/operations/padding/PaddingSettings.h"

namespace Quorvane::ML
{
	PadDimsToNextMultipleOperation::PadDimsToNextMultipleOperation(const Eigen::Vector3i& dimensionDivisor, PaddingMode paddingMode,
	                                                               std::optional<double> paddingValue,
	                                                               std::optional<PaddingMode> labelPaddingMode,
	                                                               std::optional<uint8_t> labelPaddingValue, bool allowDimensionChange)
	    : InvertibleOperation("PadDimsToNextMultipleOperation", ProcessingPolicy::Everything)
	    , m_padDims(std::make_unique<PadDimsOperation>(Eigen::Vector3i::Ones(), paddingMode, paddingValue, labelPaddingMode,
	                                                   labelPaddingValue, allowDimensionChange))
	{
		p_dimensionDivisor = dimensionDivisor;
		PaddingSettings::assign(*this, paddingMode, paddingValue, labelPaddingMode, labelPaddingValue, allowDimensionChange);
		checkParams();
	}

	PadDimsToNextMultipleOperation::~PadDimsToNextMultipleOperation() = default;

	bool PadDimsToNextMultipleOperation::configure(const Properties& properties)
	{
		const bool ok = Operation::configure(properties);
		if (!PaddingSettings::labelPaddingModeIsKnown(*this, logCategory()))
			return false;
		checkParams();
		m_padDims->setRecordIdentifier(recordIdentifier());
		return ok;
	}

	void PadDimsToNextMultipleOperation::checkParams() const
	{
		if ((p_dimensionDivisor.value().array() < 1).any())
			throwOperationError("Dimension divisors must be strictly positive.");
	}

	Eigen::Vector3i PadDimsToNextMultipleOperation::calculateTargetDims(const Eigen::Vector3i& dims) const
	{
		const Eigen::Vector3i& d = p_dimensionDivisor.value();
		Eigen::Vector3i target;
		for (int a = 0; a < 3; ++a)
			target[a] = (dims[a] + d[a] - 1) / d[a] * d[a];
		return target;
	}

	void PadDimsToNextMultipleOperation::setRecordIdentifier(const std::string& identifier)
	{
		Operation::setRecordIdentifier(identifier);
		m_padDims->setRecordIdentifier(identifier);
	}

	std::shared_ptr<SharedImageSet> PadDimsToNextMultipleOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images;
		checkParams();
		prepareInputForDevice(*images);
		PaddingSettings::copy(*this, *m_padDims);

		PaddingDoneInfo record;
		std::shared_ptr<SharedImageSet> output = m_padDims->padToTargets(*images, record,
		                                                                 [&](const Eigen::Vector3i& dims)
		                                                                 {
			                                                                 const Eigen::Vector3i target = calculateTargetDims(dims);
			                                                                 m_padDims->p_targetDims = target;
			                                                                 return target;
		                                                                 });
		PadOperation::storePaddingRecord(*output, recordIdentifier(), record);
		return output;
	}

	Operation::Specs PadDimsToNextMultipleOperation::getInverseSpecsImpl() const
	{
		return PaddingSettings::undoPaddingSpecs(recordIdentifier());
	}
} // namespace Quorvane::ML
