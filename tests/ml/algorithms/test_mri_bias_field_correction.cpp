// MRIBiasFieldCorrection: model presets and set-up, the correction against fields computed here from the test
// engine's rule, its errors, and the faults of a failed set-up or run.
#include "host/core/Resource.h"
#include "host/gl/GlTest.h"
#include "host/imagemath/TestImages.h"
#include "host/imaging/Deformation.h"
#include "host/imaging/Mask.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/algorithms/MRIBiasFieldCorrectionAlgorithm.h"
#include "ml/fixtures/BiasFieldTestUtils.h"
#include "ml/fixtures/InferenceTestUtils.h"
#include "ml/framework/OperationsSequence.h"
#include "ml/inference/Engine.h"
#include "ml/inference/MachineLearningModel.h"
#include "ml/operations/intensity/SmoothOperation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <numeric>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;
using ImageMathTest::makeImage;
using ImageMathTest::stored;

namespace
{
	const char* const kMriBiasFieldCorrectionTestCategory = "ML.MRIBiasFieldCorrectionAlgorithm";
	using Algo = MRIBiasFieldCorrectionAlgorithm;

	/// Whether the algorithm logged exactly this message at this level.
	bool correctionLogged(const Log::CapturingSink& log, int level, const std::string& message)
	{
		// Category, level and the whole text have to match; part of a message is not enough.
		for (const auto& e : log.entries())
			if (e.category == kMriBiasFieldCorrectionTestCategory && e.level == level && e.message == message)
				return true;
		return false;
	}

	// Sets only what a custom model needs. Other parameters keep their defaults, among them one
	// iteration and the mean preserved, so a test that expects the raw prediction has to switch
	// the latter off. The model is loaded later, by setupModel() or compute().
	std::unique_ptr<Algo> customAlgorithm(SharedImageSet* input, const FieldModel& model, const Eigen::Vector3i& grid)
	{
		auto algo = std::make_unique<Algo>(input);
		algo->p_modelPreset = Algo::Custom;
		algo->p_configPath = model.path;
		algo->p_fieldDimensions = grid;
		return algo;
	}

	/// A set of `frames` volumes of W x H x D of one pixel type, frame f holding g(f, element index).
	std::shared_ptr<SharedImageSet> volumes(PixelType type, int frames, const Eigen::Vector3i& size, std::function<double(int, int)> g)
	{
		// The values are computed as double and stored in the pixel type given, so g has to stay
		// within the range of that type.
		auto set = std::make_shared<SharedImageSet>();
		for (int f = 0; f < frames; ++f)
		{
			std::vector<double> v(size_t(size.prod()));
			for (size_t i = 0; i < v.size(); ++i)
				v[i] = g(f, int(i));
			set->add(makeImage(type, size[0], size[1], size[2], 1, v));
		}
		// Marks the whole set as MRI; the test of createCompatible replaces this to get its CT
		// case.
		set->setModality(Data::MRI);
		return set;
	}

	double mean(const std::vector<double>& v)
	{
		// Needs at least one value; an empty vector would give 0 / 0.
		return std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
	}
	double quotient(double a, double b)
	{
		// Division by a field value of 0 gives 0 and not infinity, the rule that the test of zero
		// fields checks on the algorithm itself.
		return b == 0.0 ? 0.0 : a / b;
	}
	std::vector<double> divided(const std::vector<double>& a, const std::vector<double>& b)
	{
		// The length comes from a, so b must hold at least as many values.
		std::vector<double> out(a.size());
		for (size_t i = 0; i < a.size(); ++i)
			out[i] = quotient(a[i], b[i]);
		return out;
	}

	/// The field of frames already on the model's grid, from the steps of the correction: predictions
	/// P(w) = scale · w + offset of the reference frame divided by each prediction in turn, their product, the
	/// first prediction rescaled to keep the frame's mean when asked, and last the mean of every frame kept.
	std::vector<double> referenceField(const std::vector<std::vector<double>>& frames, int reference, double scale, double offset,
	                                   int iterations, bool preserve)
	{
		const auto predict = [&](const std::vector<double>& w)
		{
			std::vector<double> p(w.size());
			for (size_t i = 0; i < w.size(); ++i)
				p[i] = scale * w[i] + offset;
			return p;
		};
		// A copy, because the original frames are needed again for the means at the end.
		std::vector<double> work = frames[size_t(reference)];
		std::vector<double> field = predict(work);
		// Taken once, before any division: later iterations are brought back to this mean, not to
		// the one of the step before.
		const double m0 = mean(work);
		// The field is the product so far, the divisor only the latest prediction. They start
		// equal and part with the second iteration.
		std::vector<double> divisor = field;
		// One iteration skips the loop and leaves the first prediction as the field.
		for (int k = 1; k < iterations; ++k)
		{
			// A mean near 0 cannot be restored by a factor, and dividing by it would blow the
			// field up.
			if (preserve && std::abs(m0) > 1e-6)
			{
				const double m = mean(divided(work, divisor));
				// Scaling the divisor by m / m0 gives the quotient the mean m0. With m0 = 10 and a
				// quotient mean of 5 the divisor is halved, which doubles the quotients.
				if (std::abs(m) > 1e-6)
					for (double& d : divisor)
						d *= m / m0;
				// Only the first rescaled divisor enters the product. Later rescaling acts on the
				// working frame alone; it differs by a constant factor, which the last step below
				// removes from the field anyway.
				if (k == 1)
					field = divisor;
			}
			// Has to come before the next prediction, which is made from the corrected frame.
			work = divided(work, divisor);
			const std::vector<double> p = predict(work);
			for (size_t i = 0; i < field.size(); ++i)
				field[i] *= p[i];
			// Stored without rescaling; the next pass adjusts it if the mean is to be kept.
			divisor = p;
		}
		// One factor for the whole set: a is the average mean of the original frames, b that of
		// the corrected ones. With a = 10 and b = 2.5 the field is multiplied by 0.25, so the
		// corrected frames grow by 4 and their average mean is 10 again.
		if (preserve)
		{
			double a = 0.0, b = 0.0;
			for (const auto& x : frames)
			{
				a += mean(x) / double(frames.size());
				b += mean(divided(x, field)) / double(frames.size());
			}
			// If either mean is near 0 the field stays as it is, the case in which the algorithm
			// logs its warning.
			if (std::abs(a) > 1e-6 && std::abs(b) > 1e-6)
				for (double& f : field)
					f *= b / a;
		}
		return field;
	}

