// The reference texts of the plug-in's algorithms (see ml/registration/Reference.h). Keys are those describe lists,
// labels and all ("Data Mapping/prediction").
#include "ml/registration/Reference.h"

namespace Quorvane::ML::Registration
{
	// Builds the whole group anew on each call and returns it by value; reference() calls it once,
	// while filling its static list. The work goes in two steps: first a small table of texts that
	// two algorithms have in common, with a lookup over it, then one large braced value that holds
	// the group and calls the lookup where such a key is due. KeyText stores std::string, so the
	// texts are copied into the result and nothing in it points back to the local table or the
	// lambda after the return.
	ReferenceGroup algorithmTexts()
	{
		// The keys that ML.LandmarkPrediction and ML.KeypointExtraction both take, so a change of
		// wording here reaches both. They are not put in the group's shared list, because that
		// speaks for every name of the group. Each row is a key and its meaning. Neighbouring
		// literals without a comma join into one string, which lets a long meaning span lines; a
		// comma lost between key and meaning would join those too and leave the second pointer
		// null, from which no std::string may be made. Row order does not show on the page, since
		// the calls below decide it.
		const char* const extraction[][2] = {
		    {"keypointExtractionMode",
		     "Max puts one keypoint at a channel's brightest pixel, Mean at the intensity-weighted mean position (every "
		     "pixel, signed, no cutoff), Local Max clusters the channel's local maxima into any number of keypoints; "
		     "pixels on the image's outer border (and every pixel of a two-slice volume) are never local maxima."},
		    {"blobIntensityCutoff", "Pixels below it yield no keypoint (Max, Local Max)."},
		    {"runSmoothing", "Local Max: true looks for maxima in the smoothed blob image."},
		    {"runIntensityRefinement", "Max, Local Max: true moves each keypoint to the vertex of a parabola through its pixel and the two neighbours on each axis."},
		};
		// Turns a key into a complete KeyText that can stand in a key list beside entries written
		// out by hand. For "runSmoothing" it passes keypointExtractionMode and
		// blobIntensityCutoff, matches the third row and returns that key with its Local Max text.
		// The return type is written out because both returns are braced lists, from which a
		// lambda cannot deduce one. The table is captured by reference, which holds because the
		// lambda is used only inside this function, while the table is alive. The key argument
		// must not be null, as it is compared as a string.
		auto extractionKey = [&](const char* key) -> KeyText
		{
			// Goes through the rows in order and stops at the first match, so a second row with
			// the same key would never be reached. Making a std::string of row[0] is what compares
			// the characters: with two plain pointers, == would compare addresses, and equal
			// literals need not share one. The comparison is exact, including upper and lower
			// case. A linear search is enough for four rows and the eight calls below, four for
			// each of the two algorithms.
			for (const auto& row : extraction)
				if (std::string(row[0]) == key)
					return {row[0], row[1]};
			// Reached when no row has the key. The entry then keeps the key with an empty meaning,
			// and neither the compiler nor this function reports it: extractionKey("runsmoothing")
			// would give {"runsmoothing", ""}, because of the small s. The calls below all match a
			// row. A further call needs its row in the table first, spelled exactly as describe
			// lists the key, or the reader sees a key with no explanation.
			return {key, ""};
		};
		// The braces fill ReferenceGroup by position: group, introduction, shared, names; the
		// empty third one means no shared keys. Each name is likewise name, summary, keys, and
		// ML.GroupToDataItem keeps empty braces because it has no keys to explain. Names carry the
		// "ML." prefix, as the algorithms' full identifiers do. Two texts worked through: for
		// ML.AddPositionAsChannel, n = 4 puts pixel 0 at (0 - 2) / 2 = -1 and pixel 3 at 0.5; for
		// fieldDimensions, "0 0 16" with Generic3D means 128 x 128 x 16.
		return {"algorithms",
		        "Algorithms run on data the host holds; with qvhost, on files: 'qvhost run-algorithm ID --in FILE --param "
		        "KEY=VALUE' (docs/algorithms.md). Their keys are written as run-algorithm's --param takes them.",
		        {},
		        {
		            {"ML.MachineLearningModel",
		             "Runs a model configuration file on the input: its pre-processing, the engine's prediction (patch by "
		             "patch where the file says so) and its post-processing; the prediction's fields are the output "
		             "(docs/models.md).",
		             {{"configPath", "The model configuration file (YAML)."}}},
		            {"ML.LandmarkPrediction",
		             "Finds landmarks in an image: a landmark model turns it into a blob image (a heat map with one channel "
		             "per landmark, or offsets voting for landmark positions), or the image is taken as the blob image "
		             "itself; keypoint extraction then makes one point cloud per landmark (per channel of the blob "
		             "image). Written as a keypoint file, each cloud is a frame of its own (landmark c in frame c) and "
		             "every point has type 0. With Local Max it also takes minClusterDistance (mm, default 10), "
		             "minClusterWeight and maxInternalClusters, and runSmoothing brings smoothingHalfKernel, as "
		             "ML.KeypointExtraction does; close maxima merge by their weighted mean.",
		             {{"predictBlobs", "true runs the model on the image; false takes the image as the blob image."},
		              {"predictionConfigFile", "The landmark model's configuration file (with predictBlobs)."},
		              {"modelType", "What the model gives: Heatmap Regression (one blob channel per landmark) or Voting Scheme (three offset channels per landmark, in mm: every pixel gives one vote to the pixel its offset points at, and the votes are the blob image; Max or Mean only)."},
		              {"showRegressedBlobs", "true also outputs the blob image the model made."},
		              extractionKey("keypointExtractionMode"),
		              extractionKey("blobIntensityCutoff"),
		              extractionKey("runSmoothing"),
		              extractionKey("runIntensityRefinement")}},
		            {"ML.MRIBiasFieldCorrection",
		             "Removes the bias field (the smooth, multiplicative variation of intensity) of MR images: a network "
		             "predicts the field on its own grid, the field is brought back to the image's grid and the output is "
		             "the image divided by it (float), or the field. The presets' networks do not ship: use a custom model "
		             "file.",
		             {{"modelPreset", "Generic3D, Generic2D (trained networks, not shipped) or Custom (configPath)."},
		              {"configPath", "The model file of the Custom preset."},
		              {"fieldDimensions",
		               "The grid the field is predicted on, x y z; a 0 takes the preset's size on that axis (Generic3D 128 x "
		               "128 x 128, Generic2D 96 x 96 x 8). Each axis must come to 8 or more, for 2-D images too: the Custom "
		               "preset, which has no size of its own, needs all three given."},
		              {"fieldSmoothingHalfKernel", "Given and at least 1, the field is smoothed with a Gaussian of that half kernel size in pixels."},
		              {"forceCPU", "true runs on the CPU only."},
		              {"iterations", "The number of predictions (at least 1): each after the first is made on the image divided by the fields so far, and the field is the product of all."},
		              {"outputIsField", "true outputs the field instead of the corrected image."},
		              {"preserveMeanIntensity", "true rescales the field so that the corrected image keeps the input's mean intensity."}}},
		            {"ML.OperationsSequence",
		             "Runs an operation sequence on the input (images and label maps, or one data item file; in the host "
		             "application point clouds too), with every operation whatever its phase (docs/pipelines.md). A data "
		             "item input gives back the whole item; otherwise the image fields are the output, and a keypoint field "
		             "the points of its first frame's first type: box and tensor fields are left out.",
		             {{"configPath", "A YAML file holding the sequence."},
		              {"section", "The section of that file that holds the list; a file without it gives its plain list or its first section whose name holds processing. operation_sequence takes the list of a data pipeline file's first preprocess stage."},
		              {"yamlText", "The sequence as YAML text, instead of a file."}}},
		            {"ML.LocalConvolutionalNetwork",
		             "Runs a model on an oriented local crop of an image: the image is resampled onto a box centred on "
		             "Center whose axes follow the forward and up vectors, and the model's first output image, in the "
		             "crop's geometry, is the output. A zero forward or up vector takes the defaults; label maps are "
		             "resampled by nearest neighbour.",
		             {{"Center", "The centre of the crop, in world coordinates (mm)."},
		              {"Forward Vector", "The direction the crop's third axis points against."},
		              {"Up Vector", "The crop's second axis (made perpendicular to the forward vector)."},
		              {"ROI", "The size of the crop along its three axes, in mm."},
		              {"Target Spacing", "The crop's pixel spacing; all 0 takes ROI over Enforce Size, or else the image's spacing along each crop axis, the world length of one image pixel met along it (with the default vectors on an axis-aligned image: its x, z and y spacings)."},
		              {"Enforce Size", "The crop's size in pixels, on every axis or on none (all 0)."},
		              {"Model Config File", "The model configuration file."}}},
		            {"ML.DenseFeatures",
		             "Computes dense feature descriptors of every image with a trained network run block-wise; the outputs "
		             "are the descriptor images and the input as the network saw it. The preset's network does not ship: "
		             "use a custom model.",
		             {{"model", "DenseFeatures-Default (the preset) or Custom (modelPath)."},
		              {"modelPath", "The model configuration file of Custom."}}},
		            {"ML.GroupToDataItem",
		             "Groups the input's image sets, keypoint sets, box sets, point clouds and tensor sets into one data "
		             "item, each a field under its own name, or, unnamed (as the sets of keypoint and box files are), "
		             "under a made one: image_0, kpt_set_0, box_set_0, ...; the data are copied.",
		             {}},
		            {"ML.Metric",
		             "Scores a prediction against a target with a metric chosen by name and prints every frame's results "
		             "(docs/metrics.md); the chosen metric's own keys follow metricName.",
		             {{"metricName", "The metric to run."},
		              {"ignore_background", "DiceMetric's key: true leaves label 0 out."},
		              {"Data Mapping/prediction", "Which input is the prediction; by default the first."},
		              {"Data Mapping/target", "Which input is the target; by default the second."}}},
		            {"ML.LocalizeSegment",
		             "Segments in two stages: a low-resolution model predicts a coarse segmentation of the whole image, "
		             "the box around its central mass (of its first channel), widened, is cut out of the image, and a high-resolution model "
		             "segments that crop. The output is the fine segmentation in the crop's geometry.",
		             {{"lowResNetPath", "The coarse model's configuration file."},
		              {"highResNetPath", "The fine model's configuration file."},
		              {"percentile", "The box holds the coarse prediction between this fraction and 1 minus it of its projection on each axis."},
		              {"marginFactor", "The box is widened on each side by this factor of its extent, within the image."}}},
		            {"ML.CreatePixelwiseLearningStream",
		             "Puts a pixelwise model on a live image stream: creates a prediction stream on the input with the "
		             "model configuration file and hands it out.",
		             {{"Model Configuration Path", "The model configuration file."}}},
		            {"ML.KeypointExtraction",
		             "Turns a blob image (a heat map, one float channel per keypoint class) into keypoints: one point cloud "
		             "per channel holding the world positions found there. Written as a keypoint file, each cloud is a "
		             "frame of its own (channel c in frame c) and every point has type 0. With Local Max it also takes "
		             "minClusterDistance (mm, default 10): maxima that close merge into one cluster.",
		             {extractionKey("keypointExtractionMode"),
		              extractionKey("blobIntensityCutoff"),
		              {"minClusterWeight", "Local Max: only clusters whose summed value exceeds it are kept."},
		              {"maxInternalClusters", "Local Max: the most local maxima considered, the strongest first."},
		              {"Cluster Merging Mode", "Local Max: how maxima closer than the cluster distance merge: Weighted Average (mean position, summed weight) or Keep Strongest."},
		              extractionKey("runSmoothing"),
		              {"smoothingHalfKernel", "The half kernel size of that smoothing, in pixels."},
		              extractionKey("runIntensityRefinement")}},
		            {"ML.AddPositionAsChannel",
		             "Appends the position of every pixel to each frame as extra channels, after the image's own, in a float "
		             "image: its pixel coordinates normalised per axis as (i - n/2) / (n/2) for n pixels, from -1 to below 1 "
		             "(three channels; a 2-D image's z is -1 everywhere), or the length of that vector, its normalised "
		             "distance to the centre (one channel).",
		             {{"positionInfo", "Pixel Coordinate or Distance To Center."},
		              {"positionScale", "The factor the positions are multiplied by."}}},
		            {"ML.KeypointSetIo",
		             "Reads keypoint files (landmark JSON, or txt and xml property files) and writes them as JSON.",
		             {{"location", "The file (required)."}}},
		            {"ML.BoundingBoxSetIo",
		             "Reads bounding-box files (box JSON, or txt and xml property files) and writes them as JSON.",
		             {{"location", "The file (required)."}}},
		            {"ML.MeshSegmentation",
		             "Segments a triangle mesh with a graph network: every face of a copy of the mesh is labelled with the "
		             "class the network predicts for its first vertex.",
		             {{"modelPath", "The graph network's model file."},
		              {"debugMode", "true also outputs the feature graph the network saw."}}},
		        }};
	}
} // namespace Quorvane::ML::Registration
