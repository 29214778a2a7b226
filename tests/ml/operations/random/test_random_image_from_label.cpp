// Images from label maps: every element against the statistics drawn by hand from a generator of the same seed
// and the host's noise, the fields of the item, the checks, and the GPU against the CPU.
#include "host/core/Random.h"
#include "host/gl/GlTest.h"
#include "ml/components/TargetTag.h"
#include "ml/elements/ImageElement.h"
#include "ml/fixtures/IntensityTestUtils.h"
#include "ml/operations/random/RandomImageFromLabelOperation.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	/// Label frames of the given pixel type, extents and channels from stored values, each with a matrix of its own.
	std::shared_ptr<SharedImageSet> labelFrames(PixelType type, int w, int h, int d, int c, const std::vector<std::vector<double>>& frames,
	                                            double shift = 0.0, double scale = 1.0)
	{
		auto set = std::make_shared<SharedImageSet>();
		for (size_t f = 0; f < frames.size(); ++f)
		{
			set->add(makeImage(type, w, h, d, c, frames[f], shift, scale));
			Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
			// The x translation is the frame index, so a matrix taken from the wrong frame is
			// noticed.
			m.block<3, 1>(0, 3) = Eigen::Vector3d(double(f), 2.0, -3.0);
			set->setMatrix(m, int(f));
		}
		// Only the first frame gets this spacing; later frames keep their own, and the results are
		// compared frame by frame.
		set->get(0)->setSpacing(Eigen::Vector3d(0.5, 1, 2));
		set->setModality(Data::LABEL);
		return set;
	}

	/// The expected frames: the frame seed from the generator, the statistics of each value (ascending) from a
	/// copy of it, and noise · d + m at every element, each step in single precision.
	std::vector<std::vector<double>> expectedFrames(const SharedImageSet& labels, unsigned seed, const Eigen::Vector2d& means,
	                                                const Eigen::Vector2d& deviations)
	{
		// Follows the operation from its seed. There is no gate draw here: the first draw is
		// already the seed of the first frame.
		Random::Generator hand{uint64_t(seed)};
		std::vector<std::vector<double>> out;
		for (int f = 0; f < labels.size(); ++f)
		{
			const SharedImage& label = *labels.get(f);
			const ImageDescriptor& d = label.descriptor();
			const int s = hand.getUniformInteger(0, 2147483647);
			// The statistics come from a copy, so `hand` moves by one draw per frame however many
			// label values the frame has. Drawing them from `hand` itself would make the seed of
			// frame 1 depend on the content of frame 0.
			Random::Generator statistics = hand;
			std::vector<double> values = stored(label);
			// Turns stored values into real ones: with scale 2 and shift -10, a stored 4 becomes 4
			// / 2 + 10 = 12. The order of the draws follows these real values, not the stored
			// ones.
			for (double& v : values)
				v = v / d.scale - d.shift;
			// Filled in two passes. The first inserts each value once, the second draws in key
			// order, so neither repeats nor the order of the pixels matter: 7, 3, 200 is drawn as
			// 3, 7, 200.
			std::map<double, std::pair<float, float>> drawn; // ascending
			for (double v : values)
				drawn[v];
			for (auto& [value, md] : drawn)
			{
				// Mean first, then deviation, for one value before the next; the bounds are
				// narrowed to float before the draw.
				md.first = statistics.getUniformReal(float(means[0]), float(means[1]));
				md.second = statistics.getUniformReal(float(deviations[0]), float(deviations[1]));
			}
			// The noise is built for the float output, not for the integer type of the label map,
			// so the pixel type is changed in a copy.
			ImageDescriptor floatDescriptor = d;
			floatDescriptor.pixelType = PixelType::Float;
			// Standard normal noise (mean 0, deviation 1) from the frame's seed, read by position.
			// The values therefore do not depend on the order in which elements are visited.
			const ImageMath::Noise noise(std::vector<ImageDescriptor>{floatDescriptor}, ImageMath::NoiseType::Gaussian, 0.0f, 1.0f,
			                             uint32_t(s));
			std::vector<double> frame;
			size_t i = 0;
			// Channels run fastest, then x, y and z; `i` follows the stored order and must advance
			// with the innermost loop.
			for (int z = 0; z < d.slices; ++z)
				for (int y = 0; y < d.height; ++y)
					for (int x = 0; x < d.width; ++x)
						for (int c = 0; c < d.channels; ++c, ++i)
						{
							const auto& [m, dev] = drawn[values[i]];
							// The product is rounded to float before the mean is added. Working in
							// double and rounding once could differ in the last bit, and the CPU
							// comparison allows no difference.
							const float scaled = noise.value(x, y, z, c) * dev;
							const float value = scaled + m;
							frame.push_back(double(value));
						}
			out.push_back(frame);
		}
		return out;
	}

	DataItem labelItem(std::shared_ptr<SharedImageSet> labels)
	{
		DataItem item;
		item.set("label", std::move(labels));
		// The label is tagged once it is in the item, by way of the element the item holds.
		item.get("label")->tagAsTarget();
		return item;
	}

	std::vector<double> periodicRamp(int n, int period, double first = 0.0, double step = 1.0)
	{
		std::vector<double> v;
		// Integer division makes runs of seven equal neighbours. For n = 16 and period 3 that is
		// seven 0s, seven 1s and two 2s, each then multiplied by `step` and moved by `first`.
		for (int i = 0; i < n; ++i)
			v.push_back(first + step * double((i / 7) % period));
		return v;
	}
} // namespace

