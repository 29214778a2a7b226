// What an operation says when it fails or warns, as the user sees it at the command line: the fields, types and
// limits it found, and what it takes instead.
#include "QvHostFixture.h"

#include <cstdint>
#include <cstring>

// Table-driven: each case writes a one-operation sequence, runs it through run-sequence and
// compares the exit status and stderr. No case asks for an output file, so nothing is said here
// about the pixels that result.
TEST_F(QvHost, AFailureOrWarningNamesWhatItFoundAndWhatItTakes)
{
	writeBytes("bytes.mha", "4 4 1", std::vector<unsigned char>(16, 3));
	writeImage<float>("floats.mha", "4 4 1", std::vector<float>(16, 0.5f));
	// Three slices make z the one axis that a kernel of 2 x 1 + 1 = 3 pixels is not shorter than;
	// x and y, with 4 pixels, would still take it.
	writeImage<float>("small.mha", "4 4 3", std::vector<float>(48, 1.0f));
	std::vector<unsigned char> left(16, 0), right(16, 0);
	// Pixels count as x + 4 y, so left marks (1, 1) and right marks (2, 2). Each map holds a
	// single pixel of label 1, the value the CropAroundLabelMap cases ask for.
	left[5] = right[10] = 1;
	writeBytes("left.mha", "4 4 1", left);
	writeBytes("right.mha", "4 4 1", right);
	// The leading '=' lets a case put any field name in front: "a" + floats becomes the argument
	// a=<path of floats.mha>.
	const std::string bytes = "=" + path("bytes.mha"), floats = "=" + path("floats.mha");
	const struct
	{
		const char* what;
		const char* sequence;
		std::vector<std::string> inputs;
		// A warning alone leaves the status at 0, as with the blanks in the formula; the swap case
		// both warns and fails, so it expects 1.
		int status;
		std::vector<std::string> said; ///< each on stderr
	} cases[] = {
	    {"fields of two pixel types",
	     "- MergeAsChannels: {apply_to: [a, b], output_field: ab}",
	     {"--field", "a" + bytes, "--field", "b" + floats},
	     1,
	     {"MergeChannelsAlgorithm failed. The fields must hold one pixel type: 'a' holds UByte (unsigned 8-bit) pixels, 'b' Float "
	      "(32-bit float) pixels; convert them first (MakeFloat makes both float)."}},
	    {"blanks between terms",
	     "- ImageMath: {formula: \"y = a + a\", meta_data_from: a}",
	     {"--field", "a" + floats},
	     0,
	     {"qvhost: warning: ImageMathOperation does not support data item fields with white spaces for variables. Here the blanks only "
	      "separate terms and are removed: the formula reads 'y=a+a'."}},
	    {"two images and no target",
	     "- SwapImageAndLabels: {}",
	     {"--field", "a" + floats, "--field", "b" + floats},
	     1,
	     {"qvhost: warning: More than 2 images specified - only considering the first two. The field 'b' is left as it is",
	      "No image/label could be swapped - check your DataItem. It needs an image field and a target field (as run-sequence --target "
	      "reads one), or two fields named in apply_to; its image fields that are no target: 'a', 'b'; its targets: none."}},
	    {"a device the filter has no path for",
	     "- HighPass: {half_kernel_size: 1, device: ForceCPU}",
	     {"--field", "a" + floats},
	     1,
	     {"[ML.HighPassOperation] HighPass was forced to run on CPU but is not implemented for that yet. It runs with 'device' left out "
	      "(GPUIfOpenGl) or set to GPUIfGlImage or ForceGPU."}},
	    {"two label maps",
	     "- CropAroundLabelMap: {label_values: [1], reorder: false, apply_to: [left]}",
	     {"--target", "left=" + path("left.mha"), "--target", "right=" + path("right.mha")},
	     1,
	     {"Too many label maps were present: the fields 'left', 'right' all have label modality, and it crops around exactly one, whatever "
	      "apply_to names; give the others as plain images (run-sequence --field, not --target, and no SetLabelModality on them)"}},
	    {"the same map beside a plain image",
	     "- CropAroundLabelMap: {label_values: [1], reorder: false}",
	     {"--target", "left=" + path("left.mha"), "--field", "right=" + path("right.mha")},
	     0,
	     {}},
	    {"a kernel as large as the image",
	     "- Smooth: {half_kernel_size: 1, device: ForceCPU}",
	     {"--field", "a=" + path("small.mha")},
	     1,
	     {"Kernel size is too large, please decrease it. The kernel along z of 3 pixels (2 x 1 + 1) must be shorter than that axis of "
	      "frame 0, of 4 x 4 x 3 pixels: the half kernel size along z may be 0 pixels at most."}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		// The stream is a temporary, closed at the end of this statement, so the sequence is fully
		// on disk before run reads it. Every case overwrites the same file.
		std::ofstream(path("said.yaml")) << c.sequence << "\n";
		std::vector<std::string> args = {"run-sequence", path("said.yaml")};
		args.insert(args.end(), c.inputs.begin(), c.inputs.end());
		const Result r = run(args);
		// EXPECT rather than ASSERT, so a wrong status still lets the texts and the remaining
		// cases be checked.
		EXPECT_EQ(r.status, c.status) << r.err;
		// Each text is searched for anywhere in stderr, so further output does not fail a case. An
		// empty list checks the status alone.
		for (const std::string& text : c.said)
			EXPECT_NE(r.err.find(text), std::string::npos) << text << "\n" << r.err;
	}
}

TEST_F(QvHost, SectionsOfASequenceFileAreNamedWhenNoneIsChosen)
{
	// A file of named lists, none of whose names holds "processing": each road names them, and takes the one chosen.
	std::ofstream(path("two.yaml")) << "first:\n  - Pad: {pad_size_x: [1, 1]}\nsecond:\n  - Clip: {min: 0, max: 1}\n";
	const std::string image = example("phantom.mha");
	// Listed after two.yaml is written, so the list both refusals are given already includes it.
	const std::vector<std::string> inputs = files();
	expectRefusal({"run-sequence", path("two.yaml"), "--field", "image=" + image},
	              "'" + path("two.yaml") +
	                  "' has no section whose name contains 'processing' (its sections: first, second); choose one with "
	                  "--section NAME",
	              inputs, "run-sequence");
	// Unlike run-sequence, which looks for a name containing 'processing', this road names the
	// section 'preprocessing' outright and points to a parameter instead of an option, hence the
	// different message.
	expectRefusal({"run-algorithm", "ML.OperationsSequence", "--param", "configPath=" + path("two.yaml"), "--in", image},
	              "'" + path("two.yaml") +
	                  "' has no section 'preprocessing' (its sections: first, second; choose one with the parameter section)",
	              inputs, "ML.OperationsSequence");
	// The two roads choose different sections, second here and first below, so both lists of the
	// file are run.
	const Result chosen = run({"run-sequence", path("two.yaml"), "--section", "second", "--field", "image=" + image});
	EXPECT_EQ(chosen.status, 0) << chosen.err;
	const Result byParameter = run(
	    {"run-algorithm", "ML.OperationsSequence", "--param", "configPath=" + path("two.yaml"), "--param", "section=first", "--in", image});
	EXPECT_EQ(byParameter.status, 0) << byParameter.err;
}

TEST_F(QvHost, TheCtRecipeKeepsTheWindowWithMakeFloatAndWarnsWithout)
{
	// 16-bit Hounsfield units, windowed to [-1000, 1000] and brought to [0, 1]: in 16 bits only 0 and 1 remain, and the
	// run says so once.
	writeImage<int16_t>("ct.mha", "4 2 1", {-2000, -400, -150, 0, 40, 350, 999, 3000});
	const std::string window = "- Clip: {min: -1000, max: 1000}\n";
	// The shift is added before the scale divides: -400 gives (-400 + 1000) / 2000 = 0.3, and 40
	// gives 1040 / 2000 = 0.52.
	const std::string scale = "- AdjustShiftScale: {shift: [1000], scale: [2000]}\n";
	const struct
	{
		const char* what;
		std::string sequence;
		bool warns;
		const char* type;
		// Left empty, the pixel comparison is skipped and only the status, the warning and the
		// element type are checked.
		std::vector<float> values;
	} cases[] = {
	    {"without MakeFloat", window + scale, true, "ElementType = MET_SHORT", {}},
	    {"with MakeFloat",
	     window + "- MakeFloat: {}\n" + scale,
	     false,
	     "ElementType = MET_FLOAT",
	     {0.0f, 0.3f, 0.425f, 0.5f, 0.52f, 0.675f, 0.9995f, 1.0f}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		std::ofstream(path("ct.yaml")) << c.sequence;
		// Both cases write the same output, so the earlier one goes first; otherwise a run that
		// wrote nothing could pass on the previous result. Removing a file that does not exist is
		// no error.
		fs::remove(path("out.mha"));
		const Result r = run({"run-sequence", path("ct.yaml"), "--field", "image=" + path("ct.mha"), "--out", "image=" + path("out.mha")});
		// ASSERT ends the test here, since without a successful run there is no output worth
		// reading.
		ASSERT_EQ(r.status, 0) << r.err;
		// The 75 % is 6 of the 8 values: after the window only -2000 and 3000 land on whole
		// numbers, 0 and 1, while the six between them, such as 0.3 and 0.9995, are changed by
		// rounding.
		const std::string warning =
		    "qvhost: warning: AdjustShiftScale keeps the pixel type, and rounding to Short (signed 16-bit) changes 75 % "
		    "of the values: the results, from 0 to 1, are stored as whole numbers. Put MakeFloat before it to keep them.";
		// Compared with the flag in both directions: the warning must appear without MakeFloat and
		// must be absent with it.
		EXPECT_EQ(r.err.find(warning) != std::string::npos, c.warns) << r.err;
		const std::string written = readFile(path("out.mha"));
		EXPECT_NE(written.find(c.type), std::string::npos) << written.substr(0, 200);
		if (!c.values.empty())
		{
			// In a MetaImage file with local data the pixels start right after this line, so
			// everything behind the marker is taken as pixel data.
			const std::string marker = "ElementDataFile = LOCAL\n";
			ASSERT_NE(written.find(marker), std::string::npos);
			const std::string data = written.substr(written.find(marker) + marker.size());
			// Must hold before the copy below: eight floats are 32 bytes, and a longer block would
			// be written past the end of got.
			ASSERT_EQ(data.size(), c.values.size() * sizeof(float));
			std::vector<float> got(c.values.size());
			// Copied rather than cast, because the bytes inside a string need not be aligned for
			// float.
			std::memcpy(got.data(), data.data(), data.size());
			for (size_t i = 0; i < got.size(); ++i)
				EXPECT_NEAR(got[i], c.values[i], 1e-6) << i;
		}
	}
}
