// The operation registration table: every operation and sampler the plug-in offers, under its registry name
// (the class name without "Operation"; samplers keep their full class name), in the catalogue's order.
// A new operation is one declaration and one row, placed where its name stands in the catalogue
// (tests/ml/registration/test_registration.cpp holds the full list and checks the order), and
// QV_OPERATION_REGISTRAR in its source: the table takes the registrars' addresses only, so it includes no
// operation header and compiles no creator.
#include "ml/registration/Registration.h"

#include "ml/framework/OperationRegistrar.h"

namespace Quorvane::ML
{
	// These declarations stay incomplete types in this source, which is enough because each class
	// serves only as a template argument of row<T>: nothing here creates one, asks its size or
	// calls a member. They stand in Quorvane::ML, outside Registration, because a class declared
	// in another namespace would be a different type, and its registrar would not be the one the
	// operation's own source provides. The list is alphabetical with capitals before small
	// letters, and its order has no effect; the order that counts is that of operationRows.
	class AddCenterBoxOperation;
	// Its row does not follow this alphabetical place: in the table it comes after AddRandomNoise.
	// A class's position here is therefore no guide to where its row belongs.
	class AddDegradedLabelAsChannelOperation;
	class AddPixelwisePredictionChannelOperation;
	class AddPositionChannelOperation;
	class AddRandomNoiseOperation;
	class AdjustShiftScaleOperation;
	class ApplyTopDownFlagOperation;
	class ApproximateToHigherResolutionOperation;
	class ArgMaxOperation;
	class AxisFlipOperation;
	class AxisRotationOperation;
	class BakeDeformationOperation;
	class BakePhotometricInterpretationOperation;
	class BakeTransformationOperation;
	class BlobsFromKeypointsOperation;
	// The samplers are mixed in here by alphabet, but their rows stand together at the end of the
	// table. They go through the same row<T> and the same factory as the operations, so a sampler
	// and an operation share one set of names. The kept suffix shows in the name: this class
	// registers as "CenterROISampler", while CropOperation registers as "Crop".
	class CenterROISampler;
	class CheckDataOperation;
	class ClipOperation;
	// Its row comes late, between MorphologicalFilter and NormalizeMAD, not among the names with
	// C.
	class ConcatenateNeighboringFramesToChannelsOperation;
	class ConvertSlicesToVolumeOperation;
	class ConvertToGrayOperation;
	class ConvertVolumeToSlicesOperation;
	class ConvolutionalCRFOperation;
	class CopyOperation;
	class CropAroundLabelMapOperation;
	class CropOperation;
	class CutOutOperation;
	class DefaultROISampler;
	class DeformationOperation;
	class EnsureExplicitMaskOperation;
	class EnsureOneToOneMatrixMappingOperation;
	class ExtractRandomSubsetOperation;
	class ExtractSubsetOperation;
	// Its row stands after KeypointsFromBlobs and before LinearIntensityMapping, not among the
	// names with F.
	class ForegroundGuidedLabelUpsamplingOperation;
	class GammaCorrectionOperation;
	class GenerateRandomKeypointsOperation;
	class HighPassOperation;
	class ImageMathOperation;
	class ImageMattingOperation;
	class InverseOperation;
	class InvertOperation;
	class KeepLargestComponentOperation;
	class KeypointsFromBlobsOperation;
	class LabelROISampler;
	class LinearIntensityMappingOperation;
	// Sorted before MakeFloatOperation because the capital R precedes the small a; the table keeps
	// the same order for these three names.
	class MRIBiasFieldCorrectionOperation;
	class MRIBiasFieldGenerationOperation;
	class MakeFloatOperation;
	class MarkAsTargetOperation;
	class MergeAsChannelsOperation;
	class MorphologicalFilterOperation;
	class NormalizeMADOperation;
	class NormalizeNormalOperation;
	class NormalizePercentileOperation;
	class NormalizeUniformOperation;
	class OneHotOperation;
	class OrientedROISampler;
	class PadDimsOperation;
	class PadDimsToNextMultipleOperation;
	class PadOperation;
	class PolyCropOperation;
	// A Random class is a type of its own with its own row, beside the row of the plain operation
	// where there is one: "AddDegradedLabelAsChannel" and "RandomAddDegradedLabelAsChannel" are
	// registered separately, and neither row brings in the other.
	class RandomAddDegradedLabelAsChannelOperation;
	class RandomAddRandomNoiseOperation;
	class RandomAxisFlipOperation;
	class RandomAxisRotationOperation;
	class RandomChoiceOperation;
	class RandomCropAroundLabelMapOperation;
	class RandomCropOperation;
	class RandomCutOutOperation;
	class RandomDeformationOperation;
	class RandomGammaCorrectionOperation;
	class RandomImageFromLabelOperation;
	class RandomInvertOperation;
	class RandomKeypointJitterOperation;
	class RandomLinearIntensityMappingOperation;
	class RandomMRIBiasFieldGenerationOperation;
	class RandomPolyCropOperation;
	class RandomROISampler;
	class RandomResolutionReductionOperation;
	class RandomRotationOperation;
	class RandomScalingOperation;
	class RandomSmoothOperation;
	class RandomTemplateInpaintingOperation;
	class RecombinePatchesOperation;
	class RectifyRotationOperation;
	class RemoveMaskOperation;
	class RemoveOperation;
	class RenameOperation;
	class ReplaceLabelsValuesOperation;
	class ResampleDimsOperation;
	class ResampleKeepingAspectRatioOperation;
	class ResampleOperation;
	class ResampleToInputOperation;
	class ResolutionReductionOperation;
	class RotationOperation;
	class RunModelOperation;
	class ScalingOperation;
	class SelectChannelsOperation;
	class SetLabelModalityOperation;
	class SetMatrixToIdentityOperation;
	class SetSpacingOperation;
	class SigmoidOperation;
	class SmoothOperation;
	class SoftmaxOperation;
	class SplitIntoPatchesOperation;
	class SplitROISampler;
	class StandardizeImageAxesOperation;
	class SwapImageAndLabelsOperation;
	class SyncOperation;
	class TanhOperation;
	class TemplateInpaintingOperation;
	class ThresholdOperation;
	class UndoPaddingOperation;
} // namespace Quorvane::ML

