/*
 * Checks how formulas such as 'y=a*2' are evaluated over the image fields of a DataItem and stored
 * back as a field. Small helpers build sets with predictable pixel values, run a formula with the
 * CPU forced and read the result as intensities, so expected numbers can be worked out by hand.
 * The cases go from values through channels, matrices and error texts to how a formula is split
 * and configured. The GL fixture at the end evaluates one expression on both devices; the GPU
 * result has to be fetched before the CPU run replaces field 'y'.
 */
#include "host/core/Log.h"
#include "host/imaging/Deformation.h"
#include "ml/DataItem.h"
#include "ml/data/KeypointSet.h"
#include "ml/elements/ImageElement.h"
#include "ml/elements/VectorElement.h"
#include "ml/fixtures/ChannelTestUtils.h"
#include "ml/fixtures/SamplerTestUtils.h"
#include "ml/framework/OperationFactory.h"
#include "ml/operations/channels/ImageMathOperation.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	const std::string Prefix = "[ML.ImageMathOperation] ";

	// The value at flat index i of frame f is first + 10·f + i: with first 100, index 3 of frame 0
	// holds 103. Frames of more than ten values overlap in their numbers. These are the stored
	// numbers; shift and scale change only how they read as intensities.
	std::shared_ptr<SharedImageSet> frames(PixelType type, int w, int h, int d, int c, int count, double first = 0.0, double shift = 0.0,
	                                       double scale = 1.0)
	{
		auto set = std::make_shared<SharedImageSet>();
		for (int f = 0; f < count; ++f)
		{
			std::vector<double> values;
			for (int i = 0; i < w * h * d * c; ++i)
				values.push_back(first + 10 * f + i);
			set->add(GlTest::makeImage(type, w, h, d, c, values, shift, scale));
		}
		return set;
	}

	// Forcing the CPU lets the plain TEST cases run without a GL fixture. The constructor already
	// splits the formula, so a wrong number of '=' characters throws here and not in process().
	std::unique_ptr<ImageMathOperation> operation(const std::string& formula, const std::string& meta = "")
	{
		auto op = std::make_unique<ImageMathOperation>(formula, meta);
		op->setComputingDevice(ComputingDevice::ForceCPU);
		return op;
	}

	/// The values of an image as intensities: the result keeps the intensity mapping of the expression.
	std::vector<double> intensities(const SharedImage& img)
	{
		// The raw numbers come first and are then mapped: with shift -10 and scale 2, a stored 4
		// becomes 4/2 + 10 = 12.
		std::vector<double> v = GlTest::stored(img);
		for (double& x : v)
			x = img.descriptor().storageToValue(x);
		return v;
	}

	std::shared_ptr<SharedImageSet> field(DataItem& item, const std::string& name)
	{
		// Asking for the shared base type also finds the vector element that a one-pixel result
		// becomes. A null element gives a null set, which callers can assert on.
		auto* e = item.get<SISBasedElement>(name);
		return e ? e->sis() : nullptr;
	}
} // namespace

TEST(ImageMathOperation, StoresTheFormulaInANewFloatField)
{
	DataItem item;
	auto a = frames(PixelType::Float, 3, 2, 1, 1, 3, 0.5);
	placeObliquely(*a->get(0));
	// Gives the oblique matrix of frame 0 to the whole set, so the three frames agree and the
	// result has one matrix to take over.
	a->setMatrixAll(a->matrix(0));
	item.set("a", a);
	item.get("a")->tagAsTarget();
	operation("y=a")->process(item);
	auto y = field(item, "y");
	ASSERT_TRUE(y);
	// Compares pointers: even a formula that is just one variable has to produce a set of its own.
	EXPECT_NE(y, a);
	EXPECT_EQ(y->name(), "y");
	ASSERT_EQ(y->size(), 3);
	for (int f = 0; f < 3; ++f)
	{
		EXPECT_EQ(y->get(f)->descriptor().pixelType, PixelType::Float);
		EXPECT_EQ(GlTest::stored(*y->get(f)), GlTest::stored(*a->get(f)));
		EXPECT_TRUE(y->matrix(f).isApprox(a->matrix(0)));
	}
	EXPECT_FALSE(item.get("y")->isTarget()) << "the result is never a target";
	EXPECT_TRUE(item.get("a")->isTarget());

	// Replacing a field keeps its place; the old set is not changed.
	const std::vector<double> before = storedFrames(*a);
	// The output is also an input here. The item receives a new set while the local pointer 'a'
	// still holds the old one, which is why its values can be compared with the copy taken before.
	operation("a=a*2")->process(item);
	EXPECT_EQ(item.elements().begin()->first, "a");
	EXPECT_EQ(storedFrames(*a), before);
	// Frame 1, index 2 held 0.5 + 10 + 2 = 12.5 and becomes 25. The field is looked up again
	// because the local 'a' still points to the old set.
	EXPECT_EQ(GlTest::stored(*field(item, "a")->get(1))[2], 2 * (0.5 + 10 + 2));
}