	// The tolerance is relative above 1 and absolute below: 2e-5 allows 0.004 at 200 but 2e-5 at
	// 0.5. A failed ASSERT leaves only this function, so the calling test goes on.
	void expectRelativelyClose(const std::vector<double>& got, const std::vector<double>& expected, double tolerance,
	                           const std::string& what)
	{
		// Checked first, since the loop reads both vectors up to the length of the first.
		ASSERT_EQ(got.size(), expected.size()) << what;
		for (size_t i = 0; i < got.size(); ++i)
			ASSERT_NEAR(got[i], expected[i], tolerance * std::max(1.0, std::abs(expected[i]))) << what << " element " << i;
	}

	// One unit along x. The two mappings undo each other: sourceOf takes x = 3 to 4, mapPoint
	// takes 4 back to 3. The test attaches it to one frame only to see whether it is carried over.
	struct Shift : Deformation
	{
		std::unique_ptr<Deformation> clone() const override { return std::make_unique<Shift>(); }
		Eigen::Vector3d sourceOf(const Eigen::Vector3d& p) const override { return p + Eigen::Vector3d::UnitX(); }
		Eigen::Vector3d mapPoint(const Eigen::Vector3d& p) const override { return p - Eigen::Vector3d::UnitX(); }
	};
} // namespace

TEST(MRIBiasFieldCorrectionAlgorithm, ParametersAndTheirConfiguration)
{
	Algo algo;
	Properties p;
	// Writes the current values into p, so that each registered parameter can be looked up there
	// by its name.
	algo.configuration(&p);
	// Registered, and so shown and written, in this order.
	std::vector<std::string> keys;
	for (const ParameterBase* parameter : algo.parameters())
	{
		keys.push_back(parameter->name());
		EXPECT_TRUE(p.hasParam(parameter->name())) << parameter->name();
	}
	EXPECT_EQ(keys, (std::vector<std::string>{"forceCPU", "fieldSmoothingHalfKernel", "outputIsField", "preserveMeanIntensity",
	                                          "modelPreset", "configPath", "fieldDimensions", "iterations"}));
	EXPECT_EQ(algo.p_modelPreset.value(), Algo::Generic3D);
	EXPECT_EQ(algo.p_iterations.value(), 1u);
	EXPECT_TRUE(algo.p_preserveMeanIntensity.value());
	// No value, as opposed to 0, is the default; neither leads to smoothing.
	EXPECT_FALSE(algo.p_fieldSmoothingHalfKernel.value().has_value());
	EXPECT_EQ(algo.p_modelPreset.label(), "Model Preset");
	EXPECT_EQ(algo.p_modelPreset.attributes().at("values"), "Custom,Generic2D,Generic3D");
	EXPECT_EQ(algo.p_modelPreset.type(), int(PropertiesDetail::EnumNumber));
	EXPECT_EQ(algo.p_configPath.type(), int(PropertiesDetail::Path));
	EXPECT_EQ(algo.p_fieldSmoothingHalfKernel.attributes().at("tooltip"), "Additional field smoothing kernel radius");
	EXPECT_EQ(algo.p_forceCPU.label(), "Run On CPU Only");
	EXPECT_EQ(algo.p_fieldDimensions.label(), "Dimensions For Field Estimation");
	// Creating the algorithm and reading its configuration load no model.
	EXPECT_EQ(algo.model(), nullptr);

	// The model path shows only for custom models.
	EXPECT_EQ(algo.p_configPath.attributes().at("hidden"), "true");
	// The attribute has to follow the assignment at once, with no set-up in between.
	algo.p_modelPreset = Algo::Custom;
	EXPECT_EQ(algo.p_configPath.attributes().at("hidden"), "false");
	algo.p_modelPreset = Algo::Generic2D;
	EXPECT_EQ(algo.p_configPath.attributes().at("hidden"), "true");
}

