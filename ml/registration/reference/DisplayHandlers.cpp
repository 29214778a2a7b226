// The reference texts of the display handlers (see ml/registration/Reference.h).
#include "ml/registration/Reference.h"

namespace Quorvane::ML::Registration
{
	// Returns the help texts that tell which views show keypoints, boxes and whole data items, as
	// one group built from constants.
	ReferenceGroup displayHandlerTexts()
	{
		// The two dimension rules differ and should not be merged: boxes whose centres all lie at
		// z = 12 count as 2-D because they share one z, while keypoints all at z = 12 go to 3-D
		// views because they are not near 0.
		return {"display-handlers",
		        "Display handlers show the plug-in's data in the host's views; qvhost has no views, so they serve the "
		        "host application.",
		        {},
		        {
		            {"ML::KeypointSetDisplayHandler",
		             "Shows a keypoint set: a view draws the points of the set's focused frame. Sets whose points all lie "
		             "near z = 0 go to 2-D slice views, others to 3-D views.",
		             {}},
		            {"ML::BoundingBoxDisplayHandler",
		             "Shows a bounding-box set: a view draws the boxes of the set's focused frame. Sets whose box centres "
		             "share one z go to 2-D slice views, others to 3-D views.",
		             {}},
		            {"ML::DataItemDisplayHandler",
		             "Shows a data item by handing each of its fields to the handler of its type: 2-D slice views get the "
		             "2-D fields, 3-D slice and volume views the 3-D ones.",
		             {}},
		        }};
	}
} // namespace Quorvane::ML::Registration