TEST(ImageMathOperation, VariablesOfEveryPixelTypeAreReadAsIntensities)
{
	// out = (a - 3) * b + 1 over bytes mapped by shift -10 and scale 2, and signed shorts: worked out per pixel.
	DataItem item;
	item.set("a", frames(PixelType::UByte, 2, 2, 1, 1, 1, 4, -10.0, 2.0)); // stored 4 5 6 7 → 12 12.5 13 13.5
	item.set("b", frames(PixelType::Short, 2, 2, 1, 1, 1, -2));            // -2 -1 0 1
	item.set("i", frames(PixelType::Int, 2, 2, 1, 1, 1, 100000));          // read as numbers, not as float bits
	item.set("d", frames(PixelType::Double, 2, 2, 1, 1, 1, 0.25));
	operation("out = (a - 3) * b + 1")->process(item);
	const SharedImage& out = *field(item, "out")->get(0);
	// First pixel: (12 - 3)·(-2) + 1 = -17; last pixel: (13.5 - 3)·1 + 1 = 11.5. Had the raw bytes
	// been used, the first would be (4 - 3)·(-2) + 1 = -1.
	EXPECT_EQ(intensities(out), (std::vector<double>{-17, -8.5, 1, 11.5}));
	// Under this mapping -17 is stored as (-17 - 10)·2 = -54, so comparing stored numbers with the
	// expected list would fail; intensities() has to undo the mapping first.
	EXPECT_EQ(out.descriptor().shift, -10.0) << "the mapping of the first variable, so that intensities read back";
	EXPECT_EQ(out.descriptor().scale, 2.0);
	// Division keeps its fraction: the second pixel is 100001/4 + 1.25 = 25001.5, where an integer
	// division would give 25001.25.
	operation("out=i/4+d")->process(item);
	EXPECT_EQ(intensities(*field(item, "out")->get(0)), (std::vector<double>{25000.25, 25001.5, 25002.75, 25004}));
}