TEST(MRIBiasFieldCorrectionAlgorithm, PresetsChooseTheEngineAndTheGrid)
{
	const std::string onnx96 = "MR-BiasFieldEstimation/Generic96x96x8/Bias-Field-ONNX.yaml";
	const std::string torch96 = "MR-BiasFieldEstimation/Generic96x96x8/Bias-Field-Torch.yaml";
	const std::string onnx128 = "MR-BiasFieldEstimation/Generic128x128x128/Bias-Field-ONNX.yaml";
	// A requested dimension of 0 keeps the preset's value on that axis: {64, 0, 16} on {128, 128,
	// 128} gives {64, 128, 16}. With both engines registered ONNX is chosen, whatever their order
	// in the list.
	const struct
	{
		const char* what;
		std::vector<std::string> engines;
		Algo::ModelPreset preset;
		Eigen::Vector3i requested;
		std::string path; ///< empty: the set-up fails with `error`
		Eigen::Vector3i grid;
		std::string error;
	} cases[] = {
	    {"default with onnx", {"onnx"}, Algo::Generic3D, {0, 0, 0}, onnx128, {128, 128, 128}, ""},
	    {"2-D preset with torch only", {"torch"}, Algo::Generic2D, {0, 0, 0}, torch96, {96, 96, 8}, ""},
	    {"onnx before torch", {"torch", "onnx"}, Algo::Generic2D, {0, 0, 0}, onnx96, {96, 96, 8}, ""},
	    {"dimensions given replace the preset's", {"onnx"}, Algo::Generic3D, {64, 0, 16}, onnx128, {64, 128, 16}, ""},
	    {"no engine",
	     {},
	     Algo::Generic3D,
	     {0, 0, 0},
	     "",
	     {0, 0, 0},
	     "Presets cannot be used since there is no suitable deep learning engine registered"},
	    {"no such preset", {"onnx"}, Algo::ModelPreset(5), {0, 0, 0}, "", {0, 0, 0}, "No such preset has been defined"},
	    {"too few slices",
	     {"onnx"},
	     Algo::Generic2D,
	     {0, 0, 4},
	     "",
	     {96, 96, 4},
	     "Data size too small for model, increase internal field dimensions"},
	};
	for (const auto& c : cases)
	{
		// Made anew for each case and declared before the algorithm, so the engines outlast it.
		// The case without engines holds only if those of the cases before it are gone.
		PresetEngines engines(c.engines);
		Algo algo;
		// Assigned directly, a number that names no preset is let through; the set-up is where it
		// fails.
		algo.p_modelPreset = c.preset;
		algo.p_fieldDimensions = c.requested;
		Log::ScopedCapture log(Log::Debug);
		EXPECT_EQ(algo.setupModel(), c.error.empty()) << c.what;
		EXPECT_TRUE(correctionLogged(log.sink(), Log::Info, "Setting up model...")) << c.what;
		// Also checked after a failure. The grid is worked out before its size is tested, so 4
		// slices leave {96, 96, 4}, while a missing engine or preset leaves zeros.
		EXPECT_EQ(algo.fieldDimensions(), c.grid) << c.what;
		if (c.error.empty())
		{
			EXPECT_TRUE(correctionLogged(log.sink(), Log::Info, "Loading model: " + c.path)) << c.what;
			EXPECT_TRUE(correctionLogged(log.sink(), Log::Info, "Model setup done")) << c.what;
			ASSERT_NE(algo.model(), nullptr) << c.what;
			EXPECT_EQ(algo.model()->engine()->config().p_name.value(), c.path == torch96 ? "torch" : "onnx") << c.what;
		}
		else
		{
			EXPECT_TRUE(correctionLogged(log.sink(), Log::Error, c.error)) << c.what;
			// A failed set-up must not leave a model behind that a run could pick up.
			EXPECT_EQ(algo.model(), nullptr) << c.what;
		}
	}

	// A preset wins over a model path, with a warning; the engine runs on the CPU when asked to.
	PresetEngines engines({"onnx"});
	Algo algo;
	algo.p_modelPreset = Algo::Generic2D;
	algo.p_configPath = "/somewhere/model.yaml";
	algo.p_forceCPU = true;
	Log::ScopedCapture log(Log::Debug);
	ASSERT_TRUE(algo.setupModel());
	EXPECT_TRUE(correctionLogged(log.sink(), Log::Warning, "Preset has been selected: configPath will be ignored"));
	EXPECT_TRUE(correctionLogged(log.sink(), Log::Info, "Loading model: " + onnx96));
	EXPECT_TRUE(algo.model()->engine()->p_forceCPU.value());
	// Changed after the set-up, the flag reaches the engine already loaded. Unlike a new preset,
	// path or grid it does not drop the model.
	algo.p_forceCPU = false;
	EXPECT_FALSE(algo.model()->engine()->p_forceCPU.value());
}

TEST(MRIBiasFieldCorrectionAlgorithm, CustomModelsAndFailedSetUps)
{
	// Scale 0 and offset 2 make a field of 2 whatever the input.
	FieldModel model(0.0, 2.0);
	Algo algo;
	algo.p_modelPreset = Algo::Custom;
	{
		Log::ScopedCapture log;
		// The path is checked before anything is loaded, and the status is set by setupModel()
		// itself, without a run.
		EXPECT_FALSE(algo.setupModel());
		EXPECT_TRUE(correctionLogged(log.sink(), Log::Error, "Empty custom model config path"));
		EXPECT_EQ(algo.status(), Algorithm::InvalidParameters);
	}
	algo.p_configPath = model.path;
	{
		Log::ScopedCapture log;
		// Now the path is valid but the grid is still zero. A custom model has no preset to fill
		// it from, so 0 counts as too small.
		EXPECT_FALSE(algo.setupModel());
		EXPECT_TRUE(correctionLogged(log.sink(), Log::Error, "Data size too small for model, increase internal field dimensions"));
	}
	algo.p_fieldDimensions = Eigen::Vector3i(8, 9, 10);
	EXPECT_TRUE(algo.setupModel());

	// A number that names no preset is refused where it is configured, and the preset stays.
	{
		Properties p;
		// Goes through configure(), which throws for an unknown number, in contrast to a direct
		// assignment of such a value.
		p.setParam("modelPreset", 5);
		try
		{
			algo.configure(&p);
			ADD_FAILURE() << "no refusal";
		}
		catch (const ParameterValueError& e)
		{
			EXPECT_STREQ(e.what(), "Parameter 'modelPreset': 5 is not one of 0 (Custom), 1 (Generic2D), 2 (Generic3D)");
		}
		EXPECT_EQ(algo.p_modelPreset.value(), Algo::Custom);
	}
	algo.p_modelPreset = Algo::Custom;
	// The refused configuration has left path and grid intact, so the set-up works again without
	// new values.
	EXPECT_TRUE(algo.setupModel());
	EXPECT_EQ(algo.fieldDimensions(), Eigen::Vector3i(8, 9, 10));

	// A file that is no model: no model is held, and compute tries the set-up again.
	algo.p_configPath = model.folder.write("broken.yaml", "Version: 8\nEngine: [\n");
	{
		Log::ScopedCapture log;
		EXPECT_FALSE(algo.setupModel());
		EXPECT_TRUE(correctionLogged(log.sink(), Log::Error, "Failed to load the model"));
		EXPECT_EQ(algo.model(), nullptr);
		auto input = volumes(PixelType::Float, 1, {8, 9, 10}, [](int, int i) { return i + 1.0; });
		algo.setInput(input.get());
		algo.compute();
		EXPECT_EQ(algo.status(), Algorithm::Error);
		// Once for the direct call and once for compute(), which finds no model and starts over.
		EXPECT_EQ(log->count("Setting up model..."), 2);
		EXPECT_EQ(algo.takeOutput().size(), 0);
	}
}

