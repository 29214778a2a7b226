/*
 * Aligns an item in two stages: the frame matrices are collected and an aligned one is derived for
 * each, then the shared processing uses both lists by frame index. The aligned list is emptied
 * when process ends, so processImages needs it filled first and throws on a non-empty set without
 * it. Both lists are members, so process calls on one object must not overlap.
 */
#include "ml/operations/geometry/RectifyRotationOperation.h"

#include "host/imaging/ClosestAlignment.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/DataItem.h"
#include "ml/elements/DataElement.h"
#include "ml/framework/OperationFactory.h"

#include <fmt/core.h>

#include <Eigen/LU>

namespace Quorvane::ML
{
	RectifyRotationOperation::RectifyRotationOperation()
	    : MatrixBasedOperation("RectifyRotationOperation")
	{
	}

	RectifyRotationOperation::~RectifyRotationOperation() = default;

	void RectifyRotationOperation::process(DataItem& item)
	{
		int images = 0, labels = 0;
		for (const auto& [name, element] : item.elements())
			if (element->type() == ElementType::Image)
			{
				++images;
				labels += element->isTarget() ? 1 : 0;
			}
		// Two images pass only when exactly one is a target; none or both as targets is refused,
		// and so is an item without images.
		if (images != 1 && !(images <= 2 && labels == 1))
			throwOperationError(fmt::format("RectifyRotationOperations requires exactly one non-label ImageElement and at most one "
			                                "label ImageElement to be present in the DataItem.Found the number of images to be {}, "
			                                "{} of which are labels",
			                                images, labels));
		// The matrices belong to this call only, however it ends.
		struct Forget
		{
			RectifyRotationOperation& op;
			~Forget()
			{
				op.m_alignedMatrices.clear();
				op.collectMatrices(DataItem());
			}
		} forget{*this};
		// The guard already exists here, so a throw while collecting also clears the lists.
		// Aligning must follow, since it reads what was collected.
		collectMatrices(item);
		alignMatrices();
		Operation::process(item);
	}

	void RectifyRotationOperation::alignMatrices()
	{
		m_alignedMatrices.clear();
		for (const Eigen::Matrix4d& m : collectedMatrices())
		{
			// Copying the whole matrix first keeps the translation column and the bottom row.
			Eigen::Matrix4d a = m;
			a.topLeftCorner<3, 3>() = Math::findClosestAlignment(m.topLeftCorner<3, 3>(), Eigen::Matrix3d::Identity());
			m_alignedMatrices.push_back(a);
		}
	}

	std::shared_ptr<SharedImageSet> RectifyRotationOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images;
		// Fewer frames than matrices is fine; more is refused before a matrix is changed.
		if (size_t(images->size()) > m_alignedMatrices.size())
			throwOperationError("Invalid frame index");
		// The matrices map world to image, so keeping the translation column would turn the frame about the
		// world origin: the new translation keeps the frame's centre in place, as the annotations expect.
		setNewImageMatrices(*images);
		return images;
	}

	Eigen::Matrix4d RectifyRotationOperation::opMatrix(int index) const
	{
		if (index < 0 || size_t(index) >= m_alignedMatrices.size())
			throwOperationError("Invalid frame index");
		// Multiplied from the right onto the collected matrix C, this yields the aligned one:
		// C·(C⁻¹·A) = A.
		return collectedMatrices()[size_t(index)].inverse() * m_alignedMatrices[size_t(index)];
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(RectifyRotationOperation);
