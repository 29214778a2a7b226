// DescriptorsModel: the block-size search against the worked example, block-wise descriptors of the neighbourhood
// test engine against its rule evaluated on the whole image at the world position of every descriptor pixel, the CT
// floor, the padding correction, batching, and every failure of a run.
#include "host/core/Log.h"
#include "host/imagemath/TestImages.h"
#include "host/imaging/Mask.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/fixtures/InferenceTestUtils.h"
#include "ml/inference/DescriptorsModel.h"
#include "ml/support/Exceptions.h"
#include "ml/support/PropertiesYAML.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Quorvane;
using namespace Quorvane::ML::TestSupport;
using ImageMathTest::makeImage;
using ImageMathTest::stored;

namespace
{
	const char* const kDescriptorsModelTestCategory = "DenseFeaturesAlgorithm";

	/// A folder with the neighbourhood engine's model file (radius, downsampling) and a model configuration.
	struct NeighbourhoodModel
	{
		NeighbourhoodModel(int radius, int downsampling, const std::string& sampling, const std::string& extra = "")
		{
			loadTestEnginePlugin();
			folder.write("neighbourhood.txt", std::to_string(radius) + " " + std::to_string(downsampling) + "\n");
			path = folder.write("descriptors.yaml", "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\nEngine:\n  Name: "
			                                        "neighbourhood\n  ModelFile: neighbourhood.txt\n  OutputFields: [Features]\n" +
			                                            extra + "Sampling:\n" + sampling);
		}
		/// The model with the sampling values of the file.
		std::unique_ptr<DescriptorsModel> load() const
		{
			auto model = std::make_unique<DescriptorsModel>(path);
			const auto file = PropertiesYAML::createFromResourceOrFile(path);
			model->configure(file->subProperties("Sampling"));
			return model;
		}
		ModelFolder folder;
		std::string path;
	};

	/// A float image of integer values (exact in every sum the engine forms), placed off the origin and scaled.
	std::shared_ptr<SharedImage> volume(int w, int h, int d, const Eigen::Vector3d& spacing = Eigen::Vector3d(0.5, 0.75, 2.0))
	{
		auto image = makeFloatImage(w, h, d, 1, [](int x, int y, int z, int) { return double((x * 7 + y * 13 + z * 29) % 31); });
		image->setSpacing(spacing);
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		m.block<3, 1>(0, 3) = Eigen::Vector3d(3.0, -2.0, 5.0);
		image->setMatrixToWorld(m);
		return image;
	}

	std::unique_ptr<SharedImageSet> setOf(const std::vector<std::shared_ptr<SharedImage>>& images)
	{
		auto set = std::make_unique<SharedImageSet>();
		for (const auto& image : images)
			set->add(image);
		return set;
	}

	/// The engine's rule on the whole image: channel 0 at image pixel u, each neighbour clamped to the image; a plane
	/// has no z neighbours.
	double neighbourhood(const SharedImage& image, const Eigen::Vector3i& u, int r)
	{
		const ImageDescriptor& d = image.descriptor();
		const auto* px = static_cast<const float*>(image.mem()->data());
		const int k = 2 * r + 1;
		const int rz = d.slices > 1 ? r : 0;
		double v = 0.0;
		for (int dz = -rz; dz <= rz; ++dz)
			for (int dy = -r; dy <= r; ++dy)
				for (int dx = -r; dx <= r; ++dx)
				{
					const int x = std::clamp(u[0] + dx, 0, d.width - 1);
					const int y = std::clamp(u[1] + dy, 0, d.height - 1);
					const int z = std::clamp(u[2] + dz, 0, d.slices - 1);
					v += (1 + (dx + r) + k * (dy + r) + k * k * (dz + r)) * double(px[d.index(x, y, z, 0)]);
				}
		return v;
	}

