// The reference texts of the family "operations/intensity" (see ml/registration/Reference.h).
#include "ml/registration/Reference.h"

namespace Quorvane::ML::Registration
{
	// Builds the group afresh from literals on each call: it takes no argument, reads no shared
	// state and computes nothing, so the numbers in the texts follow a change in an operation only
	// when someone edits them here. The introduction makes statements that the entries below must
	// bear out: which operations give float, which keep the pixel type, and that none is
	// invertible. A new or changed operation therefore touches two places, its own entry and the
	// introduction's lists. Exceptions are stated in the entry itself, as Softmax does, which acts
	// on targets too although the introduction excludes them by default.
	ReferenceGroup intensityOperationTexts()
	{
		// Members are filled by position: group name, introduction, a list left empty here, then
		// the entries, each a name, a text and its parameter pairs; an operation without
		// parameters keeps its {} in third place. Adjacent literals join without a separator, so
		// each broken line needs its closing space. Examples can be recomputed from the stated
		// formulas: for NormalizePercentile, 0.8999999762 times 10 is 8.999999762, floored to rank
		// 8, the ninth value; for NormalizeMAD, the values 1, 2, 3, 4 have median 3, deviations 2,
		// 1, 0, 1 and so MAD 1, and 4 becomes 1 / 1.48261, about 0.674.
		return {"operations/intensity",
		        "Operations on pixel values (ml/operations/intensity). By default they act on every field not marked as "
		        "a target (processing_policy EverythingButLabels): an unmarked label column would be rescaled like an "
		        "image, so mark it with MarkAsTarget first. The normalisations, MakeFloat and the MR bias-field "
		        "operations give float images; the others keep each frame's pixel type, so on an integer image (a CT's "
		        "16 bits) their results are rounded to whole numbers and saturated. Put MakeFloat before the first of "
		        "them whose results are fractions (AdjustShiftScale, LinearIntensityMapping, GammaCorrection, Sigmoid, "
		        "Tanh, AddRandomNoise; Clip may come before it), as the CT recipe of docs/pipelines.md does; Smooth "
		        "needs float images on the CPU. None is invertible.",
		        {},
		        {
		            {"NormalizeUniform",
		             "Rescales each channel of each frame linearly from its own minimum and maximum (NaN left out) onto "
		             "[min, max]; a constant channel becomes min. Infinities take part in the range: beside +inf every "
		             "finite value becomes min, beside -inf every value becomes NaN. The result is float.",
		             {{"min", "The value the channel's minimum becomes; finite."},
		              {"max", "The value the channel's maximum becomes; finite."}}},
		            {"NormalizeNormal",
		             "Standardises every channel of every frame to mean 0 and standard deviation 1 (the sample deviation, "
		             "divisor n - 1); a channel whose deviation is 0 becomes 0. NaN is not left out: one NaN makes its "
		             "channel's mean and deviation NaN, and so every value of that channel. The result is float.",
		             {{"keep_background",
		               "true leaves pixels equal to background_value out of the mean and deviation, and keeps their value."},
		              {"background_value", "The background's value for keep_background; finite."}}},
		            {"NormalizePercentile",
		             "Rescales each frame linearly so that the intensity at min_percentile becomes 0 and the one at "
		             "max_percentile becomes 1, the percentiles taken over all channels together (NaN and pixels outside "
		             "the frame's mask left out). The percentile of fraction q is the value of rank floor(q n) (from 0, at "
		             "most n - 1) among the frame's n values in ascending order, q taken in single precision: no "
		             "interpolation (of 10 values, 0.25 takes the third smallest, and 0.9, read as 0.8999999762, the "
		             "ninth). A frame whose two values coincide becomes 0. The result is float.",
		             {{"min_percentile", "The percentile that becomes 0, as a fraction from 0 to 1 (0.01 is the first percentile)."},
		              {"max_percentile", "The percentile that becomes 1, as a fraction from 0 to 1."},
		              {"clamp_values", "true clamps the result to [0, 1]."},
		              {"ignore_zeros", "true leaves pixels of intensity 0 out of the percentiles; they stay 0."}}},
		            {"NormalizeMAD",
		             "Robust standardisation: each selected channel of each frame becomes (x - m) / (1.4826 MAD + 1e-5), "
		             "with m the channel's median and MAD the median of |x - m| (NaN left out, and kept). The median of n "
		             "values is the one of rank floor(n / 2) from 0 in ascending order, without averaging: of 1, 2, 3, 4 it "
		             "is 3. A channel whose median or MAD is infinite is left as it is. The result is float; channels not "
		             "selected keep their values.",
		             {{"selected_channels", "The channel indices to standardise; empty, the default, takes every channel; indices "
		                                    "the frame does not have are passed over."},
		              {"fix_median", "true takes 0 as the median instead of the channel's own."}}},
		            {"AddRandomNoise",
		             "Adds random noise to images and vectors for augmentation: it first draws whether to act "
		             "(probability), then gives every frame noise of strength intensity. Each draw comes from the "
		             "operation's generator, so a seeded operation repeats its noise.",
		             {{"type", "The noise: uniform, gaussian, gamma or shot (required)."},
		              {"intensity",
		               "The strength s of the noise (required); 0 or below adds none. uniform adds U(-s, s); gaussian "
		               "N(0, s^2) (s the standard deviation); shot sqrt(x) s N(0, 1), signal-dependent, never taking a "
		               "value below 0; gamma s X with X ~ Gamma(shape s, scale 1), always positive, of mean s^2 and "
		               "variance s^3."},
		              {"probability", "The probability, 0 to 1, that an item gets noise at all; other values are refused."}}},
		            {"AdjustShiftScale",
		             "Every intensity x becomes (x + shift) / scale, in place, keeping the pixel type (integers round and "
		             "saturate). On an integer image, put MakeFloat before it: (x + 1000) / 2000 of a 16-bit CT leaves "
		             "only 0 and 1. Where rounding changes most values of the integer frames it warns, once a run.",
		             {{"shift", "The shift: one number for every channel, or one per channel (required); finite."},
		              {"scale", "The divisor: one number for every channel, or one per channel (required); finite, not 0."}}},
		            {"BakePhotometricInterpretation",
		             "Makes an inverted display permanent: when the set's display is inverted, every intensity x of its "
		             "one-channel frames becomes (max - x) + min, with the set's extremes, and the invert flag is cleared, "
		             "so the set looks as before. Refuses frames of more than one channel, also when nothing is inverted, and "
		             "a set whose slice and volume views disagree on the flag. The readers set no such flag (a MONOCHROME1 "
		             "DICOM series is read as stored, docs/files.md), so on files read by qvhost it changes nothing.",
		             {}},
		            {"Clip",
		             "Clamps every intensity of images and vectors into [min, max], in place, keeping the pixel type; NaN "
		             "stays NaN, and min above max makes every value max. On an integer image a fractional bound is stored "
		             "rounded half away from zero (max 2.5 stores 3), and a bound beyond the type saturates.",
		             {{"min", "The lower bound (required); finite."}, {"max", "The upper bound (required); finite."}}},
		            {"ConvertToGray",
		             "Replaces an image set whose frames have two channels or more by one of single-channel frames, each "
		             "the mean of its frame's channels, in the same pixel type (integers rounded half away from zero: 3 and 4 "
		             "give 4); a set of one-channel frames passes unchanged.",
		             {}},
		            {"GammaCorrection",
		             "Bends the intensities of every frame along a power curve over the frame's own range: with m and M its "
		             "smallest and largest intensity, x becomes (M - m) ((x - m) / (M - m))^gamma + m, so m and M stay. A "
		             "constant frame, or one holding an infinity, is left as it is, and NaN stays NaN. The frame keeps its "
		             "pixel type: on an integer frame the results are rounded.",
		             {{"gamma", "The exponent (required), finite and above 0: below 1 brightens, above 1 darkens."}}},
		            {"HighPass",
		             "Removes the low frequencies of every frame, in place: x becomes x minus its Gaussian-smoothed value (the "
		             "kernel of Smooth, sigma = h / 2 pixels, the edge values repeated beyond the border), "
		             "stored in the frame's pixel type (an unsigned pixel below its smoothed value becomes 0). Refuses the "
		             "ForceCPU device and frames of more than 4 channels.",
		             {{"half_kernel_size", "The half size of the smoothing kernel, in pixels (required); not negative."}}},
		            {"Invert",
		             "Negates every intensity x of images and vectors, in place: it becomes -x. Signed and float frames "
		             "keep their type (integers saturate: an 8-bit -128 becomes 127); an unsigned frame keeps its pixels "
		             "by storing the type's largest value less v (an 8-bit 0 as 255) under an intensity shift, so that "
		             "its intensities are -x all the same. A MetaImage or NRRD file it is written to holds the values -x, "
		             "in the narrowest signed type that holds them (16 bits for an 8-bit image whose values pass 128); a "
		             "NIfTI file holds the stored pixels in the frame's own type (uint8: 255 - x) with scl_slope 1 and "
		             "scl_inter -255 (the type's largest value), which readers that apply the scaling read as -x.",
		             {}},
		            {"LinearIntensityMapping",
		             "Maps every intensity v of images and vectors to factor v + bias, in place, keeping the pixel type "
		             "(integers round half away from zero and saturate: factor 2 makes an 8-bit 200 255).",
		             {{"factor", "The factor (required)."}, {"bias", "The value added after the factor (required)."}}},
		            {"MakeFloat",
		             "Converts images to float pixels holding their intensities (shift 0, scale 1), keeping their grid; a set "
		             "whose frames all are float, with shift 0 and scale 1, is left as it is. "
		             "The normalisations and MRIBiasFieldGeneration convert by themselves (NormalizeNormal, "
		             "NormalizePercentile and NormalizeMAD with a warning); Smooth and Softmax refuse frames that are not "
		             "float; those that keep the pixel type need it before them on integer images whose results are "
		             "fractions.",
		             {}},
		            {"Sigmoid",
		             "The logistic function 1 / (1 + e^(-scale x)) of every intensity of images and vectors, in place, in "
		             "each frame's own pixel type: an integer frame becomes 0 and 1 (an 8-bit 0 gives 0.5, stored as 1).",
		             {{"scale", "The factor of x; finite."}}},
		            {"Smooth",
		             "Gaussian smoothing of images with a half kernel size per axis (a kernel of 2 h + 1 pixels, a "
		             "fractional h rounded up): the sampled Gaussian exp(-k^2 / (2 sigma^2)) of sigma = h / 2 pixels at "
		             "the kernel's taps k = -h ... h, normalised to sum 1; beyond the border the edge values repeat. "
		             "On the CPU frames must be float (MakeFloat first), and each smoothed axis must be longer than its "
		             "kernel (2 h + 1 pixels).",
		             {{"half_kernel_size", "The half kernel size along x, y, z, or one number for all (required); 0 or more."},
		              {"kernel_size_in_mm", "true reads half_kernel_size in millimetres, each axis over its own spacing (2 mm on a "
		                                    "spacing of 0.5 x 1 x 2 mm is 4, 2 and 1 pixels), instead of pixels."}}},
		            {"Softmax",
		             "Turns the channels of every pixel of float images and vectors into a probability distribution, in "
		             "place: channel c becomes exp(v_c - m) / sum_k exp(v_k - m), m the largest channel value; a one-channel "
		             "frame becomes 1. Unlike the family's others it acts on targets too (processing_policy Everything), "
		             "and it refuses a set with a frame that is not float (\"Input image is not float\"), before any "
		             "change.",
		             {}},
		            {"Tanh",
		             "The hyperbolic tangent tanh(scale x) of every intensity of images and vectors, in place, in each "
		             "frame's own pixel type: an integer frame becomes -1, 0 and 1.",
		             {{"scale", "The factor of x; finite."}}},
		            {"Threshold",
		             "Binarises images and vectors: every value becomes 1 where its intensity is greater than value, else "
		             "0 (NaN gives 0), compared in double precision. Frames keep their pixel type unless to_ubyte is set and "
		             "some frame is not unsigned 8-bit, or a frame has an intensity mapping: then every frame becomes a new "
		             "unsigned 8-bit frame (shift 0, scale 1).",
		             {{"value", "The threshold (required)."}, {"to_ubyte", "true writes unsigned 8-bit frames."}}},
		            {"MRIBiasFieldCorrection",
		             "Removes the bias field (the smooth, multiplicative variation of intensity) of MR images with a "
		             "network: it predicts the field on its own grid, brings it back onto the image's grid and divides the "
		             "image by it (float). The presets' networks do not ship: give a model file in config_path.",
		             {{"config_path", "A preset, GENERIC3D or GENERIC2D (exactly so), or the path of a model file."},
		              {"iterations", "How many times the image is divided by the predicted field and predicted again; the field is the product."},
		              {"field_dimensions",
		               "The grid the field is predicted on, x, y, z; a 0 takes the preset's size on that axis (GENERIC3D "
		               "128 x 128 x 128, GENERIC2D 96 x 96 x 8). Each axis must come to 8 or more, for 2-D images too: a "
		               "model file, which has no size of its own, needs all three given."},
		              {"field_smoothing_half_kernel", "Above 0, the field is smoothed with a Gaussian of that half kernel size in pixels; otherwise not."},
		              {"preserve_mean_intensity", "true rescales the field so that the corrected image keeps the input's mean intensity."},
		              {"output_is_field", "true gives the field instead of the corrected image."}}},
		            {"MRIBiasFieldGeneration",
		             "Synthesises a smooth MR bias field and multiplies it into every channel of every frame, or gives the "
		             "field instead. With g = exp(-(|s (x - c)| / L)^2) of each pixel's world position x, the centre c and "
		             "the axis weights s, the field is g amplitude / (max g - min g) over the frame; multiplied in, each "
		             "channel then gets back its former mean by adding the difference (the means sum the pixels whose "
		             "channels all are finite and divide by the pixel count). Where g is constant over a frame, the frame is "
		             "left as it is (with output_is_field, it becomes 1). Refuses a length scale of 0 or below, a negative "
		             "amplitude, frames of more than 4 channels and weights below 0 or all 0. The result is float.",
		             {{"length_scale_mm", "The width L of the Gaussian, in mm (required)."},
		              {"field_amplitude", "The spread of the field's values (required)."},
		              {"center", "The centre as fractions of the frame's width, height and slice count (required): the pixel position "
		                         "(center_x W, center_y H, center_z D), counted from the first pixel's centre, so 0.5 lies half a "
		                         "pixel beyond the middle of the grid."},
		              {"distance_scaling", "The weight of each axis in the distance to the centre, normalised to mean 1 (required); 0 leaves an axis out."},
		              {"invert_field", "true uses 2 - field instead of the field (required)."},
		              {"output_is_field", "true replaces the frame by the field (shifted so its minimum is at least 0 and its mean at least 1) (required)."}}},
		        }};
	}
} // namespace Quorvane::ML::Registration
