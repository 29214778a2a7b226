#include "host/core/Log.h"
#include "host/imaging/DataSourceComponent.h"
#include "host/imaging/ImageIoTestUtils.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/ImageResamplingAlgorithm.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include <omp.h>

using namespace Quorvane;

namespace
{
	/// An image of the given type filled from a list (x fastest, then y, z; channels interleaved).
	template <typename T = float>
	std::shared_ptr<SharedImage> makeImage(Eigen::Vector3i dims, std::vector<double> values,
	                                       Eigen::Vector3d spacing = Eigen::Vector3d::Ones(), int channels = 1)
	{
		ImageDescriptor d(PixelTypeOf<T>::value, dims, channels);
		d.setSpacing(spacing);
		auto img = std::make_shared<SharedImage>(d);
		T* p = img->mem()->typed<T>()->pointer();
		EXPECT_EQ(values.size(), d.numberOfElements());
		for (size_t i = 0; i < values.size(); ++i)
			p[i] = static_cast<T>(values[i]);
		return img;
	}

	using TestUtils::valuesOf;
	/// Runs the algorithm and returns the single output set.
	std::unique_ptr<SharedImageSet> run(ImageResamplingAlgorithm& a)
	{
		a.compute();
		EXPECT_EQ(a.status(), Algorithm::Success);
		auto out = a.takeOutput().extractFirstImage();
		EXPECT_TRUE(out);
		return out;
	}

	Eigen::Matrix4d placement(double degreesZ, const Eigen::Vector3d& t)
	{
		return (Eigen::Translation3d(t) * Eigen::AngleAxisd(degreesZ * M_PI / 180.0, Eigen::Vector3d::UnitZ())).matrix();
	}

	ImageDescriptorWorld grid(Eigen::Vector3i dims, Eigen::Vector3d spacing, const Eigen::Matrix4d& toWorld)
	{
		ImageDescriptor d(PixelType::Float, dims);
		d.setSpacing(spacing);
		return {d, toWorld};
	}

	using V = std::vector<double>;
} // namespace

TEST(ImageResampling, TwoDimensionalDownsamplingByDimensions)
{
	// 4×2 image; 2×1 target keeps the extent, so each output centre sits between four input pixels.
	SharedImageSet set(makeImage({4, 2, 1}, {0, 10, 20, 30, 40, 50, 60, 70}));
	struct Row
	{
		InterpolationMode mode;
		V expected;
	};
	for (const Row& r : {Row{InterpolationMode::Linear, {25, 45}}, Row{InterpolationMode::Nearest, {50, 70}}})
	{
		ImageResamplingAlgorithm a(&set);
		a.p_interpolationMode = r.mode;
		a.setTargetDimensions(2, 1, 0);
		auto out = run(a);
		ASSERT_EQ(out->size(), 1);
		EXPECT_EQ(out->get(0)->descriptor().dimensions(), Eigen::Vector3i(2, 1, 1));
		EXPECT_TRUE(out->get(0)->descriptor().spacing.isApprox(Eigen::Vector3d(2, 2, 1)));
		EXPECT_EQ(valuesOf(*out->get(0)), r.expected) << interpolationModeToString(r.mode);
	}
}

TEST(ImageResampling, UpsamplingUsesEdgeValuesInsideTheExtent)
{
	// Output centres at input pixel coordinates -0.25, 0.25, 0.75, 1.25: the outer two lie in the border half pixels.
	SharedImageSet set(makeImage({2, 1, 1}, {0, 10}));
	ImageResamplingAlgorithm a(&set);
	a.setTargetSpacing(0.5, 1.0, 1.0);
	auto out = run(a);
	EXPECT_EQ(out->get(0)->descriptor().width, 4);
	EXPECT_EQ(valuesOf(*out->get(0)), (V{0, 2.5, 7.5, 10}));

	a.p_interpolationMode = InterpolationMode::Nearest;
	EXPECT_EQ(valuesOf(*run(a)->get(0)), (V{0, 0, 10, 10}));
}

