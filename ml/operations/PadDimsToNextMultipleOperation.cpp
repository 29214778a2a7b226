/*
 * Brings images to sizes that are multiples of a divisor per axis, by working out a target size
 * from each frame's dimensions and leaving the padding itself to a PadDimsOperation held in
 * m_padDims. The parameters live here and are copied into m_padDims at the start of each run, so a
 * change made between runs takes effect. Both operations carry the same record identifier. The
 * padding done is stored on the output under it, and the inverse specs hand it to "UndoPadding" as
 * the target identifier.
 */
#include "ml/operations/PadDimsToNextMultipleOperation.h"

#include "host/imaging/SharedImageSet.h"
#include "ml/operations/PadDimsOperation.h"
#include "ml/operations/PadOperation.h"

namespace Quorvane::ML
{
	// The target size of ones is only a placeholder, since processImages supplies the real target
	// through its callback.
	PadDimsToNextMultipleOperation::PadDimsToNextMultipleOperation(const Eigen::Vector3i& dimensionDivisor, PaddingMode paddingMode,
	                                                               std::optional<double> paddingValue,
	                                                               std::optional<PaddingMode> labelPaddingMode,
	                                                               std::optional<uint8_t> labelPaddingValue, bool allowDimensionChange)
	    : InvertibleOperation("PadDimsToNextMultipleOperation", ProcessingPolicy::Everything)
	    , m_padDims(std::make_unique<PadDimsOperation>(Eigen::Vector3i::Ones(), paddingMode, paddingValue, labelPaddingMode,
	                                                   labelPaddingValue, allowDimensionChange))
	{
		p_dimensionDivisor = dimensionDivisor;
		p_paddingMode = paddingMode;
		p_paddingValue = paddingValue;
		// Without a label mode the parameter keeps its own default; a given mode is stored as its
		// text.
		if (labelPaddingMode)
			p_labelPaddingMode = std::optional<std::string>(paddingModeToString(*labelPaddingMode));
		p_labelPaddingValue = labelPaddingValue;
		p_allowDimensionChange = allowDimensionChange;
		checkParams();
	}

	PadDimsToNextMultipleOperation::~PadDimsToNextMultipleOperation() = default;

	bool PadDimsToNextMultipleOperation::configure(const Properties& properties)
	{
		const bool ok = Operation::configure(properties);
		checkParams();
		// Comes after the base configuration so that m_padDims gets the identifier in force from
		// then on.
		m_padDims->setRecordIdentifier(recordIdentifier());
		return ok;
	}

	// A divisor of 0 would divide by zero in calculateTargetDims, so construction, configuration
	// and every run on non-empty input pass through this check.
	void PadDimsToNextMultipleOperation::checkParams() const
	{
		if ((p_dimensionDivisor.value().array() < 1).any())
			throwOperationError("Dimension divisors must be strictly positive.");
	}

	// Integer division after adding d - 1 rounds up: 100 with divisor 32 gives 131 / 32 = 4, hence
	// 128, while 96 gives 127 / 32 = 3 and stays 96. A divisor of 1 leaves the axis as it is.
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
		m_padDims->p_paddingMode = p_paddingMode.value();
		m_padDims->p_paddingValue = p_paddingValue.value();
		m_padDims->p_labelPaddingMode = p_labelPaddingMode.value();
		m_padDims->p_labelPaddingValue = p_labelPaddingValue.value();
		m_padDims->p_allowDimensionChange = p_allowDimensionChange.value();

		PaddingDoneInfo record;
		std::shared_ptr<SharedImageSet> output = m_padDims->padToTargets(*images, record,
		                                                                 [&](const Eigen::Vector3i& dims)
		                                                                 {
			                                                                 const Eigen::Vector3i target = calculateTargetDims(dims);
			                                                                 // Keeps the inner parameter in step with the size
			                                                                 // returned for these dimensions, so after a run it
			                                                                 // holds the last target computed.
			                                                                 m_padDims->p_targetDims = target;
			                                                                 return target;
		                                                                 });
		PadOperation::storePaddingRecord(*output, recordIdentifier(), record);
		return output;
	}

	Operation::Specs PadDimsToNextMultipleOperation::getInverseSpecsImpl() const
	{
		Specs specs;
		specs.name = "UndoPadding";
		specs.phase = Phase::Always;
		specs.properties.setParam("target_identifier", recordIdentifier());
		return specs;
	}
} // namespace Quorvane::ML
