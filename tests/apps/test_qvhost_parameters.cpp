// Operation parameters through qvhost: numbers outside what a parameter lists, texts its converter refuses and keys
// written beside an entry's name are refused on every road with one line naming the key and the value.
#include "ImageFileBytes.h"
#include "QvHostConfigFixture.h"

// Drives qvhost with short YAML entries and checks its exit status, its error text and what it
// prints or writes. Most tests are tables: a row pairs an operation, loader or setting with the
// text expected for it, and a loop takes the rows one at a time. Plain refusals go through
// expectEveryRoadRefuses; the other tests write their input files into the fixture's folder first,
// then call run() or expectRefusal, since the command line names those files. The last test is
// built only when QV_TEST_ENGINE_PLUGIN is defined, because it passes that plugin to qvhost.
TEST_F(QvHostConfig, AValueOutsideWhatAParameterListsFailsEveryRoadNamingKeyAndValue)
{
	const struct
	{
		// The operation's name and its keys form one YAML flow mapping, so a row stays on a single
		// line.
		const char* entry;
		// Numbers and texts are refused in different words. A number gets the list of values with
		// their names, a text gets the spellings the converter takes, and these can differ:
		// processing_policy lists EverythingButLabels for 7 but 'EVERYTHING_BUT_LABELS' for foo.
		// The rows with -1 and 3 lie just outside both ends of padding_mode's range 0 to 2.
		const char* message;
	} cases[] = {
	    // Numbers name the values of every enumeration, those read by name too.
	    {"Pad: {pad_size_x: [1, 1], padding_mode: -1}", "Parameter 'padding_mode': -1 is not one of 0 (Zero), 1 (Mirror), 2 (Clamp)"},
	    {"Pad: {pad_size_x: [1, 1], padding_mode: 3}", "Parameter 'padding_mode': 3 is not one of 0 (Zero), 1 (Mirror), 2 (Clamp)"},
	    {"AxisFlip: {axes: [x], device: 42}",
	     "Parameter 'device': 42 is not one of 0 (ForceCPU), 1 (GPUIfGlImage), 2 (GPUIfOpenGl), 3 (ForceGPU)"},
	    {"SetLabelModality: {modality: 42}",
	     "Parameter 'modality': 42 is not one of 0 (NA), 1 (XRAY), 2 (ULTRASOUND), 3 (CT), 4 (MRI), 5 (PET), 6 (SPECT), 7 (NM), 8 (LABEL), "
	     "9 (DISTANCE), 10 (OCT)"},
	    {"KeypointsFromBlobs: {keypoint_extraction_mode: 7}",
	     "Parameter 'keypoint_extraction_mode': 7 is not one of 0 (Max), 1 (Mean), 2 (Local Max)"},
	    {"AxisFlip: {axes: [x], processing_policy: 7}",
	     "Parameter 'processing_policy': 7 is not one of 0 (EverythingButLabels), 1 (Everything), 2 (OnlyLabels)"},
	    {"AxisFlip: {axes: [x], processing_policy: foo}", "Parameter 'processing_policy': Unknown processing_policy 'foo', supported are "
	                                                      "['EVERYTHING', 'EVERYTHING_BUT_LABELS', 'ONLY_LABELS']"},
	    {"Pad: {pad_size_x: [1, 1], padding_mode: foo}",
	     "Parameter 'padding_mode': Unknown padding mode 'foo', supported are ['Zero', 'Mirror', 'Clamp']"},
	    {"AddRandomNoise: {type: poisson, intensity: 1}",
	     "Parameter 'type': Unknown noise distribution 'poisson', supported are ['uniform', 'gaussian', 'gamma', 'shot']"},
	    // A spacing of 0 leaves the image as it is, with a warning; a negative one is no spacing.
	    {"Resample: {resolution: [-1, 1, 1]}", "Parameter 'resolution' must not be negative, got -1 in [-1, 1, 1]"},
	};
	for (const auto& c : cases)
		expectEveryRoadRefuses(c.entry, c.message);
}

