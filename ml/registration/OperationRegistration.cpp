// The operation registration table: every operation and sampler the plug-in offers, under its registry name
// (the class name without "Operation"; samplers keep their full class name), in the catalogue's order.
// A new operation is one include and one row, placed where its name stands in the catalogue
// (tests/ml/registration/test_registration.cpp holds the full list and checks the order).
#include "ml/registration/Registration.h"

#include "ml/framework/OperationFactory.h"
#include "ml/operations/channels/AddCenterBoxOperation.h"
#include "ml/operations/channels/AddPixelwisePredictionChannelOperation.h"
#include "ml/operations/channels/AddPositionChannelOperation.h"
#include "ml/operations/channels/ArgMaxOperation.h"
#include "ml/operations/channels/ImageMathOperation.h"
#include "ml/operations/channels/RunModelOperation.h"
#include "ml/operations/channels/SelectChannelsOperation.h"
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
#include "ml/operations/labels/AddDegradedLabelAsChannelOperation.h"
#include "ml/operations/labels/OneHotOperation.h"
#include "ml/framework/InverseOperation.h"
#include "ml/operations/channels/ConcatenateNeighboringFramesToChannelsOperation.h"
#include "ml/operations/channels/MergeAsChannelsOperation.h"
#include "ml/operations/fields/MarkAsTargetOperation.h"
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
#include "ml/operations/labels/MorphologicalFilterOperation.h"
#include "ml/operations/fields/CheckDataOperation.h"
#include "ml/operations/fields/CopyOperation.h"
#include "ml/operations/fields/ExtractSubsetOperation.h"
#include "ml/operations/fields/RemoveMaskOperation.h"
#include "ml/operations/fields/RemoveOperation.h"
#include "ml/operations/fields/RenameOperation.h"
#include "ml/operations/fields/SwapImageAndLabelsOperation.h"
#include "ml/operations/fields/SyncOperation.h"
#include "ml/operations/keypoints/BlobsFromKeypointsOperation.h"
#include "ml/operations/keypoints/GenerateRandomKeypointsOperation.h"
#include "ml/operations/keypoints/KeypointsFromBlobsOperation.h"
#include "ml/operations/labels/ConvolutionalCRFOperation.h"
#include "ml/operations/labels/CropAroundLabelMapOperation.h"
#include "ml/operations/labels/ImageMattingOperation.h"
#include "ml/operations/labels/ForegroundGuidedLabelUpsamplingOperation.h"
#include "ml/operations/labels/KeepLargestComponentOperation.h"
#include "ml/operations/labels/ReplaceLabelsValuesOperation.h"
#include "ml/operations/labels/SetLabelModalityOperation.h"
#include "ml/operations/random/ExtractRandomSubsetOperation.h"
#include "ml/operations/padding/PadDimsOperation.h"
#include "ml/operations/padding/PadDimsToNextMultipleOperation.h"
#include "ml/operations/padding/PadOperation.h"
#include "ml/operations/padding/UndoPaddingOperation.h"
#include "ml/operations/patches/RecombinePatchesOperation.h"
#include "ml/operations/patches/SplitIntoPatchesOperation.h"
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

namespace Quorvane::ML::Registration
{
	namespace
	{
		struct Row
		{
			const char* name;
			void (*registrar)(OperationFactory&, const std::string&);
		};

		template <typename T> constexpr Row row(const char* name)
		{
			return {name, &registerOperation<T>};
		}

		const Row rows[] = {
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

	void registerOperations()
	{
		// The accessor is asked anew for every row: another plug-in may replace the factory meanwhile.
		for (const Row& r : rows)
			r.registrar(*getCppOperationFactory(), r.name);
	}

	std::vector<std::string> operationNames()
	{
		std::vector<std::string> names;
		for (const Row& r : rows)
			names.emplace_back(r.name);
		return names;
	}
} // namespace Quorvane::ML::Registration
