// ModalitySynthesis with identity encoder and decoder (the affine test engine with scale 1 and offset 0): inserted
// slices are the linear interpolation of their neighbours, computed here from the slices; the inferred count of
// inserted slices and the spacing against worked examples; inputs, cancellation and every failure of a run.
#include "host/core/Log.h"
#include "host/imagemath/TestImages.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/algorithms/ModalitySynthesisAlgorithm.h"
#include "ml/fixtures/InferenceTestUtils.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;
using ImageMathTest::stored;

namespace
{
	const char* const kModalitySynthesisTestCategory = "ML.ModalitySynthesisAlgorithm";

	// Fixes the category, so a message of the same text logged by another component does not
	// count.
	bool logged(const Log::CapturingSink& log, int level, const std::string& message)
	{
		return loggedExactly(log, kModalitySynthesisTestCategory, level, message);
	}

	/// Identity encoder and decoder, each with the engine lines given, all patches in one engine call.
	struct IdentityModels
	{
		// The members are initialised in their declaration order: the folder has to exist before
		// the two files are written into it. With MaxBatchSize -1 a run makes one engine call per
		// model, on which the call counts of the cancellation test rest.
		explicit IdentityModels(const std::string& encoderLines = "", const std::string& decoderLines = "")
		    : folder(1.0, 0.0)
		    , encoder(folder.write("encoder.yaml", affineModel("MaxBatchSize: -1\n", encoderLines)))
		    , decoder(folder.write("decoder.yaml", affineModel("MaxBatchSize: -1\n", decoderLines)))
		{
			loadTestEnginePlugin();
		}
		// The algorithm works on the caller's set through a plain pointer, so the set has to
		// outlive it. No model is loaded here; a wrong path shows only in compute().
		std::unique_ptr<ModalitySynthesisAlgorithm> algorithm(SharedImageSet* input, int interpolations) const
		{
			auto algo = std::make_unique<ModalitySynthesisAlgorithm>(input);
			algo->p_numInterpolations = interpolations;
			algo->p_encoderConfigPath = encoder;
			algo->p_decoderConfigPath = decoder;
			return algo;
		}
		// Must stay the first member, since the initialisers of both paths below call its write().
		ModelFolder folder;
		std::string encoder;
		std::string decoder;
	};

	/// Value of slice s at (x, y): distinct per slice and pixel, varying smoothly and sharply.
	double sliceValue(int s, int x, int y)
	{
		// The remainder term breaks the linear ramp, so a shifted or swapped pixel changes the
		// value. Slice 1 at (2, 3) gives 10 + 1 - 0.75 + 24 % 5 = 14.25. The values are multiples
		// of 0.25, which a float stores exactly.
		return 10.0 * s + 0.5 * x - 0.25 * y + ((x * 7 + y * 3 + s) % 5);
	}

	/// One float volume of w x h x slices.
	std::unique_ptr<SharedImageSet> volume(int w, int h, int slices, const Eigen::Vector3d& spacing)
	{
		auto image = makeFloatImage(w, h, slices, 1, [](int x, int y, int z, int) { return sliceValue(z, x, y); });
		image->setSpacing(spacing);
		auto set = std::make_unique<SharedImageSet>();
		set->add(image);
		return set;
	}

	/// Separate 2-D float images, one per slice.
	std::unique_ptr<SharedImageSet> collection(int w, int h, int images, const Eigen::Vector3d& spacing)
	{
		auto set = std::make_unique<SharedImageSet>();
		for (int s = 0; s < images; ++s)
		{
			// Each image has a depth of 1, so the slice number comes from the captured s and not
			// from the z argument.
			auto image = makeFloatImage(w, h, 1, 1, [s](int x, int y, int, int) { return sliceValue(s, x, y); });
			image->setSpacing(spacing);
			set->add(image);
		}
		return set;
	}

	int slicesOf(const SharedImageSet& set)
	{
		// A set of one image counts by its depth, a larger one by its images. The same helper
		// therefore fits a volume and a collection; a collection of one plane gives 1 either way.
		return set.size() == 1 ? set.get(0)->descriptor().slices : set.size();
	}
} // namespace