TEST(ImageResampling, AnisotropicVolumeToIsotropicSpacing)
{
	// v = 10x + 20y + 40z on a 2×2×2 grid with 2 mm slices; resampled to 1 mm the grid gets 4 slices whose
	// centres fall at z = -0.25, 0.25, 0.75, 1.25 input slices (clamped to the edge inside the extent).
	V values;
	for (int z = 0; z < 2; ++z)
		for (int y = 0; y < 2; ++y)
			for (int x = 0; x < 2; ++x)
				values.push_back(10 * x + 20 * y + 40 * z);
	SharedImageSet set(makeImage({2, 2, 2}, values, {1, 1, 2}));
	ImageResamplingAlgorithm a(&set);
	a.setTargetSpacing(1, 1, 1);
	auto out = run(a);
	const SharedImage& img = *out->get(0);
	ASSERT_EQ(img.descriptor().dimensions(), Eigen::Vector3i(2, 2, 4));
	const double zs[] = {0, 0.25, 0.75, 1};
	const auto v = valuesOf(img);
	for (int z = 0; z < 4; ++z)
		for (int y = 0; y < 2; ++y)
			for (int x = 0; x < 2; ++x)
				EXPECT_NEAR(v[img.descriptor().index(x, y, z)], 10 * x + 20 * y + 40 * zs[z], 1e-9) << x << y << z;
	EXPECT_TRUE(img.matrix().isIdentity()); // same centre, same placement
}

TEST(ImageResampling, ExtentPreservationSwitch)
{
	// 5 pixels of 1 mm to a 2 mm spacing: 3 pixels (rounded); keeping the extent stretches them to 5/3 mm.
	SharedImageSet set(makeImage({5, 1, 1}, {0, 1, 2, 3, 4}));
	ImageResamplingAlgorithm a(&set);
	a.setTargetSpacing(2, 1, 1);
	auto kept = run(a);
	EXPECT_NEAR(kept->get(0)->descriptor().spacing.x(), 5.0 / 3.0, 1e-12);
	EXPECT_NEAR(valuesOf(*kept->get(0))[0], 1.0 / 3.0, 1e-6); // centre at input coordinate 1/3

	a.p_preserveExtent = false;
	auto exact = run(a);
	EXPECT_EQ(exact->get(0)->descriptor().width, 3);
	EXPECT_DOUBLE_EQ(exact->get(0)->descriptor().spacing.x(), 2.0);
	EXPECT_EQ(valuesOf(*exact->get(0)), (V{0, 2, 4}));
}

TEST(ImageResampling, RotatedTargetGrid)
{
	// f = 10x + 100y on a 3×2 grid. A 2×3 target turned by 90° about z covers the same area:
	// its pixel (i, j) lands on input pixel (2 - j, i).
	V values;
	for (int y = 0; y < 2; ++y)
		for (int x = 0; x < 3; ++x)
			values.push_back(10 * x + 100 * y);
	SharedImageSet set(makeImage({3, 2, 1}, values));
	for (InterpolationMode mode : {InterpolationMode::Nearest, InterpolationMode::Linear})
	{
		ImageResamplingAlgorithm a(&set);
		a.p_interpolationMode = mode;
		a.setInput(&set, {grid({2, 3, 1}, Eigen::Vector3d::Ones(), placement(90, Eigen::Vector3d::Zero()))});
		auto out = run(a);
		const SharedImage& img = *out->get(0);
		ASSERT_EQ(img.descriptor().dimensions(), Eigen::Vector3i(2, 3, 1));
		EXPECT_TRUE(img.matrixToWorld().isApprox(placement(90, Eigen::Vector3d::Zero())));
		const auto v = valuesOf(img);
		for (int j = 0; j < 3; ++j)
			for (int i = 0; i < 2; ++i)
				EXPECT_NEAR(v[size_t(j * 2 + i)], 10 * (2 - j) + 100 * i, 1e-9) << i << ' ' << j;
	}

	// A single rotated, shifted sample: its centre (0.3, -0.2) is input pixel (0.8, 0.3) of [0 10; 20 30].
	SharedImageSet square(makeImage({2, 2, 1}, {0, 10, 20, 30}));
	ImageResamplingAlgorithm a(&square);
	a.setInput(&square, {grid({1, 1, 1}, Eigen::Vector3d::Ones(), placement(30, {0.3, -0.2, 0}))});
	EXPECT_NEAR(valuesOf(*run(a)->get(0))[0], 14.0, 1e-9);
	a.p_interpolationMode = InterpolationMode::Nearest;
	EXPECT_EQ(valuesOf(*run(a)->get(0))[0], 10.0);
}