TEST(ImageMathOperation, FramesChannelsAndMatrices)
{
	DataItem item;
	item.set("five", frames(PixelType::Float, 2, 2, 1, 2, 5));
	item.set("one", frames(PixelType::Float, 2, 2, 1, 2, 1, 100));
	// One pixel in size, unlike the 2x2 fields, yet usable as meta_data_from below: it lends its
	// matrix and channel count, and its size is not held against the variables. Its two channels
	// match those of 'five', so constants and variables can be combined.
	item.set("meta", frames(PixelType::Float, 1, 1, 1, 2, 1));
	// A variable of one frame serves every frame; constants get the channels of the first variable.
	operation("y=five+one*2")->process(item);
	auto y = field(item, "y");
	ASSERT_EQ(y->size(), 5);
	EXPECT_EQ(y->get(4)->descriptor().channels, 2);
	// Index 3 of frame 4 in 'five' is 43 and the single frame of 'one' holds 103 there, so the
	// result is 43 + 206 = 249.
	EXPECT_EQ(GlTest::stored(*y->get(4))[3], 40 + 3 + 2 * 103.0);

	// Matrices: the variables' when they agree, a new set's when not, meta_data_from's when given.
	Eigen::Matrix4d moved = Eigen::Matrix4d::Identity();
	moved(0, 3) = 5;
	field(item, "one")->setMatrixAll(moved);
	field(item, "five")->setMatrixAll(moved);
	operation("y=five-one")->process(item);
	EXPECT_TRUE(field(item, "y")->matrix(3).isApprox(moved));
	// 'five' still has the moved matrix, so the two now disagree. The result then takes neither of
	// them and stays at the identity.
	field(item, "one")->setMatrixAll(Eigen::Matrix4d::Identity() * 2);
	operation("y=five-one")->process(item);
	EXPECT_TRUE(field(item, "y")->matrix(3).isIdentity());

	Eigen::Matrix4d metaMatrix = Eigen::Matrix4d::Identity();
	metaMatrix(1, 3) = -3;
	field(item, "meta")->setMatrixAll(metaMatrix);
	// The capture starts after the run with disagreeing variables, so the warning expected below
	// has to come from the next run, where the matrix of 'meta' differs from that of 'five'.
	Log::ScopedCapture capture(Log::Warning);
	operation("y=2*five", "meta")->process(item);
	EXPECT_TRUE(field(item, "y")->matrix(0).isApprox(metaMatrix));
	EXPECT_TRUE(capture->contains("Non-matching matrices between variables.", Log::Warning));

	// A deformation is reported (once per text) and not applied.
	struct Shift : Deformation
	{
		// The two mappings undo each other: sourceOf adds one along x and mapPoint takes it away.
		std::unique_ptr<Deformation> clone() const override { return std::make_unique<Shift>(); }
		Eigen::Vector3d sourceOf(const Eigen::Vector3d& p) const override { return p + Eigen::Vector3d::UnitX(); }
		Eigen::Vector3d mapPoint(const Eigen::Vector3d& p) const override { return p - Eigen::Vector3d::UnitX(); }
	};
	field(item, "one")->get(0)->setDeformation(std::make_shared<Shift>());
	// One operation object runs twice, since the count of one checked below is about repeated runs
	// of the same object.
	auto deformed = operation("y=one");
	deformed->process(item);
	deformed->process(item);
	EXPECT_EQ(capture->count("Image onehas a deformation attached. Deformations will be ignored."), 1);
	EXPECT_EQ(GlTest::stored(*field(item, "y")->get(0)), GlTest::stored(*field(item, "one")->get(0)));

	// A result of one pixel is a vector element; division by zero stores what IEEE gives.
	DataItem small;
	// With p = 0 and q = 3, q/p is infinite and p/p is not a number; neither raises an error.
	small.set("p", frames(PixelType::Float, 1, 1, 1, 1, 1, 0));
	small.set("q", frames(PixelType::Float, 1, 1, 1, 1, 1, 3));
	operation("r=q/p")->process(small);
	EXPECT_NE(small.get<VectorElement>("r"), nullptr);
	EXPECT_TRUE(std::isinf(GlTest::stored(*field(small, "r")->get(0))[0]));
	operation("r=p/p")->process(small);
	EXPECT_TRUE(std::isnan(GlTest::stored(*field(small, "r")->get(0))[0]));
}