TEST(RandomImageFromLabelOperation, EachValueGetsItsOwnStatistics)
{
	// The label maps are made by functions, so a row's frames exist only while that row runs.
	const struct
	{
		std::string name;
		std::function<std::shared_ptr<SharedImageSet>()> labels;
		Eigen::Vector2d means, deviations;
	} rows[] = {
	    {"8-bit volume of 0 and 1", [] { return labelFrames(PixelType::UByte, 6, 5, 10, 1, {periodicRamp(300, 2)}); }, {-1, 1}, {0, 1}},
	    {"8-bit, values out of order",
	     [] { return labelFrames(PixelType::UByte, 5, 4, 1, 1, {{7, 3, 200, 3, 7, 200, 3, 3, 7, 200, 200, 7, 3, 7, 200, 3, 3, 3, 7, 7}}); },
	     {10, 20},
	     {0.5, 2}},
	    {"16-bit", [] { return labelFrames(PixelType::UShort, 9, 7, 2, 1, {periodicRamp(126, 3, 1000, 30000)}); }, {-5, 5}, {1, 3}},
	    {"two frames, two channels",
	     [] {
		     // Frame 0 holds the values 0 to 3 and frame 1 holds 5 and 6, so they need eight and
		     // four statistics. The second frame matches only if the first took a single draw from
		     // the main generator.
		     return labelFrames(PixelType::UByte, 4, 3, 1, 2, {periodicRamp(24, 4), periodicRamp(24, 2, 5)});
	     },
	     {0, 2},
	     {0, 1}},
	    {"shifted and scaled values",
	     [] { return labelFrames(PixelType::UByte, 6, 2, 1, 1, {periodicRamp(12, 3, 0, 2)}, -10.0, 2.0); },
	     {1, 2},
	     {0, 1}},
	    {"a negative scale reverses the order",
	     [] { return labelFrames(PixelType::UShort, 6, 2, 1, 1, {periodicRamp(12, 3)}, 0.0, -1.0); },
	     {1, 2},
	     {0, 1}},
	};
	for (const auto& r : rows)
	{
		SCOPED_TRACE(r.name);
		auto labels = r.labels();
		// Worked out before the operation runs, from the label map as it was built.
		const auto expected = expectedFrames(*labels, 41, r.means, r.deviations);
		RandomImageFromLabelOperation op(r.means, r.deviations);
		op.seedRandomEngine(41);
		// The comparison below has a tolerance of 0, which is asked of the CPU path; the GPU test
		// further down allows a small difference.
		op.setComputingDevice(ComputingDevice::ForceCPU);
		DataItem item = labelItem(labels);
		op.process(item);
		const auto synthetic = sisOf(item, "ImageFromLabel");
		ASSERT_TRUE(synthetic);
		ASSERT_EQ(synthetic->size(), labels->size());
		for (int f = 0; f < labels->size(); ++f)
		{
			const ImageDescriptor& d = synthetic->get(f)->descriptor();
			const ImageDescriptor& l = labels->get(f)->descriptor();
			// The output is float whatever the label type, while extents, channels, spacing and
			// matrix are taken from the label frame.
			EXPECT_EQ(d.pixelType, PixelType::Float);
			EXPECT_EQ(d.dimensions(), l.dimensions());
			EXPECT_EQ(d.channels, l.channels);
			EXPECT_EQ(d.spacing, l.spacing);
			EXPECT_EQ(synthetic->matrix(f), labels->matrix(f));
			expectValues(stored(*synthetic->get(f)), expected[size_t(f)], 0.0, "frame " + std::to_string(f));
		}
	}
}

