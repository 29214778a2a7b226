// What the readers tell of an image from its header alone, before it is read: the sizes its read gives, or nothing
// where the header cannot tell them.
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/io/IoAlgorithmRegistry.h"
#include "host/imaging/io/ItkImageFile.h"

#include "common/DicomTestFiles.h"
#include "host/imaging/ImageIoTestUtils.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <sys/stat.h>

using namespace Quorvane;
using namespace Quorvane::TestSupport;
using namespace Quorvane::TestUtils;

namespace
{
	std::string headerSizesFixture(const std::string& name)
	{
		return std::string(QUORVANE_SOURCE_DIR) + "/tests/host/imaging/io/fixtures/" + name;
	}

	/// The sizes of what the registry reads of the path, as headerSizes tells them.
	std::optional<ImageSizes> sizesRead(const std::string& path)
	{
		std::optional<OwningDataList> data = IoAlgorithmRegistry::instance().load(path);
		const auto* set = data && data->size() == 1 ? dynamic_cast<const SharedImageSet*>(data->get(0)) : nullptr;
		if (!set || set->empty())
			return std::nullopt;
		return ImageSizes::of(*set);
	}

	std::string sizesText(const std::optional<ImageSizes>& s)
	{
		if (!s)
			return "nothing";
		return std::to_string(s->dimensions[0]) + " x " + std::to_string(s->dimensions[1]) + " x " + std::to_string(s->dimensions[2]) +
		       ", " + std::to_string(s->frames) + " frames";
	}

	void writeHeaderSizesFile(const std::string& path, const std::string& bytes)
	{
		std::ofstream(path, std::ios::binary) << bytes;
	}

	/// A DICOM file of `frames` frames of 4 rows and 3 columns, its pixels all there.
	DicomContent headerSizesFrames(int frames)
	{
		DicomContent c;
		c.frames = frames;
		c.bitsAllocated = c.bitsStored = 8;
		c.values = counting(c);
		return c;
	}
} // namespace

// Files of other tools and of every layout the readers lay out (a vector axis taken out, a time axis first moved last,
// a dose grid's frames placed as one volume): the header tells the sizes of the image read, and no pixel is needed.
TEST(HeaderSizes, AreThoseOfTheImageRead)
{
	TempFolder dir;
	const std::string nrrd = "NRRD0004\ntype: uint8\nencoding: raw\n";
	writeHeaderSizesFile(dir / "vectors.nrrd",
	                     nrrd + "dimension: 3\nsizes: 2 3 4\nkinds: vector domain domain\n\n" + std::string(24, '\1'));
	writeHeaderSizesFile(dir / "timefirst.nrrd",
	                     nrrd + "dimension: 4\nsizes: 5 3 2 1\nkinds: time domain domain domain\n\n" + std::string(30, '\1'));
	writeHeaderSizesFile(dir / "plane.mha",
	                     "ObjectType = Image\nNDims = 2\nDimSize = 3 2\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n" +
	                         std::string(6, '\1'));
	ASSERT_TRUE(writeDicom(dir / "frames.dcm", headerSizesFrames(5)));
	const struct
	{
		std::string path;
		ImageSizes sizes;
	} cases[] = {
	    {headerSizesFixture("turned_int16.nii.gz"), {{{4, 3, 2}}, 1}},
	    {headerSizesFixture("series_uint8.nii"), {{{3, 2, 2}}, 3}},
	    {headerSizesFixture("vector_float.nii.gz"), {{{3, 2, 1}}, 1}},
	    {headerSizesFixture("plane.nhdr"), {{{3, 2, 2}}, 1}},
	    {headerSizesFixture("rtdose.dcm"), {{{10, 10, 15}}, 1}},
	    {dir / "vectors.nrrd", {{{3, 4, 1}}, 1}},
	    {dir / "timefirst.nrrd", {{{3, 2, 1}}, 5}},
	    {dir / "plane.mha", {{{3, 2, 1}}, 1}},
	    {dir / "frames.dcm", {{{3, 4, 5}}, 1}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.path);
		EXPECT_EQ(sizesText(IoAlgorithmRegistry::instance().headerSizes(c.path)), sizesText(c.sizes));
		EXPECT_EQ(sizesText(sizesRead(c.path)), sizesText(c.sizes));
	}
}

// Where the header cannot tell the sizes of the image read, or cannot be read, it tells nothing: the read says what
// the file holds, or what is wrong with it. Nothing is logged meanwhile.
TEST(HeaderSizes, AreNothingWhereTheHeaderCannotTellThem)
{
	TempFolder dir;
	// Frames with times are 2-D images each; with per-frame positions or segments, they are laid out by them.
	DicomContent cine = headerSizesFrames(3);
	cine.attributes = {{DCM_FrameTime, "40"}};
	ASSERT_TRUE(writeDicom(dir / "cine.dcm", cine));
	DicomContent enhanced = headerSizesFrames(3);
	enhanced.framePositions = {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}};
	ASSERT_TRUE(writeDicom(dir / "enhanced.dcm", enhanced));
	// The series of a folder are known once its files are read.
	Filesystem::createDirectories(dir / "series");
	ASSERT_TRUE(writeDicom(dir / "series/frames.dcm", headerSizesFrames(3)));
	writeHeaderSizesFile(dir / "five.nrrd", "NRRD0004\ntype: uint8\nencoding: raw\ndimension: 5\nsizes: 1 1 1 1 2\n\n\1\1");
	writeHeaderSizesFile(dir / "nomagic.nii", std::string(352, '\0'));
	writeHeaderSizesFile(dir / "cut.mha", "ObjectType = Image\nNDims = 3\nDimSize = 1 1 40000\n");
	writeHeaderSizesFile(dir / "cut.dcm", std::string(128, '\0') + "DICM");
	ASSERT_EQ(::mkfifo((dir / "pipe.nrrd").c_str(), 0600), 0);
	Log::ScopedCapture log(Log::Debug);
	for (const std::string name : {"cine.dcm", "enhanced.dcm", "series", "five.nrrd", "nomagic.nii", "cut.mha", "cut.dcm", "pipe.nrrd"})
	{
		SCOPED_TRACE(name);
		EXPECT_EQ(sizesText(IoAlgorithmRegistry::instance().headerSizes(dir / name)), "nothing");
	}
	std::string logged;
	for (const Log::Entry& e : log->entries())
		logged += e.message + "\n";
	EXPECT_EQ(logged, "");
	// As the reads lay them out.
	EXPECT_EQ(sizesText(sizesRead(dir / "cine.dcm")), sizesText(ImageSizes{{{3, 4, 1}}, 3}));
	EXPECT_EQ(sizesText(sizesRead(dir / "enhanced.dcm")), sizesText(ImageSizes{{{3, 4, 3}}, 1}));
}
