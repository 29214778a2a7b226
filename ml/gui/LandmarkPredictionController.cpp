/*
 * Runs the host panel's computation and then works on whatever annotation objects that run added.
 * The new objects are found by comparing the annotation model's list from before the base class's
 * run with the list after it, so the order of these steps matters. Without an application or a
 * usable input image the base run happens alone.
 */
#include "ml/gui/LandmarkPredictionController.h"

#include "host/gui/AnnotationModel.h"
#include "host/gui/ApplicationController.h"
#include "host/gui/DisplayWidgetMulti.h"
#include "host/gui/GlPointCloud.h"
#include "host/gui/UniqueColors.h"
#include "host/imaging/PointCloud.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/algorithms/LandmarkPredictionAlgorithm.h"

#include <algorithm>

namespace Quorvane::ML
{
	LandmarkPredictionController::LandmarkPredictionController(LandmarkPredictionAlgorithm* algorithm)
	    : DefaultAlgorithmController(*algorithm, "", true, false)
	    , m_algorithm(algorithm)
	{
	}

	void LandmarkPredictionController::onCompute()
	{
		SharedImageSet* image = algorithm().factoryInfo().data.getImage();
		ApplicationController* app = application();
		// Without an application there is nothing to style, and without an image nothing to attach to.
		if (!app || !image || !image->get(-1))
		{
			DefaultAlgorithmController::onCompute();
			return;
		}
		const int dimension = image->get(-1)->descriptor().dimension();
		AnnotationModel& model = app->annotationModel();
		// Copied by value, because the run below may change the model's own list.
		const std::vector<InteractiveObject*> before = model.objects();

		DefaultAlgorithmController::onCompute();

		std::vector<InteractiveObject*> added;
		for (InteractiveObject* o : model.objects())
			if (std::find(before.begin(), before.end(), o) == before.end())
				added.push_back(o);
		const std::vector<Eigen::Vector3d> palette = Math::generateUniqueColors(255, true);
		for (size_t i = 0; i < added.size(); ++i)
		{
			if (auto* cloud = dynamic_cast<GlPointCloud*>(added[i]->glObject()))
			{
				// The index counts added objects that are no point cloud as well, so those use up
				// a colour. Past the end the palette starts over: with 255 entries, object 255
				// gets entry 0 again.
				const Eigen::Vector3d& c = palette[i % palette.size()];
				cloud->setShowIn2D(dimension == 2);
				cloud->setPointSize(10.0);
				cloud->setColor(Eigen::Vector4f(float(c.x()), float(c.y()), float(c.z()), 1.0f));
				cloud->setMaterialMode(GlPointCloud::UniformColor);
				if (cloud->pointCloud())
					cloud->setName(cloud->pointCloud()->name());
			}
			// Applies to every added object, not only to point clouds.
			model.move(added[i], image);
		}
		if (dimension == 2)
			app->mainDisplay().hideView(app->mainDisplay().view3D(0));
	}
} // namespace Quorvane::ML
