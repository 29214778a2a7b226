#pragma once

#include "ml/Operation.h"

#include <memory>
#include <string>

namespace Quorvane::ML
{
	class PadOperation;

	/// Crops away the padding that "PadDims" or "PadDimsToNextMultiple" recorded in an image set's inversion
	/// record under "target_identifier" (registered as "UndoPadding"; their inverse). Every frame is cut back by
	/// its recorded amounts through an owned PadOperation with the amounts negated, so the kept voxels keep
	/// their world positions. The inversion record stays on the set.
	///
	/// processImages writes the owned operation's sizes: one instance serves one thread at a time.
	class UndoPaddingOperation : public Operation
	{
	public:
		explicit UndoPaddingOperation(const std::string& targetIdentifier = {});
		~UndoPaddingOperation() override;

		bool doesNotModifyInput() const override { return true; }
		/// The input itself (after a warning) when there is nothing to undo; throws before touching any frame
		/// when a record does not fit the set's frames.
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

		OperationParameter<std::string> p_targetIdentifier{"target_identifier", std::string(), this, ParamRequired::Yes};

	private:
		std::unique_ptr<PadOperation> m_pad;
	};
} // namespace Quorvane::ML
