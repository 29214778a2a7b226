// qvhost run as a separate process, the way a user runs it; the plug-in is found beside the executable.
#include "QvHostFixture.h"
#include <gtest/gtest-spi.h>
#include <functional>
#include <map>

TEST_F(QvHost, FindsItsLibrariesBesideItselfWhereALibraryWrapsDlopen)
{
	// A sanitizer's runtime, or a preloaded library, that wraps dlopen makes itself the caller whose run path a bare
	// name is looked up by: qvhost's code and the GL library are still found beside the executable.
	const Result plain = run({"info"});
	const Result wrapped = run({"info"}, withPreload({}));
	ASSERT_EQ(wrapped.status, 0) << wrapped.err;
	EXPECT_EQ(wrapped.out.substr(0, wrapped.out.find('\n')), plain.out.substr(0, plain.out.find('\n')));
	EXPECT_EQ(wrapped.out.find("the GL library cannot be loaded"), std::string::npos) << wrapped.out;
}

TEST_F(QvHost, InfoListsThePluginFoundBesideTheExecutable)
{
	const Result r = run({"info"});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_NE(r.out.find("Quorvane.ML"), std::string::npos);
	EXPECT_NE(r.out.find("Plugin for executing machine learning models on medical images"), std::string::npos);
	// Stream and Graph are host libraries, which the plug-in links, not plug-ins.
	EXPECT_NE(r.out.find("dependencies: Quorvane.Stream (host library), Quorvane.Graph (host library)\n"), std::string::npos) << r.out;
	// The GL renderer, or why there is none.
	EXPECT_TRUE(r.out.rfind("OpenGL: ", 0) == 0 && r.out.find('\n') > 8) << r.out;
	EXPECT_EQ(run({"info"}, "QUORVANE_NO_GL=1").out.rfind("OpenGL: no GL: ", 0), 0u);
	EXPECT_TRUE(r.err.empty()) << r.err;
	// Which device the GPU-if settings take: a software rasteriser only when QUORVANE_GL_SOFTWARE=1 chooses it.
	const std::string firstLine = r.out.substr(0, r.out.find('\n'));
	if (firstLine.rfind("OpenGL: software renderer", 0) == 0)
	{
		EXPECT_EQ(firstLine, "OpenGL: software renderer (Mesa), no GPU; the GPU-if device settings run on the CPU "
		                     "(QUORVANE_GL_SOFTWARE=1 makes them use it)");
		const std::string chosen = run({"info"}, "QUORVANE_GL_SOFTWARE=1").out;
		EXPECT_EQ(chosen.substr(0, chosen.find('\n')),
		          "OpenGL: software renderer (Mesa), no GPU; QUORVANE_GL_SOFTWARE=1 makes the GPU-if device settings use it");
	}
	else if (firstLine.rfind("OpenGL: no GL", 0) != 0)
	{
		EXPECT_NE(firstLine.find("; the GPU-if device settings use it"), std::string::npos) << firstLine;
	}

	// An explicit plug-in path and the environment variable lead to the same library.
	EXPECT_EQ(run({"--plugin", QV_ML_PLUGIN_FILE, "info"}).out, r.out);
	EXPECT_EQ(run({"info"}, "QUORVANE_PLUGIN_PATH=" + quote(fs::path(QV_ML_PLUGIN_FILE).parent_path().string())).out, r.out);
}

TEST_F(QvHost, CatalogueListsEachKind)
{
	const Result all = run({"catalogue"});
	ASSERT_EQ(all.status, 0) << all.err;
	std::vector<std::string> headings;
	for (const std::string& line : lines(all.out))
		if (!line.empty() && line[0] != ' ')
			headings.push_back(line.substr(0, line.find(' ')));
	EXPECT_EQ(headings, (std::vector<std::string>{"algorithms", "operations", "readers", "loaders", "predicates", "metrics", "components",
	                                              "display-handlers", "commands"}));

	const Result handlers = run({"catalogue", "display-handlers"});
	ASSERT_EQ(handlers.status, 0);
	EXPECT_EQ(lines(handlers.out),
	          (std::vector<std::string>{"ML::KeypointSetDisplayHandler", "ML::BoundingBoxDisplayHandler", "ML::DataItemDisplayHandler"}));

	// What the plug-in's registration tables hold, in their order; the host's own components are not the plug-in's.
	const Result components = run({"catalogue", "components"});
	EXPECT_EQ(lines(components.out),
	          (std::vector<std::string>{"ReferenceImageDataComponent", "TargetTag", "ProcessingRecordComponent", "InversionComponent",
	                                    "PatchesFromImageDataComponent", "PaddingDoneDataComponent"}));

	const Result commands = run({"catalogue", "commands"});
	EXPECT_EQ(lines(commands.out),
	          (std::vector<std::string>{"run-sequence\trun an operation sequence on files", "run-pipeline\tpull the items of a data pipeline"}));

	const Result algorithms = run({"catalogue", "algorithms"});
	EXPECT_NE(algorithms.out.find("ML.KeypointSetIo\tIO;Machine Learning;KeypointSet File"), std::string::npos);

	const Result operations = run({"catalogue", "operations"});
	EXPECT_NE(operations.out.find("Crop\n"), std::string::npos);
}

TEST_F(QvHost, ConvertsBetweenFormats)
{
	// MetaImage in one file -> native file -> MetaImage with a raw data file.
	const Result toQvx = run({"convert", example("phantom.mha"), path("phantom.qvx")});
	ASSERT_EQ(toQvx.status, 0) << toQvx.err;
	const Result toMhd = run({"convert", path("phantom.qvx"), path("phantom.mhd")});
	ASSERT_EQ(toMhd.status, 0) << toMhd.err;
	EXPECT_EQ(files(), (std::vector<std::string>{"phantom.mhd", "phantom.qvx", "phantom.raw"}));
	const std::string raw = readFile(path("phantom.raw"));
	const std::string mha = readFile(example("phantom.mha"));
	ASSERT_EQ(raw.size(), 24u * 24u * 8u);
	EXPECT_EQ(mha.substr(mha.size() - raw.size()), raw);

	// Keypoints: JSON -> native file -> JSON keeps the points.
	ASSERT_EQ(run({"convert", example("landmarks.json"), path("landmarks.qvx")}).status, 0);
	const Result back = run({"convert", path("landmarks.qvx"), path("landmarks.json")});
	ASSERT_EQ(back.status, 0) << back.err;
	EXPECT_NE(back.out.find("KeypointSet"), std::string::npos);
	EXPECT_NE(readFile(path("landmarks.json")).find("\"landmarks\""), std::string::npos);
}

TEST_F(QvHost, ConvertOpensThePluginOnlyForTheFormatsItTakesPartIn)
{
	writeCountingSeries("series", 2, 4, 16);
	// The dynamic loader names each library it opens at run time. The GL library, which the plug-in links, comes with
	// it: converting other files loads no GL.
	const auto opensPlugin = [](const Result& r) { return r.err.find("libQuorvaneML.so [0];  dynamically loaded") != std::string::npos; };
	const auto opensGl = [](const Result& r) { return r.err.find("libQuorvaneGL.so [0];") != std::string::npos; };
	const struct
	{
		std::vector<std::string> args;
		bool opens;
		int status;
	} cases[] = {
	    {{"convert", example("phantom.mha"), path("phantom.nii.gz")}, false, 0},
	    {{"convert", example("phantom.mha"), path("phantom.nrrd")}, false, 0},
	    {{"convert", path("series"), path("series.mha")}, false, 0},
	    {{"convert", example("mesh/square.obj"), path("square.vtk")}, false, 0},
	    {{"convert", "--compress", example("phantom.mha"), path("compressed.mha")}, false, 0},
	    // The plug-in's own formats: keypoint and box files, native files with its blocks, in any letter case.
	    {{"convert", example("landmarks.json"), path("landmarks.qvx")}, true, 0},
	    {{"convert", example("phantom.mha"), path("phantom.qvx")}, true, 0},
	    {{"convert", example("phantom.mha"), path("phantom.JSON")}, true, 1},
	    // Arguments convert refuses are refused with every plug-in loaded, as before.
	    {{"convert", example("phantom.mha")}, true, 2},
	    {{"info"}, true, 0},
	};
	for (const auto& c : cases)
	{
		const Result r = run(c.args, "LD_DEBUG=files");
		EXPECT_EQ(r.status, c.status) << c.args.back() << ": " << r.err;
		EXPECT_EQ(opensPlugin(r), c.opens) << c.args.back();
		EXPECT_EQ(opensGl(r), c.opens) << c.args.back();
		if (c.opens || c.status != 0)
			continue;
		// What is written is the same as with the plug-in loaded.
		const std::string written = readFile(c.args.back());
		fs::remove(c.args.back());
		std::vector<std::string> withPlugin{"--plugin", QV_ML_PLUGIN_FILE};
		withPlugin.insert(withPlugin.end(), c.args.begin(), c.args.end());
		const Result loaded = run(withPlugin);
		EXPECT_EQ(loaded.status, 0) << loaded.err;
		EXPECT_EQ(loaded.out, r.out) << c.args.back();
		EXPECT_EQ(readFile(c.args.back()), written) << c.args.back();
	}
}

TEST_F(QvHost, ConvertsNiftiNrrdAndMeshFiles)
{
	// A file written by nibabel keeps its placement, turned from NIfTI's RAS into the host's LPS.
	const std::string nifti = std::string(QUORVANE_SOURCE_DIR) + "/tests/host/imaging/io/fixtures/turned_int16.nii.gz";
	const Result toMha = run({"convert", nifti, path("turned.mha")});
	ASSERT_EQ(toMha.status, 0) << toMha.err;
	const std::string header = readFile(path("turned.mha"));
	EXPECT_NE(header.find("TransformMatrix = 0 -1 0 1 0 0 0 0 1\nOffset = -10 20 30\nElementSpacing = 0.5 1.25 2\n"), std::string::npos)
	    << header.substr(0, 300);
	for (const char* name : {"turned.nii.gz", "turned.nrrd", "turned.nhdr"})
	{
		const Result r = run({"convert", path("turned.mha"), path(name)});
		EXPECT_EQ(r.status, 0) << name << ": " << r.err;
	}
	const Result back = run({"convert", path("turned.nhdr"), path("back.mha")});
	ASSERT_EQ(back.status, 0) << back.err;
	EXPECT_EQ(readFile(path("back.mha")), header);

	// Meshes: OBJ to VTK polygonal data, the quad split into two triangles; and into an algorithm that takes a mesh
	// (which then fails for want of its model, not of its input).
	std::ofstream(path("square.obj")) << "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n";
	const Result toVtk = run({"convert", path("square.obj"), path("square.vtk")});
	ASSERT_EQ(toVtk.status, 0) << toVtk.err;
	EXPECT_NE(readFile(path("square.vtk")).find("POLYGONS 2 8\n3 0 1 2\n3 0 2 3\n"), std::string::npos);
	const Result segmented = run({"run-algorithm", "ML.MeshSegmentation", "--in", path("square.obj")});
	EXPECT_NE(segmented.err.find("model couldn't be loaded"), std::string::npos) << segmented.err;

	// The whole extension names the format in messages.
	const Result wrong = run({"convert", path("square.obj"), path("square.nii.gz")});
	EXPECT_EQ(wrong.status, 1);
	EXPECT_NE(wrong.err.find("no writer saves Mesh as .nii.gz"), std::string::npos) << wrong.err;
}

