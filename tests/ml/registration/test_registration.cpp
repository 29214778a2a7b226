// The full catalogue of what the plug-in registers, in registration order. The test is strict: it fails on any
// name that is missing, extra, misspelt or out of order in any table, on a name that is in a table but missing from
// its registry, and on an algorithm descriptor whose menu path, attributes or IO mark differ.
#include "QvPaths.h"
#include "ml/fixtures/PluginTestUtils.h"
#include "host/gui/DataDisplayHandler.h"
#include "host/gui/DataDisplayHandlerFactory.h"
#include "host/imaging/DataComponentFactory.h"
#include "host/imaging/FactoryRegistry.h"
#include "host/imaging/io/IoAlgorithm.h"
#include "ml/registration/MLAlgorithmFactory.h"
#include "ml/Operation.h"
#include "ml/registration/Registration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::ML;

namespace
{
	// ---- the catalogue ---------------------------------------------------------------------------------------

	const std::vector<std::string> Operations = {"AddCenterBox",
	                                             "AddPixelwisePredictionChannel",
	                                             "AddPositionChannel",
	                                             "AddRandomNoise",
	                                             "AddDegradedLabelAsChannel",
	                                             "AdjustShiftScale",
	                                             "ApplyTopDownFlag",
	                                             "ApproximateToHigherResolution",
	                                             "ArgMax",
	                                             "AxisFlip",
	                                             "AxisRotation",
	                                             "BakeDeformation",
	                                             "BakePhotometricInterpretation",
	                                             "BakeTransformation",
	                                             "BlobsFromKeypoints",
	                                             "CheckData",
	                                             "Clip",
	                                             "ConvertSlicesToVolume",
	                                             "ConvertToGray",
	                                             "ConvertVolumeToSlices",
	                                             "ConvolutionalCRF",
	                                             "Copy",
	                                             "Crop",
	                                             "CropAroundLabelMap",
	                                             "CutOut",
	                                             "Deformation",
	                                             "EnsureExplicitMask",
	                                             "EnsureOneToOneMatrixMapping",
	                                             "ExtractRandomSubset",
	                                             "ExtractSubset",
	                                             "GammaCorrection",
	                                             "GenerateRandomKeypoints",
	                                             "HighPass",
	                                             "ImageMath",
	                                             "ImageMatting",
	                                             "Inverse",
	                                             "Invert",
	                                             "KeepLargestComponent",
	                                             "KeypointsFromBlobs",
	                                             "ForegroundGuidedLabelUpsampling",
	                                             "LinearIntensityMapping",
	                                             "MRIBiasFieldCorrection",
	                                             "MRIBiasFieldGeneration",
	                                             "MakeFloat",
	                                             "MarkAsTarget",
	                                             "MergeAsChannels",
	                                             "MorphologicalFilter",
	                                             "ConcatenateNeighboringFramesToChannels",
	                                             "NormalizeMAD",
	                                             "NormalizeNormal",
	                                             "NormalizePercentile",
	                                             "NormalizeUniform",
	                                             "OneHot",
	                                             "Pad",
	                                             "PadDims",
	                                             "PadDimsToNextMultiple",
	                                             "PolyCrop",
	                                             "RandomAddDegradedLabelAsChannel",
	                                             "RandomAddRandomNoise",
	                                             "RandomAxisFlip",
	                                             "RandomAxisRotation",
	                                             "RandomChoice",
	                                             "RandomCrop",
	                                             "RandomCropAroundLabelMap",
	                                             "RandomCutOut",
	                                             "RandomDeformation",
	                                             "RandomGammaCorrection",
	                                             "RandomImageFromLabel",
	                                             "RandomInvert",
	                                             "RandomKeypointJitter",
	                                             "RandomLinearIntensityMapping",
	                                             "RandomMRIBiasFieldGeneration",
	                                             "RandomPolyCrop",
	                                             "RandomResolutionReduction",
	                                             "RandomRotation",
	                                             "RandomScaling",
	                                             "RandomSmooth",
	                                             "RandomTemplateInpainting",
	                                             "RecombinePatches",
	                                             "RectifyRotation",
	                                             "Remove",
	                                             "RemoveMask",
	                                             "Rename",
	                                             "ReplaceLabelsValues",
	                                             "Resample",
	                                             "ResampleDims",
	                                             "ResampleKeepingAspectRatio",
	                                             "ResampleToInput",
	                                             "ResolutionReduction",
	                                             "Rotation",
	                                             "RunModel",
	                                             "Scaling",
	                                             "SelectChannels",
	                                             "SetLabelModality",
	                                             "SetMatrixToIdentity",
	                                             "SetSpacing",
	                                             "Sigmoid",
	                                             "Smooth",
	                                             "Softmax",
	                                             "SplitIntoPatches",
	                                             "StandardizeImageAxes",
	                                             "SwapImageAndLabels",
	                                             "Sync",
	                                             "Tanh",
	                                             "TemplateInpainting",
	                                             "Threshold",
	                                             "UndoPadding",
	                                             "DefaultROISampler",
	                                             "RandomROISampler",
	                                             "CenterROISampler",
	                                             "SplitROISampler",
	                                             "LabelROISampler",
	                                             "OrientedROISampler"};
	// Number of sampler names, which must stay together at the end of Operations. The operations
	// test finds them by position, so a sampler added there needs this number raised too.
	const size_t SamplerCount = 6;

