// The reference texts of the family "operations/keypoints" (see ml/registration/Reference.h).
#include "ml/registration/Reference.h"

namespace Quorvane::ML::Registration
{
	// Returns a newly built group of literals, with no input and no state kept between calls. The
	// entries describe two directions that have to stay consistent with each other:
	// BlobsFromKeypoints draws one float channel per keypoint channel, and KeypointsFromBlobs
	// reads a heat map with one channel per keypoint class, so a change to the channel convention
	// in one text concerns the other. Label-map mode is the exception, since it gives a single
	// 8-bit map in which keypoint channel 0 is drawn as 1 and channel 1 as 2, which keeps 0 free
	// for pixels outside the blobs.
	ReferenceGroup keypointOperationTexts()
	{
		// The order of the braces carries the meaning: name, introduction, an empty list, then the
		// entries with their parameter pairs; swapping two neighbouring strings would still
		// compile and show the wrong text. The blob formula gives exp(-0.5), about 0.61, at
		// distance r and exp(-4.5), about 0.011, at 3 r, where drawing stops, while sharp_blobs
		// gives 1 throughout the disc. GenerateRandomKeypoints counts points per channel and
		// frame: num_points 5 with num_channels 2 makes 10 positions in each frame. Parameters
		// that matter to one extraction mode only begin with that mode's name, as in "LocalMax:".
		return {"operations/keypoints",
		        "Operations between keypoint sets and images (ml/operations/keypoints).",
		        {},
		        {
		            {"BlobsFromKeypoints",
		             "Draws an item's keypoints as blobs into a new image field on the grid of one of its image fields: per "
		             "frame one float channel per keypoint channel, where every point adds a blob exp(-d^2 / (2 r^2)) of radius "
		             "r (1 at the point, drawn out to 3 r; overlapping blobs keep the larger value), or a disc of 1 with "
		             "sharp_blobs; in label-map mode one 8-bit label map where pixels within r of a point of keypoint "
		             "channel k hold k + 1 (the nearest point decides). The image and the keypoints are the fields apply_to "
		             "names, else image_field_name and the field keypoints, else the item's only two fields.",
		             {{"blob_radius", "The radius r of the blobs (required, above 0), in blob_radius_units."},
		              {"blob_radius_units", "MM (millimetres) or Voxel (pixels of each frame); Fraction is refused before anything runs."},
		              {"image_field_name", "The image field whose grid the blobs are drawn on."},
		              {"blobs_field_name", "The name of the new field."},
		              {"label_map_mode",
		               "true draws one label map, one label per keypoint channel, instead of one channel per keypoint channel."},
		              {"sharp_blobs", "true draws discs instead of Gaussians."}}},
		            {"GenerateRandomKeypoints",
		             "Adds a field of random keypoints: for every frame of the item's image (or, without one, its label "
		             "map) num_channels channels of num_points world positions, drawn uniformly over the frame or, with "
		             "sample_from_label, at the centres of random non-zero label pixels of the same frame; the points of a "
		             "2-D frame lie in its plane. Of the fields apply_to selects (all without it) the item may hold one "
		             "image and one label map at most; a field of the new name is replaced.",
		             {{"num_points", "The points per channel and frame, not negative."},
		              {"num_channels", "The keypoint channels, at least 1."},
		              {"output_field_name", "The name of the new field."},
		              {"sample_from_label", "true draws the points on non-zero pixels of the label map, an unsigned 8-bit one of as many "
		                                    "frames (uniformly where a frame has none)."}}},
		            {"KeypointsFromBlobs",
		             "Turns a blob image field (a heat map, one channel per keypoint class) into a keypoint field, frame by "
		             "frame: Max puts one keypoint at the brightest pixel of a channel, Mean at the intensity-weighted mean "
		             "position, LocalMax clusters the channel's local maxima into any number of keypoints. Max and LocalMax take float "
		             "or double fields only. Without "
		             "apply_to the item must hold exactly one image field, target or not; beside an image, name the blob "
		             "field in apply_to.",
		             {{"keypoints_field_name", "The name of the keypoint field (a field of that name is replaced)."},
		              {"keypoint_extraction_mode", "The extraction mode, by number: 0 Max, 1 Mean, 2 LocalMax."},
		              {"blob_intensity_cutoff", "Pixels below it yield no keypoint (Max, LocalMax)."},
		              {"min_cluster_distance", "LocalMax: maxima closer than this, in world units (mm), merge into one keypoint."},
		              {"min_cluster_weight", "LocalMax: only clusters whose summed value exceeds it are kept."},
		              {"max_internal_clusters", "LocalMax: the most local maxima considered, the strongest first."},
		              {"run_smoothing", "LocalMax: true looks for maxima in the smoothed image."},
		              {"smoothing_half_kernel", "The half kernel size of that smoothing, in pixels."},
		              {"run_intensity_based_refinement", "true refines each keypoint's position by the intensities around it."}}},
		        }};
	}
} // namespace Quorvane::ML::Registration
