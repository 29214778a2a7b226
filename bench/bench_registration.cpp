// Creating every registered operation and sampler by name, with a small valid configuration, against
// constructing and configuring the same classes directly.
#include "bench/RatioReporter.h"
#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "ml/MLPlugin.h"
#include "ml/framework/OperationFactory.h"
#include "ml/framework/InverseOperation.h"
#include "ml/operations/channels/AddCenterBoxOperation.h"
#include "ml/operations/channels/AddPixelwisePredictionChannelOperation.h"
#include "ml/operations/channels/AddPositionChannelOperation.h"
#include "ml/operations/channels/ArgMaxOperation.h"
#include "ml/operations/channels/ConcatenateNeighboringFramesToChannelsOperation.h"
#include "ml/operations/channels/ImageMathOperation.h"
#include "ml/operations/channels/MergeAsChannelsOperation.h"
#include "ml/operations/channels/RunModelOperation.h"
#include "ml/operations/channels/SelectChannelsOperation.h"
#include "ml/operations/fields/CheckDataOperation.h"
#include "ml/operations/fields/CopyOperation.h"
#include "ml/operations/fields/ExtractSubsetOperation.h"
#include "ml/operations/fields/MarkAsTargetOperation.h"
#include "ml/operations/fields/RemoveMaskOperation.h"
#include "ml/operations/fields/RemoveOperation.h"
#include "ml/operations/fields/RenameOperation.h"
#include "ml/operations/fields/SwapImageAndLabelsOperation.h"
#include "ml/operations/fields/SyncOperation.h"
#include "ml/operations/geometry/ApplyTopDownFlagOperation.h"
#include "ml/operations/geometry/ApproximateToHigherResolutionOperation.h"
#include "ml/operations/geometry/AxisFlipOperation.h"
#include "ml/operations/geometry/AxisRotationOperation.h"
#include "ml/operations/geometry/BakeDeformationOperation.h"
#include "ml/operations/geometry/BakeTransformationOperation.h"
#include "ml/operations/geometry/ConvertSlicesToVolumeOperation.h"
#include "ml/operations/geometry/ConvertVolumeToSlicesOperation.h"
#include "ml/operations/geometry/CropOperation.h"
#include "ml/operations/geometry/CutOutOperation.h"
#include "ml/operations/geometry/DeformationOperation.h"
#include "ml/operations/geometry/EnsureExplicitMaskOperation.h"
#include "ml/operations/geometry/EnsureOneToOneMatrixMappingOperation.h"
#include "ml/operations/geometry/PolyCropOperation.h"
#include "ml/operations/geometry/RectifyRotationOperation.h"
#include "ml/operations/geometry/ResampleDimsOperation.h"
#include "ml/operations/geometry/ResampleKeepingAspectRatioOperation.h"
#include "ml/operations/geometry/ResampleOperation.h"
#include "ml/operations/geometry/ResampleToInputOperation.h"
#include "ml/operations/geometry/ResolutionReductionOperation.h"
#include "ml/operations/geometry/RotationOperation.h"
#include "ml/operations/geometry/ScalingOperation.h"
#include "ml/operations/geometry/SetMatrixToIdentityOperation.h"
#include "ml/operations/geometry/SetSpacingOperation.h"
#include "ml/operations/geometry/StandardizeImageAxesOperation.h"
#include "ml/operations/geometry/TemplateInpaintingOperation.h"
#include "ml/operations/intensity/AddRandomNoiseOperation.h"
#include "ml/operations/intensity/AdjustShiftScaleOperation.h"
#include "ml/operations/intensity/BakePhotometricInterpretationOperation.h"
#include "ml/operations/intensity/ClipOperation.h"
#include "ml/operations/intensity/ConvertToGrayOperation.h"
#include "ml/operations/intensity/GammaCorrectionOperation.h"
#include "ml/operations/intensity/HighPassOperation.h"
#include "ml/operations/intensity/InvertOperation.h"
#include "ml/operations/intensity/LinearIntensityMappingOperation.h"
#include "ml/operations/intensity/MRIBiasFieldCorrectionOperation.h"
#include "ml/operations/intensity/MRIBiasFieldGenerationOperation.h"
#include "ml/operations/intensity/MakeFloatOperation.h"
#include "ml/operations/intensity/NormalizeMADOperation.h"
#include "ml/operations/intensity/NormalizeNormalOperation.h"
#include "ml/operations/intensity/NormalizePercentileOperation.h"
#include "ml/operations/intensity/NormalizeUniformOperation.h"
#include "ml/operations/intensity/SigmoidOperation.h"
#include "ml/operations/intensity/SmoothOperation.h"
#include "ml/operations/intensity/SoftmaxOperation.h"
#include "ml/operations/intensity/TanhOperation.h"
#include "ml/operations/intensity/ThresholdOperation.h"
#include "ml/operations/keypoints/BlobsFromKeypointsOperation.h"
#include "ml/operations/keypoints/GenerateRandomKeypointsOperation.h"
#include "ml/operations/keypoints/KeypointsFromBlobsOperation.h"
#include "ml/operations/labels/AddDegradedLabelAsChannelOperation.h"
#include "ml/operations/labels/ConvolutionalCRFOperation.h"
#include "ml/operations/labels/CropAroundLabelMapOperation.h"
#include "ml/operations/labels/ForegroundGuidedLabelUpsamplingOperation.h"
#include "ml/operations/labels/ImageMattingOperation.h"
#include "ml/operations/labels/KeepLargestComponentOperation.h"
#include "ml/operations/labels/MorphologicalFilterOperation.h"
#include "ml/operations/labels/OneHotOperation.h"
#include "ml/operations/labels/ReplaceLabelsValuesOperation.h"
#include "ml/operations/labels/SetLabelModalityOperation.h"
#include "ml/operations/padding/PadDimsOperation.h"
#include "ml/operations/padding/PadDimsToNextMultipleOperation.h"
#include "ml/operations/padding/PadOperation.h"
#include "ml/operations/padding/UndoPaddingOperation.h"
#include "ml/operations/patches/RecombinePatchesOperation.h"
#include "ml/operations/patches/SplitIntoPatchesOperation.h"
#include "ml/operations/random/ExtractRandomSubsetOperation.h"
#include "ml/operations/random/RandomAddDegradedLabelAsChannelOperation.h"
#include "ml/operations/random/RandomAddRandomNoiseOperation.h"
#include "ml/operations/random/RandomAxisFlipOperation.h"
#include "ml/operations/random/RandomAxisRotationOperation.h"
#include "ml/operations/random/RandomChoiceOperation.h"
#include "ml/operations/random/RandomCropAroundLabelMapOperation.h"
#include "ml/operations/random/RandomCropOperation.h"
#include "ml/operations/random/RandomCutOutOperation.h"
#include "ml/operations/random/RandomDeformationOperation.h"
#include "ml/operations/random/RandomGammaCorrectionOperation.h"
#include "ml/operations/random/RandomImageFromLabelOperation.h"
#include "ml/operations/random/RandomInvertOperation.h"
#include "ml/operations/random/RandomKeypointJitterOperation.h"
#include "ml/operations/random/RandomLinearIntensityMappingOperation.h"
#include "ml/operations/random/RandomMRIBiasFieldGenerationOperation.h"
#include "ml/operations/random/RandomPolyCropOperation.h"
#include "ml/operations/random/RandomResolutionReductionOperation.h"
#include "ml/operations/random/RandomRotationOperation.h"
#include "ml/operations/random/RandomScalingOperation.h"
#include "ml/operations/random/RandomSmoothOperation.h"
#include "ml/operations/random/RandomTemplateInpaintingOperation.h"
#include "ml/samplers/CenterROISampler.h"
#include "ml/samplers/DefaultROISampler.h"
#include "ml/samplers/LabelROISampler.h"
#include "ml/samplers/OrientedROISampler.h"
#include "ml/samplers/RandomROISampler.h"
#include "ml/samplers/SplitROISampler.h"