	// Pairs a registered name with the C++ class behind it. The two are kept apart because the
	// name is looked up in the registry while the class name is used to find a header on disk.
	struct NamedClass
	{
		std::string name;
		std::string cls;
	};

	// The order matters in this and the following lists: each is compared element by element with
	// what the plug-in reports.
	const std::vector<NamedClass> Readers = {{"filesystem", "FileReader"}, {"datalist", "DataListReader"}};

	// Names and classes are not one to one: "cache" and "memory_cache" both stand for
	// CacheDataLoader, whereas "disk_cache" has a class of its own.
	const std::vector<NamedClass> Loaders = {{"batch", "BatchDataLoader"},
	                                         {"repeat", "RepeatDataLoader"},
	                                         {"randomize", "RandomizeDataLoader"},
	                                         {"shuffle", "ShuffleDataLoader"},
	                                         {"map", "MapDataLoader"},
	                                         {"filter", "FilterDataLoader"},
	                                         {"filter_empty_element_content", "FilterEmptyElementContentDataLoader"},
	                                         {"interleave", "InterleaveDataLoader"},
	                                         {"split", "SplitDataLoader"},
	                                         {"preprocess", "PreprocessDataLoader"},
	                                         {"sample", "SampleDataLoader"},
	                                         {"cache", "CacheDataLoader"},
	                                         {"memory_cache", "CacheDataLoader"},
	                                         {"disk_cache", "PersistentCacheDataLoader"},
	                                         {"prefetch", "PrefetchDataLoader"}};

	// Plain names without classes, so predicates are compared with the registered list but take no
	// part in the header search.
	const std::vector<std::string> Predicates = {"is_empty", "has_zero_input_image", "has_zero_target_image"};

	// A metric is registered under its class name, so one string serves both purposes;
	// namesAsClasses turns it into a pair when a table needs one.
	const std::vector<std::string> Metrics = {"ImagewiseClassificationMetrics", "DiceMetric", "SurfaceDistancesMetric",
	                                          "PixelwiseClassificationMetrics"};

	// Each string is both the class name used for the header search and the identifier that a
	// created component must report.
	const std::vector<std::string> DataComponents = {"ReferenceImageDataComponent",   "TargetTag",
	                                                 "ProcessingRecordComponent",     "InversionComponent",
	                                                 "PatchesFromImageDataComponent", "PaddingDoneDataComponent"};

	// The registered names carry an "ML::" prefix that the classes lack, and the bounding-box name
	// also leaves out the "Set" of its class. One therefore cannot be derived from the other by
	// cutting the prefix.
	const std::vector<NamedClass> DisplayHandlers = {{"ML::KeypointSetDisplayHandler", "KeypointSetDisplayHandler"},
	                                                 {"ML::BoundingBoxDisplayHandler", "BoundingBoxSetDisplayHandler"},
	                                                 {"ML::DataItemDisplayHandler", "DataItemDisplayHandler"}};

