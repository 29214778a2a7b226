/*
 * Exercises the engine configuration block, the lookup of engines by name through sub-factories,
 * and the Engine base class. A stub engine that computes nothing and counts its change hooks
 * stands for a real one. Most tests fill a Properties block with engineBlock, turn it into an
 * engine with makeEngine or Engine::create, then check parameters, exceptions or the captured log.
 * Factories are reached by name through a global lookup, so the tests register under factory names
 * of their own.
 */
#include "host/files/Filesystem.h"
#include "host/core/Log.h"
#include "host/core/Resource.h"
#include "ml/DataItem.h"
#include "ml/fixtures/InferenceTestUtils.h"
#include "ml/inference/Engine.h"
#include "ml/support/Exceptions.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using ML::TestSupport::TempFolder;

namespace
{
	/// Counts its hooks; predicts an item holding one empty field per output name.
	class RecordingEngine : public Engine
	{
	public:
		explicit RecordingEngine(const std::string& name = "recording")
		    : Engine(name)
		{
		}
		// Returns a default-constructed item and reads neither the input nor the configured output
		// names.
		DataItem predict(const DataItem&) override { return DataItem(); }
		std::string framework() const override { return "none"; }
		bool isModelLoaded() const override { return true; }
		// The two counters let a test tell one notification from several, which a plain flag could
		// not.
		void onModelFileChanged() override { ++modelFileChanges; }
		void onForceCPUChanged() override { ++forceCPUChanges; }

		int modelFileChanges = 0;
		int forceCPUChanges = 0;
	};

	// Name and ModelFile are enough for configure to succeed; without ModelFile it throws. The
	// default path is absolute and is expected back unchanged from the engine.
	Properties engineBlock(const std::string& name = "recording", const std::string& modelFile = "/models/net.pt")
	{
		Properties p;
		p.setParam("Name", name);
		p.setParam("ModelFile", modelFile);
		return p;
	}

	// init is a separate step after construction, so the block is applied to a complete object.
	// Reading the block is not counted as a change of the model file.
	std::unique_ptr<RecordingEngine> makeEngine(const Properties& p)
	{
		auto engine = std::make_unique<RecordingEngine>();
		engine->init(p);
		return engine;
	}

} // namespace

// ---- the engine block ------------------------------------------------------------------------------------------

TEST(EngineConfiguration, DefaultsDeprecatedKeysAndEngineSpecificEntries)
{
	EngineConfiguration plain;
	const Properties minimal = engineBlock();
	plain.configure(&minimal);
	EXPECT_EQ(plain.p_inputFields.value(), std::vector<std::string>{"Input"});
	EXPECT_EQ(plain.p_outputFields.value(), std::vector<std::string>{"Prediction"});
	EXPECT_TRUE(plain.p_outputFieldsToIgnore.value().empty());
	EXPECT_FALSE(plain.p_forceCPU.value());
	EXPECT_FALSE(plain.p_verbose.value());
	EXPECT_TRUE(plain.engineSpecificProperties.empty());

	// The capture has to exist before configure runs, or the deprecation message would be missed.
	Log::ScopedCapture log;
	Properties old = engineBlock();
	// Both spellings are set with different values, so the result shows which key was used.
	old.setParam("EngineInputFields", std::vector<std::string>{"Image", "Mask"});
	old.setParam("InputFields", std::vector<std::string>{"Ignored"});
	old.setParam("Threads", 4);
	old.addSubProperties("Providers")->setParam("cuda", true);
	EngineConfiguration c;
	c.configure(&old);
	// The deprecated key is tried first and wins; it stays among the engine-specific entries.
	EXPECT_EQ(c.p_inputFields.value(), (std::vector<std::string>{"Image", "Mask"}));
	EXPECT_EQ(log->count("Using deprecated parameter 'EngineInputFields'. Please use: 'InputFields' instead."), 1);
	// Writing back puts the value in use under the current key: InputFields now holds Image and
	// Mask, not Ignored. Entries the configuration does not know, such as Threads and the nested
	// Providers block, must survive the round trip.
	const Properties written = c.toProperties();
	std::vector<std::string> fields;
	EXPECT_TRUE(written.param("InputFields", fields));
	EXPECT_EQ(fields, (std::vector<std::string>{"Image", "Mask"}));
	EXPECT_TRUE(written.param("EngineInputFields", fields));
	EXPECT_EQ(written.getParam<int>("Threads"), 4);
	ASSERT_NE(written.subProperties("Providers"), nullptr);
	EXPECT_TRUE(written.subProperties("Providers")->getParam<bool>("cuda"));
}

