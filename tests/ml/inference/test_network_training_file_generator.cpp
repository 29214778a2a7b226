/*
 * Has NetworkTrainingFileGenerator fill small master templates and compares the written files, the
 * logged messages and the reported configuration path with worked-out results. The fixture puts
 * the templates in one temporary folder and the outputs in another, and it points the user setting
 * at the templates before a test body runs. Messages reach the tests through a sink that lives
 * from SetUp to TearDown. Each test has one generator, so hyper-parameters set for one call still
 * hold for the next.
 */
#include "host/files/Filesystem.h"
#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/files/Settings.h"
#include "host/imaging/SharedImage.h"
#include "common/IsolatedSettings.h"
#include "ml/fixtures/TempFolder.h"
#include "ml/inference/NetworkTrainingFileGenerator.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	const std::string settingsFile = QuorvaneTest::isolatedSettingsFile();

	// [NB_FILTERS] stands twice on one line and [IS_3D] gets no value in Caffe files, so the
	// expected text shows which placeholders are left alone. The text ends without a line break;
	// the output gains one.
	const char* const kCaffeTemplate = "name: [NETWORK_NAME]\n"
	                                   "source: [TRAINING_DATA_LIST] test: [TESTING_DATA_LIST]\n"
	                                   "batch: [BATCH_SIZE]\n"
	                                   "filters: [NB_FILTERS] [NB_FILTERS_2] [NB_FILTERS_3] [NB_FILTERS]\n"
	                                   "pad: [PADDING] [PADDING_2] kernel: [KERNEL_SIZE]\n"
	                                   "deconv: [DECONV_PADDING] [DECONV_KERNEL_SIZE] pool: [POOLING_SIZE]\n"
	                                   "dropout: [DROPOUT_RATIO] labels: [NB_LABELS] width: [LAST_LAYER_WIDTH] 3d: [IS_3D]\n"
	                                   "input {\n"
	                                   "  [INPUT_SHAPE]}";

	const char* const kPythonTemplate = "data = [TRAINING_DATA_LIST]\n"
	                                    "batch = [BATCH_SIZE]; is3d = [IS_3D]\n"
	                                    "kernel = [KERNEL_SIZE]; dropout = [DROPOUT_RATIO]; labels = [NB_LABELS]\n"
	                                    "untouched = [NB_FILTERS] [NETWORK_NAME]\n";

	/// A folder with master templates that the user settings point at, and room for the outputs.
	class Generator : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			writeTemplates();
			log = std::make_shared<Log::CapturingSink>();
			Log::addSink(log);
		}
		void TearDown() override { Log::removeSink(log); }

		void writeTemplates() const
		{
			// The setting names the parent folder; the generator looks in its Masters subfolder.
			Filesystem::createDirectories(templates.path() / "Masters");
			Settings::instance().setValue(NetworkTrainingFileGenerator::templateFolderSetting, templates.path().str());
			for (const char* kind : {"ImageClassification", "ImageRegression", "FullyConvolutionalClassification",
			                         "FullyConvolutionalRegression"})
			{
				master(std::string("Master_") + kind + ".prototxt", kCaffeTemplate);
				// The extra first line names the kind, so a deploy file shows which of the four
				// templates it was made from.
				master(std::string("MasterDeploy_") + kind + ".prototxt", std::string("deploy ") + kind + "\n" + kCaffeTemplate);
			}
			master("MasterFullyConvolutionalClassification.py", kPythonTemplate);
		}

		void master(const std::string& name, const std::string& text) const
		{
			Filesystem::File::writeText(templates.path() / "Masters" / Filesystem::Path(name), text);
		}
		std::string out(const std::string& name) const { return outputs.file(name); }
		static std::optional<std::string> read(const std::string& path) { return Filesystem::File::readText(Filesystem::Path(path)); }

		/// Defaults of a call, changed by the tests where they matter.
		struct Call
		{
			std::string dataList = "/data/list.txt";
			bool imagewise = false;
			bool classification = true;
			// With 0 and imagewise off, the network takes the whole image: the batch size is
			// written as 1 (None in Python), and the configuration gets a fully_convolutional
			// line.
			int patchSize = 0;
			int labels = 3;
			bool rgbTrick = false;
			double resolution = 0.5;
			bool normalize = true;
		};
		void generate(const std::string& output, const SharedImage* image) { generate(output, image, Call()); }
		void generate(const std::string& output, const SharedImage* image, const Call& c)
		{
			// 16 and 512 come back in the configuration as dim_divisor and subdivisions_max_size.
			generator.generateNetworkTrainingFile(output, c.dataList, c.imagewise, c.classification, c.patchSize, image, c.labels,
			                                      c.rgbTrick, c.resolution, c.normalize, 16, 512);
		}

		TempFolder templates;
		TempFolder outputs;
		NetworkTrainingFileGenerator generator;
		std::shared_ptr<Log::CapturingSink> log;
		// The sizes are width, height, slices and channels. The network's input shape runs the
		// other way, after a leading 1: image2D gives 1, 1, 256, 320 and volume gives 1, 2, 40,
		// 60, 50.
		SharedImage image2D{ImageDescriptor(PixelType::Float, 320, 256, 1, 1)};
		SharedImage volume{ImageDescriptor(PixelType::Float, 50, 60, 40, 2)};
	};
} // namespace

