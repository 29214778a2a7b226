#pragma once

#include "ml/Operation.h"

#include <memory>

namespace Quorvane
{
	class BakeDeformationAlgorithm;
}

namespace Quorvane::ML
{
	/// Writes the deformation attached to every image into its pixels (registered as "BakeDeformation"): a new
	/// set without deformations, on the images' grids or, with "adjust_size", on grids that hold the deformed
	/// images. The input never changes.
	class BakeDeformationOperation : public Operation
	{
	public:
		explicit BakeDeformationOperation(bool adjustSize = true);
		~BakeDeformationOperation() override;

		bool doesNotModifyInput() const override { return true; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

		OperationParameter<bool> p_adjustSize{"adjust_size", true, this};

	private:
		mutable std::unique_ptr<BakeDeformationAlgorithm> m_bake;
	};
} // namespace Quorvane::ML