TEST(EngineConfiguration, ResolvesTheModelFileAndWritesItAsGiven)
{
	TempFolder folder;
	// The model name is relative and the file lies beside the path given as YamlConfigPath, so it
	// is found only through that directory. The yaml file itself is not created; its path is
	// enough.
	Filesystem::File::writeText(Filesystem::Path(folder.file("net.onnx")), "bytes");
	Properties block = engineBlock("recording", "net.onnx");
	block.setParam("YamlConfigPath", folder.file("model.yaml"));
	EngineConfiguration c;
	c.configure(&block);
	EXPECT_EQ(c.p_modelFile.value(), Filesystem::Path(folder.file("net.onnx")).makeAbsolute().str());
	// The original text is kept next to the resolved path, so that writing the block back does not
	// turn a relative name into an absolute one.
	EXPECT_EQ(c.modelFileAsGiven, "net.onnx");
	EXPECT_EQ(c.toProperties().paramText("ModelFile"), "net.onnx");
}

TEST(EngineConfiguration, RefusesNullAndIncompleteBlocks)
{
	EngineConfiguration c;
	// A try block instead of EXPECT_THROW, because the message is compared too. FAIL ends the test
	// if configure returns normally.
	try
	{
		c.configure(nullptr);
		FAIL() << "no exception";
	}
	catch (const ParamException& e)
	{
		EXPECT_STREQ(e.what(), "Invalid Engine properties");
	}
	Properties noModel;
	noModel.setParam("Name", std::string("recording"));
	// Opened after the null case, so the entries checked below come from the second configure
	// alone.
	Log::ScopedCapture log;
	EXPECT_THROW(c.configure(&noModel), ParamException);
	EXPECT_TRUE(log->contains("Missing required configure parameter 'ModelFile'", Log::Error));
	EXPECT_TRUE(log.sink().entries().back().category == "ML.EngineConfiguration");
}

// ---- factories and creation -------------------------------------------------------------------------------------

TEST(EngineFactory, CreatesByNameTryingTheLowerCaseForm)
{
	getSubEngineFactory("EngineTestFactory")->registerType<RecordingEngine>("recording", &makeEngine);
	// Asking twice for one name must give the same factory object; otherwise types registered
	// through an earlier call would be lost.
	EXPECT_EQ(getSubEngineFactory("EngineTestFactory"), getSubEngineFactory("EngineTestFactory"));

	Log::ScopedCapture log;
	// The lookup here is case-sensitive and leaves the log empty even for an unknown name. The
	// lower-case fallback belongs to Engine::create, which accepts "Recording" below.
	EXPECT_TRUE(Engine::isRegistered("recording", true));
	EXPECT_FALSE(Engine::isRegistered("Recording", true));
	EXPECT_TRUE(log.sink().entries().empty());

	std::unique_ptr<Engine> engine = Engine::create("Recording", engineBlock("Recording"));
	ASSERT_NE(engine, nullptr);
	EXPECT_EQ(engine->config().p_name.value(), "recording");
	EXPECT_TRUE(log->contains("Engine name should be lowercase. Please use 'recording' instead of 'Recording'", Log::Warning));

	// An unknown name is answered with null and a logged error, not with an exception.
	EXPECT_EQ(Engine::create("missing", engineBlock("missing")), nullptr);
	const auto entries = log.sink().entries();
	ASSERT_FALSE(entries.empty());
	// The capture also holds the earlier warning, so the error is the last entry. The reference
	// points into the local copy of the entries, which keeps it valid.
	const std::string& error = entries.back().message;
	EXPECT_EQ(entries.back().category, "ML.Engine");
	EXPECT_NE(error.find("missing is not a registered engine - registered engines are: ["), std::string::npos) << error;
	EXPECT_NE(error.find("recording"), std::string::npos) << error;
	// The list between the brackets depends on what else was registered in the process, so the
	// message is compared in pieces.
	EXPECT_NE(error.find("]. If you are targeting a C++ engine, make sure the corresponding plugin has been loaded. If you are targeting "
	                     "a Python engine, make sure that your Python environment has the relevant framework (pytorch, onnxruntime, "
	                     "openvino, etc.) installed."),
	          std::string::npos)
	    << error;
}