TEST(RandomImageFromLabelOperation, RangesAtTheirEdges)
{
	// Deviation 0: every element is its value's mean.
	auto labels = labelFrames(PixelType::UByte, 4, 4, 1, 1, {periodicRamp(16, 3)});
	// With deviation 0 the noise term vanishes, and noise · 0 + m is the mean itself, so exact
	// equality can be asked for.
	RandomImageFromLabelOperation flat(Eigen::Vector2d(-3, 3), Eigen::Vector2d(0, 0));
	flat.seedRandomEngine(2);
	DataItem item = labelItem(labels);
	flat.process(item);
	Random::Generator hand{uint64_t(2)};
	// Stands for the frame seed, which is drawn before the statistics.
	hand.getUniformInteger(0, 2147483647);
	std::vector<float> means;
	for (int k = 0; k < 3; ++k)
	{
		means.push_back(hand.getUniformReal(-3.0f, 3.0f));
		// The deviation is drawn even from an empty range. Leaving the call out would put the hand
		// draws out of step with the operation's.
		hand.getUniformReal(0.0f, 0.0f);
	}
	const std::vector<double> values = stored(*sisOf(item, "ImageFromLabel")->get(0));
	const std::vector<double> label = periodicRamp(16, 3);
	// The labels are 0, 1 and 2 and the means were drawn in ascending order, so the label serves
	// as the index of its mean.
	for (size_t i = 0; i < values.size(); ++i)
		EXPECT_EQ(values[i], double(means[size_t(label[i])])) << i;

	// Reversed ranges are put in order; a deviation range reaching below 0 is refused.
	const struct
	{
		Eigen::Vector2d means, deviations;
		std::string output;
		bool accepted;
		std::string message;
	} rows[] = {
	    {{5, 2}, {1, 0}, "out", true, ""},
	    {{0, 1}, {1, -1}, "out", false, "The standard deviation range should not include negative values."},
	    {{0, 1}, {0, 1}, "", false, "Provide a non-empty output field."},
	    {{0, std::numeric_limits<double>::quiet_NaN()},
	     {0, 1},
	     "out",
	     false,
	     "The mean and standard deviation ranges must hold finite numbers."},
	    {{0, 1},
	     {std::numeric_limits<double>::infinity(), 1},
	     "out",
	     false,
	     "The mean and standard deviation ranges must hold finite numbers."},
	};
	for (const auto& r : rows)
	{
		SCOPED_TRACE(r.message);
		RandomImageFromLabelOperation op;
		Properties p;
		p.setParam("mean_range", r.means);
		p.setParam("standard_dev_range", r.deviations);
		p.setParam("output_field", r.output);
		Log::ScopedCapture log;
		EXPECT_EQ(op.configure(p), r.accepted);
		if (!r.accepted)
			EXPECT_TRUE(log->contains(r.message, Log::Error));
		else
		{
			// The reversed ranges of the accepted row, (5, 2) and (1, 0), are stored in ascending
			// order.
			EXPECT_EQ(op.p_meanRange.value(), Eigen::Vector2d(2, 5));
			EXPECT_EQ(op.p_standardDevRange.value(), Eigen::Vector2d(0, 1));
		}
	}
}