TEST(MRIBiasFieldCorrectionAlgorithm, NoRunOnAModelOfOtherSettings)
{
	// Once set up, a change of preset, model path or grid drops the model; when its set-up then fails, so does
	// every run until one succeeds.
	FieldModel model(0.0, 2.0);
	auto input = volumes(PixelType::Float, 1, {8, 8, 8}, [](int, int i) { return i % 7 + 1.0; });
	auto algo = customAlgorithm(input.get(), model, {8, 8, 8});
	// No set-up by hand: compute() does it when no model is held.
	algo->compute();
	ASSERT_EQ(algo->status(), Algorithm::Success);
	ASSERT_EQ(algo->takeOutput().size(), 1);

	const struct
	{
		const char* what;
		std::function<void(Algo&)> change;
		std::string error;
	} cases[] = {
	    {"an unknown preset", [](Algo& a) { a.p_modelPreset = Algo::ModelPreset(7); }, "No such preset has been defined"},
	    {"a preset without engines", [](Algo& a) { a.p_modelPreset = Algo::Generic2D; },
	     "Presets cannot be used since there is no suitable deep learning engine registered"},
	    {"a grid below 8", [](Algo& a) { a.p_fieldDimensions = Eigen::Vector3i(8, 8, 4); },
	     "Data size too small for model, increase internal field dimensions"},
	};
	for (const auto& c : cases)
	{
		auto run = customAlgorithm(input.get(), model, {8, 8, 8});
		// Each case starts from a working model, so the failures below come from the change alone.
		ASSERT_TRUE(run->setupModel()) << c.what;
		c.change(*run);
		// The model goes with the assignment itself, before the next set-up. If it stayed until
		// then, a failed set-up could leave a run on the old settings.
		EXPECT_EQ(run->model(), nullptr) << c.what;
		Log::ScopedCapture log;
		run->configure(nullptr); // the set-up of the configuration fails
		run->compute();          // and so does the one of the run
		EXPECT_EQ(run->status(), Algorithm::Error) << c.what;
		// One message from configure() and one from compute(). A count of 1 would mean that the
		// run did not try the set-up again.
		EXPECT_EQ(log->count(c.error), 2) << c.what;
		EXPECT_EQ(run->takeOutput().size(), 0) << c.what;
	}
}

TEST(MRIBiasFieldCorrectionAlgorithm, RefusesInputsAndSettingsItCannotUse)
{
	FieldModel model(0.0, 2.0);
	auto good = volumes(PixelType::Float, 2, {8, 8, 8}, [](int, int i) { return i + 1.0; });
	auto uneven = volumes(PixelType::Float, 1, {8, 8, 8}, [](int, int i) { return i + 1.0; });
	// One slice more than the first frame, the smallest difference that has to be noticed.
	uneven->add(makeImage(PixelType::Float, 8, 8, 9, 1));
	SharedImageSet empty;
	const struct
	{
		const char* what;
		SharedImageSet* input;
		std::function<void(Algo&)> change;
		std::string error;
		// The status tells the kinds apart: a missing input is incompatible, negative dimensions
		// are invalid parameters, and uneven frames or zero iterations end as an error.
		int status;
	} cases[] = {
	    {"no input", nullptr, [](Algo&) {}, "Empty input", Algorithm::IncompatibleInput},
	    {"no frames", &empty, [](Algo&) {}, "Empty input", Algorithm::IncompatibleInput},
	    {"frames of different sizes", uneven.get(), [](Algo&) {}, "All images need to have the same dimensions", Algorithm::Error},
	    {"negative dimensions", good.get(), [](Algo& a) { a.p_fieldDimensions = Eigen::Vector3i(0, -1, 0); },
	     "Resampling dimensions need to be positive or zero", Algorithm::InvalidParameters},
	    {"no iteration", good.get(), [](Algo& a) { a.p_iterations = 0; }, "At least one iteration required", Algorithm::Error},
	};
	for (const auto& c : cases)
	{
		// This first run succeeds and its output is not taken, so that the failing run has
		// something to discard.
		auto algo = customAlgorithm(good.get(), model, {8, 8, 8});
		algo->compute();
		ASSERT_EQ(algo->status(), Algorithm::Success) << c.what;
		// A failed run leaves nothing of the one before.
		algo->setInput(c.input);
		c.change(*algo);
		Log::ScopedCapture log;
		algo->compute();
		EXPECT_TRUE(correctionLogged(log.sink(), Log::Error, c.error)) << c.what;
		EXPECT_EQ(algo->status(), c.status) << c.what;
		// Would be 1 if the result of the first run were still held.
		EXPECT_EQ(algo->takeOutput().size(), 0) << c.what;
	}
}