TEST_F(QvHostConfig, ASettingThatNoRunCanUseIsRefusedBeforeAnythingRuns)
{
	// Values that would fail when the operation runs, or be swapped for others, are refused when the file is read,
	// naming the key, the value and what it takes.
	const struct
	{
		// A row breaks one rule and keeps its other keys acceptable, so the message can only come
		// from the key under test. ImageMatting shows it: kernel_size 0 comes with epsilon 0.01,
		// and epsilon -1 comes with kernel_size 5.
		const char* entry;
		// The wording carries the exact limit: blob_radius must be above 0, so 0 itself is
		// refused, while half_kernel_size must only not be negative. Some operations word the
		// refusal themselves without naming the key, as for dilation_range [3, 1], whose lower end
		// exceeds its upper one.
		const char* message;
	} cases[] = {
	    {"BlobsFromKeypoints: {blob_radius: 2, blob_radius_units: Fraction}",
	     "Parameter 'blob_radius_units': BlobsFromKeypointsOperation only supports blob radius units of Voxel or MM, got Fraction"},
	    {"AddRandomNoise: {type: gaussian, intensity: 1, probability: 1.5}", "Parameter 'probability' must lie between 0 and 1, got 1.5"},
	    {"ImageMatting: {img_size: 0, kernel_size: 0, epsilon: 0.01}", "Parameter 'kernel_size' must be at least 1, got 0"},
	    {"ImageMatting: {img_size: 0, kernel_size: 5, epsilon: -1}", "Parameter 'epsilon' must be a finite number, not negative, got -1"},
	    {"ConvolutionalCRF: {radius: 0}", "Parameter 'radius' must be at least 1, got 0"},
	    {"ConvolutionalCRF: {smooth_weight: -1}", "Parameter 'smooth_weight' must be a finite number, not negative, got -1"},
	    {"ConvolutionalCRF: {downsampling: 3}", "Parameter 'downsampling' must be an even number, 0 or more (0 for none), got 3"},
	    {"HighPass: {half_kernel_size: -1}", "Parameter 'half_kernel_size' must not be negative, got -1"},
	    {"RandomInvert: {probability: 1.5}", "Parameter 'probability' must lie between 0 and 1, got 1.5"},
	    {"RandomAxisFlip: {axes: [x], probability: -0.5}", "Parameter 'probability' must lie between 0 and 1, got -0.5"},
	    {"RandomMRIBiasFieldGeneration: {center_beta_dist_params: [1, 1], field_amplitude_random_range: [0.2, 0.5], "
	     "length_scale_mm_random_range: [50, 400], distance_scaling_random_range: [0.5, 1], invert_probability: 1.5, "
	     "output_is_field: false}",
	     "Inversion probability has to be in [0..1]"},
	    {"RandomMRIBiasFieldGeneration: {center_beta_dist_params: [0, 1], field_amplitude_random_range: [0.2, 0.5], "
	     "length_scale_mm_random_range: [50, 400], distance_scaling_random_range: [0.5, 1], invert_probability: 0, "
	     "output_is_field: false}",
	     "Beta distribution parameters have to be positive"},
	    {"RandomCutOut: {cutout_size_lower: [1, 1, 1], cutout_size_upper: [2, 2, 2], cutout_value_range: [0, 1], "
	     "cutout_number_range: [-2, -1]}",
	     "Parameter 'cutout_number_range' must not be negative, got [-2, -1]"},
	    {"RandomAddDegradedLabelAsChannel: {blob_radius: 2, dilation_range: [3, 1]}", "Invalid range for dilation"},
	    {"RandomPolyCrop: {number_range: [5, 10], min_radius: 2}", "Got minRadius = 2 while it must be less than 1.7320508075688772"},
	    {"BlobsFromKeypoints: {blob_radius: 0}", "Parameter 'blob_radius' must be a finite number above 0, got 0"},
	    {"BlobsFromKeypoints: {blob_radius: -2, blob_radius_units: Voxel}",
	     "Parameter 'blob_radius' must be a finite number above 0, got -2"},
	    {"OrientedROISampler: {roi_size: [4, 4, 4], roi_spacing: [1, 1, 1], sample_from_labels_proportion: 1.5}",
	     "Parameter 'sample_from_labels_proportion' must lie between 0 and 1, got 1.5"},
	    {"OneHot: {num_channels: 0}", "Parameter 'num_channels' must be at least 1, got 0"},
	    {"GenerateRandomKeypoints: {num_channels: 0}", "Parameter 'num_channels' must be at least 1, got 0"},
	    {"GenerateRandomKeypoints: {num_points: -1}", "Parameter 'num_points' must not be negative, got -1"},
	};
	for (const auto& c : cases)
		expectEveryRoadRefuses(c.entry, c.message);
}