TEST_F(QvHost, FailuresSayWhyAndWriteNothing)
{
	std::ofstream(path("broken.mha")) << "ObjectType = Image\nNDims = 3\nDimSize = 4 4 4\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n";
	const struct
	{
		std::vector<std::string> args;
		int status;
		const char* message;
	} cases[] = {
	    {{"convert", path("missing.mha"), path("out.qvx")}, 1, "no such file"},
	    {{"convert", path("broken.mha"), path("out.qvx")}, 1, "cannot read"},
	    {{"convert", example("phantom.mha"), path("out.unknown")}, 1, "no writer"},
	    {{"convert", example("phantom.mha"), path("nofolder/out.qvx")}, 1, "does not exist"},
	    {{"convert", example("landmarks.json"), path("out.mha")}, 1, "no writer"},
	    {{"convert", example("phantom.mha")}, 2, "needs an input and an output"},
	    {{"catalogue", "widgets"}, 2, "unknown kind 'widgets'"},
	    {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
	    {{"run-algorithm"}, 2, "needs an algorithm identifier"},
	    {{"run-algorithm", "ML.Nothing"}, 1, "unknown algorithm 'ML.Nothing'"},
	    {{"run-algorithm", "ML.KeypointSetIo", "--param", "novalue"}, 2, "KEY=VALUE"},
	    {{"run-algorithm", "ML.KeypointSetIo", "--in", example("phantom.mha")}, 1, "does not accept"},
	    {{"run-sequence", path("missing.yaml"), "--field", "image=" + example("phantom.mha")}, 1, "cannot read the sequence file"},
	    {{"run-sequence", example("pad_sequence.yaml")}, 2, "needs at least one --field"},
	    {{"run-sequence", example("pad_sequence.yaml"), "--field", "image"}, 2, "needs NAME=PATH"},
	    {{"run-sequence", example("pad_sequence.yaml"), "--field", "image=" + example("phantom.mha"), "--seed", "x"}, 1, "the seed must be"},
	    // The first output could be written, the second not: neither appears.
	    {{"run-sequence", example("pad_sequence.yaml"), "--field", "image=" + example("phantom.mha"), "--out", "image=" + path("ok.mha"),
	      "--out", "mask=" + path("m.mha")},
	     1, "the sequence left no field 'mask'"},
	    {{"--plugin", path("libNothing.so"), "info"}, 1, "Plugin file not found"},
	};
	for (const auto& c : cases)
	{
		const Result r = run(c.args);
		std::string joined;
		for (const auto& a : c.args)
			joined += a + " ";
		EXPECT_EQ(r.status, c.status) << joined << r.err;
		EXPECT_NE(r.err.find(c.message), std::string::npos) << joined << "-> " << r.err;
		EXPECT_EQ(lines(r.err).size(), 1u) << joined << "-> " << r.err;
		EXPECT_EQ(r.err.rfind("qvhost: ", 0), 0u) << r.err;
		EXPECT_EQ(files(), std::vector<std::string>{"broken.mha"}) << joined;
	}
}

TEST_F(QvHost, DamagedDicomFileFailsWithOneLine)
{
	// Preamble, "DICM", the transfer syntax (explicit VR little endian, padded to even length), a modality, and an
	// element that claims 80 bytes where 3 remain; DCMTK complains about the header and the element as it reads.
	auto element = [](unsigned group, unsigned number, const char* vr, unsigned length)
	{
		// Tag, VR and a 16-bit length, little endian.
		const char header[] = {char(group & 0xff),  char(group >> 8), char(number & 0xff), char(number >> 8), vr[0], vr[1],
		                       char(length & 0xff), char(length >> 8)};
		return std::string(header, sizeof header);
	};
	std::string bytes = std::string(128, '\0') + "DICM";
	bytes += element(0x0002, 0x0010, "UI", 20) + std::string("1.2.840.10008.1.2.1", 20); // with its padding zero
	bytes += element(0x0008, 0x0060, "CS", 2) + "CT";
	bytes += element(0x0009, 0x0010, "LO", 80) + "abc";
	std::ofstream(path("damaged.dcm"), std::ios::binary) << bytes;

	const Result r = run({"convert", path("damaged.dcm"), path("out.mha")});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "");
	const std::string file = path("damaged.dcm");
	// The cause, on one line, and nothing of DCMTK's before it (its meta header has no group length, which DCMTK
	// warns of).
	EXPECT_EQ(r.err, "qvhost: cannot read '" + file + "': Cannot read DICOM '" + file +
	                     "': the file is cut short: its element PrivateCreator (0009,0010) at byte " + std::to_string(bytes.size() - 11) +
	                     " claims 80 bytes, 3 remain\n");
	EXPECT_EQ(run({"--quiet", "convert", file, path("out.mha")}).err.find("warning"), std::string::npos);
	EXPECT_EQ(files(), std::vector<std::string>{"damaged.dcm"});

	// With --verbose, DCMTK's records come through the host log at their own level, but for the error the reader
	// says in its own words.
	const Result verbose = run({"--verbose", "convert", file, path("out.mha")});
	EXPECT_EQ(verbose.err.find("larger (80) than remaining bytes (3)"), std::string::npos) << verbose.err;
	EXPECT_NE(
	    verbose.err.find("[INFO] Imaging.Dicom: DICOM '" + file + "': DcmMetaInfo: No Group Length available in Meta Information Header"),
	    std::string::npos)
	    << verbose.err;
	for (const std::string& line : lines(verbose.err))
		EXPECT_TRUE(line.rfind("[", 0) == 0 || line.rfind("qvhost: ", 0) == 0) << line;
}

TEST_F(QvHost, EveryCommandHasHelp)
{
	const Result general = run({"--help"});
	ASSERT_EQ(general.status, 0);
	for (const char* command : {"info", "catalogue", "describe", "reference", "convert", "run-algorithm", "run-sequence", "run-pipeline"})
	{
		EXPECT_NE(general.out.find(std::string("  ") + command), std::string::npos) << command;
		for (const std::vector<std::string>& args : {std::vector<std::string>{command, "--help"}, std::vector<std::string>{"help", command}})
		{
			const Result r = run(args);
			EXPECT_EQ(r.status, 0) << command;
			EXPECT_EQ(r.out.rfind(std::string("usage: qvhost ") + command, 0), 0u) << r.out;
		}
	}
	EXPECT_EQ(run({}).status, 2);

	// run-sequence is the plug-in's: the help lists it among the commands the loaded plug-ins bring.
	const size_t pluginSection = general.out.find("commands of the loaded plug-ins:");
	ASSERT_NE(pluginSection, std::string::npos) << general.out;
	EXPECT_NE(general.out.find("  run-sequence   run an operation sequence on files (Quorvane.ML)", pluginSection), std::string::npos)
	    << general.out;
	EXPECT_EQ(general.out.find("  run-sequence"), general.out.find("  run-sequence", pluginSection));

	// A plug-in path that cannot be loaded does not keep the help from showing, but is reported.
	const Result broken = run({"--plugin", path("libNothing.so"), "--help"});
	EXPECT_EQ(broken.status, 0);
	EXPECT_NE(broken.out.find("usage: qvhost"), std::string::npos);
	EXPECT_NE(broken.err.find("qvhost: warning: Plugin file not found"), std::string::npos) << broken.err;
}

TEST_F(QvHost, RefusesParameterValuesThatDoNotFitAndWritesNothing)
{
	// Two label maps of 4 x 3 x 2 voxels for the metric, a float image for the keypoint extraction.
	for (const char* name : {"a.mha", "b.mha"})
	{
		std::ofstream out(path(name), std::ios::binary);
		out << "ObjectType = Image\nNDims = 3\nDimSize = 4 3 2\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n";
		out << std::string(24, '\1');
	}
	{
		std::ofstream out(path("f.mha"), std::ios::binary);
		out << "ObjectType = Image\nNDims = 3\nDimSize = 2 2 2\nElementType = MET_FLOAT\nElementDataFile = LOCAL\n";
		out << std::string(32, '\0');
	}
	const auto algorithm = [&](const std::string& id, const std::string& param)
	{ return std::vector<std::string>{"run-algorithm", id, "--param", param, "--in", example("phantom.mha"), "--out", path("out.mha")}; };
	const auto metric = [&](const std::string& param) {
		return std::vector<std::string>{"run-algorithm", "ML.Metric", "--param", param, "--label", path("a.mha"), "--label", path("b.mha")};
	};
	const struct
	{
		std::vector<std::string> args;
		const char* message;
	} cases[] = {
	    {algorithm("ML.AddPositionAsChannel", "positionScale=abc"),
	     "algorithm 'ML.AddPositionAsChannel': Parameter 'positionScale': 'abc' is not a number"},
	    {algorithm("ML.AddPositionAsChannel", "positionScale=nan"), "Parameter 'positionScale': nan is not a finite number"},
	    {algorithm("ML.AddPositionAsChannel", "positionInfo=7"),
	     "Parameter 'positionInfo': 7 is not one of 0 (Pixel Coordinate), 1 (Distance To Center)"},
	    {algorithm("ML.MRIBiasFieldCorrection", "iterations=-1"), "Parameter 'iterations': '-1' is not a non-negative integer"},
	    {algorithm("ML.MRIBiasFieldCorrection", "fieldDimensions=12.5,12,8"),
	     "Parameter 'fieldDimensions': '12.5,12,8' is not a list of 3 whole numbers: 12.5 is not whole"},
	    {algorithm("ML.LocalizeSegment", "percentile=nan"), "Parameter 'percentile': nan is not a finite number"},
	    {algorithm("ML.LocalizeSegment", "percentile=1.5"), "Parameter 'percentile': 1.5 is outside its range [0, 1]"},
	    {{"run-algorithm", "ML.KeypointExtraction", "--param", "keypointExtractionMode=foo", "--in", path("f.mha"), "--out", path("k.json")},
	     "Parameter 'keypointExtractionMode': 'foo' is not one of 0 (Max), 1 (Mean), 2 (Local Max)"},
	    {algorithm("ML.DenseFeatures", "model=99"), "Parameter 'model': 99 is not one of 0 (DenseFeatures-Default), 1 (Custom)"},
	    {metric("ignore_background=maybe"), "Parameter 'ignore_background': 'maybe' is not a boolean (true or false)"},
	    {metric("metricName=NoSuchMetric"), "Metric was not properly configured: NoSuchMetric is not a registered type. (metrics: "},
	    // A data mapping takes the names of the inputs, which describe lists.
	    {metric("Data Mapping/prediction=bogus"),
	     "algorithm 'ML.Metric': Parameter 'Data Mapping/prediction': 'bogus' is not one of the names it takes: 'a', 'b'"},
	    {metric("Data Mapping/target=5"), "Parameter 'Data Mapping/target': '5' is not one of the names it takes: 'a', 'b'"},
	};
	for (const auto& c : cases)
		expectRefusal(c.args, c.message, {"a.mha", "b.mha", "f.mha"}, c.args[1] + " " + c.args[3]);
}

TEST_F(QvHost, FailuresNameTheFileKeyOrValueAtFault)
{
	std::ofstream(path("lpi.yaml")) << "preprocessing:\n  - StandardizeImageAxes:\n      coordinate_system: LPI\n";
	std::ofstream(path("stage.yaml")) << "data:\n  loaders_configuration:\n    - datalist:\n        path: " << example("datalist.txt")
	                                  << "\n    - sample:\n        samplers:\n          - RandomROISampler: {}\n";
	std::ofstream(path("sequence.yaml")) << "- AdjustShiftScale:\n    shift: [1]\n    scale: [2]\n";
	std::ofstream(path("field.yaml")) << "- MRIBiasFieldGeneration:\n    length_scale_mm: 100\n    field_amplitude: 1e308\n"
	                                     "    center: [0.5, 0.5, 0.5]\n    distance_scaling: [1, 1, 1]\n    invert_field: false\n"
	                                     "    output_is_field: false\n";
	std::vector<std::string> inputs = {"field.yaml", "lpi.yaml", "sequence.yaml", "stage.yaml"};
	const struct
	{
		std::vector<std::string> args;
		std::string message;
	} cases[] = {
	    {{"run-sequence", path("lpi.yaml"), "--field", "image=" + example("phantom.mha"), "--out", "image=" + path("out.mha")},
	     "Could not configure operation: Parameter 'coordinate_system': [ML.StandardizeImageAxesOperation] Invalid coordinate "
	     "system: LPI"},
	    {{"run-algorithm", "ML.OperationsSequence", "--param", "configPath=" + path("sequence.yaml"), "--param", "section=nothing", "--in",
	      example("phantom.mha"), "--out", path("out.mha")},
	     "Could not create operation sequence: "},
	    {{"run-algorithm", "ML.OperationsSequence", "--param", "configPath=" + path("missing.yaml"), "--in", example("phantom.mha"), "--out",
	      path("out.mha")},
	     "Could not create operation sequence: Couldn't open file " + path("missing.yaml")},
	    // A field that every value would turn infinite or NaN.
	    {{"run-sequence", path("field.yaml"), "--field", "image=" + example("phantom.mha"), "--out", "image=" + path("out.mha")},
	     "[ML.MRIBiasFieldGenerationOperation] field_amplitude 1e+308 with length_scale_mm 100 gives a bias field that is not finite"},
	    {{"run-pipeline", path("stage.yaml"), "--out", path("items")},
	     "Failed to create SampleDataLoader (Invalid or missing 'sampler' sub property: the stage needs its samplers as a list under "
	     "'sampler_set')"},
	};
	for (const auto& c : cases)
		expectRefusal(c.args, c.message, inputs, c.args[0] + " " + c.args[1]);
}

#ifdef QV_TEST_ENGINE_PLUGIN
TEST_F(QvHost, ModelFailuresNameTheirCause)
{
	std::ofstream(path("unknown.yaml")) << "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\nEngine:\n  Name: affine\n"
	                                       "  ModelFile: "
	                                    << example("models/affine.txt") << "\nPreProcessing:\n- NoSuchOperation: {}\n";
	std::ofstream(path("corrupt.yaml")) << "Version: 8\nType: [NeuralNetwork\n";
	std::ofstream(path("identity.txt")) << "0 1\n";
	std::ofstream(path("dense.yaml")) << "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\n"
	                                     "Engine:\n  Name: neighbourhood\n  ModelFile: identity.txt\n"
	                                     "Sampling:\n  maxPatchSize: 8\n  DimensionDivisor: 8\n";
	{
		std::ofstream out(path("nan.mha"), std::ios::binary);
		out << "ObjectType = Image\nNDims = 3\nDimSize = 2 2 2\nElementType = MET_FLOAT\nElementDataFile = LOCAL\n";
		const std::vector<float> values(8, std::numeric_limits<float>::quiet_NaN());
		out.write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * sizeof(float)));
	}
	const std::vector<std::string> inputs = {"corrupt.yaml", "dense.yaml", "identity.txt", "nan.mha", "unknown.yaml"};
	const auto localize = [&](const std::string& model)
	{
		return std::vector<std::string>{"--plugin",          QV_TEST_ENGINE_PLUGIN,       "run-algorithm", "ML.LocalizeSegment",
		                                "--param",           "lowResNetPath=" + path(model), "--param",      "highResNetPath=" + path(model),
		                                "--in",              example("phantom.mha"),     "--out",         path("out.mha")};
	};
	const struct
	{
		std::vector<std::string> args;
		std::string message;
	} cases[] = {
	    {localize("unknown.yaml"), "Cannot add invalid Operation instance: NoSuchOperation is not a registered operation"},
	    {localize("corrupt.yaml"), "Could not parse " + path("corrupt.yaml") + " as YAML file"},
	    {{"--plugin", QV_TEST_ENGINE_PLUGIN, "run-algorithm", "ML.LandmarkPrediction", "--param",
	      "predictionConfigFile=" + path("missing.yaml"), "--in", example("phantom.mha"), "--out", path("out.mha")},
	     "Could not compute blobs: Couldn't open file " + path("missing.yaml")},
	    {{"--plugin", QV_TEST_ENGINE_PLUGIN, "run-algorithm", "ML.DenseFeatures", "--param", "model=1", "--param", "modelPath=" + path("dense.yaml"),
	      "--in", path("nan.mha"), "--out", path("out.mha"), "--out", path("pre.mha")},
	     "Error in running model '" + path("dense.yaml") + "'. Input image 0 holds values that are not finite (NaN or infinity)."},
	    {{"--plugin", QV_TEST_ENGINE_PLUGIN, "run-algorithm", "ML.DenseFeatures", "--param", "model=1", "--in", example("phantom.mha")},
	     "No model file: 'model' 1 needs the configuration file in 'modelPath'"},
	};
	for (const auto& c : cases)
		expectRefusal(c.args, c.message, inputs, c.args[3] + " " + c.args[5], true);
}
#endif

