/*
 * Writes small DICOM files into temporary folders, reads them back through Dicom::loadFile,
 * Dicom::loadFolder or the IO registry, and compares pixel types, real-world values, pixel
 * positions and failure messages with what was written. A typical test fills a DicomContent, hands
 * it to writeDicom and checks the loaded SharedImageSet: valueAt turns stored samples into values,
 * and expectNear compares pixelToWorld with the place writtenWorld computes from the written
 * content alone. Files that must be refused go through failureOf, which returns the error text.
 * OpeningsOf and DescriptorLimit serve the tests on how many files are opened, and both act only
 * while they live. The number parser and the slice stacker are also called directly, without a
 * file.
 */
#include "host/files/Filesystem.h"
#include "host/core/Log.h"
#include "host/imaging/PixelMemoryPool.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/io/Dicom.h"
#include "host/imaging/io/DicomIoAlgorithm.h"
#include "host/imaging/io/IoAlgorithmRegistry.h"
#include "host/imaging/io/detail/DicomValues.h"
#include "host/imaging/io/detail/SliceStack.h"

#include "QvPaths.h"
#include "common/DicomTestFiles.h"
#include "host/imaging/ImageIoTestUtils.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>
#include <tuple>

using namespace Quorvane;
using namespace Quorvane::TestSupport;
using namespace Quorvane::TestUtils;

namespace
{
	const double Pi = 3.14159265358979323846;

	/// An oblique plane: rotated by 30° about z, then tilted by 20° about x.
	std::array<double, 6> obliqueOrientation()
	{
		// The product applies its right factor first, so a vector is turned about z and then about
		// x. Being a rotation, the matrix has orthonormal columns, which the reader's demand for
		// two orthogonal directions needs.
		const Eigen::Matrix3d r =
		    (Eigen::AngleAxisd(20 * Pi / 180, Eigen::Vector3d::UnitX()) * Eigen::AngleAxisd(30 * Pi / 180, Eigen::Vector3d::UnitZ()))
		        .toRotationMatrix();
		// The first two columns of the matrix, each written out whole: the images of the x and y
		// axes. The order matches rowOf, which takes values 0 to 2, and columnOf, which takes 3 to
		// 5.
		return {r(0, 0), r(1, 0), r(2, 0), r(0, 1), r(1, 1), r(2, 1)};
	}

	// The direction in which x, the column index, grows along a row of pixels.
	Eigen::Vector3d rowOf(const std::array<double, 6>& o)
	{
		return {o[0], o[1], o[2]};
	}
	// The direction in which y, the row index, grows down a column. The cross product of rowOf
	// with this one is the slice normal along which the tests place their slices.
	Eigen::Vector3d columnOf(const std::array<double, 6>& o)
	{
		return {o[3], o[4], o[5]};
	}

	/// The geometry a slice was written with: the centre of pixel (x, y) lies at position + x·Δx·row + y·Δy·column.
	Eigen::Vector3d writtenWorld(const DicomContent& c, const Eigen::Vector3d& position, double x, double y)
	{
		// The content must have its orientation and pixelSpacing set, since both optionals are
		// dereferenced unchecked. Its own position is not read: the caller passes the one that
		// applies to the slice or frame.
		const auto& o = *c.orientation;
		// pixelSpacing holds the distance between rows first and between columns second, so x
		// takes element 1 and y element 0. With {0.5, 0.75}, pixel (2, 3) lies 2 · 0.75 = 1.5
		// along the row direction and 3 · 0.5 = 1.5 along the column direction from the position.
		return position + x * (*c.pixelSpacing)[1] * rowOf(o) + y * (*c.pixelSpacing)[0] * columnOf(o);
	}

	void expectNear(const Eigen::Vector3d& a, const Eigen::Vector3d& b, const std::string& what)
	{
		// The bound is an absolute distance in world units. A NaN in either point fails too,
		// because a comparison with NaN is false.
		EXPECT_LT((a - b).norm(), 1e-9) << what << ": " << a.transpose() << " vs " << b.transpose();
	}

	/// The real-world value of element i of frame f.
	double valueAt(const SharedImageSet& set, int frame, uint64_t i)
	{
		// The index i counts samples through the whole frame, slice after slice: element k · 12 +
		// 5 is the sixth pixel of slice k for slices of 3 x 4. With several channels it counts
		// them interleaved, pixel · channels + channel.
		const SharedImage& image = *set.get(frame);
		const ImageDescriptor& d = image.descriptor();
		double stored = 0;
		switch (d.pixelType)
		{
		case PixelType::Byte:
			stored = static_cast<const int8_t*>(image.mem()->data())[i];
			break;
		case PixelType::UByte:
			stored = static_cast<const uint8_t*>(image.mem()->data())[i];
			break;
		case PixelType::Short:
			stored = static_cast<const int16_t*>(image.mem()->data())[i];
			break;
		case PixelType::UShort:
			stored = static_cast<const uint16_t*>(image.mem()->data())[i];
			break;
		case PixelType::Int:
			stored = static_cast<const int32_t*>(image.mem()->data())[i];
			break;
		case PixelType::UInt:
			stored = static_cast<const uint32_t*>(image.mem()->data())[i];
			break;
		case PixelType::Float:
			stored = static_cast<const float*>(image.mem()->data())[i];
			break;
		case PixelType::Double:
			stored = static_cast<const double*>(image.mem()->data())[i];
			break;
		default:
			// The failure is recorded but does not end the function, so the caller goes on with
			// the mapping of a stored 0.
			ADD_FAILURE() << "unexpected pixel type";
		}
		// Through the descriptor's mapping a test can expect the same value whether the reader
		// kept the stored numbers with a rescale or wrote the rescaled numbers themselves.
		return d.storageToValue(stored);
	}

	// A signed 12-bit slice of 3 columns by 4 rows whose stored values run from -6 to 5. For
	// example -6 is 0xffa in 12 bits and is written as 0xaffa; a reader that neither drops the
	// upper four bits nor extends the sign from bit 11 gets another number. Rescaled, the pixels
	// run from -6 · 2 - 1000 = -1012 to 5 · 2 - 1000 = -990.
	DicomContent ctSlice()
	{
		DicomContent c;
		c.isSigned = true;
		c.bitsStored = 12;
		c.position = Eigen::Vector3d(10, -5, 3);
		c.orientation = obliqueOrientation();
		// Two different distances, so that exchanging the row and column spacing shows in the
		// checks.
		c.pixelSpacing = std::array<double, 2>{0.5, 0.75};
		c.slope = 2;
		c.intercept = -1000;
		// 12-bit two's complement values with junk in the four bits above them.
		for (int v = -6; v < 6; ++v)
			c.values.push_back((uint32_t(v) & 0xfffu) | 0xa000u);
		return c;
	}

	std::string failureOf(const std::string& path)
	{
		std::string error;
		// Captures the log while the load runs, as the failure is expected here.
		Log::ScopedCapture quiet;
		EXPECT_FALSE(Dicom::loadFile(path, &error)) << path;
		return error;
	}
} // namespace

// The same slice is written in four encodings and must read back alike. The loop makes its content
// anew each time, and each encoding has a file of its own.
TEST(Dicom, SliceGeometryAndRescaleInEveryTransferSyntax)
{
	TempFolder folder;
	for (const char* transfer : {"explicit", "implicit", "big-endian", "rle"})
	{
		SCOPED_TRACE(transfer);
		DicomContent c = ctSlice();
		c.transfer = transfer;
		const std::string path = folder / (std::string(transfer) + ".dcm");
		ASSERT_TRUE(writeDicom(path, c));
		std::string error;
		auto set = Dicom::loadFile(path, &error);
		ASSERT_TRUE(set) << error;
		ASSERT_EQ(set->size(), 1);
		EXPECT_EQ(set->modality(), Data::CT);
		const ImageDescriptor& d = set->get(0)->descriptor();
		// The 12 stored bits span -2048 to 2047, which the rescale turns into -5096 to 3094: whole
		// numbers within 16 signed bits.
		EXPECT_EQ(d.pixelType, PixelType::Short);
		EXPECT_EQ(d.dimensions(), Eigen::Vector3i(3, 4, 1));
		// The descriptor's spacing is in the order x, y, the reverse of the written pixelSpacing
		// {0.5, 0.75}.
		EXPECT_EQ(d.spacing.head<2>(), Eigen::Vector2d(0.75, 0.5));
		for (int i = 0; i < 12; ++i)
			EXPECT_DOUBLE_EQ(valueAt(*set, 0, uint64_t(i)), (i - 6) * 2.0 - 1000.0) << i;
		// The four corner pixels fix the origin, both directions and both spacings: a swapped axis
		// would still pass at (0, 0) but not at (2, 0) or (0, 3).
		for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {2, 0}, {0, 3}, {2, 3}})
			expectNear(set->get(0)->pixelToWorld(Eigen::Vector3d(x, y, 0)), writtenWorld(c, *c.position, x, y),
			           "pixel " + std::to_string(x) + "," + std::to_string(y));
	}
}

TEST(Dicom, FolderOfSlicesBecomesAVolumeInPositionOrder)
{
	TempFolder folder;
	DicomContent c;
	c.orientation = obliqueOrientation();
	c.pixelSpacing = std::array<double, 2>{0.8, 0.6};
	// Slices are set apart along the normal of the oblique plane, not along z, so sorting by the
	// z-coordinate alone would not give the 2.5 mm spacing checked below.
	const Eigen::Vector3d normal = rowOf(*c.orientation).cross(columnOf(*c.orientation));
	const Eigen::Vector3d origin(-20, 4, 7.5);
	// File names run against the slice order; instance numbers are scrambled too.
	const int order[] = {3, 0, 4, 1, 2};
	for (int file = 0; file < 5; ++file)
	{
		// File 0 holds slice 3 with instance number 7, file 1 slice 0 with 6, file 2 slice 4 with
		// 5, file 3 slice 1 with 4 and file 4 slice 2 with 3. Neither the names nor the instance
		// numbers sort into the order 0 to 4; only the positions do.
		const int k = order[file];
		c.position = origin + 2.5 * k * normal;
		c.instance = 7 - file;
		// Each slice starts its count at 100 · k, so a pixel's value tells which slice it came
		// from.
		c.values = counting(c, uint32_t(100 * k));
		ASSERT_TRUE(writeDicom(folder / fmt::format("slice{}.dcm", file), c));
	}
	// A file that is no DICOM must be passed over without failing the folder.
	Filesystem::File::writeText(folder / "notes.txt", "not an image");

	std::string error;
	auto sets = Dicom::loadFolder(folder.path().str(), &error);
	ASSERT_EQ(sets.size(), 1u) << error;
	const SharedImage& volume = *sets[0]->get(0);
	EXPECT_EQ(volume.descriptor().dimensions(), Eigen::Vector3i(3, 4, 5));
	EXPECT_NEAR(volume.descriptor().spacing.z(), 2.5, 1e-9);
	for (int k = 0; k < 5; ++k)
	{
		// Element k · 12 + 5 belongs to slice k: for k = 3 it is element 41 and must hold 305.
		EXPECT_EQ(valueAt(*sets[0], 0, uint64_t(k) * 12 + 5), 100.0 * k + 5) << k;
		for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {2, 3}})
			expectNear(volume.pixelToWorld(Eigen::Vector3d(x, y, k)), writtenWorld(c, origin + 2.5 * k * normal, x, y),
			           "slice " + std::to_string(k));
	}

	// The folder's IO algorithm hands the volume out.
	auto io = IoAlgorithmRegistry::instance().create("DICOM.DicomIOAlgorithmFolder");
	ASSERT_TRUE(io);
	// The location is set before compute(), and the status and output are read after it.
	io->setLocation(folder.path().str());
	io->compute();
	EXPECT_EQ(io->status(), Algorithm::Success);
	EXPECT_EQ(io->takeOutput().size(), 1);
}

