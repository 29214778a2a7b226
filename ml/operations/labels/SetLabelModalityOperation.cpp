#include "ml/operations/labels/SetLabelModalityOperation.h"

namespace Quorvane::ML
{
	SetLabelModalityOperation::SetLabelModalityOperation(std::vector<std::string> labelNames)
	    : SetModalityOperation(Data::LABEL, labelNames)
	{
		setProcessingPolicy(ProcessingPolicy::OnlyLabels);
		m_name = "SetLabelModalityOperation";
	}
} // namespace Quorvane::ML
