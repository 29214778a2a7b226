/*
 * Runs the landmark panel on small synthetic images and checks what ends up in the application:
 * the point clouds in the annotation model, their style, and whether the first 3D view stays
 * visible. The scene switches blob prediction off, so the input image itself serves as the blob
 * map, with one landmark per channel. Control goes from onCompute() through the algorithm into the
 * annotation model, which the tests read back through objects(). The last test computes nothing;
 * it changes parameters on the algorithm and compares the rows the panel then lists.
 */
#include "common/ImageTestUtils.h"
#include "common/PanelTestUtils.h"

#include "host/gui/AnnotationModel.h"
#include "host/gui/ApplicationController.h"
#include "host/gui/DisplayWidgetMulti.h"
#include "host/gui/GlPointCloud.h"
#include "host/gui/PropertiesWidget.h"
#include "host/gui/UniqueColors.h"
#include "ml/algorithms/KeypointExtractionAlgorithm.h"
#include "ml/algorithms/LandmarkPredictionAlgorithm.h"
#include "ml/gui/LandmarkPredictionController.h"
#include "ml/registration/MLAlgorithmControllerFactory.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::TestSupport;

namespace
{
	/// The image itself holds the blobs: channel c peaks at (1 + c, 1, slices / 2).
	std::shared_ptr<SharedImageSet> blobImage(int channels, int slices)
	{
		// Integer division puts the peak in slice 0 of a single slice and in slice 1 of three. At
		// a width of 6, channels 0 to 4 get a peak; channel 5 would need x = 6, which is outside,
		// and stay empty.
		return std::make_shared<SharedImageSet>(makeFrame<float>(
		    6, 4, slices, channels, [slices](int x, int y, int z, int c) { return x == 1 + c && y == 1 && z == slices / 2 ? 1.0 : 0.0; }));
	}

	/// An algorithm as the factory makes it, on the image, with its controller in an application.
	struct LandmarkScene
	{
		// Member order matters: the algorithm takes a raw pointer to the image, and the
		// controller, declared last, is destroyed first, while the algorithm and application it
		// was given still exist.
		std::shared_ptr<SharedImageSet> image;
		LandmarkPredictionAlgorithm algorithm;
		ApplicationController application;
		std::unique_ptr<AlgorithmController> controller;

		LandmarkScene(std::shared_ptr<SharedImageSet> img)
		    : image(std::move(img))
		    , algorithm(image.get())
		{
			algorithm.setFactoryInfo(Algorithm::FactoryInfo("ML.LandmarkPrediction", "Landmark Prediction", DataList{image.get()}));
			algorithm.p_predictBlobs = false;
			controller.reset(MLAlgorithmControllerFactory().create(&algorithm));
			controller->setApplication(&application);
			controller->init();
		}
		// The cast to a reference throws std::bad_cast if the factory made some other controller,
		// so a wrong registration ends the test.
		LandmarkPredictionController& panel() { return dynamic_cast<LandmarkPredictionController&>(*controller); }
		std::vector<InteractiveObject*> objects() { return application.annotationModel().objects(); }
	};
} // namespace

TEST(LandmarkPredictionController, StylesAndAttachesTheNewClouds)
{
	LandmarkScene s(blobImage(3, 1));
	// An annotation from before keeps its style and place.
	InteractiveObject* old = s.application.annotationModel().add(std::make_unique<PointCloud>());
	// 3.0 differs from the 10.0 that new clouds get, so restyling this one would show.
	static_cast<GlPointCloud*>(old->glObject())->setPointSize(3.0);

	s.panel().onCompute();
	const auto objects = s.objects();
	// One old cloud plus one for each of the 3 channels.
	ASSERT_EQ(objects.size(), 4u);
	EXPECT_EQ(static_cast<GlPointCloud*>(old->glObject())->pointSize(), 3.0);
	EXPECT_EQ(old->parent(), nullptr);
	const auto palette = Math::generateUniqueColors(255, true);
	// Index 0 is the old annotation, so the cloud at i belongs to channel i - 1, which picks both
	// its colour and its name.
	for (size_t i = 1; i < 4; ++i)
	{
		auto* cloud = dynamic_cast<GlPointCloud*>(objects[i]->glObject());
		ASSERT_NE(cloud, nullptr);
		EXPECT_EQ(objects[i]->parent(), s.image.get());
		EXPECT_EQ(cloud->pointSize(), 10.0);
		EXPECT_TRUE(cloud->showIn2D());
		EXPECT_EQ(cloud->materialMode(), GlPointCloud::UniformColor);
		EXPECT_TRUE(cloud->color().head<3>().isApprox(palette[i - 1].cast<float>()));
		EXPECT_EQ(cloud->name(), "Landmark " + std::to_string(i - 1));
	}
	EXPECT_FALSE(s.application.mainDisplay().isViewVisible(s.application.mainDisplay().view3D(0)));
}