TEST_F(QvHost, RunsAnAlgorithmOnFiles)
{
	// The keypoint IO algorithm as a saver: its input is the keypoint set of the example.
	const Result r = run({"run-algorithm", "ML.KeypointSetIo", "--in", example("landmarks.json"), "--param",
	                      "location=" + path("copy.json")});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_NE(readFile(path("copy.json")).find("\"landmarks\""), std::string::npos);

	const Result unknownParam = run({"run-algorithm", "ML.KeypointSetIo", "--in", example("landmarks.json"), "--param", "colour=red"});
	EXPECT_EQ(unknownParam.status, 1);
	EXPECT_NE(unknownParam.err.find("has no parameter 'colour'"), std::string::npos) << unknownParam.err;
}

#ifdef QV_TEST_ENGINE_PLUGIN
TEST_F(QvHost, CatalogueListsOnlyWhatEachPluginRegistersItself)
{
	// The engine plug-in links the ML library but has no catalogue of its own: it adds no line, and none twice.
	const Result alone = run({"catalogue"});
	ASSERT_EQ(alone.status, 0) << alone.err;
	const Result withEngine = run({"--plugin", QV_TEST_ENGINE_PLUGIN, "catalogue"});
	ASSERT_EQ(withEngine.status, 0) << withEngine.err;
	EXPECT_EQ(withEngine.out, alone.out);
	EXPECT_EQ(run({"--plugin", QV_TEST_ENGINE_PLUGIN, "catalogue", "commands"}).out, run({"catalogue", "commands"}).out);
}

TEST_F(QvHost, CorrectsTheBiasFieldWithACustomModel)
{
	// The test engine's model "0 2" predicts a field of 2 everywhere; estimated on a coarser grid and resampled back,
	// it halves the example volume when the mean is not kept.
	std::ofstream(path("field.txt")) << "0 2\n";
	std::ofstream(path("field.yaml")) << "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\n"
	                                     "Engine:\n  Name: affine\n  ModelFile: field.txt\n";
	const Result r = run({"--plugin", QV_TEST_ENGINE_PLUGIN, "run-algorithm", "ML.MRIBiasFieldCorrection", "--param", "modelPreset=0",
	                      "--param", "configPath=" + path("field.yaml"), "--param", "fieldDimensions=12,12,8", "--param",
	                      "preserveMeanIntensity=false", "--in", example("phantom.mha"), "--out", path("corrected.mha")});
	ASSERT_EQ(r.status, 0) << r.err;
	const std::string mha = readFile(path("corrected.mha"));
	EXPECT_NE(mha.find("DimSize = 24 24 8\n"), std::string::npos) << mha.substr(0, 400);
	const std::vector<uint8_t> input = pixelsOf<uint8_t>(readFile(example("phantom.mha")));
	const std::vector<float> output = pixelsOf<float>(mha);
	ASSERT_EQ(output.size(), input.size());
	for (size_t i = 0; i < output.size(); ++i)
		ASSERT_NEAR(output[i], input[i] / 2.0, 1e-4) << i;

	// Without a model to run the algorithm fails, and says why.
	const Result failed = run({"--plugin", QV_TEST_ENGINE_PLUGIN, "run-algorithm", "ML.MRIBiasFieldCorrection", "--param",
	                           "modelPreset=0", "--in", example("phantom.mha"), "--out", path("none.mha")});
	EXPECT_NE(failed.status, 0);
	EXPECT_NE(failed.err.find("Empty custom model config path"), std::string::npos) << failed.err;
	EXPECT_FALSE(fs::exists(path("none.mha")));
}

TEST_F(QvHost, ExtractsDenseFeaturesWithACustomModel)
{
	// The neighbourhood engine of radius 0 at full resolution gives every voxel's intensity: the descriptors of blocks
	// of 8 put back together are the example volume in float, as is the pre-processed input.
	std::ofstream(path("identity.txt")) << "0 1\n";
	std::ofstream(path("dense.yaml")) << "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\n"
	                                     "Engine:\n  Name: neighbourhood\n  ModelFile: identity.txt\n"
	                                     "PreProcessing:\n  - MakeFloat: {}\nSampling:\n  maxPatchSize: 8\n  DimensionDivisor: 8\n";
	const Result r = run({"--plugin", QV_TEST_ENGINE_PLUGIN, "run-algorithm", "ML.DenseFeatures", "--param", "model=1", "--param",
	                      "modelPath=" + path("dense.yaml"), "--in", example("phantom.mha"), "--out", path("features.mha"), "--out",
	                      path("preprocessed.mha")});
	ASSERT_EQ(r.status, 0) << r.err;
	const std::vector<uint8_t> input = pixelsOf<uint8_t>(readFile(example("phantom.mha")));
	for (const char* name : {"features.mha", "preprocessed.mha"})
	{
		const std::string mha = readFile(path(name));
		EXPECT_NE(mha.find("DimSize = 24 24 8\n"), std::string::npos) << mha.substr(0, 400);
		const std::vector<float> output = pixelsOf<float>(mha);
		ASSERT_EQ(output.size(), input.size()) << name;
		for (size_t i = 0; i < output.size(); ++i)
			ASSERT_EQ(output[i], float(input[i])) << name << " " << i;
	}

	// The preset needs a "torch" or "onnx" engine.
	const Result preset = run({"--plugin", QV_TEST_ENGINE_PLUGIN, "run-algorithm", "ML.DenseFeatures", "--in", example("phantom.mha")});
	EXPECT_NE(preset.status, 0);
	EXPECT_NE(preset.err.find("Preset model 'DenseFeatures-Default' cannot be used since neither ONNX or Torch engine is available"),
	          std::string::npos)
	    << preset.err;
}
#endif

TEST_F(QvHost, RunsGeometryAndChannelOperationsByName)
{
	std::ofstream(path("geometry.yaml")) << "preprocessing:\n"
	                                        "  - ResampleDims:\n"
	                                        "      target_dims: [12, 12, 4]\n"
	                                        "  - Rotation:\n"
	                                        "      angles: 30\n"
	                                        "      apply_now: false\n"
	                                        "  - RectifyRotation: {}\n"
	                                        "  - Scaling:\n"
	                                        "      scales: [1.5, 1.5, 1]\n"
	                                        "  - PolyCrop:\n"
	                                        "      points: [[0.5, 0, 0]]\n"
	                                        "  - SelectChannels:\n"
	                                        "      selected_channels: [0, 0]\n";
	const Result r = run({"run-sequence", path("geometry.yaml"), "--field", "image=" + example("phantom.mha"), "--out",
	                      "image=" + path("out.mha")});
	ASSERT_EQ(r.status, 0) << r.err;
	const std::string header = readFile(path("out.mha"));
	EXPECT_NE(header.find("DimSize = 12 12 4"), std::string::npos) << header.substr(0, 400);
	EXPECT_NE(header.find("ElementNumberOfChannels = 2"), std::string::npos) << header.substr(0, 400);
}

TEST_F(QvHost, RunsASequenceOnAMetaImage)
{
	const Result padded = run({"run-sequence", example("pad_sequence.yaml"), "--field", "image=" + example("phantom.mha"), "--out",
	                           "image=" + path("padded.mha"), "--out-item", path("item.qvx"), "--seed", "3"});
	ASSERT_EQ(padded.status, 0) << padded.err;
	EXPECT_EQ(padded.out, "sequence '" + example("pad_sequence.yaml") + "' produced image (image, 1 frame); wrote " + path("padded.mha") +
	                          ", " + path("item.qvx") + "\n");
	EXPECT_NE(readFile(path("padded.mha")).find("DimSize = 28 28 8"), std::string::npos);
	EXPECT_EQ(readFile(path("item.qvx")).rfind("QVXDATA", 0), 0u);

	// Padding and its inverse in one run give the input back; a failing operation is reported on one line.
	std::ofstream(path("roundtrip.yaml")) << "processing:\n"
	                                         "  - Pad:\n"
	                                         "      pad_size_x: [1, 3]\n"
	                                         "      record_identifier: pad\n"
	                                         "      processing_policy: Everything\n"
	                                         "  - Inverse:\n"
	                                         "      target_identifier: pad\n"
	                                         "      phase: inference\n";
	const Result back = run({"run-sequence", path("roundtrip.yaml"), "--phase", "inference", "--target", "seg=" + example("phantom.mha"),
	                         "--out", "seg=" + path("back.mha")});
	ASSERT_EQ(back.status, 0) << back.err;
	const std::string in = readFile(example("phantom.mha")), out = readFile(path("back.mha"));
	ASSERT_GE(out.size(), 24u * 24u * 8u);
	EXPECT_EQ(out.substr(out.size() - 24 * 24 * 8), in.substr(in.size() - 24 * 24 * 8));

	const Result failing = run({"run-sequence", path("roundtrip.yaml"), "--phase", "training", "--in", "image=" + example("phantom.mha")});
	EXPECT_EQ(failing.status, 0) << "the inverse only runs for inference";
	std::ofstream(path("unpaired.yaml")) << "processing:\n  - Inverse:\n      target_identifier: nothing\n";
	const Result unpaired = run({"run-sequence", path("unpaired.yaml"), "--in", "image=" + example("phantom.mha")});
	EXPECT_EQ(unpaired.status, 1);
	EXPECT_NE(unpaired.err.find("Error at operation 0: [ML.InverseOperation] Failed to find operation with record identifier 'nothing'"),
	          std::string::npos)
	    << unpaired.err;
	// The failure is the last line; the warning of the inverse that found nothing to undo comes before it.
	EXPECT_EQ(lines(unpaired.err).back().rfind("qvhost: run-sequence failed: ", 0), 0u) << unpaired.err;
	EXPECT_NE(unpaired.err.find("qvhost: warning: No InversionComponent found with record identifier 'nothing'"), std::string::npos)
	    << unpaired.err;

	// An enumeration text that names no value is refused with the converter's message, never taken as the default.
	std::ofstream(path("reflect.yaml")) << "processing:\n  - Pad:\n      pad_size_x: [1, 1]\n      padding_mode: reflect\n";
	const Result reflect = run(
	    {"run-sequence", path("reflect.yaml"), "--field", "image=" + example("phantom.mha"), "--out", "image=" + path("reflected.mha")});
	EXPECT_EQ(reflect.status, 1);
	EXPECT_NE(reflect.err.find("Unknown padding mode 'reflect', supported are ['Zero', 'Mirror', 'Clamp']"), std::string::npos)
	    << reflect.err;
	EXPECT_FALSE(fs::exists(path("reflected.mha")));
	const Result logged = run({"--verbose", "run-sequence", path("reflect.yaml"), "--field", "image=" + example("phantom.mha")});
	EXPECT_NE(logged.err.find("ML.PadOperation: Parameter 'padding_mode': Unknown padding mode 'reflect'"), std::string::npos) << logged.err;
}

TEST_F(QvHost, RunsThePipelineExample)
{
	const Result described = run({"run-pipeline", example("pipeline.yaml")});
	ASSERT_EQ(described.status, 0) << described.err;
	EXPECT_EQ(described.out, "item 0: image (image, 1 frame), landmarks (keypoints, 1 frame)\n"
	                         "item 1: image (image, 1 frame), landmarks (keypoints, 1 frame)\n2 items\n");
	// Not a terminal: progress comes as plain lines on stderr.
	EXPECT_NE(described.err.find("Running the pipeline"), std::string::npos) << described.err;

	const Result written = run({"run-pipeline", example("pipeline.yaml"), "--out", path("items"), "--limit", "1"});
	ASSERT_EQ(written.status, 0) << written.err;
	EXPECT_EQ(written.out, "wrote 1 item to " + path("items") + "\n");
	EXPECT_TRUE(fs::exists(path("items/0.qvx")));
	EXPECT_EQ(files(), std::vector<std::string>{"items"});

	const Result usage = run({"run-pipeline", example("pipeline.yaml"), "--limit"});
	EXPECT_EQ(usage.status, 2);
	EXPECT_NE(usage.err.find("--limit needs a value"), std::string::npos) << usage.err;
	const Result failed = run({"run-pipeline", example("pipeline.yaml"), "--datalist", path("none.txt"), "--out", path("none")});
	EXPECT_EQ(failed.status, 1);
	EXPECT_NE(failed.err.find("run-pipeline failed: buildPipeline failed: Failed to create DataListReader "), std::string::npos) << failed.err;
	EXPECT_NE(failed.err.find("(File '" + path("none.txt") + "' does not exist.)"), std::string::npos) << failed.err;
	EXPECT_EQ(files(), std::vector<std::string>{"items"});
}

TEST_F(QvHost, AnAlgorithmsDataItemIsWrittenFieldByFieldWhereTheFormatCannotHoldIt)
{
	const Result r = run({"run-algorithm", "ML.GroupToDataItem", "--in", example("phantom.mha"), "--in", example("landmarks.json"), "--out",
	                      path("group.mha")});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, "algorithm 'ML.GroupToDataItem' wrote " + path("group_phantom.mha") + ", " + path("group_kpt_set_0.json") + "\n");
	EXPECT_NE(readFile(path("group_phantom.mha")).find("ObjectType = Image"), std::string::npos);
	EXPECT_NE(readFile(path("group_kpt_set_0.json")).find("\"landmarks\""), std::string::npos);
}

