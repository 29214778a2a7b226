// Reading compressed volumes: every pixel type through every compressed road gives back the bits written, files
// other tools compressed (gzip's levels, pigz, bgzip's many members, Python's gzip) read whole, and a gzip stream cut
// short, damaged, or holding more or other than its header says is refused or told of as the streaming reader
// tells of it.
#include "host/core/Log.h"
#include "host/files/Filesystem.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/io/IoAlgorithmRegistry.h"
#include "host/imaging/io/ItkImageFile.h"

#include "host/imaging/ImageIoTestUtils.h"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <random>

using namespace Quorvane;
using namespace Quorvane::TestUtils;

namespace InflatingTest
{
	/// A frame of random values of the type (floats drawn as numbers, so that no NaN's payload is at stake).
	std::shared_ptr<SharedImage> randomFrame(PixelType type, const Eigen::Vector3i& dims, int channels, unsigned seed)
	{
		// The same seed gives the same values, so callers pass different seeds where frames must
		// differ. dispatchPixelType hands the lambda a value of the C++ type behind the pixel
		// type; only its type is used, never the value.
		auto img = std::make_shared<SharedImage>(ImageDescriptor(type, dims, channels));
		std::mt19937_64 random(seed);
		dispatchPixelType(type,
		                  [&](auto v)
		                  {
			                  using T = decltype(v);
			                  T* p = img->mem()->typed<T>()->pointer();
			                  for (uint64_t i = 0; i < img->mem()->numberOfElements(); ++i)
			                  {
				                  // Floats are drawn as doubles within a million either side of
				                  // zero, then narrowed to T. Raw random bits would sometimes form
				                  // NaNs or infinities.
				                  if constexpr (std::is_floating_point_v<T>)
					                  p[i] = T(std::uniform_real_distribution<double>(-1e6, 1e6)(random));
				                  else
				                  {
					                  // One 64-bit draw serves each element, so T may be at most 8
					                  // bytes wide. Copying the bytes rather than converting lets
					                  // any bit pattern occur, the sign bit of signed types
					                  // included.
					                  const uint64_t bits = random();
					                  std::memcpy(&p[i], &bits, sizeof(T));
				                  }
			                  }
		                  });
		img->setSpacing({0.75, 1.5, 2});
		return img;
	}

	// Null when the load fails or yields anything but exactly one data item, so callers assert the
	// result before they use it.
	std::unique_ptr<SharedImageSet> readBack(const std::string& path)
	{
		std::optional<OwningDataList> read = IoAlgorithmRegistry::instance().load(path);
		return read && read->size() == 1 ? read->extractFirstImage() : nullptr;
	}

	// An ASSERT here leaves only this helper: the calling test is marked failed but runs on. The
	// frame counts are compared first because the loop indexes both sets by the count of the
	// written one.
	void expectSameBits(const SharedImageSet& read, const SharedImageSet& written)
	{
		ASSERT_EQ(read.size(), written.size());
		for (int f = 0; f < written.size(); ++f)
		{
			const MemImage& a = *read.get(f)->mem();
			const MemImage& b = *written.get(f)->mem();
			EXPECT_EQ(a.descriptor().pixelType, b.descriptor().pixelType) << "frame " << f;
			// Must come before memcmp, which reads the length of a from both buffers and would run
			// past a shorter b.
			ASSERT_EQ(a.byteSize(), b.byteSize()) << "frame " << f;
			// Bits are compared, not values: 0.0 and -0.0 would count as different.
			EXPECT_EQ(std::memcmp(a.data(), b.data(), size_t(a.byteSize())), 0) << "frame " << f;
		}
	}