#include <benchmark/benchmark.h>

#include <iostream>
#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::ML;

namespace
{
	// Times how long it takes to build and configure a fixed list of operations and samplers in
	// two ways: through the factory by name, and through a function that constructs the class
	// itself. One table pairs each name with its function, and a second table holds one
	// configuration per row in the same order, so a shared index ties name, function and
	// properties together. Both benchmarks walk all rows with identical properties, which leaves
	// the route to the object as the difference between them. The plugin has to be initialised
	// before either benchmark runs, since the configurations are themselves obtained from the
	// factory.
	struct Direct
	{
		// Used both as the key for the factory and as the error text of a failed run. It has to be
		// the name under which the class built by make is registered, or the two benchmarks would
		// compare different work. The rows pass string literals, so the pointer stays valid for
		// the whole program.
		const char* name;
		// A plain function pointer is enough because the lambdas stored here capture nothing, so
		// the direct route costs one indirect call on top of the construction. A null result means
		// that configure refused the properties.
		std::unique_ptr<Operation> (*make)(const Properties&);
	};

	// T needs a default constructor, a configure that takes Properties and gives a result usable
	// as a condition, and a base class Operation to which its pointer converts. The samplers meet
	// this too, which is why they can share the table with the operations. Each T gets its own
	// lambda, hence its own function address.
	template <typename T> Direct direct(const char* name)
	{
		// The return type is spelled out because the body yields a unique_ptr to T. Without it the
		// lambda would have that return type and would not convert to the pointer type of make.
		return {name, [](const Properties& p) -> std::unique_ptr<Operation>
		        {
			        auto operation = std::make_unique<T>();
			        // The condition is evaluated before the chosen branch, so configure has
			        // finished when the pointer is moved out. If it refuses, the object is still
			        // owned by the local and is destroyed on return.
			        return operation->configure(p) ? std::move(operation) : nullptr;
		        }};
	}