TEST_F(QvHost, ThePipelinesItemsAreNoDeadEnd)
{
	ASSERT_EQ(run({"run-pipeline", example("pipeline.yaml"), "--out", path("items"), "--limit", "1"}).status, 0);
	const std::string item = path("items/0.qvx");
	fs::create_directories(path("out"));

	// Converted field by field: each into the format asked for, or its own when that cannot hold it.
	const Result split = run({"convert", item, path("out/x.mha")});
	ASSERT_EQ(split.status, 0) << split.err;
	EXPECT_EQ(split.out, "wrote " + path("out/x_image.mha") + "\nwrote " + path("out/x_landmarks.json") + "\n");
	const std::string image = readFile(path("out/x_image.mha"));
	EXPECT_NE(image.find("DimSize = 28 28 8\n"), std::string::npos) << image.substr(0, 300); // padded by the pipeline
	EXPECT_NE(readFile(path("out/x_landmarks.json")).find("\"landmarks\""), std::string::npos);
	const Result companions = run({"convert", item, path("out/y.json")});
	ASSERT_EQ(companions.status, 0) << companions.err;
	EXPECT_EQ(companions.out, "wrote " + path("out/y_image.mhd") + "\nwrote " + path("out/y_image.raw") + "\nwrote " +
	                              path("out/y_landmarks.json") + "\n");
	// A format that holds the item whole keeps it whole.
	const Result whole = run({"convert", item, path("out/z.qvx")});
	ASSERT_EQ(whole.status, 0) << whole.err;
	EXPECT_EQ(whole.out, "wrote " + path("out/z.qvx") + " (ML.DataItem)\n");
	const Result noFolder = run({"convert", item, path("none/x.mha")});
	EXPECT_EQ(noFolder.status, 1);
	EXPECT_NE(noFolder.err.find("the folder '" + path("none") + "' does not exist"), std::string::npos) << noFolder.err;

	// The item is the start of an operation sequence; a --field replaces its field of the name.
	const Result sequence = run({"run-sequence", example("pad_sequence.yaml"), "--item", item, "--out", "image=" + path("out/padded.mha"),
	                             "--out", "landmarks=" + path("out/landmarks.json")});
	ASSERT_EQ(sequence.status, 0) << sequence.err;
	EXPECT_NE(sequence.out.find("image (image, 1 frame), landmarks (keypoints, 1 frame)"), std::string::npos) << sequence.out;
	EXPECT_NE(readFile(path("out/padded.mha")).find("DimSize = 32 32 8\n"), std::string::npos);
	const Result replaced = run({"run-sequence", example("pad_sequence.yaml"), "--item", item, "--field", "image=" + example("phantom.mha"),
	                             "--out", "image=" + path("out/replaced.mha")});
	ASSERT_EQ(replaced.status, 0) << replaced.err;
	EXPECT_NE(readFile(path("out/replaced.mha")).find("DimSize = 28 28 8\n"), std::string::npos);
	const Result notAnItem = run({"run-sequence", example("pad_sequence.yaml"), "--item", example("phantom.mha")});
	EXPECT_EQ(notAnItem.status, 1);
	EXPECT_NE(notAnItem.err.find("'" + example("phantom.mha") + "' holds no data item (it holds SharedImageSet)"), std::string::npos)
	    << notAnItem.err;
}

#ifdef QV_TEST_ENGINE_PLUGIN
TEST_F(QvHost, PlaysFilesAsTheStreamAnAlgorithmTakes)
{
	// The frames of a folder, in name order, through the prediction stream of the example model (2 v + 1).
	const std::vector<std::string> model = {"--plugin", QV_TEST_ENGINE_PLUGIN, "run-algorithm", "ML.CreatePixelwiseLearningStream",
	                                        "--param", "Model Configuration Path=" + example("models/affine_frames.yaml")};
	auto with = [&](std::vector<std::string> more)
	{
		std::vector<std::string> args = model;
		args.insert(args.end(), more.begin(), more.end());
		return args;
	};
	const Result r = run(with({"--stream", example("stream"), "--out", path("predicted.mha")}));
	ASSERT_EQ(r.status, 0) << r.err;
	for (int i : {0, 1, 2})
	{
		const std::vector<uint8_t> input = pixelsOf<uint8_t>(readFile(example("stream/frame_" + std::to_string(i) + ".mha")));
		const std::vector<float> output = pixelsOf<float>(readFile(path("predicted_" + std::to_string(i) + ".mha")));
		ASSERT_EQ(input.size(), 16u * 12u);
		ASSERT_EQ(output.size(), input.size()) << i;
		for (size_t k = 0; k < input.size(); ++k)
			ASSERT_EQ(output[k], 2.0f * input[k] + 1.0f) << i << " " << k;
	}

	// The frames of one file; a file that no image reader takes gives no stream.
	ASSERT_EQ(run({"convert", path("predicted_1.mha"), path("one.qvx")}).status, 0);
	const Result one = run(with({"--stream", path("one.qvx")}));
	ASSERT_EQ(one.status, 0) << one.err;
	EXPECT_EQ(one.out, "algorithm 'ML.CreatePixelwiseLearningStream' produced SharedImageSet\n");
	const Result points = run(with({"--stream", example("landmarks.json")}));
	EXPECT_EQ(points.status, 1);
	EXPECT_NE(points.err.find("cannot stream '" + example("landmarks.json") + "': no image reader takes it (extension .json)"), std::string::npos)
	    << points.err;

	// Without the engine the stream cannot start, and says why; nothing is written.
	const Result noEngine = run({"run-algorithm", "ML.CreatePixelwiseLearningStream", "--param",
	                             "Model Configuration Path=" + example("models/affine_frames.yaml"), "--stream", example("stream"), "--out",
	                             path("none.qvx")});
	EXPECT_EQ(noEngine.status, 1);
	EXPECT_NE(noEngine.err.find("did not start: The engine type 'affine' is not available in the C++ engine factory."), std::string::npos)
	    << noEngine.err;
	EXPECT_FALSE(fs::exists(path("none.qvx")));
	const Result twice = run(with({"--stream", example("stream"), "--stream", example("stream")}));
	EXPECT_EQ(twice.status, 2);
	EXPECT_NE(twice.err.find("--stream is given twice ('" + example("stream") + "' and '" + example("stream") + "'); it takes one value"),
	          std::string::npos)
	    << twice.err;
}
#endif

#ifdef QV_TEST_ENGINE_PLUGIN
TEST_F(QvHost, RunsEveryAlgorithmExample)
{
	// Each command of examples/algorithms.sh, with the paths it names relative to the repository root taken to the
	// build's files, the examples and this test's folder.
	auto resolve = [&](std::string line)
	{
		const std::vector<std::pair<std::string, std::string>> paths = {{"build/bin/qvhost", QVHOST_EXE},
		                                                                 {"build/test_engine_plugin/libqv_test_engine.so", QV_TEST_ENGINE_PLUGIN},
		                                                                 {"build/examples/", folder.string() + "/"},
		                                                                 {"examples/", std::string(QV_EXAMPLES_DIR) + "/"}};
		std::string out;
		for (size_t i = 0; i < line.size();)
		{
			const auto match = std::find_if(paths.begin(), paths.end(), [&](const auto& p) { return line.compare(i, p.first.size(), p.first) == 0; });
			if (match == paths.end())
				out += line[i++];
			else
			{
				out += match->second;
				i += match->first.size();
			}
		}
		return out;
	};
	// What the example files and the test engine's rule (a model file "s o" makes every value s x + o) fix in the
	// outputs: a check of each file named, and of the lines a command printed, by a part of its command.
	const std::vector<unsigned char> phantom = pixelsOf<unsigned char>(readFile(example("phantom.mha")));
	auto floats = [&](const std::string& file) { return pixelsOf<float>(readFile(path(file))); };
	auto expectEach =
	    [&](const std::string& file, const std::vector<float>& got, size_t count, const std::function<double(size_t)>& expected)
	{
		ASSERT_EQ(got.size(), count) << file;
		for (size_t i = 0; i < count; ++i)
			if (std::abs(got[i] - expected(i)) > 1e-3)
			{
				ADD_FAILURE() << file << ": value " << i << " is " << got[i] << ", not " << expected(i);
				return;
			}
	};
	auto affineOfPhantom = [&](const std::string& file)
	{ expectEach(file, floats(file), phantom.size(), [&](size_t i) { return 2.0 * phantom[i] + 1; }); };
	auto phantomAsFloat = [&](const std::string& file)
	{ expectEach(file, floats(file), phantom.size(), [&](size_t i) { return phantom[i]; }); };
	// The brightest pixel of the blob image (the first of equals), in world coordinates (spacing 1, no offset).
	const std::vector<float> blobs = pixelsOf<float>(readFile(example("blobs.mha")));
	const size_t peak = size_t(std::max_element(blobs.begin(), blobs.end()) - blobs.begin());
	const std::string peakPoint = "\"worldSpace\":[" + std::to_string(peak % 32) + ".0," + std::to_string(peak / 32) + ".0,0.0]";
	auto holdsAll = [&](const std::string& file, const std::vector<std::string>& parts)
	{
		const std::string text = readFile(path(file));
		for (const std::string& part : parts)
			EXPECT_NE(text.find(part), std::string::npos) << file << " lacks " << part << ":\n" << text;
	};
	const std::map<std::string, std::function<void(const std::string&)>> fileChecks = {
	    {"prediction.mha", affineOfPhantom},
	    {"segmented.mha", affineOfPhantom},
	    // The bias field of 2 halves the image.
	    {"bias_corrected.mha",
	     [&](const std::string& f) { expectEach(f, floats(f), phantom.size(), [&](size_t i) { return phantom[i] / 2.0; }); }},
	    // Two zero voxels on each side in x and y.
	    {"padded.mha",
	     [&](const std::string& f)
	     {
		     const std::vector<unsigned char> padded = pixelsOf<unsigned char>(readFile(path(f)));
		     std::vector<float> got(padded.begin(), padded.end());
		     expectEach(f, got, size_t(28 * 28 * 8),
		                [&](size_t i)
		                {
			                const size_t x = i % 28, y = i / 28 % 28, z = i / (28 * 28);
			                return x < 2 || y < 2 || x >= 26 || y >= 26 ? 0.0 : double(phantom[(z * 24 + y - 2) * 24 + x - 2]);
		                });
	     }},
	    // The CRF removes the stray voxels and fills the holes of the noisy label map.
	    {"crf_refined.mha", [&](const std::string& f)
	     { EXPECT_EQ(pixelsOf<unsigned char>(readFile(path(f))), pixelsOf<unsigned char>(readFile(example("labels/prediction.mha")))); }},
	    // The region around the phantom's centre lies in its core of 200.
	    {"local_prediction.mha", [&](const std::string& f) { expectEach(f, floats(f), 8 * 3 * 6, [](size_t) { return 401.0; }); }},
	    // Radius 0: every descriptor is the voxel's own value.
	    {"features.mha", phantomAsFloat},
	    {"features_input.mha", phantomAsFloat},
	    {"item_phantom.mha", [&](const std::string& f) { EXPECT_EQ(pixelsOf<unsigned char>(readFile(path(f))), phantom); }},
	    {"landmarks.json", [&](const std::string& f) { holdsAll(f, {peakPoint}); }},
	    {"keypoints.json", [&](const std::string& f) { holdsAll(f, {peakPoint}); }},
	    {"landmarks_copy.json",
	     [&](const std::string& f) {
		     holdsAll(f, {"[11.5,11.5,8.75]", "[2.0,11.5,8.75]", "[21.0,11.5,8.75]"});
	     }},
	    {"boxes_copy.json",
	     [&](const std::string& f) {
		     holdsAll(f, {"\"bottomRight\":[12.0,12.0,10.0]", "\"topLeft\":[4.0,4.0,2.5]"});
	     }},
	    // Channel 0 is the image, channel 1 the distance to the centre with each half-extent as unit: √3 at a corner.
	    {"with_position.mha",
	     [&](const std::string& f)
	     {
		     const std::vector<float> got = floats(f);
		     ASSERT_EQ(got.size(), 2 * phantom.size());
		     for (size_t i = 0; i < phantom.size(); ++i)
			     ASSERT_EQ(got[2 * i], phantom[i]) << i;
		     EXPECT_NEAR(got[1], std::sqrt(3.0), 1e-5);
	     }},
	    {"segmented_mesh.vtk",
	     [&](const std::string& f) {
		     // The square lies in z = 0: every vertex normal is (0, 0, 1), so every face takes label 2.
		     holdsAll(f, {"POINTS 4 ", "POLYGONS 3 12", "CELL_DATA 3\n", "LOOKUP_TABLE default\n2\n2\n2"});
	     }},
	    // Every frame of the stream predicted as 2 x + 1.
	    {"stream_prediction.qvx",
	     [&](const std::string& f)
	     {
		     const Result frames = run({"convert", path(f), path("stream_frame.mha")});
		     ASSERT_EQ(frames.status, 0) << frames.err;
		     for (const char* k : {"0", "1", "2"})
		     {
			     const std::vector<unsigned char> in =
			         pixelsOf<unsigned char>(readFile(example(std::string("stream/frame_") + k + ".mha")));
			     expectEach(f, floats(std::string("stream_frame_") + k + ".mha"), in.size(), [&](size_t i) { return 2.0 * in[i] + 1; });
		     }
	     }},
	};
	// Dice of the two label maps: twice the voxels both hold over the voxels each holds.
	const std::vector<unsigned char> predicted = pixelsOf<unsigned char>(readFile(example("labels/prediction.mha")));
	const std::vector<unsigned char> target = pixelsOf<unsigned char>(readFile(example("labels/target.mha")));
	double both = 0, each = 0;
	for (size_t i = 0; i < predicted.size(); ++i)
	{
		both += predicted[i] && target[i];
		each += (predicted[i] != 0) + (target[i] != 0);
	}
	const std::map<std::string, std::function<void(const Result&)>> printedChecks = {
	    {"ML.Metric --label", [&](const Result& r)
	     { EXPECT_NE(r.out.find("0      dice_1  " + std::to_string(2 * both / each).substr(0, 8)), std::string::npos) << r.out; }},
	};

	std::string commands;
	int run = 0;
	int checked = 0;
	for (const std::string& line : lines(readFile(example("algorithms.sh"))))
	{
		if (line.rfind("build/bin/qvhost ", 0) != 0)
			continue;
		commands += line + "\n";
		std::vector<std::string> outputs;
		for (size_t at = line.find("build/examples/"); at != std::string::npos; at = line.find("build/examples/", at + 1))
			outputs.push_back(resolve(line.substr(at, line.find_first_of(" \"'", at) - at)));
		SCOPED_TRACE(line);
		const Result r = runLine(resolve(line));
		++run;
		EXPECT_EQ(r.status, 0) << r.err;
		for (const std::string& output : outputs)
		{
			// A data item converted into a format that cannot hold it whole is written field by field beside it.
			const fs::path o(output);
			const std::string parts = "wrote " + (o.parent_path() / o.stem()).string() + "_";
			bool byParts = r.out.rfind(parts, 0) == 0;
			for (const std::string& written : lines(r.out))
				byParts = byParts && written.rfind(parts, 0) == 0 && fs::exists(written.substr(6));
			EXPECT_TRUE(fs::exists(output) || byParts) << output << "\n" << r.out;
		}
		for (const auto& [part, check] : printedChecks)
			if (line.find(part) != std::string::npos)
			{
				check(r);
				++checked;
			}
	}
	EXPECT_GE(run, 15);
	for (const auto& [file, check] : fileChecks)
	{
		SCOPED_TRACE(file);
		ASSERT_TRUE(fs::exists(path(file)));
		check(file);
		++checked;
	}
	EXPECT_EQ(checked, int(fileChecks.size() + printedChecks.size()));

	// Every registered algorithm has its example.
	const Result catalogue = this->run({"catalogue", "algorithms"});
	ASSERT_EQ(catalogue.status, 0) << catalogue.err;
	const std::vector<std::string> algorithms = lines(catalogue.out);
	EXPECT_EQ(algorithms.size(), 15u);
	for (const std::string& entry : algorithms)
	{
		const std::string id = entry.substr(0, entry.find('\t'));
		EXPECT_NE(commands.find("run-algorithm " + id + " "), std::string::npos) << id << " has no example";
	}
}
#endif
TEST_F(QvHost, FileListsThatLeadBackToThemselvesFailNamingTheList)
{
	std::ofstream(path("self.list")) << "self.list\n";
	std::ofstream(path("ping.list")) << "pong.list\n";
	std::ofstream(path("pong.list")) << "ping.list\n";
	std::ofstream(path("pipeline.yaml")) << "loaders_configuration:\n  - datalist:\n      path: list.txt\n";
	const struct
	{
		const char* row;
		std::string cycle;
	} cases[] = {
	    {"self.list", path("self.list") + " -> " + path("self.list")},
	    {"ping.list", path("ping.list") + " -> " + path("pong.list") + " -> " + path("ping.list")},
	};
	for (const auto& c : cases)
	{
		std::ofstream(path("list.txt")) << "#image\n" << c.row << "\n";
		const Result r = run({"run-pipeline", path("pipeline.yaml"), "--out", path("items")});
		EXPECT_EQ(r.status, 1) << c.row;
		EXPECT_NE(r.err.find("run-pipeline failed: item 0 failed: data-list row 1 (line 2 of '" + path("list.txt") + "'): The file list '" +
		                     path(c.row) + "' leads back to itself: " + c.cycle),
		          std::string::npos)
		    << r.err;
		EXPECT_FALSE(fs::exists(path("items")));
	}
}

