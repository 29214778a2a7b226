// The reference texts of the family "operations/intensity" (see ml/registration/Reference.h).
#include "ml/registration/Reference.h"

namespace Quorvane::ML::Registration
{
	ReferenceGroup intensityOperationTexts()
	{
		return {"operations/intensity",
		        "Operations on pixel values (ml/operations/intensity). By default they act on every field not marked as "
		        "a target (processing_policy EverythingButLabels): an unmarked label column would be rescaled like an "
		        "image, so mark it with MarkAsTarget first. Most give float images; none is invertible.",
		        {},
		        {
		            {"NormalizeUniform",
		             "Rescales each channel of each frame linearly from its own minimum and maximum (NaN left out) onto "
		             "[min, max]; a constant channel becomes min. The result is float.",
		             {{"min", "The value the channel's minimum becomes; finite."},
		              {"max", "The value the channel's maximum becomes; finite."}}},
		            {"NormalizeNormal",
		             "Standardises every channel of every frame to mean 0 and standard deviation 1 (the sample deviation, "
		             "divisor n - 1); a channel whose deviation is 0 becomes 0. The result is float.",
		             {{"keep_background",
		               "true leaves pixels equal to background_value out of the mean and deviation, and keeps their value."},
		              {"background_value", "The background's value for keep_background; finite."}}},
		            {"NormalizePercentile",
		             "Rescales each frame linearly so that the intensity at min_percentile becomes 0 and the one at "
		             "max_percentile becomes 1, the percentiles taken over all channels together (NaN and pixels outside "
		             "the frame's mask left out). A frame whose two values coincide becomes 0. The result is float.",
		             {{"min_percentile", "The percentile that becomes 0, as a fraction from 0 to 1 (0.01 is the first percentile)."},
		              {"max_percentile", "The percentile that becomes 1, as a fraction from 0 to 1."},
		              {"clamp_values", "true clamps the result to [0, 1]."},
		              {"ignore_zeros", "true leaves pixels of intensity 0 out of the percentiles; they stay 0."}}},
		            {"NormalizeMAD",
		             "Robust standardisation: each selected channel of each frame becomes (x - m) / (1.4826 MAD + 1e-5), "
		             "with m the channel's median and MAD the median of |x - m| (NaN left out, and kept). The result is float.",
		             {{"selected_channels", "The channel indices to standardise; empty, the default, takes every channel."},
		              {"fix_median", "true takes 0 as the median instead of the channel's own."}}},
		        }};
	}
} // namespace Quorvane::ML::Registration
