/*
 * Turns a point or a cropping box placed in the views into the algorithm's centre and extent. Each
 * button's slot first takes the earlier annotations out of the views, then creates its own object,
 * connects its signals and shows it. The signals later write world coordinates into the
 * algorithm's parameters and refresh the parameter panel. The point, its manipulator and the box
 * belong to the panel, while the views only get plain pointers, so an object has to leave the
 * views before it is destroyed.
 */
#include "ml/gui/LocalConvolutionalNetworkController.h"

#include "host/gui/ApplicationController.h"
#include "host/gui/DisplayWidgetMulti.h"
#include "host/gui/GlPoint.h"
#include "host/gui/GlView.h"
#include "host/gui/InteractiveCroppingBox.h"
#include "host/gui/PointBasedAnnotationManipulator.h"
#include "host/gui/View.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/algorithms/LocalConvolutionalNetworkAlgorithm.h"

#include <QBoxLayout>
#include <QPushButton>

namespace Quorvane::ML
{
	LocalConvolutionalNetworkController::LocalConvolutionalNetworkController(Algorithm* algorithm)
	    : DefaultAlgorithmController(*algorithm, "", true, false)
	    , m_algorithm(dynamic_cast<LocalConvolutionalNetworkAlgorithm*>(algorithm))
	{
		// Decided once, from the shown frame at construction. A 256 x 256 image with one slice
		// counts as two-dimensional, a 256 x 1 one does not, and neither does a missing input.
		const SharedImage* frame = m_algorithm && m_algorithm->input() ? m_algorithm->input()->get(-1) : nullptr;
		m_twoDimensional = frame && frame->descriptor().slices < 2 && frame->descriptor().height > 1;
	}

	LocalConvolutionalNetworkController::~LocalConvolutionalNetworkController()
	{
		// The views hold plain pointers to these objects, so they are taken out first. The
		// manipulator goes before the point because it was built on a reference to it.
		removeAnnotations();
		m_box.reset();
		m_manipulator.reset();
		m_point.reset();
	}

	void LocalConvolutionalNetworkController::init()
	{
		DefaultAlgorithmController::init();
		// A repeated call would otherwise add a second pair of buttons.
		if (m_selectCenter)
			return;
		m_selectCenter = new QPushButton(tr("Select Center"));
		m_selectRoi = new QPushButton(tr("Select ROI"));
		connect(m_selectCenter, &QPushButton::clicked, this, &LocalConvolutionalNetworkController::onSelectCenter);
		connect(m_selectRoi, &QPushButton::clicked, this, &LocalConvolutionalNetworkController::onSelectROI);
		mainLayout()->addWidget(m_selectCenter);
		mainLayout()->addWidget(m_selectRoi);
	}

	void LocalConvolutionalNetworkController::show(GlObject& object, bool firstSliceViewOnly)
	{
		ApplicationController* app = application();
		if (!app)
			return;
		DisplayWidgetMulti& display = app->mainDisplay();
		if (firstSliceViewOnly)
		{
			if (GUI::View* view = display.view2D(0))
				view->glView().addObject(&object);
			return;
		}
		for (GUI::View* view : display.views())
			view->glView().addObject(&object);
	}

	void LocalConvolutionalNetworkController::removeAnnotations()
	{
		if (m_point)
			m_point->removeFromViews();
		if (m_box)
			m_box->removeFromViews();
	}

	void LocalConvolutionalNetworkController::onSelectCenter()
	{
		removeAnnotations();
		// A pick still pending is dropped with its point.
		m_manipulator.reset();
		m_point = std::make_unique<GlPoint>();
		m_point->setColor(Eigen::Vector3d(0.136, 0.418, 0.527));
		m_point->setShowLabel(false);
		m_manipulator = std::make_unique<PointBasedAnnotationManipulator>(*m_point);
		m_manipulator->signalPlaced.connect([this](const Eigen::Vector3d& world) { onCenterPlaced(world); }, this);
		m_manipulator->signalCanceled.connect([this] { removeAnnotations(); }, this);
		show(*m_point, m_twoDimensional);
	}

	void LocalConvolutionalNetworkController::onCenterPlaced(const Eigen::Vector3d& world)
	{
		if (!m_algorithm)
			return;
		m_algorithm->p_center = world;
		updatePropertiesWidget();
	}

	void LocalConvolutionalNetworkController::onSelectROI()
	{
		const SharedImage* frame = m_algorithm && m_algorithm->input() ? m_algorithm->input()->get(-1) : nullptr;
		if (!frame)
			return;
		// Comes after the check for an input, so without an image the annotations on display stay
		// as they are.
		removeAnnotations();
		m_box =
		    std::make_unique<InteractiveCroppingBox>(frame->descriptor().dimensions(), Eigen::Vector3i::Zero(), Eigen::Vector3i::Zero());
		m_box->setLineWidth(3.0);
		m_box->signalChanged.connect([this] { onBoxUpdated(); }, this);
		// The box goes into every view, even for a two-dimensional image, unlike the point.
		show(*m_box, false);
	}

	void LocalConvolutionalNetworkController::onBoxUpdated()
	{
		const SharedImage* frame = m_algorithm && m_algorithm->input() ? m_algorithm->input()->get(-1) : nullptr;
		if (!m_box || !frame)
			return;
		// Size and centre come back in pixels, while the algorithm's parameters are in world
		// units, hence the two conversions below.
		const auto [size, centre] = InteractiveCroppingBox::cropBox(m_box->cropOffsets(), frame->descriptor().dimensions());
		m_algorithm->p_center = frame->pixelToWorld(centre);
		// Per axis, spacing times pixel count: 64 pixels at a spacing of 0.5 give an extent of 32.
		m_algorithm->p_roi = Eigen::Vector3d(frame->descriptor().spacing.cwiseProduct(size.cast<double>()));
		updatePropertiesWidget();
	}
} // namespace Quorvane::ML