namespace Quorvane::ML::Registration
{
	namespace
	{
		// One table entry. The class appears only in which function the pointer holds, not in the
		// pointer's type, so rows of unrelated classes have one common type and can lie in a plain
		// array.
		struct OperationRow
		{
			// Points at a string literal, which lives as long as the program, so the row neither
			// owns nor copies it.
			const char* name;
			// Takes the factory as an argument instead of fetching it, which leaves
			// registerOperations to decide which factory each row goes to. The name is passed as a
			// std::string made from the literal for that one call, so the reference is valid only
			// until the registrar returns.
			void (*registrar)(OperationFactory&, const std::string&);
		};

		// Makes the row for T. The class cannot be deduced from the name, so it must be written
		// out: row<ClipOperation>("Clip") gives {"Clip", &registerOperation<ClipOperation>}. The
		// compiler does not compare the two, so a row copied for a new class needs both parts
		// changed. Being constexpr, it lets the table be filled with constants before any dynamic
		// initialisation runs, so the table does not depend on the order in which sources are
		// initialised.
		template <typename T> constexpr OperationRow row(const char* name)
		{
			// Taking the address makes the linker look for the registrar of exactly this T, so a
			// row needs that registrar to be linked into the program.
			return {name, &registerOperation<T>};
		}

		// The array takes its length from its rows, so a new row needs no count changed. Both
		// registerOperations and operationNames walk it from top to bottom, which makes this the
		// one place that fixes the names and their order. It is not strictly alphabetical, so
		// sorting it would change the listed order: Crop stands before CropAroundLabelMap, for
		// example, while the declarations above have them the other way round. Nothing here checks
		// for duplicates; a name written twice would be handed to the factory twice and listed
		// twice.
		const OperationRow operationRows[] = {
		    row<AddCenterBoxOperation>("AddCenterBox"),
		    row<AddPixelwisePredictionChannelOperation>("AddPixelwisePredictionChannel"),
		    row<AddPositionChannelOperation>("AddPositionChannel"),
		    row<AddRandomNoiseOperation>("AddRandomNoise"),
		    row<AddDegradedLabelAsChannelOperation>("AddDegradedLabelAsChannel"),
		    row<AdjustShiftScaleOperation>("AdjustShiftScale"),
		    row<ApplyTopDownFlagOperation>("ApplyTopDownFlag"),
		    row<ApproximateToHigherResolutionOperation>("ApproximateToHigherResolution"),
		    row<ArgMaxOperation>("ArgMax"),
		    row<AxisFlipOperation>("AxisFlip"),
		    row<AxisRotationOperation>("AxisRotation"),
		    row<BakeDeformationOperation>("BakeDeformation"),
		    row<BakePhotometricInterpretationOperation>("BakePhotometricInterpretation"),
		    row<BakeTransformationOperation>("BakeTransformation"),
		    row<BlobsFromKeypointsOperation>("BlobsFromKeypoints"),
		    row<CheckDataOperation>("CheckData"),
		    row<ClipOperation>("Clip"),
		    row<ConvertSlicesToVolumeOperation>("ConvertSlicesToVolume"),
		    row<ConvertToGrayOperation>("ConvertToGray"),
		    row<ConvertVolumeToSlicesOperation>("ConvertVolumeToSlices"),
		    row<ConvolutionalCRFOperation>("ConvolutionalCRF"),
		    row<CopyOperation>("Copy"),
		    row<CropOperation>("Crop"),
		    row<CropAroundLabelMapOperation>("CropAroundLabelMap"),
		    row<CutOutOperation>("CutOut"),
		    row<DeformationOperation>("Deformation"),
		    row<EnsureExplicitMaskOperation>("EnsureExplicitMask"),
		    row<EnsureOneToOneMatrixMappingOperation>("EnsureOneToOneMatrixMapping"),
		    row<ExtractRandomSubsetOperation>("ExtractRandomSubset"),
		    row<ExtractSubsetOperation>("ExtractSubset"),
		    row<GammaCorrectionOperation>("GammaCorrection"),
		    row<GenerateRandomKeypointsOperation>("GenerateRandomKeypoints"),
		    row<HighPassOperation>("HighPass"),
		    row<ImageMathOperation>("ImageMath"),
		    row<ImageMattingOperation>("ImageMatting"),
		    row<InverseOperation>("Inverse"),
		    row<InvertOperation>("Invert"),
		    row<KeepLargestComponentOperation>("KeepLargestComponent"),
		    row<KeypointsFromBlobsOperation>("KeypointsFromBlobs"),
		    row<ForegroundGuidedLabelUpsamplingOperation>("ForegroundGuidedLabelUpsampling"),
		    row<LinearIntensityMappingOperation>("LinearIntensityMapping"),
		    row<MRIBiasFieldCorrectionOperation>("MRIBiasFieldCorrection"),
		    row<MRIBiasFieldGenerationOperation>("MRIBiasFieldGeneration"),
		    row<MakeFloatOperation>("MakeFloat"),
		    row<MarkAsTargetOperation>("MarkAsTarget"),
		    row<MergeAsChannelsOperation>("MergeAsChannels"),
		    row<MorphologicalFilterOperation>("MorphologicalFilter"),
		    row<ConcatenateNeighboringFramesToChannelsOperation>("ConcatenateNeighboringFramesToChannels"),
		    row<NormalizeMADOperation>("NormalizeMAD"),
		    row<NormalizeNormalOperation>("NormalizeNormal"),
		    row<NormalizePercentileOperation>("NormalizePercentile"),
		    row<NormalizeUniformOperation>("NormalizeUniform"),
		    row<OneHotOperation>("OneHot"),
		    row<PadOperation>("Pad"),
		    row<PadDimsOperation>("PadDims"),
		    row<PadDimsToNextMultipleOperation>("PadDimsToNextMultiple"),
		    row<PolyCropOperation>("PolyCrop"),
		    row<RandomAddDegradedLabelAsChannelOperation>("RandomAddDegradedLabelAsChannel"),
		    row<RandomAddRandomNoiseOperation>("RandomAddRandomNoise"),
		    row<RandomAxisFlipOperation>("RandomAxisFlip"),
		    row<RandomAxisRotationOperation>("RandomAxisRotation"),
		    row<RandomChoiceOperation>("RandomChoice"),
		    row<RandomCropOperation>("RandomCrop"),
		    row<RandomCropAroundLabelMapOperation>("RandomCropAroundLabelMap"),
		    row<RandomCutOutOperation>("RandomCutOut"),
		    row<RandomDeformationOperation>("RandomDeformation"),
		    row<RandomGammaCorrectionOperation>("RandomGammaCorrection"),
		    row<RandomImageFromLabelOperation>("RandomImageFromLabel"),
		    row<RandomInvertOperation>("RandomInvert"),
		    row<RandomKeypointJitterOperation>("RandomKeypointJitter"),
		    row<RandomLinearIntensityMappingOperation>("RandomLinearIntensityMapping"),
		    row<RandomMRIBiasFieldGenerationOperation>("RandomMRIBiasFieldGeneration"),
		    row<RandomPolyCropOperation>("RandomPolyCrop"),
		    row<RandomResolutionReductionOperation>("RandomResolutionReduction"),
		    row<RandomRotationOperation>("RandomRotation"),
		    row<RandomScalingOperation>("RandomScaling"),
		    row<RandomSmoothOperation>("RandomSmooth"),
		    row<RandomTemplateInpaintingOperation>("RandomTemplateInpainting"),
		    row<RecombinePatchesOperation>("RecombinePatches"),
		    row<RectifyRotationOperation>("RectifyRotation"),
		    row<RemoveOperation>("Remove"),
		    row<RemoveMaskOperation>("RemoveMask"),
		    row<RenameOperation>("Rename"),
		    row<ReplaceLabelsValuesOperation>("ReplaceLabelsValues"),
		    row<ResampleOperation>("Resample"),
		    row<ResampleDimsOperation>("ResampleDims"),
		    row<ResampleKeepingAspectRatioOperation>("ResampleKeepingAspectRatio"),
		    row<ResampleToInputOperation>("ResampleToInput"),
		    row<ResolutionReductionOperation>("ResolutionReduction"),
		    row<RotationOperation>("Rotation"),
		    row<RunModelOperation>("RunModel"),
		    row<ScalingOperation>("Scaling"),
		    row<SelectChannelsOperation>("SelectChannels"),
		    row<SetLabelModalityOperation>("SetLabelModality"),
		    row<SetMatrixToIdentityOperation>("SetMatrixToIdentity"),
		    row<SetSpacingOperation>("SetSpacing"),
		    row<SigmoidOperation>("Sigmoid"),
		    row<SmoothOperation>("Smooth"),
		    row<SoftmaxOperation>("Softmax"),
		    row<SplitIntoPatchesOperation>("SplitIntoPatches"),
		    row<StandardizeImageAxesOperation>("StandardizeImageAxes"),
		    row<SwapImageAndLabelsOperation>("SwapImageAndLabels"),
		    row<SyncOperation>("Sync"),
		    row<TanhOperation>("Tanh"),
		    row<TemplateInpaintingOperation>("TemplateInpainting"),
		    row<ThresholdOperation>("Threshold"),
		    row<UndoPaddingOperation>("UndoPadding"),
		    // The samplers close the table, under their full class names.
		    row<DefaultROISampler>("DefaultROISampler"),
		    row<RandomROISampler>("RandomROISampler"),
		    row<CenterROISampler>("CenterROISampler"),
		    row<SplitROISampler>("SplitROISampler"),
		    row<LabelROISampler>("LabelROISampler"),
		    row<OrientedROISampler>("OrientedROISampler"),
		};
	} // namespace

	// Each registrar is called once, in table order, with the factory current at that moment. The
	// accessor's result is dereferenced without a test, so it must give a factory whenever this
	// runs.
	void registerOperations()
	{
		// The accessor is asked anew for every row: another plug-in may replace the factory meanwhile.
		for (const OperationRow& r : operationRows)
			r.registrar(*getCppOperationFactory(), r.name);
	}

	// Copies the names from the table without touching the factory, so it gives the same list
	// before and after registration. It tells what the table offers, not what the factory holds at
	// the moment.
	std::vector<std::string> operationNames()
	{
		std::vector<std::string> names;
		for (const OperationRow& r : operationRows)
			names.emplace_back(r.name);
		return names;
	}
} // namespace Quorvane::ML::Registration
