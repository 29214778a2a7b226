// Every operation and sampler created by name holds the values its registration row constructs it with, and
// configures from properties: one row per registered name, in registration order.
#include "ml/fixtures/PluginTestUtils.h"
#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "ml/framework/OperationFactory.h"
#include "ml/registration/Registration.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::ML;

namespace
{
	// One line of the table the tests run over. In the Clip row, the operation must be constructed
	// with min 0 and max 1, and must take max 2 from properties while min stays 0. The members are
	// plain C strings, so comparisons need a std::string on one side; two pointers would compare
	// addresses. An empty pair for the changed key value-initialises to null pointers, and the
	// tests check its first member before using it. Some rows that do have values, such as Copy
	// and ImageMath, leave that pair empty too.
	struct Row
	{
		// The name the factory and the registration use. It cannot be derived from the operation's
		// own name: the samplers have the same name in both places, most operations add
		// "Operation", and RandomTemplateInpainting creates an operation that calls itself
		// TemplateInpaintingOperation.
		const char* name;
		/// The operation's own name (the class name; two rows keep names of their own).
		const char* operation;
		/// The constructor's values, as the configuration writes them.
		std::vector<std::pair<const char*, const char*>> values;
		/// One key set to another valid value when created with properties; none for rows without arguments.
		std::pair<const char*, const char*> changed;
	};