TEST(ModalitySynthesisAlgorithm, InsertedSlicesInterpolateTheirNeighbours)
{
	const IdentityModels models;
	// 300 pixels are cut into two overlapping patches along x, which the weighted recombination puts back exactly.
	for (const std::array<int, 4>& c : std::vector<std::array<int, 4>>{{300, 20, 3, 1}, {24, 16, 4, 2}, {16, 8, 3, 3}})
	{
		// A case reads {width, height, slices, inserted}.
		const int w = c[0], h = c[1], slices = c[2], inserted = c[3];
		SCOPED_TRACE(w);
		auto input = volume(w, h, slices, Eigen::Vector3d(0.5, 0.5, 3.0));
		auto algo = models.algorithm(input.get(), inserted);
		algo->compute();
		ASSERT_EQ(algo->status(), Algorithm::Success);
		OwningDataList out = algo->takeOutput();
		ASSERT_EQ(out.size(), 1);
		const auto result = out.extractFirstImage();
		ASSERT_EQ(result->size(), 1);
		const SharedImage& image = *result->get(0);
		// A gap between two slices becomes inserted + 1 steps, and the last slice closes the
		// stack: 4 slices with 2 inserted give 3 · 3 + 1 = 10.
		const int expectedSlices = (slices - 1) * (inserted + 1) + 1;
		ASSERT_EQ(image.descriptor().dimensions(), Eigen::Vector3i(w, h, expectedSlices));
		// The stack keeps its extent: with 3 slices and 1 inserted, 2 gaps of 3.0 become 4 gaps of
		// 1.5.
		EXPECT_DOUBLE_EQ(image.descriptor().spacing.z(), 3.0 / (inserted + 1));
		const double worst = maxDifference(image,
		                                   [&](int x, int y, int z, int)
		                                   {
			                                   // Splits the output index into the source slice on
			                                   // the left and the step after it. With 2 inserted, z
			                                   // = 5 gives a = 1 and k = 2, two thirds of the way
			                                   // from slice 1 to slice 2.
			                                   const int a = z / (inserted + 1);
			                                   const int k = z % (inserted + 1);
			                                   // Step 0 is a source slice itself. The last output
			                                   // slice ends here too, as it has no right neighbour
			                                   // to blend with.
			                                   if (k == 0)
				                                   return sliceValue(a, x, y);
			                                   // The weight is rounded to float before it is
			                                   // widened, so 1/3 enters the expectation with single
			                                   // precision.
			                                   const double t = double(float(k) / float(inserted + 1));
			                                   return (1.0 - t) * sliceValue(a, x, y) + t * sliceValue(a + 1, x, y);
		                                   });
		EXPECT_LT(worst, 1e-4);
	}
}

TEST(ModalitySynthesisAlgorithm, InferredCountsAndSpacings)
{
	const IdentityModels models;
	// The counts follow T = trunc((n - 1) · slice spacing / smaller in-plane spacing) and N =
	// trunc((T - (n - 1)) / (n - 1)). The output has (n - 1) · (N + 1) + 1 slices and its spacing
	// is divided by N + 1, for a single image as well: 3 asked gives 1 slice of spacing 2 / 4 =
	// 0.5.
	const struct
	{
		const char* what;
		// The table owns its inputs, so they outlive the algorithms made in the loop. The sets
		// cannot be copied, hence the loop by reference.
		std::unique_ptr<SharedImageSet> input;
		// -1 asks for the inferred count; 0 or more is taken as given.
		int requested;
		int slices;
		double spacing;
		std::string info;
		bool warning;
	} cases[] = {
	    // T = 5 · 10 / 1 = 50, N = (50 - 10) / 10 = 4.
	    {"11 slices of 5", volume(8, 8, 11, {1, 1, 5}), -1, 51, 1.0, "4", false},
	    // T = trunc(2.5 · 2 / 0.8) = 6, N = 4 / 2 = 2.
	    {"3 slices of 2.5", volume(8, 8, 3, {1, 0.8, 2.5}), -1, 7, 2.5 / 3, "2", false},
	    // T = trunc(2.9 · 3) = 8, N = 5 / 3 = 1.
	    {"4 slices of 2.9", volume(8, 8, 4, {1, 1, 2.9}), -1, 7, 1.45, "1", false},
	    // T = 5, N = -5 / 10, truncated to 0.
	    {"11 slices of 0.5", volume(8, 8, 11, {1, 1, 0.5}), -1, 11, 0.5, "0", false},
	    // T = 0 gives -1: nothing is inserted.
	    {"slices closer than a pixel", volume(8, 8, 3, {1, 1, 0.2}), -1, 3, 0.2, "0", false},
	    {"a count of 0", volume(8, 8, 3, {1, 1, 2}), 0, 3, 2.0, "", false},
	    {"one image, inferred", collection(8, 8, 1, {1, 1, 2}), -1, 1, 2.0, "", true},
	    {"one image, 3 asked", collection(8, 8, 1, {1, 1, 2}), 3, 1, 0.5, "", false},
	    {"five images", collection(8, 8, 5, {1, 1, 2}), 1, 9, 1.0, "", false},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		auto algo = models.algorithm(c.input.get(), c.requested);
		// Opened after the set-up of the case, so just the messages of this run are searched.
		Log::ScopedCapture log;
		algo->compute();
		ASSERT_EQ(algo->status(), Algorithm::Success);
		const auto result = algo->takeOutput().extractFirstImage();
		ASSERT_NE(result, nullptr);
		EXPECT_EQ(result->size(), 1);
		EXPECT_EQ(slicesOf(*result), c.slices);
		EXPECT_DOUBLE_EQ(result->get(0)->descriptor().spacing.z(), c.spacing);
		EXPECT_EQ(logged(log.sink(), Log::Info, "Automatically inferred number of interpolations: " + c.info), !c.info.empty());
		// Compared with the flag, so a missing warning fails as much as an unexpected one.
		EXPECT_EQ(logged(log.sink(), Log::Warning,
		                 "Number of needed interpolations can only be calculated for volumes. Setting number of interpolations to 0."),
		          c.warning);
	}
}

