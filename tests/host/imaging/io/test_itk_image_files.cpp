// NIfTI and NRRD files through the host's IO registry: fixtures written by other tools (nibabel, a hand-written
// NRRD header; see fixtures/make_fixtures.py) give the placement and values a user's file has, round trips through
// our writer keep every byte, and malformed geometry is refused with its reason.
#include "host/files/Filesystem.h"
#include "host/core/Log.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/io/IoAlgorithmRegistry.h"
#include "host/imaging/io/ItkImageFile.h"
#include "host/imaging/io/MetaImage.h"

#include "host/imaging/ImageIoTestUtils.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <thread>

using namespace Quorvane;
using namespace Quorvane::TestUtils;

namespace
{
	std::string fixture(const std::string& name)
	{
		return std::string(QUORVANE_SOURCE_DIR) + "/tests/host/imaging/io/fixtures/" + name;
	}

	std::unique_ptr<SharedImageSet> loadSet(const std::string& path)
	{
		std::optional<OwningDataList> data = IoAlgorithmRegistry::instance().load(path);
		if (!data || data->size() != 1)
			return nullptr;
		return data->extractFirstImage();
	}

	/// The axis directions of a frame (columns) and the world position of its first pixel centre.
	Eigen::Matrix3d directionOf(const SharedImage& img)
	{
		return img.matrixToWorld().topLeftCorner<3, 3>();
	}

	/// A little-endian NIfTI-1 file: dim[0..] (the rank, then the sizes), its datatype, scl_slope and scl_inter, and its
	/// stored values.
	std::string niftiFile(const std::vector<int16_t>& dims, int16_t datatype, int16_t bitpix, float slope, float intercept,
	                      const std::string& pixels)
	{
		std::string h(352, '\0');
		auto put = [&](size_t at, auto v) { std::memcpy(&h[at], &v, sizeof(v)); };
		put(0, int32_t(348));
		for (int i = 0; i < 8; ++i)
			put(40 + 2 * size_t(i), i < int(dims.size()) ? dims[size_t(i)] : int16_t(1));
		put(70, datatype);
		put(72, bitpix);
		for (int i = 0; i < 8; ++i)
			put(76 + 4 * size_t(i), 1.0f);
		put(108, 352.0f);
		put(112, slope);
		put(116, intercept);
		h.replace(344, 4, std::string("n+1\0", 4));
		return h + pixels;
	}

	void expectCloseMatrix(const Eigen::MatrixXd& actual, const Eigen::MatrixXd& expected, const std::string& what)
	{
		EXPECT_TRUE(actual.isApprox(expected, 1e-6) || (actual - expected).norm() < 1e-6) << what << ":\n" << actual << "\nexpected\n" << expected;
	}
} // namespace

TEST(ItkImageFiles, FixturesOfOtherToolsReadWithTheirPlacementAndValues)
{
	Eigen::Matrix3d turned, planeAxes, flipped;
	// Columns are the axes in LPS: NIfTI's RAS +y is LPS −y, RAS −x is LPS +x.
	turned << 0, 1, 0, -1, 0, 0, 0, 0, 1;
	planeAxes << 0, -1, 0, 1, 0, 0, 0, 0, 1;
	flipped = Eigen::Vector3d(-1, -1, 1).asDiagonal(); // NIfTI's unit axes
	using Value = std::function<double(int x, int y, int z, int c, int t)>;
	const struct
	{
		std::string file;
		Eigen::Vector3i dims;
		int channels, frames;
		PixelType type;
		Eigen::Vector3d spacing, origin;
		Eigen::Matrix3d direction;
		Value value;
	} cases[] = {
	    {"turned_int16.nii.gz", {4, 3, 2}, 1, 1, PixelType::Short, {0.5, 1.25, 2}, {-10, 20, 30}, turned,
	     [](int x, int y, int z, int, int) { return x + 10 * y + 100 * z - 50; }},
	    // scl_slope 0.5 and scl_inter 10: the stored values stay, the scaling their mapping (a slope of a power of two
	    // maps each exactly).
	    {"scaled_int16.nii.gz", {4, 3, 2}, 1, 1, PixelType::Short, {0.5, 1.25, 2}, {-10, 20, 30}, turned,
	     [](int x, int y, int z, int, int) { return 0.5 * (x + 10 * y + 100 * z) + 10; }},
	    // A 4-D time series: three frames on one grid.
	    {"series_uint8.nii", {3, 2, 2}, 1, 3, PixelType::UByte, {2, 2, 2}, {1.5, -2.5, 0}, flipped,
	     [](int x, int y, int z, int, int t) { return x + 3 * y + 6 * z + 20 * t; }},
	    // NIfTI's vector intent: the components become channels.
	    {"vector_float.nii.gz", {3, 2, 1}, 2, 1, PixelType::Float, {1, 1, 1}, {0, 0, 0}, flipped,
	     [](int x, int y, int, int c, int) { return x + 10 * y + 0.25 + 100 * c; }},
	    {"plane.nhdr", {3, 2, 2}, 1, 1, PixelType::Short, {1.5, 2, 0.5}, {5, -6, 7.25}, planeAxes,
	     [](int x, int y, int z, int, int) { return 3 * (x + 3 * y + 6 * z) - 7; }},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.file);
		const auto set = loadSet(fixture(c.file));
		ASSERT_NE(set, nullptr);
		ASSERT_EQ(set->size(), c.frames);
		EXPECT_EQ(set->name(), c.file.substr(0, c.file.find('.')));
		for (int t = 0; t < c.frames; ++t)
		{
			const SharedImage& img = *set->get(t);
			const ImageDescriptor& d = img.descriptor();
			EXPECT_EQ(d.dimensions(), c.dims);
			EXPECT_EQ(d.channels, c.channels);
			EXPECT_EQ(d.pixelType, c.type);
			expectCloseMatrix(d.spacing, c.spacing, "spacing");
			expectCloseMatrix(img.pixelToWorld(Eigen::Vector3d::Zero()), c.origin, "origin");
			expectCloseMatrix(directionOf(img), c.direction, "direction");
			const std::vector<double> values = valuesOf(img);
			size_t i = 0;
			for (int z = 0; z < c.dims[2]; ++z)
				for (int y = 0; y < c.dims[1]; ++y)
					for (int x = 0; x < c.dims[0]; ++x)
						for (int ch = 0; ch < c.channels; ++ch, ++i)
							ASSERT_EQ(d.storageToValue(values[i]), c.value(x, y, z, ch, t))
							    << x << "," << y << "," << z << " c" << ch << " t" << t;
		}
	}
}