	/// One gzip member of the bytes, as zlib writes it at the level, its header with a CRC of its own when asked.
	std::vector<uint8_t> gzipMember(const uint8_t* data, size_t size, int level = 6, bool headerCrc = false)
	{
		// Zeroed so that the allocator fields are null, which makes zlib use its own allocation
		// functions.
		z_stream s{};
		// Window bits of 15 ask for the full 32 KiB window; the added 16 asks for a gzip header
		// and trailer instead of zlib's.
		EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
		gz_header header{};
		header.hcrc = headerCrc;
		header.os = 3;
		// Has to stand between deflateInit2 and the first deflate. No name, comment or extra field
		// is set, so the header is the plain 10 bytes, followed by a 2-byte CRC when hcrc is set.
		EXPECT_EQ(deflateSetHeader(&s, &header), Z_OK);
		// Asked for after the header is set, so that the bound takes it into account. The room
		// must hold the whole member, since a single deflate call with Z_FINISH has to reach
		// Z_STREAM_END.
		std::vector<uint8_t> out(deflateBound(&s, uLong(size)) + 32);
		s.next_in = const_cast<Bytef*>(data);
		s.avail_in = uInt(size);
		s.next_out = out.data();
		s.avail_out = uInt(out.size());
		EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
		// avail_out is the room left over, so the difference is the number of bytes written.
		out.resize(out.size() - s.avail_out);
		deflateEnd(&s);
		return out;
	}

	std::vector<uint8_t> fileContents(const std::string& path)
	{
		// A file that cannot be read gives an empty vector, the same as an empty file.
		return Filesystem::File::readBytes(path).value_or(std::vector<uint8_t>{});
	}

	bool toolInstalled(const std::string& tool)
	{
		// The shell's "command -v" takes a bare name or a full path, and both kinds are passed
		// here. The name goes into the command unquoted, so it must hold no spaces or shell
		// characters.
		return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
	}
} // namespace InflatingTest

using namespace InflatingTest;

// Eight types, five roads and two channel counts make 80 round trips. Each type writes over the
// files of the one before, as the names depend on the road alone.
TEST(Inflating, RandomPixelsOfEveryTypeReadBackBitForBitThroughEachCompressedFormat)
{
	TempFolder dir;
	const PixelType types[] = {PixelType::UByte, PixelType::Byte,  PixelType::UShort, PixelType::Short,
	                           PixelType::UInt,  PixelType::Int,   PixelType::Float,  PixelType::Double};
	// ".nii.gz" is compressed by its name, NRRD and MetaImage by the flag; one frame and, where the format keeps
	// them in one file, three.
	const struct
	{
		const char* name;
		bool flag;
		int frames;
	} roads[] = {{"x.nii.gz", false, 1}, {"frames.nii.gz", false, 3}, {"x.nrrd", true, 1}, {"frames.nrrd", true, 3}, {"x.mha", true, 1}};
	unsigned seed = 1;
	for (PixelType type : types)
		for (const auto& road : roads)
			for (int channels : {1, 2})
			{
				SCOPED_TRACE(fmt::format("{} of {} channel(s) as {}", pixelTypeName(type), channels, road.name));
				SharedImageSet set;
				// The seed moves on with every frame, so frames read back in the wrong order or
				// from an earlier save would not match.
				for (int f = 0; f < road.frames; ++f)
					set.add(randomFrame(type, {37, 23, 11}, channels, seed++));
				{
					Log::ScopedCapture quiet;
					ASSERT_TRUE(IoAlgorithmRegistry::instance().save(dir / road.name, DataList{&set}, road.flag));
				}
				const std::unique_ptr<SharedImageSet> read = readBack(dir / road.name);
				ASSERT_TRUE(read);
				expectSameBits(*read, set);
			}
}