TEST(ModalitySynthesisAlgorithm, InputsAndCreation)
{
	auto input = volume(8, 8, 3, {1, 1, 1});
	SharedImageSet empty;
	ModalitySynthesisAlgorithm algo(input.get());
	EXPECT_EQ(algo.p_numInterpolations.value(), -1);
	EXPECT_EQ(algo.p_numInterpolations.label(), "Number of Interpolated Slices");
	EXPECT_EQ(algo.p_encoderConfigPath.label(), "Encoder Config File");
	EXPECT_EQ(algo.p_decoderConfigPath.label(), "Decoder Config File");
	{
		// The block closes this capture before the next one is opened.
		Log::ScopedCapture log;
		EXPECT_FALSE(algo.setInput(&empty));
		EXPECT_TRUE(logged(log.sink(), Log::Error, "Input must be a volume, single image or collection of images."));
	}

	// Without an accepted input nothing runs.
	Log::ScopedCapture log;
	// The constructor accepts the call even with an unusable set; the refusal shows as the status
	// of compute().
	ModalitySynthesisAlgorithm none(&empty);
	none.compute();
	EXPECT_EQ(none.status(), Algorithm::IncompatibleInput);
	EXPECT_TRUE(logged(log.sink(), Log::Error, "Invalid input."));

	// A set emptied after it was accepted is no input either.
	auto emptied = volume(8, 8, 3, {1, 1, 1});
	ModalitySynthesisAlgorithm later(emptied.get());
	// The algorithm sees the change through its pointer, so compute() has to check the input again
	// and cannot rely on the check at construction.
	emptied->clear();
	later.compute();
	EXPECT_EQ(later.status(), Algorithm::IncompatibleInput);

	Algorithm* created = nullptr;
	auto other = volume(8, 8, 3, {1, 1, 1});
	// Two sets are refused together although the first is accepted alone further down. The pointer
	// starts as null and has to stay so after a refusal.
	EXPECT_FALSE(ModalitySynthesisAlgorithm::createCompatible(DataList({input.get(), other.get()}), &created));
	EXPECT_EQ(created, nullptr);
	EXPECT_FALSE(ModalitySynthesisAlgorithm::createCompatible(DataList(&empty), &created));
	EXPECT_TRUE(ModalitySynthesisAlgorithm::createCompatible(DataList(input.get()), &created));
	// The caller owns what createCompatible made.
	std::unique_ptr<Algorithm> owned(created);
	EXPECT_NE(dynamic_cast<ModalitySynthesisAlgorithm*>(owned.get()), nullptr);
}