TEST_F(Generator, CaffeWorkedExample)
{
	Call c;
	c.dataList = "C:\\data\\\"list\".txt";
	generate(out("net.prototxt"), &image2D, c);
	// Kernel size 5 gives paddings 2 and 4 and a deconvolution of size 6 with padding 2; the 8
	// filters grow to 16 and 32. The second [NB_FILTERS] on its line stays, as only the first is
	// replaced.
	const std::string expected = "name: \"SampleNetwork\"\n"
	                             "source: \"C:\\\\data\\\\\\\"list\\\".txt\" test: \"C:\\\\data\\\\\\\"list\\\".txt\"\n"
	                             "batch: 1\n"
	                             "filters: 8 16 32 [NB_FILTERS]\n"
	                             "pad: 2 4 kernel: 5\n"
	                             "deconv: 2 6 pool: 2\n"
	                             "dropout: 0.250000 labels: 3 width: 32 3d: [IS_3D]\n"
	                             "input {\n"
	                             "  dim: 1\ndim: 1\ndim: 256\ndim: 320\n}\n";
	EXPECT_EQ(read(out("net.prototxt")), expected);
	EXPECT_EQ(read(out("net_deploy.prototxt")), "deploy FullyConvolutionalClassification\n" + expected);
	// A tab separates key and value, and model_file names the deploy file, not the training file.
	// With the RGB trick off there is no rgb_trick line at all.
	EXPECT_EQ(read(out("net.configtxt")), "type\tneuralnetwork\nengine\tcaffe\nfully_convolutional\t1\ndim_divisor\t16\n"
	                                      "subdivisions_max_size\t512\nresolution\t0.5\nmodel_file\t" +
	                                          out("net_deploy.prototxt") + "\nallow_gpu_resampling\t1\nnormalize_images\t1\n");
	EXPECT_EQ(generator.configFilePath(), out("net.configtxt"));
}

TEST_F(Generator, TensorflowWorkedExample)
{
	Call c;
	// The line break must come out as a backslash and an n, or it would split the Python string.
	// The placeholder in the path must survive: inserted values are not searched again, although
	// [NB_LABELS] is filled in elsewhere.
	c.dataList = "list\n[NB_LABELS].txt";
	c.resolution = 1e-7;
	c.normalize = false;
	c.rgbTrick = true;
	generator.batchSize = 16;
	generate(out("net.py"), &volume, c);
	EXPECT_EQ(read(out("net.py")), "data = \"list\\n[NB_LABELS].txt\"\n"
	                               "batch = None; is3d = True\n"
	                               "kernel = 5; dropout = 0.250000; labels = 3\n"
	                               "untouched = [NB_FILTERS] [NETWORK_NAME]\n");
	// The resolution is written in exponent form; the six fixed decimals used for the dropout
	// ratio would turn 1e-7 into 0.000000.
	EXPECT_EQ(read(out("net.configtxt")), "type\tneuralnetwork\nengine\ttensorflow\nfully_convolutional\t1\ndim_divisor\t16\n"
	                                      "subdivisions_max_size\t512\nresolution\t1e-07\nmodel_file\t" +
	                                          out("net/model.pb") + "\nallow_gpu_resampling\t1\nnormalize_images\t0\nrgb_trick\t1\n");
	EXPECT_FALSE(Filesystem::Path(out("net")).exists()) << "the model's folder is only named";

	c.patchSize = 64;
	SharedImage flat(ImageDescriptor(PixelType::Float, 8, 8, 1, 1));
	generate(out("patches.py"), &flat, c);
	EXPECT_NE(read(out("patches.py"))->find("batch = 16; is3d = False\n"), std::string::npos);
	EXPECT_EQ(read(out("patches.configtxt"))->find("fully_convolutional"), std::string::npos);
}

