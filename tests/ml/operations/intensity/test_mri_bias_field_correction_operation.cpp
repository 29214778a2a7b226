// MRIBiasFieldCorrection as an operation: its settings handed to the algorithm, the presets and a custom model
// inside a sequence through the test engine (fields known from the engine's rule), and its errors.
#include "ml/algorithms/MRIBiasFieldCorrectionAlgorithm.h"
#include "ml/fixtures/BiasFieldTestUtils.h"
#include "ml/fixtures/IntensityTestUtils.h"
#include "ml/framework/OperationsSequence.h"
#include "ml/operations/intensity/MRIBiasFieldCorrectionOperation.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	using CorrectionOp = MRIBiasFieldCorrectionOperation;
	using Algo = MRIBiasFieldCorrectionAlgorithm;

	// Goes through the factory by name, so the tests also cover the registration and the
	// configuration with the given keys. The downcast yields null when the factory's object is of
	// another type, which is why callers assert the pointer before using it.
	std::unique_ptr<CorrectionOp> created(const Properties& p)
	{
		initialisedPlugin();
		std::unique_ptr<Operation> op = getCppOperationFactory()->create("MRIBiasFieldCorrection", p);
		return std::unique_ptr<CorrectionOp>(dynamic_cast<CorrectionOp*>(op.release()));
	}

	/// One sequence step of the operation with the given keys, run on `input` under the field "image".
	std::shared_ptr<SharedImageSet> runInSequence(const Properties& keys, std::shared_ptr<SharedImageSet> input, Status* status = nullptr)
	{
		// A step whose setup already fails is reported here, separately from an error while
		// processing. The empty-path test relies on that split: setup has to pass and only the run
		// may fail.
		initialisedPlugin();
		OperationsSequence sequence({{"MRIBiasFieldCorrection", keys, Phase::Always}});
		EXPECT_EQ(sequence.status().code, 0);
		DataItem item;
		item.set("image", std::move(input));
		const Status s = sequence.process(item, Phase::Always);
		if (status)
			*status = s;
		// Null stands for a failed run, so a caller can test the pointer alone. The status has
		// been handed out before this point and carries the reason.
		return s.code == 0 ? sisOf(item, "image") : nullptr;
	}

	// Takes the vector by value, so the caller's reference values stay as they are and can be
	// compared again later.
	std::vector<double> times(std::vector<double> v, double factor)
	{
		for (double& x : v)
			x *= factor;
		return v;
	}
} // namespace