TEST(MRIBiasFieldCorrectionAlgorithm, AModelThatGivesNoUsableFieldEndsTheRun)
{
	// An engine that fails, and a model whose field lies on another grid: no field, no output, an error.
	auto input = volumes(PixelType::Float, 1, {8, 8, 8}, [](int, int i) { return i + 1.0; });
	// Three different faults of a model, all reported with the same message: no result, a result
	// of the wrong size, and a result with too many channels.
	const struct
	{
		const char* what;
		std::string model;
	} cases[] = {
	    {"the engine throws", affineModel("", "  Fail: throw\n")},
	    {"a field of 4 x 4 x 4", affineModel("", "", "- ResampleDims:\n    target_dims: [4, 4, 4]\n")},
	    {"two fields", affineModel("", "  OutputChannels: 2\n")},
	};
	for (const auto& c : cases)
	{
		loadTestEnginePlugin();
		ModelFolder folder(0.0, 2.0);
		Algo algo(input.get());
		algo.p_modelPreset = Algo::Custom;
		algo.p_configPath = folder.write("model.yaml", c.model);
		// Equal to the input size, so no resampling of the input or the field can be the cause of
		// the failure.
		algo.p_fieldDimensions = Eigen::Vector3i(8, 8, 8);
		Log::ScopedCapture log;
		algo.compute();
		EXPECT_EQ(algo.status(), Algorithm::Error) << c.what;
		EXPECT_TRUE(correctionLogged(log.sink(), Log::Error, "Model prediction failed")) << c.what;
		EXPECT_EQ(algo.takeOutput().size(), 0) << c.what;
	}
}

TEST(MRIBiasFieldCorrectionAlgorithm, CorrectsEveryFrameByTheFieldOfTheFocusFrame)
{
	// Four volumes on the model's grid, the third in focus; field predictions P(w) = 0.01 w + 1. Unsigned 8-bit
	// input: the quotients between iterations are not integers, so a working copy of the input's type would show.
	FieldModel model(0.01, 1.0);
	// Three different lengths, so that swapped axes cannot pass unnoticed.
	const Eigen::Vector3i grid(12, 10, 9);
	// The values lie between 5 and 204, which fits unsigned 8 bit and keeps the input free of
	// zeros.
	auto input = volumes(PixelType::UByte, 4, grid, [](int f, int i) { return double((i * 37 + f * 11) % 200 + 5); });
	// Not the first frame, so a correction that took frame 0 for its prediction would give another
	// field.
	input->setFocus(2);
	// Matrix and spacing, deformation and mask sit on different frames. A property copied from the
	// focus frame, or from frame 0 to all, would show in the comparison per frame.
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	m(1, 3) = -4.5;
	input->get(1)->setMatrix(m);
	input->get(1)->setSpacing(Eigen::Vector3d(0.5, 0.75, 2.0));
	input->get(3)->setDeformation(std::make_shared<Shift>());
	// The mask is carried along but limits nothing: the reference takes its means over all voxels,
	// so the algorithm has to do so too.
	input->get(0)->setMask(std::make_shared<IntensityMask>(10.0, 100.0));
	// Read before the first run, both as the input of the reference and to check at the end that
	// the frames are unchanged.
	std::vector<std::vector<double>> frames;
	for (int f = 0; f < 4; ++f)
		frames.push_back(stored(*input->get(f)));

	// One iteration tests the first prediction alone, two the rescaled first divisor, and three a
	// later divisor whose rescaling does not enter the product.
	const struct
	{
		int iterations;
		bool preserve;
	} cases[] = {{1, false}, {1, true}, {2, false}, {2, true}, {3, false}, {3, true}};
	for (const auto& c : cases)
	{
		const std::string what = std::to_string(c.iterations) + " iterations" + (c.preserve ? ", mean kept" : "");
		auto algo = customAlgorithm(input.get(), model, grid);
		algo->p_iterations = uint64_t(c.iterations);
		algo->p_preserveMeanIntensity = c.preserve;
		Log::ScopedCapture log(Log::Debug);
		algo->compute();
		ASSERT_EQ(algo->status(), Algorithm::Success) << what;
		// One call per iteration with a single frame: only the focus frame is predicted, and the
		// other three share its field.
		EXPECT_EQ(engineCalls(log.sink()), std::vector<std::string>(size_t(c.iterations), "1 frames of 12x10x9")) << what;
		// On the grid already: nothing to resample, either way.
		EXPECT_TRUE(algo->preprocessing()->operationsWithPhases().empty()) << what;
		EXPECT_FALSE(log->contains("Resampling")) << what;

		const std::vector<double> field = referenceField(frames, 2, 0.01, 1.0, c.iterations, c.preserve);
		OwningDataList out = algo->takeOutput();
		ASSERT_EQ(out.size(), 1) << what;
		auto* corrected = dynamic_cast<SharedImageSet*>(out.get(0));
		ASSERT_NE(corrected, nullptr) << what;
		ASSERT_EQ(corrected->size(), 4) << what;
		for (int f = 0; f < 4; ++f)
		{
			const SharedImage& frame = *corrected->get(f);
			// The result is float although the input is 8 bit, as rounded quotients would miss the
			// tolerance below.
			EXPECT_EQ(frame.descriptor().pixelType, PixelType::Float) << what;
			EXPECT_EQ(frame.descriptor().dimensions(), grid) << what;
			EXPECT_EQ(frame.matrix(), input->get(f)->matrix()) << what;
			EXPECT_EQ(frame.descriptor().spacing, input->get(f)->descriptor().spacing) << what;
			EXPECT_EQ(frame.modality(), input->get(f)->modality()) << what;
			EXPECT_EQ(frame.deformation(), input->get(f)->deformation()) << what;
			EXPECT_EQ(frame.mask(), input->get(f)->mask()) << what;
			expectRelativelyClose(stored(frame), divided(frames[size_t(f)], field), 2e-5, what + ", frame " + std::to_string(f));
		}
		// The output can be taken once; a second call gets an empty list.
		EXPECT_EQ(algo->takeOutput().size(), 0) << what;
	}
	// The input is left as it was.
	for (int f = 0; f < 4; ++f)
		EXPECT_EQ(stored(*input->get(f)), frames[size_t(f)]);
}