TEST(ItkImageFiles, ScaledNiftiIntegersKeepTheirTypeOrHoldTheirValues)
{
	TempFolder dir;
	// A little-endian NIfTI-1 file of 4 x 2 voxels: its datatype, scl_slope and scl_inter, and its stored values.
	auto nifti = [](int16_t datatype, int16_t bitpix, float slope, float intercept, const std::string& pixels) {
		return niftiFile({3, 4, 2}, datatype, bitpix, slope, intercept, pixels);
	};
	auto int16s = [](std::vector<int16_t> v) { return std::string(reinterpret_cast<const char*>(v.data()), v.size() * 2); };
	const struct
	{
		const char* name;
		std::string file;
		std::vector<double> values;
		PixelType read;
		bool mapped;
		PixelType metaImage;
	} cases[] = {
	    // CT as dcm2niix writes it: 12-bit values stored in int16, scl_inter -1024; int16 holds the values.
	    {"ct", nifti(4, 16, 1, -1024, int16s({0, 1, 1024, 4095, 3000, 7, 8, 9})), {-1024, -1023, 0, 3071, 1976, -1017, -1016, -1015},
	     PixelType::Short, false, PixelType::Short},
	    // Values below int16's: the stored values and the scaling stay.
	    {"wide", nifti(4, 16, 1, -1024, int16s({-32768, 1, 1024, 4095, 32767, 7, 8, 9})),
	     {-33792, -1023, 0, 3071, 31743, -1017, -1016, -1015}, PixelType::Short, true, PixelType::Int},
	    // Doubled bytes: whole values beyond 8 bits, under a slope that a power of two is.
	    {"doubled", nifti(2, 8, 2, 0, std::string("\x00\x01\x7f\x80\xff\x02\x03\x04", 8)), {0, 2, 254, 256, 510, 4, 6, 8},
	     PixelType::UByte, true, PixelType::UShort},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string path = dir / (std::string(c.name) + ".nii");
		ASSERT_TRUE(Filesystem::File::writeText(path, c.file));
		const auto set = loadSet(path);
		ASSERT_NE(set, nullptr);
		const ImageDescriptor& d = set->get(0)->descriptor();
		EXPECT_EQ(d.pixelType, c.read);
		EXPECT_EQ(d.storesValues(), !c.mapped);
		auto expectValues = [&](const SharedImage& image)
		{
			const std::vector<double> stored = valuesOf(image);
			ASSERT_EQ(stored.size(), c.values.size());
			for (size_t i = 0; i < stored.size(); ++i)
				EXPECT_EQ(image.descriptor().storageToValue(stored[i]), c.values[i]) << i;
		};
		expectValues(*set->get(0));

		// NIfTI again: the stored values with the scaling where the values need it, else the values.
		ASSERT_TRUE(IoAlgorithmRegistry::instance().save(dir / "again.nii", DataList{set.get()}));
		const std::optional<std::string> again = Filesystem::File::readText(dir / "again.nii");
		ASSERT_TRUE(again);
		float slope = 0, intercept = 0;
		std::memcpy(&slope, again->data() + 112, 4);
		std::memcpy(&intercept, again->data() + 116, 4);
		if (c.mapped)
		{
			EXPECT_EQ(again->substr(70, 4), c.file.substr(70, 4)); // datatype and bitpix
			EXPECT_EQ(std::make_pair(slope, intercept), std::make_pair(*reinterpret_cast<const float*>(c.file.data() + 112),
			                                                           *reinterpret_cast<const float*>(c.file.data() + 116)));
			EXPECT_EQ(again->substr(352), c.file.substr(352));
		}
		else
			EXPECT_TRUE(slope == 0 || (slope == 1 && intercept == 0)) << slope << " " << intercept;
		const auto back = loadSet(dir / "again.nii");
		ASSERT_NE(back, nullptr);
		EXPECT_EQ(back->get(0)->descriptor().pixelType, c.read);
		expectValues(*back->get(0));

		// MetaImage has no scaling: the values, in the narrowest type that holds them.
		ASSERT_TRUE(IoAlgorithmRegistry::instance().save(dir / "values.mha", DataList{set.get()}));
		const auto values = loadSet(dir / "values.mha");
		ASSERT_NE(values, nullptr);
		EXPECT_EQ(values->get(0)->descriptor().pixelType, c.metaImage);
		expectValues(*values->get(0));
	}
}

