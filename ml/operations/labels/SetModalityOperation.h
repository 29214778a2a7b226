#pragma once

#include "host/imaging/Data.h"
#include "ml/Operation.h"

#include <string>
#include <vector>

namespace Quorvane::ML
{
	/// Sets the modality of the selected image sets, in place. For the label-map modality only sets of one channel
	/// whose values are all whole numbers from 0 to 255 qualify, and become unsigned 8-bit with those values (others
	/// are left alone with a warning naming the values that do not fit; a label map already is narrowed so where it
	/// fits), and configured "label_names" go into the set's LabelDataComponent: value 0 "Background", value k the
	/// k-th name. Reached through SetLabelModalityOperation or direct construction; it has no registered name of its
	/// own.
	class SetModalityOperation : public Operation
	{
	public:
		SetModalityOperation(Data::Modality modality, const std::vector<std::string>& labelNames);

		bool doesNotModifyInput() const override { return false; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

		/// The modality code; read and written as an integer.
		OperationParameter<Data::Modality> p_modality{"modality", Data::NA, this, ParamRequired::No};
		OperationParameter<std::vector<std::string>> p_labelNames{"label_names", {}, this, ParamRequired::No};
	};
} // namespace Quorvane::ML