// Files of two series lie in one folder and must come out as two sets, the one written as a0 to a2
// first.
TEST(Dicom, SeriesWithDifferentRescalesAndSeveralSeries)
{
	TempFolder folder;
	DicomContent c;
	c.isSigned = true;
	c.values = std::vector<uint32_t>(12, 10);
	for (int k = 0; k < 3; ++k)
	{
		c.position = Eigen::Vector3d(0, 0, 3.0 * k);
		// Every stored value is 10, with rescales (1, 0), (2, -1) and (3, -2), so the three slices
		// hold 10, 19 and 28. No single slope and intercept gives all three from the stored
		// number.
		c.slope = 1.0 + k;
		c.intercept = -k;
		ASSERT_TRUE(writeDicom(folder / fmt::format("a{}.dcm", k), c));
	}
	// A second series of two slices.
	DicomContent other = c;
	other.seriesUid = "1.2.3.4";
	// The copy carries the slope 3 and intercept -2 of the last slice above. Both are removed so
	// that the second series has no rescale and keeps its signed 16-bit type.
	other.slope.reset();
	other.intercept.reset();
	for (int k = 0; k < 2; ++k)
	{
		other.position = Eigen::Vector3d(0, 0, 1.5 * k);
		ASSERT_TRUE(writeDicom(folder / fmt::format("b{}.dcm", k), other));
	}

	auto sets = Dicom::loadFolder(folder.path().str());
	ASSERT_EQ(sets.size(), 2u);
	// Slices disagree on their rescale: the volume holds float intensities.
	const SharedImageSet& mixed = *sets[0];
	EXPECT_EQ(mixed.get(0)->descriptor().pixelType, PixelType::Float);
	for (int k = 0; k < 3; ++k)
		EXPECT_DOUBLE_EQ(valueAt(mixed, 0, uint64_t(k) * 12), 10.0 * (1 + k) - k) << k;
	// The second series has its own two slices and its own type: the float of the first one does
	// not spread to it.
	EXPECT_EQ(sets[1]->get(0)->descriptor().dimensions(), Eigen::Vector3i(3, 4, 2));
	EXPECT_EQ(sets[1]->get(0)->descriptor().pixelType, PixelType::Short);
}

TEST(Dicom, RescalesOfWholeNumbersGiveTheValuesInTheNarrowestTypeThatHoldsThem)
{
	TempFolder folder;
	// value = stored · slope + intercept. Whole rescales give the values: in the narrowest integer type no wider than the
	// stored one that holds every value of the stored bits, else in the type of the stored size that holds every value
	// read; other rescales, and values no such type holds, keep the stored values with the rescale as their mapping.
	const struct
	{
		const char* name;
		int bitsAllocated, bitsStored;
		bool isSigned;
		double slope, intercept;
		// The unsigned 12-bit range less 1024 is -1024 to 3071 and fits Short. The full 16-bit
		// range less 1024 fits no 16-bit type, so the values read decide: 33791 gives 32767, which
		// Short just holds, and 33792 gives 32768, which it does not. In the 8-bit cases the same
		// edge lies between 227, which gives 127, and 255, which gives 155. In the signed case
		// 0xc001 is -16383, doubled to -32766.
		std::vector<uint32_t> stored;
		PixelType type;
		// True where the pixels keep their stored numbers and the descriptor carries the rescale;
		// false where the pixels are the values themselves.
		bool mapped;
	} cases[] = {
	    {"12-bit CT", 16, 12, false, 1, -1024, {0, 1, 1024, 3071, 4095, 0xf000 | 77}, PixelType::Short, false},
	    {"12-bit in thirds", 16, 12, false, 3, 0, {0, 1, 2, 4094, 4095, 7}, PixelType::UShort, false},
	    {"16-bit CT", 16, 16, false, 1, -1024, {0, 1, 1024, 3071, 33791, 12}, PixelType::Short, false},
	    {"16-bit CT beyond 16 signed bits", 16, 16, false, 1, -1024, {0, 1, 1024, 3071, 33792, 65535}, PixelType::UShort, true},
	    {"16-bit signed doubled", 16, 16, true, 2, 0, {0, 1, 0xffff, 16383, 0xc001, 5}, PixelType::Short, false},
	    {"8-bit lowered by 100", 8, 8, false, 1, -100, {0, 1, 27, 100, 227, 3}, PixelType::Byte, false},
	    {"8-bit lowered beyond 8 bits", 8, 8, false, 1, -100, {0, 1, 27, 100, 255, 3}, PixelType::UByte, true},
	    {"12-bit in halves", 16, 12, false, 0.5, -1024, {0, 1, 2, 3, 4095, 9}, PixelType::UShort, true},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		DicomContent content;
		// Two rows of the default three columns make the six values each case lists.
		content.rows = 2;
		content.bitsAllocated = c.bitsAllocated;
		content.bitsStored = c.bitsStored;
		content.isSigned = c.isSigned;
		content.slope = c.slope;
		content.intercept = c.intercept;
		content.values = c.stored;
		// One name for all cases: each overwrites the file of the one before, so loadFolder always
		// finds a single series of one slice.
		const std::string path = folder / "rescaled.dcm";
		ASSERT_TRUE(writeDicom(path, content));
		// A file read alone and the same file read as a folder's only slice must choose the same
		// type.
		for (const bool inFolder : {false, true})
		{
			std::unique_ptr<SharedImageSet> set;
			if (inFolder)
			{
				auto sets = Dicom::loadFolder(folder.path().str());
				ASSERT_EQ(sets.size(), 1u);
				set = std::move(sets.front());
			}
			else
				set = Dicom::loadFile(path);
			ASSERT_TRUE(set);
			const ImageDescriptor& d = set->get(0)->descriptor();
			EXPECT_EQ(d.pixelType, c.type);
			EXPECT_EQ(d.storesValues(), !c.mapped);
			for (size_t i = 0; i < c.stored.size(); ++i)
			{
				// Junk above the stored bits is cut off first: 0xf000 | 77 becomes 77 in 12 bits.
				// Stored widths here are at most 16, so the shift stays within the 32-bit type.
				const uint32_t mask = (1u << c.bitsStored) - 1u, bits = c.stored[i] & mask;
				// A set top bit stands for a negative number, the bits less 2 to the power of
				// their count. For 0xc001 in 16 bits that is 49153 - 65535 - 1 = -16383.
				const double stored = c.isSigned && bits >> (c.bitsStored - 1) ? double(bits) - double(mask) - 1 : double(bits);
				EXPECT_EQ(valueAt(*set, 0, i), stored * c.slope + c.intercept) << i;
			}
		}
	}
}

TEST(Dicom, ValuesTakeTheTypeThatHoldsThoseOfEverySliceAndFrame)
{
	// Whole values of a rescale that the stored bits' range gives no type for are held in the type of the stored size
	// that holds every value read, of all the slices of a series and all the frames of a file together: one value
	// beyond it keeps every slice and frame stored, with the rescale as their mapping.
	const struct
	{
		const char* name;
		double slope, intercept;
		// The largest value in size sits in one slice only, so a type chosen from the first slice
		// alone would go wrong in several cases. Negated, 32768 is -32768, the lowest Short, while
		// 40000 gives -40000, which fits neither type. Doubled, 16383 gives 32766, which both
		// 16-bit types hold, and the unsigned type of the stored values is kept; 2 · 40000 - 1 =
		// 79999 exceeds both.
		std::vector<std::vector<uint32_t>> slices;
		PixelType type;
		bool mapped;
	} cases[] = {
	    {"CT within 16 signed bits", 1, -1024, {{0, 33791}, {1024, 7}}, PixelType::Short, false},
	    {"CT with a slice beyond", 1, -1024, {{0, 1024}, {65535, 7}}, PixelType::UShort, true},
	    {"negated", -1, 0, {{0, 32768}, {1, 5}}, PixelType::Short, false},
	    {"negated with a slice beyond", -1, 0, {{0, 1}, {40000, 5}}, PixelType::UShort, true},
	    {"doubled", 2, 0, {{0, 16383}, {100, 3}}, PixelType::UShort, false},
	    {"doubled with a slice beyond", 2, -1, {{0, 3}, {40000, 5}}, PixelType::UShort, true},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		// The cine file gets a folder of its own, as loadFolder reads everything in the first one
		// and would take it in too.
		TempFolder folder, files;
		DicomContent content;
		content.rows = 1;
		content.columns = 2;
		content.slope = c.slope;
		content.intercept = c.intercept;
		for (size_t k = 0; k < c.slices.size(); ++k)
		{
			content.position = Eigen::Vector3d(0, 0, double(k));
			content.values = c.slices[k];
			content.instance = int(k) + 1;
			ASSERT_TRUE(writeDicom(folder / fmt::format("s{}.dcm", k), content));
		}
		// The same values as the frames of a cine file, an image of each frame.
		DicomContent cine = content;
		// The copy holds only the last slice's values, so they are cleared and gathered again from
		// all slices, in frame order.
		cine.frames = int(c.slices.size());
		cine.values.clear();
		for (const std::vector<uint32_t>& slice : c.slices)
			cine.values.insert(cine.values.end(), slice.begin(), slice.end());
		// The frame time is what keeps the frames separate images; without places or times they
		// would be stacked into one volume.
		cine.attributes.push_back({DCM_FrameTime, "40"});
		ASSERT_TRUE(writeDicom(files / "cine.dcm", cine));

		auto sets = Dicom::loadFolder(folder.path().str());
		ASSERT_EQ(sets.size(), 1u);
		auto frames = Dicom::loadFile(files / "cine.dcm");
		ASSERT_TRUE(frames);
		ASSERT_EQ(frames->size(), int(c.slices.size()));
		for (size_t k = 0; k < c.slices.size(); ++k)
		{
			// The volume has one descriptor for all its slices, but every cine frame has its own,
			// so each frame is checked for the type chosen for all of them.
			for (const auto& [image, frame, at] :
			     {std::tuple(sets.front()->get(0), 0, k * 2), std::tuple(frames->get(int(k)), int(k), size_t(0))})
			{
				EXPECT_EQ(image->descriptor().pixelType, c.type);
				EXPECT_EQ(image->descriptor().storesValues(), !c.mapped);
			}
			for (size_t i = 0; i < 2; ++i)
			{
				// Slice k starts at element k · 2 of the volume, whereas each cine frame is an
				// image of its own that starts at element 0.
				const double value = double(c.slices[k][i]) * c.slope + c.intercept;
				EXPECT_EQ(valueAt(*sets.front(), 0, k * 2 + i), value) << k << " " << i;
				EXPECT_EQ(valueAt(*frames, int(k), i), value) << k << " " << i;
			}
		}
	}
}