	// The row order matters only in that configurations() follows it: both benchmarks use one
	// index for both tables. A new row therefore needs no second entry elsewhere, but its name
	// must be known to the factory, because configurations() uses the created object straight
	// away.
	const std::vector<Direct>& directs()
	{
		// Built once, at the first call, and shared by reference afterwards, so calling directs()
		// inside the timed loops costs a check and no rebuilding.
		static const std::vector<Direct> table = {
		    direct<AddCenterBoxOperation>("AddCenterBox"),
		    direct<AddPixelwisePredictionChannelOperation>("AddPixelwisePredictionChannel"),
		    direct<AddPositionChannelOperation>("AddPositionChannel"),
		    direct<AddRandomNoiseOperation>("AddRandomNoise"),
		    direct<AddDegradedLabelAsChannelOperation>("AddDegradedLabelAsChannel"),
		    direct<AdjustShiftScaleOperation>("AdjustShiftScale"),
		    direct<ApplyTopDownFlagOperation>("ApplyTopDownFlag"),
		    direct<ApproximateToHigherResolutionOperation>("ApproximateToHigherResolution"),
		    direct<ArgMaxOperation>("ArgMax"),
		    direct<AxisFlipOperation>("AxisFlip"),
		    direct<AxisRotationOperation>("AxisRotation"),
		    direct<BakeDeformationOperation>("BakeDeformation"),
		    direct<BakePhotometricInterpretationOperation>("BakePhotometricInterpretation"),
		    direct<BakeTransformationOperation>("BakeTransformation"),
		    direct<BlobsFromKeypointsOperation>("BlobsFromKeypoints"),
		    direct<CheckDataOperation>("CheckData"),
		    direct<ClipOperation>("Clip"),
		    direct<ConvertSlicesToVolumeOperation>("ConvertSlicesToVolume"),
		    direct<ConvertToGrayOperation>("ConvertToGray"),
		    direct<ConvertVolumeToSlicesOperation>("ConvertVolumeToSlices"),
		    direct<ConvolutionalCRFOperation>("ConvolutionalCRF"),
		    direct<CopyOperation>("Copy"),
		    direct<CropOperation>("Crop"),
		    direct<CropAroundLabelMapOperation>("CropAroundLabelMap"),
		    direct<CutOutOperation>("CutOut"),
		    direct<DeformationOperation>("Deformation"),
		    direct<EnsureExplicitMaskOperation>("EnsureExplicitMask"),
		    direct<EnsureOneToOneMatrixMappingOperation>("EnsureOneToOneMatrixMapping"),
		    direct<ExtractRandomSubsetOperation>("ExtractRandomSubset"),
		    direct<ExtractSubsetOperation>("ExtractSubset"),
		    direct<GammaCorrectionOperation>("GammaCorrection"),
		    direct<GenerateRandomKeypointsOperation>("GenerateRandomKeypoints"),
		    direct<HighPassOperation>("HighPass"),
		    direct<ImageMathOperation>("ImageMath"),
		    direct<ImageMattingOperation>("ImageMatting"),
		    direct<InverseOperation>("Inverse"),
		    direct<InvertOperation>("Invert"),
		    direct<KeepLargestComponentOperation>("KeepLargestComponent"),
		    direct<KeypointsFromBlobsOperation>("KeypointsFromBlobs"),
		    direct<ForegroundGuidedLabelUpsamplingOperation>("ForegroundGuidedLabelUpsampling"),
		    direct<LinearIntensityMappingOperation>("LinearIntensityMapping"),
		    direct<MRIBiasFieldCorrectionOperation>("MRIBiasFieldCorrection"),
		    direct<MRIBiasFieldGenerationOperation>("MRIBiasFieldGeneration"),
		    direct<MakeFloatOperation>("MakeFloat"),
		    direct<MarkAsTargetOperation>("MarkAsTarget"),
		    direct<MergeAsChannelsOperation>("MergeAsChannels"),
		    direct<MorphologicalFilterOperation>("MorphologicalFilter"),
		    direct<ConcatenateNeighboringFramesToChannelsOperation>("ConcatenateNeighboringFramesToChannels"),
		    direct<NormalizeMADOperation>("NormalizeMAD"),
		    direct<NormalizeNormalOperation>("NormalizeNormal"),
		    direct<NormalizePercentileOperation>("NormalizePercentile"),
		    direct<NormalizeUniformOperation>("NormalizeUniform"),
		    direct<OneHotOperation>("OneHot"),
		    direct<PadOperation>("Pad"),
		    direct<PadDimsOperation>("PadDims"),
		    direct<PadDimsToNextMultipleOperation>("PadDimsToNextMultiple"),
		    direct<PolyCropOperation>("PolyCrop"),
		    direct<RandomAddDegradedLabelAsChannelOperation>("RandomAddDegradedLabelAsChannel"),
		    direct<RandomAddRandomNoiseOperation>("RandomAddRandomNoise"),
		    direct<RandomAxisFlipOperation>("RandomAxisFlip"),
		    direct<RandomAxisRotationOperation>("RandomAxisRotation"),
		    direct<RandomChoiceOperation>("RandomChoice"),
		    direct<RandomCropOperation>("RandomCrop"),
		    direct<RandomCropAroundLabelMapOperation>("RandomCropAroundLabelMap"),
		    direct<RandomCutOutOperation>("RandomCutOut"),
		    direct<RandomDeformationOperation>("RandomDeformation"),
		    direct<RandomGammaCorrectionOperation>("RandomGammaCorrection"),
		    direct<RandomImageFromLabelOperation>("RandomImageFromLabel"),
		    direct<RandomInvertOperation>("RandomInvert"),
		    direct<RandomKeypointJitterOperation>("RandomKeypointJitter"),
		    direct<RandomLinearIntensityMappingOperation>("RandomLinearIntensityMapping"),
		    direct<RandomMRIBiasFieldGenerationOperation>("RandomMRIBiasFieldGeneration"),
		    direct<RandomPolyCropOperation>("RandomPolyCrop"),
		    direct<RandomResolutionReductionOperation>("RandomResolutionReduction"),
		    direct<RandomRotationOperation>("RandomRotation"),
		    direct<RandomScalingOperation>("RandomScaling"),
		    direct<RandomSmoothOperation>("RandomSmooth"),
		    direct<RandomTemplateInpaintingOperation>("RandomTemplateInpainting"),
		    direct<RecombinePatchesOperation>("RecombinePatches"),
		    direct<RectifyRotationOperation>("RectifyRotation"),
		    direct<RemoveOperation>("Remove"),
		    direct<RemoveMaskOperation>("RemoveMask"),
		    direct<RenameOperation>("Rename"),
		    direct<ReplaceLabelsValuesOperation>("ReplaceLabelsValues"),
		    direct<ResampleOperation>("Resample"),
		    direct<ResampleDimsOperation>("ResampleDims"),
		    direct<ResampleKeepingAspectRatioOperation>("ResampleKeepingAspectRatio"),
		    direct<ResampleToInputOperation>("ResampleToInput"),
		    direct<ResolutionReductionOperation>("ResolutionReduction"),
		    direct<RotationOperation>("Rotation"),
		    direct<RunModelOperation>("RunModel"),
		    direct<ScalingOperation>("Scaling"),
		    direct<SelectChannelsOperation>("SelectChannels"),
		    direct<SetLabelModalityOperation>("SetLabelModality"),
		    direct<SetMatrixToIdentityOperation>("SetMatrixToIdentity"),
		    direct<SetSpacingOperation>("SetSpacing"),
		    direct<SigmoidOperation>("Sigmoid"),
		    direct<SmoothOperation>("Smooth"),
		    direct<SoftmaxOperation>("Softmax"),
		    direct<SplitIntoPatchesOperation>("SplitIntoPatches"),
		    direct<StandardizeImageAxesOperation>("StandardizeImageAxes"),
		    direct<SwapImageAndLabelsOperation>("SwapImageAndLabels"),
		    direct<SyncOperation>("Sync"),
		    direct<TanhOperation>("Tanh"),
		    direct<TemplateInpaintingOperation>("TemplateInpainting"),
		    direct<ThresholdOperation>("Threshold"),
		    direct<UndoPaddingOperation>("UndoPadding"),
		    direct<DefaultROISampler>("DefaultROISampler"),
		    direct<RandomROISampler>("RandomROISampler"),
		    direct<CenterROISampler>("CenterROISampler"),
		    direct<SplitROISampler>("SplitROISampler"),
		    direct<LabelROISampler>("LabelROISampler"),
		    direct<OrientedROISampler>("OrientedROISampler"),
		};
		return table;
	}

