/*
 * Drives the network panel through its two selection buttons and checks what reaches the
 * algorithm's centre and region and what the display's views show. A click only starts an
 * interaction; the parameters change later, when the manipulator places the point or the box
 * receives crop offsets. Starting a selection takes the previous point or box out of the views.
 * The tests act as the user by calling place(), cancel() and setCropOffsets() themselves.
 */
#include "host/gui/ApplicationController.h"
#include "host/gui/DisplayWidgetMulti.h"
#include "host/gui/GlPoint.h"
#include "host/gui/GlView.h"
#include "host/gui/InteractiveCroppingBox.h"
#include "host/gui/PointBasedAnnotationManipulator.h"
#include "host/gui/PropertiesWidget.h"
#include "host/gui/View.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/algorithms/LocalConvolutionalNetworkAlgorithm.h"
#include "ml/gui/LocalConvolutionalNetworkController.h"
#include "ml/registration/MLAlgorithmControllerFactory.h"

#include <gtest/gtest.h>

#include <QBoxLayout>
#include <QPushButton>

using namespace Quorvane;
using namespace Quorvane::ML;

namespace
{
	/// A 10 x 8 x slices image at spacing (0.5, 1, 2), centred on the origin.
	std::unique_ptr<SharedImageSet> image(int slices)
	{
		auto frame = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 10, 8, slices, 1));
		frame->setSpacing(Eigen::Vector3d(0.5, 1, 2));
		return std::make_unique<SharedImageSet>(frame);
	}

	// The panel is declared last, so it is destroyed before the application, algorithm and image
	// it works on.
	struct NetworkScene
	{
		std::unique_ptr<SharedImageSet> input;
		LocalConvolutionalNetworkAlgorithm algorithm;
		ApplicationController application;
		std::unique_ptr<LocalConvolutionalNetworkController> panel;

		explicit NetworkScene(std::unique_ptr<SharedImageSet> in)
		    : input(std::move(in))
		    , algorithm(input.get())
		{
			// The caller owns the raw pointer. If the cast fails, the panel stays null and the
			// object is deleted through its base, so a test has to check the panel before using
			// it.
			AlgorithmController* created = MLAlgorithmControllerFactory().create(&algorithm);
			panel.reset(dynamic_cast<LocalConvolutionalNetworkController*>(created));
			if (!panel)
				delete created;
			else
			{
				panel->setApplication(&application);
				panel->init();
			}
		}

		/// The views of the display that show the object.
		std::vector<GUI::View*> showing(const GlObject* object) const
		{
			// The result keeps the order of views(), so two results can be compared directly to
			// see whether anything changed.
			std::vector<GUI::View*> out;
			for (GUI::View* view : application.mainDisplay().views())
				if (view->glView().contains(object))
					out.push_back(view);
			return out;
		}
	};
} // namespace

TEST(LocalConvolutionalNetworkController, AddsTwoSelectionButtonsToTheHostPanel)
{
	NetworkScene s(image(6));
	ASSERT_NE(s.panel, nullptr);
	EXPECT_TRUE(s.panel->isScrollable());
	EXPECT_FALSE(s.panel->closesAfterCompute());
	EXPECT_EQ(s.panel->title(), "");
	QBoxLayout* layout = s.panel->mainLayout();
	// Positions are counted from the end, so the check does not depend on how many items the host
	// panel puts above the buttons.
	const int count = layout->count();
	EXPECT_EQ(layout->itemAt(count - 2)->widget(), s.panel->selectCenterButton());
	EXPECT_EQ(layout->itemAt(count - 1)->widget(), s.panel->selectRoiButton());
	EXPECT_EQ(s.panel->selectCenterButton()->text(), "Select Center");
	EXPECT_EQ(s.panel->selectRoiButton()->text(), "Select ROI");
	EXPECT_FALSE(s.panel->isTwoDimensional());
	// The temporary scene lives until the end of the full expression, so its panel still exists
	// when the flag is read.
	EXPECT_TRUE(NetworkScene(image(1)).panel->isTwoDimensional());
}