	// Values as the configuration writes them: vectors and lists separated by blanks, point lists in brackets,
	// enumerations by name, unset optionals empty. RandomMRIBiasFieldGeneration's lower amplitude bound is the
	// single-precision 0.2 its constructor takes, widened.
	const Row Rows[] = {
	    {"AddCenterBox", "AddCenterBoxOperation", {{"box_half_width", "0"}}, {"box_half_width", "3"}},
	    {"AddPixelwisePredictionChannel", "AddPixelwisePredictionAsChannelOperation", {{"config_path", ""}}, {}},
	    {"AddPositionChannel", "AddPositionChannelOperation", {}, {}},
	    {"AddRandomNoise", "AddRandomNoiseOperation", {{"type", "uniform"}, {"intensity", "0"}, {"probability", "1"}}, {"intensity", "0.5"}},
	    {"AddDegradedLabelAsChannel", "AddDegradedLabelAsChannelOperation", {{"blob_radius", "5"}, {"invert", "false"}, {"blob_coordinates", "[]"}, {"only_positive", "false"}, {"label_dilation", "0"}}, {"invert", "true"}},
	    {"AdjustShiftScale", "AdjustShiftScaleOperation", {{"shift", "0"}, {"scale", "1"}}, {"scale", "2"}},
	    {"ApplyTopDownFlag", "ApplyTopDownFlagOperation", {{"axes", "y"}}, {}},
	    {"ApproximateToHigherResolution", "ApproximateToHigherResolutionOperation", {{"epsilon", "1"}}, {"epsilon", "0.5"}},
	    {"ArgMax", "ArgMaxOperation", {{"selected_channels", ""}, {"background_threshold", ""}}, {"background_threshold", "0.5"}},
	    {"AxisFlip", "AxisFlipOperation", {{"axes", ""}}, {"axes", "x"}},
	    {"AxisRotation", "AxisRotationOperation", {{"axes", ""}, {"angles", ""}}, {}},
	    {"BakeDeformation", "BakeDeformationOperation", {{"adjust_size", "true"}}, {"adjust_size", "false"}},
	    {"BakePhotometricInterpretation", "BakePhotometricInterpretationOperation", {}, {}},
	    {"BakeTransformation", "BakeTransformationOperation", {{"padding_mode", "Zero"}}, {}},
	    {"BlobsFromKeypoints", "BlobsFromKeypointsOperation", {{"blob_radius", "5"}, {"image_field_name", "data"}, {"blobs_field_name", "label"}, {"label_map_mode", "false"}, {"sharp_blobs", "false"}, {"blob_radius_units", "MM"}}, {"sharp_blobs", "true"}},
	    {"CheckData", "CheckDataOperation", {{"num_dimensions", "0"}, {"num_images", "0"}, {"num_channels", "0"}, {"data_type", ""}, {"dimensions", "0 0 0"}, {"spacing", "0 0 0"}, {"label_match_input", "false"}, {"label_type", ""}, {"label_values", ""}, {"label_dimensions", "0 0 0"}, {"label_channels", "0"}, {"check_rotation_matrix", "false"}, {"check_deformation", "false"}, {"check_shift_scale", "false"}, {"fail_on_error", "true"}, {"save_path_on_error", ""}, {"check_label_values_are_subset", "false"}}, {"num_channels", "2"}},
	    {"Clip", "ClipOperation", {{"min", "0"}, {"max", "1"}}, {"max", "2"}},
	    {"ConvertSlicesToVolume", "ConvertSlicesToVolumeOperation", {{"axis", "z"}}, {"axis", "y"}},
	    {"ConvertToGray", "ConvertToGrayOperation", {}, {}},
	    {"ConvertVolumeToSlices", "ConvertVolumeToSlicesOperation", {{"axis", "z"}}, {"axis", "x"}},
	    {"ConvolutionalCRF", "ConvolutionalCRFOperation", {{"adaptiveness", "0.5"}, {"smooth_weight", "0.15"}, {"radius", "5"}, {"downsampling", "2"}}, {"radius", "3"}},
	    {"Copy", "CopyOperation", {{"source", ""}, {"target", ""}}, {}},
	    {"Crop", "CropOperation", {{"size", "0 0 0"}, {"offset", "0 0 0"}}, {"size", "4 4 1"}},
	    {"CropAroundLabelMap", "CropAroundLabelMapOperation", {{"label_values", "1"}, {"margin", "1"}, {"reorder", "false"}}, {"margin", "2"}},
	    {"CutOut", "CutOutOperation", {{"size", "[[1, 1, 1]]"}, {"offset", "[[0, 0, 0]]"}, {"fill_value", "0"}, {"size_units", "MM"}, {"offset_units", "Voxel"}}, {"fill_value", "2"}},
	    {"Deformation", "DeformationOperation", {{"num_subdivisions", "1 1 1"}, {"displacements", "[[0, 0, 0], [0, 0, 0], [0, 0, 0], [0, 0, 0], [0, 0, 0], [0, 0, 0], [0, 0, 0], [0, 0, 0]]"}, {"padding_mode", "Zero"}, {"adjust_size", "false"}}, {"adjust_size", "true"}},
	    {"EnsureExplicitMask", "EnsureExplicitMaskOperation", {}, {}},
	    {"EnsureOneToOneMatrixMapping", "EnsureOneToOneMatrixMappingOperation", {}, {}},
	    {"ExtractRandomSubset", "ExtractRandomSubsetOperation", {{"subset_size", "1"}, {"keep_order", "false"}, {"probability", "1"}}, {"subset_size", "2"}},
	    {"ExtractSubset", "ExtractSubsetOperation", {{"subset", "0"}}, {"subset", "1"}},
	    {"GammaCorrection", "GammaCorrectionOperation", {{"gamma", "1"}}, {"gamma", "2"}},
	    {"GenerateRandomKeypoints", "GenerateRandomKeypointsOperation", {{"num_points", "1"}, {"num_channels", "1"}, {"sample_from_label", "false"}, {"output_field_name", "keypoints"}}, {"num_points", "3"}},
	    {"HighPass", "HighPassOperation", {{"half_kernel_size", "1"}}, {"half_kernel_size", "2"}},
	    {"ImageMath", "ImageMathOperation", {{"formula", ""}, {"meta_data_from", ""}}, {}},
	    {"ImageMatting", "ImageMattingOperation", {{"img_size", "0"}, {"kernel_size", "101"}, {"epsilon", "0.01"}, {"num_iters", "1"}}, {"num_iters", "2"}},
	    {"Inverse", "InverseOperation", {{"target_identifier", ""}}, {"target_identifier", "pad"}},
	    {"Invert", "InvertOperation", {}, {}},
	    {"KeepLargestComponent", "KeepLargestComponentOperation", {{"max_number_components", "1"}, {"min_component_size", "-1"}, {"max_component_size", "-1"}, {"threshold", "0.5"}}, {"max_number_components", "2"}},
	    {"KeypointsFromBlobs", "KeypointsFromBlobsOperation", {{"keypoints_field_name", "keypoints"}, {"keypoint_extraction_mode", "0"}, {"blob_intensity_cutoff", "0.02"}, {"min_cluster_distance", "10"}, {"min_cluster_weight", "0.1"}, {"max_internal_clusters", "1000"}, {"run_smoothing", "false"}, {"smoothing_half_kernel", "2"}, {"run_intensity_based_refinement", "false"}, {"apply_to", ""}}, {"run_smoothing", "true"}},
	    {"ForegroundGuidedLabelUpsampling", "ForegroundGuidedLabelUpsamplingOperation", {{"apply_to", "highResSigmoid lowResSoftmax"}, {"output_field", ""}, {"remove_fields", "true"}, {"apply_sigmoid", "true"}, {"guidance_weight", "1"}, {"boundary_refinement_max_iter", "3"}, {"boundary_refinement_smooth", "1"}, {"boundary_refinement_add_only", ""}}, {"guidance_weight", "0.5"}},
	    {"LinearIntensityMapping", "LinearIntensityMappingOperation", {{"factor", "1"}, {"bias", "0"}}, {"bias", "2"}},
	    {"MRIBiasFieldCorrection", "MRIBiasFieldCorrectionOperation", {{"iterations", "1"}, {"config_path", "GENERIC3D"}, {"field_smoothing_half_kernel", "-1"}, {"preserve_mean_intensity", "true"}, {"output_is_field", "false"}, {"field_dimensions", "0 0 0"}}, {"iterations", "2"}},
	    {"MRIBiasFieldGeneration", "MRIBiasFieldGenerationOperation", {{"length_scale_mm", "100"}, {"field_amplitude", "0.4"}, {"center", "0.25 0.25 0.25"}, {"distance_scaling", "1 1 1"}, {"invert_field", "false"}, {"output_is_field", "false"}}, {"field_amplitude", "0.5"}},
	    {"MakeFloat", "MakeFloatOperation", {}, {}},
	    {"MarkAsTarget", "MarkAsTargetOperation", {{"apply_to", ""}}, {"apply_to", "label"}},
	    {"MergeAsChannels", "MergeAsChannelsOperation", {{"apply_to", ""}, {"output_field", ""}, {"remove_fields", "true"}}, {"remove_fields", "false"}},
	    {"MorphologicalFilter", "MorphologicalFilterOperation", {{"mode", "dilation"}, {"op_size", "1"}, {"use_l1_distance", "true"}}, {"mode", "erosion"}},
	    {"ConcatenateNeighboringFramesToChannels", "ConcatenateNeighboringFramesToChannelsOperation", {{"radius", "0"}, {"reduction_mode", "none"}, {"same_padding", "true"}}, {"radius", "1"}},
	    {"NormalizeMAD", "NormalizeMADOperation", {{"selected_channels", ""}}, {}},
	    {"NormalizeNormal", "NormalizeNormalOperation", {{"keep_background", "false"}, {"background_value", "0"}}, {"keep_background", "true"}},
	    {"NormalizePercentile", "NormalizePercentileOperation", {{"min_percentile", "0"}, {"max_percentile", "1"}, {"clamp_values", "false"}, {"ignore_zeros", "false"}}, {"max_percentile", "0.98"}},
	    {"NormalizeUniform", "NormalizeUniformOperation", {{"min", "0"}, {"max", "1"}}, {"max", "2"}},
	    {"OneHot", "OneHotOperation", {{"num_channels", "2"}, {"encode_background", "true"}, {"to_ubyte", "false"}}, {"num_channels", "3"}},
	    {"Pad", "PadOperation", {{"pad_size_x", "0 0"}, {"pad_size_y", "0 0"}, {"pad_size_z", "0 0"}, {"padding_mode", "Mirror"}, {"padding_value", ""}, {"label_padding_mode", ""}, {"label_padding_value", ""}, {"allow_dimension_change", "true"}}, {"pad_size_x", "1 2"}},
	    {"PadDims", "PadDimsOperation", {{"target_dims", "1 1 1"}, {"padding_mode", "Mirror"}, {"padding_value", ""}, {"label_padding_mode", ""}, {"label_padding_value", ""}, {"allow_dimension_change", "true"}}, {"target_dims", "8 8 1"}},
	    {"PadDimsToNextMultiple", "PadDimsToNextMultipleOperation", {{"dimension_divisor", "1 1 1"}, {"padding_mode", "Mirror"}, {"padding_value", ""}, {"label_padding_mode", ""}, {"label_padding_value", ""}, {"allow_dimension_change", "true"}}, {"dimension_divisor", "4 4 1"}},
	    {"PolyCrop", "PolyCropOperation", {{"points", "[]"}}, {}},
	    {"RandomAddDegradedLabelAsChannel", "RandomAddDegradedLabelAsChannelOperation", {{"blob_radius", "5"}, {"probability_no_blobs", "0.1"}, {"probability_invert", "0"}, {"mean_num_blobs", "100"}, {"only_positive", "false"}, {"dilation_range", "0 0"}, {"probability", "1"}}, {"mean_num_blobs", "50"}},
	    {"RandomAddRandomNoise", "RandomAddRandomNoiseOperation", {{"type", "uniform"}, {"intensity_range", "0 0"}, {"probability", "1"}}, {"probability", "0.5"}},
	    {"RandomAxisFlip", "RandomAxisFlipOperation", {{"axes", ""}, {"probability", "1"}}, {"probability", "0.5"}},
	    {"RandomAxisRotation", "RandomAxisRotationOperation", {{"axes", ""}, {"probability", "1"}}, {"probability", "0.5"}},
	    {"RandomChoice", "RandomChoiceOperation", {{"operation_weights", ""}}, {}},
	    {"RandomCrop", "RandomCropOperation", {{"crop_range", "0 0 0"}, {"probability", "1"}}, {"crop_range", "0.5 0.5 0"}},
	    {"RandomCropAroundLabelMap", "RandomCropAroundLabelMapOperation", {{"margin", "1"}, {"reorder", "false"}, {"probability", "1"}}, {"margin", "2"}},
	    {"RandomCutOut", "RandomCutOutOperation", {{"cutout_size_lower", "0 0 0"}, {"cutout_size_upper", "0 0 0"}, {"cutout_value_range", "0 0"}, {"cutout_number_range", "0 0"}, {"cutout_size_units", "MM"}, {"probability", "1"}}, {"probability", "0.5"}},
	    {"RandomDeformation", "RandomDeformationOperation", {{"num_subdivisions", "1 1 1"}, {"max_abs_displacement", "1"}, {"padding_mode", "Zero"}, {"probability", "1"}, {"adjust_size", "false"}}, {"max_abs_displacement", "2"}},
	    {"RandomGammaCorrection", "RandomGammaCorrectionOperation", {{"random_range", "0"}, {"probability", "1"}}, {"random_range", "0.5"}},
	    {"RandomImageFromLabel", "RandomImageFromLabelOperation", {{"mean_range", "-1 1"}, {"standard_dev_range", "0 1"}, {"output_field", "ImageFromLabel"}}, {"output_field", "synthetic"}},
	    {"RandomInvert", "RandomInvertOperation", {{"probability", "0.5"}}, {"probability", "1"}},
	    {"RandomKeypointJitter", "RandomKeypointJitterOperation", {{"offset_std_dev", "1"}}, {"offset_std_dev", "2"}},
	    {"RandomLinearIntensityMapping", "RandomLinearIntensityMappingOperation", {{"random_range", "0"}, {"probability", "1"}}, {"random_range", "0.5"}},
	    {"RandomMRIBiasFieldGeneration", "RandomMRIBiasFieldGenerationOperation", {{"center_beta_dist_params", "1 1"}, {"field_amplitude_random_range", "0.20000000298023224 0.5"}, {"length_scale_mm_random_range", "50 400"}, {"distance_scaling_random_range", "0.5 1"}, {"invert_probability", "0"}, {"output_is_field", "false"}, {"probability", "1"}}, {"invert_probability", "0.5"}},
	    {"RandomPolyCrop", "RandomPolyCropOperation", {{"number_range", "5 10"}, {"min_radius", "1"}, {"probability", "1"}}, {"min_radius", "1.5"}},
	    {"RandomResolutionReduction", "RandomResolutionReductionOperation", {{"max_spacing", "0 0 0"}, {"probability", "1"}}, {"max_spacing", "2 2 2"}},
	    {"RandomRotation", "RandomRotationOperation", {{"angles_range", "0 0 0"}, {"adjust_size", "false"}, {"apply_now", "true"}, {"probability", "1"}}, {"angles_range", "10 0 0"}},
	    {"RandomScaling", "RandomScalingOperation", {{"scales_range", "0.5 0.5 0.5"}, {"log_scales_range", "2 2 2"}, {"log_parametrization", "false"}, {"apply_now", "true"}, {"probability", "1"}}, {"log_parametrization", "true"}},
	    {"RandomSmooth", "RandomSmoothOperation", {{"half_kernel_bounds", "1 1"}, {"kernel_size_in_mm", "false"}, {"isotropic", "true"}, {"probability", "1"}}, {"half_kernel_bounds", "1 2"}},
	    {"RandomTemplateInpainting", "TemplateInpaintingOperation", {{"template_paths", ""}, {"rotation_range", "0 0 0"}, {"translation_range", "0 0 0"}, {"template_mult_factor_range", "1 1"}, {"add_values_to_existing", "false"}, {"probability", "1"}}, {"probability", "0.5"}},
	    {"RecombinePatches", "RecombinePatchesOperation", {{"mode", "Default"}, {"device", "GPUIfOpenGl"}}, {}},
	    {"RectifyRotation", "RectifyRotationOperation", {}, {}},
	    {"Remove", "RemoveOperation", {{"apply_to", ""}}, {"apply_to", "label"}},
	    {"RemoveMask", "RemoveMaskOperation", {}, {}},
	    {"Rename", "RenameOperation", {{"source", ""}, {"target", ""}, {"throw_error_on_missing_source", "true"}, {"throw_error_on_existing_target", "true"}}, {"throw_error_on_missing_source", "false"}},
	    {"ReplaceLabelsValues", "ReplaceLabelsValuesOperation", {{"old_values", ""}, {"new_values", ""}, {"update_labelsdatacomponent", "true"}, {"default_value", ""}}, {"update_labelsdatacomponent", "false"}},
	    {"Resample", "ResampleOperation", {{"resolution", "1 1 1"}, {"preserve_extent", "true"}}, {"resolution", "2 2 2"}},
	    {"ResampleDims", "ResampleDimsOperation", {{"target_dims", "1 1 1"}}, {"target_dims", "8 8 1"}},
	    {"ResampleKeepingAspectRatio", "ResampleKeepingAspectRatioOperation", {{"keep_aspect_ratio_wrt", ""}, {"target_dim_x", "1"}, {"target_dim_y", "1"}, {"target_dim_z", "1"}}, {"target_dim_x", "8"}},
	    {"ResampleToInput", "ResampleToInputOperation", {}, {}},
	    {"ResolutionReduction", "ResolutionReductionOperation", {{"target_spacing", "1 1 1"}}, {"target_spacing", "2 2 2"}},
	    {"Rotation", "RotationOperation", {{"angles", "0 0 0"}, {"adjust_size", "false"}, {"apply_now", "true"}}, {"angles", "0 0 90"}},
	    {"RunModel", "RunModelOperation", {{"config_path", ""}}, {}},
	    {"Scaling", "ScalingOperation", {{"scales", "1 1 1"}, {"apply_now", "true"}}, {"scales", "2 2 2"}},
	    {"SelectChannels", "SelectChannelsOperation", {{"selected_channels", ""}}, {"selected_channels", "1"}},
	    {"SetLabelModality", "SetLabelModalityOperation", {{"label_names", ""}}, {}},
	    {"SetMatrixToIdentity", "SetMatrixToIdentityOperation", {}, {}},
	    {"SetSpacing", "SetSpacingOperation", {{"spacing", "1 1 1"}}, {"spacing", "2 2 2"}},
	    {"Sigmoid", "SigmoidOperation", {{"scale", "1"}}, {"scale", "2"}},
	    {"Smooth", "SmoothOperation", {{"half_kernel_size", "1 1 1"}, {"kernel_size_in_mm", "false"}}, {"kernel_size_in_mm", "true"}},
	    {"Softmax", "SoftmaxOperation", {}, {}},
	    {"SplitIntoPatches", "SplitIntoPatchesOperation", {{"patch_size", "1 1 1"}, {"patch_step_size", "0.8"}, {"padding_mode", "Mirror"}}, {"patch_size", "8 8 1"}},
	    {"StandardizeImageAxes", "StandardizeImageAxesOperation", {{"coordinate_system", "LPS"}}, {"coordinate_system", "RAS"}},
	    {"SwapImageAndLabels", "SwapImageAndLabelsOperation", {}, {}},
	    {"Sync", "SyncOperation", {}, {}},
	    {"Tanh", "TanhOperation", {{"scale", "1"}}, {"scale", "2"}},
	    {"TemplateInpainting", "TemplateInpainingOperation", {{"template_path", ""}, {"template_rotation", "0 0 0"}, {"template_translation", "0 0 0"}, {"add_values_to_existing", "false"}, {"template_mult_factor", "1"}}, {"template_mult_factor", "2"}},
	    {"Threshold", "ThresholdOperation", {{"value", "0"}, {"to_ubyte", "false"}}, {"value", "0.5"}},
	    {"UndoPadding", "UndoPaddingOperation", {{"target_identifier", ""}}, {"target_identifier", "pad"}},
	    {"DefaultROISampler", "DefaultROISampler", {{"padding_mode", "Clamp"}, {"label_padding_mode", "Clamp"}, {"dimension_divisor", "1"}}, {"dimension_divisor", "8"}},
	    {"RandomROISampler", "RandomROISampler", {{"padding_mode", "Clamp"}, {"label_padding_mode", "Clamp"}, {"roi_size", "1 1 1"}}, {"roi_size", "8 8 1"}},
	    {"CenterROISampler", "CenterROISampler", {{"padding_mode", "Clamp"}, {"label_padding_mode", "Clamp"}, {"roi_size", "1 1 1"}}, {"roi_size", "8 8 1"}},
	    {"SplitROISampler", "SplitROISampler", {{"patch_step_size", "0.8"}, {"extract_all_patches", "false"}, {"allow_dimension_change", "true"}}, {"patch_step_size", "0.5"}},
	    {"LabelROISampler", "LabelROISampler", {{"padding_mode", "Clamp"}, {"label_padding_mode", "Clamp"}, {"roi_size", "1 1 1"}, {"labels_values", ""}, {"sample_boundaries_only", "false"}, {"fallback_to_random", "true"}}, {"labels_values", "1"}},
	    {"OrientedROISampler", "OrientedROISampler", {{"roi_size", "1 1 1"}, {"roi_spacing", "1 1 1"}, {"num_samples", "1"}, {"random_rotation_range", "0 0 0"}, {"random_flipping_probability", "0 0 0"}, {"random_shearing_range", "0 0 0"}, {"random_scaling_range", "0 0 0"}, {"random_jitter_range", "0 0 0"}, {"sample_from_labels_proportion", "0"}, {"avoid_borders", "false"}, {"align_crop", "false"}, {"random_scaling_logarithmic", "false"}, {"random_rotation_probability", "1"}, {"random_shearing_probability", "1"}, {"random_scaling_probability", "1"}, {"y_axis_down", "false"}, {"squeeze", "false"}}, {"num_samples", "4"}},
	};
} // namespace