TEST(ItkImageFiles, ScaledNiftiValuesAreKeptExactlyOnEveryRoad)
{
	TempFolder dir;
	// Random stored values (the type's ends among them) under a scaling no intensity mapping keeps: each value is
	// stored · slope + intercept in double, read in float where float holds that of every value of the stored type,
	// else in double, and every format written keeps it; NIfTI writes the stored values and the scaling again.
	const struct
	{
		const char* name;
		int16_t datatype;
		PixelType stored;
		float slope, intercept;
		PixelType read;
	} cases[] = {
	    // As nibabel's functional.nii: float would round the values by up to 2.4e-4.
	    {"functional", 4, PixelType::Short, 0.0754f, 3100.76f, PixelType::Double},
	    {"tripled", 4, PixelType::Short, 3.0f, 0.5f, PixelType::Float},
	    {"unsigned tenths", 512, PixelType::UShort, 0.1f, 0.0f, PixelType::Double},
	    {"bytes in steps of 1.5", 2, PixelType::UByte, 1.5f, -2.0f, PixelType::Float},
	    {"bytes in tenths", 256, PixelType::Byte, 0.1f, 1.0f, PixelType::Double},
	    {"integers of 32 bits", 8, PixelType::Int, 3.0f, 0.0f, PixelType::Double},
	    {"floats", 16, PixelType::Float, 0.0754f, 3100.76f, PixelType::Double},
	    {"floats negated", 16, PixelType::Float, -1.0f, 0.0f, PixelType::Float},
	};
	std::mt19937_64 random(105);
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		// 16 x 8 x 4 voxels, 2 frames.
		const size_t n = 16 * 8 * 4 * 2;
		std::string pixels(n * pixelTypeSize(c.stored), '\0');
		for (size_t i = 0; i < pixels.size(); ++i)
			pixels[i] = char(random() & 0xff);
		if (c.stored == PixelType::Float)
		{
			std::uniform_real_distribution<float> any(-20000.0f, 20000.0f);
			for (size_t i = 0; i < n; ++i)
			{
				const float v = i == 0 ? std::numeric_limits<float>::max() : i == 1 ? std::numeric_limits<float>::lowest() : any(random);
				std::memcpy(&pixels[i * 4], &v, 4);
			}
		}
		else
			dispatchPixelType(c.stored,
			                  [&](auto tag)
			                  {
				                  using T = decltype(tag);
				                  const T ends[2] = {std::numeric_limits<T>::lowest(), std::numeric_limits<T>::max()};
				                  std::memcpy(&pixels[0], ends, sizeof(ends));
			                  });
		const std::vector<double> values = dispatchPixelType(c.stored,
		                                                     [&](auto tag)
		                                                     {
			                                                     using T = decltype(tag);
			                                                     std::vector<double> v(n);
			                                                     for (size_t i = 0; i < n; ++i)
			                                                     {
				                                                     T stored;
				                                                     std::memcpy(&stored, &pixels[i * sizeof(T)], sizeof(T));
				                                                     v[i] = double(stored) * double(c.slope) + double(c.intercept);
			                                                     }
			                                                     return v;
		                                                     });
		const std::string file =
		    niftiFile({4, 16, 8, 4, 2}, c.datatype, int16_t(pixelTypeSize(c.stored) * 8), c.slope, c.intercept, pixels);
		ASSERT_TRUE(Filesystem::File::writeText(dir / "scaled.nii", file));
		auto expectValues = [&](const SharedImageSet& set, const std::vector<double>& want)
		{
			std::vector<double> got;
			for (int f = 0; f < set.size(); ++f)
			{
				const SharedImage& img = *set.get(f);
				for (double stored : valuesOf(img))
					got.push_back(img.descriptor().storageToValue(stored));
			}
			ASSERT_EQ(got.size(), want.size());
			for (size_t i = 0; i < got.size(); ++i)
				ASSERT_EQ(got[i], want[i]) << "element " << i;
		};
		const auto set = loadSet(dir / "scaled.nii");
		ASSERT_NE(set, nullptr);
		ASSERT_EQ(set->size(), 2);
		EXPECT_EQ(set->get(0)->descriptor().pixelType, c.read);
		EXPECT_TRUE(set->get(0)->descriptor().storesValues());
		expectValues(*set, values);
		for (const char* name : {"again.nii", "again.nii.gz", "values.mha", "values.nrrd", "values.qvx"})
		{
			SCOPED_TRACE(name);
			ASSERT_TRUE(IoAlgorithmRegistry::instance().save(dir / name, DataList{set.get()}));
			// MetaImage writes a file per frame.
			SharedImageSet back;
			for (const std::string& path :
			     std::string(name) == "values.mha"
			         ? std::vector<std::string>{MetaImage::framePath(dir / name, 0, 2), MetaImage::framePath(dir / name, 1, 2)}
			         : std::vector<std::string>{dir / name})
			{
				const auto part = loadSet(path);
				ASSERT_NE(part, nullptr);
				for (int f = 0; f < part->size(); ++f)
					back.add(part->getShared(f));
			}
			expectValues(back, values);
		}
		const std::optional<std::string> again = Filesystem::File::readText(dir / "again.nii");
		ASSERT_TRUE(again);
		EXPECT_EQ(again->substr(70, 4), file.substr(70, 4));   // datatype and bitpix
		EXPECT_EQ(again->substr(112, 8), file.substr(112, 8)); // scl_slope and scl_inter
		EXPECT_TRUE(again->substr(352) == file.substr(352)) << "the stored values";

		// A value that is none of the file's scaled values: NIfTI then takes the values, not the stored type.
		if (c.stored == PixelType::Float)
			continue;
		std::vector<double> changed = values;
		changed.back() += 0.5 * double(c.slope);
		SharedImage& last = *set->get(1);
		dispatchPixelType(last.descriptor().pixelType,
		                  [&](auto tag)
		                  {
			                  using T = decltype(tag);
			                  static_cast<T*>(last.mem()->data())[n / 2 - 1] = T(changed.back());
		                  });
		ASSERT_TRUE(IoAlgorithmRegistry::instance().save(dir / "changed.nii", DataList{set.get()}));
		const std::optional<std::string> written = Filesystem::File::readText(dir / "changed.nii");
		ASSERT_TRUE(written);
		EXPECT_NE(written->substr(70, 2), file.substr(70, 2));
		const auto back = loadSet(dir / "changed.nii");
		ASSERT_NE(back, nullptr);
		expectValues(*back, changed);
	}
}