// More and larger slices than in the tests with listed values, so that a mistake in converting
// long runs of pixels would show.
TEST(Dicom, ValuesOfRandomSlicesAreTheirStoredValuesRescaled)
{
	// 16 slices of 64 x 48 random values of 16 unsigned bits, whose range (drawn for each case) decides the type: every
	// value is its stored value rescaled, in whichever type holds them.
	std::mt19937 random(7);
	// The highest stored value puts each case on a known side of the 16-bit edge: 33791 - 1024 =
	// 32767 fits Short and 65535 - 1024 = 64511 does not, beside negative values; -32768 fits; 7 -
	// 65535 = -65528 does not; 4 · 8000 - 8 = 31992 fits; 2 · 65535 = 131070 does not. Where no
	// type fits, UShort holds the stored numbers.
	const struct
	{
		double slope, intercept;
		uint32_t highest;
		PixelType type;
	} cases[] = {{1, -1024, 33791, PixelType::Short}, {1, -1024, 65535, PixelType::UShort}, {-1, 0, 32768, PixelType::Short},
	             {-1, 7, 65535, PixelType::UShort},   {4, -8, 8000, PixelType::Short},      {2, 0, 65535, PixelType::UShort}};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(fmt::format("slope {}, intercept {}, values up to {}", c.slope, c.intercept, c.highest));
		TempFolder folder;
		DicomContent content;
		content.rows = 48;
		content.columns = 64;
		content.slope = c.slope;
		content.intercept = c.intercept;
		std::uniform_int_distribution<uint32_t> stored(0, c.highest);
		std::vector<uint32_t> all;
		for (int k = 0; k < 16; ++k)
		{
			content.position = Eigen::Vector3d(0, 0, 1.5 * k);
			content.values.clear();
			for (int i = 0; i < 64 * 48; ++i)
				content.values.push_back(stored(random));
			// Written over a random value, at another pixel in each slice, so that the type
			// expected does not hang on what was drawn.
			content.values[size_t(k)] = c.highest; // the highest value in every case
			content.instance = k + 1;
			// Positions grow with k, so the values gathered here are in the order of the volume's
			// elements.
			all.insert(all.end(), content.values.begin(), content.values.end());
			ASSERT_TRUE(writeDicom(folder / fmt::format("s{:02}.dcm", k), content));
		}
		auto sets = Dicom::loadFolder(folder.path().str());
		ASSERT_EQ(sets.size(), 1u);
		EXPECT_EQ(sets.front()->get(0)->descriptor().pixelType, c.type);
		// Wrong values are counted and checked once, as a check for each of the 49152 values could
		// fill the output. Exact comparison works because all the numbers are whole and small
		// enough for a double.
		uint64_t wrong = 0;
		for (size_t i = 0; i < all.size(); ++i)
			wrong += valueAt(*sets.front(), 0, i) != double(all[i]) * c.slope + c.intercept;
		EXPECT_EQ(wrong, 0u);
	}
}

TEST(Dicom, AFoldersVolumeIsAllocatedOnce)
{
	TempFolder folder;
	// 8 slices of 512 x 256 16-bit values: a volume of 2 MiB, which the pixel memory pool serves.
	DicomContent c;
	c.rows = 256;
	c.columns = 512;
	c.bitsStored = 12;
	// The 12 stored bits less 1024 span -1024 to 3071, so Short follows from the stored range
	// alone.
	c.intercept = -1024;
	for (int k = 0; k < 8; ++k)
	{
		c.position = Eigen::Vector3d(0, 0, 2.0 * k);
		c.values = counting(c, uint32_t(k));
		// The count runs far past 4095 in a slice of 131072 pixels, so it is wrapped to the 12
		// stored bits.
		for (uint32_t& v : c.values)
			v &= 0xfffu;
		c.instance = k + 1;
		ASSERT_TRUE(writeDicom(folder / fmt::format("s{}.dcm", k), c));
	}
	// The pool belongs to the whole process and other tests may have used it, so only the
	// difference between two readings means something. Nothing else may take pixel memory between
	// them.
	const PixelMemoryPool::Statistics before = PixelMemoryPool::instance().statistics();
	auto sets = Dicom::loadFolder(folder.path().str());
	const PixelMemoryPool::Statistics after = PixelMemoryPool::instance().statistics();
	ASSERT_EQ(sets.size(), 1u);
	EXPECT_EQ(sets[0]->get(0)->descriptor().pixelType, PixelType::Short);
	// A block is served either newly mapped or reused, depending on what ran before, so the two
	// counts are added. A further buffer from the pool, for a slice or for a conversion, would
	// make the sum exceed 1.
	EXPECT_EQ(after.mapped + after.reused - before.mapped - before.reused, 1u);
	// Element 700 of slice k holds 700 + k, below the wrap at 4096, so slice 0 must give 700 -
	// 1024 = -324.
	for (int k = 0; k < 8; ++k)
		EXPECT_EQ(valueAt(*sets[0], 0, uint64_t(k) * 512 * 256 + 700), double((700 + k) & 0xfff) - 1024) << k;
}

namespace
{
	/// Counts the opening of each file of a folder, as the kernel reports them (inotify), while it lives.
	class OpeningsOf
	{
	public:
		// The descriptor does not block, so that take() ends when no report is left instead of
		// waiting for the next one. Only openings after this point are counted: files must be
		// written before the object is made.
		explicit OpeningsOf(const std::string& folder)
		    : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
		{
			// Closings too, so that no two reports in a row are alike, which the kernel would make one.
			EXPECT_GE(::inotify_add_watch(m_fd, folder.c_str(), IN_OPEN | IN_CLOSE), 0);
		}
		// Closing the descriptor also removes its watch.
		~OpeningsOf() { ::close(m_fd); }
		/// The openings of each file named, since the last call.
		std::map<std::string, int> take()
		{
			std::map<std::string, int> opened;
			// Each read returns as many whole events as fit, and the buffer is aligned for the
			// event structure because it is read in place through a cast pointer.
			alignas(inotify_event) char buffer[1 << 16];
			for (ssize_t n; (n = ::read(m_fd, buffer, sizeof buffer)) > 0;)
				for (char* at = buffer; at < buffer + n;)
				{
					const auto* event = reinterpret_cast<const inotify_event*>(at);
					// After an overflow of the kernel's queue some reports are lost and the counts
					// would be too low, so it fails the test.
					EXPECT_FALSE(event->mask & IN_Q_OVERFLOW);
					// An event without a name concerns the folder itself, such as its being opened
					// for listing, and is not counted.
					if (event->mask & IN_OPEN && event->len > 0)
						++opened[event->name];
					// Events vary in size: the name follows the fixed part and len includes its
					// padding, so both are added to reach the next one.
					at += sizeof(inotify_event) + event->len;
				}
			return opened;
		}

	private:
		int m_fd;
	};

	/// The descriptors this process may have set to `most` while it lives.
	class DescriptorLimit
	{
	public:
		// Only the soft limit is changed, and only downwards, as std::min keeps a lower one. The
		// hard limit stays, which is what lets the destructor raise the soft limit again without
		// privileges. Descriptors already open remain usable.
		explicit DescriptorLimit(rlim_t most)
		{
			::getrlimit(RLIMIT_NOFILE, &m_before);
			struct rlimit lowered = m_before;
			lowered.rlim_cur = std::min(most, m_before.rlim_cur);
			EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
		}
		~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &m_before); }

	private:
		// The limits found at construction, put back by the destructor.
		struct rlimit m_before = {};
	};
} // namespace

// The value checks matter as much as the counts: they show that the pixels read through the one
// descriptor are those of the right file.
TEST(Dicom, EachFileIsOpenedOnceForAllItsReading)
{
	// Our own pass over its elements, DCMTK's loading of its data set and the reading of its pixels as they are decoded
	// into place (6 KiB, more than DCMTK reads at once: they stay in the file) all read through one descriptor, of
	// files named .dcm and of files known by their signature alike.
	TempFolder folder;
	DicomContent c;
	c.rows = 64;
	c.columns = 48;
	std::vector<std::string> names;
	for (int k = 0; k < 6; ++k)
	{
		c.position = Eigen::Vector3d(0, 0, 2.0 * k);
		c.values = counting(c, uint32_t(100 * k));
		c.instance = k + 1;
		// Files 0 to 2 are named s0.dcm to s2.dcm, files 3 to 5 IM0003 to IM0005 without an
		// extension.
		names.push_back(k < 3 ? fmt::format("s{}.dcm", k) : fmt::format("IM{:04}", k));
		ASSERT_TRUE(writeDicom(folder / names.back(), c));
	}
	// Made after the files are written, so that writing them does not count as opening.
	OpeningsOf openings(folder.path().str());
	auto sets = Dicom::loadFolder(folder.path().str());
	ASSERT_EQ(sets.size(), 1u);
	for (int k = 0; k < 6; ++k)
		EXPECT_EQ(valueAt(*sets.front(), 0, uint64_t(k) * 3072 + 5), 100.0 * k + 5) << k;
	// A file never opened is missing from the map and reads as 0, so the check for 1 catches both
	// too few and too many openings.
	std::map<std::string, int> opened = openings.take();
	for (const std::string& name : names)
		EXPECT_EQ(opened[name], 1) << name;

	auto one = Dicom::loadFile(folder / names.back());
	ASSERT_TRUE(one);
	EXPECT_EQ(valueAt(*one, 0, 7), 507.0);
	// The earlier reports were taken above, so this counts only the openings of the single load.
	opened = openings.take();
	EXPECT_EQ(opened[names.back()], 1);
}