TEST(MRIBiasFieldCorrectionOperation, SettingsReachTheAlgorithm)
{
	// Declared before the first operation, because constructing one with the default preset
	// already loads that preset's model.
	PresetEngines engines({"onnx"});
	const auto made = created(Properties());
	ASSERT_TRUE(made);
	EXPECT_TRUE(made->doesNotModifyInput());
	EXPECT_EQ(made->name(), "MRIBiasFieldCorrectionOperation");
	EXPECT_EQ(made->p_iterations.value(), 1u);
	EXPECT_EQ(made->p_configPath.value(), "GENERIC3D");
	// A half kernel that is not positive means "not set". The second table below shows 0 and -5
	// reaching the algorithm as an empty optional, while 3 arrives as 3.
	EXPECT_EQ(made->p_fieldSmoothingHalfKernel.value(), -1);
	EXPECT_TRUE(made->p_preserveMeanIntensity.value());
	EXPECT_FALSE(made->p_outputIsField.value());
	EXPECT_EQ(made->p_fieldDimensions.value(), Eigen::Vector3i::Zero());
	// Set up at construction: the 3-D preset's model is there already.
	EXPECT_EQ(made->algorithm().p_modelPreset.value(), Algo::Generic3D);
	EXPECT_NE(made->algorithm().model(), nullptr);

	// Preset names are matched exactly. Lower case or a trailing blank turns the text into a
	// custom path that is passed on unaltered. For a preset the algorithm's path stays empty, and
	// since an empty custom path looks the same there, the preset value has to be checked too.
	const struct
	{
		const char* configPath;
		Algo::ModelPreset preset;
		std::string algorithmPath;
	} paths[] = {
	    {"GENERIC2D", Algo::Generic2D, ""},
	    {"GENERIC3D", Algo::Generic3D, ""},
	    {"generic2d", Algo::Custom, "generic2d"},
	    {"GENERIC2D ", Algo::Custom, "GENERIC2D "},
	    {"", Algo::Custom, ""},
	    {"/models/field.yaml", Algo::Custom, "/models/field.yaml"},
	};
	for (const auto& c : paths)
	{
		Properties p;
		p.setParam("config_path", std::string(c.configPath));
		auto op = created(p);
		ASSERT_TRUE(op) << c.configPath;
		EXPECT_EQ(op->algorithm().p_modelPreset.value(), c.preset) << c.configPath;
		EXPECT_EQ(op->algorithm().p_configPath.value(), c.algorithmPath) << c.configPath;
	}

	const struct
	{
		int halfKernel;
		std::optional<int> expected;
	} kernels[] = {{0, std::nullopt}, {-5, std::nullopt}, {3, 3}};
	for (const auto& c : kernels)
	{
		// The two flags are the opposite of their defaults (mean kept, field not output) and the
		// three dimensions differ, so a swapped or dropped argument shows up in the checks below.
		CorrectionOp op(2, "GENERIC2D", c.halfKernel, false, true, Eigen::Vector3i(32, 16, 8));
		EXPECT_EQ(op.algorithm().p_fieldSmoothingHalfKernel.value(), c.expected) << c.halfKernel;
		EXPECT_EQ(op.algorithm().p_iterations.value(), 2u);
		EXPECT_FALSE(op.algorithm().p_preserveMeanIntensity.value());
		EXPECT_TRUE(op.algorithm().p_outputIsField.value());
		EXPECT_EQ(op.algorithm().p_fieldDimensions.value(), Eigen::Vector3i(32, 16, 8));
	}

	// The device reaches the algorithm with the next successful configuration; a failed one changes nothing.
	CorrectionOp op;
	EXPECT_FALSE(op.algorithm().p_forceCPU.value());
	// The setter only changes the operation. The algorithm still reports false afterwards, because
	// settings are handed over as a block when a configuration succeeds.
	op.setComputingDevice(ComputingDevice::ForceCPU);
	EXPECT_FALSE(op.algorithm().p_forceCPU.value());
	// One value that cannot be parsed sits beside a valid path. The algorithm must take neither:
	// its preset is still Generic3D and its device is unchanged after the failure.
	Properties unreadable;
	unreadable.setParam("iterations", std::string("many"));
	unreadable.setParam("config_path", std::string("GENERIC2D"));
	expectConfiguration(op, unreadable, false, {"Parameter 'iterations' could not be parsed, please check the syntax"});
	EXPECT_FALSE(op.algorithm().p_forceCPU.value());
	EXPECT_EQ(op.algorithm().p_modelPreset.value(), Algo::Generic3D);
	// This set names no path, yet the preset becomes Generic2D below. The path came with the
	// failed set, stayed in the operation's own parameter and reaches the algorithm with this
	// successful configuration.
	Properties device;
	device.setParam("device", std::string("force_cpu"));
	expectConfiguration(op, device, true, {});
	EXPECT_TRUE(op.algorithm().p_forceCPU.value());
	EXPECT_EQ(op.algorithm().p_modelPreset.value(), Algo::Generic2D);
	device.setParam("device", std::string("force_gpu"));
	expectConfiguration(op, device, true, {});
	EXPECT_FALSE(op.algorithm().p_forceCPU.value());
}