TEST(ItkImageFiles, NrrdInRasSpaceIsTurnedIntoLps)
{
	TempFolder dir;
	const std::string path = dir / "ras.nrrd";
	std::string text = "NRRD0004\ntype: uchar\ndimension: 3\nspace: right-anterior-superior\nsizes: 2 2 1\n"
	                   "space directions: (0.5,0,0) (0,2,0) (0,0,1)\nendian: little\nencoding: raw\nspace origin: (1,2,3)\n\n";
	text += std::string("\x01\x02\x03\x04", 4);
	ASSERT_TRUE(Filesystem::File::writeText(path, text));
	const auto set = loadSet(path);
	ASSERT_NE(set, nullptr);
	const SharedImage& img = *set->get(0);
	expectCloseMatrix(img.pixelToWorld(Eigen::Vector3d::Zero()), Eigen::Vector3d(-1, -2, 3), "origin");
	expectCloseMatrix(img.pixelToWorld(Eigen::Vector3d(1, 1, 0)), Eigen::Vector3d(-1.5, -4, 3), "last pixel");
	EXPECT_EQ(valuesOf(img), (std::vector<double>{1, 2, 3, 4}));
}

TEST(ItkImageFiles, WrittenFilesReadBackWithTheirValuesAndPlacement)
{
	TempFolder dir;
	const PixelType types[] = {PixelType::Byte, PixelType::UByte, PixelType::Short, PixelType::UShort,
	                           PixelType::Int,  PixelType::UInt,  PixelType::Float, PixelType::Double};
	struct Shape
	{
		Eigen::Vector3i dims;
		int channels, frames;
	};
	const Shape shapes[] = {{{5, 4, 3}, 1, 1}, {{6, 5, 1}, 1, 1}, {{3, 2, 2}, 3, 1}, {{4, 3, 2}, 2, 3}};
	Eigen::Matrix4d placement = Eigen::Matrix4d::Identity();
	placement.topLeftCorner<3, 3>() << 0, -1, 0, 1, 0, 0, 0, 0, 1;
	placement.topRightCorner<3, 1>() << 12.5, -3.25, 0.75;
	int seed = 0;
	for (const char* ext : {"nii", "nii.gz", "nrrd", "nhdr"})
		for (PixelType t : types)
			for (const Shape& s : shapes)
			{
				const std::string path = dir / (std::to_string(seed) + "." + ext);
				SCOPED_TRACE(path + " " + pixelTypeName(t));
				SharedImageSet set;
				for (int f = 0; f < s.frames; ++f)
				{
					auto img = patternImage(t, s.dims, s.channels, seed + f);
					img->setSpacing({0.5, 1.25, 3});
					img->setMatrixToWorld(placement);
					set.add(img);
				}
				++seed;
				ASSERT_TRUE(IoAlgorithmRegistry::instance().save(path, DataList{&set}));
				const auto back = loadSet(path);
				ASSERT_NE(back, nullptr);
				ASSERT_EQ(back->size(), set.size());
				for (int f = 0; f < set.size(); ++f)
				{
					const SharedImage& a = *set.get(f);
					const SharedImage& b = *back->get(f);
					EXPECT_EQ(b.descriptor().dimensions(), a.descriptor().dimensions());
					EXPECT_EQ(b.descriptor().channels, a.descriptor().channels);
					EXPECT_EQ(b.descriptor().pixelType, a.descriptor().pixelType);
					expectCloseMatrix(b.descriptor().spacing, a.descriptor().spacing, "spacing");
					// NIfTI keeps the rotation as a quaternion in single precision.
					expectCloseMatrix(b.matrixToWorld(), a.matrixToWorld(), "placement");
					// The same values, NaN for NaN.
					const std::vector<double> x = valuesOf(a), y = valuesOf(b);
					ASSERT_EQ(y.size(), x.size());
					for (size_t k = 0; k < x.size(); ++k)
						if (!(std::isnan(x[k]) && std::isnan(y[k])))
						{
							ASSERT_EQ(y[k], x[k]) << "element " << k;
						}
				}
			}
}