TEST(Dicom, AFolderOfMoreFilesThanTheProcessMayHaveOpenIsRead)
{
	// The files kept open from their loading to their pixels' are a share of the descriptors the process may have; the
	// others are opened again for their pixels, which DCMTK leaves in the file (they are larger than what it reads at
	// once, 4 KiB).
	TempFolder folder;
	DicomContent c;
	c.rows = 64;
	c.columns = 64;
	// More files than the limit of 100 descriptors set below, so they cannot all be held open at
	// once. Each has 64 · 64 · 2 = 8192 bytes of pixels.
	constexpr int slices = 120;
	for (int k = 0; k < slices; ++k)
	{
		c.position = Eigen::Vector3d(0, 0, double(k));
		c.values = counting(c, uint32_t(k));
		c.instance = k + 1;
		ASSERT_TRUE(writeDicom(folder / fmt::format("s{:03}.dcm", k), c));
	}
	std::vector<std::unique_ptr<SharedImageSet>> sets;
	std::map<std::string, int> opened;
	{
		// The watch takes its descriptor before the limit is lowered, and the reports are taken
		// while it still lives. At the end of the block the limit is lifted first, then the watch
		// is closed; the checks that follow run under the usual limit.
		OpeningsOf openings(folder.path().str());
		const DescriptorLimit limit(100);
		sets = Dicom::loadFolder(folder.path().str());
		opened = openings.take();
	}
	ASSERT_EQ(sets.size(), 1u);
	EXPECT_EQ(sets.front()->get(0)->descriptor().slices, slices);
	for (int k = 0; k < slices; ++k)
		EXPECT_EQ(valueAt(*sets.front(), 0, uint64_t(k) * 4096 + 3), double(k + 3)) << k;
	int twice = 0;
	for (const auto& [name, times] : opened)
	{
		// One opening for a file kept open, two for one closed after loading and opened again for
		// its pixels.
		EXPECT_LE(times, 2) << name;
		twice += times == 2;
	}
	// Every slice was opened at least once, and no other file of the folder was.
	EXPECT_EQ(opened.size(), size_t(slices));
	// Shows that the limit took effect: if all files had stayed open, the second path would not
	// have been tested.
	EXPECT_GT(twice, 0);
}

TEST(Dicom, MultiFrameFiles)
{
	TempFolder folder;
	DicomContent c;
	c.frames = 4;
	// The row direction is +y and the column direction -z, so the normal, their cross product, is
	// -x.
	c.orientation = std::array<double, 6>{0, 1, 0, 0, 0, -1};
	c.pixelSpacing = std::array<double, 2>{1.25, 0.5};
	// The values are counted after the number of frames is set, since their count follows from the
	// content: 12 pixels for each of 4 frames, 0 to 47.
	c.values = counting(c);
	const Eigen::Vector3d normal = rowOf(*c.orientation).cross(columnOf(*c.orientation));
	// Frames in reverse position order.
	for (int f = 0; f < 4; ++f)
		c.framePositions.push_back(Eigen::Vector3d(5, 6, 7) + 2.0 * (3 - f) * normal);
	ASSERT_TRUE(writeDicom(folder / "enhanced.dcm", c));
	auto volume = Dicom::loadFile(folder / "enhanced.dcm");
	ASSERT_TRUE(volume);
	ASSERT_EQ(volume->size(), 1);
	EXPECT_EQ(volume->get(0)->descriptor().dimensions(), Eigen::Vector3i(3, 4, 4));
	// The frames run against the normal, from x = -1 for frame 0 to x = 5 for frame 3. As the
	// normal is -x, the volume begins with frame 3, whose first value is 36.
	for (int k = 0; k < 4; ++k)
	{
		// Slice k is the file's frame 3 − k.
		EXPECT_EQ(valueAt(*volume, 0, uint64_t(k) * 12), (3.0 - k) * 12) << k;
		expectNear(volume->get(0)->pixelToWorld(Eigen::Vector3d(2, 3, k)),
		           writtenWorld(c, Eigen::Vector3d(5, 6, 7) + 2.0 * k * normal, 2, 3), "slice " + std::to_string(k));
	}

	// Without per-frame positions but with their times, the frames are 2-D images of one set, in time.
	DicomContent cine = c;
	// With the frame positions gone, the single position set next is shared by all frames.
	cine.framePositions.clear();
	cine.position = Eigen::Vector3d(1, 2, 3);
	cine.modality = "US";
	cine.attributes.push_back({DCM_FrameTime, "33.5"});
	ASSERT_TRUE(writeDicom(folder / "cine.dcm", cine));
	auto frames = Dicom::loadFile(folder / "cine.dcm");
	ASSERT_TRUE(frames);
	ASSERT_EQ(frames->size(), 4);
	EXPECT_EQ(frames->modality(), Data::ULTRASOUND);
	ASSERT_TRUE(frames->hasTimestamps());
	for (int f = 0; f < 4; ++f)
	{
		EXPECT_EQ(frames->get(f)->descriptor().dimensions(), Eigen::Vector3i(3, 4, 1));
		EXPECT_EQ(valueAt(*frames, f, 1), f * 12.0 + 1);
		// The frame time is written in milliseconds and timestamps are in seconds: frame 2 is at 2
		// · 33.5 ms = 0.067 s.
		EXPECT_DOUBLE_EQ(frames->timestamp(f), f * 0.0335);
		expectNear(frames->get(f)->pixelToWorld(Eigen::Vector3d(1, 1, 0)), writtenWorld(c, *cine.position, 1, 1), "frame");
	}

	// Without places and times, they are slices one after the other from the place they share, by the slice spacing.
	DicomContent stack = cine;
	// Removes the frame time copied from the cine content; the shared position stays.
	stack.attributes.clear();
	stack.spacingBetweenSlices = 3;
	ASSERT_TRUE(writeDicom(folder / "stack.dcm", stack));
	auto stacked = Dicom::loadFile(folder / "stack.dcm");
	ASSERT_TRUE(stacked);
	ASSERT_EQ(stacked->size(), 1);
	EXPECT_FALSE(stacked->hasTimestamps());
	EXPECT_EQ(stacked->get(0)->descriptor().dimensions(), Eigen::Vector3i(3, 4, 4));
	for (int k = 0; k < 4; ++k)
	{
		EXPECT_EQ(valueAt(*stacked, 0, uint64_t(k) * 12 + 1), k * 12.0 + 1);
		// The normal is -x, so frame 2 starts 6 mm from the shared position (1, 2, 3), at (-5, 2,
		// 3).
		expectNear(stacked->get(0)->pixelToWorld(Eigen::Vector3d(1, 1, k)), writtenWorld(c, *cine.position + 3.0 * k * normal, 1, 1),
		           "slice " + std::to_string(k));
	}
}

TEST(Dicom, DoseGridsOf32BitValuesInEveryTransferSyntax)
{
	TempFolder folder;
	// Values around the edges of 16 and 32 bits, signed and unsigned. 0x12345678 has four
	// different bytes, so bytes or halves in the wrong order give another number, and 0x80000000
	// turns from 2147483648 into -2147483648 when signed.
	const std::vector<uint32_t> extremes = {0, 1, 0xffff, 0x10000, 0x12345678, 0x7fffffff, 0x80000000, 0xfffffffe, 0xffffffff};
	for (const char* transfer : {"explicit", "implicit", "big-endian", "rle"})
		for (const bool isSigned : {false, true})
		{
			SCOPED_TRACE(std::string(transfer) + (isSigned ? " signed" : " unsigned"));
			DicomContent c;
			c.modality = "RTDOSE";
			c.transfer = transfer;
			c.bitsAllocated = c.bitsStored = 32;
			c.isSigned = isSigned;
			c.frames = 3;
			c.values = counting(c);
			// Past the extremes the index appears in both the lowest and the highest byte, for
			// example 0x0a00000a for 10, so the pixels differ at both ends of the word.
			for (size_t i = 0; i < c.values.size(); ++i)
				c.values[i] = i < extremes.size() ? extremes[i] : 0x01000001u * uint32_t(i);
			c.position = Eigen::Vector3d(-40, 12.5, 7);
			c.orientation = obliqueOrientation();
			c.pixelSpacing = std::array<double, 2>{1.5, 2.0};
			c.doseGridScaling = 2.5e-5;
			// Relative offsets running against the normal: the volume holds the frames in reverse.
			c.gridFrameOffsets = {0, -4, -8};
			// The signed grids carry an ordinary rescale as well, so both scales must be applied:
			// (stored · 2 - 100) · 0.000025.
			if (isSigned)
			{
				c.slope = 2;
				c.intercept = -100;
			}
			const std::string path = folder / (std::string(transfer) + (isSigned ? "-signed" : "") + ".dcm");
			ASSERT_TRUE(writeDicom(path, c));
			std::string error;
			auto set = Dicom::loadFile(path, &error);
			ASSERT_TRUE(set) << error;
			ASSERT_EQ(set->size(), 1);
			const SharedImage& volume = *set->get(0);
			// The 32-bit stored type is kept and the dose comes from the mapping, as the scaling
			// is no whole number.
			EXPECT_EQ(volume.descriptor().pixelType, isSigned ? PixelType::Int : PixelType::UInt);
			EXPECT_EQ(volume.descriptor().dimensions(), Eigen::Vector3i(3, 4, 3));
			EXPECT_NEAR(volume.descriptor().spacing.z(), 4.0, 1e-12);
			const Eigen::Vector3d normal = rowOf(*c.orientation).cross(columnOf(*c.orientation));
			for (int k = 0; k < 3; ++k)
			{
				// Offsets fall from 0 to -8 along the normal, so slice 0 is frame 2, at -8, and
				// slice 2 is frame 0.
				const int frame = 2 - k;
				for (int i = 0; i < 12; ++i)
				{
					const uint32_t bits = c.values[size_t(frame * 12 + i)];
					const double stored = isSigned ? double(int32_t(bits)) : double(bits);
					const double dose = (stored * c.slope.value_or(1) + c.intercept.value_or(0)) * 2.5e-5;
					// The tolerance grows with the dose, which reaches about 107374 for
					// 0xffffffff, where a fixed 1e-12 would be finer than a double can resolve.
					EXPECT_NEAR(valueAt(*set, 0, uint64_t(k * 12 + i)), dose, 1e-12 * std::max(1.0, std::abs(dose))) << k << " " << i;
				}
				expectNear(volume.pixelToWorld(Eigen::Vector3d(2, 3, k)),
				           writtenWorld(c, *c.position + c.gridFrameOffsets[size_t(frame)] * normal, 2, 3), "slice " + std::to_string(k));
			}
		}
}