TEST(ModalitySynthesisAlgorithm, FailuresEndWithAnErrorAndKeepTheEarlierOutput)
{
	const IdentityModels good;
	// This engine hands back one image fewer than it was given, which the two count messages below
	// rely on.
	const IdentityModels shortEncoder("  Fail: drop_frame\n");
	const IdentityModels shortDecoder("", "  Fail: drop_frame\n");
	const IdentityModels throwing("  Fail: throw\n");
	auto twoFrames = volume(8, 8, 3, {1, 1, 1});
	// getShared keeps the image alive after the temporary set is gone at the end of the statement.
	twoFrames->add(volume(8, 8, 3, {1, 1, 1})->getShared(0));
	auto unequal = collection(8, 8, 2, {1, 1, 1});
	// The wider image comes third, so the message has to name slice 2.
	unequal->add(collection(16, 8, 1, {1, 1, 1})->getShared(0));
	auto input = volume(8, 8, 3, {1, 1, 1});
	// The 8 x 8 slices give one patch each, so 3 slices make 3 patches. One inserted slice per gap
	// makes 3 + 2 = 5 latent images, of which the short decoder returns 4.
	const struct
	{
		const char* what;
		SharedImageSet* input;
		std::string encoder, decoder;
		std::string message;
	} cases[] = {
	    {"no encoder", input.get(), "absent.yaml", good.decoder, "Failed to load encoder model."},
	    {"no decoder", input.get(), good.encoder, "absent.yaml", "Failed to load decoder model."},
	    {"encoder without result", input.get(), throwing.encoder, good.decoder, "Prediction with the encoder model failed"},
	    {"decoder without result", input.get(), good.encoder, throwing.encoder, "Prediction with the decoder model failed"},
	    {"fewer latent images than patches", input.get(), shortEncoder.encoder, good.decoder,
	     "The encoder returned 2 latent images for 3 patches."},
	    {"fewer decoded images than latent ones", input.get(), good.encoder, shortDecoder.decoder,
	     "The decoder returned 4 images for 5 latent images."},
	    {"slices of two sizes", unequal.get(), good.encoder, good.decoder,
	     "The slices must be of one size to be cut into the same patches; slice 2 differs from slice 0."},
	    // The slicing operation refuses a set of two volumes.
	    {"two volumes", twoFrames.get(), good.encoder, good.decoder, "Cutting the volume into slices failed."},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		// A good run comes first, so there is an output to keep and a loaded encoder to replace.
		ModalitySynthesisAlgorithm algo(input.get());
		algo.p_numInterpolations = 1;
		algo.p_encoderConfigPath = good.encoder;
		algo.p_decoderConfigPath = good.decoder;
		algo.compute();
		ASSERT_EQ(algo.status(), Algorithm::Success);
		// The unequal and the doubled input are accepted here too; they fail only once the run
		// cuts them into slices.
		ASSERT_TRUE(algo.setInput(c.input));
		// New paths after a successful run must lead to a new load, or the earlier models would
		// hide the failure.
		algo.p_encoderConfigPath = c.encoder;
		algo.p_decoderConfigPath = c.decoder;
		Log::ScopedCapture log;
		algo.compute();
		EXPECT_EQ(algo.status(), Algorithm::Error);
		EXPECT_TRUE(logged(log.sink(), Log::Error, c.message)) << c.message;
		// The output of the run before stays.
		EXPECT_EQ(algo.takeOutput().size(), 1);
		// A loaded encoder stays when the decoder fails to load.
		EXPECT_EQ(algo.encoder() != nullptr, c.message != "Failed to load encoder model.");
	}
}

TEST(ModalitySynthesisAlgorithm, CancelingStopsTheRun)
{
	const IdentityModels models;
	for (const std::string task : {"Interpolating...", "Recombining..."})
	{
		SCOPED_TRACE(task);
		auto input = volume(8, 8, 3, {1, 1, 1});
		auto algo = models.algorithm(input.get(), 2);
		CancelOnTask progress(task);
		algo->setProgress(&progress);
		Log::ScopedCapture log;
		algo->compute();
		EXPECT_EQ(algo->status(), Algorithm::Canceled);
		EXPECT_EQ(algo->takeOutput().size(), 0);
		// Canceled while interpolating, the decoder never runs.
		EXPECT_EQ(engineCalls(log.sink()).size(), task == "Interpolating..." ? 1u : 2u);
	}
}
