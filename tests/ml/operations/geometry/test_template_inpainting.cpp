// Template inpainting: the two pixel kernels against values worked out by hand, and the operation against a
// placement computed here from first principles. A template voxel q lands on the frame's grid as follows:
//   - its world position is the template file's image-to-world matrix applied to its image coordinates
//     (physical units, measured from the centre of the extent);
//   - the template turns about its world centre c the way the Rotation operation turns an image (the rotation
//     joins the world side of the world-to-image matrix, so content moves by the inverse rotation);
//   - the turned template is resampled back onto its own grid, so that it is seen along its own image axes
//     from c, and laid on the frame's grid centre on centre, along the frame's axes;
//   - "template_translation" t enters the world side of the template's world-to-image matrix: the template
//     reads world point x at x + t, i.e. it moves by -t in world.
#include "common/DicomTestFiles.h"
#include "common/GeometryTestImages.h"
#include "host/files/Filesystem.h"
#include "host/core/Log.h"
#include "host/gl/GlTest.h"
#include "host/imaging/Pose.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/io/MetaImage.h"
#include "host/imaging/io/QuorvaneFile.h"
#include "ml/data/KeypointSet.h"
#include "ml/fixtures/PluginTestUtils.h"
#include "ml/fixtures/TempFolder.h"
#include "ml/operations/geometry/TemplateInpaintingOperation.h"
#include "ml/support/Exceptions.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <thread>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;
using Vec3 = Eigen::Vector3d;

namespace
{
	const std::vector<PixelType> AllTypes = {PixelType::Byte, PixelType::UByte, PixelType::Short,  PixelType::UShort, PixelType::Int,
	                                         PixelType::UInt, PixelType::Float, PixelType::Double, PixelType::HFloat};

	using Fill = std::function<double(int, int, int, int)>;

	/// An image whose element (x, y, z, c) is stored as f(x, y, z, c), on a grid with the spacing and placement.
	std::shared_ptr<SharedImage> image(PixelType type, const Eigen::Vector3i& dims, const Vec3& spacing, const Eigen::Matrix4d& toWorld,
	                                   const Fill& f, int channels = 1)
	{
		ImageDescriptor d(type, dims, channels);
		d.setSpacing(spacing);
		auto img = std::make_shared<SharedImage>(d);
		dispatchPixelType(type,
		                  [&](auto v)
		                  {
			                  using T = decltype(v);
			                  T* p = static_cast<T*>(img->mem()->data());
			                  for (int z = 0; z < dims.z(); ++z)
				                  for (int y = 0; y < dims.y(); ++y)
					                  for (int x = 0; x < dims.x(); ++x)
						                  for (int c = 0; c < channels; ++c)
							                  p[d.index(x, y, z, c)] = static_cast<T>(f(x, y, z, c));
		                  });
		img->setMatrixToWorld(toWorld);
		return img;
	}

	std::shared_ptr<SharedImage> constant(PixelType type, const Eigen::Vector3i& dims, double value, int channels = 1)
	{
		return image(
		    type, dims, Vec3::Ones(), Eigen::Matrix4d::Identity(), [=](int, int, int, int) { return value; }, channels);
	}

	/// Every stored value of the image, in memory order.
	std::vector<double> values(const SharedImage& img)
	{
		const ImageDescriptor& d = img.descriptor();
		std::vector<double> v;
		for (int z = 0; z < d.slices; ++z)
			for (int y = 0; y < d.height; ++y)
				for (int x = 0; x < d.width; ++x)
					for (int c = 0; c < d.channels; ++c)
						v.push_back(GeometryTest::stored(img, x, y, z, c));
		return v;
	}

	/// The store rule of the library, written out: integers round half away from zero and saturate (NaN stores 0),
	/// floats round to single precision, doubles are kept.
	double storedByRule(PixelType type, double value)
	{
		if (type == PixelType::Double)
			return value;
		if (type == PixelType::Float || type == PixelType::HFloat)
			return double(float(value));
		if (std::isnan(value))
			return 0.0;
		const double r = value < 0 ? -std::floor(-value + 0.5) : std::floor(value + 0.5);
		return dispatchPixelType(type,
		                         [&](auto v)
		                         {
			                         using T = decltype(v);
			                         return std::min(std::max(r, double(std::numeric_limits<T>::lowest())),
			                                         double(std::numeric_limits<T>::max()));
		                         });
	}

	Eigen::Affine3d scaling(const Vec3& factors)
	{
		Eigen::Affine3d t = Eigen::Affine3d::Identity();
		t.linear() = factors.asDiagonal();
		return t;
	}

	/// The steps of the file comment as maps of positions: template voxel to the offset of the turned template from
	/// its world centre (along the template's own axes, i.e. the turned template's image coordinates), and that
	/// offset to the frame voxel (both fractional).
	struct Landing
	{
		Eigen::Affine3d toTurned;
		Eigen::Affine3d turnedToFrame;
		Eigen::Affine3d map() const { return turnedToFrame * toTurned; }
	};

	Landing landing(const SharedImage& templ, const Vec3& angles, const Vec3& translation, const SharedImage& frame)
	{
		const ImageDescriptor& td = templ.descriptor();
		const ImageDescriptor& fd = frame.descriptor();
		const Vec3 templateCentre = 0.5 * (td.dimensions().cast<double>() - Vec3::Ones());
		const Vec3 frameCentre = 0.5 * (fd.dimensions().cast<double>() - Vec3::Ones());
		const Eigen::Affine3d toImage = scaling(td.spacing) * Eigen::Translation3d(-templateCentre);
		const Eigen::Affine3d toWorld(templ.matrixToWorld());
		const Vec3 c = toWorld * Vec3::Zero();
		Eigen::Affine3d turn = Eigen::Affine3d::Identity();
		turn.linear() = Pose::eulerToMat(angles).transpose();
		const Eigen::Matrix3d frameAxes = frame.matrix().topLeftCorner<3, 3>();
		Eigen::Affine3d ownAxes = Eigen::Affine3d::Identity();
		ownAxes.linear() = toWorld.linear().inverse();
		Landing l;
		l.toTurned = ownAxes * turn * Eigen::Translation3d(-c) * toWorld * toImage;
		l.turnedToFrame =
		    Eigen::Translation3d(frameCentre) * scaling(fd.spacing.cwiseInverse()) * Eigen::Translation3d(-frameAxes * translation);
		return l;
	}