	/// Every descriptor pixel equals the rule at the image pixel lying at its world position (which must be a pixel
	/// centre of the image); channel 1, when present, the mask value there. Returns the number of pixels checked.
	int expectMatchesWholeImage(const SharedImage& descriptors, const SharedImage& image, int r, const SharedImage* mask = nullptr)
	{
		const ImageDescriptor& dd = descriptors.descriptor();
		const ImageDescriptor& id = image.descriptor();
		const auto* px = static_cast<const float*>(descriptors.mem()->data());
		int checked = 0;
		for (int z = 0; z < dd.slices; ++z)
			for (int y = 0; y < dd.height; ++y)
				for (int x = 0; x < dd.width; ++x)
				{
					const Eigen::Vector3d p = image.worldToPixel(descriptors.pixelToWorld(Eigen::Vector3d(x, y, z)));
					const Eigen::Vector3i u = p.array().round().cast<int>();
					if ((p - u.cast<double>()).cwiseAbs().maxCoeff() > 1e-6)
					{
						ADD_FAILURE() << "descriptor pixel " << x << "," << y << "," << z << " lies at image position " << p.transpose();
						return checked;
					}
					const Eigen::Vector3i c = u.cwiseMax(0).cwiseMin(id.dimensions() - Eigen::Vector3i::Ones());
					// Beyond the image (the padding of the last blocks) the neighbours are the repeated edge voxels.
					EXPECT_EQ(double(px[dd.index(x, y, z, 0)]), neighbourhood(image, u, r)) << x << "," << y << "," << z;
					if (mask)
					{
						const double m = stored(*mask)[size_t(mask->descriptor().index(c[0], c[1], c[2], 0))];
						EXPECT_EQ(double(px[dd.index(x, y, z, 1)]), m != 0 ? 1.0 : 0.0) << x << "," << y << "," << z;
					}
					++checked;
				}
		return checked;
	}

	bool logged(const Log::CapturingSink& log, int level, const std::string& message)
	{
		return loggedExactly(log, kDescriptorsModelTestCategory, level, message);
	}

	std::vector<std::string> neighbourhoodCalls(const Log::CapturingSink& log)
	{
		std::vector<std::string> calls;
		for (const auto& e : log.entries())
			if (e.category == "ML.TestEngine" && e.message.rfind("neighbourhood engine: ", 0) == 0)
				calls.push_back(e.message.substr(22));
		return calls;
	}
} // namespace

TEST(DescriptorsModel, BlockSizeSearchMinimisesTheVoxelsProcessed)
{
	// Along an axis of 150 with divisor 16, padding 8, at most 128: costs 320, 240, 256, 240, 192, 224, 256 for blocks of
	// 32 ... 128; 96 wins, stride 80, two blocks, 26 voxels of padding.
	const DescriptorAxisTiling a = DescriptorsModel::tileAxis(150, 16, 8, 128);
	EXPECT_EQ(a.blockSize, 96);
	EXPECT_EQ(a.stride, 80);
	EXPECT_EQ(a.blocks, 2);
	EXPECT_EQ(a.totalPadding, 26);
	// 129: 64 and 96 both cost 192; the larger block wins.
	EXPECT_EQ(DescriptorsModel::tileAxis(129, 16, 8, 128).blockSize, 96);
	// A first candidate beyond the largest block is taken without a search.
	const DescriptorAxisTiling big = DescriptorsModel::tileAxis(10, 16, 60, 128);
	EXPECT_EQ(big.blockSize, 136);
	EXPECT_EQ(big.blocks, 1);
	EXPECT_EQ(big.totalPadding, 16 + 120 - 10);
	// A largest size far beyond the axis ends the search at the first block covering it.
	EXPECT_EQ(DescriptorsModel::tileAxis(100, 1, 0, std::numeric_limits<int>::max()).blockSize, 100);
	// An axis shorter than one core: one block, margins and the rest are padding.
	const DescriptorAxisTiling small = DescriptorsModel::tileAxis(5, 8, 4, 16);
	EXPECT_EQ(small.blockSize, 16);
	EXPECT_EQ(small.blocks, 1);
	EXPECT_EQ(small.totalPadding, 8 + 8 - 5);
}

