/*
 * Magnifies or shrinks frame content by changing frame matrices, then optionally resampling onto
 * the old grid. Images and the other elements of an item get their scaling from the same
 * contentScaling, which reads the matrices the base class collected, so those must be there before
 * processImages or opMatrix runs.
 */
#include "ml/operations/geometry/ScalingOperation.h"

#include "host/imaging/SharedImageSet.h"
#include "ml/framework/ImageResampler.h"
#include "ml/framework/OperationFactory.h"

#include <Eigen/LU>

namespace Quorvane::ML
{
	ScalingOperation::ScalingOperation(const Eigen::Vector3d& scales, bool applyNow)
	    : MatrixBasedOperation("ScalingOperation")
	    , m_resampler(std::make_unique<ImageResampler>())
	{
		if (!(scales.minCoeff() > 0.0))
			throwOperationError("Scales must all be strictly positive.");
		p_scales = scales;
		p_applyNow = applyNow;
	}

	ScalingOperation::~ScalingOperation() = default;

	void ScalingOperation::checkScales() const
	{
		// Repeated at each use because p_scales is public and can be set after construction or
		// configure.
		if (!(p_scales.value().minCoeff() > 0.0))
			throwOperationError("Scales must all be strictly positive.");
	}

	bool ScalingOperation::configure(const Properties& properties)
	{
		if (!MatrixBasedOperation::configure(properties))
			return false;
		checkScales();
		return true;
	}

	Eigen::Matrix4d ScalingOperation::opMatrix(int index) const
	{
		const std::vector<int>& dimensions = collectedDimensions();
		// An index without a collected dimension counts as a volume here; contentScaling then
		// rejects it if it has no matrix either.
		const bool planar = index >= 0 && size_t(index) < dimensions.size() && dimensions[size_t(index)] != 3;
		return contentScaling(index, planar);
	}

	Eigen::Matrix4d ScalingOperation::contentScaling(int index, bool planar) const
	{
		const std::vector<Eigen::Matrix4d>& matrices = collectedMatrices();
		if (index < 0 || size_t(index) >= matrices.size())
			throwOperationError("Invalid frame index");
		checkScales();
		const Eigen::Matrix4d& w = matrices[size_t(index)];
		Eigen::Matrix4d s = Eigen::Matrix4d::Identity();
		// Reciprocals, because S acts on image coordinates: with factor 2, a point 10 mm from the
		// centre reads the content that lay at 5 mm.
		s.diagonal().head<3>() = p_scales.value().cwiseInverse();
		// A plane is scaled within itself: its slice axis, and so its place along that axis, stays as it is.
		if (planar)
			s(2, 2) = 1.0;
		// Multiplying W by this product leaves S·W, so the scaling acts along the image axes and
		// not the world axes.
		return w.inverse() * s * w;
	}

	std::shared_ptr<SharedImageSet> ScalingOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images;
		const bool applyNow = p_applyNow.value();
		// Every new matrix is computed before the first is written, so a bad frame index changes nothing.
		std::vector<Eigen::Matrix4d> matrices;
		for (int i = 0; i < images->size(); ++i)
		{
			const bool planar = images->get(i)->descriptor().dimension() != 3;
			matrices.push_back(newImageMatrix(i, contentScaling(i, planar), false));
		}
		std::shared_ptr<SharedImageSet> target = applyNow ? std::shared_ptr<SharedImageSet>(images->clone()) : images;
		for (int i = 0; i < target->size(); ++i)
			target->setMatrix(matrices[size_t(i)], i);
		if (!applyNow)
			return images;
		prepareInputForDevice(*target);
		// The untouched input set supplies the target grids, which is why the new matrices went to
		// a clone.
		return m_resampler->resample(*target, images.get(), deviceFor(target.get()));
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(ScalingOperation);