TEST(EngineFactory, SubFactoriesAreTriedInTheOrderTheyWereRegistered)
{
	// Three sub-factories know the same name; the one registered first decides, whatever the names. The factories
	// are this test's own, so that what other tests registered before does not change their order.
	struct Named : RecordingEngine
	{
		explicit Named(const std::string& from)
		    : RecordingEngine("shared")
		    , from(from)
		{
		}
		// Tells which factory built the object; the engine name is "shared" for all three.
		std::string from;
	};
	// The order Z, A, M separates the possible rules: an alphabetical search would pick
	// AOrderTestFactory, and letting the last registration win would pick MOrderTestFactory.
	for (const char* factory : {"ZOrderTestFactory", "AOrderTestFactory", "MOrderTestFactory"})
		getSubEngineFactory(factory)->registerType<Named>("sharedname",
		                                                  [factory](const Properties& p)
		                                                  {
			                                                  // The pointer is captured by value because this body
			                                                  // runs in Engine::create, after the loop variable is
			                                                  // gone. The string literal it points to lives on.
			                                                  auto e = std::make_unique<Named>(factory);
			                                                  e->init(p);
			                                                  return e;
		                                                  });
	auto engine = Engine::create("sharedname", engineBlock("sharedname"));
	ASSERT_NE(engine, nullptr);
	EXPECT_EQ(static_cast<Named&>(*engine).from, "ZOrderTestFactory");
}

TEST(Engine, ChecksTheFieldsOfItsItems)
{
	Properties block = engineBlock();
	block.setParam("InputFields", std::vector<std::string>{"Image", "Mask"});
	block.setParam("OutputFields", std::vector<std::string>{"Seg", "Aux"});
	// Two spellings, of which only "Aux" matches the output field. Reducing the list to "aux"
	// further down makes the field required again, so the comparison respects case.
	block.setParam("OutputFieldsToIgnore", std::vector<std::string>{"aux", "Aux"});
	auto engine = makeEngine(block);

	DataItem onlyMask;
	onlyMask.set("Mask", KeypointSet());
	try
	{
		engine->checkInputFields(onlyMask);
		FAIL() << "no exception";
	}
	catch (const std::runtime_error& e)
	{
		EXPECT_STREQ(e.what(), "Input item does not contain required input field 'Image'");
	}
	DataItem seg;
	seg.set("Seg", KeypointSet());
	EXPECT_NO_THROW(engine->checkOutputFields(seg)); // "Aux" may be missing
	engine->p_engineOutputFieldsToIgnore.setValue({"aux"});
	try
	{
		engine->checkOutputFields(seg);
		FAIL() << "no exception";
	}
	catch (const std::runtime_error& e)
	{
		EXPECT_STREQ(e.what(), "Prediction item does not contain required output field 'Aux'");
	}

	// An empty list requires nothing, so even an item without fields passes. The change is made on
	// the block and reaches the check without another init.
	engine->config().p_inputFields.setValue({});
	EXPECT_NO_THROW(engine->checkInputFields(DataItem()));
}

