/*
 * Changes voxel spacing in three stages: validate the selected fields, let a nested scaling
 * operation move the item's content, then give the images their old matrix and the new spacing.
 * The nested operation is handed its factors through a public member just before it runs. The old
 * matrix and the new spacing are copied beforehand, because that run rewrites the frame matrices.
 */
#include "ml/operations/geometry/SetSpacingOperation.h"

#include "host/imaging/SharedImageSet.h"
#include "ml/DataItem.h"
#include "ml/elements/ImageElement.h"
#include "ml/framework/MatrixBasedOperation.h"
#include "ml/framework/OperationFactory.h"

#include <Eigen/LU>

namespace Quorvane::ML
{
	namespace
	{
		/// The scaling of frame content by per-axis factors about the frame centre, matrices only: its keypoints
		/// and boxes move outward by the factors (operation matrix W⁻¹·S·W with S the reciprocal factors).
		class ContentScaling : public MatrixBasedOperation
		{
		public:
			ContentScaling()
			    : MatrixBasedOperation("ScalingOperation")
			{
			}

			Eigen::Matrix4d opMatrix(int index) const override
			{
				const auto& matrices = collectedMatrices();
				if (index < 0 || static_cast<size_t>(index) >= matrices.size())
					throwOperationError("Invalid frame index");
				Eigen::Matrix4d s = Eigen::Matrix4d::Identity();
				// A factor of 2 gives 0.5 on the diagonal; factors of 1 make the whole product the
				// identity up to rounding.
				for (int a = 0; a < 3; ++a)
					s(a, a) = 1.0 / factors[a];
				const Eigen::Matrix4d& w = matrices[static_cast<size_t>(index)];
				return w.inverse() * s * w;
			}
			std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override
			{
				if (!images)
					return nullptr;
				setNewImageMatrices(*images);
				return images;
			}

			// Must be set before process, since opMatrix reads it for each frame.
			Eigen::Vector3d factors = Eigen::Vector3d::Ones();
		};
	} // namespace

	SetSpacingOperation::SetSpacingOperation(const Eigen::Vector3d& spacing)
	    : Operation("SetSpacingOperation", ProcessingPolicy::Everything)
	    , m_scaling(std::make_unique<ContentScaling>())
	{
		p_spacing = spacing;
	}

	SetSpacingOperation::~SetSpacingOperation() = default;

	void SetSpacingOperation::process(DataItem& item)
	{
		// Without a field selection every element takes part. The pointers are borrowed from the
		// item, which keeps ownership.
		std::vector<std::pair<std::string, DataElement*>> active;
		for (const auto& [name, element] : item.elements())
			if (!activeFields() || activeFields()->count(name))
				active.emplace_back(name, element.get());
		const ImageElement* reference = nullptr;
		// The first image element in the item's order becomes the geometry the others are compared
		// with.
		for (const auto& [name, element] : active)
			if ((reference = dynamic_cast<const ImageElement*>(element)))
				break;
		if (!reference)
			throwOperationError("SetSpacingOperation requires at least one image element");

		const Eigen::Vector3d target = p_spacing.value();
		const std::shared_ptr<SharedImageSet> referenceSet = reference->sis();
		const size_t frames = reference->batchSize();
		for (const auto& [name, element] : active)
		{
			// Checked before the cast, so keypoints and boxes must match the image's frame count
			// too.
			if (element->batchSize() != frames)
				throwOperationError("SetSpacingOperation requires all active data elements to have the same batch size");
			const auto* image = dynamic_cast<const ImageElement*>(element);
			if (!image)
				continue;
			for (size_t i = 0; i < frames; ++i)
			{
				const SharedImage& frame = *image->sis()->get(static_cast<int>(i));
				if (frame.descriptor().dimension() == 2 && target.z() != 1.0)
					throwOperationError("SetSpacingOperation requires z scaling of 1 for 2D images.");
				if (!frame.descriptorWorld().isApprox(referenceSet->get(static_cast<int>(i))->descriptorWorld(), 0x71))
					throwOperationError("SetSpacingOperation requires all image elements to have the same descriptor world");
			}
		}
		// Also stops an empty batch, before frame 0 is read below.
		if (frames != 1)
			throwOperationError("SetSpacingOperation requires batch size 1 for image element");

		const SharedImage& first = *referenceSet->get(0);
		// Old spacing (0.5, 0.5, 2) with target (1, 1, 1) gives factors (2, 2, 0.5).
		const Eigen::Vector3d factors = target.cwiseQuotient(first.descriptor().spacing);
		const Eigen::Vector3d spacing = first.descriptor().spacing.cwiseProduct(factors);
		const Eigen::Matrix4d matrixToWorld = first.matrixToWorld();
		// An old spacing of 0 under a positive target makes the factor infinite, which only the
		// finiteness test catches.
		if (factors.minCoeff() <= 0.0 || !factors.allFinite())
			m_scaling->throwOperationError("Scales must all be strictly positive.");

		// The cast holds because the constructor puts a ContentScaling into m_scaling.
		static_cast<ContentScaling&>(*m_scaling).factors = factors;
		m_scaling->process(item);
		for (const auto& [name, element] : item.elements())
			if (const auto* image = dynamic_cast<const ImageElement*>(element.get()))
			{
				SharedImage& frame = *image->sis()->get(-1);
				// The scaling run has put the size change into the matrix. Restoring the matrix
				// and setting the spacing moves that change into the voxel size, so it is not
				// counted twice.
				frame.setMatrixToWorld(matrixToWorld);
				frame.setSpacing(spacing, frame.descriptor().isMetric);
			}
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(SetSpacingOperation);
