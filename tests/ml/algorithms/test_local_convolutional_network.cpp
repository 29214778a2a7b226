/*
 * Tests an algorithm that cuts an oriented box out of a volume and runs a model on that crop. The
 * input volumes hold a linear function of world position, so a crop can be compared, pixel by
 * pixel, with the same function evaluated at the crop's own pixelToWorld(), whatever its
 * orientation or spacing. Settings travel from a Crop through configure() into the algorithm; the
 * geometry tests then call cropImage() directly, while the error and model tests go through
 * compute(), status() and takeOutput(). The algorithm is given a raw pointer, so an input volume
 * is declared before it and outlives it.
 */
#include "host/core/Log.h"
#include "host/imaging/Mesh.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/algorithms/LocalConvolutionalNetworkAlgorithm.h"
#include "ml/fixtures/InferenceTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	const char* const kLocalConvolutionalNetworkTestCategory = "ML.LocalConvolutionalNetworkAlgorithm";

	/// A linear function of the world position: linear interpolation reproduces it exactly.
	double lcnField(const Eigen::Vector3d& p)
	{
		// The slopes differ in size and sign, so swapped or flipped axes change the value. At the
		// default crop centre (1, 2, 3) it is 1 + 0.5 + 0.5 - 0.375 = 1.625.
		return 1.0 + 0.5 * p.x() + 0.25 * p.y() - 0.125 * p.z();
	}

	/// A 40³ float volume at spacing s, centred on the origin, holding lcnField() at every pixel centre.
	std::unique_ptr<SharedImageSet> lcnVolume(const Eigen::Vector3d& s)
	{
		// 19.5 is the middle of the indices 0 to 39, so the first pixel centre lies at -19.5 · s,
		// which is -5.85 for s = 0.3.
		auto image = makeFloatImage(40, 40, 40, 1,
		                            [s](int x, int y, int z, int)
		                            { return lcnField(Eigen::Vector3d(x - 19.5, y - 19.5, z - 19.5).cwiseProduct(s)); });
		// Must be the spacing the values were computed for, or pixelToWorld() would no longer lead
		// back to the position behind a pixel's value.
		image->setSpacing(s);
		return std::make_unique<SharedImageSet>(image);
	}
	std::unique_ptr<SharedImageSet> lcnVolume(double s = 1.0)
	{
		return lcnVolume(Eigen::Vector3d::Constant(s));
	}

	// The crop settings of one test row. Zero in roi, enforce or spacing stands for "not set", so
	// a row fills in what it needs and the algorithm derives the rest.
	struct Crop
	{
		Eigen::Vector3d roi = Eigen::Vector3d::Zero();
		Eigen::Vector3i enforce = Eigen::Vector3i::Zero();
		Eigen::Vector3d spacing = Eigen::Vector3d::Zero();
		Eigen::Vector3d forward = Eigen::Vector3d(0, -1, 0);
		Eigen::Vector3d up = Eigen::Vector3d(0, 0, 1);
		// Off the origin and different on each axis, so a crop that ignored or permuted the centre
		// would miss it.
		Eigen::Vector3d center = Eigen::Vector3d(1, 2, 3);
	};

	// Passes the zero fields too, so no crop setting carries over from an earlier configuration.
	// The empty model path is enough for tests that stop at cropImage().
	void configure(LocalConvolutionalNetworkAlgorithm& a, const Crop& c, const std::string& model = "")
	{
		Properties p;
		p.setParam("Center", c.center);
		p.setParam("ROI", c.roi);
		p.setParam("Enforce Size", c.enforce);
		p.setParam("Target Spacing", c.spacing);
		p.setParam("Forward Vector", c.forward);
		p.setParam("Up Vector", c.up);
		p.setParam("Model Config File", model);
		a.configure(&p);
	}

	/// The world step of one pixel along each crop axis (columns) and the world position of the crop's centre.
	Eigen::Matrix3d axes(const SharedImage& image)
	{
		// A column's length is the spacing and its direction the crop axis. The translation is
		// left out, so the position needs a check of its own.
		return image.pixelToWorldMatrix().topLeftCorner<3, 3>();
	}
} // namespace