	// The expected descriptor of one algorithm. The class name serves only the header search; the
	// other fields are compared with what the factory holds under the identifier.
	struct AlgorithmRow
	{
		std::string cls;
		std::string id;
		// The full path with its levels separated by semicolons. The descriptor stores it whole,
		// so a change in any level makes the test fail.
		std::string menuPath;
		// Compared as a plain integer with the descriptor's attribute value, so any flag added to
		// or taken from an algorithm has to be entered here.
		uint32_t attributes;
		bool io;
	};

	// Listed in registration order. The two rows with the IO mark are also the ones whose menu
	// path begins with "IO".
	const std::vector<AlgorithmRow> Algorithms = {
	    {"MachineLearningModelAlgorithm", "ML.MachineLearningModel", "Machine Learning;Run Model", 4, false},
	    {"LandmarkPredictionAlgorithm", "ML.LandmarkPrediction", "Machine Learning;Landmark Prediction", 0, false},
	    {"MRIBiasFieldCorrectionAlgorithm", "ML.MRIBiasFieldCorrection", "Machine Learning;MRI;Bias Field Correction", 0, false},
	    {"OperationsSequenceAlgorithm", "ML.OperationsSequence", "Machine Learning;Execute Operations", 0, false},
	    {"LocalConvolutionalNetworkAlgorithm", "ML.LocalConvolutionalNetwork", "Machine Learning;Advanced;Local Convolutional Network", 0,
	     false},
	    {"DenseFeaturesAlgorithm", "ML.DenseFeatures", "Machine Learning;Advanced;Extract Dense Features", 0, false},
	    {"GroupToDataItemAlgorithm", "ML.GroupToDataItem", "Machine Learning;Advanced;Group to DataItem", 0, false},
	    {"MetricAlgorithm", "ML.Metric", "Machine Learning;Compute Metric", 0, false},
	    {"LocalizeSegmentAlgorithm", "ML.LocalizeSegment", "Machine Learning;Localize And Segment", 0, false},
	    {"CreatePixelwiseLearningStreamAlgorithm", "ML.CreatePixelwiseLearningStream", "Machine Learning;Create Pixelwise Model Stream", 0,
	     false},
	    {"KeypointExtractionAlgorithm", "ML.KeypointExtraction", "Machine Learning;Keypoint Extraction Algorithm", 1, false},
	    {"AddPositionAsChannelAlgorithm", "ML.AddPositionAsChannel", "Image Operations;Advanced;Add Position As Channel", 1, false},
	    {"KeypointSetIoAlgorithm", "ML.KeypointSetIo", "IO;Machine Learning;KeypointSet File", 0, true},
	    {"BoundingBoxSetIoAlgorithm", "ML.BoundingBoxSetIo", "IO;Machine Learning;BoundingBoxSet File", 0, true},
	    {"MeshSegmentationAlgorithm", "ML.MeshSegmentation", "Machine Learning;Mesh Segmentation", 0, false}};

	// ---- helpers ---------------------------------------------------------------------------------------------

	std::vector<std::string> namesOf(const std::vector<NamedClass>& rows)
	{
		// Keeps the order of the rows and any repeated name, since the comparison that follows
		// checks both.
		std::vector<std::string> out;
		for (const auto& r : rows)
			out.push_back(r.name);
		return out;
	}

	/// Rows whose class is their name (metrics).
	std::vector<NamedClass> namesAsClasses(const std::vector<std::string>& names)
	{
		std::vector<NamedClass> rows;
		for (const std::string& n : names)
			rows.push_back({n, n});
		return rows;
	}

	/// Whether a header of the class exists in one of the folders (relative to the source tree).
	bool sourceExists(const std::string& cls, const std::vector<std::string>& folders)
	{
		// Builds paths such as <source dir>/ml/loaders/BatchDataLoader.h and stops at the first
		// hit. It needs the source tree at run time.
		for (const std::string& folder : folders)
			if (std::filesystem::exists(std::string(QUORVANE_SOURCE_DIR) + "/" + folder + "/" + cls + ".h"))
				return true;
		// A false result means only that no header of that name lies in these folders. The callers
		// then skip their check, so a class kept elsewhere causes no failure.
		return false;
	}

