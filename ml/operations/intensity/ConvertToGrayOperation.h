#pragma once

#include "ml/Operation.h"

namespace Quorvane::ML
{
	/// Turns multi-channel images into grey ones (registered as "ConvertToGray"): when a frame of the set has two
	/// channels or more, the set is replaced by a new one whose every frame is the mean of its source frame's
	/// channels, in the source's pixel type, spacing and intensity mapping, with its matrix, modality and
	/// deformation. The channel intensities are added in double in channel order, divided by the channel count
	/// (a float) and stored once, whatever the number of channels. Sets without such frames pass unchanged.
	class ConvertToGrayOperation : public Operation
	{
	public:
		ConvertToGrayOperation();
		~ConvertToGrayOperation() override;

		bool doesNotModifyInput() const override { return true; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
	};
} // namespace Quorvane::ML