TEST_F(QvHost, OperationsAskingForMoreMemoryThanTheMachineHasFailAtOnceNamingTheSize)
{
	const struct
	{
		const char* sequence;
		std::string message;
	} refused[] = {
	    {"OneHot:\n      num_channels: 1000000000",
	     "OneHotOperation ran out of memory on field 'label': Cannot allocate an image of 24 x 24 x 8 pixels x 1000000000 channels of "},
	    {"ResampleDims:\n      target_dims: [100000, 100000, 100000]",
	     "ResampleDimsOperation ran out of memory on field 'label': Cannot allocate an image of 100000 x 100000 x 100000 pixels x 1 "
	     "channel of "},
	    // Sizes worked out from a spacing are named whole, not as an int wraps them (to 1, or 505032704).
	    {"Resample:\n      resolution: [1e-8, 1, 1]",
	     "ResampleOperation ran out of memory on field 'label': Cannot allocate an image of 2400000000 x 24 x 20 pixels x 1 channel of "},
	    {"Resample:\n      resolution: [5e-9, 1, 1]",
	     "ResampleOperation ran out of memory on field 'label': Cannot allocate an image of 4800000000 x 24 x 20 pixels x 1 channel of "},
	};
	for (const auto& c : refused)
	{
		std::ofstream(path("sequence.yaml")) << "preprocessing:\n  - " << c.sequence << "\n";
		const Result r = run({"run-sequence", path("sequence.yaml"), "--target", "label=" + example("phantom.mha"), "--out",
		                      "label=" + path("out.mha")});
		EXPECT_EQ(r.status, 1) << c.sequence;
		EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
		EXPECT_NE(r.err.find(" bytes, more than the machine's memory"), std::string::npos) << r.err;
		EXPECT_FALSE(fs::exists(path("out.mha")));
	}

	// A structuring element wider than the volume acts as one spanning it (the diamond's reach on 24 x 24 x 8 is
	// 23 + 23 + 7), at once.
	for (const char* size : {"1000000000", "53"})
	{
		std::ofstream(path("sequence.yaml")) << "preprocessing:\n  - MorphologicalFilter:\n      mode: dilation\n      op_size: " << size
		                                     << "\n      use_l1_distance: true\n";
		const Result r = run({"run-sequence", path("sequence.yaml"), "--target", "label=" + example("phantom.mha"), "--out",
		                      "label=" + path(std::string("dilated_") + size + ".mha")});
		ASSERT_EQ(r.status, 0) << r.err;
	}
	EXPECT_EQ(readFile(path("dilated_1000000000.mha")), readFile(path("dilated_53.mha")));
}

TEST_F(QvHost, EveryCommandTakesADicomSeriesFolder)
{
	// Eight slices of 16 x 16 pixels holding 0, 1, 2, ... in slice order.
	writeCountingSeries("series", 8, 16, 256);
	std::vector<uint16_t> counting(16 * 16 * 8);
	for (size_t i = 0; i < counting.size(); ++i)
		counting[i] = uint16_t(i);

	const Result converted = run({"convert", path("series"), path("converted.mha")});
	ASSERT_EQ(converted.status, 0) << converted.err;
	const std::string mha = readFile(path("converted.mha"));
	EXPECT_NE(mha.find("DimSize = 16 16 8\n"), std::string::npos) << mha;
	EXPECT_EQ(pixelsOf<uint16_t>(mha), counting);

	// The series is read as the algorithm's input (which this algorithm then declines).
	const Result declined = run({"run-algorithm", "ML.KeypointExtraction", "--in", path("series")});
	EXPECT_EQ(declined.status, 1);
	EXPECT_NE(declined.err.find("algorithm 'ML.KeypointExtraction' does not accept SharedImageSet"), std::string::npos) << declined.err;
#ifdef QV_TEST_ENGINE_PLUGIN
	// The example model makes every voxel 2 v + 1.
	const Result predicted = run({"--plugin", QV_TEST_ENGINE_PLUGIN, "run-algorithm", "ML.MachineLearningModel", "--param",
	                              "configPath=" + example("models/affine_v8.yaml"), "--in", path("series"), "--out", path("predicted.mha")});
	ASSERT_EQ(predicted.status, 0) << predicted.err;
	const std::vector<float> output = pixelsOf<float>(readFile(path("predicted.mha")));
	ASSERT_EQ(output.size(), counting.size());
	for (size_t i = 0; i < output.size(); ++i)
		EXPECT_NEAR(output[i], 2.0f * counting[i] + 1.0f, 1e-3f) << i;
	fs::remove(path("predicted.mha"));
#endif

	const Result padded =
	    run({"run-sequence", example("pad_sequence.yaml"), "--field", "image=" + path("series"), "--out", "image=" + path("padded.mha")});
	ASSERT_EQ(padded.status, 0) << padded.err;
	EXPECT_NE(readFile(path("padded.mha")).find("DimSize = 20 20 8\n"), std::string::npos);

	std::ofstream(path("list.txt")) << "#image\nseries\n";
	std::ofstream(path("pipeline.yaml")) << "loaders_configuration:\n  - datalist:\n      path: list.txt\n";
	const Result pulled = run({"run-pipeline", path("pipeline.yaml")});
	ASSERT_EQ(pulled.status, 0) << pulled.err;
	EXPECT_EQ(pulled.out, "item 0: image (image, 1 frame)\n1 item\n");

	// A folder without DICOM files is refused by the series reader, and nothing is written.
	fs::create_directories(path("empty"));
	const Result empty = run({"convert", path("empty"), path("empty.mha")});
	EXPECT_EQ(empty.status, 1);
	EXPECT_NE(empty.err.find("cannot read '" + path("empty") + "': "), std::string::npos) << empty.err;
	EXPECT_NE(empty.err.find("the folder holds no DICOM file"), std::string::npos) << empty.err;
	EXPECT_EQ(files(), (std::vector<std::string>{"converted.mha", "empty", "list.txt", "padded.mha", "pipeline.yaml", "series"}));
}

TEST_F(QvHost, FifosAndEndlessPipelinesEndAtOnceAndWriteNothing)
{
	for (const char* name : {"pipe.mha", "pipe.yaml"})
		ASSERT_EQ(::mkfifo(path(name).c_str(), 0600), 0) << name;
	writeEndlessPipeline();
	const std::vector<std::string> before = files();
	const std::string fifo = "it is a FIFO, not a regular file";
	const struct
	{
		std::vector<std::string> args;
		std::vector<std::string> messages;
	} cases[] = {
	    {{"convert", path("pipe.mha"), path("out.qvx")}, {"cannot read '" + path("pipe.mha") + "': ", fifo}},
	    {{"run-algorithm", "ML.KeypointExtraction", "--in", path("pipe.mha")}, {"cannot read '" + path("pipe.mha") + "': ", fifo}},
	    {{"run-sequence", path("pipe.yaml"), "--field", "image=" + example("phantom.mha"), "--out", "image=" + path("out.mha")},
	     {"cannot read the sequence file", fifo}},
	    {{"run-sequence", example("pad_sequence.yaml"), "--field", "image=" + path("pipe.mha"), "--out", "image=" + path("out.mha")},
	     {"cannot read '" + path("pipe.mha") + "'", fifo}},
	    {{"run-pipeline", path("pipe.yaml"), "--out", path("items")}, {"cannot read the pipeline file", fifo}},
	    {{"run-pipeline", path("endless.yaml"), "--out", path("items")}, {"the pipeline never ends", "give --limit N to write the first N items"}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.args.front() + " " + c.args[1]);
		const Result r = run(c.args);
		EXPECT_EQ(r.status, 1);
		for (const std::string& message : c.messages)
			EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
		EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
		EXPECT_EQ(files(), before);
	}

	// Under a limit the endless pipeline writes that many items.
	const Result limited = run({"run-pipeline", path("endless.yaml"), "--out", path("items"), "--limit", "3"});
	ASSERT_EQ(limited.status, 0) << limited.err;
	EXPECT_EQ(limited.out, "wrote 3 items to " + path("items") + "\n");
}

TEST_F(QvHost, RunsASequenceForcedOntoTheGpu)
{
	// Forced onto the GPU, the padding gives the file the CPU gives; without GL it fails and says why.
	for (const char* device : {"force_cpu", "force_gpu"})
		std::ofstream(path(std::string(device) + ".yaml")) << "processing:\n"
		                                                      "  - Pad:\n"
		                                                      "      pad_size_x: [3, 1]\n"
		                                                      "      pad_size_y: [-1, 2]\n"
		                                                      "      padding_mode: mirror\n"
		                                                      "      processing_policy: Everything\n"
		                                                      "      device: "
		                                                   << device << "\n";
	const Result cpu = run({"run-sequence", path("force_cpu.yaml"), "--field", "image=" + example("phantom.mha"), "--out",
	                        "image=" + path("cpu.mha")});
	ASSERT_EQ(cpu.status, 0) << cpu.err;
	const bool hasGl = run({"info"}).out.rfind("OpenGL: no GL", 0) != 0;
	const Result gpu = run({"run-sequence", path("force_gpu.yaml"), "--field", "image=" + example("phantom.mha"), "--out",
	                        "image=" + path("gpu.mha")});
	if (hasGl)
	{
		ASSERT_EQ(gpu.status, 0) << gpu.err;
		EXPECT_EQ(readFile(path("gpu.mha")), readFile(path("cpu.mha")));
	}
	const Result noGl = run({"run-sequence", path("force_gpu.yaml"), "--field", "image=" + example("phantom.mha")}, "QUORVANE_NO_GL=1");
	EXPECT_EQ(noGl.status, 1);
	EXPECT_NE(noGl.err.find("was forced to run on GPU, but no OpenGL context can be made (no GL"), std::string::npos) << noGl.err;
}

#ifdef QV_TEST_ENGINE_PLUGIN
TEST_F(QvHost, RunsAModelThroughAnEnginePlugin)
{
	// The example models use the test engine "affine" with scale 2 and offset 1: every output voxel is 2 x + 1.
	const std::vector<uint8_t> input = pixelsOf<uint8_t>(readFile(example("phantom.mha")));
	ASSERT_EQ(input.size(), 24u * 24u * 8u);
	for (const char* model : {"affine_v7.yaml", "affine_v8.yaml"})
	{
		SCOPED_TRACE(model);
		const std::string out = path(std::string(model) + ".mha");
		const Result r = run({"--plugin", QV_TEST_ENGINE_PLUGIN, "run-algorithm", "ML.MachineLearningModel", "--param",
		                      "configPath=" + example(std::string("models/") + model), "--in", example("phantom.mha"), "--out", out});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.out, "algorithm 'ML.MachineLearningModel' wrote " + out + "\n");
		// Progress goes to stderr, one plain line per tenth of a task when stderr is not a terminal.
		EXPECT_NE(r.err.find("Predicting image parts...: "), std::string::npos) << r.err;
		EXPECT_NE(r.err.find("Post-processing prediction...: 6/6 (100 %)\n"), std::string::npos) << r.err;
		const std::string written = readFile(out);
		EXPECT_NE(written.find("DimSize = 24 24 8"), std::string::npos);
		EXPECT_NE(written.find("ElementType = MET_FLOAT"), std::string::npos);
		const std::vector<float> output = pixelsOf<float>(written);
		ASSERT_EQ(output.size(), input.size());
		for (size_t i = 0; i < input.size(); ++i)
			ASSERT_NEAR(output[i], 2.0f * input[i] + 1.0f, 1e-3f) << i;
	}

	// Without the engine plug-in the model cannot run, and nothing is written.
	const Result missing = run({"run-algorithm", "ML.MachineLearningModel", "--param", "configPath=" + example("models/affine_v8.yaml"),
	                            "--in", example("phantom.mha"), "--out", path("none.mha")});
	EXPECT_EQ(missing.status, 1);
	EXPECT_NE(missing.err.find("Engine 'affine' is not a registered type."), std::string::npos) << missing.err;
	EXPECT_FALSE(fs::exists(path("none.mha")));
}