TEST_F(Generator, HyperParametersAndShapes)
{
	struct Case
	{
		int kernel, batch, patch;
		bool rgb;
		const SharedImage* image;
		const char* padding;
		const char* shape;
	};
	SharedImage twoSlices(ImageDescriptor(PixelType::Float, 4, 4, 2, 1));
	// Kernel 4 differs from 5 only in the deconvolution: padding 1 and size 5 instead of 2 and 6.
	// With patches, the RGB trick turns the volume into a flat 64 by 64 patch with three channels;
	// without patches it leaves the shape alone, as the third case shows. Two slices are enough
	// for the depth to appear in the shape.
	const Case cases[] = {
	    {5, 16, 64, false, &volume, "pad: 2 4 kernel: 5\ndeconv: 2 6", "dim: 1\ndim: 2\ndim: 64\ndim: 64\ndim: 64\n"},
	    {4, 16, 64, true, &volume, "pad: 2 4 kernel: 4\ndeconv: 1 5", "dim: 1\ndim: 3\ndim: 64\ndim: 64\n"},
	    {5, 16, 0, true, &volume, "pad: 2 4 kernel: 5\ndeconv: 2 6", "dim: 1\ndim: 2\ndim: 40\ndim: 60\ndim: 50\n"},
	    {5, 16, 0, false, &twoSlices, "pad: 2 4 kernel: 5\ndeconv: 2 6", "dim: 1\ndim: 1\ndim: 2\ndim: 4\ndim: 4\n"},
	};
	for (const Case& k : cases)
	{
		Properties p;
		p.setParam("Kernel Size", k.kernel);
		p.setParam("Batch Size", k.batch);
		generator.configure(&p);
		Call c;
		c.patchSize = k.patch;
		c.rgbTrick = k.rgb;
		generate(out("n.prototxt"), k.image, c);
		const std::string text = *read(out("n.prototxt"));
		EXPECT_NE(text.find(k.padding), std::string::npos) << text;
		EXPECT_NE(text.find(std::string("input {\n  ") + k.shape + "}\n"), std::string::npos) << text;
		EXPECT_NE(text.find(k.patch < 1 ? "batch: 1\n" : "batch: 16\n"), std::string::npos) << text;
	}
}

TEST_F(Generator, ConfigurationKeysRoundTrip)
{
	Properties p;
	p.setParam("Number of Filters", 4);
	p.setParam("Dropout Ratio", 0.5);
	// Zero must come back as zero and not be taken for a missing key, which would bring the
	// default of 32.
	p.setParam("Last Layer Width", 0);
	generator.configure(&p);
	// A null argument changes nothing: the values read just before are still expected below.
	generator.configure(nullptr);
	Properties written;
	generator.configuration(&written);
	EXPECT_EQ(written.getParam<int>("Number of Filters"), 4);
	EXPECT_EQ(written.getParam<double>("Dropout Ratio"), 0.5);
	EXPECT_EQ(written.getParam<int>("Last Layer Width"), 0);
	EXPECT_EQ(written.getParam<int>("Kernel Size"), 5);
	EXPECT_EQ(written.getParam<int>("Pooling Size"), 2);
	EXPECT_EQ(written.getParam<int>("Batch Size"), 1);
}

TEST_F(Generator, DerivedPathsComeFromTheFileNameOnly)
{
	Filesystem::createDirectories(Filesystem::Path(out("old.data")));
	struct Case
	{
		const char* output;
		const char* deploy;
		const char* config;
	};
	// Only the last extension is cut, so a.b.prototxt becomes a.b, and a name without one is
	// handled as a Caffe file. The dot in old.data must not count, or the outputs would land
	// beside the folder as old_deploy.prototxt.
	const Case cases[] = {
	    {"run", "run_deploy.prototxt", "run.configtxt"},
	    {"old.data/run", "old.data/run_deploy.prototxt", "old.data/run.configtxt"},
	    {"a.b.prototxt", "a.b_deploy.prototxt", "a.b.configtxt"},
	};
	for (const Case& k : cases)
	{
		generate(out(k.output), &image2D);
		EXPECT_TRUE(Filesystem::Path(out(k.output)).isFile()) << k.output;
		EXPECT_TRUE(Filesystem::Path(out(k.deploy)).isFile()) << k.output;
		EXPECT_EQ(generator.configFilePath(), out(k.config));
	}
	EXPECT_FALSE(Filesystem::Path(out("old_deploy.prototxt")).exists());

	// Backslashes of the model path are written as forward slashes.
	generate(out("sub\\net.prototxt"), &image2D);
	// Only the text inside the file changes; the configuration itself is still read under the name
	// with the backslash.
	EXPECT_NE(read(out("sub\\net.configtxt"))->find("model_file\t" + out("sub/net_deploy.prototxt") + "\n"), std::string::npos);
	EXPECT_EQ(NetworkTrainingFileGenerator::stem("/x/.hidden"), "/x/.hidden");
}