TEST(ItkImageFiles, TheFourthAxisKeepsTheFramesTimes)
{
	TempFolder dir;
	const struct
	{
		std::string name;
		std::vector<double> written, read;
		std::string warning;
	} cases[] = {
	    {"even.nrrd", {5, 7, 9}, {5, 7, 9}, ""},
	    {"even.nhdr", {5, 7, 9}, {5, 7, 9}, ""},
	    {"even.nii.gz", {0, 2.5, 5}, {0, 2.5, 5}, ""},
	    // NIfTI keeps the time of the first frame in toffset, which ITK neither writes nor reads.
	    {"late.nii", {5, 7, 9}, {5, 7, 9}, ""},
	    {"early.nii.gz", {-4, -2, 0}, {-4, -2, 0}, ""},
	    {"uneven.nrrd", {0, 1, 5}, {}, "'uneven.nrrd' keeps no frame times: they are not evenly spaced"},
	    {"untimed.nrrd", {}, {}, ""},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		SharedImageSet set;
		for (int f = 0; f < 3; ++f)
			set.add(patternImage(PixelType::UByte, {3, 2, 2}, 1, f));
		for (size_t f = 0; f < c.written.size(); ++f)
			set.setTimestamp(c.written[f], int(f));
		Log::ScopedCapture log;
		ASSERT_TRUE(IoAlgorithmRegistry::instance().save(dir / c.name, DataList{&set}));
		EXPECT_EQ(log->contains(c.warning, Log::Warning), !c.warning.empty());
		const auto back = loadSet(dir / c.name);
		ASSERT_NE(back, nullptr);
		ASSERT_EQ(back->hasTimestamps(), !c.read.empty());
		for (size_t f = 0; f < c.read.size(); ++f)
			EXPECT_DOUBLE_EQ(back->timestamp(int(f)), c.read[f]);
	}
}

TEST(ItkImageFiles, DirectionsNiftiCannotHoldAreWarnedOfByHowFarTheyMove)
{
	TempFolder dir;
	Eigen::Matrix3d sheared, scaled, turned, mirrored;
	sheared << 1, 0.1, 0, 0, 1, 0, 0, 0, 1;
	sheared.colwise().normalize();
	scaled = Eigen::Vector3d(1, 2, 1).asDiagonal();
	turned = Eigen::AngleAxisd(0.3, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
	mirrored = turned * Eigen::Vector3d(1, 1, -1).asDiagonal();
	const struct
	{
		std::string name;
		Eigen::Matrix3d direction;
		bool warned;
	} cases[] = {
	    {"sheared.nii", sheared, true}, {"scaled.nii.gz", scaled, true}, {"turned.nii", turned, false}, {"mirrored.nii", mirrored, false}};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		auto img = patternImage(PixelType::Float, {4, 3, 2}, 1, 1);
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		m.topLeftCorner<3, 3>() = c.direction;
		img->setMatrixToWorld(m);
		SharedImageSet set(img);
		Log::ScopedCapture log;
		ASSERT_TRUE(IoAlgorithmRegistry::instance().save(dir / c.name, DataList{&set}));
		const auto back = loadSet(dir / c.name);
		ASSERT_NE(back, nullptr);
		const double moved = (directionOf(*back->get(0)) - c.direction).cwiseAbs().maxCoeff();
		const std::vector<Log::Entry> warnings = log->entries();
		if (!c.warned)
		{
			EXPECT_LT(moved, 1e-6);
			EXPECT_FALSE(log->contains("", Log::Warning));
			continue;
		}
		// The warning names how far the direction that reads back lies from the one written.
		EXPECT_TRUE(log->contains(fmt::format("'{}' keeps the image's axes only as a rotation: NIfTI holds no sheared or scaled "
		                                      "directions (the direction moves by up to {:.3g})",
		                                      c.name, moved),
		                          Log::Warning))
		    << (warnings.empty() ? "no warning" : warnings.back().message);
	}
}

TEST(ItkImageFiles, NrrdPixelsAreWrittenCompressedOnRequest)
{
	TempFolder dir;
	SharedImageSet set(patternImage(PixelType::Short, {16, 8, 4}, 1, 3));
	for (const char* name : {"packed.nrrd", "packed.nhdr"})
	{
		SCOPED_TRACE(name);
		Log::ScopedCapture log;
		ASSERT_TRUE(IoAlgorithmRegistry::instance().save(dir / name, DataList{&set}, true));
		EXPECT_FALSE(log->contains("", Log::Warning));
		EXPECT_NE(Filesystem::File::readText(dir / name)->find("encoding: gzip\n"), std::string::npos);
		const auto back = loadSet(dir / name);
		ASSERT_NE(back, nullptr);
		EXPECT_EQ(valuesOf(*back->get(0)), valuesOf(*set.get(0)));
	}
	// The detached header names its gzip data file, and only that one is written.
	EXPECT_TRUE(Filesystem::Path(dir / "packed.raw.gz").isFile());
	EXPECT_FALSE(Filesystem::Path(dir / "packed.raw").exists());
}