	/// Registered names must be exactly the catalogue's names, each once, in catalogue order.
	void checkAgainstCatalogue(const std::string& kind, const std::vector<std::string>& registered,
	                           const std::vector<std::string>& catalogue)
	{
		// Index of the first catalogue entry that may still be matched. It only moves forward,
		// which is how a wrong order or a repeat is noticed, and it never exceeds the catalogue's
		// size, so the search below starts at a valid position.
		size_t next = 0;
		for (const std::string& name : registered)
		{
			// For the catalogue A, B, C and the registered names A, C, B: A matches at 0 and sets
			// next to 1, C matches at 2 and sets next to 3, and B is then searched from the end
			// and not found.
			const auto it = std::find(catalogue.begin() + static_cast<std::ptrdiff_t>(next), catalogue.end(), name);
			if (it == catalogue.end())
			{
				// A second search over the whole catalogue separates the two causes. In the
				// example above B is known, so the message speaks of order or repetition; a name
				// found nowhere is reported as not in the catalogue.
				const bool known = std::find(catalogue.begin(), catalogue.end(), name) != catalogue.end();
				ADD_FAILURE() << kind << ": '" << name << "' "
				              << (known ? "is registered out of catalogue order or twice" : "is not in the catalogue");
				// The position stays where it was, so one misplaced name does not upset the
				// matching of the names after it.
				continue;
			}
			next = static_cast<size_t>(it - catalogue.begin()) + 1;
		}
		// The first loop passes silently over catalogue entries that were skipped: registered A, C
		// against A, B, C raises nothing there. This loop reports B.
		for (const std::string& name : catalogue)
			if (std::find(registered.begin(), registered.end(), name) == registered.end())
				ADD_FAILURE() << kind << ": '" << name << "' is missing";
		// Settles the result, as any difference in content, order or length fails here. The loops
		// above only add messages that name the culprit, which is hard to spot in two long printed
		// lists.
		EXPECT_EQ(registered, catalogue) << kind;
	}

	bool contains(const std::vector<std::string>& names, const std::string& name)
	{
		return std::find(names.begin(), names.end(), name) != names.end();
	}

	// Fixture shared by the tests below. They read global registries, so a new test must use
	// TEST_F with this class to be sure the plug-in has been initialised.
	class RegistrationCatalogue : public ::testing::Test
	{
	protected:
		// Google Test calls this before every test of the fixture, so each one also works when it
		// is run alone or in a different order.
		void SetUp() override { ML::TestSupport::initialisedPlugin(); }
	};
} // namespace

// Pins the size of each list. Without it, a row removed from both the plug-in and the catalogue
// would leave the two equal and go unnoticed.
TEST_F(RegistrationCatalogue, HoldsTheFullLists)
{
	// 107 operations plus the 6 samplers at the end. Adding either kind means updating this number
	// as well as the list.
	EXPECT_EQ(Operations.size(), 113u);
	EXPECT_EQ(Readers.size(), 2u);
	EXPECT_EQ(Loaders.size(), 15u);
	EXPECT_EQ(Predicates.size(), 3u);
	EXPECT_EQ(Metrics.size(), 4u);
	EXPECT_EQ(DataComponents.size(), 6u);
	EXPECT_EQ(DisplayHandlers.size(), 3u);
	EXPECT_EQ(Algorithms.size(), 15u);
}

// Checks the operation table in both directions: every registered name must work in the factory,
// and every catalogue name that has a header or is known to the factory must be in the table.
TEST_F(RegistrationCatalogue, OperationsAndSamplers)
{
	const auto registered = Registration::operationNames();
	checkAgainstCatalogue("operations", registered, Operations);

	OperationFactory& factory = *getCppOperationFactory();
	for (const std::string& name : registered)
	{
		EXPECT_TRUE(factory.hasType(name)) << name;
		// Creates each type without any configuration, so every operation and sampler has to be
		// constructible from its defaults alone.
		EXPECT_NE(factory.create(name, std::nullopt), nullptr) << name;
	}
	// Walks the catalogue and not the registered names, because a row missing from the table would
	// never turn up in a loop over that table.
	for (size_t i = 0; i < Operations.size(); ++i)
	{
		const std::string& name = Operations[i];
		// True for the last six entries. With 113 names, index 106 (UndoPadding) gives 112 and
		// counts as an operation, while index 107 (DefaultROISampler) gives 113 and counts as a
		// sampler.
		const bool sampler = i + SamplerCount >= Operations.size();
		// Operations are known without their class suffix only.
		EXPECT_FALSE(factory.hasType(name + "Operation")) << name;
		// Operation headers carry a suffix that the registered name lacks: "Clip" is looked for as
		// ClipOperation.h in ml/operations and then in ml. A sampler's header has exactly the
		// registered name.
		const bool exists = sampler ? sourceExists(name, {"ml/samplers"}) : sourceExists(name + "Operation", {"ml/operations", "ml"});
		if (exists)
		{
			EXPECT_TRUE(contains(registered, name)) << name << " exists but has no row in the operation table";
		}
		// Catches a type that reached the factory by some way other than the table, even when no
		// header was found for it.
		if (factory.hasType(name))
		{
			EXPECT_TRUE(contains(registered, name)) << name << " is in the factory but not in the table";
		}
	}
}

