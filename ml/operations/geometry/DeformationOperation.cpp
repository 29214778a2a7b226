/*
 * Bends images, boxes and keypoints with a lattice of moved control points. For an item, process
 * picks a reference image field, builds one deformation per reference frame in m_deformations and
 * then lets the base class run; processImages, processBoxes and processPoints look up the
 * deformation by frame index. The list lives only for that one call and is cleared afterwards,
 * also on an exception. Called directly, processImages builds deformations from its own frames,
 * while boxes and points that have frames are refused.
 */
#include "ml/operations/geometry/DeformationOperation.h"

#include "host/core/Log.h"
#include "host/imaging/FreeFormDeformation.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/BakeDeformationAlgorithm.h"
#include "ml/DataItem.h"
#include "ml/data/BoundingBoxSet.h"
#include "ml/framework/ImageSetUtils.h"
#include "ml/data/KeypointSet.h"
#include "ml/elements/ImageElement.h"
#include "ml/framework/OperationFactory.h"
#include "ml/operations/geometry/GeometrySupport.h"

#include <limits>

namespace Quorvane::ML
{
	namespace
	{
		// A lattice beyond this many control points is a typing error, not a deformation.
		constexpr int64_t kMaxControlPoints = 1 << 20;
	} // namespace

	DeformationOperation::DeformationOperation(const Eigen::Vector3i& numSubdivisions, const std::vector<Eigen::Vector3f>& displacements,
	                                           PaddingMode paddingMode, bool adjustSize)
	    : Operation("DeformationOperation", ProcessingPolicy::Everything)
	{
		p_numSubdivisions = numSubdivisions;
		p_displacements = displacements;
		p_paddingMode = paddingMode;
		p_adjustSize = adjustSize;
		// configure reads this parameter itself, so that a bad mode name gets its own error
		// message.
		setManuallyConfiguredParameters({&p_paddingMode});
	}

	DeformationOperation::~DeformationOperation() = default;

	// There is one more point than subdivisions on each axis: (2, 3, 0) gives 3 · 4 · 1 = 12. The
	// count is 64-bit because 2000 subdivisions per axis already mean 2001³ = 8,012,006,001
	// points.
	int64_t DeformationOperation::controlPointCount() const
	{
		const Eigen::Vector3i s = p_numSubdivisions.value();
		return (int64_t(s.x()) + 1) * (int64_t(s.y()) + 1) * (int64_t(s.z()) + 1);
	}

	int DeformationOperation::numControlPoints() const
	{
		return static_cast<int>(std::min<int64_t>(controlPointCount(), std::numeric_limits<int>::max()));
	}

	bool DeformationOperation::configure(const Properties& properties)
	{
		// The mode is parsed before the base class reads the other parameters, so an unknown name
		// returns false with those still unread.
		if (properties.contains("padding_mode"))
		{
			try
			{
				p_paddingMode = stringToPaddingMode(properties.paramText("padding_mode"));
			}
			catch (const std::exception& e)
			{
				const std::string message = std::string("Parameter 'padding_mode': ") + e.what();
				QV_LOG_ERROR(logCategory(), "{}", message);
				rejectedValue(message);
				return false;
			}
		}
		if (!Operation::configure(properties))
			return false;
		checkConfiguration();
		return true;
	}

	void DeformationOperation::checkConfiguration() const
	{
		const Eigen::Vector3i s = p_numSubdivisions.value();
		if (s.x() == 0 || s.y() == 0)
			throwOperationError("The number of subdivisions of any of x and y cannot be 0.");
		if ((s.array() < 0).any())
			throwOperationError("Number of subdivisions must be positive or zero.");
		if (controlPointCount() > kMaxControlPoints)
			throwOperationError("Number of subdivisions is too large.");
		// The counts must match only while the displacements are a required parameter; one
		// subdivision per axis needs eight of them.
		if (p_displacements.required() == ParamRequired::Yes && int64_t(p_displacements.value().size()) != controlPointCount())
			throwOperationError("Number of control points and displacements does not match");
		// Reached only when no check has thrown; process and processImages then skip the checks.
		m_checked = true;
	}

	void DeformationOperation::checkFrame(const SharedImage& image) const
	{
		const int d = image.descriptor().dimension();
		// Zero z subdivisions mean a single layer of control points, which is accepted for 2-D
		// frames only.
		if (d == 3 && p_numSubdivisions.value().z() == 0)
			throwOperationError("Deformation for 3D inputs is not implemented for the z number of subdivisions being equal to 0.");
		if (d != 2 && d != 3)
			throwOperationError("Deformation is only implemented for 2D or 3D inputs.");
	}

	std::shared_ptr<FreeFormDeformation> DeformationOperation::generateDeformation(const SharedImage& image) const
	{
		const int d = image.descriptor().dimension();
		Eigen::Vector3i s = p_numSubdivisions.value();
		if (d == 2)
		{
			if (s.x() == 0 && s.y() == 0)
				warnOperationUnexpectedBehaviour(
				    "Deformation for 2D input but only the z dimension number of subdivisions is positive - this "
				    "operation will have no actual effect.");
			if (s.z() >= 1)
			{
				// A 2-D frame keeps just one layer of control points, so displacements meant for
				// higher layers have no place in the grid.
				s.z() = 0;
				warnOperationUnexpectedBehaviour("Received 2D image but control points have been specified for z dimension - will ignore "
				                                 "last entries.");
			}
		}
		checkFrame(image);
		auto deformation = std::make_shared<FreeFormDeformation>(image);
		deformation->setSubdivisions(s, true);
		const Eigen::Vector3i g = deformation->gridSize();
		const auto& displacements = p_displacements.value();
		for (size_t j = 0; j < displacements.size(); ++j)
		{
			// Unrolls the list index with x fastest: on a 2 × 2 × 2 grid, j = 5 gives x = 1, y =
			// 0, z = 1. On a 2 × 2 × 1 grid, j = 4 gives z = 1 and ends the loop.
			const int64_t plane = int64_t(g.x()) * g.y();
			const Eigen::Vector3i index(int(int64_t(j) % g.x()), int((int64_t(j) / g.x()) % g.y()), int(int64_t(j) / plane));
			if (index.z() >= g.z())
				break;
			const Eigen::Vector3d v = displacements[j].cast<double>();
			deformation->setDisplacement(index, d == 3 ? v : Eigen::Vector3d(v.x(), v.y(), 0.0));
		}
		return deformation;
	}