TEST(ItkImageFiles, AnIntensityMappingIsKeptByNiftisScalingOrWrittenAsRealValues)
{
	TempFolder dir;
	// value = stored / scale - shift. NIfTI's scaling keeps a mapping whose slope (1 / scale) is a power of two and whose
	// slope and intercept are floats, with the stored values, and a reader holds whole values in a type of the stored
	// size where one holds them all; NRRD has no scaling and takes the values in the narrowest type that holds them.
	const struct
	{
		const char* name;
		double scale, shift;
		PixelType nifti, nrrd;
	} cases[] = {
	    {"halves", 2.0, 0.0, PixelType::UByte, PixelType::Float},
	    {"quarters less a quarter", 4.0, 0.25, PixelType::UByte, PixelType::Float},
	    {"doubled, less 3", 0.5, 3.0, PixelType::Byte, PixelType::Byte},
	    {"tenths", 10.0, 0.0, PixelType::Double, PixelType::Double},
	    {"shifted by a third", 1.0, 1.0 / 3, PixelType::Double, PixelType::Double},
	};
	for (const auto& c : cases)
	{
		ImageDescriptor d(PixelType::UByte, 3, 2, 1);
		d.scale = c.scale;
		d.shift = c.shift;
		auto img = std::make_shared<SharedImage>(d);
		auto* p = static_cast<uint8_t*>(img->mem()->data());
		for (int i = 0; i < 6; ++i)
			p[i] = uint8_t(i * 3);
		SharedImageSet set(img);
		for (const char* name : {"mapped.nii.gz", "mapped.nii", "mapped.nrrd"})
		{
			SCOPED_TRACE(std::string(c.name) + " " + name);
			ASSERT_TRUE(IoAlgorithmRegistry::instance().save(dir / name, DataList{&set}));
			const auto back = loadSet(dir / name);
			ASSERT_NE(back, nullptr);
			const ImageDescriptor& read = back->get(0)->descriptor();
			const bool nifti = std::string(name).find(".nii") != std::string::npos;
			EXPECT_EQ(read.pixelType, nifti ? c.nifti : c.nrrd);
			if (read.pixelType == PixelType::UByte)
			{
				// The stored values and the mapping as they were.
				EXPECT_EQ(read.scale, c.scale);
				EXPECT_EQ(read.shift, c.shift);
				EXPECT_EQ(std::memcmp(back->get(0)->mem()->data(), p, 6), 0);
			}
			else
				EXPECT_TRUE(read.storesValues());
			const std::vector<double> stored = valuesOf(*back->get(0));
			for (size_t i = 0; i < 6; ++i)
				EXPECT_EQ(read.storageToValue(stored[i]), d.storageToValue(double(p[i]))) << i;
		}
	}
}

TEST(ItkImageFiles, MalformedFilesAreRefusedWithTheReason)
{
	TempFolder dir;
	auto nrrd = [](const std::string& fields) { return "NRRD0004\ntype: uchar\nencoding: raw\n" + fields + "\n" + std::string(64, '\x07'); };
	const struct
	{
		std::string name, contents, reason;
	} cases[] = {
	    {"nan-origin.nrrd",
	     nrrd("dimension: 3\nsizes: 2 2 1\nspace: left-posterior-superior\nspace directions: (1,0,0) (0,1,0) (0,0,1)\n"
	          "space origin: (nan,0,0)\n"),
	     "line 8 of the header ('space origin: (nan,0,0)'): vector 0 holds nan beside numbers: its coordinates are all known or none"},
	    {"flat.nrrd", nrrd("dimension: 3\nsizes: 2 2 2\nspace: left-posterior-superior\nspace directions: (1,0,0) (0,1,0) (1,0,0)\n"),
	     "the direction matrix is singular"},
	    {"huge.nrrd", nrrd("dimension: 3\nsizes: 100000 100000 1000\n"),
	     "the file is cut short: 10000000000000 bytes of pixel data expected, 64 found"},
	    {"huge-gzip.nrrd", "NRRD0004\ntype: uchar\nencoding: gzip\ndimension: 3\nsizes: 100000 100000 1000\n\n" + std::string(64, '\x07'),
	     "more than the file can hold"},
	    {"wide.nrrd", "NRRD0004\ntype: int64\nencoding: raw\nendian: little\ndimension: 1\nsizes: 2\n\n" + std::string(16, '\0'),
	     "the pixel component type"},
	    {"pattern.nhdr", "NRRD0004\ntype: uchar\nencoding: raw\ndimension: 1\nsizes: 2\ndata file: part%03d.raw 1 2 1 0\n",
	     "data files named by a pattern"},
	    {"five.nrrd", nrrd("dimension: 5\nsizes: 1 1 1 1 2\n"), "5 dimensions are not supported"},
	    {"garbage.nii", std::string(400, 'x'), "not a NIfTI file"},
	    {"garbage.nii.gz", std::string(400, 'x'), "not a NIfTI file"},
	    {"nothing.nrrd", "", "not a NRRD file"},
	};
	for (const auto& c : cases)
		TestUtils::expectRefusedFile(dir / c.name, c.contents, c.reason,
		                             [](const std::string& path, std::string* error)
		                             {
			                             return ItkImageFile::load(path,
			                                                       IoAlgorithm::hasExtension(path, {"nrrd", "nhdr"}) ? ItkImageFile::Format::Nrrd
			                                                                                                        : ItkImageFile::Format::Nifti,
			                                                       error);
		                             });
}