TEST(Dicom, DoseGridVariants)
{
	TempFolder folder;
	DicomContent c;
	c.modality = "RTDOSE";
	c.bitsAllocated = c.bitsStored = 32;
	c.frames = 3;
	c.values = counting(c);
	c.doseGridScaling = 0.5;
	// Absolute offsets on an axial grid: the z-coordinates of the frames, the first one the position's.
	c.position = Eigen::Vector3d(189.5, 199.5, -761.87);
	c.orientation = std::array<double, 6>{1, 0, 0, 0, 1, 0};
	// Absolute offsets are told by the first one being equal to the z-coordinate of the position.
	// Taken as relative, they would put the first frame at twice -761.87.
	c.gridFrameOffsets = {-761.87, -756.87, -751.87};
	ASSERT_TRUE(writeDicom(folder / "absolute.dcm", c));
	auto absolute = Dicom::loadFile(folder / "absolute.dcm");
	ASSERT_TRUE(absolute);
	for (int k = 0; k < 3; ++k)
	{
		expectNear(absolute->get(0)->pixelToWorld(Eigen::Vector3d(1, 2, k)), Eigen::Vector3d(189.5 + 1, 199.5 + 2, -761.87 + 5 * k),
		           "slice " + std::to_string(k));
		EXPECT_EQ(valueAt(*absolute, 0, uint64_t(k) * 12 + 7), (k * 12 + 7) * 0.5);
	}

	// Fewer bits stored than allocated: the bits above them are junk, the top stored bit is the sign.
	DicomContent narrow = c;
	// Bit 23 is the sign and the top byte is junk: 0x12800001 keeps 0x800001, which is 1 -
	// 8388608, 0xff7fffff keeps 0x7fffff, which is 8388607, and 0xab000005 keeps 5.
	narrow.bitsStored = 24;
	narrow.isSigned = true;
	// Without the scaling the values read are the stored integers.
	narrow.doseGridScaling.reset();
	narrow.values = std::vector<uint32_t>(36, 0xab000005u);
	narrow.values[0] = 0x12800001u;
	narrow.values[1] = 0xff7fffffu;
	ASSERT_TRUE(writeDicom(folder / "narrow.dcm", narrow));
	auto narrowSet = Dicom::loadFile(folder / "narrow.dcm");
	ASSERT_TRUE(narrowSet);
	EXPECT_EQ(valueAt(*narrowSet, 0, 0), 1.0 - 8388608.0);
	EXPECT_EQ(valueAt(*narrowSet, 0, 1), 8388607.0);
	EXPECT_EQ(valueAt(*narrowSet, 0, 2), 5.0);

	// Single-frame grids of one series whose scalings differ: double intensities, which hold every 32-bit
	// value exactly (float would round 2^32 − 1 up to 2^32).
	TempFolder series;
	DicomContent slice;
	slice.modality = "RTDOSE";
	slice.bitsAllocated = slice.bitsStored = 32;
	slice.values = std::vector<uint32_t>(12, 0xffffffffu);
	for (int k = 0; k < 2; ++k)
	{
		slice.position = Eigen::Vector3d(0, 0, 2.0 * k);
		// The scalings are 1 and 2, so one mapping cannot serve both slices and the values
		// themselves must be stored. The second slice starts at element 12 and holds 2 ·
		// 4294967295.
		slice.doseGridScaling = 1.0 + k;
		ASSERT_TRUE(writeDicom(series / fmt::format("dose{}.dcm", k), slice));
	}
	auto sets = Dicom::loadFolder(series.path().str());
	ASSERT_EQ(sets.size(), 1u);
	EXPECT_EQ(sets[0]->get(0)->descriptor().pixelType, PixelType::Double);
	EXPECT_EQ(valueAt(*sets[0], 0, 0), 4294967295.0);
	EXPECT_EQ(valueAt(*sets[0], 0, 12), 2 * 4294967295.0);
}

TEST(Dicom, ReadsPydicomsDoseGridAsPydicomDoes)
{
	// pydicom's test file rtdose.dcm (see fixtures/README.md): 15 frames of 10 × 10 unsigned 32-bit values, implicit
	// VR, DoseGridScaling 1e-06, relative GridFrameOffsetVector 0, 5, ..., 70. The values below are pydicom's
	// pixel_array times DoseGridScaling, at (column, row, frame).
	const std::string path = std::string(QUORVANE_SOURCE_DIR) + "/tests/host/imaging/io/fixtures/rtdose.dcm";
	std::string error;
	auto set = Dicom::loadFile(path, &error);
	ASSERT_TRUE(set) << error;
	ASSERT_EQ(set->size(), 1);
	const SharedImage& dose = *set->get(0);
	EXPECT_EQ(dose.descriptor().pixelType, PixelType::UInt);
	EXPECT_EQ(dose.descriptor().dimensions(), Eigen::Vector3i(10, 10, 15));
	EXPECT_TRUE(dose.descriptor().spacing.isApprox(Eigen::Vector3d(10, 10, 5), 1e-12)) << dose.descriptor().spacing.transpose();
	expectNear(dose.pixelToWorld(Eigen::Vector3d(0, 0, 0)), Eigen::Vector3d(189.43125, 199.43125, -761.87), "first voxel");
	// The last voxel is 9 steps of 10 and 14 steps of 5 from the first: 189.43125 + 90 = 279.43125
	// and -761.87 + 70 = -691.87.
	expectNear(dose.pixelToWorld(Eigen::Vector3d(9, 9, 14)), Eigen::Vector3d(279.43125, 289.43125, -691.87), "last voxel");
	const struct
	{
		int x, y, z;
		double value;
	} voxels[] = {{0, 0, 0, 1.249}, {7, 0, 0, 1.254},  {0, 9, 0, 0.795}, {7, 2, 3, 1.14},
	              {5, 4, 7, 1.022}, {9, 9, 14, 0.799}, {3, 0, 14, 1.249}};
	// The index runs over x first, then y, then z: voxel (7, 2, 3) is element (3 · 10 + 2) · 10 +
	// 7 = 327.
	for (const auto& v : voxels)
		EXPECT_NEAR(valueAt(*set, 0, uint64_t((v.z * 10 + v.y) * 10 + v.x)), v.value, 1e-12) << v.x << " " << v.y << " " << v.z;
	// The sum over all 10 · 10 · 15 = 1500 voxels covers those not listed above.
	double total = 0;
	for (uint64_t i = 0; i < 1500; ++i)
		total += valueAt(*set, 0, i);
	EXPECT_NEAR(total, 1519.91, 1e-9);
}

TEST(Dicom, AttributesStoredWithTheUnknownVrAreReadByTheirDictionaryVr)
{
	TempFolder folder;
	DicomContent c = ctSlice();
	// Losing any of these attributes shows in a check below: the spacing, the rescaled value
	// -1012, or the place of pixel (2, 3).
	c.unknownVr = {DCM_ImagePositionPatient, DCM_ImageOrientationPatient, DCM_PixelSpacing, DCM_RescaleSlope, DCM_RescaleIntercept};
	ASSERT_TRUE(writeDicom(folder / "un.dcm", c));
	std::string error;
	auto set = Dicom::loadFile(folder / "un.dcm", &error);
	ASSERT_TRUE(set) << error;
	EXPECT_EQ(set->get(0)->descriptor().spacing.head<2>(), Eigen::Vector2d(0.75, 0.5));
	EXPECT_DOUBLE_EQ(valueAt(*set, 0, 0), -6 * 2.0 - 1000.0);
	expectNear(set->get(0)->pixelToWorld(Eigen::Vector3d(2, 3, 0)), writtenWorld(c, *c.position, 2, 3), "pixel 2,3");
}

TEST(Dicom, ColourAndEightBitPixels)
{
	TempFolder folder;
	DicomContent c;
	c.bitsAllocated = c.bitsStored = 8;
	c.samples = 3;
	c.photometric = "RGB";
	// The samples are written plane by plane, 0 to 11 red, 12 to 23 green and 24 to 35 blue, but
	// read per pixel: pixel 5 must give 5, 17 and 29.
	c.planar = true;
	c.values = counting(c);
	ASSERT_TRUE(writeDicom(folder / "rgb.dcm", c));
	auto set = Dicom::loadFile(folder / "rgb.dcm");
	ASSERT_TRUE(set);
	const ImageDescriptor& d = set->get(0)->descriptor();
	EXPECT_EQ(d.pixelType, PixelType::UByte);
	EXPECT_EQ(d.channels, 3);
	// Planes R, G, B of 12 pixels each come out interleaved per pixel.
	for (int pixel = 0; pixel < 12; ++pixel)
		for (int channel = 0; channel < 3; ++channel)
			EXPECT_EQ(valueAt(*set, 0, uint64_t(pixel) * 3 + uint64_t(channel)), channel * 12 + pixel);

	// The same content is turned into signed 8-bit grey values. Although MONOCHROME1 shows low
	// values bright, they are expected as stored, not inverted: 0x80 is -128, 0xff is -1 and 0x7f
	// is 127.
	c.samples = 1;
	c.photometric = "MONOCHROME1";
	c.isSigned = true;
	c.values = {0x80, 0xff, 0x01, 0x7f, 0, 0, 0, 0, 0, 0, 0, 0};
	ASSERT_TRUE(writeDicom(folder / "bytes.dcm", c));
	auto bytes = Dicom::loadFile(folder / "bytes.dcm");
	ASSERT_TRUE(bytes);
	EXPECT_EQ(bytes->get(0)->descriptor().pixelType, PixelType::Byte);
	EXPECT_EQ(valueAt(*bytes, 0, 0), -128);
	EXPECT_EQ(valueAt(*bytes, 0, 1), -1);
	EXPECT_EQ(valueAt(*bytes, 0, 3), 127);
}