TEST_F(QvHostConfig, AResampleResolutionSaysWhatEachAxisGets)
{
	// Two numbers leave a volume's slice spacing unsaid: refused on every road, not spaced at 1 mm unasked.
	expectEveryRoadRefuses(
	    "Resample: {resolution: [2, 2]}",
	    "[ML.ResampleOperation] 'resolution' [2, 2] gives two spacings for a volume of three axes (spacing 1 x 1 x 2.5): "
	    "give three numbers, such as [2, 2, 2.5] to keep the slice spacing, or one for every axis");

	// One number spaces every axis; two space a plane, whose slice axis is never resampled; three each their own.
	writeBytes("plane.mha", "12 12 1", std::vector<unsigned char>(144, 9));
	// An image of one row is a plane too, as a MetaImage of one row or a NIfTI file of two axes (dim[0] 2) holds it.
	writeBytes("row.mha", "10 1 1", std::vector<unsigned char>(10, 9));
	// Binary mode matters because the extent 10 is also the byte of a newline, which a text stream
	// may expand on some platforms, shifting everything after it.
	std::ofstream(path("row.nii"), std::ios::binary) << niftiFile({10, 1}, 2, 8, std::string(10, char(9)));
	const struct
	{
		const char* resolution;
		// A std::string, because path() and example() build the name at run time and the row has
		// to own it.
		std::string image;
		// The expected size follows from keeping the extent. The phantom's 8 slices at 2.5 mm
		// cover 20 mm, so a spacing of 2 gives 10 slices, and keeping 2.5 leaves 8. The trailing
		// newline is part of the match: "DimSize = 6 6" must end there, so a header with a third
		// axis fails.
		const char* size;
		// An axis of one sample keeps its spacing: the rows of 10 x 1 asked for 2 and 2 end with 2
		// and 1.
		const char* spacing;
	} taken[] = {
	    {"2", example("phantom.mha"), "DimSize = 12 12 10\n", "ElementSpacing = 2 2 2\n"},
	    {"[2, 2, 2.5]", example("phantom.mha"), "DimSize = 12 12 8\n", "ElementSpacing = 2 2 2.5\n"},
	    {"[2, 2]", path("plane.mha"), "DimSize = 6 6\n", "ElementSpacing = 2 2\n"},
	    {"[2, 2]", path("row.mha"), "DimSize = 5 1\n", "ElementSpacing = 2 1\n"},
	    {"[2, 2]", path("row.nii"), "DimSize = 5 1\n", "ElementSpacing = 2 1\n"},
	};
	for (const auto& c : taken)
	{
		// The assertions below print only error text or a header, so the trace adds the resolution
		// being tried.
		SCOPED_TRACE(c.resolution);
		// The stream is a temporary, closed at the end of this statement, so the file is complete
		// before run() reads it. Opening it again truncates what the previous row wrote.
		std::ofstream(path("resample.yaml")) << "- Resample: {resolution: " << c.resolution << "}\n";
		const Result r =
		    run({"run-sequence", path("resample.yaml"), "--field", "image=" + c.image, "--out", "image=" + path("resampled.mha")});
		// Stops the test on failure, since resampled.mha could still be the previous row's result
		// and would be read as this one's.
		ASSERT_EQ(r.status, 0) << r.err;
		// An accepted resolution must also pass without any warning.
		EXPECT_EQ(r.err, "");
		const std::string out = readFile(path("resampled.mha"));
		// Only the start of the file is printed, because voxel data follows the text header.
		EXPECT_NE(out.find(c.size), std::string::npos) << out.substr(0, 300);
		EXPECT_NE(out.find(c.spacing), std::string::npos) << out.substr(0, 300);
	}

	// describe says what the numbers mean.
	const Result described = run({"describe", "Resample"});
	ASSERT_EQ(described.status, 0) << described.err;
	EXPECT_NE(described.out.find("one number gives"), std::string::npos) << described.out;
	EXPECT_NE(described.out.find("two numbers give x and y of 2-D images and are refused for a volume"), std::string::npos)
	    << described.out;
}