// With f the reversed unit forward vector and u the up vector made orthogonal to it, the crop's
// axes are w = f × u, u and f, in that order. The defaults give f = (0, 1, 0) and u = (0, 0, 1),
// hence w = (1, 0, 0).
TEST(LocalConvolutionalNetwork, CropsAnOrientedBoxAroundTheCentre)
{
	const auto input = lcnVolume();
	const auto thin = lcnVolume(0.3);
	const auto anisotropic = lcnVolume(Eigen::Vector3d(0.5, 1, 2));
	const double r = std::sqrt(0.5);
	const struct
	{
		const char* what;
		const SharedImageSet* input;
		Crop crop;
		Eigen::Vector3i size;
		Eigen::Vector3d spacing;
		Eigen::Matrix3d directions; // columns: the unit directions of the crop's axes
	} rows[] = {
	    // Default vectors: the first axis is world x, the second world z, the third world y.
	    {"default vectors",
	     input.get(),
	     []
	     {
		     Crop c;
		     c.roi = {10, 10, 10};
		     // 10 / 0.5 = 20 pixels on each axis.
		     c.spacing = {0.5, 0.5, 0.5};
		     return c;
	     }(),
	     {20, 20, 20},
	     {0.5, 0.5, 0.5},
	     (Eigen::Matrix3d() << 1, 0, 0, 0, 0, 1, 0, 1, 0).finished()},
	    {"enforced size",
	     input.get(),
	     []
	     {
		     Crop c;
		     // Without a ROI, the size and the spacing together fix the box.
		     c.enforce = {8, 8, 8};
		     c.spacing = {1, 1, 1};
		     return c;
	     }(),
	     {8, 8, 8},
	     {1, 1, 1},
	     (Eigen::Matrix3d() << 1, 0, 0, 0, 0, 1, 0, 1, 0).finished()},
	    {"spacing from size",
	     input.get(),
	     []
	     {
		     Crop c;
		     // ROI and size without a target spacing: the spacing follows as 12 / 6 = 2 on the
		     // first axis and 6 / 6 = 1 on the others.
		     c.roi = {12, 6, 6};
		     c.enforce = {6, 6, 6};
		     return c;
	     }(),
	     {6, 6, 6},
	     {2, 1, 1},
	     (Eigen::Matrix3d() << 1, 0, 0, 0, 0, 1, 0, 1, 0).finished()},
	    // Without either, the input's spacing: 10 / 0.3 pixels, truncated.
	    {"input spacing",
	     thin.get(),
	     []
	     {
		     Crop c;
		     c.roi = {10, 10, 10};
		     // The thin volume's outermost pixel centres lie at 5.85. The crop reaches 16 · 0.3 =
		     // 4.8 from its centre, so 0.9 + 4.8 = 5.7 stays inside; the default centre would
		     // reach 7.8 along z.
		     c.center = {0.3, 0.6, 0.9};
		     return c;
	     }(),
	     {33, 33, 33},
	     {0.3, 0.3, 0.3},
	     (Eigen::Matrix3d() << 1, 0, 0, 0, 0, 1, 0, 1, 0).finished()},
	    // Each crop axis gets the input's spacing along its own direction: the second runs along world z, the
	    // third along world y.
	    {"input spacing along the crop's axes",
	     anisotropic.get(),
	     []
	     {
		     Crop c;
		     // Gives 4 / 0.5 = 8, 4 / 2 = 2 and 4 / 1 = 4 pixels.
		     c.roi = {4, 4, 4};
		     return c;
	     }(),
	     {8, 2, 4},
	     {0.5, 2, 1},
	     (Eigen::Matrix3d() << 1, 0, 0, 0, 0, 1, 0, 1, 0).finished()},
	    // A forward vector of any length gives the same crop.
	    {"long forward vector",
	     input.get(),
	     []
	     {
		     Crop c;
		     c.roi = {6, 6, 6};
		     c.forward = {0, -5, 0};
		     return c;
	     }(),
	     {6, 6, 6},
	     {1, 1, 1},
	     (Eigen::Matrix3d() << 1, 0, 0, 0, 0, 1, 0, 1, 0).finished()},
	    // Turned by 45° about z: f = (-1, 1, 0)/√2, u = z, w = f × u = (1, 1, 0)/√2; an up vector that is not
	    // orthogonal to the forward one loses its forward part.
	    {"oblique",
	     input.get(),
	     []
	     {
		     Crop c;
		     c.roi = {6, 4, 8};
		     c.forward = {1, -1, 0};
		     // Its dot product with the unit forward vector (r, -r, 0) is r, so (0.5, -0.5, 0) is
		     // taken off and (0, 0, 2) remains, which is z once normalised.
		     c.up = {0.5, -0.5, 2};
		     return c;
	     }(),
	     {6, 4, 8},
	     {1, 1, 1},
	     (Eigen::Matrix3d() << r, 0, -r, r, 0, r, 0, 1, 0).finished()},
	};
	for (const auto& row : rows)
	{
		LocalConvolutionalNetworkAlgorithm algorithm(const_cast<SharedImageSet*>(row.input));
		configure(algorithm, row.crop);
		const std::unique_ptr<SharedImageSet> crop = algorithm.cropImage();
		ASSERT_TRUE(crop) << row.what;
		const SharedImage& frame = *crop->get(0);
		EXPECT_EQ(frame.descriptor().dimensions(), row.size) << row.what;
		EXPECT_TRUE(frame.descriptor().spacing.isApprox(row.spacing)) << row.what << ": " << frame.descriptor().spacing.transpose();
		// The diagonal stands on the right so that it scales the columns, one spacing per crop
		// axis.
		EXPECT_TRUE(axes(frame).isApprox(row.directions * row.spacing.asDiagonal(), 1e-9)) << row.what << "\n" << axes(frame);
		// The box is centred on the centre, and samples the input where its pixels lie.
		const Eigen::Vector3d middle = (row.size.cast<double>() - Eigen::Vector3d::Ones()) / 2.0;
		EXPECT_TRUE(frame.pixelToWorld(middle).isApprox(row.crop.center, 1e-9)) << row.what;
		// The pixels are floats, hence a wider tolerance than for the geometry.
		EXPECT_LT(maxDifference(frame, [&](int x, int y, int z, int) { return lcnField(frame.pixelToWorld(Eigen::Vector3d(x, y, z))); }), 1e-4)
		    << row.what;
	}
}