// Keeps the table complete for the other tests, two of which loop over it and would silently pass
// over a registered name without a row. Whoever registers an operation has to add its row at the
// matching place.
TEST(ConstructionValues, EveryRowCoversTheRegisteredNamesInOrder)
{
	// The plugin is initialised first because this test asks the registration directly and does
	// not go through registeredOperations(), as the other tests do.
	ML::TestSupport::initialisedPlugin();
	// Strings and not the table's pointers, so that the comparison below goes by text.
	std::vector<std::string> names;
	for (const Row& row : Rows)
		names.emplace_back(row.name);
	// Comparing whole vectors fails on a missing name, a surplus one, a double one or a different
	// order, and prints both lists.
	EXPECT_EQ(names, Registration::operationNames());
}

// Creates an operation twice per row: once without properties to read its constructed values, then
// from those same values with one key changed. This ties together three things that have to agree:
// the constructor arguments in the registration, what configuration() writes, and what configuring
// reads back.
TEST(ConstructionValues, CreatedWithoutPropertiesEachHoldsItsRowAndWithPropertiesConfigures)
{
	// One factory serves all rows, so an operation made for one row must not depend on those made
	// before it.
	OperationFactory& factory = ML::TestSupport::registeredOperations();
	for (const Row& row : Rows)
	{
		// Adds the row's name to failures reported below, which would otherwise show only the key.
		// It lasts until the end of the iteration.
		SCOPED_TRACE(row.name);
		// nullopt means that no configuration takes place, so the constructor's values remain. An
		// empty Properties object is something else: it is configured, and fails where a required
		// key is missing, as the ResampleDims case further down shows.
		const std::unique_ptr<Operation> made = factory.create(row.name, std::nullopt);
		// The pointer is used right after, so a null ends the test here. Rows after the failing
		// one are then not checked in this run.
		ASSERT_NE(made, nullptr);
		EXPECT_EQ(made->name(), row.operation);
		// Written out by the operation itself, and used below both as the thing to check and as
		// the input of the second creation.
		const Properties defaults = made->configuration();
		// Only the keys listed in the row are compared. For a row without values, such as Softmax,
		// this leaves the check of the name.
		for (const auto& [key, text] : row.values)
		{
			// Many rows expect an empty text, for example both keys of ArgMax, so the presence of
			// the key is checked on its own and not inferred from the text.
			EXPECT_TRUE(defaults.contains(key)) << key;
			// Texts are compared, not numbers, so the table has to use the exact spelling:
			// 0.20000000298023224 in the bias field row would not match a plain 0.2.
			EXPECT_EQ(defaults.paramText(key), text) << key;
		}

		// Configured from its own configuration with one key changed: that key takes the new value, the rest stay.
		Properties given = defaults;
		// The copy is changed and the defaults stay as they were for the comparison below. Rows
		// without a changed key are configured with their own values, which still tests that what
		// an operation writes can be read back.
		if (row.changed.first)
			given.setParam(row.changed.first, std::string(row.changed.second));
		const std::unique_ptr<Operation> configured = factory.create(row.name, given);
		// Also shows that the constructed values, with the one change, form a valid configuration
		// for this operation.
		ASSERT_NE(configured, nullptr);
		const Properties written = configured->configuration();
		// Goes over the keys the operation wrote, not those of the row, so a key the table does
		// not list must survive the round trip too. The changed key is only checked if it is among
		// them, so it should be one of the row's values.
		for (const std::string& key : defaults.paramNames())
		{
			// The null check has to come first, because comparing a string with a null pointer is
			// undefined behaviour.
			const bool isChanged = row.changed.first && key == row.changed.first;
			// For Clip, max must read "2" and min still "0". A changed value should be spelled the
			// way the operation writes it, since "2.0" would come back as a different text.
			EXPECT_EQ(written.paramText(key), isChanged ? row.changed.second : defaults.paramText(key)) << key;
		}
	}
}

