// The reference texts of the metrics (see ml/registration/Reference.h).
#include "ml/registration/Reference.h"

namespace Quorvane::ML::Registration
{
	// Returns the descriptions of the metrics as one ReferenceGroup, built afresh from literals on
	// each call; nothing is computed or scored. An entry gives the metric's input, its formula or
	// rule, the names of its results and then its own keys. The list of shared keys is empty, so a
	// key has to be described with the metric that reads it.
	ReferenceGroup metricTexts()
	{
		// The 1e-6 in the Dice formula keeps the quotient defined when both counts are 0, where it
		// gives 1. With 3 predicted and 5 target pixels, 2 of them common, it gives (4 + 1e-6) /
		// (8 + 1e-6), about 0.5. Conventions for a label that a map lacks differ between metrics,
		// so they are spelled out per entry: a surface distance becomes NaN, a pixelwise rate with
		// a count of 0 becomes 1. PixelwiseClassificationMetrics has no keys of its own and keeps
		// an empty list in that position.
		return {"metrics",
		        "Metrics score a prediction against a target, frame by frame; ML.Metric runs one on files, its own keys "
		        "given after metricName (docs/metrics.md).",
		        {},
		        {
		            {"ImagewiseClassificationMetrics",
		             "Scores a classification of whole images: per frame one class index in the prediction and one in the "
		             "target (single unsigned 8-bit values), giving the frame's confusion matrix (its one 1 at row target, "
		             "column prediction) and both indices. Results confusion_matrix, prediction and target.",
		             {{"num_classes", "The number of classes: the confusion matrix has as many rows and columns, and a class index of num_classes or more is refused."}}},
		            {"DiceMetric",
		             "The Dice overlap of every label of a predicted and a target label map (unsigned 8-bit label maps), "
		             "frame by frame: (2 |P and T| + 1e-6) / (|P| + |T| + 1e-6), the prediction brought onto the target's "
		             "grid first. The labels are the values found in either map. Results dice_<label>.",
		             {{"ignore_background", "true leaves label 0 out."}}},
		            {"SurfaceDistancesMetric",
		             "How far the surface of each label (1 to the target's largest value) of a predicted 3-D label map lies "
		             "from the same label's surface in the target, in world units (mm), frame by frame. Results "
		             "surface_error_avg_<label> (signed mean), surface_error_abs_avg_<label>, surface_error_max_<label> "
		             "and surface_errors_<label> (every sample). A label a map lacks has no surface there: its figures are "
		             "NaN. A label only the prediction holds, above the target's largest, gets no row, and a warning names "
		             "it.",
		             {{"symmetric", "true measures both directions, prediction to target and target to prediction; false only the prediction's surface."},
		              {"crop_margin", "Given, each mask is first cut to its label's box plus that many voxels; without it the whole map is used."}}},
		            {"PixelwiseClassificationMetrics",
		             "Pixelwise precision, recall, specificity and sensitivity (the same as recall) of every label other "
		             "than 0 found in either of two one-channel unsigned 8-bit label maps, frame by frame, the prediction "
		             "brought onto the target's grid first. Results <rate>_<label>. A label one map lacks is named in a "
		             "warning; its rates whose count is 0 are 1 (none predicted, none wrong; none to find, none missed).",
		             {}},
		        }};
	}
} // namespace Quorvane::ML::Registration