TEST_F(QvHost, ATextThatAConverterRefusesIsLoggedOnceAndNeverAsUnexpected)
{
	const struct
	{
		const char* entry;
		// The whole log line with level and logger name. The logger differs by key: padding_mode
		// is reported under ML.PadOperation, processing_policy under ML.Operation.
		const char* line;
	} cases[] = {
	    {"Pad: {pad_size_x: [1, 1], padding_mode: foo}",
	     "[ERROR] ML.PadOperation: Parameter 'padding_mode': Unknown padding mode 'foo', supported are ['Zero', 'Mirror', 'Clamp']"},
	    {"AxisFlip: {axes: [x], processing_policy: foo}",
	     "[ERROR] ML.Operation: Parameter 'processing_policy': Unknown processing_policy 'foo', supported are ['EVERYTHING', "
	     "'EVERYTHING_BUT_LABELS', 'ONLY_LABELS']"},
	};
	for (const auto& c : cases)
	{
		std::ofstream(path("sequence.yaml")) << "preprocessing:\n  - " << c.entry << "\n";
		const Result r = run({"--verbose", "run-sequence", path("sequence.yaml"), "--field", "image=" + example("phantom.mha")});
		EXPECT_EQ(r.status, 1) << c.entry;
		const std::vector<std::string> all = lines(r.err);
		// Compares complete lines, so the same message inside a longer line is not counted, while
		// a second identical log line makes the count 2 and fails.
		EXPECT_EQ(std::count(all.begin(), all.end(), std::string(c.line)), 1) << c.entry << ": " << r.err;
		EXPECT_EQ(r.err.find("Unexpected error"), std::string::npos) << c.entry << ": " << r.err;
	}
}

// An operation that configures another with its keys (a random operation its twin, a label sampler its fallback)
// has both warn of a key neither reads: the user reads it once, as every warning that repeats.
TEST_F(QvHost, AWarningIsPrintedOnceARun)
{
	for (const char* entry : {"RandomAxisFlip: {axes: [x], probability: 0.5, colour: red}",
	                          "LabelROISampler: {roi_size: [4, 4, 2], labels_values: [40], colour: red}"})
	{
		std::ofstream(path("sequence.yaml")) << "preprocessing:\n  - " << entry << "\n";
		const Result r = run({"run-sequence", path("sequence.yaml"), "--field", "image=" + example("phantom.mha"), "--target",
		                      "label=" + example("phantom.mha")});
		// A key that nothing reads is only warned of; the sequence still runs to success.
		EXPECT_EQ(r.status, 0) << entry << ": " << r.err;
		// Comparing the entire error output, not searching it, is what catches a repeated warning
		// or any additional line.
		EXPECT_EQ(r.err, "qvhost: warning: Parameter 'colour' was specified but not used during the configuration of the operation.\n")
		    << entry;
	}
}