TEST(ImageResampling, ZerosOutsideTheInput)
{
	// A target twice as wide around the same centre, and one turned by 45° that reaches past the corners.
	SharedImageSet set(makeImage({2, 1, 1}, {5, 7}));
	for (InterpolationMode mode : {InterpolationMode::Nearest, InterpolationMode::Linear})
	{
		ImageResamplingAlgorithm a(&set);
		a.p_interpolationMode = mode;
		a.setInput(&set, {grid({4, 1, 1}, Eigen::Vector3d::Ones(), Eigen::Matrix4d::Identity())});
		EXPECT_EQ(valuesOf(*run(a)->get(0)), (V{0, 5, 7, 0}));
		a.setInput(&set, {grid({4, 1, 1}, Eigen::Vector3d::Ones(), placement(45, Eigen::Vector3d::Zero()))});
		const auto v = valuesOf(*run(a)->get(0));
		EXPECT_EQ(v[0], 0.0);
		EXPECT_EQ(v[3], 0.0);
	}
}

TEST(ImageResampling, LabelMapsStayNearest)
{
	SharedImageSet labels(makeImage<uint8_t>({2, 2, 1}, {1, 2, 3, 4}));
	labels.setModality(Data::LABEL);
	ImageResamplingAlgorithm a(&labels);
	a.p_interpolationMode = InterpolationMode::Linear;
	a.p_reductionMode = ImageResamplingAlgorithm::Average;
	a.setTargetSpacing(0.5, 0.5, 1);
	auto out = run(a);
	EXPECT_EQ(out->modality(), Data::LABEL);
	EXPECT_EQ(out->get(0)->modality(), Data::LABEL);
	EXPECT_EQ(valuesOf(*out->get(0)), (V{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));

	// Downsampling a label map picks a label, never a blend or an average.
	SharedImageSet wide(makeImage<uint8_t>({4, 1, 1}, {0, 0, 0, 9}));
	wide.setModality(Data::LABEL);
	a.setInput(&wide);
	a.setTargetDimensions(1, 1, 0);
	EXPECT_EQ(valuesOf(*run(a)->get(0)), (V{0}));
}

TEST(ImageResampling, ReductionModes)
{
	// One target pixel over four input pixels: lookup interpolates at the centre, average takes the mean.
	SharedImageSet set(makeImage({4, 1, 1}, {0, 0, 0, 40}));
	ImageResamplingAlgorithm a(&set);
	a.setTargetDimensions(1, 1, 0);
	EXPECT_EQ(valuesOf(*run(a)->get(0)), (V{0}));
	a.p_reductionMode = ImageResamplingAlgorithm::Average;
	EXPECT_EQ(valuesOf(*run(a)->get(0)), (V{10}));
}

TEST(ImageResampling, EveryPixelTypeRoundsHalfAwayFromZero)
{
	// One target pixel on two: its centre lies exactly halfway between the inputs.
	for (PixelType t : {PixelType::Byte, PixelType::UByte, PixelType::Short, PixelType::UShort, PixelType::Int, PixelType::UInt,
	                    PixelType::Float, PixelType::Double})
	{
		dispatchPixelType(t,
		                  [&](auto v)
		                  {
			                  using T = decltype(v);
			                  const bool isSigned = std::is_signed_v<T>;
			                  SharedImageSet set(makeImage<T>({2, 1, 1}, isSigned ? V{-3, 0} : V{0, 3}));
			                  ImageResamplingAlgorithm a(&set);
			                  a.setTargetDimensions(1, 1, 0);
			                  auto out = run(a);
			                  EXPECT_EQ(out->get(0)->descriptor().pixelType, t);
			                  const double half = std::is_integral_v<T> ? 2.0 : 1.5;
			                  EXPECT_EQ(valuesOf(*out->get(0)), V{isSigned ? -half : half}) << pixelTypeName(t);
		                  });
	}
}

TEST(ImageResampling, ChannelsFramesAndReference)
{
	// Two frames of two channels; channel c of frame f holds (f + 1) · (x + 10 c).
	SharedImageSet set;
	for (int f = 0; f < 2; ++f)
		set.add(makeImage({2, 1, 1}, {double(f + 1) * 0, double(f + 1) * 10, double(f + 1) * 1, double(f + 1) * 11},
		                  Eigen::Vector3d::Ones(), 2));
	set.setName("input");

	// A reference of three frames gives three outputs when the input has one frame…
	SharedImageSet reference;
	for (int i = 0; i < 3; ++i)
		reference.add(makeImage({3, 1, 1}, {0, 0, 0}));
	SharedImageSet single(set.getShared(0));
	ImageResamplingAlgorithm a(&single, &reference);
	ASSERT_EQ(a.targetDescriptors().size(), 3u);
	auto out = run(a);
	ASSERT_EQ(out->size(), 3);
	// Target centres at input x = -0.5, 0.5, 1.5: the outer two lie exactly on the border, which still counts as inside.
	EXPECT_EQ(valuesOf(*out->get(2)), (V{0, 10, 0.5, 10.5, 1, 11}));

	// …and pairs with the frames when the counts agree.
	a.setInput(&set, {grid({1, 1, 1}, {2, 1, 1}, Eigen::Matrix4d::Identity()), grid({1, 1, 1}, {2, 1, 1}, Eigen::Matrix4d::Identity())});
	out = run(a);
	ASSERT_EQ(out->size(), 2);
	EXPECT_EQ(out->name(), "input");
	EXPECT_EQ(valuesOf(*out->get(0)), (V{0.5, 10.5}));
	EXPECT_EQ(valuesOf(*out->get(1)), (V{1, 21}));

	Log::ScopedCapture log(Log::Error);
	a.setInput(&set, {grid({1, 1, 1}, {1, 1, 1}, Eigen::Matrix4d::Identity()), grid({1, 1, 1}, {1, 1, 1}, Eigen::Matrix4d::Identity()),
	                  grid({1, 1, 1}, {1, 1, 1}, Eigen::Matrix4d::Identity())});
	a.compute();
	EXPECT_EQ(a.status(), Algorithm::IncompatibleInput);
	EXPECT_TRUE(a.takeOutput().empty());
	EXPECT_TRUE(log->contains("Cannot resample 2 frames onto 3 target descriptors."));
}

TEST(ImageResampling, OutputOptions)
{
	SharedImageSet set(makeImage({2, 1, 1}, {0, 10}));
	set.components().add(std::make_unique<DataSourceComponent>(std::vector<DataSourceComponent::DataSourceInfo>{{"a.mhd", "MetaImage"}}));

	ImageResamplingAlgorithm a(&set);
	auto plain = run(a); // default target: the input grid (100 %)
	EXPECT_EQ(valuesOf(*plain->get(0)), (V{0, 10}));
	EXPECT_NE(plain->mem(0), set.mem(0));
	EXPECT_TRUE(plain->components().empty());

	a.p_copyComponents = true;
	a.p_shareUnchangedFrames = true;
	auto shared = run(a);
	EXPECT_EQ(shared->getShared(0), set.getShared(0));
	EXPECT_NE(shared->components().get<DataSourceComponent>(), nullptr);

	// In place: the frames of the input are replaced; the set and its components stay.
	a.setInput(&set, {}, true);
	a.setTargetSpacing(0.5, 1, 1);
	a.compute();
	EXPECT_EQ(a.status(), Algorithm::Success);
	EXPECT_TRUE(a.takeOutput().empty());
	ASSERT_EQ(set.size(), 1);
	EXPECT_EQ(valuesOf(*set.get(0)), (V{0, 2.5, 7.5, 10}));
	EXPECT_NE(set.components().get<DataSourceComponent>(), nullptr);
}

TEST(ImageResampling, FailuresAndCompatibility)
{
	Log::ScopedCapture log(Log::Error);
	ImageResamplingAlgorithm none;
	none.compute();
	EXPECT_EQ(none.status(), Algorithm::IncompatibleInput);

	SharedImageSet set(makeImage({2, 1, 1}, {0, 10}));
	ImageResamplingAlgorithm a(&set);
	a.setInput(&set, {grid({0, 1, 1}, Eigen::Vector3d::Ones(), Eigen::Matrix4d::Identity())});
	a.compute();
	EXPECT_EQ(a.status(), Algorithm::InvalidParameters);
	a.setInput(&set, {grid({2, 1, 1}, {1, -1, 1}, Eigen::Matrix4d::Identity())});
	a.compute();
	EXPECT_EQ(a.status(), Algorithm::InvalidParameters);
	EXPECT_TRUE(a.takeOutput().empty());

	Algorithm* created = nullptr;
	EXPECT_TRUE(ImageResamplingAlgorithm::createCompatible(DataList{&set}, &created));
	ASSERT_NE(created, nullptr);
	std::unique_ptr<Algorithm> owned(created);
	EXPECT_EQ(static_cast<ImageResamplingAlgorithm&>(*owned).input(), &set);
	EXPECT_FALSE(ImageResamplingAlgorithm::createCompatible(DataList{}, nullptr));
	EXPECT_FALSE(ImageResamplingAlgorithm::createCompatible(DataList{&set, &set}, nullptr));
}

TEST(ImageResampling, LinearFunctionsAreReproducedOnLargeGrids)
{
	// f = 1.5x - 2y + 3z (input pixel coordinates) is reproduced exactly by linear interpolation wherever the
	// sample lies between pixel centres; grids large enough for the parallel loops, axis-aligned and rotated.
	const Eigen::Vector3i dims(64, 48, 24);
	V values;
	for (int z = 0; z < dims.z(); ++z)
		for (int y = 0; y < dims.y(); ++y)
			for (int x = 0; x < dims.x(); ++x)
				values.push_back(1.5 * x - 2.0 * y + 3.0 * z);
	SharedImageSet set(makeImage<double>(dims, values, {1.0, 0.8, 1.5}));
	set.get(0)->setMatrixToWorld(placement(10, {3, -2, 1}));

	const std::vector<ImageDescriptorWorld> targets = {
	    grid({50, 60, 30}, {1.1, 0.7, 1.2}, placement(10, {3, -2, 1})), // same orientation: separable path
	    grid({40, 40, 20}, {1.0, 1.0, 1.0}, placement(37, {1, 0, -2})), // turned: general path
	};
	for (const auto& target : targets)
	{
		ImageResamplingAlgorithm a(&set);
		a.setInput(&set, {target});
		auto out = run(a);
		const SharedImage& img = *out->get(0);
		const auto v = valuesOf(img);
		const Eigen::Matrix4d outToIn = set.get(0)->pixelToWorldMatrix().inverse() * img.pixelToWorldMatrix();
		int checked = 0;
		for (int z = 0; z < target.descriptor.slices; ++z)
			for (int y = 0; y < target.descriptor.height; ++y)
				for (int x = 0; x < target.descriptor.width; ++x)
				{
					const Eigen::Vector3d p = (outToIn * Eigen::Vector4d(x, y, z, 1)).head<3>();
					const double value = v[img.descriptor().index(x, y, z)];
					const bool between = (p.array() >= 0).all() && (p.array() <= (dims.cast<double>().array() - 1)).all();
					const bool outside = !((p.array() >= -0.5).all() && (p.array() <= (dims.cast<double>().array() - 0.5)).all());
					if (between)
					{
						ASSERT_NEAR(value, 1.5 * p.x() - 2.0 * p.y() + 3.0 * p.z(), 1e-9) << x << ' ' << y << ' ' << z;
						++checked;
					}
					if (outside)
					{
						ASSERT_EQ(value, 0.0);
					}
				}
		EXPECT_GT(checked, 10000);
	}
}

TEST(ImageResampling, RotatedNearestLookupAndThreadCountsAgree)
{
	// A byte volume on a rotated, shifted target: every output pixel holds the input pixel nearest to its centre,
	// or 0 outside the extent, found here by rounding the mapped position.
	const Eigen::Vector3i dims(40, 30, 20);
	V values;
	for (int i = 0; i < dims.prod(); ++i)
		values.push_back(double((i * 37) % 251));
	SharedImageSet set(makeImage<uint8_t>(dims, values));
	const ImageDescriptorWorld target = grid({48, 36, 18}, {0.9, 1.1, 1.3}, placement(25, {1.5, -2, 0.7}));
	const auto resample = [&](InterpolationMode mode, int threads)
	{
		const int before = omp_get_max_threads();
		omp_set_num_threads(threads);
		ImageResamplingAlgorithm a(&set);
		a.p_interpolationMode = mode;
		a.setInput(&set, {target});
		auto out = run(a);
		omp_set_num_threads(before);
		return out;
	};
	auto nearest = resample(InterpolationMode::Nearest, 4);
	const SharedImage& img = *nearest->get(0);
	const auto v = valuesOf(img);
	const Eigen::Matrix4d outToIn = set.get(0)->pixelToWorldMatrix().inverse() * img.pixelToWorldMatrix();
	int inside = 0;
	for (int z = 0; z < 18; ++z)
		for (int y = 0; y < 36; ++y)
			for (int x = 0; x < 48; ++x)
			{
				const Eigen::Vector3d p = (outToIn * Eigen::Vector4d(x, y, z, 1)).head<3>();
				const Eigen::Array3d frac = p.array() - p.array().floor();
				if (((frac - 0.5).abs() < 1e-6).any())
					continue; // a tie between two pixels: either is right
				const bool in = (p.array() >= -0.5).all() && (p.array() <= dims.cast<double>().array() - 0.5).all();
				const Eigen::Vector3i q = (p.array() + 0.5).floor().cast<int>().max(0).min(dims.array() - 1);
				const double expected = in ? values[size_t((q.z() * dims.y() + q.y()) * dims.x() + q.x())] : 0.0;
				ASSERT_EQ(v[img.descriptor().index(x, y, z)], expected) << x << ' ' << y << ' ' << z;
				inside += in ? 1 : 0;
			}
	EXPECT_GT(inside, 10000);

	// Rows go to whichever thread is free; the values never depend on that.
	EXPECT_EQ(valuesOf(*resample(InterpolationMode::Linear, 1)->get(0)), valuesOf(*resample(InterpolationMode::Linear, 4)->get(0)));
}

TEST(ImageResampling, AnInfinitePixelTakenAloneStaysInfinite)
{
	// Upsampling a row whose last pixel is infinite: outputs between finite pixels stay finite, and the last
	// output, which takes that pixel alone, is infinite rather than NaN (no zero weight on it).
	SharedImageSet set(makeImage<float>({3, 1, 1}, {2, 4, std::numeric_limits<double>::infinity()}));
	ImageResamplingAlgorithm a(&set);
	a.setInput(&set, {grid({6, 1, 1}, {0.5, 1, 1}, Eigen::Matrix4d::Identity())});
	const auto v = valuesOf(*run(a)->get(0));
	EXPECT_EQ(v[0], 2.0);
	EXPECT_EQ(v[1], 2.5);
	EXPECT_EQ(v[2], 3.5);
	EXPECT_TRUE(std::isinf(v[4]) && std::isinf(v[5]));
}

TEST(ImageResampling, TargetDimensionsChangeTheNumberOfSlicesOfPlanesAndVolumes)
{
	// A plane spread over three slices: each slice samples the plane's one slice (inside its extent); spacing and
	// percentage targets keep planes flat.
	SharedImageSet plane(makeImage({2, 1, 1}, {4, 8}, {1, 1, 3}));
	ImageResamplingAlgorithm a(&plane);
	a.setTargetDimensions(2, 1, 3);
	const auto volume = run(a);
	EXPECT_EQ(volume->get(0)->descriptor().dimensions(), Eigen::Vector3i(2, 1, 3));
	EXPECT_EQ(volume->get(0)->descriptor().spacing.z(), 1.0);
	EXPECT_EQ(valuesOf(*volume->get(0)), (V{4, 8, 4, 8, 4, 8}));
	a.setTargetSpacing(1, 1, 0.5);
	EXPECT_EQ(run(a)->get(0)->descriptor().slices, 1);

	// And back: one slice over the whole extent, at the volume's centre.
	SharedImageSet stack(makeImage({1, 1, 3}, {1, 5, 9}));
	a.setInput(&stack);
	a.setTargetDimensions(1, 1, 1);
	const auto flat = run(a);
	EXPECT_EQ(flat->get(0)->descriptor().spacing.z(), 3.0);
	EXPECT_EQ(valuesOf(*flat->get(0)), (V{5}));
}