TEST(DescriptorsModel, BlockWiseResultEqualsTheRuleOnTheWholeImage)
{
	const struct
	{
		const char* what;
		int radius, downsampling;
		std::string sampling;
		Eigen::Vector3i size;
		Eigen::Vector3i outputSize;
	} cases[] = {
	    // Divisor 4, padding 2: blocks of 8 to 16 on every axis, cut into several along each.
	    {"volume", 1, 1, "  padding: 2\n  maxPatchSize: 16\n  DimensionDivisor: 4\n  batchSize: 3\n", {37, 29, 11}, {40, 36, 12}},
	    // Output twice as coarse: cores of 12 on x (4 blocks, 48 voxels), 12 + 12 on y, 12 on z, halved.
	    {"downsampled volume", 2, 2, "  padding: 2\n  maxPatchSize: 16\n  DimensionDivisor: 4\n  downsampling: 2\n  batchSize: 5\n",
	     {45, 23, 9},
	     {24, 12, 6}},
	    // A plane is not tiled across its slice; the descriptors are a plane where the image lies.
	    {"plane", 2, 2, "  padding: 4\n  maxPatchSize: 24\n  DimensionDivisor: 8\n  downsampling: 2\n  batchSize: 100\n", {45, 23, 1},
	     {24, 16, 1}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		const NeighbourhoodModel files(c.radius, c.downsampling, c.sampling);
		auto model = files.load();
		const auto image = volume(c.size[0], c.size[1], c.size[2]);
		const auto input = setOf({image, volume(c.size[0], c.size[1], c.size[2])});
		const std::unique_ptr<SharedImageSet> result = model->run(*input);
		ASSERT_NE(result, nullptr);
		ASSERT_EQ(result->size(), 2);
		const SharedImage& descriptors = *result->get(0);
		EXPECT_EQ(descriptors.descriptor().dimensions(), c.outputSize);
		EXPECT_EQ(descriptors.descriptor().pixelType, PixelType::Float);
		EXPECT_EQ(descriptors.descriptor().spacing, image->descriptor().spacing * c.downsampling);
		EXPECT_EQ(expectMatchesWholeImage(descriptors, *image, c.radius), c.outputSize.prod());
		ASSERT_NE(model->preprocessed(), nullptr);
		EXPECT_EQ(stored(*model->preprocessed()->get(0)), stored(*image));
	}
}

TEST(DescriptorsModel, MaskChannelFromTheImageMaskOrEverywhere)
{
	const NeighbourhoodModel files(1, 1, "  padding: 2\n  maxPatchSize: 12\n  DimensionDivisor: 4\n  batchSize: 2\n  inputMask: true\n");
	auto image = volume(13, 10, 6);
	// Without a mask every voxel counts, in the padding too.
	auto model = files.load();
	std::unique_ptr<SharedImageSet> result = model->run(*setOf({image}));
	ASSERT_NE(result, nullptr);
	ASSERT_EQ(result->get(0)->descriptor().channels, 2);
	auto ones = makeImage(PixelType::UByte, 13, 10, 6, 1, std::vector<double>(13 * 10 * 6, 1.0));
	EXPECT_GT(expectMatchesWholeImage(*result->get(0), *image, 1, ones.get()), 0);

	// With one, the blocks carry it: 1 where it is non-zero.
	std::vector<double> maskValues(13 * 10 * 6);
	for (size_t i = 0; i < maskValues.size(); ++i)
		maskValues[i] = i % 3 == 0 ? 0.0 : double(i % 5 + 1);
	auto maskImage = makeImage(PixelType::UByte, 13, 10, 6, 1, maskValues);
	maskImage->setMatrixToWorld(image->matrixToWorld());
	maskImage->setSpacing(image->descriptor().spacing);
	image->setMask(std::make_shared<ExplicitMask>(maskImage));
	result = files.load()->run(*setOf({image}));
	ASSERT_NE(result, nullptr);
	EXPECT_GT(expectMatchesWholeImage(*result->get(0), *image, 1, maskImage.get()), 0);
}

TEST(DescriptorsModel, ComputedTomographyIsFlooredAtAirBeforePreProcessing)
{
	// int16 with shift 1024: stored 0 reads -1024, stored -200 reads -1224 and is floored to stored 0; MakeFloat then
	// gives the intensities. Other modalities are not floored.
	const NeighbourhoodModel files(0, 1, "  DimensionDivisor: 2\n", "PreProcessing:\n  - MakeFloat: {}\n");
	for (const Data::Modality modality : {Data::CT, Data::MRI})
	{
		SharedImageSet input;
		input.add(makeImage(PixelType::Short, 4, 1, 1, 1, {0, -200, 3000, -1024}, 1024.0, 1.0));
		input.setModality(modality);
		auto model = files.load();
		ASSERT_NE(model->run(input), nullptr);
		const std::vector<double> expected = modality == Data::CT ? std::vector<double>{-1024, -1024, 1976, -1024}
		                                                          : std::vector<double>{-1024, -1224, 1976, -2048};
		EXPECT_EQ(stored(*model->preprocessed()->get(0)), expected) << Data::modalityString(modality);
		EXPECT_EQ(stored(*input.get(0)), (std::vector<double>{0, -200, 3000, -1024})); // the input is not touched
	}
}

TEST(DescriptorsModel, PaddingIsCorrectedToHalfTheDivisor)
{
	const struct
	{
		const char* sampling;
		int expectedPadding;
		int warnings;
		const char* message;
	} cases[] = {
	    {"  padding: 3\n  DimensionDivisor: 8\n", 4, 1, "Padding 3 not compatible with DimensionDivisor 8, changing padding to 4"},
	    {"  padding: 4\n  DimensionDivisor: 8\n", 4, 0, ""},
	    // The divisor falls back on "downsampling", and the message still names DimensionDivisor.
	    {"  padding: 1\n  downsampling: 4\n", 2, 1, "Padding 1 not compatible with DimensionDivisor 4, changing padding to 2"},
	    // Odd divisors: 2 is still not compatible with 5, so every image warns again, without a further change.
	    {"  padding: 1\n  DimensionDivisor: 5\n", 2, 3, "Padding 2 not compatible with DimensionDivisor 5, changing padding to 2"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.sampling);
		const NeighbourhoodModel files(0, 1, c.sampling);
		auto model = files.load();
		int changes = 0;
		model->p_padding.signalValueChanged.connect([&] { ++changes; });
		Log::ScopedCapture log;
		ASSERT_NE(model->run(*setOf({volume(9, 7, 3), volume(9, 7, 3), volume(9, 7, 3)})), nullptr);
		EXPECT_EQ(model->p_padding.value(), c.expectedPadding);
		EXPECT_EQ(changes, c.warnings > 0 ? 1 : 0);
		int warnings = 0;
		for (const auto& e : log->entries())
			warnings += e.category == kDescriptorsModelTestCategory && e.level == Log::Warning ? 1 : 0;
		EXPECT_EQ(warnings, c.warnings);
		if (c.warnings > 0)
		{
			EXPECT_TRUE(logged(log.sink(), Log::Warning, c.message));
		}
	}
}

TEST(DescriptorsModel, BlocksGoToTheEngineInBatches)
{
	// 10 blocks of 8 (divisor 8, no padding) along x.
	for (const auto& [batch, calls] : std::vector<std::pair<int, std::vector<std::string>>>{
	         {4, {"4 frames of 8x8x1", "4 frames of 8x8x1", "2 frames of 8x8x1"}}, {100, {"10 frames of 8x8x1"}}})
	{
		const NeighbourhoodModel files(0, 1, "  DimensionDivisor: 8\n  maxPatchSize: 8\n  batchSize: " + std::to_string(batch) + "\n");
		auto model = files.load();
		Log::ScopedCapture log;
		const auto image = volume(80, 8, 1);
		const auto result = model->run(*setOf({image}));
		ASSERT_NE(result, nullptr);
		EXPECT_EQ(neighbourhoodCalls(log.sink()), calls) << batch;
		EXPECT_EQ(expectMatchesWholeImage(*result->get(0), *image, 0), 80 * 8);
		EXPECT_TRUE(log->contains("Execution times: preprocessing = ", Log::Debug));
	}
}

TEST(DescriptorsModel, RunsThatCannotWorkFailBeforeTheFirstBlock)
{
	const auto floatImage = volume(8, 8, 2);
	const auto twoChannels = makeFloatImage(8, 8, 2, 2, [](int x, int, int, int c) { return x + c; });
	const auto bytes = makeImage(PixelType::UByte, 8, 8, 2, 1);
	const struct
	{
		const char* what;
		std::string sampling;
		std::string preProcessing;
		std::vector<std::shared_ptr<SharedImage>> input;
		std::string message;
	} cases[] = {
	    {"downsampling 0 leaves no divisor", "  downsampling: 0\n", "", {floatImage},
	     "Invalid sampling parameters: \"downsampling\" must be at least 1, got 0."},
	    {"batch size 0", "  batchSize: 0\n", "", {floatImage}, "Invalid sampling parameters: \"batchSize\" must be at least 1, got 0."},
	    {"negative padding", "  padding: -2\n", "", {floatImage}, "Invalid sampling parameters: \"padding\" must be at least 0, got -2."},
	    {"divisor not a multiple of downsampling", "  DimensionDivisor: 3\n  downsampling: 2\n", "", {floatImage},
	     "Invalid sampling parameters: the divisor 3 is not a multiple of \"downsampling\" 2."},
	    {"margins beyond any image", "  padding: 1000000000\n", "", {floatImage},
	     "Invalid sampling parameters: blocks of 1 + 2 x 1000000000 voxels per edge exceed 65536."},
	    {"empty input", "", "", {}, "The input holds no image."},
	    {"pre-processing keeps fewer images", "", "PreProcessing:\n  - ExtractSubset:\n      subset: [0]\n", {floatImage, floatImage},
	     "The pre-processed input holds 1 images for 2 input images."},
	    {"not float", "", "", {bytes}, "Pre-processed image 0 is not a single-channel float image."},
	    {"two channels", "", "", {twoChannels}, "Pre-processed image 0 is not a single-channel float image."},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		const NeighbourhoodModel files(0, 1, c.sampling.empty() ? "  batchSize: 1\n" : c.sampling, c.preProcessing);
		auto model = files.load();
		Log::ScopedCapture log;
		EXPECT_EQ(model->run(*setOf(c.input)), nullptr);
		EXPECT_TRUE(logged(log.sink(), Log::Error, c.message)) << c.message;
		EXPECT_TRUE(neighbourhoodCalls(log.sink()).empty());
	}
}

TEST(DescriptorsModel, FailedBatchesAndBadOutputsEndTheRun)
{
	auto withNaN = volume(16, 8, 1);
	static_cast<float*>(withNaN->mem()->data())[0] = std::numeric_limits<float>::quiet_NaN();
	const struct
	{
		const char* what;
		std::string engine;
		std::shared_ptr<SharedImage> image;
		std::vector<std::string> messages;
	} cases[] = {
	    // Each batch one frame short: outputs would land under the wrong blocks.
	    {"a frame missing", "  Fail: drop_frame\n", volume(16, 8, 1), {"Model inference failed."}},
	    // The first batch succeeds, the second returns nothing.
	    {"a batch without results", "  Fail: throw_on_second_call\n", volume(16, 8, 1), {"Model inference failed."}},
	    {"double outputs", "  Fail: double_output\n", volume(16, 8, 1), {"Model output is not float", "Recombining blocks failed."}},
	    // Refused before any block is cut: the NaN would spread through every block it touches.
	    {"NaN", "", withNaN, {"Input image 0 holds values that are not finite (NaN or infinity)."}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		loadTestEnginePlugin();
		ModelFolder folder;
		folder.write("neighbourhood.txt", "0 1\n");
		const std::string path =
		    folder.write("descriptors.yaml", "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\nEngine:\n  Name: neighbourhood\n  "
		                                     "ModelFile: neighbourhood.txt\n" +
		                                         c.engine + "Sampling:\n  DimensionDivisor: 4\n  maxPatchSize: 4\n  batchSize: 2\n");
		DescriptorsModel model(path);
		const auto file = PropertiesYAML::createFromResourceOrFile(path);
		model.configure(file->subProperties("Sampling"));
		Log::ScopedCapture log;
		EXPECT_EQ(model.run(*setOf({c.image})), nullptr);
		for (const std::string& m : c.messages)
			EXPECT_TRUE(logged(log.sink(), Log::Error, m)) << m;
		EXPECT_FALSE(log->contains("Execution times"));
	}
}

TEST(DescriptorsModel, ConstructionFailsCleanlyWithoutItsModelFile)
{
	loadTestEnginePlugin();
	ModelFolder folder;
	const std::string path = folder.write(
	    "descriptors.yaml", "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\nEngine:\n  Name: neighbourhood\n  ModelFile: absent.pt\n");
	try
	{
		DescriptorsModel model(path);
		ADD_FAILURE() << "constructed without a model file";
	}
	catch (const ML::MLModelException& e)
	{
		EXPECT_NE(std::string(e.what()).find("The engine could not load the model file"), std::string::npos) << e.what();
	}
}
