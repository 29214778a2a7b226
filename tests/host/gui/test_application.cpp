/*
 * Checks the model that holds annotations and their GL objects, the widget with several views, and
 * the application object that receives algorithm output. In the last test a cloud travels from
 * CountingAlgorithm through DefaultAlgorithmController to ApplicationController, which files data
 * by type into a data model or an annotation model.
 */
#include "TestAlgorithms.h"

#include "host/gui/AnnotationModel.h"
#include "host/gui/ApplicationController.h"
#include "host/gui/DefaultAlgorithmController.h"
#include "host/gui/DisplayWidgetMulti.h"
#include "host/gui/GlPointCloud.h"
#include "host/gui/View.h"
#include "host/imaging/SharedImageSet.h"

#include <gtest/gtest.h>

using namespace Quorvane;

TEST(AnnotationModel, HoldsMovesAndRemovesAnnotations)
{
	AnnotationModel model;
	SharedImageSet image;
	auto cloud = std::make_unique<PointCloud>(std::vector<Eigen::Vector3d>{{1, 2, 3}});
	cloud->setName("points");
	InteractiveObject* a = model.add(std::move(cloud));
	InteractiveObject* b = model.add(std::make_unique<SharedImageSet>(), &image);
	EXPECT_EQ(model.add(nullptr), nullptr);
	ASSERT_EQ(model.objects(), (std::vector<InteractiveObject*>{a, b}));

	// The GL object of a point cloud refers to the same data and takes its name, while an image
	// set gets no GL object.
	auto* gl = dynamic_cast<GlPointCloud*>(a->glObject());
	ASSERT_NE(gl, nullptr);
	EXPECT_EQ(gl->pointCloud(), a->data());
	EXPECT_EQ(gl->name(), "points");
	EXPECT_EQ(b->glObject(), nullptr);
	EXPECT_EQ(b->parent(), &image);

	EXPECT_TRUE(model.move(a, &image));
	EXPECT_EQ(a->parent(), &image);
	EXPECT_TRUE(model.remove(b));
	// Once removed, b is unknown to the model, so a second removal and a move both give false.
	EXPECT_FALSE(model.remove(b));
	EXPECT_FALSE(model.move(b, nullptr));
	EXPECT_EQ(model.objects().size(), 1u);
}

TEST(DisplayWidgetMulti, ViewsCanBeHidden)
{
	DisplayWidgetMulti display;
	EXPECT_EQ(display.views().size(), 4u);
	ASSERT_NE(display.view3D(0), nullptr);
	EXPECT_EQ(display.view3D(1), nullptr);
	EXPECT_NE(display.view2D(2), nullptr);
	EXPECT_TRUE(display.isViewVisible(display.view3D(0)));
	display.hideView(display.view3D(0));
	EXPECT_FALSE(display.isViewVisible(display.view3D(0)));
	EXPECT_TRUE(display.isViewVisible(display.view2D(0)));
	display.showView(display.view3D(0));
	EXPECT_TRUE(display.isViewVisible(display.view3D(0)));
}

TEST(ApplicationController, OutputOfAControllerBecomesTheApplications)
{
	ApplicationController application;
	QuorvaneTest::CountingAlgorithm algorithm;
	DefaultAlgorithmController controller(algorithm);
	controller.setApplication(&application);
	controller.init();
	controller.onCompute();
	// With an application set, the output is passed on and nothing is left here to take.
	EXPECT_EQ(controller.takeOutput().size(), 0);
	ASSERT_EQ(application.annotationModel().objects().size(), 1u);
	EXPECT_EQ(application.annotationModel().objects()[0]->data()->name(), "run 1 x3");

	// The image set goes to the data model. The cloud joins the one from the run, so the
	// annotations grow from 1 to 2.
	OwningDataList mixed;
	mixed.add(std::make_unique<SharedImageSet>());
	mixed.add(std::make_unique<PointCloud>());
	application.addData(std::move(mixed));
	EXPECT_EQ(application.dataModel().size(), 1);
	EXPECT_EQ(application.annotationModel().objects().size(), 2u);
}