TEST(MRIBiasFieldCorrectionOperation, PresetsAndACustomModelInASequence)
{
	// Fields of the test models: 4 for the 2-D preset, 2 for the 3-D preset, scale · x + offset = 5 for the custom
	// model (scale 0). Without keeping the mean the corrected image is the input divided by the field.
	PresetEngines engines({"onnx"});
	FieldModel model(0.0, 5.0);
	// Element counts equal the voxel counts of the sizes in the table: 120 for 12 x 10 x 1 and 512
	// for 8 x 8 x 8.
	const std::vector<double> plane = ramp(12 * 10, 1.0, 1.0), volume = ramp(8 * 8 * 8, 0.5, 2.0);
	const struct
	{
		const char* what;
		std::string configPath;
		Eigen::Vector3i size;
		// A reference, not a copy: plane and volume have to outlive the table, which they do by
		// being declared before it.
		const std::vector<double>& values;
		double field;
	} cases[] = {
	    {"2-D preset", "GENERIC2D", {12, 10, 1}, plane, 4.0},
	    {"3-D preset", "GENERIC3D", {8, 8, 8}, volume, 2.0},
	    {"custom model", model.path, {8, 8, 8}, volume, 5.0},
	};
	for (const auto& c : cases)
		for (const bool outputIsField : {false, true})
		{
			const std::string what = std::string(c.what) + (outputIsField ? ", field" : ", corrected");
			auto input = setOf(makeImage(PixelType::Float, c.size[0], c.size[1], c.size[2], 1, c.values));
			input->setModality(Data::MRI);
			// A second handle to the caller's set. After the run it shows that the result is
			// another object and that the input pixels kept their values.
			const auto original = input;
			Properties keys;
			keys.setParam("config_path", c.configPath);
			// Switched off explicitly because the default is on, and the expected values are the
			// plain quotient of input and field.
			keys.setParam("preserve_mean_intensity", false);
			keys.setParam("output_is_field", outputIsField);
			keys.setParam("field_dimensions", Eigen::Vector3i(8, 8, 8));
			keys.setParam("device", std::string("force_cpu"));
			Status status;
			auto result = runInSequence(keys, input, &status);
			ASSERT_TRUE(result) << what << ": " << status.message.value_or("");
			EXPECT_NE(result, original) << what;
			EXPECT_EQ(stored(*original->get(0)), c.values) << what << ": the input is not changed";
			// With the 2-D preset, an input voxel of 8 is expected as 8 / 4 = 2, and as 4 when the
			// field itself is the output.
			const std::vector<double> expected =
			    outputIsField ? std::vector<double>(c.values.size(), c.field) : times(c.values, 1.0 / c.field);
			expectValues(stored(*result->get(0)), expected, 1e-4, what);
		}
}

TEST(MRIBiasFieldCorrectionOperation, FailuresAndEmptyInputs)
{
	// An empty model path selects a custom model that cannot be set up: construction and configuration pass,
	// processing fails.
	Properties keys;
	keys.setParam("config_path", std::string());
	auto op = created(keys);
	ASSERT_TRUE(op);
	auto input = setOf(makeImage(PixelType::Float, 8, 8, 8, 1, ramp(512)));
	input->setModality(Data::MRI);
	{
		Log::ScopedCapture log;
		EXPECT_EQ(operationError([&] { op->processImages(input); }),
		          "[ML.MRIBiasFieldCorrectionOperation] Error in MRIBiasFieldCorrectionOperation: Empty custom model config path");
	}
	// The pointer has to be dropped on the error path as well. If it were kept, the algorithm
	// could refer to a set that its caller has since released.
	EXPECT_EQ(op->algorithm().input(), nullptr) << "no pointer to the caller's set is kept";
	EXPECT_EQ(stored(*input->get(0)), ramp(512));

	// Null and empty sets come back as they are, without a run.
	Log::ScopedCapture log;
	EXPECT_EQ(op->processImages(nullptr), nullptr);
	auto empty = std::make_shared<SharedImageSet>();
	EXPECT_EQ(op->processImages(empty), empty);
	EXPECT_TRUE(log->contains("Input SharedImageSet is nullptr."));
	EXPECT_TRUE(log->contains("Input SharedImageSet is empty."));

	// In a sequence the failure is the sequence's.
	Status status;
	// The helper's own check on the sequence setup passes here, so the error code comes from
	// processing the item and not from building the step.
	EXPECT_EQ(runInSequence(keys, input, &status), nullptr);
	EXPECT_EQ(status.code, 2);
	// Only a part of the message is searched for, which leaves the sequence free to put text
	// around it. A missing message becomes an empty string and fails the check instead of
	// throwing.
	EXPECT_NE(status.message.value_or("").find("Error in MRIBiasFieldCorrectionOperation"), std::string::npos);
}

TEST(MRIBiasFieldCorrectionOperation, TheInputPointerIsClearedAfterASuccessfulRun)
{
	// Scale 0 and offset 2 give a field of 2 at each voxel whatever the input holds, so the
	// corrected image is half the input: 6 becomes 3.
	FieldModel model(0.0, 2.0);
	CorrectionOp op(1, model.path, -1, false, false, Eigen::Vector3i(8, 8, 8));
	auto input = setOf(makeImage(PixelType::Float, 8, 8, 8, 1, ramp(512)));
	input->setModality(Data::MRI);
	auto result = op.processImages(input);
	ASSERT_TRUE(result);
	// Counterpart of the check after a failure: the pointer is dropped after a normal run too,
	// while the operation and its algorithm live on.
	EXPECT_EQ(op.algorithm().input(), nullptr);
	expectValues(stored(*result->get(0)), times(ramp(512), 0.5), 1e-5);
}