// A failed configuration must give no operation and leave exactly one record under the category of
// the operation's class, so that the log tells which class refused its properties.
TEST(ConstructionValues, FailedConfigurationsLogUnderTheClassCategory)
{
	OperationFactory& factory = ML::TestSupport::registeredOperations();
	Properties steps;
	// The table configures the same key with 0.8 and 0.5. The value 1.5 is the one expected to be
	// refused.
	steps.setParam("patch_step_size", 1.5);
	// A null message stands for a text that is not fixed word for word: the test then only looks
	// for the name of the key. The categories are type names in the mangled form of the Itanium
	// C++ ABI, each part led by its length, such as 21 for ResampleDimsOperation and 15 for
	// SplitROISampler. Renaming a class or its namespace changes them.
	const struct
	{
		const char* name;
		Properties properties;
		const char* category;
		const char* message;
	} cases[] = {
	    // An engaged but empty set is configured, and the required key is missing.
	    {"ResampleDims", Properties(), "N8Quorvane2ML21ResampleDimsOperationE", "Failed to configure operation with the given properties: Missing required configure parameter 'target_dims'"},
	    {"SplitROISampler", steps, "N8Quorvane2ML15SplitROISamplerE", nullptr},
	};
	for (const auto& c : cases)
	{
		// Opened inside the loop and before the creation, so it holds the records of this case
		// only.
		Log::ScopedCapture capture;
		// The factory reports the failure through a null result and the log, and not through an
		// exception.
		EXPECT_EQ(factory.create(c.name, c.properties), nullptr) << c.name;
		// Other parts may log about the same failure under categories of their own. Those records
		// are left aside, so only the ones of the class are counted.
		std::vector<Log::Entry> underClass;
		for (const Log::Entry& e : capture->entries())
			if (e.category == c.category)
				underClass.push_back(e);
		// Exactly one: none would hide the cause, and two would report it twice. Being an ASSERT,
		// it also protects the access to the first element below.
		ASSERT_EQ(underClass.size(), 1u) << c.name;
		EXPECT_EQ(underClass[0].level, Log::Error);
		// Passing the null message on to the comparison would not work, so the two kinds of cases
		// part here.
		if (c.message)
			EXPECT_EQ(underClass[0].message, c.message);
		else
			EXPECT_NE(underClass[0].message.find("patch_step_size"), std::string::npos) << underClass[0].message;
	}
}