	Eigen::Affine3d landingMap(const SharedImage& templ, const Vec3& angles, const Vec3& translation, const SharedImage& frame)
	{
		return landing(templ, angles, translation, frame).map();
	}

	std::string saveTemplate(const TempFolder& folder, const std::string& name, const SharedImageSet& set)
	{
		const std::string path = folder.file(name);
		std::string error;
		EXPECT_TRUE(QuorvaneFile::saveFile(path, DataList{const_cast<SharedImageSet*>(&set)}, 0, &error)) << error;
		return path;
	}
	std::string saveTemplate(const TempFolder& folder, const std::string& name, std::shared_ptr<SharedImage> img)
	{
		return saveTemplate(folder, name, SharedImageSet(std::move(img)));
	}

	std::string errorOf(const std::function<void()>& call)
	{
		try
		{
			call();
		}
		catch (const OperationException& e)
		{
			return e.what();
		}
		return "no error";
	}

	/// A template with three marker voxels on a turned, shifted grid, a frame on another turned grid and a rotation
	/// and translation under which every marker lands on a frame voxel (quarter turns, spacing equal in the turned
	/// plane, a translation of whole frame voxels along the frame's axes). The matrices hold signed permutations and
	/// binary fractions, so that the geometry is exact and no interpolation weight strays onto a neighbour.
	struct MarkerScene
	{
		std::shared_ptr<SharedImage> templ;
		std::shared_ptr<SharedImage> frame;
		Vec3 angles;
		Vec3 translation;
		std::vector<std::pair<Vec3, double>> markers;
	};

	/// Image-to-world matrix: image axis a runs along world axis axes[a] (1-based, negative for the opposite way).
	Eigen::Matrix4d axesPlacement(const Eigen::Vector3i& axes, const Vec3& t)
	{
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		m.topLeftCorner<3, 3>().setZero();
		for (int a = 0; a < 3; ++a)
			m(std::abs(axes[a]) - 1, a) = axes[a] > 0 ? 1.0 : -1.0;
		m.topRightCorner<3, 1>() = t;
		return m;
	}

	MarkerScene markerScene(int dimension, PixelType templateType, PixelType frameType)
	{
		MarkerScene s;
		const bool volume = dimension == 3;
		const std::vector<std::pair<Vec3, double>> markers =
		    volume ? std::vector<std::pair<Vec3, double>>{{{0, 1, 0}, 40}, {{3, 4, 2}, 80}, {{2, 2, 1}, 120}}
		           : std::vector<std::pair<Vec3, double>>{{{0, 1, 0}, 40}, {{3, 4, 0}, 80}, {{4, 0, 0}, 120}};
		s.markers = markers;
		const Vec3 spacing = volume ? Vec3(1.5, 1.5, 2.0) : Vec3(0.8, 0.8, 1.0);
		const Eigen::Vector3i templateDims = volume ? Eigen::Vector3i(5, 5, 3) : Eigen::Vector3i(5, 5, 1);
		const Eigen::Vector3i frameDims = volume ? Eigen::Vector3i(9, 11, 5) : Eigen::Vector3i(9, 7, 1);
		s.templ = image(templateType, templateDims, spacing,
		                axesPlacement(volume ? Eigen::Vector3i(2, -1, 3) : Eigen::Vector3i(-1, -2, 3), {5, -3, 2}),
		                [&](int x, int y, int z, int)
		                {
			                for (const auto& [q, value] : markers)
				                if (q == Vec3(x, y, z))
					                return value;
			                return 0.0;
		                });
		const Eigen::Matrix4d frameToWorld = volume ? axesPlacement({3, -1, -2}, {2.5, 1, -0.5}) : axesPlacement({2, -1, 3}, {2.5, 1, 0});
		s.frame = image(frameType, frameDims, spacing, frameToWorld, [](int, int, int, int) { return 7.0; });
		s.angles = volume ? Vec3(0, 180, 90) : Vec3(0, 0, 90);
		// Whole voxels along the frame's axes, as a world vector.
		const Vec3 voxels = volume ? Vec3(1, -1, 1) : Vec3(-1, -1, 0);
		s.translation = frameToWorld.topLeftCorner<3, 3>() * voxels.cwiseProduct(spacing);
		return s;
	}

	/// The frame a marker scene must end with when the template is added: 7 everywhere, 7 plus the marker value
	/// where each marker lands.
	std::vector<double> expectedMarkerFrame(const MarkerScene& s)
	{
		const Eigen::Affine3d land = landingMap(*s.templ, s.angles, s.translation, *s.frame);
		auto expected = image(PixelType::Double, s.frame->descriptor().dimensions(), Vec3::Ones(), Eigen::Matrix4d::Identity(),
		                      [](int, int, int, int) { return 7.0; });
		double* p = static_cast<double*>(expected->mem()->data());
		for (const auto& [q, value] : s.markers)
		{
			const Vec3 at = land * q;
			const Eigen::Vector3i voxel = at.array().round().cast<int>();
			EXPECT_TRUE(at.isApprox(voxel.cast<double>(), 1e-9) || (at - voxel.cast<double>()).norm() < 1e-9) << at.transpose();
			EXPECT_TRUE((voxel.array() >= 0).all() && (voxel.array() < s.frame->descriptor().dimensions().array()).all())
			    << "the scene puts a marker outside the frame";
			p[expected->descriptor().index(voxel.x(), voxel.y(), voxel.z())] = 7.0 + value;
		}
		return values(*expected);
	}