TEST(MRIBiasFieldCorrectionAlgorithm, TheFieldItselfAndItsSmoothing)
{
	FieldModel model(0.5, 3.0);
	const Eigen::Vector3i grid(10, 9, 8);
	// Values from -10 to 41, so the signed type is needed. No focus is set, and the expectation
	// below is built from frame 0.
	auto input = volumes(PixelType::Short, 3, grid, [](int f, int i) { return double((i * 13) % 50 - 10 + f); });
	auto run = [&](std::optional<int> halfKernel)
	{
		auto algo = customAlgorithm(input.get(), model, grid);
		algo->p_outputIsField = true;
		// With the mean kept the field would be rescaled and no longer equal 0.5 x + 3.
		algo->p_preserveMeanIntensity = false;
		algo->p_fieldSmoothingHalfKernel = halfKernel;
		algo->compute();
		// EXPECT and not ASSERT, because the lambda returns a value and ASSERT can only leave a
		// void function.
		EXPECT_EQ(algo->status(), Algorithm::Success);
		OwningDataList out = algo->takeOutput();
		EXPECT_EQ(out.size(), 1);
		auto* field = dynamic_cast<SharedImageSet*>(out.get(0));
		EXPECT_TRUE(field && field->size() == 1);
		// The output list owns the field and ends with the lambda, so a copy is handed out. Null
		// stands for a missing result.
		return std::shared_ptr<SharedImageSet>(field ? field->clone(SharedImageSet::CloneIndependent) : nullptr);
	};
	// One field for three frames: the focus frame's prediction, 0.5 x + 3.
	const auto plain = run(std::nullopt);
	ASSERT_TRUE(plain);
	std::vector<double> expected;
	for (double x : stored(*input->get(0)))
		expected.push_back(0.5 * x + 3.0);
	// Exact: halves of small integers plus 3 have no rounding error in float.
	EXPECT_EQ(stored(*plain->get(0)), expected);
	// A half kernel below 1 smooths nothing; 1 or more smooths by that many voxels.
	for (std::optional<int> none : {std::optional<int>(0), std::optional<int>(-2)})
		EXPECT_EQ(stored(*run(none)->get(0)), expected);
	const auto smoothed = run(2);
	// The reference smooths the unsmoothed field with the same radius, so the test pins when and
	// how far to smooth, not the filter itself.
	SmoothOperation smooth(2.0, false);
	smooth.setComputingDevice(ComputingDevice::ForceCPU);
	// The operation gets a copy of its own, so the plain field is not at risk of being changed.
	const auto reference = smooth.processImages(std::shared_ptr<SharedImageSet>(plain->clone(SharedImageSet::CloneIndependent)));
	expectRelativelyClose(stored(*smoothed->get(0)), stored(*reference->get(0)), 1e-6, "smoothed field");
	// Without this, a half kernel of 2 that had no effect could only be caught through the
	// reference.
	EXPECT_NE(stored(*smoothed->get(0)), expected);
}

TEST(MRIBiasFieldCorrectionAlgorithm, NonFiniteVoxelsStayWhereTheyAre)
{
	// One NaN and two infinities among finite voxels: they must not reach the downsampled frame, the means, the
	// field or its upsampling, so every finite voxel stays finite and the three come out as they went in.
	FieldModel model(0.01, 1.0);
	// The grid is smaller on each axis, so the frame is resampled on the way in and the field on
	// the way back; interpolation would spread a NaN to its neighbours.
	const Eigen::Vector3i size(16, 14, 12), grid(8, 8, 8);
	const double inf = std::numeric_limits<double>::infinity();
	auto input = volumes(PixelType::Float, 2, size, [](int f, int i) { return double((i * 37 + f * 11) % 200 + 5); });
	std::vector<double> values = stored(*input->get(0));
	// All three indices lie inside the 16 · 14 · 12 = 2688 voxels.
	const std::map<size_t, double> special = {{17, std::numeric_limits<double>::quiet_NaN()}, {1000, inf}, {2001, -inf}};
	for (const auto& [i, v] : special)
		values[i] = v;
	// Frame 0 is the one predicted from, as no other focus is set, so the special values sit where
	// they could do the most harm.
	input->replace(0, makeImage(PixelType::Float, size[0], size[1], size[2], 1, values));
	for (const bool outputIsField : {false, true})
		for (const int iterations : {1, 3})
		{
			const std::string what = std::string(outputIsField ? "field" : "corrected") + ", " + std::to_string(iterations) + " iterations";
			auto algo = customAlgorithm(input.get(), model, grid);
			algo->p_iterations = uint64_t(iterations);
			algo->p_outputIsField = outputIsField;
			algo->p_preserveMeanIntensity = true;
			algo->compute();
			ASSERT_EQ(algo->status(), Algorithm::Success) << what;
			OwningDataList out = algo->takeOutput();
			ASSERT_EQ(out.size(), 1) << what;
			auto* result = dynamic_cast<SharedImageSet*>(out.get(0));
			ASSERT_NE(result, nullptr) << what;
			// One pass when the field is the output, two for the corrected frames.
			for (int f = 0; f < result->size(); ++f)
			{
				const std::vector<double> got = stored(*result->get(f));
				const std::vector<double> in = stored(*input->get(f));
				ASSERT_EQ(got.size(), in.size()) << what;
				for (size_t i = 0; i < got.size(); ++i)
				{
					// The field has to be finite everywhere, even at the three special voxels; a
					// corrected frame only where its input was finite. NaN needs its own test
					// because it does not compare equal to itself, while the infinities must keep
					// their sign.
					if (outputIsField || std::isfinite(in[i]))
						ASSERT_TRUE(std::isfinite(got[i])) << what << ", frame " << f << " voxel " << i << ": " << got[i];
					else if (std::isnan(in[i]))
						EXPECT_TRUE(std::isnan(got[i])) << what << " voxel " << i;
					else
						EXPECT_EQ(got[i], in[i]) << what << " voxel " << i;
				}
			}
		}
}