	/// Each operation's own configuration as created without properties: valid for every row but Inverse,
	/// which needs a target.
	const std::vector<Properties>& configurations()
	{
		// The lambda is called on the spot to fill a constant table once. Every row is created
		// through the factory here, which is work that must not fall into a measurement; both
		// benchmarks therefore ask for the table ahead of their loops.
		static const std::vector<Properties> table = []
		{
			std::vector<Properties> out;
			for (const Direct& d : directs())
			{
				// The created object is a temporary that lives to the end of this statement, long
				// enough for its configuration to be copied into p. Creation without properties
				// has to succeed for every row, Inverse included, since the result is dereferenced
				// at once.
				Properties p = getCppOperationFactory()->create(d.name, std::nullopt)->configuration();
				// The name is wrapped in a std::string to compare characters; comparing the two
				// pointers would compare addresses. The row is completed and not left out, because
				// a missing entry would shift the configuration of each later row by one.
				if (std::string(d.name) == "Inverse")
					p.setParam("target_identifier", std::string("pad"));
				// Exactly one entry is added per row, which keeps configs[i] belonging to
				// directs()[i].
				out.push_back(std::move(p));
			}
			return out;
		}();
		return table;
	}

	// One iteration covers the whole table, so the reported time is a sum over all classes.
	// Divided by the count that main prints, it gives the mean per class; a slow constructor in a
	// single row can dominate it.
	void BM_ConstructDirectly(benchmark::State& st)
	{
		// Fetched before the loop starts the clock. On the first use this call builds both tables,
		// which would otherwise be charged to the first iteration.
		const auto& configs = configurations();
		for (auto _ : st)
			for (size_t i = 0; i < directs().size(); ++i)
			{
				// The object is destroyed at the end of each turn, so the time includes
				// destruction as well as construction and configuration. The same holds in
				// BM_CreateByName, so it weighs on both sides of the ratio.
				auto made = directs()[i].make(configs[i]);
				// A refused configuration is reported under the name of its row, so that a
				// construction cut short is not taken for a fast one.
				if (!made)
					st.SkipWithError(directs()[i].name);
				// Nothing reads the object, so the compiler is told that it is used and may not
				// drop the work that made it.
				benchmark::DoNotOptimize(made);
			}
	}

