/*
 * Reorders voxels so that their axes follow a chosen anatomical system, without moving the content
 * in the world. A parameter change is sanitised and checked in a signal handler, and processImages
 * works from the last accepted text. Processing then runs in three passes: plan the frames that
 * need work, bake each into a new image, and swap the results into the set.
 */
#include "ml/operations/geometry/StandardizeImageAxesOperation.h"

#include "host/core/Log.h"
#include "host/core/StringUtils.h"
#include "host/core/Timer.h"
#include "host/imaging/ClosestAlignment.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/BakeTransformationAlgorithm.h"
#include "ml/framework/OperationFactory.h"

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <algorithm>
#include <vector>

namespace Quorvane::ML
{
	namespace
	{
		// Any letter other than the positive one yields -1, so the text must be validated before.
		double signOf(char letter, char positive) { return letter == positive ? 1.0 : -1.0; }

		bool approxEqual(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b)
		{
			// The norms are squared, so 1e-24 stands for a relative difference of 1e-12. A NaN
			// entry compares as unequal.
			return (a - b).squaredNorm() <= 1e-24 * std::min(a.squaredNorm(), b.squaredNorm());
		}
	} // namespace

	StandardizeImageAxesOperation::StandardizeImageAxesOperation(const std::string& coordinateSystem)
	    : Operation("StandardizeImageAxesOperation", ProcessingPolicy::Everything)
	{
		// Connected before the assignment, so a constructor argument passes the same check and an
		// invalid one throws from here.
		p_coordinateSystem.signalValueChanged.connect([this] { onCoordinateSystemChanged(); });
		p_coordinateSystem = coordinateSystem;
	}

	Eigen::Matrix3d StandardizeImageAxesOperation::targetMatrix(const std::string& system)
	{
		// "RAS" gives diag(-1, -1, 1).
		Eigen::Matrix3d d = Eigen::Matrix3d::Zero();
		d(0, 0) = signOf(system[0], 'L');
		d(1, 1) = signOf(system[1], 'P');
		d(2, 2) = signOf(system[2], 'S');
		return d;
	}

	void StandardizeImageAxesOperation::onCoordinateSystemChanged()
	{
		const std::string given = p_coordinateSystem.value();
		std::string text;
		for (char c : given)
			if (c != ' ')
				text += c;
		text = String::toUpper(text);
		auto pick = [&](size_t i, const char* letters) { return text[i] == letters[0] || text[i] == letters[1]; };
		// The length test comes first, as pick indexes the text without a bounds check.
		bool valid = text.size() == 3 && pick(0, "LR") && pick(1, "PA") && pick(2, "SI");
		if (valid)
		{
			// Only right-handed systems pass: for "LPI" the first two columns cross to (0, 0, 1)
			// but the third is (0, 0, -1).
			const Eigen::Matrix3d d = targetMatrix(text);
			valid = Eigen::Vector3d(d.col(0)).cross(Eigen::Vector3d(d.col(1))).isApprox(d.col(2), 1e-12);
		}
		// The stored text becomes the sanitised one, or the previous one when rejected, without another round.
		p_coordinateSystem.signalValueChanged.setBlocked(true);
		p_coordinateSystem = valid ? text : m_accepted;
		p_coordinateSystem.signalValueChanged.setBlocked(false);
		// Thrown only after the old value is back and the signal is unblocked, so the parameter
		// stays usable.
		if (!valid)
			throwOperationError("Invalid coordinate system: " + given);
		m_accepted = text;
	}

	std::shared_ptr<SharedImageSet> StandardizeImageAxesOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images;
		const Eigen::Matrix3d d = targetMatrix(m_accepted);

		// Every frame is checked and planned before any is baked.
		struct Plan
		{
			int index;
			Eigen::Matrix4d original;
			Eigen::Matrix4d aligned;
		};
		std::vector<Plan> plans;
		for (int i = 0; i < images->size(); ++i)
		{
			const ImageDescriptor& desc = images->get(i)->descriptor();
			// A frame of 256 x 256 x 1 is skipped, while the other frames of the set are still
			// handled.
			if (desc.slices <= 1 && desc.height >= 2)
			{
				warnOperationUnexpectedBehaviour("Operation not supported on 2D inputs");
				continue;
			}
			const Eigen::Matrix4d o = images->get(i)->matrixToWorld();
			const Eigen::Matrix3d r = o.topLeftCorner<3, 3>();
			// Frames already in the target directions are not baked; if that holds for all, the
			// set is returned untouched.
			if (approxEqual(r, d))
				continue;
			if (!o.allFinite() || std::abs(r.determinant()) < 1e-12)
				throwOperationError("The matrix of image " + std::to_string(i) + " cannot be inverted");
			Eigen::Matrix4d aligned = o;
			aligned.topLeftCorner<3, 3>() = Math::findClosestAlignment(r, d);
			plans.push_back({i, o, aligned});
		}
		if (plans.empty())
			return images;

		const ImageMath::DeviceStrategy device = prepareInputForDevice(*images);
		BakeTransformationAlgorithm bake;
		bake.setInput(images.get());
		bake.setCreateNew(true);
		// Nearest lookup copies voxel values instead of blending them, which also keeps label
		// values intact.
		bake.setNearestInterpolation(true);
		bake.setDevice(device);
		std::vector<std::shared_ptr<SharedImage>> baked;
		for (const Plan& plan : plans)
		{
			Timer timer;
			SharedImage& frame = *images->get(plan.index);
			// The frame lends its pixels under the aligned matrix; its own matrix is back before anything else.
			frame.setMatrixToWorld(plan.aligned);
			std::shared_ptr<SharedImage> result = bake.applyTo(plan.index);
			// Restored before the result is tested, so a failed bake leaves the frame with its own
			// matrix.
			frame.setMatrixToWorld(plan.original);
			if (!result)
				throwOperationError("Could not bake image " + std::to_string(plan.index));
			// The bake has already applied the aligned matrix to the voxels, so its inverse takes
			// that part out of the original.
			Eigen::Matrix4d n = plan.original * plan.aligned.inverse();
			// Both matrices share the translation t, so the product's own translation is off: with
			// t = (10, 0, 0) and a rotation part of diag(-1, -1, 1) it would be 20 along x. The
			// original 10 is written back to keep the frame's place.
			n.topRightCorner<3, 1>() = plan.original.topRightCorner<3, 1>();
			result->setMatrixToWorld(n);
			baked.push_back(std::move(result));
			QV_LOG_DEBUG("", "{}", timer.formatPassedAndReset());
		}
		// Results pair with plans, not with frame numbers: if frames 0 and 2 were planned,
		// baked[1] replaces frame 2.
		for (size_t k = 0; k < plans.size(); ++k)
			images->replace(plans[k].index, baked[k]);
		return images;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(StandardizeImageAxesOperation);