TEST_F(Generator, RefusalsLeaveExistingFilesUntouched)
{
	struct Case
	{
		const char* output;
		bool imagewise, classification;
		const char* missingTemplate;
		const char* message;
	};
	// In the fourth case the training template exists and only its deploy partner is gone.
	// net.prototxt must still keep its text, so both templates have to be found before the first
	// file is written.
	const Case cases[] = {
	    {"net.py", true, true, nullptr,
	     "Generation of TensorFlow sample training script for imagewise classification and regression not yet supported!"},
	    {"net.py", false, false, nullptr, "Generation of TensorFlow sample training script for fully convolutional regression not yet supported!"},
	    {"net.py", false, true, "MasterFullyConvolutionalClassification.py", "MasterFullyConvolutionalClassification.py not available"},
	    {"net.prototxt", true, false, "MasterDeploy_ImageRegression.prototxt", "MasterDeploy_ImageRegression.prototxt not available"},
	    {"net.prototxt", false, true, "Master_FullyConvolutionalClassification.prototxt",
	     "Master_FullyConvolutionalClassification.prototxt not available"},
	};
	for (const Case& k : cases)
	{
		for (const char* name : {"net.py", "net.prototxt", "net_deploy.prototxt", "net.configtxt"})
			Filesystem::File::writeText(Filesystem::Path(out(name)), "mine");
		if (k.missingTemplate)
			Filesystem::remove(templates.path() / "Masters" / Filesystem::Path(k.missingTemplate));
		log->clear();
		Call c;
		c.imagewise = k.imagewise;
		c.classification = k.classification;
		generate(out(k.output), &image2D, c);
		EXPECT_TRUE(log->contains(k.message, Log::Warning)) << k.message;
		for (const char* name : {"net.py", "net.prototxt", "net_deploy.prototxt", "net.configtxt"})
			EXPECT_EQ(read(out(name)), "mine") << name << " after " << k.message;
		EXPECT_EQ(generator.configFilePath(), "");
		// Brings back the removed template; the call after the loop needs the one that the last
		// case deletes.
		writeTemplates();
	}
	log->clear();
	// The configuration uses tabs between key and value, so a tab in the model's path would make
	// its line ambiguous. The name is refused before a file appears.
	generate(out("tab\tname.prototxt"), &image2D);
	EXPECT_TRUE(log->contains("Impossible to write file", Log::Warning));
	EXPECT_FALSE(Filesystem::Path(out("tab\tname.prototxt")).exists());
}

TEST_F(Generator, WritingFailures)
{
	// No sample image: nothing at all.
	generate(out("none.prototxt"), nullptr);
	EXPECT_FALSE(Filesystem::Path(out("none.prototxt")).exists());
	EXPECT_TRUE(log->entries().empty());

	generate(out("missing/net.prototxt"), &image2D);
	EXPECT_TRUE(log->contains("Impossible to write file " + out("missing/net.prototxt"), Log::Warning));
	EXPECT_EQ(generator.configFilePath(), "");

	// A folder where the configuration should go: the training files stay written.
	Filesystem::createDirectories(Filesystem::Path(out("net.configtxt")));
	generate(out("net.prototxt"), &image2D);
	EXPECT_TRUE(log->contains("Could not write config file to " + out("net.configtxt"), Log::Error));
	// The path is set although the write failed, so a path that is not empty does not prove that
	// the configuration exists.
	EXPECT_EQ(generator.configFilePath(), out("net.configtxt"));
	EXPECT_TRUE(Filesystem::Path(out("net_deploy.prototxt")).isFile());
}

TEST_F(Generator, TemplatesWithoutPlaceholdersAreCopiedLineForLine)
{
	// Replaces one template from SetUp. Its empty line must survive, and its last line gets the
	// break it lacks.
	master("Master_ImageRegression.prototxt", "first\n\nlast without break");
	Call c;
	c.imagewise = true;
	c.classification = false;
	generate(out("plain.prototxt"), &image2D, c);
	EXPECT_EQ(read(out("plain.prototxt")), "first\n\nlast without break\n");
	// Neither an imagewise nor a patch-based network is fully convolutional.
	EXPECT_EQ(read(out("plain.configtxt"))->find("fully_convolutional"), std::string::npos);
}