TEST_F(QvHost, RefusesModelFilesWhoseSplittingOrBatchesCannotWork)
{
	// The version-8 example with one setting changed, beside its engine file.
	const std::string example8 = readFile(example("models/affine_v8.yaml"));
	fs::copy_file(example("models/affine.txt"), folder / "affine.txt");
	auto variant = [&](const std::string& from, const std::string& to)
	{
		std::string text = example8;
		const size_t at = text.find(from);
		EXPECT_NE(at, std::string::npos) << from;
		std::ofstream(folder / "model.yaml") << text.replace(at, from.size(), to);
		return path("model.yaml");
	};
	const std::string failed = "qvhost: algorithm 'ML.MachineLearningModel' failed (status 1): ";
	const std::string step = failed + "The pre-processing operation 'SplitIntoPatches' could not be configured: [ML.SplitROISampler] "
	                                  "`patch_step_size` value must be in range (0, 1].\n";
	const struct
	{
		std::string from, to, error;
	} cases[] = {
	    {"MaxBatchSize: 1", "MaxBatchSize: 0",
	     failed + "Could not configure the model: Max batch size must be positive or -1 (no maximum batch size).\n"},
	    {"patch_step_size: 0.5", "patch_step_size: 0", step},
	    {"patch_step_size: 0.5", "patch_step_size: -0.5", step},
	    {"patch_step_size: 0.5", "patch_step_size: nan", step},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.to);
		const Result r = run({"--plugin", QV_TEST_ENGINE_PLUGIN, "run-algorithm", "ML.MachineLearningModel", "--param",
		                      "configPath=" + variant(c.from, c.to), "--in", example("phantom.mha"), "--out", path("out.mha")});
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err, c.error);
		EXPECT_FALSE(fs::exists(path("out.mha")));
	}

	// A step far below one pixel cuts at most one patch per position: 9 x 9 of 16 x 16 x 8 on 24 x 24 x 8.
	const std::string tiny = variant("patch_step_size: 0.5", "patch_step_size: 0.000000001");
	const Result r = run({"--plugin", QV_TEST_ENGINE_PLUGIN, "run-algorithm", "ML.MachineLearningModel", "--param", "configPath=" + tiny,
	                      "--in", example("phantom.mha"), "--out", path("out.mha")});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_NE(r.err.find("Predicting image parts...: 81/81 (100 %)\n"), std::string::npos) << r.err;
	const std::vector<uint8_t> input = pixelsOf<uint8_t>(readFile(example("phantom.mha")));
	const std::vector<float> output = pixelsOf<float>(readFile(path("out.mha")));
	ASSERT_EQ(output.size(), input.size());
	for (size_t i = 0; i < input.size(); ++i)
		ASSERT_NEAR(output[i], 2.0f * input[i] + 1.0f, 1e-3f) << i;
}

TEST_F(QvHost, RunsAModelThatNamesItsLabels)
{
	// The version-2 example thresholds 2 v + 1 at 201 and names the label: its post-processing ends with
	// "SetLabelModality", which takes the 8-bit map it is given without a word. The upgrade's own warnings ask for the
	// file to be updated, which the user can do.
	const std::vector<uint8_t> input = pixelsOf<uint8_t>(readFile(example("phantom.mha")));
	const std::string out = path("labels.mha");
	const Result r = run({"--plugin", QV_TEST_ENGINE_PLUGIN, "run-algorithm", "ML.MachineLearningModel", "--param",
	                      "configPath=" + example("models/affine_v2.yaml"), "--in", example("phantom.mha"), "--out", out});
	ASSERT_EQ(r.status, 0) << r.err;
	std::vector<std::string> warnings;
	for (const std::string& line : lines(r.err))
		if (line.rfind("qvhost: warning: ", 0) == 0)
			warnings.push_back(line);
	EXPECT_EQ(warnings, (std::vector<std::string>{
	                        "qvhost: warning: Unknown model type 'Classification', supported are ['RandomForest', 'NeuralNetwork']",
	                        "qvhost: warning: Interpreting 'Type' as 'PredictionType', please update your config file.",
	                    }))
	    << r.err;
	const std::string written = readFile(out);
	EXPECT_NE(written.find("ElementType = MET_UCHAR\n"), std::string::npos) << written.substr(0, 300);
	const std::vector<uint8_t> output = pixelsOf<uint8_t>(written);
	ASSERT_EQ(output.size(), input.size());
	size_t bright = 0;
	for (size_t i = 0; i < input.size(); ++i)
	{
		ASSERT_EQ(output[i], 2 * input[i] + 1 > 201 ? 1 : 0) << i;
		bright += output[i];
	}
	EXPECT_GT(bright, 0u);
}
#endif

TEST_F(QvHost, ComputesAMetricOnTwoMetaImageLabelMaps)
{
	// Label 1: 6 voxels predicted, 8 in the target, 4 in both (Dice 8/14); label 2 predicted exactly.
	std::vector<unsigned char> prediction(24, 0), target(24, 0);
	for (int i : {0, 1, 2, 3, 4, 5})
		prediction[size_t(i)] = 1;
	for (int i : {0, 1, 4, 5, 8, 9, 10, 11})
		target[size_t(i)] = 1;
	prediction[6] = prediction[7] = target[6] = target[7] = 2;
	writeBytes("prediction.mha", "4 3 2", prediction);
	writeBytes("target.mha", "4 3 2", target);

	const Result r = run({"--verbose", "run-algorithm", "ML.Metric", "--label", path("prediction.mha"), "--label", path("target.mha")});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_NE(r.err.find("ML.MetricAlgorithm: Frame 0 - dice_1: 0.571429\n"), std::string::npos) << r.err;
	EXPECT_NE(r.err.find("ML.MetricAlgorithm: Frame 0 - dice_2: 1\n"), std::string::npos) << r.err;
	// The values are the command's result: a table on stdout, without --verbose too.
	// Dice as the metric computes it, with its smoothing term: 8/14 to about seven digits.
	const std::string table = "frame  result  value\n"
	                          "0      dice_1  0.571429\n"
	                          "0      dice_2  1\n";
	EXPECT_EQ(r.out, table);
	const Result quiet = run({"run-algorithm", "ML.Metric", "--label", path("prediction.mha"), "--label", path("target.mha"), "--out",
	                          path("dice.json"), "--out", path("dice.csv")});
	ASSERT_EQ(quiet.status, 0) << quiet.err;
	EXPECT_EQ(quiet.err, "");
	EXPECT_EQ(quiet.out, table + "algorithm 'ML.Metric' wrote " + path("dice.json") + ", " + path("dice.csv") + "\n");
	EXPECT_EQ(readFile(path("dice.json")), "{\n"
	                                       "  \"algorithm\": \"ML.Metric\",\n"
	                                       "  \"frames\": [\n"
	                                       "    {\n"
	                                       "      \"frame\": 0,\n"
	                                       "      \"results\": {\n"
	                                       "        \"dice_1\": 0.571428602040814,\n"
	                                       "        \"dice_2\": 1.0\n"
	                                       "      }\n"
	                                       "    }\n"
	                                       "  ]\n"
	                                       "}\n");
	EXPECT_EQ(readFile(path("dice.csv")), "frame,result,value\n0,dice_1,0.571428602040814\n0,dice_2,1\n");
	// Values are no image: another extension is refused before anything is written.
	const Result asImage = run({"run-algorithm", "ML.Metric", "--label", path("prediction.mha"), "--label", path("target.mha"), "--out",
	                            path("dice.mha")});
	EXPECT_EQ(asImage.status, 1);
	EXPECT_NE(asImage.err.find("computed values, which are written as .json or .csv"), std::string::npos) << asImage.err;
	EXPECT_FALSE(fs::exists(path("dice.mha")));

	// Another metric by name, and its own keys, known once the metric is chosen, in any order on the line.
	const Result pixelwise = run({"--verbose", "run-algorithm", "ML.Metric", "--param", "metricName=PixelwiseClassificationMetrics", "--label",
	                              path("prediction.mha"), "--label", path("target.mha")});
	ASSERT_EQ(pixelwise.status, 0) << pixelwise.err;
	EXPECT_NE(pixelwise.err.find("Frame 0 - recall_1: 0.5\n"), std::string::npos) << pixelwise.err;
	EXPECT_NE(pixelwise.out.find("\n0      recall_1       0.5\n"), std::string::npos) << pixelwise.out;
	// (The surface metric needs the host's segmentation factory to run; its keys are taken all the same.)
	const Result surface = run({"run-algorithm", "ML.Metric", "--param", "symmetric=0", "--param", "metricName=SurfaceDistancesMetric",
	                            "--param", "crop_margin=1", "--label", path("prediction.mha"), "--label", path("target.mha")});
	EXPECT_EQ(surface.err.find("has no parameter"), std::string::npos) << surface.err;
	if (surface.status == 0)
	{
		EXPECT_NE(surface.out.find("surface_error_max_2"), std::string::npos) << surface.out;
	}
	// The data mapping is a block of its own; data are named after their files. Swapped, recall becomes precision;
	// the target scored against itself would leave the prediction unread, which is refused.
	const Result mapped = run({"run-algorithm", "ML.Metric", "--param", "metricName=PixelwiseClassificationMetrics", "--param",
	                           "Data Mapping/prediction=target", "--param", "Data Mapping/target=prediction", "--label", path("prediction.mha"),
	                           "--label", path("target.mha")});
	ASSERT_EQ(mapped.status, 0) << mapped.err;
	EXPECT_NE(mapped.out.find("\n0      recall_1       0.666667\n"), std::string::npos) << mapped.out;
	const Result itself = run({"run-algorithm", "ML.Metric", "--param", "Data Mapping/prediction=target", "--label", path("prediction.mha"),
	                           "--label", path("target.mha")});
	EXPECT_EQ(itself.status, 1);
	EXPECT_NE(itself.err.find("input 1 (--label '" + path("prediction.mha") + "') is one too many"), std::string::npos) << itself.err;
	const Result unknown = run({"run-algorithm", "ML.Metric", "--param", "metricName=DiceMetric", "--param", "num_classes=3", "--label",
	                            path("prediction.mha"), "--label", path("target.mha")});
	EXPECT_EQ(unknown.status, 1);
	EXPECT_NE(unknown.err.find("has no parameter 'num_classes'"), std::string::npos) << unknown.err;
	// A key of the default metric that the chosen one does not read is refused the same way, in either order, naming
	// the keys it takes: it would be taken and ignored (no label-0 rows, no word).
	const struct
	{
		const char* metric;
		std::string keys;
	} others[] = {
	    {"PixelwiseClassificationMetrics", "metricName, Data Mapping/prediction, Data Mapping/target"},
	    {"SurfaceDistancesMetric", "crop_margin, metricName, symmetric, Data Mapping/prediction, Data Mapping/target"},
	};
	for (const auto& other : others)
		for (const bool keyFirst : {true, false})
		{
			std::vector<std::string> params = {"--param", "ignore_background=false", "--param", std::string("metricName=") + other.metric};
			if (!keyFirst)
				std::swap(params[1], params[3]);
			std::vector<std::string> args = {"run-algorithm", "ML.Metric"};
			args.insert(args.end(), params.begin(), params.end());
			args.insert(args.end(), {"--label", path("prediction.mha"), "--label", path("target.mha"), "--out", path("scores.json")});
			expectRefusal(args,
			              "qvhost: algorithm 'ML.Metric' has no parameter 'ignore_background' with metricName=" + std::string(other.metric) +
			                  " (parameters: " + other.keys + ")\n",
			              files(), other.metric);
		}

	// Files not declared label maps are refused by the metric before it runs, saying how to declare them.
	const Result plain = run({"run-algorithm", "ML.Metric", "--in", path("prediction.mha"), "--in", path("target.mha")});
	EXPECT_EQ(plain.status, 1);
	EXPECT_NE(plain.err.find("Both images must be label maps. It runs on two label maps, given with --label each."), std::string::npos)
	    << plain.err;
}

TEST_F(QvHost, MapsWithoutLabelsScoreAnEmptyResult)
{
	// A healthy case among many scored: prediction and target hold background alone. Nothing to score is the
	// answer, not a failure, for every label metric and whether or not the scores are written: one warning, the
	// table's heading, a file without a row.
	writeBytes("prediction.mha", "4 4 2", std::vector<unsigned char>(32, 0));
	writeBytes("target.mha", "4 4 2", std::vector<unsigned char>(32, 0));
	const struct
	{
		std::string out;
		std::string written;
	} outputs[] = {
	    {"", ""},
	    {"z.csv", "frame,result,value\n"},
	    {"z.json", "{\n  \"algorithm\": \"ML.Metric\",\n  \"frames\": []\n}\n"},
	};
	for (const std::string metric : {"DiceMetric", "PixelwiseClassificationMetrics", "SurfaceDistancesMetric"})
		for (const auto& o : outputs)
		{
			SCOPED_TRACE(metric + " --out " + o.out);
			std::vector<std::string> args = {"run-algorithm", "ML.Metric",          "--param", "metricName=" + metric,
			                                 "--label",       path("prediction.mha"), "--label", path("target.mha")};
			if (!o.out.empty())
				args.insert(args.end(), {"--out", path(o.out)});
			const Result r = run(args);
			EXPECT_EQ(r.status, 0) << r.err;
			EXPECT_EQ(r.err, "qvhost: warning: No label to score: the prediction and the target hold no label but the background (0)\n");
			EXPECT_EQ(r.out, "frame  result  value\n" + (o.out.empty() ? "" : "algorithm 'ML.Metric' wrote " + path(o.out) + "\n"));
			if (!o.out.empty())
			{
				EXPECT_EQ(readFile(path(o.out)), o.written);
				fs::remove(path(o.out));
			}
		}
}