TEST(LandmarkPredictionController, VolumesKeepTheVolumeView)
{
	LandmarkScene s(blobImage(2, 3));
	s.panel().onCompute();
	ASSERT_EQ(s.objects().size(), 2u);
	EXPECT_FALSE(static_cast<GlPointCloud*>(s.objects()[0]->glObject())->showIn2D());
	EXPECT_TRUE(s.application.mainDisplay().isViewVisible(s.application.mainDisplay().view3D(0)));
}

TEST(LandmarkPredictionController, AFailedRunAddsNothingButStillHidesTheVolumeView)
{
	LandmarkScene s(std::make_shared<SharedImageSet>(makeFrame<uint8_t>(4, 4, 1, 1, [](int, int, int, int) { return 1; })));
	s.panel().onCompute();
	EXPECT_EQ(s.panel().lastStatus(), Algorithm::Error);
	EXPECT_TRUE(s.objects().empty());
	EXPECT_FALSE(s.application.mainDisplay().isViewVisible(s.application.mainDisplay().view3D(0)));
}

TEST(LandmarkPredictionController, RowsShowTheParametersLabels)
{
	LandmarkScene s(blobImage(1, 1));
	const PropertiesWidget& panel = *s.panel().propertiesWidget();
	using Rows = std::vector<std::pair<std::string, std::string>>;
	const auto expectRows = [&](const Rows& rows)
	{
		std::vector<std::string> paths;
		for (const auto& [path, label] : rows)
		{
			paths.push_back(path);
			EXPECT_EQ(QuorvaneTest::shownLabel(panel, path), label) << path;
		}
		// Comparing the whole path list catches additional rows and a changed order, which the
		// label checks in the loop would miss.
		EXPECT_EQ(panel.paths(), paths);
	};
	// Without blob prediction the model settings are left out; Max leaves out the clustering.
	expectRows({{"blobIntensityCutoff", "Blob Intensity Cutoff"},
	            {"keypointExtractionMode", "Keypoint Extraction Mode"},
	            {"predictBlobs", "Predict Blobs"},
	            {"runIntensityRefinement", "Run Intensity-based Refinement"},
	            {"runSmoothing", "Run Smoothing"}});

	// The parameters are changed without telling the panel, so the rows must follow the
	// algorithm's current values when they are read.
	s.algorithm.p_predictBlobs = true;
	s.algorithm.extractor().p_keypointExtractionMode = KeypointExtractionAlgorithm::ExtractionMode::LocalMax;
	s.algorithm.extractor().p_runSmoothing = true;
	expectRows({{"blobIntensityCutoff", "Blob Intensity Cutoff"},
	            {"keypointExtractionMode", "Keypoint Extraction Mode"},
	            {"maxInternalClusters", "Max Internal Clusters"},
	            {"minClusterDistance", "Min Cluster Distance"},
	            {"minClusterWeight", "Min Cluster Weight"},
	            {"modelType", "Model Type"},
	            {"predictBlobs", "Predict Blobs"},
	            {"predictionConfigFile", "Prediction Config File"},
	            {"runIntensityRefinement", "Run Intensity-based Refinement"},
	            {"runSmoothing", "Run Smoothing"},
	            {"showRegressedBlobs", "Show Regressed Blobs"},
	            {"smoothingHalfKernel", "Smoothing Half Kernel"}});
}