TEST(LocalConvolutionalNetwork, LabelMapsAreCutWithoutInterpolation)
{
	// The labels change between pixels 9 and 10, at world x = 0 in the middle of the volume.
	auto labels = std::make_unique<SharedImageSet>(makeFloatImage(20, 20, 20, 1, [](int x, int, int, int) { return x < 10 ? 1.0 : 2.0; }));
	labels->setModality(Data::LABEL);
	LocalConvolutionalNetworkAlgorithm algorithm(labels.get());
	Crop c;
	c.roi = {10, 10, 10};
	// 10 / 0.7 gives 14 pixels, so the seventh lies at x = 0.3 - 0.5 · 0.7 = -0.05, between a 1
	// and a 2. Linear interpolation would yield 1.45 there.
	c.spacing = {0.7, 0.7, 0.7};
	c.center = {0.3, 0, 0};
	configure(algorithm, c);
	const auto crop = algorithm.cropImage();
	ASSERT_TRUE(crop);
	const auto* px = static_cast<const float*>(crop->get(0)->mem()->data());
	for (uint64_t i = 0; i < crop->get(0)->mem()->numberOfElements(); ++i)
		ASSERT_TRUE(px[i] == 1.0f || px[i] == 2.0f) << px[i];
}

TEST(LocalConvolutionalNetwork, UnusableRegionsAreErrors)
{
	const auto input = lcnVolume();
	const struct
	{
		const char* what;
		Crop crop;
		std::string message;
	} rows[] = {
	    {"no region", {}, "Roi was not set!"},
	    {"up along forward",
	     []
	     {
		     Crop c;
		     c.roi = {4, 4, 4};
		     // Opposite in sign but still parallel to the default forward vector: nothing is left
		     // once the forward part is removed.
		     c.up = {0, 2, 0};
		     return c;
	     }(),
	     "The up vector must not be parallel to the forward vector"},
	    {"partly enforced size",
	     []
	     {
		     Crop c;
		     c.roi = {4, 4, 4};
		     c.enforce = {4, 0, 4};
		     return c;
	     }(),
	     "Enforce Size must be zero on every axis or on none, got [4, 0, 4]"},
	    {"negative region",
	     []
	     {
		     Crop c;
		     c.roi = {4, -4, 4};
		     return c;
	     }(),
	     "is empty"},
	};
	for (const auto& row : rows)
	{
		LocalConvolutionalNetworkAlgorithm algorithm(input.get());
		configure(algorithm, row.crop);
		// Opened after configure(), so the messages checked below come from compute().
		Log::ScopedCapture capture;
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::Error) << row.what;
		bool found = false;
		// The expected text may be a fragment, such as "is empty", so it is searched for within
		// the message; category and level must match exactly.
		for (const auto& e : capture->entries())
			found |= e.category == kLocalConvolutionalNetworkTestCategory && e.level == Log::Error && e.message.find(row.message) != std::string::npos;
		EXPECT_TRUE(found) << row.what;
		EXPECT_EQ(algorithm.takeOutput().size(), 0) << row.what;
	}

	// Zero vectors fall back to the defaults, which stay in the settings.
	LocalConvolutionalNetworkAlgorithm algorithm(input.get());
	Crop c;
	c.roi = {4, 4, 4};
	// One zero vector is enough to reset both.
	c.forward = Eigen::Vector3d::Zero();
	configure(algorithm, c);
	// The capture starts after configure(), so the fallback is seen to happen in cropImage().
	Log::ScopedCapture capture;
	EXPECT_TRUE(algorithm.cropImage());
	EXPECT_TRUE(capture->contains("Setting forward and up vector to defaults", Log::Debug));
	EXPECT_EQ(algorithm.p_forwardVector.value(), Eigen::Vector3d(0, -1, 0));
	EXPECT_EQ(algorithm.p_upVector.value(), Eigen::Vector3d(0, 0, 1));
}

