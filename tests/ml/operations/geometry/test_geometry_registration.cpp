/*
 * Checks that registered names lead to operations of the right class with the right parameters. A
 * helper initialises the plugin, asks the factory for an operation by name without properties, and
 * hands it back as its concrete type, so that the single test can read the defaults straight from
 * the public parameters. The test then passes properties to the factory itself: accepted keys must
 * arrive in the parameters, while a bad value or a missing required key must yield a null pointer.
 * These direct calls come after the helper has run, so the plugin is already initialised by then.
 */
#include "host/core/Log.h"
#include "ml/fixtures/PluginTestUtils.h"
#include "ml/operations/geometry/ApplyTopDownFlagOperation.h"
#include "ml/operations/geometry/ApproximateToHigherResolutionOperation.h"
#include "ml/operations/geometry/AxisRotationOperation.h"
#include "ml/operations/geometry/BakeDeformationOperation.h"
#include "ml/operations/geometry/BakeTransformationOperation.h"
#include "ml/operations/geometry/ConvertSlicesToVolumeOperation.h"
#include "ml/operations/geometry/ConvertVolumeToSlicesOperation.h"
#include "ml/operations/geometry/CutOutOperation.h"
#include "ml/operations/geometry/DeformationOperation.h"
#include "ml/operations/geometry/TemplateInpaintingOperation.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;

namespace
{
	// Creates an operation by its registered name and returns it as T. The checks are EXPECT
	// rather than ASSERT because gtest's ASSERT macros return without a value, which a function
	// with a result cannot do.
	template <typename T> std::unique_ptr<T> byName(const std::string& name)
	{
		ML::TestSupport::initialisedPlugin();
		std::unique_ptr<Operation> op = getCppOperationFactory()->create(name, std::nullopt);
		EXPECT_TRUE(op) << name;
		auto* typed = dynamic_cast<T*>(op.get());
		EXPECT_TRUE(typed) << name;
		// Ownership passes from the base pointer to the typed one. Without the release both
		// unique_ptrs would delete the same object.
		op.release();
		return std::unique_ptr<T>(typed);
	}
} // namespace

TEST(GeometryRegistration, NamesCreateTheOperationsWithTheirTableArguments)
{
	// Kept in a variable because several parameters are read; where one value is enough, the
	// temporary lives until the end of its statement.
	const auto flag = byName<ApplyTopDownFlagOperation>("ApplyTopDownFlag");
	EXPECT_EQ(flag->name(), "ApplyTopDownFlagOperation");
	EXPECT_EQ(flag->p_axes.value(), std::vector<std::string>{"y"});
	EXPECT_EQ(byName<ApproximateToHigherResolutionOperation>("ApproximateToHigherResolution")->p_epsilon.value(), 1.0);
	EXPECT_TRUE(byName<AxisFlipOperation>("AxisFlip")->p_axes.value().empty());
	const auto rotation = byName<AxisRotationOperation>("AxisRotation");
	EXPECT_TRUE(rotation->p_axes.value().empty() && rotation->p_angles.value().empty());
	EXPECT_TRUE(byName<BakeDeformationOperation>("BakeDeformation")->p_adjustSize.value());
	EXPECT_EQ(byName<BakeTransformationOperation>("BakeTransformation")->p_paddingMode.value(), PaddingMode::Zero);
	EXPECT_EQ(byName<ConvertSlicesToVolumeOperation>("ConvertSlicesToVolume")->p_axis.value(), "z");
	EXPECT_EQ(byName<ConvertVolumeToSlicesOperation>("ConvertVolumeToSlices")->p_axis.value(), "z");
	EXPECT_EQ(byName<CutOutOperation>("CutOut")->p_offsetUnits.value(), ParamUnit::Voxel);
	const auto deformation = byName<DeformationOperation>("Deformation");
	EXPECT_EQ(deformation->p_numSubdivisions.value(), Eigen::Vector3i::Ones());
	// Vector equality compares the length too, so this pins eight entries as well as their zeros.
	EXPECT_EQ(deformation->p_displacements.value(), std::vector<Eigen::Vector3f>(8, Eigen::Vector3f::Zero()));
	EXPECT_EQ(deformation->p_paddingMode.value(), PaddingMode::Zero);
	EXPECT_FALSE(deformation->p_adjustSize.value());
	// With T = Operation the cast cannot narrow anything, so for these two names only the
	// registration is checked.
	for (const char* name : {"EnsureExplicitMask", "EnsureOneToOneMatrixMapping"})
		EXPECT_TRUE(byName<Operation>(name));
	const auto inpainting = byName<TemplateInpaintingOperation>("TemplateInpainting");
	EXPECT_EQ(inpainting->name(), "TemplateInpainingOperation");
	EXPECT_EQ(inpainting->p_templatePath.value(), "");
	EXPECT_EQ(inpainting->p_templateRotation.value(), Eigen::Vector3d::Zero());
	EXPECT_EQ(inpainting->p_templateTranslation.value(), Eigen::Vector3d::Zero());
	EXPECT_FALSE(inpainting->p_addValuesToExisting.value());
	EXPECT_EQ(inpainting->p_templateMultFactor.value(), 1.0f);
	EXPECT_EQ(inpainting->processingPolicy(), Operation::ProcessingPolicy::EverythingButLabels);

	// With properties the builder configures; a configuration that fails gives no operation.
	Properties wrong;
	wrong.setParam("axes", std::vector<std::string>{"w"});
	EXPECT_FALSE(getCppOperationFactory()->create("AxisFlip", wrong));
	Properties flip;
	flip.setParam("axes", std::vector<std::string>{"x"});
	// "x" replaces the default "y" seen above, so the axis is configurable and not fixed by the
	// name.
	EXPECT_TRUE(getCppOperationFactory()->create("ApplyTopDownFlag", flip));

	// The template keys; the first three are required.
	Properties paste;
	paste.setParam("template_path", std::string("t.mha"));
	paste.setParam("template_rotation", Eigen::Vector3d(10, 20, 30));
	paste.setParam("template_translation", Eigen::Vector3d(1, 2, 3));
	paste.setParam("add_values_to_existing", true);
	// Given as a double but read back as a float; 0.5 is exact in both, so the comparison below
	// needs no tolerance.
	paste.setParam("template_mult_factor", 0.5);
	std::unique_ptr<Operation> configured = getCppOperationFactory()->create("TemplateInpainting", paste);
	auto* typed = dynamic_cast<TemplateInpaintingOperation*>(configured.get());
	ASSERT_TRUE(typed);
	EXPECT_EQ(typed->p_templatePath.value(), "t.mha");
	EXPECT_EQ(typed->p_templateRotation.value(), Eigen::Vector3d(10, 20, 30));
	EXPECT_EQ(typed->p_templateTranslation.value(), Eigen::Vector3d(1, 2, 3));
	EXPECT_TRUE(typed->p_addValuesToExisting.value());
	EXPECT_EQ(typed->p_templateMultFactor.value(), 0.5f);
	// A copy of the accepted configuration minus one key, so the missing rotation is the only
	// possible reason for the refusal.
	Properties withoutRotation = paste;
	withoutRotation.removeParam("template_rotation");
	Log::ScopedCapture quiet;
	EXPECT_FALSE(getCppOperationFactory()->create("TemplateInpainting", withoutRotation));
}