TEST(ImageMathOperation, FailuresNameTheFaultAndLeaveTheItem)
{
	DataItem item;
	// The fields differ from 'a' in one respect each: 'small' in size, 'rgb' in channels, 'points'
	// in holding no images. Each mismatch therefore reaches its own message.
	item.set("a", frames(PixelType::Float, 64, 64, 1, 1, 1));
	item.set("b", frames(PixelType::Float, 64, 64, 1, 1, 1));
	item.set("small", frames(PixelType::Float, 32, 32, 1, 1, 1));
	item.set("rgb", frames(PixelType::Float, 64, 64, 1, 3, 1));
	item.set("points", KeypointSet());
	// Follows the message when a variable is not found during evaluation. A failure in the earlier
	// search for a channel count has another ending, so the hint also tells which step refused the
	// formula.
	const std::string hint = "Incorrect equation specified. Make sure to only use variables without a white space in their data item "
	                         "field name and not to forget the multiplicative symbol '*', i.e. 'y=ax+b' should be written 'y=a*x+b'.";
	struct Case
	{
		const char* formula;
		const char* meta;
		// Without the common prefix, which the loop adds. It is a std::string because several
		// entries are joined with the hint at run time.
		std::string error;
	};
	// Without meta_data_from, a channel count must first be found through the variables: 'y=ab'
	// fails there, and with meta 'a' it gets as far as evaluation. 'y=sqrt(a)' passes that search
	// because 'a' exists, while 'y=sqrt(x)' does not. Character positions count from 1 over the
	// whole formula, so the '(' of 'y=(a' is character 3.
	const Case cases[] = {
	    {"y=", "",
	     "No '=' sign found in the formula, specify which field should the resulting image be added to on the left hand side of "
	     "the equation."},
	    {"y=a+", "", "Empty sub-equation. Double check formula: y=a+"},
	    {"y = a +", "", "Empty sub-equation. Double check formula: y = a +"},
	    {"y=*a", "", "Invalide part of the formula: *a Do not start equation with * or /."},
	    {"y=(a", "", "The '(' at character 3 is never closed."},
	    {"y=1e39*a", "", "The number '1e39' lies outside the range of a 32-bit float."},
	    {"y=2*3", "", "Can't determine number of channels. Please specify meta_data_from."},
	    {"y=2*3", "a", "The right-hand side of the formula holds no image field, so it gives no image."},
	    {"y=ab", "", "Item does not contain element: ab. Can't determine number of channels. Please specify meta_data_from."},
	    {"y=ab", "a", "Item does not contain element: ab\n" + hint},
	    {"y=a b", "", "Item does not contain element: ab. Can't determine number of channels. Please specify meta_data_from."},
	    {"y=a b", "a", "Item does not contain element: ab\n" + hint},
	    {"y=a+2x", "", "Item does not contain element: 2x\n" + hint},
	    // There are no functions: a piece that is no number is a variable, named by all of its text.
	    {"y=sqrt(a)", "", "Item does not contain element: sqrt(a)\n" + hint},
	    {"y=sqrt(a)", "a", "Item does not contain element: sqrt(a)\n" + hint},
	    {"y=2*exp(a+b)", "", "Item does not contain element: exp(a+b)\n" + hint},
	    {"y=sqrt(x)", "", "Item does not contain element: sqrt. Can't determine number of channels. Please specify meta_data_from."},
	    {"y=(a)(b)", "", "Item does not contain element: (a)(b)\n" + hint},
	    {"y=2(a)", "", "Item does not contain element: 2(a)\n" + hint},
	    {"y=a", "nothing", "Item does not contain element: nothing. Can't retrieve metadata."},
	    {"y=a+points", "", "The field 'points' holds no images; a formula can only use image fields."},
	    {"y=points+a", "", "The field 'points' holds no images; a formula can only use image fields."},
	    {"y=a+small", "",
	     "All variables need to have the same size. Got at least one image with size: (64, 64, 1), and at least one image with size: (32, "
	     "32, 1)."},
	    {"y=b*rgb", "",
	     "All variables need to have the same number of channels. Got at least one image with 1 channels and at least one image with 3 "
	     "channels."},
	    {"=a", "", "The formula names no field on the left of its '=' to store the result in."},
	};
	for (const Case& c : cases)
	{
		// Compares field names before and after, so a result stored ahead of the failure would
		// show up as an extra 'y'.
		const auto fieldsBefore = item.fields();
		EXPECT_EQ(operationError([&] { operation(c.formula, c.meta)->process(item); }), Prefix + c.error) << c.formula;
		EXPECT_EQ(item.fields(), fieldsBefore) << c.formula;
	}
	// Constants with other channels than the variables (from meta_data_from) cannot be combined with them.
	EXPECT_EQ(operationError([&] { operation("y=a+1", "rgb")->process(item); }).rfind(Prefix + "The formula cannot be evaluated: ", 0), 0u);
	// Covers the run just above as well: 'a' has one channel and the constant three, and the
	// failed evaluation must not have stored anything.
	EXPECT_FALSE(item.contains("y"));
}