TEST(Engine, KeepsItsParametersAndTheBlockInStepOnce)
{
	Properties block = engineBlock();
	block.setParam("Version", std::string("2.1"));
	block.setParam("ForceCPU", true);
	auto engine = makeEngine(block);
	EXPECT_EQ(engine->p_modelFile.value(), "/models/net.pt");
	EXPECT_EQ(engine->p_version.value(), "2.1");
	EXPECT_TRUE(engine->p_forceCPU.value());
	EXPECT_EQ(engine->p_engineOutputFields.value(), std::vector<std::string>{"Prediction"});
	EXPECT_EQ(engine->modelFileChanges, 0);

	// Connecting again replaces the connections instead of adding to them.
	engine->connectSignals();
	engine->connectSignals();

	// A change on the engine's parameter reaches the block and fires the hook once, despite the
	// repeated connectSignals calls. Setting an equal value afterwards is no change, and the count
	// stays at 1.
	engine->p_modelFile.setValue("/models/other.pt");
	EXPECT_EQ(engine->modelFileChanges, 1);
	EXPECT_EQ(engine->config().p_modelFile.value(), "/models/other.pt");
	engine->p_modelFile.setValue("/models/other.pt");
	EXPECT_EQ(engine->modelFileChanges, 1);

	// Now the other direction, from the block to the engine. A count of exactly 1 also shows that
	// reading ForceCPU as true during init did not fire the hook.
	engine->config().p_forceCPU.setValue(false);
	EXPECT_EQ(engine->forceCPUChanges, 1);
	EXPECT_FALSE(engine->p_forceCPU.value());
	engine->p_engineInputFields.setValue({"A"});
	EXPECT_EQ(engine->config().p_inputFields.value(), std::vector<std::string>{"A"});
	engine->config().p_version.setValue("3");
	EXPECT_EQ(engine->p_version.value(), "3");

	EXPECT_EQ(engine->p_modelFile.signalValueChanged.numConnections(), 1u);
	EXPECT_EQ(engine->config().p_modelFile.signalValueChanged.numConnections(), 1u);

	// All three engines started from the same block. Only the first was edited afterwards, so the
	// comparison must look at current values, not at the block they came from.
	auto twin = makeEngine(block);
	auto same = makeEngine(block);
	EXPECT_TRUE(twin->isIdentical(same.get()));
	EXPECT_FALSE(twin->isIdentical(engine.get()));
}

TEST(Engine, LoadsTheModelFromAFileOrAResource)
{
	TempFolder folder;
	const std::string onDisk = folder.file("weights.bin");
	Filesystem::File::writeText(Filesystem::Path(onDisk), "from disk");
	// The path on disk is also a resource name but with other content, so the loaded text reveals
	// the source: the file wins. "net/model.pt" is known to the repository alone.
	auto repository = std::make_shared<ML::TestSupport::MemoryRepository>(
	    "EngineTestRepository", std::map<std::string, std::string>{{onDisk, "from resource"}, {"net/model.pt", "served"}});
	Resource::addRepository(repository);

	Log::ScopedCapture log(Log::Debug);
	EXPECT_EQ(makeEngine(engineBlock("recording", onDisk))->loadModelArtifact()->toString(), "from disk");
	EXPECT_EQ(makeEngine(engineBlock("recording", "net/model.pt"))->loadModelArtifact()->toString(), "served");
	EXPECT_TRUE(log->contains("Loading model from resource: net/model.pt", Log::Debug));
	// Neither a file nor a resource: the result is empty and nothing is thrown.
	EXPECT_FALSE(makeEngine(engineBlock("recording", folder.file("absent.pt")))->loadModelArtifact());
	// Repositories are registered globally, so this one is taken out again before other tests look
	// up resources.
	Resource::removeRepository(repository.get());
}