TEST(LocalConvolutionalNetworkController, TheCentreArrivesWhenThePointIsPlaced)
{
	for (int slices : {6, 1})
	{
		NetworkScene s(image(slices));
		s.panel->selectCenterButton()->click();
		GlPoint* point = s.panel->centerPoint();
		ASSERT_NE(point, nullptr);
		EXPECT_FALSE(point->showsLabel());
		EXPECT_TRUE(point->color().isApprox(Eigen::Vector3d(0.136, 0.418, 0.527)));
		// A volume shows the point in every view, a single slice in the first slice view.
		const auto views = s.showing(point);
		if (slices == 1)
			EXPECT_EQ(views, std::vector<GUI::View*>{s.application.mainDisplay().view2D(0)});
		else
			EXPECT_EQ(views.size(), s.application.mainDisplay().views().size());

		// The button returns at once; the centre comes with the placement.
		EXPECT_EQ(s.algorithm.p_center.value(), Eigen::Vector3d::Zero());
		s.panel->centerManipulator()->place(Eigen::Vector3d(1.5, -2, 4));
		EXPECT_EQ(s.algorithm.p_center.value(), Eigen::Vector3d(1.5, -2, 4));
		EXPECT_EQ(s.panel->propertiesWidget()->value("Center"), "1.5 -2 4");
		EXPECT_EQ(s.showing(point), views) << "the point stays until the next selection";
	}
}

TEST(LocalConvolutionalNetworkController, APendingPickCanBeCanceledReplacedOrAbandoned)
{
	NetworkScene s(image(6));
	s.panel->selectCenterButton()->click();
	// After cancel() the test uses this pointer just to ask the views about it and does not
	// dereference it.
	GlPoint* first = s.panel->centerPoint();
	s.panel->centerManipulator()->cancel();
	EXPECT_TRUE(s.showing(first).empty());
	EXPECT_EQ(s.algorithm.p_center.value(), Eigen::Vector3d::Zero());

	// A new selection replaces a pending one; only the new point counts.
	s.panel->selectCenterButton()->click();
	// The second click comes while the first pick is still waiting for its placement.
	s.panel->selectCenterButton()->click();
	ASSERT_NE(s.panel->centerManipulator(), nullptr);
	EXPECT_EQ(s.panel->centerManipulator()->interactionMode(), PointBasedAnnotationManipulator::Placing);
	s.panel->centerManipulator()->place(Eigen::Vector3d(1, 1, 1));
	EXPECT_EQ(s.algorithm.p_center.value(), Eigen::Vector3d(1, 1, 1));

	// Closing the panel while a pick is pending leaves no point in the views.
	s.panel->selectCenterButton()->click();
	const GlPoint* pending = s.panel->centerPoint();
	ASSERT_FALSE(s.showing(pending).empty());
	// Destroys the panel while the application lives on. The loop then looks for leftover objects
	// of whatever kind, without touching the point again.
	s.panel.reset();
	for (GUI::View* view : s.application.mainDisplay().views())
		EXPECT_TRUE(view->glView().objects().empty());
	// The abandoned pick leaves the last placed centre alone instead of resetting it to zero.
	EXPECT_EQ(s.algorithm.p_center.value(), Eigen::Vector3d(1, 1, 1));
}

TEST(LocalConvolutionalNetworkController, TheBoxSetsCentreAndRegion)
{
	// With no image and no application, the ROI selection must return quietly without making a
	// box.
	LocalConvolutionalNetworkAlgorithm nothing(nullptr);
	LocalConvolutionalNetworkController empty(&nothing);
	empty.init();
	empty.onSelectROI();
	EXPECT_EQ(empty.croppingBox(), nullptr);

	NetworkScene s(image(6));
	s.panel->selectCenterButton()->click();
	GlPoint* point = s.panel->centerPoint();
	s.panel->selectRoiButton()->click();
	InteractiveCroppingBox* box = s.panel->croppingBox();
	ASSERT_NE(box, nullptr);
	EXPECT_TRUE(s.showing(point).empty()) << "a new selection takes the point away";
	EXPECT_EQ(s.showing(box).size(), s.application.mainDisplay().views().size());
	EXPECT_EQ(box->lineWidth(), 3.0);

	// Pixels 2 to 6 of 10, 1 to 6 of 8 and 0 to 4 of 6: centre (4, 3.5, 2), at (-0.25, 0, -1) in the world;
	// extent 5 · 0.5, 6 · 1 and 5 · 2.
	box->setCropOffsets(Eigen::Vector3i(2, 1, 0), Eigen::Vector3i(3, 1, 1));
	EXPECT_TRUE(s.algorithm.p_center.value().isApprox(Eigen::Vector3d(-0.25, 0, -1)));
	EXPECT_TRUE(s.algorithm.p_roi.value().isApprox(Eigen::Vector3d(2.5, 6, 10)));
	EXPECT_EQ(s.panel->propertiesWidget()->value("ROI"), "2.5 6 10");

	// Selecting the centre takes the box away.
	s.panel->selectCenterButton()->click();
	EXPECT_TRUE(s.showing(box).empty());
}