TEST(Dicom, UnsupportedContentFailsWithItsReason)
{
	TempFolder folder;
	const struct
	{
		const char* name;
		// Applied to a content that is otherwise valid and already has its values. A change to the
		// number of frames must count the values again, unless too little pixel data is the point,
		// as in the row "frames".
		std::function<void(DicomContent&)> change;
		// A part of the message, not all of it; the path is looked for separately.
		const char* reason;
	} rows[] = {
	    {"jpeg2000", [](DicomContent& c) { c.transfer = "jpeg2000"; }, "frame 1 of its JPEG 2000 data cannot be decoded"},
	    {"ybr", [](DicomContent& c) { c.photometric = "YBR_FULL"; }, "photometric interpretation 'YBR_FULL'"},
	    {"short", [](DicomContent& c) { c.values.resize(5); }, "pixel data holds"},
	    {"frames", [](DicomContent& c) { c.frames = 3; }, "pixel data holds"},
	    {"slope", [](DicomContent& c) { c.slope = 0; }, "rescale slope is 0"},
	    {"bits",
	     [](DicomContent& c) {
		     // Only the element's text is changed: the bitsAllocated field of the content keeps
		     // its value.
		     c.attributes = {{DCM_BitsAllocated, "12"}};
	     },
	     "12 bits allocated per sample are not supported (1, 8, 16 or 32 are)"},
	    {"dose-zero", [](DicomContent& c) { c.doseGridScaling = 0; }, "its DoseGridScaling 0 gives no usable scale"},
	    {"dose-underflow",
	     [](DicomContent& c)
	     {
		     // Each factor is a usable number, but their product 1e-400 is below the smallest
		     // double and becomes 0.
		     c.slope = 1e-200;
		     c.doseGridScaling = 1e-200;
	     },
	     "its DoseGridScaling 1e-200 gives no usable scale"},
	    {"offsets",
	     [](DicomContent& c)
	     {
		     c.frames = 3;
		     c.values = counting(c);
		     c.gridFrameOffsets = {0, 2};
	     },
	     "its GridFrameOffsetVector holds 2 offsets for 3 frames"},
	    {"orientation", [](DicomContent& c) { c.orientation = std::array<double, 6>{1, 0, 0, 1, 0, 0}; }, "two orthogonal directions"},
	    {"frames-at-one-place",
	     [](DicomContent& c)
	     {
		     // The two frames at 2 mm have another between them in the file, so comparing each
		     // frame only with the next in file order would miss them. The message numbers frames
		     // from 1.
		     c.frames = 3;
		     c.values = counting(c);
		     c.framePositions = {Eigen::Vector3d(0, 0, 2), Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(0, 0, 2)};
	     },
	     "its frames 1 and 3 lie at the same position (2 mm along the normal of their plane)"},
	};
	for (const auto& row : rows)
	{
		DicomContent c;
		c.values = counting(c);
		row.change(c);
		const std::string path = folder / (std::string(row.name) + ".dcm");
		ASSERT_TRUE(writeDicom(path, c)) << row.name;
		const std::string error = failureOf(path);
		EXPECT_NE(error.find(row.reason), std::string::npos) << row.name << ": " << error;
		EXPECT_NE(error.find(path), std::string::npos) << error;
	}
	EXPECT_NE(failureOf(folder / "missing.dcm").find("missing.dcm"), std::string::npos);
	// Longer than the preamble and signature together, so it is the content that fails and not the
	// length.
	Filesystem::File::writeText(folder / "garbage.dcm", std::string(300, 'x'));
	EXPECT_FALSE(failureOf(folder / "garbage.dcm").empty());
}

// Each message is compared whole, so its wording, including the quoted attribute text, is part of
// what is tested.
TEST(Dicom, DamagedGeometryAndRescaleAreRefusedNotReplaced)
{
	TempFolder folder;
	const struct
	{
		const char* name;
		std::function<void(DicomContent&)> change;
		const char* reason;
	} rows[] = {
	    {"spacing-nan",
	     [](DicomContent& c) {
		     // The doubled backslash is one character in the file, the one that separates the
		     // values of an attribute.
		     c.attributes = {{DCM_PixelSpacing, "nan\\nan"}};
	     },
	     "its PixelSpacing 'nan\\nan' does not hold 2 finite numbers"},
	    {"spacing-inf",
	     [](DicomContent& c) {
		     c.attributes = {{DCM_PixelSpacing, "0.5\\inf"}};
	     },
	     "its PixelSpacing '0.5\\inf' does not hold 2 finite numbers"},
	    {"spacing-overflow",
	     [](DicomContent& c) {
		     // Well-formed decimal text whose value is beyond the largest double, about 1.8e308:
		     // it is reported like an infinity.
		     c.attributes = {{DCM_PixelSpacing, "1e999\\1"}};
	     },
	     "its PixelSpacing '1e999\\1' does not hold 2 finite numbers"},
	    {"spacing-single",
	     [](DicomContent& c) {
		     c.attributes = {{DCM_PixelSpacing, "0.5"}};
	     },
	     "its PixelSpacing '0.5' does not hold 2 finite numbers"},
	    {"spacing-text",
	     [](DicomContent& c) {
		     c.attributes = {{DCM_PixelSpacing, "wide\\1"}};
	     },
	     "its PixelSpacing 'wide\\1' does not hold 2 decimal numbers: 'wide' is none"},
	    {"spacing-zero",
	     [](DicomContent& c) {
		     // Set through the typed field: zero is a finite number, so it passes the number check
		     // and is refused as a spacing.
		     c.pixelSpacing = std::array<double, 2>{0, 0.5};
	     },
	     "its PixelSpacing '0\\0.5' is not a positive spacing"},
	    {"spacing-negative",
	     [](DicomContent& c) {
		     c.pixelSpacing = std::array<double, 2>{0.5, -1};
	     },
	     "its PixelSpacing '0.5\\-1' is not a positive spacing"},
	    {"imager-spacing",
	     [](DicomContent& c) {
		     c.attributes = {{DCM_ImagerPixelSpacing, "-inf\\1"}};
	     },
	     "its ImagerPixelSpacing '-inf\\1' does not hold 2 finite numbers"},
	    {"position",
	     [](DicomContent& c) {
		     c.attributes = {{DCM_ImagePositionPatient, "0\\nan\\1"}};
	     },
	     "its ImagePositionPatient '0\\nan\\1' does not hold 3 finite numbers"},
	    {"orientation",
	     [](DicomContent& c) {
		     c.attributes = {{DCM_ImageOrientationPatient, "1\\0\\0\\0\\inf\\0"}};
	     },
	     "its ImageOrientationPatient '1\\0\\0\\0\\inf\\0' does not hold 6 finite numbers"},
	    {"frame-position",
	     [](DicomContent& c)
	     {
		     c.frames = 2;
		     c.values = counting(c);
		     c.framePositions = {Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(0, 0, std::nan(""))};
	     },
	     "its ImagePositionPatient '0\\0\\nan' does not hold 3 finite numbers"},
	    {"slice-thickness",
	     [](DicomContent& c) {
		     c.attributes = {{DCM_SliceThickness, "-inf"}};
	     },
	     "its SliceThickness '-inf' does not hold a finite number"},
	    {"slope",
	     [](DicomContent& c) {
		     c.attributes = {{DCM_RescaleSlope, "nan"}};
	     },
	     "its RescaleSlope 'nan' does not hold a finite number"},
	    {"intercept",
	     [](DicomContent& c) {
		     c.attributes = {{DCM_RescaleIntercept, "inf"}};
	     },
	     "its RescaleIntercept 'inf' does not hold a finite number"},
	    {"dose-scaling",
	     [](DicomContent& c) {
		     c.attributes = {{DCM_DoseGridScaling, "nan"}};
	     },
	     "its DoseGridScaling 'nan' does not hold a finite number"},
	    {"grid-offsets",
	     [](DicomContent& c)
	     {
		     c.frames = 2;
		     c.values = counting(c);
		     c.attributes = {{DCM_GridFrameOffsetVector, "0\\inf"}};
	     },
	     "its GridFrameOffsetVector '0\\inf' does not hold finite numbers"},
	    {"long-text",
	     [](DicomContent& c)
	     {
		     c.frames = 2;
		     c.values = counting(c);
		     // The long text is quoted cut short, while the offending value 'x', which lies beyond
		     // the cut, is still named.
		     c.attributes = {{DCM_GridFrameOffsetVector, "0\\" + std::string(100, '7') + "\\x"}};
	     },
	     "its GridFrameOffsetVector '0\\777777777777777777777777777777777777777777777777777777777777777777777777777777...' does not "
	     "hold decimal numbers: 'x' is none"},
	    // Finite values whose pixels would lie beyond the largest double.
	    {"world-overflow",
	     [](DicomContent& c)
	     {
		     c.position = Eigen::Vector3d(1e308, 0, 0);
		     // Element 1 is the distance between columns: the third column would be 2 · 1e308 from
		     // the first, which no double holds, although position and spacing are finite by
		     // themselves.
		     c.pixelSpacing = std::array<double, 2>{1, 1e308};
	     },
	     "its position and spacing place pixels beyond the range of finite coordinates"},
	};
	for (const auto& row : rows)
	{
		DicomContent c;
		c.values = counting(c);
		row.change(c);
		const std::string path = folder / (std::string(row.name) + ".dcm");
		ASSERT_TRUE(writeDicom(path, c)) << row.name;
		EXPECT_EQ(failureOf(path), fmt::format("Cannot read DICOM '{}': {}", path, row.reason)) << row.name;
	}
}