TEST_F(QvHost, SurfaceDistancesAndTheCRFUseTheHostsSegmentationAlgorithms)
{
	// 6³ maps: label 1 the same 3³ cube in both, label 2 a 2³ cube that the prediction has one voxel further along x.
	std::vector<unsigned char> prediction(216, 0), target(216, 0);
	for (int z = 1; z <= 3; ++z)
		for (int y = 1; y <= 3; ++y)
			for (int x = 1; x <= 3; ++x)
				prediction[size_t((z * 6 + y) * 6 + x)] = target[size_t((z * 6 + y) * 6 + x)] = 1;
	for (int z = 4; z <= 5; ++z)
		for (int y = 4; y <= 5; ++y)
		{
			target[size_t((z * 6 + y) * 6 + 3)] = target[size_t((z * 6 + y) * 6 + 4)] = 2;
			prediction[size_t((z * 6 + y) * 6 + 4)] = prediction[size_t((z * 6 + y) * 6 + 5)] = 2;
		}
	const std::string p = writeBytes("prediction.mha", "6 6 6", prediction), t = writeBytes("target.mha", "6 6 6", target);

	const Result surface =
	    run({"--verbose", "run-algorithm", "ML.Metric", "--param", "metricName=SurfaceDistancesMetric", "--label", p, "--label", t});
	ASSERT_EQ(surface.status, 0) << surface.err;
	// A surface lies on the zero crossing of its own distance map: every sample is 0.
	EXPECT_NE(surface.err.find("Frame 0 - surface_error_abs_avg_1: 0\n"), std::string::npos) << surface.err;
	EXPECT_NE(surface.err.find("Frame 0 - surface_error_max_1: 0\n"), std::string::npos) << surface.err;
	// The shifted cube's far faces lie one voxel from the other surface.
	EXPECT_NE(surface.err.find("Frame 0 - surface_error_max_2: 1\n"), std::string::npos) << surface.err;
	// The table shows the start of a sample per vertex and its length, not every sample.
	const size_t samples = surface.out.find("surface_errors_1");
	ASSERT_NE(samples, std::string::npos) << surface.out;
	const std::string row = surface.out.substr(samples, surface.out.find('\n', samples) - samples);
	EXPECT_NE(row.find("[0; 0; 0; 0; 0; 0; 0; 0 … "), std::string::npos) << row;
	EXPECT_NE(row.find(" values]"), std::string::npos) << row;

	// The CRF in an operation sequence (each label map refers to itself), and the host algorithm on its own.
	const Result sequence = run({"run-algorithm", "ML.OperationsSequence", "--param",
	                             "yamlText=- ConvolutionalCRF:\n    radius: 1\n    downsampling: 0\n", "--label", p, "--out", path("crf.mha")});
	ASSERT_EQ(sequence.status, 0) << sequence.err;
	EXPECT_EQ(pixelsOf<uint8_t>(readFile(path("crf.mha"))).size(), prediction.size());
	const Result direct = run({"run-algorithm", "Seg.ConvolutionalCRF", "--label", p, "--in", t, "--out", path("direct.mha")});
	ASSERT_EQ(direct.status, 0) << direct.err;
	EXPECT_EQ(pixelsOf<uint8_t>(readFile(path("direct.mha"))).size(), prediction.size());
}

TEST_F(QvHost, RunsThePluginsAlgorithmsOnFiles)
{
	const std::vector<uint8_t> phantom = pixelsOf<uint8_t>(readFile(example("phantom.mha")));
	ASSERT_EQ(phantom.size(), 24u * 24u * 8u);

	// An operation sequence as text: every voxel (v + 1) / 2, rounded half away from zero.
	const Result sequence =
	    run({"run-algorithm", "ML.OperationsSequence", "--param", "yamlText=- AdjustShiftScale:\n    shift: [1]\n    scale: [2]\n", "--in",
	         example("phantom.mha"), "--out", path("shifted.mha")});
	ASSERT_EQ(sequence.status, 0) << sequence.err;
	const std::vector<uint8_t> shifted = pixelsOf<uint8_t>(readFile(path("shifted.mha")));
	ASSERT_EQ(shifted.size(), phantom.size());
	for (size_t i = 0; i < phantom.size(); ++i)
		ASSERT_EQ(shifted[i], (phantom[i] + 2) / 2) << i;
	const Result noText = run({"run-algorithm", "ML.OperationsSequence", "--in", example("phantom.mha")});
	EXPECT_EQ(noText.status, 1);
	EXPECT_NE(noText.err.find("Missing configuration"), std::string::npos) << noText.err;

	// Position channels: the distance to the centre as a second channel.
	const Result positions = run({"run-algorithm", "ML.AddPositionAsChannel", "--param", "positionInfo=1", "--in", example("phantom.mha"),
	                              "--out", path("positions.mha")});
	ASSERT_EQ(positions.status, 0) << positions.err;
	EXPECT_NE(readFile(path("positions.mha")).find("ElementNumberOfChannels = 2\n"), std::string::npos);

	// Grouping an image and keypoints into one item.
	const Result grouped = run({"run-algorithm", "ML.GroupToDataItem", "--in", example("phantom.mha"), "--in", example("landmarks.json")});
	ASSERT_EQ(grouped.status, 0) << grouped.err;
	EXPECT_NE(grouped.out.find("produced"), std::string::npos) << grouped.out;
	EXPECT_NE(grouped.out.find("DataItem"), std::string::npos) << grouped.out;
#ifdef QV_TEST_ENGINE_PLUGIN
	// The model-driven ones with the example model of the test engine.
	const std::string model = example("models/affine_v8.yaml");
	const Result segmented =
	    run({"--plugin", QV_TEST_ENGINE_PLUGIN, "run-algorithm", "ML.LocalizeSegment", "--param", "lowResNetPath=" + model, "--param",
	         "highResNetPath=" + model, "--in", example("phantom.mha"), "--out", path("segmented.mha")});
	ASSERT_EQ(segmented.status, 0) << segmented.err;
	EXPECT_NE(readFile(path("segmented.mha")).find("ElementType = MET_FLOAT\n"), std::string::npos);
	const Result local = run({"--plugin", QV_TEST_ENGINE_PLUGIN, "run-algorithm", "ML.LocalConvolutionalNetwork", "--param", "ROI=8 8 8",
	                          "--param", "Model Config File=" + model, "--in", example("phantom.mha"), "--out", path("local.mha")});
	ASSERT_EQ(local.status, 0) << local.err;
	// Without a spacing of its own the crop takes the input's along each of its own axes; its second axis runs along
	// world z, where the input's pixels are 2.5 mm long: 8 / 2.5 = 3.
	EXPECT_NE(readFile(path("local.mha")).find("DimSize = 8 3 8\n"), std::string::npos);
	EXPECT_NE(readFile(path("local.mha")).find("ElementSpacing = 1 2.5 1\n"), std::string::npos);
	const Result noRegion = run({"--plugin", QV_TEST_ENGINE_PLUGIN, "run-algorithm", "ML.LocalConvolutionalNetwork", "--param",
	                             "Model Config File=" + model, "--in", example("phantom.mha")});
	EXPECT_EQ(noRegion.status, 1);
	EXPECT_NE(noRegion.err.find("Roi was not set!"), std::string::npos) << noRegion.err;
#endif
}

namespace
{
	/// A MetaImage file of float voxels with its data in the same file.
	void writeFloatMetaImage(const std::string& file, int width, int height, int slices, const std::vector<float>& voxels)
	{
		std::ofstream out(file, std::ios::binary);
		out << "ObjectType = Image\nNDims = 3\nDimSize = " << width << " " << height << " " << slices
		    << "\nElementType = MET_FLOAT\nElementDataFile = LOCAL\n";
		out.write(reinterpret_cast<const char*>(voxels.data()), std::streamsize(voxels.size() * sizeof(float)));
	}
} // namespace

TEST_F(QvHost, SinglePixelImagesGetTheBiasField)
{
	// A 1 x 1 x 1 file travels as a vector field; its bias field is 1 like that of any frame of range 0.
	writeFloatMetaImage(path("one.mha"), 1, 1, 1, {7.5f});
	for (const bool outputIsField : {true, false})
	{
		std::ofstream(path("bias.yaml")) << "preprocessing:\n  - MRIBiasFieldGeneration:\n      length_scale_mm: 100\n"
		                                    "      field_amplitude: 0.4\n      center: [0.5, 0.5, 0.5]\n"
		                                    "      distance_scaling: [1, 1, 1]\n      invert_field: false\n      output_is_field: "
		                                 << (outputIsField ? "true" : "false") << "\n";
		const Result r = run({"run-sequence", path("bias.yaml"), "--field", "image=" + path("one.mha"), "--out", "image=" + path("out.mha")});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(pixelsOf<float>(readFile(path("out.mha"))), std::vector<float>{outputIsField ? 1.0f : 7.5f});
	}
}

TEST_F(QvHost, TheSequenceAlgorithmTakesAFileOfOneSection)
{
	// pad_sequence.yaml holds nothing but its "preprocessing" list: the file is that section.
	writeFloatMetaImage(path("ramp.mha"), 3, 2, 1, {1, 2, 3, 4, 5, 6});
	const Result r = run({"run-algorithm", "ML.OperationsSequence", "--param", "configPath=" + example("pad_sequence.yaml"), "--in",
	                      path("ramp.mha"), "--out", path("padded.mha")});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_NE(readFile(path("padded.mha")).find("DimSize = 7 6"), std::string::npos) << readFile(path("padded.mha")).substr(0, 300);
	std::ofstream(path("capitals.yaml")) << "PreProcessing:\n  - Pad:\n      pad_size_x: [1, 0]\n";
	const Result capitals = run({"run-algorithm", "ML.OperationsSequence", "--param", "configPath=" + path("capitals.yaml"), "--param",
	                             "section=PreProcessing", "--in", path("ramp.mha"), "--out", path("wider.mha")});
	ASSERT_EQ(capitals.status, 0) << capitals.err;
	EXPECT_NE(readFile(path("wider.mha")).find("DimSize = 4 2"), std::string::npos);
}

TEST_F(QvHost, SeedsOfSequenceFilesFollowTheRuleOfTheSeedOption)
{
	writeFloatMetaImage(path("ramp.mha"), 3, 2, 1, {1, 2, 3, 4, 5, 6});
	for (const std::string seed : {"4294967296", "1e30", "-1"})
	{
		std::ofstream(path("seeded.yaml")) << "preprocessing:\n  - RandomAxisFlip:\n      axes: [x]\n      seed: " << seed << "\n";
		const Result file = run({"run-sequence", path("seeded.yaml"), "--field", "image=" + path("ramp.mha"), "--out", "image=" + path("out.mha")});
		EXPECT_EQ(file.status, 1) << seed;
		EXPECT_NE(file.err.find("the seed must be a whole number from 0 to 4294967295, got '" + seed + "'"), std::string::npos) << file.err;
		EXPECT_FALSE(fs::exists(path("out.mha")));
		const Result option = run({"run-sequence", example("pad_sequence.yaml"), "--field", "image=" + path("ramp.mha"), "--seed", seed});
		EXPECT_EQ(option.status, 1) << seed;
		EXPECT_NE(option.err.find("the seed must be a whole number from 0 to 4294967295, got '" + seed + "'"), std::string::npos)
		    << option.err;
	}
	std::ofstream(path("seeded.yaml")) << "preprocessing:\n  - RandomAxisFlip:\n      axes: [x]\n      seed: 4294967295\n";
	const Result largest = run({"run-sequence", path("seeded.yaml"), "--field", "image=" + path("ramp.mha")});
	EXPECT_EQ(largest.status, 0) << largest.err;
}

#ifdef QV_TEST_ENGINE_PLUGIN
TEST_F(QvHost, BiasFieldCorrectionKeepsNonFiniteVoxelsToThemselves)
{
	// A field that follows the image (0.01 x + 1), estimated on a coarser grid: one NaN and two infinities must
	// not spread into the field, so the output has exactly those three non-finite voxels.
	std::ofstream(path("field.txt")) << "0.01 1\n";
	std::ofstream(path("field.yaml")) << "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\n"
	                                     "Engine:\n  Name: affine\n  ModelFile: field.txt\n";
	std::vector<float> voxels(24 * 24 * 8);
	for (size_t i = 0; i < voxels.size(); ++i)
		voxels[i] = float((i * 37) % 200 + 5);
	voxels[100] = std::numeric_limits<float>::quiet_NaN();
	voxels[2000] = std::numeric_limits<float>::infinity();
	voxels[3001] = -std::numeric_limits<float>::infinity();
	writeFloatMetaImage(path("holes.mha"), 24, 24, 8, voxels);
	for (const std::string preserve : {"true", "false"})
	{
		const Result r = run({"--plugin", QV_TEST_ENGINE_PLUGIN, "run-algorithm", "ML.MRIBiasFieldCorrection", "--param", "modelPreset=0",
		                      "--param", "configPath=" + path("field.yaml"), "--param", "fieldDimensions=12,12,8", "--param",
		                      "iterations=2", "--param", "preserveMeanIntensity=" + preserve, "--in", path("holes.mha"), "--out",
		                      path("corrected.mha")});
		ASSERT_EQ(r.status, 0) << r.err;
		const std::vector<float> output = pixelsOf<float>(readFile(path("corrected.mha")));
		ASSERT_EQ(output.size(), voxels.size());
		for (size_t i = 0; i < output.size(); ++i)
			if (std::isfinite(voxels[i]))
			{
				ASSERT_TRUE(std::isfinite(output[i])) << preserve << ", voxel " << i << ": " << output[i];
			}
		EXPECT_TRUE(std::isnan(output[100]));
		EXPECT_EQ(output[2000], voxels[2000]);
		EXPECT_EQ(output[3001], voxels[3001]);
	}
}
#endif
TEST_F(QvHost, WarningsShowWithoutVerboseAndQuietHidesThem)
{
	// A misspelt key is passed over with a warning; the run itself succeeds.
	std::ofstream(path("misspelt.yaml")) << "processing:\n"
	                                        "  - Pad:\n"
	                                        "      pad_size_x: [1, 1]\n"
	                                        "      pading_mode: zero\n";
	const std::vector<std::string> args = {"run-sequence", path("misspelt.yaml"), "--field", "image=" + example("phantom.mha")};
	const Result normal = run(args);
	ASSERT_EQ(normal.status, 0) << normal.err;
	EXPECT_NE(normal.err.find("qvhost: warning: "), std::string::npos) << normal.err;
	EXPECT_NE(normal.err.find("pading_mode"), std::string::npos) << normal.err;
	for (const std::string& line : lines(normal.err))
		EXPECT_EQ(line.rfind("qvhost: warning: ", 0), 0u) << line;

	std::vector<std::string> quietArgs = args;
	quietArgs.insert(quietArgs.begin(), "--quiet");
	const Result quiet = run(quietArgs);
	ASSERT_EQ(quiet.status, 0) << quiet.err;
	EXPECT_EQ(quiet.err, "");
	EXPECT_EQ(quiet.out, normal.out);
}