	class TemplateInpainting : public ::testing::Test
	{
	protected:
		void SetUp() override { initialisedPlugin(); }

		std::shared_ptr<SharedImageSet> run(TemplateInpaintingOperation& op, std::shared_ptr<SharedImage> frame)
		{
			auto set = std::make_shared<SharedImageSet>(std::move(frame));
			return op.processImages(set);
		}

		TempFolder folder;
	};
} // namespace

// ---- kernels ---------------------------------------------------------------------------------------------------

TEST(TemplateInpaintingKernels, WorkedExamples)
{
	struct Case
	{
		const char* what;
		PixelType frameType;
		double frameShift, frameScale, frameValue;
		PixelType templateType;
		double templateShift, templateScale, templateValue;
		bool addValues;
		float factor;
		double expected;
	};
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const Case cases[] = {
	    {"cleared under a positive template, then added", PixelType::UByte, 0, 1, 200, PixelType::UByte, 0, 1, 50, false, 1.0f, 50},
	    {"kept under a zero template", PixelType::UByte, 0, 1, 200, PixelType::UByte, 0, 1, 0, false, 1.0f, 200},
	    {"only clearing with factor 0", PixelType::UByte, 0, 1, 200, PixelType::UByte, 0, 1, 50, false, 0.0f, 0},
	    {"nothing with the flag and factor 0", PixelType::UByte, 0, 1, 200, PixelType::UByte, 0, 1, 50, true, 0.0f, 200},
	    {"-0 skips the adding too", PixelType::UByte, 0, 1, 200, PixelType::UByte, 0, 1, 50, true, -0.0f, 200},
	    {"uint8 250 + 10 saturates", PixelType::UByte, 0, 1, 250, PixelType::UByte, 0, 1, 10, true, 1.0f, 255},
	    {"uint8 200 + 100 saturates", PixelType::UByte, 0, 1, 200, PixelType::UShort, 0, 1, 100, true, 1.0f, 255},
	    {"uint8 250 + 2 * 30 saturates", PixelType::UByte, 0, 1, 250, PixelType::UByte, 0, 1, 30, true, 2.0f, 255},
	    {"int8 below its range saturates", PixelType::Byte, 0, 1, -100, PixelType::Short, 0, 1, -50, true, 1.0f, -128},
	    {"int16 -3 + 1 * -0.5 rounds away from zero", PixelType::Short, 0, 1, -3, PixelType::Byte, 0, 1, 1, true, -0.5f, -4},
	    {"a cleared uint16 element stores intensity 0", PixelType::UShort, 1024, 1, 1500, PixelType::UByte, 0, 1, 9, false, 0.0f, 1024},
	    {"the template is read as an intensity", PixelType::Float, 0, 1, 40, PixelType::UByte, 1, 0.5, 3, false, 1.0f, 5},
	    {"a template of intensity 0 does not clear", PixelType::Float, 0, 1, 40, PixelType::UByte, 1, 1, 1, false, 3.0f, 40},
	    {"a negative template lowers but does not clear", PixelType::Short, 0, 1, 40, PixelType::Short, 0, 1, -4, false, 2.0f, 32},
	    {"the factor enters at single precision", PixelType::Double, 0, 1, 0, PixelType::Double, 0, 1, 1, true, 0.1f, double(0.1f)},
	    {"uint32 stays above 0", PixelType::UInt, 0, 1, 3, PixelType::Int, 0, 1, -7, true, 1.0f, 0},
	    {"int32 saturates", PixelType::Int, 0, 1, 2147483000, PixelType::Int, 0, 1, 1000, true, 1.0f, 2147483647},
	    {"a NaN template keeps the element under clearing", PixelType::Float, 0, 1, 40, PixelType::Float, 0, 1, nan, false, 0.0f, 40},
	    {"infinite templates clear", PixelType::Float, 0, 1, 40, PixelType::Float, 0, 1, INFINITY, false, 0.0f, 0},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		auto frame = constant(c.frameType, {2, 2, 1}, c.frameValue);
		ImageDescriptor d = frame->descriptor();
		d.shift = c.frameShift;
		d.scale = c.frameScale;
		frame->setDescriptor(d);
		auto templ = constant(c.templateType, {2, 2, 1}, c.templateValue);
		d = templ->descriptor();
		d.shift = c.templateShift;
		d.scale = c.templateScale;
		templ->setDescriptor(d);
		inpaintTemplate(*frame, *templ, Eigen::Vector3i::Zero(), c.addValues, c.factor);
		for (double v : values(*frame))
			EXPECT_EQ(v, c.expected);
	}
}

TEST(TemplateInpaintingKernels, EveryPairOfPixelTypes)
{
	// (frame, template) stored values; unsigned templates take the magnitude of a negative one.
	const std::vector<std::pair<double, double>> elements = {{0, 0}, {7, 3}, {100, 1}, {120, 0}, {90, 50}, {127, -2}, {127, 60}, {5, 1}};
	const float factor = 2.5f;
	for (PixelType frameType : AllTypes)
		for (PixelType templateType : AllTypes)
			for (bool addValues : {false, true})
			{
				SCOPED_TRACE(pixelTypeName(frameType) + " frame, " + pixelTypeName(templateType) + " template" +
				             (addValues ? ", adding only" : ""));
				const int n = int(elements.size());
				const auto templateValue = [&](int i)
				{
					return isSignedPixelType(templateType) || !isIntegerPixelType(templateType) ? elements[size_t(i)].second
					                                                                            : std::abs(elements[size_t(i)].second);
				};
				auto frame = image(frameType, {n, 1, 1}, Vec3::Ones(), Eigen::Matrix4d::Identity(),
				                   [&](int x, int, int, int) { return elements[size_t(x)].first; });
				auto templ = image(templateType, {n, 1, 1}, Vec3::Ones(), Eigen::Matrix4d::Identity(),
				                   [&](int x, int, int, int) { return templateValue(x); });
				inpaintTemplate(*frame, *templ, Eigen::Vector3i::Zero(), addValues, factor);
				for (int x = 0; x < n; ++x)
				{
					double intensity = elements[size_t(x)].first;
					const double t = templateValue(x);
					if (!addValues && t > 0)
						intensity = 0;
					intensity += t * double(factor);
					EXPECT_EQ(GeometryTest::stored(*frame, x), storedByRule(frameType, intensity)) << "element " << x;
				}
			}
}

