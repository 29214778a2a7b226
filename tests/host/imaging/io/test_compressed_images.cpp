// Compressed image files (".nii.gz", NRRD's "gzip" encoding, MetaImage's CompressedData) hold, once inflated, the
// very bytes of the plain files of the same image, their headers the same fields, for every shape a writer takes;
// and the bytes written do not depend on the number of threads.
#include "ItkMetaImageReference.h"
#include "host/core/Log.h"
#include "host/core/StringUtils.h"
#include "host/files/Filesystem.h"
#include "host/imaging/ChannelKindComponent.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/io/IoAlgorithmRegistry.h"

#include "host/imaging/ImageIoTestUtils.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstdlib>
#include <cstring>
#include <optional>

using namespace Quorvane;
using namespace Quorvane::TestUtils;

namespace CompressedImagesTest
{
	std::vector<uint8_t> bytesOf(const std::string& path)
	{
		std::optional<std::vector<uint8_t>> bytes = Filesystem::File::readBytes(path);
		EXPECT_TRUE(bytes) << path;
		return bytes.value_or(std::vector<uint8_t>{});
	}

	/// What a file holds: its header's lines (without those naming the encoding or the data file, which differ
	/// between the plain and the compressed file) and its pixel data, inflated where compressed.
	struct Content
	{
		std::string header;
		std::vector<uint8_t> data;
	};

	std::string withoutLines(const std::string& header, const std::vector<std::string>& keys)
	{
		std::string kept;
		for (const std::string& line : String::split(header, "\n"))
			if (std::none_of(keys.begin(), keys.end(), [&](const std::string& k) { return String::startsWith(line, k); }))
				kept += line + "\n";
		return kept;
	}

	/// Splits a file into its text header, up to and with `end`, and what follows.
	Content split(const std::vector<uint8_t>& bytes, const std::string& end)
	{
		const std::string text(bytes.begin(), bytes.end());
		const size_t at = text.find(end);
		EXPECT_NE(at, std::string::npos) << "no end of header";
		const size_t n = at == std::string::npos ? 0 : at + end.size();
		return {text.substr(0, n), std::vector<uint8_t>(bytes.begin() + long(n), bytes.end())};
	}

	Content contentOf(const std::string& path, bool compressed)
	{
		auto data = [&](std::vector<uint8_t> d) { return compressed ? inflatedStream(d) : d; };
		const std::string ext = IoAlgorithmRegistry::instance().extensionOf(path);
		if (ext == "nii.gz")
			return {"", inflatedStream(bytesOf(path))};
		if (ext == "nii")
			return {"", bytesOf(path)};
		if (ext == "nrrd" || ext == "mha")
		{
			Content c = split(bytesOf(path), ext == "nrrd" ? "\n\n" : "ElementDataFile = LOCAL\n");
			c.data = data(c.data);
			c.header = withoutLines(c.header, {"encoding:", "CompressedData"});
			return c;
		}
		// A detached header names its data file in its last line.
		const std::string header = *Filesystem::File::readText(path);
		const std::vector<std::string> lines = String::split(String::trim(header), "\n");
		const std::string dataFile = String::trim(lines.back().substr(lines.back().find_first_of(":=") + 1));
		return {withoutLines(header, {"encoding:", "data file:", "CompressedData", "ElementDataFile"}),
		        data(bytesOf((Filesystem::Path(path).parentDirectory() / Filesystem::Path(dataFile)).str()))};
	}

	/// A MetaImage header's CompressedDataSize, and the bytes of compressed data that follow it or lie in its data
	/// file: the size is written once the data are, into room the header kept for it.
	std::pair<uint64_t, uint64_t> statedAndWrittenSize(const std::string& path)
	{
		const std::vector<uint8_t> bytes = bytesOf(path);
		const std::string text(bytes.begin(), bytes.end());
		const std::string key = "CompressedDataSize = ";
		const size_t at = text.find(key);
		if (at == std::string::npos)
			return {0, 1};
		const uint64_t stated = std::stoull(text.substr(at + key.size(), text.find('\n', at) - at - key.size()));
		const std::string local = "ElementDataFile = LOCAL\n";
		if (const size_t end = text.find(local); end != std::string::npos)
			return {stated, bytes.size() - end - local.size()};
		const std::string dataFile = String::trim(text.substr(text.rfind('=') + 1));
		return {stated, bytesOf((Filesystem::Path(path).parentDirectory() / Filesystem::Path(dataFile)).str()).size()};
	}

	struct Shape
	{
		std::string what;
		PixelType type;
		Eigen::Vector3i dims;
		int channels = 1, frames = 1;
		std::optional<ChannelKindComponent::Kind> kind = std::nullopt;
		bool timed = false;
	};