TEST(MRIBiasFieldCorrectionAlgorithm, ZeroFieldsAndZeroMeans)
{
	// Where the field is 0 the corrected value is 0; a mean of 0 on either side is not preserved, with a warning.
	const Eigen::Vector3i grid(8, 8, 8);
	// A field of zeros makes the corrected mean 0, and the alternating 3 and -3 cancel over the
	// 512 voxels. Either way no factor can restore the mean. In the second case the field stays 0
	// · w + 4, so the result is the input times 1 / 4.
	const struct
	{
		const char* what;
		double scale, offset;
		std::function<double(int, int)> values;
		double expectedFactor; ///< corrected = factor · input
	} cases[] = {
	    {"a field of zeros", 0.0, 0.0, [](int, int i) { return i % 5 + 1.0; }, 0.0},
	    {"an input of mean 0", 0.0, 4.0, [](int, int i) { return i % 2 ? 3.0 : -3.0; }, 0.25},
	};
	for (const auto& c : cases)
	{
		FieldModel model(c.scale, c.offset);
		auto input = volumes(PixelType::Float, 1, grid, c.values);
		auto algo = customAlgorithm(input.get(), model, grid);
		Log::ScopedCapture log;
		algo->compute();
		EXPECT_EQ(algo->status(), Algorithm::Success) << c.what;
		// Expected because the mean is preserved by default and customAlgorithm does not change
		// that.
		EXPECT_TRUE(correctionLogged(log.sink(), Log::Warning, "Mean field intensity not preserved")) << c.what;
		OwningDataList out = algo->takeOutput();
		auto* corrected = dynamic_cast<SharedImageSet*>(out.get(0));
		ASSERT_NE(corrected, nullptr) << c.what;
		std::vector<double> expected = stored(*input->get(0));
		for (double& v : expected)
			v *= c.expectedFactor;
		// Exact, since a factor of 0 or 0.25 adds no rounding error.
		EXPECT_EQ(stored(*corrected->get(0)), expected) << c.what;
	}
}

TEST(MRIBiasFieldCorrectionAlgorithm, APlaneGoesThroughThePresetGridAndBack)
{
	// The 2-D preset's grid is 96 x 96 x 8 and its test model gives a field of 4 everywhere. A 200 x 180 plane:
	// the model sees the grid, the field comes back as the middle of three slices, and the plane is divided by 4
	// (or, keeping the mean, by 1).
	PresetEngines engines({"onnx"});
	auto input = std::make_shared<SharedImageSet>();
	std::vector<double> values(200 * 180);
	// Values from 0.5 to 96.5, with no zero that would look the same under any field.
	for (size_t i = 0; i < values.size(); ++i)
		values[i] = double(i % 97) + 0.5;
	input->add(makeImage(PixelType::Float, 200, 180, 1, 1, values));
	for (const bool preserve : {false, true})
		for (const bool outputIsField : {false, true})
		{
			const std::string what = std::string(preserve ? "mean kept" : "mean not kept") + (outputIsField ? ", field" : ", corrected");
			Algo algo(input.get());
			algo.p_modelPreset = Algo::Generic2D;
			algo.p_preserveMeanIntensity = preserve;
			algo.p_outputIsField = outputIsField;
			// The two resampling messages are logged at debug level, so the capture has to reach
			// that far down.
			Log::ScopedCapture log(Log::Debug);
			algo.configure(nullptr);
			algo.compute();
			ASSERT_EQ(algo.status(), Algorithm::Success) << what;
			EXPECT_EQ(engineCalls(log.sink()), std::vector<std::string>{"1 frames of 96x96x8"}) << what;
			// Eigen pads the numbers to a common width, so the blanks inside the brackets are part
			// of the exact text.
			EXPECT_TRUE(correctionLogged(log.sink(), Log::Debug, "Resampling input to shape [96 96  8]")) << what;
			EXPECT_TRUE(correctionLogged(log.sink(), Log::Debug, "Resampling field to input shape [200 180   1]")) << what;
			OwningDataList out = algo.takeOutput();
			auto* result = dynamic_cast<SharedImageSet*>(out.get(0));
			ASSERT_TRUE(result && result->size() == 1) << what;
			EXPECT_EQ(result->get(0)->descriptor().dimensions(), Eigen::Vector3i(200, 180, 1)) << what;
			// With a field of 4 the corrected mean is a quarter of the original. Keeping the mean
			// multiplies the field by that quarter: 4 · 0.25 = 1, and the plane comes back
			// unchanged.
			const double field = preserve ? 1.0 : 4.0;
			std::vector<double> expected = outputIsField ? std::vector<double>(values.size(), field) : values;
			if (!outputIsField)
				for (double& v : expected)
					v /= field;
			expectRelativelyClose(stored(*result->get(0)), expected, 1e-6, what);
		}
}

TEST(MRIBiasFieldCorrectionAlgorithm, ACanceledRunLeavesNothing)
{
	// The progress is canceled once the first prediction is counted: no further prediction, no output.
	struct CancelAfterFirstStep : Progress
	{
		void taskChanged(const Task& task) override
		{
			// Step 0 only announces the task. Waiting for step 1 lets the first prediction finish,
			// so the test sees the stop between two iterations and not before the first.
			if (task.description() == "Estimating the bias field" && task.step() >= 1)
				cancel();
		}
	} progress;
	FieldModel model(0.01, 1.0);
	auto input = volumes(PixelType::Float, 1, {8, 8, 8}, [](int, int i) { return i + 1.0; });
	auto algo = customAlgorithm(input.get(), model, {8, 8, 8});
	// Leaves two more predictions that the cancellation has to prevent.
	algo->p_iterations = 3;
	algo->setProgress(&progress);
	Log::ScopedCapture log(Log::Debug);
	algo->compute();
	EXPECT_EQ(algo->status(), Algorithm::Canceled);
	EXPECT_EQ(engineCalls(log.sink()).size(), 1u);
	EXPECT_EQ(algo->takeOutput().size(), 0);
}