	// Mirrors BM_ConstructDirectly step by step, with the same rows, properties, null check and
	// destruction. A change to one loop has to be made in the other, or the ratio would no longer
	// isolate the creation by name.
	void BM_CreateByName(benchmark::State& st)
	{
		// When a filter selects this benchmark alone, the tables are built here, still outside the
		// timed part.
		const auto& configs = configurations();
		// Looked up once ahead of the loop, so the access to the factory is not counted, only the
		// creation through it.
		const OperationFactory& factory = *getCppOperationFactory();
		for (auto _ : st)
			for (size_t i = 0; i < directs().size(); ++i)
			{
				// Here the properties are passed along, unlike in configurations(), so the factory
				// route has the same configuration to apply as the direct one.
				auto made = factory.create(directs()[i].name, configs[i]);
				if (!made)
					st.SkipWithError(directs()[i].name);
				benchmark::DoNotOptimize(made);
			}
	}
} // namespace

// UseRealTime makes wall time the measure and also appends "/real_time" to the benchmark's name.
// The ratio in main looks the results up under that longer name, so removing the call here means
// changing the string there.
BENCHMARK(BM_ConstructDirectly)->Unit(benchmark::kMicrosecond)->UseRealTime();
// This line only registers the function during static initialisation; its body runs later, from
// RunSpecifiedBenchmarks, when the plugin has been initialised.
BENCHMARK(BM_CreateByName)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Written out in place of BENCHMARK_MAIN because the plugin has to be set up before the run and a
// ratio printed after it.
int main(int argc, char** argv)
{
	// Takes the library's own flags, such as the benchmark filter, out of argc and argv before
	// anything is run.
	benchmark::Initialize(&argc, argv);
	// Set ahead of the plugin's initialisation, so that the level already applies while it
	// registers and later while the timed loops create objects; log output there would be measured
	// too.
	Log::setLevel(Log::Error);
	// Held for the whole run: the factories it fills are process-wide.
	static auto* plugin = new MLPlugin();
	// Has to precede the run: the first benchmark to start calls configurations(), which creates
	// each row by name.
	plugin->init();
	std::cout << directs().size() << " operations and samplers per iteration\n";
	// Declared outside the run because it is needed twice, first to receive the results and then
	// to form the ratio from them.
	Quorvane::Bench::RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	std::cout << "\nRatios\n";
	// Both names must match the reported ones to the letter, suffix included. The first is the
	// numerator, as in the title: 300 µs by name against 200 µs directly would be 1.5.
	reporter.printRatio("Creation by name / direct construction and configuration", "BM_CreateByName/real_time",
	                    "BM_ConstructDirectly/real_time", 1.2);
	benchmark::Shutdown();
	// The exit status is the same whatever the ratio turned out to be, so a script has to read the
	// printed figures.
	return 0;
}