TEST(TemplateInpaintingKernels, MultichannelTemplatesWorkChannelByChannel)
{
	auto frame = constant(PixelType::Float, {2, 1, 1}, 10.0, 2);
	auto templ = image(
	    PixelType::Float, {2, 1, 1}, Vec3::Ones(), Eigen::Matrix4d::Identity(), [](int x, int, int, int c) { return x == c ? 4.0 : 0.0; },
	    2);
	inpaintTemplate(*frame, *templ, Eigen::Vector3i::Zero(), false, 1.0f);
	EXPECT_EQ(values(*frame), (std::vector<double>{4, 10, 10, 4}));
}

TEST(TemplateInpaintingKernels, ASmallerTemplateWorksOnItsBlockOfTheFrame)
{
	auto frame = constant(PixelType::Short, {4, 3, 2}, 10.0);
	auto templ = image(PixelType::UByte, {2, 2, 1}, Vec3::Ones(), Eigen::Matrix4d::Identity(),
	                   [](int x, int y, int, int) { return x == 0 && y == 0 ? 0.0 : 3.0; });
	inpaintTemplate(*frame, *templ, Eigen::Vector3i(1, 1, 1), false, 2.0f);
	for (int z = 0; z < 2; ++z)
		for (int y = 0; y < 3; ++y)
			for (int x = 0; x < 4; ++x)
			{
				const bool inBlock = x >= 1 && x <= 2 && y >= 1 && z == 1;
				const bool underTemplate = inBlock && !(x == 1 && y == 1);
				EXPECT_EQ(GeometryTest::stored(*frame, x, y, z), underTemplate ? 6.0 : 10.0) << x << " " << y << " " << z;
			}
}

// ---- the operation -----------------------------------------------------------------------------------------------

TEST_F(TemplateInpainting, PlacesTemplateVoxelsWhereTheyLandForEveryPixelType)
{
	for (int dimension : {2, 3})
		for (PixelType templateType : AllTypes)
		{
			const std::string path = saveTemplate(folder, "markers" + std::to_string(dimension) + pixelTypeName(templateType) + ".qvx",
			                                      markerScene(dimension, templateType, PixelType::UByte).templ);
			for (PixelType frameType : AllTypes)
			{
				SCOPED_TRACE(std::to_string(dimension) + "-D, " + pixelTypeName(frameType) + " frame, " + pixelTypeName(templateType) +
				             " template");
				const MarkerScene s = markerScene(dimension, templateType, frameType);
				// Only adding: the clearing's test (template > 0) would count those rounding-level values.
				TemplateInpaintingOperation op(path, s.angles, s.translation, true, 1.0f);
				op.setComputingDevice(ComputingDevice::ForceCPU);
				const Eigen::Matrix4d matrix = s.frame->matrix();
				const auto result = run(op, s.frame);
				// Interpolation weights computed in floating point leave rounding-level values (1e-14) next to a
				// marker of a floating-point template; only a double frame keeps them.
				const std::vector<double> actual = values(*result->get(0)), expected = expectedMarkerFrame(s);
				ASSERT_EQ(actual.size(), expected.size());
				for (size_t i = 0; i < actual.size(); ++i)
					ASSERT_NEAR(actual[i], expected[i], 1e-9) << "element " << i;
				EXPECT_EQ(result->get(0)->matrix(), matrix) << "the frame stays where it is";
			}
		}
}

TEST_F(TemplateInpainting, GeneralTurnsFollowTheLandingMap)
{
	// A template that is linear in its voxel position is reproduced exactly by the interpolation of the turn and
	// of the resampling, away from its border: each frame voxel holds the value of the template voxel landing on it.
	struct Case
	{
		Eigen::Vector3i templateDims, frameDims;
		Vec3 templateSpacing, frameSpacing;
		Eigen::Matrix4d templateToWorld, frameToWorld;
		Vec3 angles, translation;
	};
	const Case cases[] = {
	    {{21, 19, 17},
	     {23, 25, 21},
	     {1.0, 1.2, 0.9},
	     {1.1, 0.9, 1.0},
	     GeometryTest::placement(20.0, {0, 1, 1}, {3, 0, -2}),
	     GeometryTest::placement(35.0, {1, 2, 0.5}, {-4, 2, 1}),
	     {20, -35, 50},
	     {1.5, -2.0, 0.7}},
	    {{25, 21, 1},
	     {27, 23, 1},
	     {1.0, 0.8, 1.0},
	     {0.9, 1.1, 1.0},
	     GeometryTest::placement(-15.0, {0, 0, 1}, {1, 2, 0}),
	     GeometryTest::placement(40.0, {0, 0, 1}, {3, -1, 0}),
	     {0, 0, 35},
	     {2.0, -1.0, 0.0}},
	};
	const Vec3 slope(0.7, -1.3, 2.1);
	for (const Case& c : cases)
	{
		const bool volume = c.templateDims.z() > 1;
		SCOPED_TRACE(volume ? "3-D" : "2-D");
		auto templ = image(PixelType::Float, c.templateDims, c.templateSpacing, c.templateToWorld,
		                   [&](int x, int y, int z, int) { return 200.0 + slope.dot(Vec3(x, y, z)); });
		const std::string path = saveTemplate(folder, volume ? "ramp3.qvx" : "ramp2.qvx", templ);
		auto frame = image(PixelType::Float, c.frameDims, c.frameSpacing, c.frameToWorld, [](int, int, int, int) { return 0.0; });
		const Landing land = landing(*templ, c.angles, c.translation, *frame);
		// The turned template keeps its grid size: what turns beyond it is cut off.
		const Vec3 turnedHalfExtent = 0.5 * (c.templateDims.cast<double>() - Vec3::Ones()).cwiseProduct(c.templateSpacing);
		TemplateInpaintingOperation op(path, c.angles, c.translation, false, 1.0f);
		op.setComputingDevice(ComputingDevice::ForceCPU);
		run(op, frame);

		int checked = 0;
		const Eigen::Affine3d back = land.map().inverse();
		const Eigen::Affine3d frameToTurned = land.turnedToFrame.inverse();
		for (int z = 0; z < c.frameDims.z(); ++z)
			for (int y = 0; y < c.frameDims.y(); ++y)
				for (int x = 0; x < c.frameDims.x(); ++x)
				{
					const Vec3 q = back * Vec3(x, y, z);
					// Far enough inside that every interpolation neighbour of both steps is a template voxel.
					const double margin = 2.5;
					bool inside = true;
					const Vec3 turned = frameToTurned * Vec3(x, y, z);
					for (int a = 0; a < (volume ? 3 : 2); ++a)
						inside = inside && q[a] >= margin && q[a] <= c.templateDims[a] - 1 - margin &&
						         std::abs(turned[a]) <= turnedHalfExtent[a] - margin * c.templateSpacing[a];
					if (!inside)
						continue;
					ASSERT_NEAR(GeometryTest::stored(*frame, x, y, z), 200.0 + slope.dot(q), 2e-3) << "frame voxel " << x << " " << y << " " << z;
					++checked;
				}
		EXPECT_GT(checked, volume ? 500 : 100);
	}
}