TEST(ItkImageFiles, NiftiHeadersWithAbsurdGeometryAreRefused)
{
	TempFolder dir;
	const auto original = Filesystem::File::readBytes(fixture("series_uint8.nii"));
	ASSERT_TRUE(original);
	auto patched = [&](const std::string& name, std::initializer_list<std::pair<size_t, float>> fields)
	{
		auto bytes = *original;
		for (const auto& [offset, value] : fields)
			std::memcpy(bytes.data() + offset, &value, sizeof(float));
		EXPECT_TRUE(Filesystem::File::writeBytes(dir / name, bytes));
		return dir / name;
	};
	auto rewritten = [&](const std::string& name, size_t offset, const std::string& text)
	{
		auto bytes = *original;
		std::memcpy(bytes.data() + offset, text.data(), text.size());
		EXPECT_TRUE(Filesystem::File::writeBytes(dir / name, bytes));
		return dir / name;
	};
	const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
	// pixdim[1] at byte 80; qoffset_x at 268 and srow_x[3] at 292 (both forms place the image).
	const struct
	{
		std::string path, reason;
	} cases[] = {
	    {patched("nan-spacing.nii", {{80, nan}}), "the header field pixdim holds a value that is not finite"},
	    {patched("far.nii", {{268, inf}, {292, inf}}), "the header field qoffset holds a value that is not finite"},
	    {patched("huge.nii", {{292, 1e38f}}), "the header field srow holds 1e+38, out of range"},
	    // RGB24 (datatype at byte 70, bitpix at 72) with scl_slope 0.5 at 112: ITK's scaled copy overruns its buffer.
	    {[&]
	     {
		     const std::string path = patched("scaled-rgb.nii", {{112, 0.5f}});
		     auto bytes = *Filesystem::File::readBytes(path);
		     const int16_t rgb24 = 128, bits = 24;
		     std::memcpy(bytes.data() + 70, &rgb24, 2);
		     std::memcpy(bytes.data() + 72, &bits, 2);
		     EXPECT_TRUE(Filesystem::File::writeBytes(path, bytes));
		     return path;
	     }(),
	     "pixels of several components (colour, vectors) with intensity scaling (scl_slope, scl_inter) are not supported"},
	    // Forms ITK's NIfTI library reads otherwise than as one NIfTI-1 file, or not at all.
	    {rewritten("two-file.nii", 344, std::string("ni1\0", 4)), "pixels lie in a separate file (.hdr and .img)"},
	    {rewritten("ascii.nii", 0, "<nifti_image\n"), "the ASCII form of NIfTI is not supported"},
	    {rewritten("nifti2.nii", 0, std::string("\x1c\x02\0\0n+2\0", 8)), "NIfTI-2 headers are not supported"},
	};
	for (const auto& c : cases)
	{
		Log::ScopedCapture log;
		std::string error;
		EXPECT_EQ(ItkImageFile::load(c.path, ItkImageFile::Format::Nifti, &error), nullptr) << c.path;
		EXPECT_NE(error.find(c.reason), std::string::npos) << error;
	}
}

TEST(ItkImageFiles, NiftiSliceAxisFollowsQfacAsInAVolumeOfThreeAxes)
{
	// qfac (pixdim[0], byte 76) turns the slice axis of a qform (qform_code at 252, an identity quaternion); ITK reads
	// a subnormal one as 0, and an image of two axes, placed by us, lies as the same header of three.
	TempFolder dir;
	const float subnormal = -std::numeric_limits<float>::denorm_min() * 4096.0f;
	ASSERT_EQ(std::fpclassify(subnormal), FP_SUBNORMAL);
	const struct
	{
		int16_t rank;
		float qfac;
		double slice;
	} cases[] = {{2, subnormal, 1.0}, {3, subnormal, 1.0}, {2, -1.0f, -1.0}, {3, -1.0f, -1.0}, {2, 1.0f, 1.0}};
	for (const auto& c : cases)
	{
		std::string bytes = niftiFile({c.rank, 2, 1, 1}, 2, 8, 0.0f, 0.0f, std::string(2, '\x7'));
		std::memcpy(&bytes[76], &c.qfac, sizeof(float));
		const int16_t scanner = 1;
		std::memcpy(&bytes[252], &scanner, sizeof(scanner));
		const std::string path = dir / fmt::format("rank{}-qfac{}.nii", c.rank, c.qfac);
		ASSERT_TRUE(Filesystem::File::writeBytes(path, bytes.data(), bytes.size()));
		std::string error;
		const std::unique_ptr<SharedImageSet> set = ItkImageFile::load(path, ItkImageFile::Format::Nifti, &error);
		ASSERT_TRUE(set) << path << ": " << error;
		// RAS into LPS: the first two axes turn, the slice axis keeps its sign.
		expectCloseMatrix(directionOf(*set->get(0)), Eigen::Vector3d(-1.0, -1.0, c.slice).asDiagonal().toDenseMatrix(), path);
	}
}

TEST(ItkImageFiles, FramesOfDifferentGridsAreNotWrittenIntoOneFile)
{
	TempFolder dir;
	SharedImageSet set;
	set.add(patternImage(PixelType::UByte, {3, 2, 1}, 1, 1));
	set.add(patternImage(PixelType::UByte, {2, 2, 1}, 1, 2));
	Log::ScopedCapture log;
	for (auto format : {ItkImageFile::Format::Nifti, ItkImageFile::Format::Nrrd})
	{
		const std::string path = dir / ("frames." + ItkImageFile::extensions(format).front());
		std::string error;
		EXPECT_FALSE(ItkImageFile::save(set, path, format, &error));
		EXPECT_NE(error.find("frame 1 differs from the first"), std::string::npos) << error;
	}
	EXPECT_TRUE(Filesystem::Directory::scan(dir.path()).empty());
}

TEST(ItkImageFiles, HeadersThatCouldNotNameTheirDataFileAreNotWritten)
{
	// Writers called directly hold to what the readers take, as qvhost's outputs do before the work.
	TempFolder dir;
	SharedImageSet set;
	set.add(patternImage(PixelType::UByte, {3, 2, 1}, 1, 1));
	Log::ScopedCapture log;
	const struct
	{
		std::string name;
		std::function<bool(const std::string& path, std::string* error)> save;
		std::string message;
	} cases[] = {
	    {"dose 50%.mhd", [&](const std::string& path, std::string* error) { return MetaImage::save(set, path, error); },
	     "its header cannot name its data file 'dose 50%.raw' so that it reads back (a '%' there reads as a pattern of numbered files); "
	     "write it as .mha"},
	    {":x.mhd", [&](const std::string& path, std::string* error) { return MetaImage::save(set, path, error); },
	     "(an '=' or ':' at its start is taken for the separator before it)"},
	    {" lead.nhdr",
	     [&](const std::string& path, std::string* error) { return ItkImageFile::save(set, path, ItkImageFile::Format::Nrrd, error); },
	     "its header cannot name its data file ' lead.raw' so that it reads back (a blank or tab at its start is dropped when it is read); "
	     "write it as .nrrd"},
	    {"LIST.nhdr",
	     [&](const std::string& path, std::string* error)
	     { return ItkImageFile::save(set, path, ItkImageFile::Format::Nrrd, error, true); },
	     "'LIST.raw.gz'"},
	};
	for (const auto& c : cases)
	{
		std::string error;
		EXPECT_FALSE(c.save(dir / c.name, &error)) << c.name;
		EXPECT_NE(error.find(c.message), std::string::npos) << error;
	}
	EXPECT_TRUE(Filesystem::Directory::scan(dir.path()).empty());
	// A name readers take is written.
	EXPECT_TRUE(MetaImage::save(set, dir / "a b c.mhd"));
	EXPECT_TRUE(ItkImageFile::save(set, dir / ":x.nhdr", ItkImageFile::Format::Nrrd));
}