TEST(RandomImageFromLabelOperation, TheFieldsOfTheItem)
{
	auto labels = labelFrames(PixelType::UByte, 4, 3, 1, 1, {periodicRamp(12, 2)});
	const std::vector<double> before = stored(*labels->get(0));
	RandomImageFromLabelOperation op;
	DataItem item = labelItem(labels);
	// One pixel with three channels counts as a vector, not as an image. If it counted, the item
	// would hold two candidates for the label map and be refused.
	item.set("points", std::make_shared<SharedImageSet>(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 1, 1, 1, 3))));
	op.process(item);
	// The label field holds an equal copy of the label map, the output an image.
	ASSERT_TRUE(item.contains("label") && item.contains("ImageFromLabel"));
	// The item gets a new set in place of the one passed in, so whoever still holds the first set
	// keeps an untouched label map.
	EXPECT_NE(sisOf(item, "label"), labels);
	EXPECT_EQ(stored(*sisOf(item, "label")->get(0)), before);
	EXPECT_EQ(sisOf(item, "ImageFromLabel")->get(0)->descriptor().pixelType, PixelType::Float);
	// Neither the target tag nor the label modality passes from the label map to the synthetic
	// image.
	EXPECT_FALSE(item.get("ImageFromLabel")->isTarget());
	EXPECT_NE(sisOf(item, "ImageFromLabel")->modality(), Data::LABEL);
	EXPECT_TRUE(op.doesNotModifyInput());

	// The output field may be the label field: a warning, and the field ends up synthetic.
	RandomImageFromLabelOperation overwriting(Eigen::Vector2d(-1, 1), Eigen::Vector2d(0, 1), "label");
	DataItem same = labelItem(labelFrames(PixelType::UByte, 4, 3, 1, 1, {periodicRamp(12, 2)}));
	Log::ScopedCapture log;
	overwriting.process(same);
	// Writing over an existing field is allowed and leads to a warning, not to an error.
	EXPECT_TRUE(log->contains("The data item already contains the output field, data will be overwritten.", Log::Warning));
	EXPECT_EQ(sisOf(same, "label")->get(0)->descriptor().pixelType, PixelType::Float);

	// Made by name: the construction values and their keys.
	initialisedPlugin();
	auto made = getCppOperationFactory()->create("RandomImageFromLabel", std::nullopt);
	ASSERT_TRUE(made);
	const Properties written = made->configuration();
	EXPECT_EQ(written.getParam<Eigen::Vector2d>("mean_range"), Eigen::Vector2d(-1, 1));
	EXPECT_EQ(written.getParam<Eigen::Vector2d>("standard_dev_range"), Eigen::Vector2d(0, 1));
	EXPECT_EQ(written.getParam<std::string>("output_field"), "ImageFromLabel");
}