TEST_F(TemplateInpainting, TheConventionsTheReferenceStates)
{
	// A 2-D frame of 9 x 9 pixels of 1 mm holding 5, in an ordinary NIfTI file's placement (mirrored in x and y in
	// the host's world), and a 3 x 3 template on the same kind of grid with a marker right of its centre (+x of its
	// array) and a -1 below it (+y of its array).
	Eigen::Matrix4d nifti = Eigen::Matrix4d::Identity();
	nifti.diagonal().head<3>() = Vec3(-1, -1, 1);
	const auto marked = [](int x, int y, int, int) { return x == 2 && y == 1 ? 9.0 : x == 1 && y == 2 ? -1.0 : 0.0; };
	const std::string path = saveTemplate(folder, "marker.qvx", image(PixelType::Float, {3, 3, 1}, Vec3::Ones(), nifti, marked));
	const auto frameAfter = [&](const Vec3& rotation, const Vec3& translation)
	{
		TemplateInpaintingOperation op(path, rotation, translation, false, 1.0f);
		op.setComputingDevice(ComputingDevice::ForceCPU);
		return values(*run(op, image(PixelType::Float, {9, 9, 1}, Vec3::Ones(), nifti, [](int, int, int, int) { return 5.0; }))->get(0));
	};
	// The frame's values with the marker's 9 at (x, y) and the -1 added at (nx, ny).
	const auto expected = [](int x, int y, int nx, int ny)
	{
		std::vector<double> v(81, 5.0);
		v[size_t(y * 9 + x)] = 9.0;
		v[size_t(ny * 9 + nx)] = 4.0;
		return v;
	};
	// Centre on centre, the arrays as they are: no turn leaves the template's orientation alone.
	EXPECT_EQ(frameAfter(Vec3::Zero(), Vec3::Zero()), expected(5, 4, 4, 5));
	// The template moves by minus the translation in world; world +x is the array's -x here.
	EXPECT_EQ(frameAfter(Vec3::Zero(), Vec3(2, 1, 0)), expected(7, 5, 6, 6));
	// +90 about z turns +x towards -y: the marker goes above the centre, the -1 right of it.
	EXPECT_EQ(frameAfter(Vec3(0, 0, 90), Vec3::Zero()), expected(4, 3, 5, 4));
}

TEST_F(TemplateInpainting, LeavesWhatTheTemplateCannotReachAsItWas)
{
	// A double frame with shift and scale: a value that went through load and store would change in its last bits
	// (0.1 becomes 0.09999999999999998); beyond the template's reach every value stays as it is.
	auto frame = image(PixelType::Double, {30, 30, 1}, Vec3::Ones(), Eigen::Matrix4d::Identity(), [](int, int, int, int) { return 0.1; });
	ImageDescriptor d = frame->descriptor();
	d.shift = 0.7;
	d.scale = 3.0;
	frame->setDescriptor(d);
	const std::string path = saveTemplate(folder, "small.qvx", constant(PixelType::Float, {4, 4, 1}, 2.0));
	TemplateInpaintingOperation op(path, Vec3(0, 0, 30), Vec3(-8, 0, 0), false, 1.0f);
	run(op, frame);
	// The template's centre lands on frame voxel (14.5 + 8, 14.5); it reaches less than 4 voxels from there.
	int changed = 0;
	for (int y = 0; y < 30; ++y)
		for (int x = 0; x < 30; ++x)
		{
			const bool reachable = std::abs(x - 22.5) < 4.5 && std::abs(y - 14.5) < 4.5;
			if (!reachable)
				EXPECT_EQ(GeometryTest::stored(*frame, x, y), 0.1) << x << " " << y;
			else if (GeometryTest::stored(*frame, x, y) != 0.1)
				++changed;
		}
	EXPECT_GE(changed, 16);
	// The template far beside the frame changes nothing at all.
	TemplateInpaintingOperation beside(path, Vec3::Zero(), Vec3(100, 0, 0), false, 1.0f);
	auto untouched = constant(PixelType::Float, {30, 30, 1}, 1.0);
	run(beside, untouched);
	EXPECT_EQ(values(*untouched), std::vector<double>(900, 1.0));
}