TEST(LocalConvolutionalNetwork, SettingsAndCompatibility)
{
	LocalConvolutionalNetworkAlgorithm algorithm(nullptr);
	Properties p;
	algorithm.configuration(&p);
	for (const char* key : {"Center", "ROI", "Enforce Size", "Target Spacing", "Forward Vector", "Up Vector", "Model Config File"})
		EXPECT_TRUE(p.contains(key)) << key;
	EXPECT_FALSE(p.paramDefault("Center"));
	EXPECT_EQ(p.paramDefault("Forward Vector"), p.paramText("Forward Vector"));
	EXPECT_EQ(p.paramType("Model Config File"), PropertiesDetail::Path);

	// A block without the model file empties it; other missing keys keep their values.
	Properties named;
	named.setParam("Model Config File", std::string("model.yaml"));
	named.setParam("ROI", Eigen::Vector3d(1, 2, 3));
	algorithm.configure(&named);
	Properties other;
	other.setParam("Center", Eigen::Vector3d(4, 5, 6));
	algorithm.configure(&other);
	EXPECT_EQ(algorithm.p_modelConfigFile.value(), "");
	EXPECT_EQ(algorithm.p_roi.value(), Eigen::Vector3d(1, 2, 3));
	EXPECT_EQ(algorithm.p_center.value(), Eigen::Vector3d(4, 5, 6));

	SharedImageSet one, two;
	Mesh mesh;
	// Exactly one image set is wanted here: a mesh beside it does no harm, a second set or a mesh
	// alone is refused.
	const struct
	{
		DataList data;
		bool accepted;
	} rows[] = {{{&one}, true}, {{&one, &mesh}, true}, {{&one, &two}, false}, {{&mesh}, false}};
	for (const auto& row : rows)
	{
		Algorithm* created = nullptr;
		EXPECT_EQ(LocalConvolutionalNetworkAlgorithm::createCompatible(row.data, &created), row.accepted);
		// Frees the created algorithm; after a refusal it holds null.
		std::unique_ptr<Algorithm> owned(created);
		EXPECT_EQ(created != nullptr, row.accepted);
	}
}

TEST(LocalConvolutionalNetwork, RunsTheModelOnTheCrop)
{
	loadTestEnginePlugin();
	ModelFolder doubling(2.0, 1.0), tripling(3.0, 0.0);
	const auto input = lcnVolume();
	LocalConvolutionalNetworkAlgorithm algorithm(input.get());
	Crop c;
	c.roi = {6, 4, 8};
	c.forward = {1, -1, 0};
	configure(algorithm, c, doubling.write("model.yaml", affineModel()));
	const struct
	{
		ModelFolder* folder;
		double scale, offset;
	} runs[] = {{&doubling, 2.0, 1.0}, {&tripling, 3.0, 0.0}};
	for (const auto& run : runs)
	{
		// The path alone changes between the runs, without configure(), so compute() has to pick
		// up the new model. At the crop's centre 1.625 becomes 4.25 in the first run and 4.875 in
		// the second.
		algorithm.p_modelConfigFile = run.folder->write("model.yaml", affineModel());
		algorithm.compute();
		ASSERT_EQ(algorithm.status(), Algorithm::Success);
		const std::unique_ptr<SharedImageSet> out = algorithm.takeOutput().extractFirstImage();
		ASSERT_TRUE(out);
		const SharedImage& frame = *out->get(0);
		EXPECT_EQ(frame.descriptor().dimensions(), Eigen::Vector3i(6, 4, 8));
		// Positions come from the output's own matrix, so an output that lost the crop's geometry
		// fails here as well.
		EXPECT_LT(maxDifference(frame, [&](int x, int y, int z, int)
		                        { return run.scale * lcnField(frame.pixelToWorld(Eigen::Vector3d(x, y, z))) + run.offset; }),
		          1e-4);
	}
	// A model that yields nothing leaves nothing.
	algorithm.p_modelConfigFile = doubling.file("missing.yaml");
	// Follows a successful run, so the status must change from Success to Error.
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::Error);
	EXPECT_EQ(algorithm.takeOutput().size(), 0);
}
