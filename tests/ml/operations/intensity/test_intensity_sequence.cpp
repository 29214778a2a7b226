// The intensity operations created by name from a sequence file and run on image files, as qvhost does.
#include "ml/fixtures/IntensityTestUtils.h"
#include "ml/fixtures/TempFolder.h"

#include "host/imaging/io/MetaImage.h"
#include "ml/framework/SequenceRunner.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

// The steps are chained, so each one works on the previous one's output, and an error in any of
// them shows up in the last values. The notes beside the steps trace the four pixels.
TEST(IntensitySequence, EveryOperationRunsFromASequenceFile)
{
	initialisedPlugin();
	TempFolder folder;
	ASSERT_TRUE(MetaImage::save(*setOf(makeImage(PixelType::Float, 4, 1, 1, 1, {-3, -1, 3, 9})), folder.file("in.mhd")));
	const std::string sequence = folder.file("sequence.yaml");
	// The temporary stream is destroyed at the end of this statement, which closes the file before
	// the runner reads it. A named stream still open at that point could leave the text in its
	// buffer.
	std::ofstream(sequence) << "processing:\n"
	                           "  - AdjustShiftScale:\n"
	                           "      adjust_shift: [1]\n" // (x + 1) / 2: -1 0 2 5
	                           "      scale: [2]\n"
	                           "  - Clip:\n" // 0 0 2 4
	                           "      min: 0\n"
	                           "      max: 4\n"
	                           "  - GammaCorrection:\n" // 0 0 1 4
	                           "      gamma: 2\n"
	                           "  - Invert\n" // 0 0 -1 -4
	                           "  - AddRandomNoise:\n"
	                           "      type: shot\n"
	                           "      intensity: 0\n"
	                           "  - NormalizeUniform:\n" // 1 1 0.75 0
	                           "      min: 0\n"
	                           "      max: 1\n"
	                           "  - NormalizePercentile:\n" // zeros left out of the range 0.75..1, then rescaled: 1 1 0 -3
	                           "      min_percentile: 0\n"
	                           "      max_percentile: 1\n"
	                           "      ignore_zeros: true\n"
	                           "  - NormalizeMAD:\n" // median 1, MAD 1: 0 0 -1/s -4/s
	                           "      fix_median: false\n";
	const Status status = runSequenceOnFiles(sequence, {{"image", folder.file("in.mhd")}}, {{"image", folder.file("out.mhd")}});
	ASSERT_EQ(status.code, 0) << status.message.value_or("");
	const auto out = MetaImage::load(folder.file("out.mhd"));
	ASSERT_TRUE(out);
	// The deviations from the median 1 are 0 0 1 4, and the MAD of 1 is the upper of the two
	// middle ones. The fma rounds only once, in float, giving s of about 1.48261, so the last
	// pixel ends near -2.698.
	const double s = double(std::fma(1.0f, 1.4826f, 1e-5f));
	expectValues(stored(*out->get(0)), {0, 0, -1 / s, -4 / s}, 1e-6);

	// HighPass with h = 1 on -3 -1 3 9: x − (x + e^−2 (left + right)) / (1 + 2e^−2), the ends repeated.
	std::ofstream(sequence) << "processing:\n  - HighPass:\n      half_kernel_size: 1\n";
	// The input file can be read again because each run writes to a separate output file.
	ASSERT_EQ(runSequenceOnFiles(sequence, {{"image", folder.file("in.mhd")}}, {{"image", folder.file("hp.mhd")}}).code, 0);
	// At the left end the missing neighbour is -3 itself: -3 - (-3 + w * (-3 - 1)) / (1 + 2w) is
	// about -0.213.
	const double x[] = {-3, -1, 3, 9}, w = std::exp(-2.0);
	std::vector<double> expected;
	for (int i = 0; i < 4; ++i)
		expected.push_back(x[i] - (x[i] + w * (x[std::max(i - 1, 0)] + x[std::min(i + 1, 3)])) / (1 + 2 * w));
	expectValues(stored(*MetaImage::load(folder.file("hp.mhd"))->get(0)), expected, 1e-5);

	// A configuration that fails stops the sequence and writes nothing.
	std::ofstream(sequence) << "processing:\n  - GammaCorrection:\n      gamma: -1\n";
	// The output has a name no earlier run used, so a file found there could only come from this
	// one.
	EXPECT_NE(runSequenceOnFiles(sequence, {{"image", folder.file("in.mhd")}}, {{"image", folder.file("none.mhd")}}).code, 0);
	EXPECT_FALSE(MetaImage::load(folder.file("none.mhd")));
}