TEST_F(QvHost, OutputsAreCheckedBeforeTheWork)
{
	fs::create_directories(folder / "taken");
	std::ofstream(folder / "taken" / "file") << "x";
	fs::create_symlink("loop", folder / "loop");
	const std::vector<std::string> before = files();
	const std::string sequence = "yamlText=- AdjustShiftScale:\n    shift: [1]\n    scale: [1]\n";
	const struct
	{
		std::vector<std::string> args;
		std::string message;
	} cases[] = {
	    {{"run-algorithm", "ML.OperationsSequence", "--param", sequence, "--in", example("phantom.mha"), "--out", path("out.xyz")},
	     "no writer saves files with the extension .xyz ('" + path("out.xyz") + "')"},
	    {{"run-algorithm", "ML.OperationsSequence", "--param", sequence, "--in", example("phantom.mha"), "--out", path("taken")},
	     "cannot write '" + path("taken") + "': it is a folder"},
	    {{"run-algorithm", "ML.OperationsSequence", "--param", sequence, "--in", example("phantom.mha"), "--out", path("none/out.mha")},
	     "cannot write '" + path("none/out.mha") + "': the folder '" + path("none") + "' does not exist"},
	    {{"convert", example("phantom.mha"), path("taken")}, "cannot write '" + path("taken") + "': it is a folder"},
	    {{"convert", example("phantom.mha"), path("out.dcm")}, "no writer saves files with the extension .dcm ('" + path("out.dcm") + "')"},
	    {{"run-sequence", example("pad_sequence.yaml"), "--field", "image=" + example("phantom.mha"), "--out-item", path("taken")},
	     "cannot write '" + path("taken") + "': it is a folder"},
	    {{"run-sequence", example("pad_sequence.yaml"), "--field", "image=" + example("phantom.mha"), "--out", "image=" + path("out.xyz")},
	     "no writer saves files with the extension .xyz ('" + path("out.xyz") + "')"},
	    {{"run-pipeline", example("pipeline.yaml"), "--out", path("loop")},
	     "cannot write '" + path("loop") + "': it is a link that leads to nothing that exists"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.args.front() + " " + c.args.back());
		const Result r = run(c.args);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err, "qvhost: " + c.message + "\n");
		// No success line for what failed, and no progress: the work never started.
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(files(), before);
	}
}

TEST_F(QvHost, SuccessLinesNameTheFilesWritten)
{
	// Four patches, four frames: one MetaImage file each.
	const Result split = run({"run-sequence", example("split_sequence.yaml"), "--field", "image=" + example("phantom.mha"), "--out",
	                          "image=" + path("patches.mha")});
	ASSERT_EQ(split.status, 0) << split.err;
	EXPECT_EQ(files(), (std::vector<std::string>{"patches_0.mha", "patches_1.mha", "patches_2.mha", "patches_3.mha"}));
	EXPECT_NE(split.out.find("; wrote " + path("patches_0.mha") + ", " + path("patches_1.mha") + ", " + path("patches_2.mha") + ", " +
	                         path("patches_3.mha") + "\n"),
	          std::string::npos)
	    << split.out;

	const Result mhd = run({"convert", example("phantom.mha"), path("phantom.mhd")});
	ASSERT_EQ(mhd.status, 0) << mhd.err;
	EXPECT_EQ(mhd.out, "wrote " + path("phantom.mhd") + ", " + path("phantom.raw") + " (SharedImageSet)\n");
}

TEST_F(QvHost, CompressesOnRequest)
{
	const Result compressed = run({"convert", "--compress", example("phantom.mha"), path("small.mha")});
	ASSERT_EQ(compressed.status, 0) << compressed.err;
	const std::string header = readFile(path("small.mha"));
	EXPECT_NE(header.find("CompressedData = True\n"), std::string::npos);
	EXPECT_LT(header.size(), readFile(example("phantom.mha")).size());
	// Read back, it is the example's pixels.
	ASSERT_EQ(run({"convert", path("small.mha"), path("plain.mha")}).status, 0);
	EXPECT_EQ(pixelsOf<uint8_t>(readFile(path("plain.mha"))), pixelsOf<uint8_t>(readFile(example("phantom.mha"))));

	const Result qvx = run({"run-algorithm", "ML.OperationsSequence", "--param", "yamlText=- AdjustShiftScale:\n    shift: [0]\n    scale: [1]\n", "--in",
	                        example("phantom.mha"), "--compress", "--out", path("small.qvx")});
	ASSERT_EQ(qvx.status, 0) << qvx.err;
	ASSERT_EQ(run({"convert", path("small.qvx"), path("back.mha")}).status, 0);
	EXPECT_EQ(pixelsOf<uint8_t>(readFile(path("back.mha"))), pixelsOf<uint8_t>(readFile(example("phantom.mha"))));

	// The sequence runner's outputs too; "always", the phase its help names as the default, is taken.
	const Result sequence = run({"run-sequence", example("pad_sequence.yaml"), "--field", "image=" + example("phantom.mha"), "--phase",
	                             "always", "--compress", "--out", "image=" + path("padded.mha")});
	ASSERT_EQ(sequence.status, 0) << sequence.err;
	EXPECT_NE(readFile(path("padded.mha")).find("CompressedData = True\n"), std::string::npos);
	const Result help = run({"run-sequence", "--help"});
	EXPECT_NE(help.out.find("the default, always, runs every operation"), std::string::npos) << help.out;
	EXPECT_EQ(help.out.find("all)"), std::string::npos) << help.out;
}

TEST_F(QvHost, InterruptedRunsLeaveNoStaging)
{
	writeEndlessPipeline();
	for (const int signal : {SIGINT, SIGTERM, SIGHUP})
	{
		SCOPED_TRACE(signal);
		const pid_t pid = ::fork();
		ASSERT_GE(pid, 0);
		if (pid == 0)
		{
			// Many items: the run is still writing when the signal comes.
			::setenv("QT_QPA_PLATFORM", "offscreen", 1);
			::unsetenv("QUORVANE_PLUGIN_PATH");
			if (std::freopen("/dev/null", "w", stdout) && std::freopen("/dev/null", "w", stderr))
				::execl(QVHOST_EXE, QVHOST_EXE, "run-pipeline", path("endless.yaml").c_str(), "--out", path("items").c_str(), "--limit",
				        "100000", static_cast<char*>(nullptr));
			::_exit(127);
		}
		// Wait until the staging folder holds items (in the runner's own staging inside it): a minute at most, which a
		// sanitized build on a loaded machine may need.
		bool staged = false;
		for (int i = 0; i < 2400 && !staged; ++i)
		{
			std::error_code ec;
			for (const std::string& name : files())
				if (name.rfind(".qvhost-", 0) == 0)
					for (fs::recursive_directory_iterator it(folder / name, ec), end; !ec && it != end; it.increment(ec))
						staged = staged || it->path().extension() == ".qvx";
			if (!staged)
				::usleep(25000);
		}
		EXPECT_TRUE(staged);
		::kill(pid, signal);
		int status = 0;
		ASSERT_EQ(::waitpid(pid, &status, 0), pid);
		EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
		EXPECT_EQ(files(), (std::vector<std::string>{"endless.yaml", "list.txt"}));
	}
}

TEST_F(QvHost, DescribesWhatEachNameTakes)
{
	const struct
	{
		std::vector<std::string> args;
		std::string heading;
		std::vector<std::string> rows; ///< starts of lines that must be there
	} cases[] = {
	    // An algorithm made on sample data: its own keys, the default metric's and the data mapping.
	    {{"describe", "ML.Metric"},
	     "ML.Metric (algorithm \"Compute Metric\")",
	     {"  metricName ", "  Data Mapping/prediction "}},
	    {{"describe", "Pad"}, "Pad (operation)", {"  padding_mode "}},
	    {{"describe", "SurfaceDistancesMetric"}, "SurfaceDistancesMetric (metric)", {"  symmetric ", "  crop_margin "}},
	    {{"describe", "ImagewiseClassificationMetrics"}, "ImagewiseClassificationMetrics (metric)", {"  num_classes  int   2        no"}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.args.back());
		const Result r = run(c.args);
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, "");
		const std::vector<std::string> out = lines(r.out);
		ASSERT_GE(out.size(), 2u) << r.out;
		EXPECT_EQ(out[0], c.heading);
		// What the name does, then the table of its keys.
		EXPECT_EQ(out[1].rfind("  ", 0), 0u) << out[1];
		EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](const std::string& line) { return line.rfind("  key ", 0) == 0; })) << r.out;
		for (const std::string& row : c.rows)
			EXPECT_TRUE(std::any_of(out.begin(), out.end(), [&](const std::string& line) { return line.rfind(row, 0) == 0; }))
			    << row << " in\n"
			    << r.out;
	}
	// The metric choice lists the metrics; an enumeration shows its values.
	const Result metric = run({"describe", "ML.Metric"});
	EXPECT_NE(metric.out.find("  metricName               enumeration  DiceMetric  no        Metric  "
	                          "ImagewiseClassificationMetrics, DiceMetric, SurfaceDistancesMetric, PixelwiseClassificationMetrics\n"),
	          std::string::npos)
	    << metric.out;

	const Result unknown = run({"describe", "Nothing"});
	EXPECT_EQ(unknown.status, 1);
	EXPECT_EQ(unknown.err, "qvhost: nothing is registered as 'Nothing' (see 'qvhost catalogue')\n");
}

TEST_F(QvHost, WritesThePointSetsOfKeypointAlgorithms)
{
	// One blob channel with two peaks: the keypoint extraction makes a point cloud of them.
	std::vector<float> voxels(8 * 8 * 4, 0.0f);
	voxels[size_t((1 * 8 + 2) * 8 + 2)] = 1.0f;
	voxels[size_t((2 * 8 + 6) * 8 + 6)] = 1.0f;
	{
		std::ofstream out(path("blobs.mha"), std::ios::binary);
		out << "ObjectType = Image\nNDims = 3\nDimSize = 8 8 4\nElementType = MET_FLOAT\nElementDataFile = LOCAL\n";
		out.write(reinterpret_cast<const char*>(voxels.data()), std::streamsize(voxels.size() * sizeof(float)));
	}
	const Result json = run({"run-algorithm", "ML.KeypointExtraction", "--in", path("blobs.mha"), "--out", path("points.json")});
	ASSERT_EQ(json.status, 0) << json.err;
	EXPECT_EQ(json.out, "algorithm 'ML.KeypointExtraction' wrote " + path("points.json") + "\n");
	const std::string written = readFile(path("points.json"));
	EXPECT_NE(written.find("\"landmarks\""), std::string::npos) << written;

	const Result qvx = run({"run-algorithm", "ML.KeypointExtraction", "--in", path("blobs.mha"), "--out", path("points.qvx")});
	ASSERT_EQ(qvx.status, 0) << qvx.err;
	// Read back from either file, they are the same keypoint set.
	const Result back = run({"convert", path("points.qvx"), path("back.json")});
	ASSERT_EQ(back.status, 0) << back.err;
	EXPECT_NE(back.out.find("KeypointSet"), std::string::npos) << back.out;
	EXPECT_EQ(readFile(path("back.json")), written);
}

// A sanitizer that stops a child, or reports in one that goes on to refuse as qvhost does (exit 1), fails the test that
// ran it: by the sanitizers' own exit code, and by the report the child wrote where the fixture reads.
TEST_F(QvHost, ASanitizerReportInAChildFailsItsTest)
{
#ifndef QV_SANITIZER_FAULT_EXE
	GTEST_SKIP() << "only a build with AddressSanitizer has the faulty child";
#else
	const struct
	{
		std::string fault;
		std::string environment;
		std::string seen;
	} cases[] = {
	    {"address", "", "heap-buffer-overflow"},
	    {"undefined", "", "signed integer overflow"},
	    // Only the exit code tells: the report went to the child's stderr.
	    {"address", "ASAN_OPTIONS=log_path=stderr", "exit code 86"},
	    // Only the report tells: the child went on after it and refused as qvhost would.
	    {"undefined", "UBSAN_OPTIONS=\"$UBSAN_OPTIONS:halt_on_error=0\"", "signed integer overflow"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.fault + " " + c.environment);
		Result r;
		EXPECT_NONFATAL_FAILURE(r = runLine(quote(QV_SANITIZER_FAULT_EXE) + " " + c.fault, c.environment), c.seen);
		EXPECT_NE(r.status, 0);
	}
	// A child without a fault refuses and nothing is found.
	EXPECT_EQ(runLine(quote(QV_SANITIZER_FAULT_EXE) + " none").status, 1);
#endif
}