TEST(Inflating, NiftiFilesOtherToolsCompressedAreReadWhole)
{
	TempFolder dir;
	// 64 x 48 x 30 shorts are 184320 bytes of pixels, more than five of the 32 KiB blocks pigz is
	// told to use below, so its output is really put together from several blocks.
	SharedImageSet set(randomFrame(PixelType::Short, {64, 48, 30}, 1, 7));
	ASSERT_TRUE(IoAlgorithmRegistry::instance().save(dir / "plain.nii", DataList{&set}));
	const std::vector<uint8_t> plain = fileContents(dir / "plain.nii");
	// Members of our own making: the file in three pieces and an empty member after them, as bgzip ends its files.
	std::vector<uint8_t> members;
	// Adding 1 to the rounded-down third keeps the pieces to three: 10 bytes would go as 4, 4 and
	// 2, where pieces of 3 would need a fourth. The last piece is clipped to what remains.
	for (size_t from = 0, piece = plain.size() / 3 + 1; from < plain.size(); from += piece)
	{
		const std::vector<uint8_t> m = gzipMember(plain.data() + from, std::min(piece, plain.size() - from));
		members.insert(members.end(), m.begin(), m.end());
	}
	const std::vector<uint8_t> empty = gzipMember(nullptr, 0);
	members.insert(members.end(), empty.begin(), empty.end());
	ASSERT_TRUE(Filesystem::File::writeBytes(dir / "members.nii.gz", members));

	const struct
	{
		const char* tool;
		std::string command;
	} writers[] = {
	    {"gzip", "gzip -1 -c plain.nii > out.nii.gz"},
	    {"gzip", "gzip -9 -c plain.nii > out.nii.gz"},
	    {"pigz", "pigz -p 3 -b 32 -c plain.nii > out.nii.gz"},
	    {"pigz", "pigz -i -p 3 -b 32 -c plain.nii > out.nii.gz"},
	    {"bgzip", "bgzip -c plain.nii > out.nii.gz"},
	    {"/usr/bin/python3", "/usr/bin/python3 -c \"import gzip, shutil; shutil.copyfileobj(open('plain.nii', 'rb'), "
	                         "gzip.open('out.nii.gz', 'wb'))\""},
	    {"cat", "cp members.nii.gz out.nii.gz"},
	};
	for (const auto& w : writers)
	{
		SCOPED_TRACE(w.command);
		if (!toolInstalled(w.tool))
		{
			// A missing tool fails the test rather than skipping it quietly, and the loop goes on
			// so that the other writers are still tried.
			ADD_FAILURE() << w.tool << " is not installed (scripts/install-deps.sh installs it)";
			continue;
		}
		// The commands use relative names, so they run inside the temporary folder; each one
		// replaces the out.nii.gz of the one before.
		ASSERT_EQ(std::system(("cd '" + dir.path().str() + "' && " + w.command).c_str()), 0);
		Log::ScopedCapture log;
		const std::unique_ptr<SharedImageSet> read = readBack(dir / "out.nii.gz");
		ASSERT_TRUE(read);
		expectSameBits(*read, set);
		EXPECT_FALSE(log->contains("", Log::Warning));
	}
}