TEST(IoAlgorithm, ExtensionsAreMatchedWhole)
{
	const struct
	{
		std::string path;
		std::vector<std::string> loaders;
		std::string baseName;
	} cases[] = {
	    {"dir/vol.nii.gz", {"NiftiIo"}, "vol"},
	    {"VOL.NII.GZ", {"NiftiIo"}, "VOL"},
	    {"dir.with.dots/vol.nii", {"NiftiIo"}, "vol"},
	    {"vol.gz", {}, "vol"},
	    {"vol.tar.gz", {}, "vol.tar"},
	    {".nii.gz", {}, ".nii"},
	    {"plane.nrrd", {"NrrdIo"}, "plane"},
	    {"plane.NHDR", {"NrrdIo"}, "plane"},
	    {"surface.obj", {"MeshIo"}, "surface"},
	    {"surface.vtk", {"MeshIo"}, "surface"},
	    {"x.mha", {"MetaImageIo"}, "x"},
	};
	const std::vector<std::string> known = {"nii.gz", "nii", "nrrd", "nhdr", "obj", "vtk", "mha"};
	for (const auto& c : cases)
	{
		EXPECT_EQ(IoAlgorithmRegistry::instance().compatibleLoaders(c.path), c.loaders) << c.path;
		EXPECT_EQ(IoAlgorithm::baseName(c.path, known), c.baseName) << c.path;
	}
	EXPECT_EQ(IoAlgorithm::matchedExtension("a/Vol.Nii.Gz", {"gz", "nii.gz"}), "Nii.Gz");
	// What messages name: the whole extension the registry knows, else the last part.
	EXPECT_EQ(IoAlgorithmRegistry::instance().extensionOf("a/vol.nii.gz"), "nii.gz");
	EXPECT_EQ(IoAlgorithmRegistry::instance().extensionOf("a/vol.tar.gz"), "gz");
	EXPECT_EQ(IoAlgorithmRegistry::instance().extensionOf("a/vol"), "");
	EXPECT_FALSE(IoAlgorithm::hasExtension("vol.nii.gz", {"nii"}));
}

// The fields of an item are read at once, one thread each. ITK's NIfTI reader keeps the name of the last file it read
// in a static string of its own: its header reading takes turns, and every file reads whole. The sanitizer's thread
// run (scripts/sanitize.sh thread), which looks into the libraries too, finds no race here, NRRD files among them.
TEST(ItkImageFilesAtOnce, NiftiAndNrrdFilesReadOnSeveralThreadsEachReadWhole)
{
	TempFolder dir;
	const std::vector<std::string> names = {"a.nii.gz", "b.nii.gz", "c.nii", "d.nii.gz", "e.nrrd", "f.nhdr"};
	auto formatOf = [](const std::string& name) {
		return String::endsWith(name, ".nrrd") || String::endsWith(name, ".nhdr") ? ItkImageFile::Format::Nrrd
		                                                                          : ItkImageFile::Format::Nifti;
	};
	for (size_t i = 0; i < names.size(); ++i)
	{
		// Each file its own values, written by our writers from a plain NIfTI file.
		const std::string plain = dir / ("plain" + std::to_string(i) + ".nii");
		std::ofstream(plain, std::ios::binary) << niftiFile({3, 4, 3, 2}, 2, 8, 1.0f, 0.0f, std::string(24, char(i + 1)));
		const std::unique_ptr<SharedImageSet> set = ItkImageFile::load(plain, ItkImageFile::Format::Nifti);
		ASSERT_TRUE(set);
		ASSERT_TRUE(ItkImageFile::save(*set, dir / names[i], formatOf(names[i]), nullptr, i % 2 == 1));
	}
	constexpr int Threads = 4, Rounds = 12;
	std::vector<int> wrong(Threads, 0);
	std::vector<std::thread> readers;
	for (int t = 0; t < Threads; ++t)
		readers.emplace_back(
		    [&, t]
		    {
			    for (int round = 0; round < Rounds; ++round)
			    {
				    const size_t which = size_t(t + round) % names.size();
				    const std::unique_ptr<SharedImageSet> set = ItkImageFile::load(dir / names[which], formatOf(names[which]));
				    const bool whole = set && set->size() == 1 && set->get(0)->descriptor().dimensions() == Eigen::Vector3i(4, 3, 2) &&
				                       static_cast<const uint8_t*>(set->get(0)->mem()->data())[23] == uint8_t(which + 1);
				    wrong[size_t(t)] += whole ? 0 : 1;
			    }
		    });
	for (std::thread& reader : readers)
		reader.join();
	EXPECT_EQ(wrong, std::vector<int>(Threads, 0));
}
