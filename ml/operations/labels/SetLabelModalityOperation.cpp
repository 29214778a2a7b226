/*
 * Fixes the base operation's modality to label map, replacing the policy and name the base
 * constructor sets with its own.
 */
#include "ml/operations/labels/SetLabelModalityOperation.h"

#include "ml/framework/OperationFactory.h"

namespace Quorvane::ML
{
	SetLabelModalityOperation::SetLabelModalityOperation(std::vector<std::string> labelNames)
	    : SetModalityOperation(Data::LABEL, labelNames)
	{
		setProcessingPolicy(ProcessingPolicy::OnlyLabels);
		m_name = "SetLabelModalityOperation";
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(SetLabelModalityOperation);