	void DeformationOperation::process(DataItem& item)
	{
		m_deformations.clear();
		const std::optional<std::set<std::string>> selection = selectedFields(item);
		const ImageElement* reference = nullptr;
		std::vector<const ImageElement*> selected;
		for (const auto& [name, element] : item.elements())
			if (const auto* image = dynamic_cast<const ImageElement*>(element.get()); image && image->sis())
			{
				const bool isSelected = !selection || selection->count(name);
				if (isSelected)
					selected.push_back(image);
				// The first image field serves as a fallback until the first selected one replaces
				// it; later fields never do. Boxes and points can thus follow images that are not
				// themselves selected.
				if (!reference || (isSelected && selected.size() == 1))
					reference = image;
			}
		if (!reference)
			return;

		// Every frame that will be warped is checked before the first field changes.
		if (!m_checked)
			checkConfiguration();
		for (const ImageElement* image : selected)
			for (const auto& frame : image->sis()->images())
				checkFrame(*frame);
		std::vector<std::shared_ptr<FreeFormDeformation>> deformations;
		for (const auto& frame : reference->sis()->images())
			deformations.push_back(generateDeformation(*frame));
		// Filled only once every deformation is built, so a throw above leaves the list empty.
		m_deformations = std::move(deformations);
		try
		{
			Operation::process(item);
		}
		catch (...)
		{
			// Left in place, these deformations would be applied to the next set handed straight
			// to processImages.
			m_deformations.clear();
			throw;
		}
		m_deformations.clear();
	}

	std::shared_ptr<SharedImageSet> DeformationOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images;
		if (!m_checked)
			checkConfiguration();

		// The deformations go onto views of the frames (same pixels), so the input keeps its own deformations.
		auto views = images->clone(SharedImageSet::CloneWithoutFrames);
		for (int i = 0; i < images->size(); ++i)
		{
			const SharedImage& frame = *images->get(i);
			// Only the pixel memory is handed over here, so matrix and modality are copied
			// separately.
			auto view = std::make_shared<SharedImage>(frame.sharedMem());
			view->setMatrix(frame.matrix());
			view->setModality(frame.modality());
			// Frames past the end of the list, or every frame outside process, get a deformation
			// built from themselves.
			view->setDeformation(static_cast<size_t>(i) < m_deformations.size() ? m_deformations[size_t(i)] : generateDeformation(frame));
			views->add(std::move(view));
		}

		if (!m_bake)
			m_bake = std::make_unique<BakeDeformationAlgorithm>(views.get());
		m_bake->setInput(views.get());
		m_bake->setAdjustSize(p_adjustSize);
		// Blending neighbouring label values would create classes that are not there, so label
		// maps take the nearest voxel.
		m_bake->setNearestInterpolation(isSemanticSegmentationMap(*images));
		m_bake->setDevice(deviceFor(images.get()));
		// The alpha of the zero border is 1, as a texture's border colour would have it.
		if (!GeometrySupport::setPaddingMode(*m_bake, p_paddingMode.value(), Eigen::Vector4f(0.0f, 0.0f, 0.0f, 1.0f)))
			throwOperationError("Invalid padding mode");
		std::shared_ptr<SharedImageSet> result = GeometrySupport::takeBakedSet(*m_bake, *this, "Failed to bake deformation.");
		return result;
	}

	// Outside process the list is empty, so a set with at least one frame is refused here.
	void DeformationOperation::requireDeformations(size_t frames) const
	{
		// Annotations move only with the deformations of their item's images, one per frame.
		if (frames != m_deformations.size())
			throwOperationError("Cannot apply deformation on points without image");
	}

	std::shared_ptr<BoundingBoxSet> DeformationOperation::processBoxes(std::shared_ptr<BoundingBoxSet> boxes) const
	{
		if (!boxes)
			return nullptr;
		requireDeformations(boxes->boxes.size());
		// Every channel of a frame uses that frame's deformation; mapBox gets the point mapping to
		// apply to the box.
		for (size_t frame = 0; frame < boxes->boxes.size(); ++frame)
			for (auto& channel : boxes->boxes[frame])
				for (Box& box : channel)
					box = mapBox(box, [&](const Eigen::Vector3d& p) { return m_deformations[frame]->mapPoint(p); });
		return boxes;
	}

	std::shared_ptr<KeypointSet> DeformationOperation::processPoints(std::shared_ptr<KeypointSet> points) const
	{
		if (!points)
			return nullptr;
		requireDeformations(points->points.size());
		for (size_t frame = 0; frame < points->points.size(); ++frame)
			for (auto& channel : points->points[frame])
				for (auto& p : channel)
					p = m_deformations[frame]->mapPoint(p);
		return points;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(DeformationOperation);