TEST_F(QvHost, ALoaderDescribesEveryKeyItReadsAndWarnsOfNoneOfThem)
{
	const struct
	{
		const char* loader;
		std::vector<std::string> keys;
	} cases[] = {
	    {"preprocess", {"operation_sequence", "num_parallel_calls", "exec_phase"}},
	    {"memory_cache", {"lazy", "greedy"}},
	    {"disk_cache", {"lazy", "greedy"}},
	};
	for (const auto& c : cases)
	{
		const Result r = run({"describe", c.loader});
		ASSERT_EQ(r.status, 0) << r.err;
		for (const std::string& key : c.keys)
			EXPECT_NE(r.out.find("\n  " + key + " "), std::string::npos) << c.loader << " " << key << ":\n" << r.out;
	}
	// Read, so not warned of as unused.
	std::ofstream(path("list.txt")) << "#image\n" << example("phantom.mha") << "\n";
	// Sets keys of both the cache and the preprocess loader, so one run shows whether either
	// reports a key it reads as unused.
	std::ofstream(path("pipeline.yaml"))
	    << "loaders_configuration:\n  - datalist:\n      path: list.txt\n"
	       "  - memory_cache:\n      greedy: true\n"
	       "  - preprocess:\n      num_parallel_calls: 2\n      operation_sequence:\n        - AxisFlip: {axes: [x]}\n";
	const Result r = run({"run-pipeline", path("pipeline.yaml")});
	ASSERT_EQ(r.status, 0) << r.err;
	// The list holds one row under the column image, hence one item with one image.
	EXPECT_EQ(r.out, "item 0: image (image, 1 frame)\n1 item\n");
	// Looks for the one phrase instead of requiring empty output, so other messages do not fail
	// the test.
	EXPECT_EQ(r.err.find("was specified but not used"), std::string::npos) << r.err;
}

#ifdef QV_TEST_ENGINE_PLUGIN
TEST_F(QvHost, AKeyWrittenBesideAModelsSplitOrRecombineEntryIsNamed)
{
	// The edited model is written into the test's folder, so affine.txt is put beside it there.
	fs::copy_file(example("models/affine.txt"), folder / "affine.txt");
	const std::string model = readFile(example("models/affine_v8.yaml"));
	const struct
	{
		// The line inside the operation's block after which the stray key goes. It must occur in
		// the example model, and its first occurrence is used.
		const char* after;
		const char* name;
		const char* what;
	} cases[] = {
	    {"    padding_mode: Mirror\n", "SplitIntoPatches", "pre"},
	    {"    device: ForceCPU\n", "RecombinePatches", "post"},
	};
	for (const auto& c : cases)
	{
		// Starts again from the unedited model, so a row never carries the previous row's stray
		// key.
		std::string text = model;
		// The position just past the matched line is the start of the next one. Two spaces against
		// the block's four end the block, which makes phase a sibling of the operation's name and
		// not one of its keys.
		text.insert(text.find(c.after) + std::string(c.after).size(), "  phase: training\n");
		std::ofstream(path("model.yaml")) << text;
		// Taken after model.yaml is written and before qvhost runs, so the listing holds the
		// inputs and nothing the run could produce.
		const std::vector<std::string> inputs = files();
		expectRefusal({"--plugin", QV_TEST_ENGINE_PLUGIN, "run-algorithm", "ML.MachineLearningModel", "--param",
		               "configPath=" + path("model.yaml"), "--in", example("phantom.mha"), "--out", path("out.mha")},
		              std::string("The ") + c.what + "-processing operation '" + c.name +
		                  "' could not be configured: 'phase' is written beside '" + c.name +
		                  "' instead of inside its block: indent it below '" + c.name + ":', with its other keys\n",
		              inputs, c.name);
	}
}
#endif