	/// Images of each layout the writers handle: scalar and vector pixels, frames along a fourth axis (timed or
	/// not), symmetric matrices, and sizes of less than a block, of whole blocks and of many blocks with frames that
	/// end inside a block.
	const std::vector<Shape>& shapes()
	{
		using K = ChannelKindComponent::Kind;
		static const std::vector<Shape> all = {
		    {"bytes", PixelType::UByte, {5, 4, 3}},
		    {"one slice", PixelType::Short, {6, 5, 1}},
		    {"one pixel", PixelType::Double, {1, 1, 1}},
		    {"vectors", PixelType::Float, {3, 2, 2}, 3},
		    {"frames of vectors", PixelType::Double, {4, 3, 2}, 2, 3},
		    {"timed frames", PixelType::UShort, {3, 2, 2}, 1, 3, std::nullopt, true},
		    {"timed frames of vectors", PixelType::Int, {3, 3, 2}, 2, 4, std::nullopt, true},
		    {"3-by-3 symmetric matrices", PixelType::Float, {3, 2, 2}, 6, 1, K::SymmetricMatrix},
		    {"2-by-2 symmetric matrices", PixelType::Float, {3, 2, 2}, 3, 1, K::SymmetricMatrix},
		    {"masked symmetric matrices", PixelType::Float, {2, 2, 2}, 7, 1, K::MaskedSymmetricMatrix},
		    {"many blocks", PixelType::Short, {64, 64, 40}},
		    // Pixels of two blocks exactly, and a NIfTI file of two blocks with its header of 352 bytes.
		    {"pixels of two blocks", PixelType::UByte, {128, 128, 16}},
		    {"a NIfTI file of two blocks", PixelType::UByte, {101, 81, 32}},
		    {"frames across blocks", PixelType::UByte, {100, 100, 21}, 1, 3},
		    {"vectors across blocks", PixelType::UShort, {60, 50, 11}, 3, 2},
		};
		return all;
	}

	SharedImageSet imageOf(const Shape& s)
	{
		SharedImageSet set;
		Eigen::Matrix4d placement = Eigen::Matrix4d::Identity();
		placement.topLeftCorner<3, 3>() << 0, -1, 0, 1, 0, 0, 0, 0, 1;
		placement.topRightCorner<3, 1>() << 12.5, -3.25, 0.75;
		for (int f = 0; f < s.frames; ++f)
		{
			auto img = patternImage(s.type, s.dims, s.channels, 7 * f + 1);
			img->setSpacing({0.5, 1.25, 3});
			img->setMatrixToWorld(placement);
			set.add(img);
			if (s.timed)
				set.setTimestamp(2.5 * f - 1.0, f);
		}
		if (s.kind)
			set.components().add(std::make_unique<ChannelKindComponent>(*s.kind));
		return set;
	}

	/// The formats' plain and compressed names, and whether the compressed one is asked for by the flag.
	struct Pair
	{
		const char* plain;
		const char* compressed;
		bool byFlag;
	};
	const Pair pairs[] = {
	    {"nii", "nii.gz", false}, {"nrrd", "nrrd", true}, {"nhdr", "nhdr", true}, {"mha", "mha", true}, {"mhd", "mhd", true}};

	bool save(const SharedImageSet& set, const std::string& path, bool compress)
	{
		Log::ScopedCapture quiet; // the kinds the formats cannot name are warned of
		return IoAlgorithmRegistry::instance().save(path, DataList{const_cast<SharedImageSet*>(&set)}, compress);
	}
} // namespace CompressedImagesTest

using namespace CompressedImagesTest;

TEST(CompressedImages, HoldTheBytesOfThePlainFilesOfTheSameImage)
{
	TempFolder dir;
	for (const Shape& s : shapes())
		for (const Pair& p : pairs)
		{
			// MetaImage writes one file per frame.
			if (s.frames > 1 && String::startsWith(p.plain, "mh"))
				continue;
			SCOPED_TRACE(s.what + " as " + p.compressed);
			const SharedImageSet set = imageOf(s);
			Filesystem::createDirectories(Filesystem::Path(dir / "plain"));
			Filesystem::createDirectories(Filesystem::Path(dir / "packed"));
			const std::string plain = dir / (std::string("plain/x.") + p.plain), packed = dir / (std::string("packed/x.") + p.compressed);
			ASSERT_TRUE(save(set, plain, false));
			ASSERT_TRUE(save(set, packed, p.byFlag));
			const Content a = contentOf(plain, false), b = contentOf(packed, true);
			EXPECT_EQ(b.header, a.header);
			ASSERT_EQ(b.data.size(), a.data.size());
			EXPECT_TRUE(b.data == a.data);
			if (String::startsWith(p.plain, "mh"))
			{
				const auto [stated, written] = statedAndWrittenSize(packed);
				EXPECT_EQ(stated, written);
				// ITK's reader takes the size we fill in afterwards, padded with spaces.
				std::string error;
				const std::vector<uint8_t> itk = itkMetaImageBytes(packed, error);
				EXPECT_TRUE(error.empty()) << error;
				EXPECT_TRUE(itk == a.data);
			}
			// And our own readers take it back, pixel for pixel.
			std::optional<OwningDataList> back = IoAlgorithmRegistry::instance().load(packed);
			ASSERT_TRUE(back && back->size() == 1);
			const std::unique_ptr<SharedImageSet> read = back->extractFirstImage();
			ASSERT_TRUE(read && read->size() == set.size());
			for (int f = 0; f < set.size(); ++f)
			{
				ASSERT_EQ(read->get(f)->mem()->byteSize(), set.get(f)->mem()->byteSize());
				EXPECT_EQ(std::memcmp(read->get(f)->mem()->data(), set.get(f)->mem()->data(), size_t(set.get(f)->mem()->byteSize())), 0);
			}
			Filesystem::removeAll(Filesystem::Path(dir / "plain"));
			Filesystem::removeAll(Filesystem::Path(dir / "packed"));
		}
}