// Checks the descriptions against real behaviour in both directions: a configuration with only the
// required keys must succeed, and taking away any one of these must fail with an error that names
// it. A key wrongly described as optional breaks the first half, one wrongly described as required
// breaks the second.
TEST(ConstructionValues, WhatDescribeCallsOptionalCanBeLeftOutAndEachRequiredKeyIsNamedWhenMissing)
{
	OperationFactory& factory = ML::TestSupport::registeredOperations();
	for (const Row& row : Rows)
	{
		SCOPED_TRACE(row.name);
		// Can be empty for a name, and even a result that is there may not be marked as described.
		// The next check covers both, in the order that avoids reading an empty optional.
		const std::optional<Registration::Description> description = Registration::describe(row.name);
		ASSERT_TRUE(description && description->described);
		// Only the required keys, with the values the operation is constructed with, or the row's valid one.
		Properties needed = factory.create(row.name, std::nullopt)->configuration();
		// A constructed value need not be one that configuring accepts, so the row's changed value
		// replaces it where there is one. For ResampleDims, target_dims goes from "1 1 1" to "8 8
		// 1".
		if (row.changed.first)
			needed.setParam(row.changed.first, std::string(row.changed.second));
		// Collected during the loop and used after it, because the set of needed properties is
		// complete only once the optional keys are gone.
		std::vector<std::string> required;
		for (const ParameterDescription& key : description->parameters)
		{
			// Keys with a slash are passed over: they are neither removed from the properties nor
			// tried as required ones.
			if (key.key.find('/') != std::string::npos)
				continue;
			if (key.required)
			{
				required.push_back(key.key);
				// A required key has to be given, so a default in its description would contradict
				// it.
				EXPECT_EQ(key.defaultValue, "") << key.key;
			}
			else
				needed.removeParam(key.key);
		}
		// Filled by configureOperation and shared by the calls below. It is also printed if the
		// first one fails, to show what was missing.
		std::string error;
		// The operation is created anew for each call, so nothing from an earlier configuration
		// can make up for a missing key. The temporary lives until the end of the full expression,
		// long enough for the reference passed to the function.
		EXPECT_TRUE(configureOperation(*factory.create(row.name, std::nullopt), needed, error)) << error;
		// For ResampleDims the list holds target_dims: with it alone the configuration succeeds,
		// and without it the error must contain 'target_dims'. A row whose description has no
		// required key skips this loop.
		for (const std::string& key : required)
		{
			// A copy per key, so that just one is missing at a time and the error can be put down
			// to it.
			Properties without = needed;
			without.removeParam(key);
			EXPECT_FALSE(configureOperation(*factory.create(row.name, std::nullopt), without, error)) << key;
			// The quotes are part of the search, so that a short key is not found inside a longer
			// one, as min would be in min_percentile.
			EXPECT_NE(error.find("'" + key + "'"), std::string::npos) << key << ": " << error;
		}
	}
}