TEST(Dicom, DecimalStringsAreReadAsTheFormatWritesThem)
{
	using Kind = ImageIo::DecimalValue::Kind;
	const struct
	{
		const char* text;
		// A comma is read as a decimal point only where it cannot separate thousands: "1500,25"
		// has four digits before it and "0,625" a leading zero, while "1,500" could be 1.5 or 1500
		// and is left undecided. Too small a number, "1e-400", counts as 0, but too large a one,
		// "1e999", is not finite.
		Kind kind;
		double value;
	} rows[] = {
	    {"2.5", Kind::Number, 2.5},
	    {" -1024 ", Kind::Number, -1024},
	    {"+.5", Kind::Number, 0.5},
	    {"5.", Kind::Number, 5},
	    {"1E-3", Kind::Number, 1e-3},
	    {"1e-400", Kind::Number, 0},
	    {"2.5\\3", Kind::None, 0}, // one value at a time
	    {"2,5", Kind::CommaForPoint, 2.5},
	    {"-0,488281", Kind::CommaForPoint, -0.488281},
	    {"1500,25", Kind::CommaForPoint, 1500.25},
	    {"0,625", Kind::CommaForPoint, 0.625},
	    {"1,500", Kind::AmbiguousComma, 0},
	    {"-1,024", Kind::AmbiguousComma, 0},
	    {"1,5e3", Kind::CommaForPoint, 1500},
	    {"1,5,0", Kind::None, 0},
	    {"1.5,0", Kind::None, 0},
	    {",5", Kind::None, 0},
	    {"nan", Kind::NotFinite, 0},
	    {"-inf", Kind::NotFinite, 0},
	    {"1e999", Kind::NotFinite, 0},
	    {"-1024HU", Kind::None, 0},
	    {"0x10", Kind::None, 0},
	    {"1 5", Kind::None, 0},
	    {"", Kind::None, 0},
	    {"e5", Kind::None, 0},
	    {"1e", Kind::None, 0},
	};
	for (const auto& row : rows)
	{
		const ImageIo::DecimalValue v = ImageIo::decimalValue(row.text);
		EXPECT_EQ(v.kind, row.kind) << row.text;
		// The value is compared only for the two kinds that carry one; the zeros in the other rows
		// are fillers.
		if (v.kind == Kind::Number || v.kind == Kind::CommaForPoint)
		{
			EXPECT_EQ(v.value, row.value) << row.text;
		}
	}
	// The length is given because a string made from the literal alone would end at the first NUL.
	// Trailing NULs, used as padding, must not spoil the number.
	EXPECT_EQ(ImageIo::decimalValue(std::string("3.25\0\0", 6)).value, 3.25);
}

// A finite spacing that is not positive is replaced, unlike the infinite thickness of the test
// above, which refuses the file.
TEST(Dicom, NonPositiveSliceThicknessIsReplacedWithAWarning)
{
	TempFolder folder;
	const struct
	{
		DcmTagKey tag;
		const char* text;
		const char* warning;
	} rows[] = {
	    {DCM_SliceThickness, "0", "the slice spacing 0 mm given by SliceThickness is not positive; 1 mm is assumed"},
	    {DCM_SpacingBetweenSlices, "-2.5", "the slice spacing -2.5 mm given by SpacingBetweenSlices is not positive; 1 mm is assumed"},
	};
	for (const auto& row : rows)
	{
		DicomContent c;
		c.values = counting(c);
		c.attributes = {{row.tag, row.text}};
		const std::string path = folder / "slice.dcm";
		ASSERT_TRUE(writeDicom(path, c));
		// Made before the load, so that the warning is caught.
		Log::ScopedCapture log;
		auto set = Dicom::loadFile(path);
		ASSERT_TRUE(set) << row.text;
		EXPECT_EQ(set->get(0)->descriptor().spacing.z(), 1.0);
		EXPECT_TRUE(log->contains(row.warning, Log::Warning)) << row.text;
	}
}