TEST(Inflating, GzipStreamsAmissAreRefusedOrToldOfAsTheStreamingReaderDoes)
{
	TempFolder dir;
	SharedImageSet set(randomFrame(PixelType::UShort, {40, 30, 10}, 1, 3));
	ASSERT_TRUE(IoAlgorithmRegistry::instance().save(dir / "plain.nii", DataList{&set}));
	// 40 x 30 x 10 unsigned shorts: 24000 bytes, the number the expected messages below are built
	// from.
	const uint64_t pixels = set.get()->mem()->byteSize();
	const auto* values = static_cast<const uint8_t*>(set.get()->mem()->data());
	// A .nii.gz file is one stream of the plain file; a NRRD file's stream, after its header, holds the pixels.
	const struct
	{
		const char* name;
		std::string head;
		std::vector<uint8_t> stream;
		ItkImageFile::Format format;
	} files[] = {
	    {"amiss.nii.gz", "", fileContents(dir / "plain.nii"), ItkImageFile::Format::Nifti},
	    {"amiss.nrrd", "NRRD0004\ntype: unsigned short\ndimension: 3\nsizes: 40 30 10\nencoding: gzip\nendian: little\n\n",
	     std::vector<uint8_t>(values, values + pixels), ItkImageFile::Format::Nrrd},
	};
	const std::vector<uint8_t> extra = gzipMember(reinterpret_cast<const uint8_t*>("0123456789"), 10);
	for (const auto& file : files)
	{
		const std::vector<uint8_t> whole = gzipMember(file.stream.data(), file.stream.size());
		// Its CRC takes bytes 10 and 11, right after the fixed 10-byte header, which is why the
		// case that spoils it flips byte 10.
		const std::vector<uint8_t> checkedHeader = gzipMember(file.stream.data(), file.stream.size(), 6, true);
		// The change is made to a copy of the member before the file's head is put in front, so
		// offsets count within the gzip stream for both formats and the NRRD header stays intact.
		auto with = [&](auto change, const std::vector<uint8_t>& member)
		{
			std::vector<uint8_t> bytes = member;
			change(bytes);
			bytes.insert(bytes.begin(), file.head.begin(), file.head.end());
			return bytes;
		};
		auto of = [&](auto change) { return with(change, whole); };
		// Counted from the end because the trailer is the last 8 bytes: 8 hits the first byte of
		// the CRC-32, 4 the first byte of the length. XOR with a nonzero value is certain to
		// change the byte.
		auto flip = [](size_t fromEnd) { return [fromEnd](std::vector<uint8_t>& b) { b[b.size() - fromEnd] ^= 0x5a; }; };
		const struct
		{
			std::string what;
			std::vector<uint8_t> bytes;
			// Both are looked for as parts of a longer text, so "corrupt (" leaves zlib's reason
			// open. A case with a refusal must give no image; one with a warning must still give
			// every pixel.
			std::string refusal, warning;
		} cases[] = {
		    {"whole", of([](auto&) {}), "", ""},
		    {"a header with its own CRC", with([](auto&) {}, checkedHeader), "", ""},
		    {"a wrong CRC of its header", with([](auto& b) { b[10] ^= 0x5a; }, checkedHeader),
		     "the gzip data of the file are corrupt (header crc mismatch)", ""},
		    {"cut in its data", of([](auto& b) { b.resize(b.size() / 2); }),
		     fmt::format("the file is cut short: {} bytes of pixel data expected", pixels), ""},
		    {"cut in its trailer", of([](auto& b) { b.resize(b.size() - 3); }),
		     "the file is cut short: its gzip stream ends before its 8-byte trailer (CRC-32 and length) is whole", ""},
		    {"a wrong CRC-32", of(flip(8)), "the gzip data of the file are corrupt (incorrect data check)", ""},
		    {"a wrong length", of(flip(4)), "the gzip data of the file are corrupt (incorrect length check)", ""},
		    {"damaged data", of([](auto& b) { b[b.size() / 2] ^= 0xff, b[b.size() / 2 + 1] ^= 0xff; }),
		     "the gzip data of the file are corrupt (", ""},
		    {"bytes after it", of([](auto& b) { b.insert(b.end(), {'a', 'b', 'c'}); }), "",
		     "the file holds 3 bytes after the end of its gzip data; they are not read"},
		    {"a member holding more", of([&](auto& b) { b.insert(b.end(), extra.begin(), extra.end()); }), "",
		     fmt::format("the file holds {} bytes of pixel data, 10 more than the header declares ({}); they are not read", pixels + 10,
		                 pixels)},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(std::string(file.name) + ": " + c.what);
			const std::string path = dir / file.name;
			ASSERT_TRUE(Filesystem::File::writeBytes(path, c.bytes));
			// A fresh capture for each case, so that a warning from an earlier one cannot satisfy
			// or spoil this one.
			Log::ScopedCapture log;
			std::string error;
			// Called directly rather than through readBack, because the text of the refusal is
			// needed as well as the result.
			const std::unique_ptr<SharedImageSet> read = ItkImageFile::load(path, file.format, &error);
			if (!c.refusal.empty())
			{
				EXPECT_EQ(read, nullptr);
				EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
				EXPECT_NE(error.find(path), std::string::npos) << error;
				continue;
			}
			ASSERT_TRUE(read) << error;
			// Also holds where bytes or a further member follow: with the extra member the stream
			// gives 24010 bytes of pixel data, and the first 24000 must be those written.
			expectSameBits(*read, set);
			if (c.warning.empty())
				EXPECT_FALSE(log->contains("", Log::Warning));
			else
				EXPECT_TRUE(log->contains(c.warning, Log::Warning)) << c.warning;
		}
	}
}