// Compares four tables with the catalogue, then looks for classes that have a header in the source
// tree but no row in their table.
TEST_F(RegistrationCatalogue, ReadersLoadersPredicatesAndMetrics)
{
	checkAgainstCatalogue("readers", Registration::readerNames(), namesOf(Readers));
	checkAgainstCatalogue("loaders", Registration::loaderNames(), namesOf(Loaders));
	checkAgainstCatalogue("predicates", Registration::predicateNames(), Predicates);
	checkAgainstCatalogue("metrics", Registration::metricNames(), Metrics);

	// Puts the three tables that have classes into one shape so that a single loop can check them.
	// Each has just one folder to search.
	const struct
	{
		std::vector<NamedClass> rows;
		std::vector<std::string> registered;
		const char* folder;
	} tables[] = {{Readers, Registration::readerNames(), "ml/readers"},
	              {Loaders, Registration::loaderNames(), "ml/loaders"},
	              {namesAsClasses(Metrics), Registration::metricNames(), "ml/metrics"}};
	for (const auto& table : tables)
		for (const NamedClass& row : table.rows)
		{
			// Looks for the class but then checks the name: for "disk_cache" it seeks
			// PersistentCacheDataLoader.h in ml/loaders and, if that exists, expects "disk_cache"
			// among the registered loaders.
			if (sourceExists(row.cls, {table.folder}))
			{
				EXPECT_TRUE(contains(table.registered, row.name)) << row.cls << " exists but has no row";
			}
		}
}

// Goes beyond comparing names: each registered component and display handler is also created
// through its host factory, so a row without a working entry there fails.
TEST_F(RegistrationCatalogue, DataComponentsAndDisplayHandlers)
{
	const auto components = Registration::dataComponentNames();
	checkAgainstCatalogue("data components", components, DataComponents);
	for (const std::string& name : DataComponents)
	{
		if (sourceExists(name, {"ml/components", "ml"}))
		{
			EXPECT_TRUE(contains(components, name)) << name << " exists but has no row";
		}
		// A name absent from the table has already been reported above. Skipping it here avoids a
		// second failure for the same cause.
		if (contains(components, name))
		{
			auto created = DataComponentFactory::get().create(name);
			// Ends the whole test when creation fails, since the next line dereferences the
			// pointer. The display handlers further down are then not checked in that run.
			ASSERT_NE(created, nullptr) << name;
			// The component must report the name it was created by. This catches a row that is
			// tied to the wrong class.
			EXPECT_EQ(created->id(), name);
		}
	}

	const auto handlers = Registration::displayHandlerNames();
	checkAgainstCatalogue("display handlers", handlers, namesOf(DisplayHandlers));
	for (const auto& h : DisplayHandlers)
	{
		// Searches by class name but reports on the registered name, because the two differ for
		// every display handler.
		if (sourceExists(h.cls, {"ml/gui"}))
		{
			EXPECT_TRUE(contains(handlers, h.name)) << h.cls << " exists but has no row";
		}
		if (contains(handlers, h.name))
		{
			// The created handler is only tested for null. Its identity is not compared, unlike
			// that of the data components above.
			EXPECT_NE(DataDisplayHandlerFactory::create(h.name), nullptr) << h.name;
		}
	}
}