TEST_F(TemplateInpainting, ReadsEveryFormatOfTheHostFileOpening)
{
	// 3 columns, 4 rows of 0, 1, ..., 11.
	const auto templateValue = [](int x, int y) { return double(y * 3 + x); };
	auto templ = image(PixelType::UShort, {3, 4, 1}, Vec3::Ones(), Eigen::Matrix4d::Identity(),
	                   [&](int x, int y, int, int) { return templateValue(x, y); });
	ASSERT_TRUE(MetaImage::save(SharedImageSet(templ), folder.file("t.mha")));
	saveTemplate(folder, "t.qvx", templ);
	Quorvane::TestSupport::DicomContent dicom;
	dicom.values = Quorvane::TestSupport::counting(dicom);
	dicom.pixelSpacing = std::array<double, 2>{1.0, 1.0};
	ASSERT_TRUE(Quorvane::TestSupport::writeDicom(folder.file("t.dcm"), dicom));

	for (const char* name : {"t.mha", "t.qvx", "t.dcm"})
	{
		SCOPED_TRACE(name);
		TemplateInpaintingOperation op(folder.file(name), Vec3::Zero(), Vec3::Zero(), false, 1.0f);
		auto frame = constant(PixelType::UShort, {3, 4, 1}, 1000.0);
		run(op, frame);
		for (int y = 0; y < 4; ++y)
			for (int x = 0; x < 3; ++x)
				EXPECT_EQ(GeometryTest::stored(*frame, x, y), x + y == 0 ? 1000.0 : templateValue(x, y)) << x << " " << y;
	}
}

TEST_F(TemplateInpainting, ReadsEachPathOnce)
{
	const std::string path = saveTemplate(folder, "once.qvx", constant(PixelType::Float, {2, 2, 1}, 5.0));
	TemplateInpaintingOperation op(path, Vec3::Zero(), Vec3::Zero(), true, 1.0f);
	auto first = constant(PixelType::Float, {2, 2, 1}, 1.0);
	run(op, first);
	EXPECT_EQ(values(*first), std::vector<double>(4, 6.0));

	// The file changes on disk; the operation keeps what it read. A new operation reads the new content.
	saveTemplate(folder, "once.qvx", constant(PixelType::Float, {2, 2, 1}, 50.0));
	auto second = constant(PixelType::Float, {2, 2, 1}, 1.0);
	run(op, second);
	EXPECT_EQ(values(*second), std::vector<double>(4, 6.0));
	TemplateInpaintingOperation fresh(path, Vec3::Zero(), Vec3::Zero(), true, 1.0f);
	auto third = constant(PixelType::Float, {2, 2, 1}, 1.0);
	run(fresh, third);
	EXPECT_EQ(values(*third), std::vector<double>(4, 51.0));
}

TEST_F(TemplateInpainting, ReusesTheTurnedTemplateOfTheSamePathAndRotation)
{
	// One object runs a series of paths and rotations, as the random operation does; every call must end as a
	// new object's first call does, whether its turned template comes from an earlier call or not.
	const auto ramp = [&](const std::string& name, const Vec3& slope)
	{
		return saveTemplate(folder, name,
		                    image(PixelType::Float, {9, 8, 7}, Vec3(1.0, 1.2, 0.9), GeometryTest::placement(15.0, {0, 1, 1}, {1, 0, 2}),
		                          [&](int x, int y, int z, int) { return 5.0 + slope.dot(Vec3(x, y, z)); }));
	};
	const std::string a = ramp("cache-a.qvx", Vec3(1.0, 2.0, 3.0)), b = ramp("cache-b.qvx", Vec3(-2.0, 1.0, 4.0));
	const Vec3 turnA(10, 25, -30), turnB(-40, 5, 60);
	const auto frames = []
	{
		auto set = std::make_shared<SharedImageSet>(image(PixelType::Float, {12, 11, 10}, Vec3(0.9, 1.0, 1.1),
		                                                  GeometryTest::placement(20.0, {1, 0, 1}, {1, 2, 3}),
		                                                  [](int, int, int, int) { return 2.0; }));
		set->add(image(PixelType::Float, {12, 11, 10}, Vec3::Ones(), GeometryTest::placement(-45.0, {0, 1, 0}, {0, 1, 0}),
		               [](int, int, int, int) { return 2.0; }));
		return set;
	};
	const auto valuesOf = [](const SharedImageSet& set)
	{
		std::vector<double> all;
		for (const auto& frame : set.images())
		{
			const std::vector<double> v = values(*frame);
			all.insert(all.end(), v.begin(), v.end());
		}
		return all;
	};
	TemplateInpaintingOperation op("", Vec3::Zero(), Vec3(0.5, -0.3, 0.2), false, 1.5f);
	op.setComputingDevice(ComputingDevice::ForceCPU);
	std::vector<double> previous;
	const std::pair<std::string, Vec3> calls[] = {{a, turnA}, {a, turnA}, {a, turnB}, {b, turnB},
	                                              {a, turnB}, {a, turnA}, {a, Vec3::Zero()}};
	for (size_t i = 0; i < std::size(calls); ++i)
	{
		const auto& [path, turn] = calls[i];
		SCOPED_TRACE(path + " turned by " + std::to_string(turn.x()) + ", " + std::to_string(turn.y()) + ", " + std::to_string(turn.z()));
		op.p_templatePath = path;
		op.p_templateRotation = turn;
		const std::vector<double> cached = valuesOf(*op.processImages(frames()));
		TemplateInpaintingOperation fresh(path, turn, Vec3(0.5, -0.3, 0.2), false, 1.5f);
		fresh.setComputingDevice(ComputingDevice::ForceCPU);
		EXPECT_EQ(cached, valuesOf(*fresh.processImages(frames())));
		// Each change of path or rotation shows in the frames.
		if (i > 0 && calls[i] != calls[i - 1])
		{
			EXPECT_NE(cached, previous);
		}
		previous = cached;
	}
}