TEST(CompressedImages, AreTheSameBytesWhateverTheNumberOfThreads)
{
	TempFolder dir;
	const int before = omp_get_max_threads();
	for (const Shape& s : shapes())
	{
		if (s.frames > 1)
			continue;
		const SharedImageSet set = imageOf(s);
		for (const Pair& p : pairs)
		{
			SCOPED_TRACE(s.what + " as " + p.compressed);
			std::vector<std::vector<uint8_t>> written;
			for (int threads : {1, 2, 3, 8})
			{
				omp_set_num_threads(threads);
				const std::string path = dir / (std::string("x.") + p.compressed);
				ASSERT_TRUE(save(set, path, p.byFlag));
				const bool detached = std::string(p.compressed) == "nhdr" || std::string(p.compressed) == "mhd";
				written.push_back(bytesOf(detached ? dir / (std::string(p.compressed) == "nhdr" ? "x.raw.gz" : "x.zraw") : path));
			}
			omp_set_num_threads(before);
			for (size_t i = 1; i < written.size(); ++i)
				EXPECT_TRUE(written[i] == written[0]) << "thread count " << i;
		}
	}
	omp_set_num_threads(before);
}

TEST(CompressedImages, GzipPythonAndNibabelReadTheNiftiFilesWeWrite)
{
	TempFolder dir;
	// nibabel reads the header's 348 bytes and the pixels as the plain file holds them (the channels of a vector
	// as its fifth axis), and places the image as there; python's gzip and gzip itself give the whole plain file.
	// One python for every pair of files (N.nii.gz, N.nii), naming those it finds amiss.
	const std::string nibabel = "import sys, gzip, nibabel\n"
	                            "def same(packed, plain):\n"
	                            "    img, ref = nibabel.load(packed), nibabel.load(plain)\n"
	                            "    raw = open(plain, 'rb').read()\n"
	                            "    header = nibabel.Nifti1Header.from_fileobj(gzip.open(packed))\n"
	                            "    pixels = img.dataobj.get_unscaled().tobytes(order='F')\n"
	                            "    return (header.binaryblock == raw[:348] and pixels == raw[int(header['vox_offset']):]\n"
	                            "            and img.shape == ref.shape and (img.affine == ref.affine).all()\n"
	                            "            and gzip.open(packed).read() == raw)\n"
	                            "amiss = [p for p in sys.argv[1:] if not same(p + '.nii.gz', p + '.nii')]\n"
	                            "print(' '.join(amiss))\n"
	                            "sys.exit(1 if amiss else 0)\n";
	ASSERT_TRUE(Filesystem::File::writeText(dir / "check.py", nibabel));
	std::string names;
	for (size_t i = 0; i < shapes().size(); ++i)
	{
		const Shape& s = shapes()[i];
		SCOPED_TRACE(s.what);
		const SharedImageSet set = imageOf(s);
		const std::string base = dir / std::to_string(i);
		ASSERT_TRUE(save(set, base + ".nii", false));
		ASSERT_TRUE(save(set, base + ".nii.gz", false));
		for (const std::string& reader : {"gzip -t '" + base + ".nii.gz'", "gzip -dc '" + base + ".nii.gz' | cmp -s - '" + base + ".nii'"})
			EXPECT_EQ(std::system(reader.c_str()), 0) << reader;
		names += " '" + base + "'";
	}
	const std::string python = "/usr/bin/python3 '" + dir / "check.py" + "'" + names;
	EXPECT_EQ(std::system(python.c_str()), 0) << python << " (the numbers printed are the shapes amiss)";
}

TEST(CompressedImages, AreRefusedWhereThePlainFilesAre)
{
	TempFolder dir;
	// NIfTI-1 keeps its sizes in 16 bits: refused in our words, before ITK's writer would say it in its own.
	SharedImageSet set(patternImage(PixelType::UByte, {40000, 1, 1}, 1, 1));
	for (const char* name : {"wide.nii", "wide.nii.gz"})
	{
		SCOPED_TRACE(name);
		Log::ScopedCapture log;
		EXPECT_FALSE(IoAlgorithmRegistry::instance().save(dir / name, DataList{&set}));
		EXPECT_TRUE(log->contains("NIfTI-1 holds at most 32767 pixels along an axis, and the image has 40000 along axis x: write it as "
		                          "NRRD (.nrrd, .nhdr), MetaImage (.mha, .mhd) or .qvx, which hold more",
		                          Log::Error));
		EXPECT_FALSE(Filesystem::Path(dir / name).exists());
	}
	EXPECT_TRUE(Filesystem::Directory::scan(dir.path()).empty());
}