// Compares the identifiers and their order first, then the details of each descriptor, and finally
// whether the host's registry knows the algorithm too.
TEST_F(RegistrationCatalogue, Algorithms)
{
	// A factory created here already has its descriptors, so this part reads the plug-in's own
	// table independently of the host registry queried at the end.
	MLAlgorithmFactory factory;
	std::vector<std::string> registered;
	for (const auto& d : factory.descriptors())
		registered.push_back(d.id);
	std::vector<std::string> ids;
	for (const auto& a : Algorithms)
		ids.push_back(a.id);
	checkAgainstCatalogue("algorithms", registered, ids);

	for (const AlgorithmRow& row : Algorithms)
	{
		if (sourceExists(row.cls, {"ml", "ml/algorithms"}))
		{
			EXPECT_TRUE(contains(registered, row.id)) << row.cls << " exists but has no row";
		}
		// The lookup returns null for an unknown identifier. That case is skipped because the
		// comparison above has already reported it as missing.
		const AlgorithmFactory::Descriptor* d = factory.descriptor(row.id);
		if (!d)
			continue;
		// In a descriptor, name holds the entire menu path, for example "Machine Learning;MRI;Bias
		// Field Correction", and not just the last level.
		EXPECT_EQ(d->name, row.menuPath);
		EXPECT_EQ(d->attributes.value(), row.attributes) << row.id;
		EXPECT_EQ(d->isIo, row.io) << row.id;
		// Every registered algorithm reaches the host catalogue through init.
		EXPECT_NE(FactoryRegistry::instance().algorithmDescriptor(row.id), nullptr) << row.id;
	}
}

// Checks that the combined catalogue agrees with the separate name functions, so that the two ways
// of reading the registration tables cannot drift apart.
TEST_F(RegistrationCatalogue, OneCatalogueReadsEveryTable)
{
	namespace R = Registration;
	const auto catalogue = R::catalogue();
	std::vector<std::string> kinds;
	for (const auto& k : catalogue)
		kinds.push_back(k.kind);
	// The order of the kinds is part of the contract: the checks below address them by index, from
	// 0 for the algorithms to 7 for the display handlers. For "commands", at index 8, only its
	// presence is checked.
	EXPECT_EQ(kinds, (std::vector<std::string>{"algorithms", "operations", "readers", "loaders", "predicates", "metrics", "components",
	                                           "display-handlers", "commands"}));

	// Reduces a kind to its entry names in order, giving the same type as the name functions so
	// that the two can be compared directly.
	auto names = [](const R::CatalogueKind& kind)
	{
		std::vector<std::string> out;
		for (const auto& e : kind.entries)
			out.push_back(e.name);
		return out;
	};
	EXPECT_EQ(names(catalogue[1]), R::operationNames());
	EXPECT_EQ(names(catalogue[2]), R::readerNames());
	EXPECT_EQ(names(catalogue[3]), R::loaderNames());
	EXPECT_EQ(names(catalogue[4]), R::predicateNames());
	EXPECT_EQ(names(catalogue[5]), R::metricNames());
	EXPECT_EQ(names(catalogue[6]), R::dataComponentNames());
	EXPECT_EQ(names(catalogue[7]), R::displayHandlerNames());

	// The algorithm rows are what the plug-in's factory registers, identifier and menu path alike.
	MLAlgorithmFactory factory;
	// Must hold before the loop, which uses one index for both lists and would otherwise read past
	// the end of the shorter one.
	ASSERT_EQ(catalogue[0].entries.size(), factory.descriptors().size());
	for (size_t i = 0; i < factory.descriptors().size(); ++i)
	{
		EXPECT_EQ(catalogue[0].entries[i].name, factory.descriptors()[i].id);
		// The detail of an algorithm entry is its full menu path, since that is what the
		// descriptor keeps as its name.
		EXPECT_EQ(catalogue[0].entries[i].detail, factory.descriptors()[i].name);
	}

	// The operation factory lists its types in the table's order, never in hash order.
	std::vector<std::string> inFactory;
	// The factory may list types beyond the table, so these are filtered out first. Filtering
	// keeps the relative order, so the comparison below still tests the order in which the factory
	// reports its types.
	for (const std::string& name : getCppOperationFactory()->availableTypes())
		if (contains(R::operationNames(), name))
			inFactory.push_back(name);
	EXPECT_EQ(inFactory, R::operationNames());
}