TEST_F(TemplateInpainting, RefusesBeforeAnyFrameChanges)
{
	const std::string flat = saveTemplate(folder, "flat.qvx", constant(PixelType::Float, {3, 3, 1}, 5.0));
	const std::string volume = saveTemplate(folder, "volume.qvx", constant(PixelType::Float, {3, 3, 3}, 5.0));
	const std::string twoChannels = saveTemplate(folder, "rgb.qvx", constant(PixelType::Float, {3, 3, 1}, 5.0, 2));
	KeypointSet points(KeypointSet::Points{{{Vec3(1, 2, 3)}}});
	ASSERT_TRUE(QuorvaneFile::saveFile(folder.file("points.qvx"), DataList{&points}));
	const std::string prefix = "[ML.TemplateInpainingOperation] ";

	struct Case
	{
		const char* what;
		std::string path;
		float factor;
		std::string message;
	};
	const Case cases[] = {
	    {"a missing file", folder.file("missing.qvx"), 1.0f, "Could not load: " + folder.file("missing.qvx")},
	    {"a file without an image set", folder.file("points.qvx"), 1.0f, "Could not load: " + folder.file("points.qvx")},
	    {"a volume template on 2-D frames", volume, 1.0f, "Input and template have different dimensions."},
	    {"a template with other channels", twoChannels, 1.0f, "Input and template have different numbers of channels."},
	    {"a NaN factor", flat, std::numeric_limits<float>::quiet_NaN(), "template_mult_factor must be a finite number."},
	    {"an infinite factor", flat, -std::numeric_limits<float>::infinity(), "template_mult_factor must be a finite number."},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		TemplateInpaintingOperation op(c.path, Vec3::Zero(), Vec3::Zero(), false, c.factor);
		// With the two-channel template the first frame fits and the later ones do not.
		auto set = std::make_shared<SharedImageSet>(constant(PixelType::Float, {3, 3, 1}, 1.0, c.path == twoChannels ? 2 : 1));
		set->add(constant(PixelType::Float, {3, 3, 1}, 2.0));
		set->add(constant(PixelType::Float, {3, 3, 1}, 3.0));
		std::vector<std::vector<double>> before;
		for (const auto& frame : set->images())
			before.push_back(values(*frame));
		EXPECT_EQ(errorOf([&] { op.processImages(set); }), prefix + c.message);
		for (int i = 0; i < set->size(); ++i)
			EXPECT_EQ(values(*set->get(i)), before[size_t(i)]) << "frame " << i;
	}

	// Nothing was kept for the file without an image set: once it holds one, it is read.
	TemplateInpaintingOperation op(folder.file("points.qvx"), Vec3::Zero(), Vec3::Zero(), true, 1.0f);
	EXPECT_NE(errorOf([&] { run(op, constant(PixelType::Float, {3, 3, 1}, 1.0)); }), "no error");
	saveTemplate(folder, "points.qvx", constant(PixelType::Float, {3, 3, 1}, 5.0));
	auto frame = constant(PixelType::Float, {3, 3, 1}, 1.0);
	EXPECT_EQ(errorOf([&] { run(op, frame); }), "no error");
	EXPECT_EQ(values(*frame), std::vector<double>(9, 6.0));

	// A template that loads stays cached even when it does not fit: the second call does not read the file.
	TemplateInpaintingOperation dims(volume, Vec3::Zero(), Vec3::Zero(), false, 1.0f);
	EXPECT_EQ(errorOf(
	              [&] {
		              run(dims, constant(PixelType::Float, {3, 3, 1}, 1.0));
	              }),
	          prefix + "Input and template have different dimensions.");
	Filesystem::remove(Filesystem::Path(volume));
	EXPECT_EQ(errorOf(
	              [&] {
		              run(dims, constant(PixelType::Float, {3, 3, 1}, 1.0));
	              }),
	          prefix + "Input and template have different dimensions.");
}

TEST_F(TemplateInpainting, WarnsOnceForATemplateOfSeveralImages)
{
	SharedImageSet two(constant(PixelType::Float, {2, 2, 1}, 5.0));
	two.add(constant(PixelType::Float, {2, 2, 1}, 50.0));
	const std::string path = saveTemplate(folder, "two.qvx", two);
	const std::string text = "Loaded template has more than 1 image. All beside the first one will be ignored.";
	TemplateInpaintingOperation op(path, Vec3::Zero(), Vec3::Zero(), true, 1.0f);
	Log::ScopedCapture capture;
	for (int call = 0; call < 2; ++call)
	{
		auto frame = constant(PixelType::Float, {2, 2, 1}, 1.0);
		run(op, frame);
		EXPECT_EQ(values(*frame), std::vector<double>(4, 6.0)) << "the first image is the template";
	}
	EXPECT_EQ(capture->count(text), 1);
	for (const auto& e : capture->entries())
	{
		if (e.message.find(text) != std::string::npos)
		{
			EXPECT_EQ(e.category, "ML.TemplateInpainingOperation");
		}
	}

	op.setErrorOnUnexpectedBehaviour(true);
	auto frame = constant(PixelType::Float, {2, 2, 1}, 1.0);
	EXPECT_EQ(errorOf([&] { run(op, frame); }), "[ML.TemplateInpainingOperation] " + text);
}