TEST(MRIBiasFieldCorrectionAlgorithm, OfferedForSingleChannelMriSets)
{
	auto mri3d = volumes(PixelType::Float, 2, {8, 8, 8}, [](int, int) { return 1.0; });
	// No modality is set here, and the plane is still accepted; only a modality known to be
	// another one, as CT below, is refused.
	auto plain2d = std::make_shared<SharedImageSet>();
	plain2d->add(makeImage(PixelType::UShort, 6, 5, 1, 1));
	auto colour = std::make_shared<SharedImageSet>();
	colour->add(makeImage(PixelType::UByte, 6, 5, 1, 3));
	auto line = std::make_shared<SharedImageSet>();
	line->add(makeImage(PixelType::Float, 6, 1, 1, 1));
	auto ct = volumes(PixelType::Float, 1, {8, 8, 8}, [](int, int) { return 1.0; });
	ct->setModality(Data::CT);
	const struct
	{
		const char* what;
		// Holds plain pointers to the sets above, which therefore have to live until the end of
		// the test.
		DataList data;
		bool accepted;
	} cases[] = {
	    {"MRI volumes", DataList{mri3d.get()}, true},
	    {"planes without modality", DataList{plain2d.get()}, true},
	    {"three channels", DataList{colour.get()}, false},
	    {"one dimension", DataList{line.get()}, false},
	    {"CT", DataList{ct.get()}, false},
	    {"two data",
	     [&]
	     {
		     // Both sets are accepted alone, so the refusal comes from their number.
		     DataList d{mri3d.get()};
		     d.add(plain2d.get());
		     return d;
	     }(),
	     false},
	    {"nothing", DataList{}, false},
	};
	for (const auto& c : cases)
	{
		// With a null pointer the call only answers whether the data fits and creates nothing; the
		// answer has to be the same as with creation.
		EXPECT_EQ(Algo::createCompatible(c.data, nullptr), c.accepted) << c.what;
		Algorithm* made = nullptr;
		EXPECT_EQ(Algo::createCompatible(c.data, &made), c.accepted) << c.what;
		std::unique_ptr<Algorithm> owned(made);
		EXPECT_EQ(owned != nullptr, c.accepted) << c.what;
		// Null for a refused case, as a cast of a null pointer gives null, so the body is skipped
		// there.
		if (auto* algo = dynamic_cast<Algo*>(owned.get()))
		{
			EXPECT_EQ(algo->input(), c.data.getImages().front()) << c.what;
		}
	}
}

namespace
{
	/// A plane corrected through a grid that differs from it on every axis, with two iterations and smoothing.
	std::vector<double> correctedPlane(bool forceCPU, int* status = nullptr)
	{
		FieldModel model(0.02, 1.0);
		auto input = std::make_shared<SharedImageSet>();
		std::vector<double> values(40 * 30);
		for (size_t i = 0; i < values.size(); ++i)
			values[i] = double((i * 7) % 61) + 1.0;
		input->add(makeImage(PixelType::UShort, 40, 30, 1, 1, values));
		auto algo = customAlgorithm(input.get(), model, {16, 12, 8});
		algo->p_iterations = 2;
		// The smallest radius that smooths, so both runs go through the smoothing as well as the
		// two resamplings.
		algo->p_fieldSmoothingHalfKernel = 1;
		algo->p_forceCPU = forceCPU;
		algo->compute();
		if (status)
			*status = algo->status();
		// The model is null after a failed set-up. The check then falls away and the caller sees
		// the failure in the status.
		if (algo->model())
		{
			EXPECT_EQ(algo->model()->engine()->p_forceCPU.value(), forceCPU);
		}
		OwningDataList out = algo->takeOutput();
		auto* corrected = dynamic_cast<SharedImageSet*>(out.get(0));
		if (!corrected || corrected->size() != 1)
			return {};
		EXPECT_EQ(corrected->get(0)->descriptor().dimensions(), Eigen::Vector3i(40, 30, 1));
		return stored(*corrected->get(0));
	}
} // namespace

class MRIBiasFieldCorrectionOnGpu : public GlTest::GlFixture
{
};

TEST_F(MRIBiasFieldCorrectionOnGpu, RunOnTheCpuOnlyOrNotTheResultIsTheSame)
{
	// A named local, so that it lasts for both runs below.
	const GlTest::SoftwareRendererForDefaults chosen;
	int status = -1;
	const std::vector<double> cpu = correctedPlane(true, &status);
	ASSERT_EQ(status, Algorithm::Success);
	const std::vector<double> gpu = correctedPlane(false, &status);
	ASSERT_EQ(status, Algorithm::Success);
	// Not exact: interpolation and smoothing may round differently on the two devices.
	expectRelativelyClose(gpu, cpu, 1e-4, "resampled and smoothed on the GPU");
}

TEST(MRIBiasFieldCorrectionWithoutGl, CorrectsOnTheCpu)
{
	if (GL::ContextManager::get().available())
		GTEST_SKIP() << "OpenGL is available here; ctest runs this test again without it.";
	int status = -1;
	// The CPU is not asked for here; without a context the run has to fall back to it and still
	// succeed.
	const std::vector<double> byDefault = correctedPlane(false, &status);
	ASSERT_EQ(status, Algorithm::Success);
	// Exact equality, since both runs compute on the CPU and only the flag differs.
	EXPECT_EQ(byDefault, correctedPlane(true));
}