TEST(RandomImageFromLabelOperation, RefusalsLeaveTheItemAndTheGeneratorAsTheyWere)
{
	const std::string prefix = "[ML.RandomImageFromLabelOperation] ";
	// Six pixels lie within the first run of seven, so this label map is 0 throughout, which is
	// enough for testing the refusals.
	const auto labelled = [] { return labelItem(labelFrames(PixelType::UByte, 3, 2, 1, 1, {periodicRamp(6, 2)})); };
	const struct
	{
		std::string name;
		std::function<DataItem()> item;
		std::optional<std::set<std::string>> applyTo;
		std::string error;
	} rows[] = {
	    {"float labels", [] { return labelItem(labelFrames(PixelType::Float, 3, 2, 1, 1, {periodicRamp(6, 2)})); }, std::nullopt,
	     "Input must be unsigned byte or unsigned short. Got Float (32-bit float) pixels in field 'label'"},
	    {"a second 8-bit frame of float",
	     []
	     {
		     // The first frame is valid and the second is not, so the refusal shows that the types
		     // of later frames are looked at too, before any output is stored.
		     auto set = labelFrames(PixelType::UByte, 3, 2, 1, 1, {periodicRamp(6, 2)});
		     set->add(makeImage(PixelType::Float, 3, 2, 1, 1));
		     return labelItem(set);
	     },
	     std::nullopt, "Input must be unsigned byte or unsigned short. Got Float (32-bit float) pixels in field 'label'"},
	    {"two image fields",
	     [&]
	     {
		     DataItem item = labelled();
		     item.set("image", setOf(makeImage(PixelType::Float, 3, 2, 1, 1)));
		     return item;
	     },
	     std::nullopt,
	     "The data item contains multiple images, specify which field this operation is applied to. Provide exactly one field to "
	     "'apply_to'."},
	    {"no image field",
	     []
	     {
		     DataItem item;
		     // The vector is the only element, and it does not count as an image, hence the
		     // message that there is none.
		     item.set("vector", setOf(makeImage(PixelType::Float, 1, 1, 1, 4)));
		     return item;
	     },
	     std::nullopt, "The data item does not contain image elements."},
	    {"two fields to apply to", labelled, std::set<std::string>{"label", "other"}, "Provide exactly one field to 'apply_to'."},
	    {"an absent field to apply to", labelled, std::set<std::string>{"other"},
	     "The field 'other' given to 'apply_to' is not an image element of the data item."},
	    {"a vector field to apply to",
	     [&]
	     {
		     DataItem item = labelled();
		     item.set("vector", setOf(makeImage(PixelType::Float, 1, 1, 1, 4)));
		     return item;
	     },
	     std::set<std::string>{"vector"}, "The field 'vector' given to 'apply_to' is not an image element of the data item."},
	};
	for (const auto& r : rows)
	{
		SCOPED_TRACE(r.name);
		RandomImageFromLabelOperation op;
		op.seedRandomEngine(12);
		op.setActiveFields(r.applyTo);
		DataItem item = r.item();
		// Takes the names as the item lists them. The first field is then compared by pointer and
		// by content, to find both a replaced set and changed pixels.
		std::vector<std::string> fields;
		for (const auto& [name, element] : item.elements())
			fields.push_back(name);
		const auto firstSet = sisOf(item, fields.front());
		const std::vector<double> firstValues = stored(*firstSet->get(0));
		EXPECT_EQ(operationError([&] { op.process(item); }), prefix + r.error);
		EXPECT_FALSE(item.contains("ImageFromLabel"));
		EXPECT_EQ(sisOf(item, fields.front()), firstSet);
		EXPECT_EQ(stored(*firstSet->get(0)), firstValues);
		// Equal to a freshly seeded engine: a refused item costs no draw at all, not even a frame
		// seed.
		EXPECT_EQ(op.randomEngine(), Random::Pcg64Engine(12));
	}

	// With one field named, it is the label map among several images.
	RandomImageFromLabelOperation chosen;
	chosen.setActiveFields(std::set<std::string>{"label"});
	DataItem item = labelled();
	item.set("image", setOf(makeImage(PixelType::Float, 3, 2, 1, 1, {1, 2, 3, 4, 5, 6})));
	chosen.process(item);
	EXPECT_TRUE(item.contains("ImageFromLabel"));
	EXPECT_EQ(intensities(*sisOf(item, "image")), (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

TEST(RandomImageFromLabelOperation, TheSameSeedGivesTheSameImageOnAnyThreadCount)
{
	// The thread limit is global to the process and would reach later tests, so it is kept here
	// and put back after the loop.
	const int before = omp_get_max_threads();
	std::vector<std::vector<double>> results;
	// One thread against four shows that the split of the work has no influence; the second run
	// with four shows that the result repeats.
	for (int threads : {1, 4, 4})
	{
		omp_set_num_threads(threads);
		RandomImageFromLabelOperation op;
		op.seedRandomEngine(77);
		op.setComputingDevice(ComputingDevice::ForceCPU);
		// 40 · 30 · 12 = 14400 elements with the labels 2 to 6, enough to share among several
		// threads.
		DataItem item = labelItem(labelFrames(PixelType::UShort, 40, 30, 12, 1, {periodicRamp(14400, 5, 2)}));
		op.process(item);
		results.push_back(stored(*sisOf(item, "ImageFromLabel")->get(0)));
	}
	omp_set_num_threads(before);
	EXPECT_EQ(results[0], results[1]);
	EXPECT_EQ(results[1], results[2]);
}

namespace
{
	class RandomImageFromLabelOnGpu : public GlTest::GlFixture
	{
	};
} // namespace

TEST_F(RandomImageFromLabelOnGpu, AgreesWithTheCpu)
{
	for (PixelType type : {PixelType::UByte, PixelType::UShort})
	{
		SCOPED_TRACE(pixelTypeName(type));
		// A function, so that each device starts from label frames of its own; 12 · 9 · 3 · 2
		// gives the 648 values per frame.
		const auto labels = [&] { return labelFrames(type, 12, 9, 3, 2, {periodicRamp(648, 4, 1, 3), periodicRamp(648, 3, 0, 2)}); };
		std::vector<std::vector<double>> results;
		for (ComputingDevice device : {ComputingDevice::ForceCPU, ComputingDevice::ForceGPU})
		{
			RandomImageFromLabelOperation op(Eigen::Vector2d(-2, 2), Eigen::Vector2d(0.5, 1.5));
			op.seedRandomEngine(5);
			op.setComputingDevice(device);
			DataItem item = labelItem(labels());
			op.process(item);
			const auto synthetic = sisOf(item, "ImageFromLabel");
			// GL data is present exactly when the GPU was forced, so the two runs cannot both have
			// taken the same path unnoticed.
			EXPECT_EQ(synthetic->get(0)->hasGl(), device == ComputingDevice::ForceGPU);
			std::vector<double> all;
			for (int f = 0; f < synthetic->size(); ++f)
			{
				const auto frame = stored(*synthetic->get(f));
				all.insert(all.end(), frame.begin(), frame.end());
			}
			results.push_back(all);
		}
		// Stops the test if the sizes differ, because the loop below indexes both results by the
		// first one's length.
		ASSERT_EQ(results[0].size(), results[1].size());
		// The tolerance is 1e-4 for magnitudes up to 1 and grows with the value above that: 3e-4
		// for an element of 3.
		for (size_t i = 0; i < results[0].size(); ++i)
			ASSERT_NEAR(results[1][i], results[0][i], 1e-4 * std::max(1.0, std::abs(results[0][i]))) << i;
	}

	// The default device takes the GPU when the software renderer counts as one.
	const GlTest::SoftwareRendererForDefaults chosen;
	RandomImageFromLabelOperation op;
	DataItem item = labelItem(labelFrames(PixelType::UByte, 5, 4, 1, 1, {periodicRamp(20, 2)}));
	op.process(item);
	EXPECT_TRUE(sisOf(item, "ImageFromLabel")->get(0)->isGlNewer());
}

TEST(RandomImageFromLabelOperation, TheSynthesisAddsIntoEveryOutputPixelType)
{
	// One label value's term, noise · d + m (each step in single precision), added to what the frame holds, the
	// sum stored by the output type's rule: rounded halves away from zero and saturated for integers.
	const std::vector<double> labels = periodicRamp(5 * 4 * 3 * 2, 3);
	for (PixelType type : {PixelType::Byte, PixelType::UByte, PixelType::Short, PixelType::UShort, PixelType::Int, PixelType::UInt,
	                       PixelType::Float, PixelType::Double})
	{
		SCOPED_TRACE(pixelTypeName(type));
		std::vector<double> prior;
		// The values before the noise run from -40 to 90, or from 0 to 130 for the unsigned 8-bit
		// and 16-bit types. UInt keeps the -40 as well, so storedAs has to bring its negative
		// values into range.
		for (size_t i = 0; i < labels.size(); ++i)
			prior.push_back(storedAs(type, double(i % 11) * 13.0 - (type == PixelType::UByte || type == PixelType::UShort ? 0.0 : 40.0)));
		auto out = setOf(makeImage(type, 5, 4, 3, 2, prior));
		const auto label = makeImage(PixelType::UByte, 5, 4, 3, 2, labels);
		const ImageMath::Noise noise = ImageMath::makeNoise(*out, ImageMath::NoiseType::Gaussian, 0.0f, 1.0f, 99u);
		// Adds the term for label 1 alone. A mean of 100.5 pushes many sums past a signed byte,
		// for example 90 + 100.5 = 190.5 against a limit of 127, so saturation is reached.
		RandomImageFromLabelOperation::addLabelNoise(*out, *label, 1.0, noise, 30.0f, 100.5f);
		std::vector<double> expected;
		size_t i = 0;
		for (int z = 0; z < 3; ++z)
			for (int y = 0; y < 4; ++y)
				for (int x = 0; x < 5; ++x)
					for (int c = 0; c < 2; ++c, ++i)
					{
						const float term = float(noise.value(x, y, z, c) * 30.0f) + 100.5f;
						// Elements with label 0 or 2 keep what they held. For the others the float
						// term is added in double, and the sum is converted once to the output
						// type.
						expected.push_back(labels[i] == 1.0 ? storedAs(type, prior[i] + double(term)) : prior[i]);
					}
		EXPECT_EQ(stored(*out->get(0)), expected);
	}
}