TEST(ImageMathOperation, FormulaSplitAndConfiguration)
{
	// Two '=' characters and none at all give the same error, thrown by the constructor before
	// there is an item to process.
	for (const char* formula : {"y=a=b", "ya+b"})
		EXPECT_EQ(operationError([&] { ImageMathOperation op(formula, ""); }), Prefix + "Formula must contain exactly one '=' character");

	// An empty formula is the exception to the rule of exactly one '=': it is accepted and leaves
	// both halves empty.
	ImageMathOperation op;
	EXPECT_EQ(op.outputField(), "");
	EXPECT_EQ(op.equation(), "");
	Log::ScopedCapture capture(Log::Warning);
	// Assigning the parameter splits the formula at once, so the accessors below are up to date
	// without a call to process().
	op.p_formula = "out put = a + b";
	EXPECT_EQ(op.outputField(), "output");
	EXPECT_EQ(op.equation(), "a+b");
	EXPECT_TRUE(capture->contains("ImageMathOperation does not support data item fields with white spaces for variables.", Log::Warning));
	// The warning says whether a blank joined two pieces into a name, or only stood between terms.
	const struct
	{
		const char* formula;
		const char* said;
	} blanks[] = {
	    {"out put = b + a", "Blanks are removed before the formula is read: 'out put' becomes the name 'output'."},
	    {"y = a b * 2", "Blanks are removed before the formula is read: 'a b' becomes the name 'ab'."},
	    {"y=(a) + 2 *b", "Here the blanks only separate terms and are removed: the formula reads 'y=(a)+2*b'."},
	    {"y = a", "Here the blanks only separate terms and are removed: the formula reads 'y=a'."},
	};
	for (const auto& b : blanks)
	{
		// A fresh capture for each formula, so a message left by an earlier entry cannot satisfy
		// the check.
		Log::ScopedCapture said(Log::Warning);
		op.p_formula = b.formula;
		EXPECT_TRUE(said->contains(
		    std::string("ImageMathOperation does not support data item fields with white spaces for variables. ") + b.said, Log::Warning))
		    << b.formula;
	}
	// Naming a field must not warn, while going back to the empty string must. The outer capture
	// has also seen the formula changes by now, so none of those may have given this warning
	// either.
	op.p_metaDataFrom = "a";
	EXPECT_FALSE(capture->contains("meta_data_from not specified"));
	op.p_metaDataFrom = "";
	EXPECT_TRUE(capture->contains("meta_data_from not specified, the output won't have a matrix or spacing information.", Log::Warning));

	initialisedPlugin();
	Properties p;
	p.setParam("formula", std::string("y = a + b"));
	p.setParam("meta_data_from", std::string(""));
	auto created = getCppOperationFactory()->create("ImageMath", p);
	ASSERT_NE(created, nullptr);
	EXPECT_EQ(static_cast<ImageMathOperation&>(*created).equation(), "a+b");
	EXPECT_EQ(created->processingPolicy(), Operation::ProcessingPolicy::Everything);
	// Copies the working configuration and spoils only the formula. The factory answers with a
	// null pointer where the constructor throws.
	Properties bad = p;
	bad.setParam("formula", std::string("y=a=b"));
	EXPECT_EQ(getCppOperationFactory()->create("ImageMath", bad), nullptr);
	Properties missing;
	missing.setParam("formula", std::string("y=a"));
	expectRequiredKey("ImageMath", missing, "meta_data_from"); // required, even when empty
	// An empty value is accepted for a key that is present, as with the default constructor; what
	// the factory refuses is a missing key.
	Properties emptyFormula = p;
	emptyFormula.setParam("formula", std::string(""));
	EXPECT_NE(getCppOperationFactory()->create("ImageMath", emptyFormula), nullptr);
}

class ImageMathOnGpu : public ShaderGlFixture
{
};

TEST_F(ImageMathOnGpu, TheSameExpressionRunsOnTheGpu)
{
	DataItem item;
	// Each frame has 5·4·3·2 = 120 values, so the stored bytes run from 1 to 130 and fit. The
	// smallest b is -7.5, so the divisor b + 100 stays at 92.5 or more and both devices give
	// finite numbers.
	item.set("a", frames(PixelType::UByte, 5, 4, 3, 2, 2, 1, -10.0, 2.0));
	item.set("b", frames(PixelType::Float, 5, 4, 3, 2, 2, -7.5));
	ImageMathOperation gpu("y = (a - 3) * b / (b + 100) + 1", "");
	gpu.setComputingDevice(ComputingDevice::ForceGPU);
	gpu.process(item);
	// Keeps the GPU set alive: the CPU run below stores its own result under the same name 'y'.
	auto onGpu = field(item, "y");
	for (int f = 0; f < 2; ++f)
		EXPECT_TRUE(onGpu->get(f)->isGlNewer()) << "the GPU evaluated frame " << f;
	operation("y = (a - 3) * b / (b + 100) + 1")->process(item);
	auto onCpu = field(item, "y");
	EXPECT_FALSE(onCpu->get(0)->hasGl());
	const std::vector<double> g = storedFrames(*onGpu), c = storedFrames(*onCpu);
	ASSERT_EQ(g.size(), c.size());
	// The tolerance is relative for large values and absolute for small ones: 1e-5 up to a
	// magnitude of 1, 2e-3 at 200. Both results are compared as stored numbers.
	for (size_t i = 0; i < g.size(); ++i)
		EXPECT_NEAR(g[i], c[i], 1e-5 * std::max(1.0, std::abs(c[i]))) << i;

	// Variables the GPU cannot read keep the whole expression on the CPU.
	item.set("d", frames(PixelType::Double, 5, 4, 3, 2, 2));
	// No device is forced here, so the operation chooses by itself; the one Double variable is
	// enough to rule out the GPU for the Float-compatible 'a' too.
	ImageMathOperation mixed("z=a+d", "");
	mixed.process(item);
	EXPECT_FALSE(field(item, "z")->get(0)->hasGl());
}