TEST_F(TemplateInpainting, EveryFrameStartsFromTheTurnedTemplate)
{
	// Three frames on different grids, with a general turn: each ends as it would alone.
	auto templ = image(PixelType::Float, {9, 9, 7}, Vec3::Ones(), Eigen::Matrix4d::Identity(),
	                   [](int x, int y, int z, int) { return 1.0 + x + 2 * y + 3 * z; });
	const std::string path = saveTemplate(folder, "frames.qvx", templ);
	const auto frameAt = [](double degrees)
	{
		return image(PixelType::Float, {11, 10, 9}, Vec3(0.9, 1.0, 1.1), GeometryTest::placement(degrees, {1, 0, 1}, {1, 2, 3}),
		             [](int, int, int, int) { return 2.0; });
	};
	const Vec3 angles(10, 25, -30), translation(0.6, -0.4, 1.3);
	auto set = std::make_shared<SharedImageSet>(frameAt(0));
	set->add(frameAt(20));
	set->add(frameAt(-45));
	TemplateInpaintingOperation op(path, angles, translation, false, 1.5f);
	op.setComputingDevice(ComputingDevice::ForceCPU);
	op.processImages(set);
	for (int i = 0; i < 3; ++i)
	{
		TemplateInpaintingOperation alone(path, angles, translation, false, 1.5f);
		alone.setComputingDevice(ComputingDevice::ForceCPU);
		auto frame = frameAt(i == 0 ? 0 : (i == 1 ? 20 : -45));
		run(alone, frame);
		EXPECT_EQ(values(*set->get(i)), values(*frame)) << "frame " << i;
	}
}

TEST_F(TemplateInpainting, PassesEmptyInputThrough)
{
	TemplateInpaintingOperation op(folder.file("never-read.qvx"), Vec3::Zero(), Vec3::Zero(), false, 1.0f);
	Log::ScopedCapture quiet;
	EXPECT_EQ(op.processImages(nullptr), nullptr);
	auto empty = std::make_shared<SharedImageSet>();
	EXPECT_EQ(op.processImages(empty), empty);
	EXPECT_FALSE(op.doesNotModifyInput());
}

TEST_F(TemplateInpainting, OneObjectServesSeveralThreads)
{
	std::vector<std::string> paths;
	for (int k = 0; k < 3; ++k)
		paths.push_back(saveTemplate(folder, "thread" + std::to_string(k) + ".qvx", constant(PixelType::Float, {4, 4, 3}, 10.0 * (k + 1))));
	TemplateInpaintingOperation op("", Vec3(0, 0, 30), Vec3::Zero(), true, 1.0f);
	op.setComputingDevice(ComputingDevice::ForceCPU);
	// The path is set before the threads start; every thread reads the same one, all at the same time.
	for (const std::string& path : paths)
	{
		op.p_templatePath = path;
		TemplateInpaintingOperation reference(path, Vec3(0, 0, 30), Vec3::Zero(), true, 1.0f);
		reference.setComputingDevice(ComputingDevice::ForceCPU);
		auto expected = constant(PixelType::Float, {4, 4, 3}, 1.0);
		run(reference, expected);

		std::vector<std::shared_ptr<SharedImage>> frames;
		std::vector<std::thread> threads;
		for (int t = 0; t < 6; ++t)
			frames.push_back(constant(PixelType::Float, {4, 4, 3}, 1.0));
		for (int t = 0; t < 6; ++t)
			threads.emplace_back([&, t] { run(op, frames[size_t(t)]); });
		for (auto& t : threads)
			t.join();
		for (const auto& frame : frames)
			EXPECT_EQ(values(*frame), values(*expected));
	}
}

// ---- GPU ---------------------------------------------------------------------------------------------------------

class TemplateInpaintingOnGpu : public GlTest::GlFixture
{
protected:
	void SetUp() override
	{
		GlTest::GlFixture::SetUp();
		initialisedPlugin();
	}
	TempFolder folder;
};

TEST_F(TemplateInpaintingOnGpu, AgreesWithTheCpu)
{
	const std::vector<PixelType> types = {PixelType::UByte, PixelType::Short, PixelType::Float, PixelType::HFloat, PixelType::Int};
	for (PixelType templateType : types)
	{
		auto templ = image(templateType, {7, 7, 5}, Vec3::Ones(), Eigen::Matrix4d::Identity(),
		                   [](int x, int y, int z, int) { return (x + y + z) % 3 == 0 ? 0.0 : 5.0 * (x + 2 * y) + z; });
		const std::string path = saveTemplate(folder, pixelTypeName(templateType) + ".qvx", templ);
		for (PixelType frameType : types)
			for (bool addValues : {false, true})
			{
				SCOPED_TRACE(pixelTypeName(frameType) + " frame, " + pixelTypeName(templateType) + " template");
				// Values every frame type holds (0 to 37).
				const auto frame = image(frameType, {9, 8, 7}, Vec3(1.0, 1.1, 0.9), GeometryTest::placement(25.0, {0, 1, 1}, {1, 0, 2}),
				                         [](int x, int y, int z, int) { return 3.0 * x + y + z; });
				auto onCpu = std::make_shared<SharedImageSet>(std::shared_ptr<SharedImage>(frame->clone()));
				auto onGpu = std::make_shared<SharedImageSet>(std::shared_ptr<SharedImage>(frame->clone()));
				// A quarter turn moves the template's pixels exactly on both devices.
				TemplateInpaintingOperation cpu(path, Vec3(0, 0, 90), Vec3(1.0, -2.0, 0.5), addValues, 2.0f);
				cpu.setComputingDevice(ComputingDevice::ForceCPU);
				cpu.processImages(onCpu);
				TemplateInpaintingOperation gpu(path, Vec3(0, 0, 90), Vec3(1.0, -2.0, 0.5), addValues, 2.0f);
				gpu.setComputingDevice(ComputingDevice::ForceGPU);
				gpu.processImages(onGpu);
				const bool gpuTypes = frameType != PixelType::Int && templateType != PixelType::Int;
				EXPECT_EQ(onGpu->get(0)->isGlNewer(), gpuTypes) << "the kernels ran on the wrong device";
				const std::vector<double> a = values(*onCpu->get(0)), b = values(*onGpu->get(0));
				ASSERT_EQ(a.size(), b.size());
				// Half floats hold 11 significant bits on the GPU.
				const double tolerance = frameType == PixelType::HFloat ? 0.05 : 1e-4;
				for (size_t i = 0; i < a.size(); ++i)
					ASSERT_NEAR(a[i], b[i], tolerance * std::max(1.0, std::abs(a[i]))) << "element " << i;
			}
	}
}