TEST(Dicom, SliceStacksSetEachSliceAgainstItsPlace)
{
	// Eleven slices 2.5 mm apart along z, one of them moved: the tolerance is a hundredth of the spacing, 0.025 mm.
	const struct
	{
		Eigen::Vector3d moved; ///< of slice 10, the last
		std::string reason;    ///< empty: stacked
	} cases[] = {
	    {{0, 0, 0}, ""},
	    {{0.024, 0, 0}, ""},
	    {{0.026, 0, 0},
	     "its slices are not stacked along their normal (a tilted acquisition), which is not supported: its slice s10 lies 0.026 mm "
	     "beside the line along the normal through its slice s0, more than 0.025 mm (a hundredth of the slice spacing)"},
	    {{0, 0.03, 0}, "its slice s10 lies 0.03 mm beside"},
	    // Moved along the normal, the last slice changes the spacing itself: gaps differ.
	    {{0, 0, 0.3}, "its slices are not evenly spaced (gaps of 2.5 and 2.8 mm)"},
	    {{0, 0, 25}, "its slices are not evenly spaced (gaps of 2.5 and 27.5 mm)"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.reason);
		std::vector<Eigen::Vector3d> positions;
		std::vector<std::string> names;
		// Given last to first: the stack is ordered along the normal.
		for (int k = 10; k >= 0; --k)
		{
			// Slice 10 comes first in the list, and it alone is moved. A move of 0.024 mm sideways
			// stays within the tolerance and 0.026 mm does not; 0.3 mm along the normal makes the
			// last gap 2.8 mm.
			positions.push_back(Eigen::Vector3d(0, 0, 2.5 * k) + (k == 10 ? c.moved : Eigen::Vector3d::Zero()));
			names.push_back("s" + std::to_string(k));
		}
		try
		{
			const ImageIo::SliceStack stack = ImageIo::stackSlices(positions, Eigen::Vector3d::UnitZ(), "slice", names);
			EXPECT_EQ(c.reason, "");
			// The order holds indices into the positions given: as they came last to first, the
			// lowest slice s0 is at index 10.
			EXPECT_EQ(stack.order, (std::vector<size_t>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
			EXPECT_NEAR(stack.spacing, 2.5, 1e-12);
		}
		catch (const std::invalid_argument& e)
		{
			// Needed beside the search below, because an empty reason is found in every message
			// and a stack refused by mistake would pass.
			EXPECT_NE(c.reason, "");
			EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
		}
	}
}

TEST(Dicom, FoldersThatCannotBeReadFail)
{
	// Reads the folder twice, directly and through the algorithm, so both ways must fail, and
	// returns the text of the direct one. A failed algorithm must also hand out an empty output.
	auto folderFailure = [](const TempFolder& folder)
	{
		std::string error;
		Log::ScopedCapture quiet;
		EXPECT_TRUE(Dicom::loadFolder(folder.path().str(), &error).empty());
		// The IO algorithm reports the failure through its status.
		DicomFolderIoAlgorithm io;
		io.setLocation(folder.path().str());
		io.compute();
		EXPECT_EQ(io.status(), Algorithm::Error);
		EXPECT_EQ(io.takeOutput().size(), 0);
		return error;
	};

	DicomContent c;
	c.values = counting(c);
	// Writes one slice for each position, named s0.dcm, s1.dcm and so on in the order given. It
	// changes the position of the shared content, so a later copy of it starts from the last
	// position written.
	auto series = [&](TempFolder& folder, std::vector<double> positions)
	{
		for (size_t k = 0; k < positions.size(); ++k)
		{
			c.position = Eigen::Vector3d(0, 0, positions[k]);
			ASSERT_TRUE(writeDicom(folder / fmt::format("s{}.dcm", k), c));
		}
	};
	{
		TempFolder empty;
		EXPECT_NE(folderFailure(empty).find("holds no DICOM file"), std::string::npos);
	}
	{
		TempFolder uneven;
		series(uneven, {0, 1, 3});
		EXPECT_NE(folderFailure(uneven).find("not evenly spaced"), std::string::npos);
	}
	{
		TempFolder twice;
		series(twice, {0, 1, 1});
		EXPECT_NE(folderFailure(twice).find(fmt::format("its slices '{}' and '{}' lie at the same position (1 mm along the normal of "
		                                                "their plane)",
		                                                twice / "s1.dcm", twice / "s2.dcm")),
		          std::string::npos);
	}
	{
		// Each position is finite, the distance between them is not.
		TempFolder far;
		// The distance is 2e308, beyond the largest double, about 1.8e308.
		series(far, {-1e308, 1e308});
		EXPECT_NE(folderFailure(far).find("its slice positions do not give a finite slice spacing"), std::string::npos);
	}
	{
		// A DICOM file cut short may be a slice; a file of no DICOM at all is passed over.
		TempFolder damaged;
		series(damaged, {0, 1});
		const std::string whole = *Filesystem::File::readText(damaged / "s0.dcm");
		// Four bytes less than a whole file: its beginning still shows that it is DICOM, so the
		// folder fails rather than leave out what may be a slice. s3.dcm has the extension only
		// and must not appear in the message.
		Filesystem::File::writeText(damaged / "s2.dcm", whole.substr(0, whole.size() - 4));
		Filesystem::File::writeText(damaged / "s3.dcm", "truncated");
		const std::string failure = folderFailure(damaged);
		EXPECT_NE(failure.find("s2.dcm': the file is cut short"), std::string::npos) << failure;
		EXPECT_EQ(failure.find("s3.dcm"), std::string::npos) << failure;
	}
	{
		TempFolder nothing;
		Filesystem::File::writeText(nothing / "s0.dcm", "");
		EXPECT_NE(folderFailure(nothing).find("the folder holds no DICOM file ('s0.dcm' passed over)"), std::string::npos);
	}
	{
		TempFolder sizes;
		series(sizes, {0});
		DicomContent wide = c;
		wide.columns = 4;
		wide.values = counting(wide);
		// Placed 1 mm from the other slice, so that only the number of columns can be the reason
		// for the failure.
		wide.position = Eigen::Vector3d(0, 0, 1);
		ASSERT_TRUE(writeDicom(sizes / "wide.dcm", wide));
		EXPECT_NE(folderFailure(sizes).find("differs from the other slices"), std::string::npos);
	}
}

TEST(Dicom, DcmtkMessagesReachTheHostLogOnly)
{
	// A valid file followed by an element of odd length, which DCMTK warns about, and one that claims 80 bytes
	// where 3 remain, an error that ends the reading.
	TempFolder folder;
	DicomContent c;
	c.values = counting(c);
	const std::string path = folder / "damaged.dcm";
	ASSERT_TRUE(writeDicom(path, c));
	{
		const unsigned char elements[] = {0xe1, 0x7f, 0x10, 0x00, 'O',  'W',  0,   0,   3,  0, 0,   0,   'a',
		                                  'b',  'c',  0xe3, 0x7f, 0x10, 0x00, 'L', 'O', 80, 0, 'a', 'b', 'c'};
		// The stream is a temporary, closed at the end of this statement, so the bytes are in the
		// file before it is read.
		std::ofstream(path, std::ios::binary | std::ios::app).write(reinterpret_cast<const char*>(elements), sizeof elements);
	}

	// The host's console sink stays quiet, so whatever reaches stderr was written past the host log.
	Log::setConsoleLevel(Log::Error + 1);
	// Records the log entries for the checks at the end, while stdout and stderr are captured
	// apart from it.
	Log::ScopedCapture log;
	::testing::internal::CaptureStdout();
	::testing::internal::CaptureStderr();
	std::string error;
	EXPECT_FALSE(Dicom::loadFile(path, &error));
	// Several readers at once: every record arrives whole.
	std::vector<std::thread> readers;
	// Four threads read the same file five times each. Their results are not looked at; what
	// counts is what they log and print. They are joined before the captured output is taken, so
	// none can write later.
	for (int t = 0; t < 4; ++t)
		readers.emplace_back(
		    [&]
		    {
			    for (int i = 0; i < 5; ++i)
				    Dicom::loadFile(path);
		    });
	for (auto& reader : readers)
		reader.join();
	const std::string out = ::testing::internal::GetCapturedStdout();
	const std::string err = ::testing::internal::GetCapturedStderr();
	// Sets the console level back for later tests. The checks since it was raised are EXPECTs,
	// which do not return; a failing ASSERT among them would skip this line and leave the console
	// silent.
	Log::setConsoleLevel(Log::Warning);

	EXPECT_EQ(out, "");
	EXPECT_EQ(err, "");
	// The element starts 11 bytes before the end of the file: 8 bytes of tag, VR and length, then
	// the 3 that remain.
	EXPECT_EQ(error,
	          fmt::format("Cannot read DICOM '{}': the file is cut short: its element PrivateCreator (7fe3,0010) at byte {} claims 80 bytes, "
	                      "3 remain",
	                      path, std::filesystem::file_size(path) - 11));
	// What DCMTK warned of is no news beside why the file cannot be read.
	const std::string odd = "DICOM '" + path + "': DcmItem: Length of element (7fe1,0010) is not a multiple of 2 (VR=OW)";
	const std::string tooLong =
	    "DcmElement: PrivateCreator (7fe3,0010) larger (80) than remaining bytes (3) in file, premature end of stream";
	// An entry counts only if both text and level match. Entries with other texts are allowed, but
	// they must carry the reader's category.
	int errors = 0, warnings = 0;
	for (const Log::Entry& e : log->entries())
	{
		EXPECT_EQ(e.category, "Imaging.Dicom") << e.message;
		errors += e.message == tooLong && e.level == Log::Error;
		warnings += e.message == odd && e.level == Log::Warning;
	}
	// The error that ends the reading is said in the reader's own words, not again in DCMTK's.
	EXPECT_EQ(errors, 0);
	EXPECT_EQ(warnings, 0);
}

TEST(Dicom, RegistryKnowsTheFileAndFolderAlgorithms)
{
	TempFolder folder;
	const auto& registry = IoAlgorithmRegistry::instance();
	// The extension is matched whatever its case, and the file need not exist.
	EXPECT_EQ(registry.compatibleLoaders("scan.DCM"), std::vector<std::string>{"DICOM.DicomIOAlgorithmFile"});
	// This query offers nothing for a folder, although the folder algorithm can be created by
	// name; loadersFor, in the next test, does name it for a folder of slices.
	EXPECT_TRUE(registry.compatibleLoaders(folder.path().str()).empty());
	EXPECT_TRUE(registry.create("DICOM.DicomIOAlgorithmFolder"));
	// Kinds the caller opens itself are offered without an algorithm.
	Filesystem::File::writeText(folder / "IM0001", "x");
	for (const std::string& path : {folder.path().str(), folder / "IM0001", folder / "a.list", folder / "b.ZIP", folder / "c.iws"})
		EXPECT_EQ(registry.compatibleIoDescriptors(path), std::vector<std::string>{""}) << path;
	// An unknown extension gives an empty list, unlike the kinds above, whose list has one entry
	// that names no algorithm.
	EXPECT_TRUE(registry.compatibleIoDescriptors(folder / "d.unknown").empty());
	EXPECT_EQ(registry.compatibleIoDescriptors(folder / "e.mha"), std::vector<std::string>{"MetaImageIo"});

	// The signature needs the 128-byte preamble, "DICM" and at least one byte more.
	std::string bytes(128, '\0');
	bytes += "DICM";
	Filesystem::File::writeText(folder / "short", bytes);
	EXPECT_FALSE(Dicom::hasSignature(folder / "short"));
	Filesystem::File::writeText(folder / "long", bytes + "x");
	EXPECT_TRUE(Dicom::hasSignature(folder / "long"));
}

TEST(Dicom, RegistryOpensSeriesFoldersAndBareDicomFiles)
{
	TempFolder folder;
	Filesystem::createDirectories(folder / "series");
	DicomContent c;
	for (int k = 0; k < 2; ++k)
	{
		c.position = Eigen::Vector3d(0, 0, 3.0 * k);
		c.instance = k + 1;
		// Slice 0 holds 0 to 11 and slice 1 holds 12 to 23, so the volume counts through without a
		// gap if its slices are in order.
		c.values = counting(c, uint32_t(12 * k));
		ASSERT_TRUE(writeDicom(folder / fmt::format("series/slice{}.dcm", k), c));
	}
	// A file without extension that carries the signature is a DICOM file; one without it is no file of any reader.
	ASSERT_TRUE(writeDicom(folder / "IM0001", c));
	Filesystem::File::writeText(folder / "README", "not an image");

	const auto& registry = IoAlgorithmRegistry::instance();
	const struct
	{
		// The paths image.mha and missing do not exist: the first is placed by its extension
		// alone, the second has none and there is no content to look at.
		std::string path;
		std::vector<std::string> loaders;
	} cases[] = {
	    {folder / "series", {"DICOM.DicomIOAlgorithmFolder"}},
	    {folder / "IM0001", {"DICOM.DicomIOAlgorithmFile"}},
	    {folder / "series/slice0.dcm", {"DICOM.DicomIOAlgorithmFile"}},
	    {folder / "image.mha", {"MetaImageIo"}},
	    {folder / "README", {}},
	    {folder / "missing", {}},
	};
	for (const auto& c : cases)
		EXPECT_EQ(registry.loadersFor(c.path), c.loaders) << c.path;

	// The folder opens as one volume of two slices holding 0 ... 23; the bare file as one slice.
	auto series = registry.load(folder / "series");
	ASSERT_TRUE(series);
	ASSERT_EQ(series->size(), 1);
	auto* volume = dynamic_cast<SharedImageSet*>(series->get(0));
	// load() hands out general data, so the cast must be checked before the images are used.
	ASSERT_NE(volume, nullptr);
	EXPECT_EQ(volume->get(0)->descriptor().dimensions(), Eigen::Vector3i(3, 4, 2));
	for (uint64_t i = 0; i < 24; ++i)
		EXPECT_EQ(valueAt(*volume, 0, i), double(i)) << i;
	auto bare = registry.load(folder / "IM0001");
	ASSERT_TRUE(bare);
	EXPECT_EQ(dynamic_cast<SharedImageSet*>(bare->get(0))->get(0)->descriptor().dimensions(), Eigen::Vector3i(3, 4, 1));

	Log::ScopedCapture log;
	// Two failures of different kinds: here no algorithm takes the file, while the empty folder
	// below is taken and then fails in the reading, so the logged reasons differ.
	EXPECT_FALSE(registry.load(folder / "README"));
	EXPECT_TRUE(log->contains("No IO algorithm loads '" + (folder / "README") + "'", Log::Error));
	Filesystem::createDirectories(folder / "empty");
	EXPECT_FALSE(registry.load(folder / "empty"));
	EXPECT_TRUE(log->contains("the folder holds no DICOM file", Log::Error));
}

TEST(Dicom, SegmentationFramesNamingNoDescribedSegmentAreRefused)
{
	// Two frames of 1-bit masks at two places, each naming the segment it shows; the SegmentSequence describes 1.
	TempFolder folder;
	auto segmentation = [](std::vector<Uint16> frameSegments)
	{
		DicomContent c;
		c.rows = c.columns = 2;
		// The number of frames follows the list, but the values and positions below are for
		// exactly two frames, so the list must name two segments.
		c.frames = int(frameSegments.size());
		c.bitsAllocated = c.bitsStored = 1;
		c.modality = "SEG";
		// Four pixels for each frame, one bit each: 1, 0, 0, 1 and then 0, 1, 1, 0.
		c.values = {1, 0, 0, 1, 0, 1, 1, 0};
		c.framePositions = {Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(0, 0, 2)};
		// Captured by copy, because writeDicom runs this after the lambda that makes the content
		// has returned and its parameter is gone.
		c.edit = [frameSegments](DcmDataset& ds)
		{
			DcmItem* described = nullptr;
			ds.findOrCreateSequenceItem(DCM_SegmentSequence, described, 0);
			described->putAndInsertUint16(DCM_SegmentNumber, 1);
			described->putAndInsertString(DCM_SegmentLabel, "liver");
			for (size_t i = 0; i < frameSegments.size(); ++i)
			{
				DcmItem* frame = nullptr;
				DcmItem* identification = nullptr;
				// Finds the item of frame i or creates it, so the segment is added to whatever the
				// item already holds. The dataset owns the items; the pointers only refer to them.
				ds.findOrCreateSequenceItem(DCM_PerFrameFunctionalGroupsSequence, frame, long(i));
				frame->findOrCreateSequenceItem(DCM_SegmentIdentificationSequence, identification, 0);
				identification->putAndInsertUint16(DCM_ReferencedSegmentNumber, frameSegments[i]);
			}
		};
		return c;
	};
	// Both frames name the described segment 1 and must read as one set. This shows that the
	// refusal below comes from the number 7 and not from how the file is built.
	ASSERT_TRUE(writeDicom(folder / "one.dcm", segmentation({1, 1})));
	const auto read = Dicom::loadFile(folder / "one.dcm");
	ASSERT_TRUE(read);
	EXPECT_EQ(read->size(), 1);
	ASSERT_TRUE(writeDicom(folder / "seven.dcm", segmentation({1, 7})));
	// Frames are numbered from 1 in the message, so the second entry of the list is frame 2.
	EXPECT_EQ(failureOf(folder / "seven.dcm"), "Cannot read DICOM '" + (folder / "seven.dcm") +
	                                               "': its frame 2 names segment 7 (ReferencedSegmentNumber), which its "
	                                               "SegmentSequence does not describe (it describes 1)");
}
