// The parallel compressor: one gzip member (or zlib stream) of blocks deflated on their own, which zlib, gzip and
// Python read back whole, the same bytes for any number of threads.
#include "host/files/Filesystem.h"
#include "host/imaging/io/ByteWriter.h"
#include "host/imaging/io/ParallelDeflate.h"

#include "host/imaging/ImageIoTestUtils.h"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <random>
#include <stdexcept>

using namespace Quorvane;
using namespace Quorvane::TestUtils;

namespace ParallelDeflateTest
{
	constexpr size_t Block = Deflate::BlockBytes;

	/// Text-like bytes: phrases of a small vocabulary with random ones between them, so that blocks find matches.
	std::vector<uint8_t> sample(size_t size, unsigned seed = 1)
	{
		std::mt19937 random(seed);
		std::vector<std::vector<uint8_t>> phrases(40);
		for (auto& p : phrases)
		{
			p.resize(3 + random() % 60);
			for (uint8_t& b : p)
				b = uint8_t(random());
		}
		std::vector<uint8_t> out;
		out.reserve(size);
		while (out.size() < size)
		{
			const auto& p = phrases[random() % phrases.size()];
			out.insert(out.end(), p.begin(), p.begin() + long(std::min(p.size(), size - out.size())));
			if (out.size() < size && random() % 4 == 0)
				out.push_back(uint8_t(random()));
		}
		return out;
	}

	uint32_t little32(const std::vector<uint8_t>& b, size_t at)
	{
		return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
	}

	Deflate::Options options(Deflate::Framing framing, int threads, int level = Deflate::DefaultLevel)
	{
		Deflate::Options o;
		o.framing = framing;
		o.threads = threads;
		o.level = level;
		return o;
	}

	/// Takes `room` bytes, then fails as a full disk does.
	class FillingSink : public ByteSink
	{
	public:
		explicit FillingSink(size_t room)
		    : m_room(room)
		{
		}
		void write(const uint8_t*, size_t size) override
		{
			if (size > m_room)
				throw std::runtime_error("No space left on device");
			m_room -= size;
		}
		void overwrite(uint64_t, const uint8_t*, size_t) override {}

	private:
		size_t m_room;
	};

	/// The sizes around the block boundaries, and nothing.
	const size_t sizes[] = {0, 1, 100, (32u << 10) - 1, 32u << 10, Block - 1, Block, Block + 1, 3 * Block, 3 * Block + 12345};
} // namespace ParallelDeflateTest

using namespace ParallelDeflateTest;

TEST(ParallelDeflate, EveryStreamInflatesToItsInputWithItsCheckAndLength)
{
	for (const auto framing : {Deflate::Framing::Gzip, Deflate::Framing::Zlib})
		for (size_t size : sizes)
			for (int threads : {1, 4})
			{
				SCOPED_TRACE(fmt::format("{} bytes, {} threads, {}", size, threads, framing == Deflate::Framing::Gzip ? "gzip" : "zlib"));
				const std::vector<uint8_t> in = sample(size);
				const std::vector<uint8_t> out = Deflate::compress(in.data(), in.size(), options(framing, threads));
				EXPECT_EQ(inflatedStream(out), in);
				if (framing == Deflate::Framing::Gzip)
				{
					// gzip's header: no name, no time, made on Unix.
					ASSERT_GE(out.size(), 18u);
					EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 10),
					          (std::vector<uint8_t>{0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3}));
					EXPECT_EQ(little32(out, out.size() - 8), uint32_t(crc32(0, in.data(), uInt(in.size()))));
					EXPECT_EQ(little32(out, out.size() - 4), uint32_t(size));
				}
				else
				{
					ASSERT_GE(out.size(), 6u);
					EXPECT_EQ((out[0] << 8 | out[1]) % 31, 0);
					EXPECT_EQ(out[0], 0x78);
				}
			}
}

TEST(ParallelDeflate, EveryLevelInflatesAndTheHeaderSaysWhichKind)
{
	const std::vector<uint8_t> in = sample(2 * Block + 5);
	const struct
	{
		int level;
		uint8_t gzipExtra, zlibSecond;
	} levels[] = {{0, 4, 0x01}, {1, 4, 0x01}, {2, 0, 0x5e}, {5, 0, 0x5e}, {6, 0, 0x9c}, {8, 2, 0xda}, {12, 2, 0xda}};
	for (const auto& l : levels)
	{
		SCOPED_TRACE(l.level);
		const std::vector<uint8_t> gz = Deflate::compress(in.data(), in.size(), options(Deflate::Framing::Gzip, 3, l.level));
		EXPECT_EQ(inflatedStream(gz), in);
		EXPECT_EQ(gz[8], l.gzipExtra);
		const std::vector<uint8_t> z = Deflate::compress(in.data(), in.size(), options(Deflate::Framing::Zlib, 3, l.level));
		EXPECT_EQ(inflatedStream(z), in);
		// As libdeflate's own zlib writer begins at that level.
		EXPECT_EQ(z[1], l.zlibSecond);
	}
	for (int level : {-1, Deflate::MaxLevel + 1})
		EXPECT_THROW(Deflate::compress(in.data(), in.size(), options(Deflate::Framing::Gzip, 1, level)), std::invalid_argument);
}

TEST(ParallelDeflate, TheBytesAreTheSameForAnyNumberOfThreads)
{
	const std::vector<uint8_t> in = sample(17 * Block + 999, 5);
	for (const auto framing : {Deflate::Framing::Gzip, Deflate::Framing::Zlib})
	{
		const std::vector<uint8_t> one = Deflate::compress(in.data(), in.size(), options(framing, 1));
		for (int threads : {2, 3, 5, 16})
			EXPECT_TRUE(Deflate::compress(in.data(), in.size(), options(framing, threads)) == one) << threads << " threads";
	}
}

TEST(ParallelDeflate, EveryBlockEndsWhereTheNextGoesOnWhateverItsLastBitsAre)
{
	// A block's compressed bits end anywhere in their last byte, and its last deflate block may be a stored one:
	// blocks of zeros, of noise (stored), of text and of the three mixed, at many seeds and lengths, cover every
	// way a block can end before the next one joins it.
	for (unsigned seed = 0; seed < 24; ++seed)
	{
		SCOPED_TRACE(seed);
		std::mt19937 random(seed);
		std::vector<uint8_t> in;
		const size_t blocks = 3;
		while (in.size() < blocks * Block)
		{
			const size_t run = 1 + random() % (Block / 3);
			const unsigned kind = random() % 3;
			const std::vector<uint8_t> text = sample(run, seed * 7 + unsigned(in.size()));
			for (size_t i = 0; i < run; ++i)
				in.push_back(kind == 0 ? 0 : kind == 1 ? uint8_t(random()) : text[i]);
		}
		in.resize(blocks * Block + seed * 1001);
		for (const auto framing : {Deflate::Framing::Gzip, Deflate::Framing::Zlib})
			EXPECT_EQ(inflatedStream(Deflate::compress(in.data(), in.size(), options(framing, 2))), in);
	}
}

TEST(ParallelDeflate, PiecesGiveTheBytesOfTheirWhole)
{
	const std::vector<uint8_t> in = sample(4 * Block + 77, 9);
	const std::vector<uint8_t> whole = Deflate::compress(in.data(), in.size(), options(Deflate::Framing::Gzip, 2));
	// Cuts inside and at the ends of blocks and of the window before them, and empty pieces among them.
	const std::vector<std::vector<size_t>> cutsOf = {
	    {0, 0, 1, Block - 1, Block, Block, Block + (32u << 10), 3 * Block + 5},
	    {7},
	    {in.size() - 1, in.size(), in.size()},
	};
	for (const auto& cuts : cutsOf)
	{
		std::vector<Deflate::PiecesSource::Piece> pieces;
		size_t at = 0;
		for (size_t cut : cuts)
		{
			pieces.push_back({in.data() + at, cut - at});
			at = cut;
		}
		pieces.push_back({in.data() + at, in.size() - at});
		std::vector<uint8_t> out;
		class : public ByteSink
		{
		public:
			std::vector<uint8_t>* bytes;
			void write(const uint8_t* d, size_t n) override { bytes->insert(bytes->end(), d, d + n); }
			void overwrite(uint64_t, const uint8_t*, size_t) override {}
		} sink;
		sink.bytes = &out;
		const uint64_t written = Deflate::compress(Deflate::PiecesSource(pieces), sink, options(Deflate::Framing::Gzip, 3));
		EXPECT_EQ(written, out.size());
		EXPECT_TRUE(out == whole) << "cut " << ::testing::PrintToString(cuts);
	}
}

TEST(ParallelDeflate, ASinkThatFailsStopsTheCompressionWithItsReason)
{
	const std::vector<uint8_t> in = sample(12 * Block, 2);
	const Deflate::PiecesSource source({{in.data(), in.size()}});
	// Failing at the header, within the blocks, and at the trailer.
	const size_t packed = Deflate::compress(in.data(), in.size(), options(Deflate::Framing::Gzip, 1)).size();
	for (size_t room : {size_t(0), size_t(5000), packed - 4})
		for (int threads : {1, 4})
		{
			SCOPED_TRACE(fmt::format("room {}, {} threads", room, threads));
			FillingSink sink(room);
			try
			{
				Deflate::compress(source, sink, options(Deflate::Framing::Gzip, threads));
				ADD_FAILURE() << "no failure";
			}
			catch (const std::runtime_error& e)
			{
				EXPECT_STREQ(e.what(), "No space left on device");
			}
		}
}

TEST(ParallelDeflate, GzipAndPythonReadTheStreamsBack)
{
	TempFolder dir;
	for (size_t size : {size_t(0), Block, 5 * Block + 3})
	{
		SCOPED_TRACE(size);
		const std::vector<uint8_t> in = sample(size, 4);
		const std::string plain = dir / "plain", gz = dir / "x.gz", z = dir / "x.z", back = dir / "back";
		ASSERT_TRUE(Filesystem::File::writeBytes(plain, in));
		ASSERT_TRUE(Filesystem::File::writeBytes(gz, Deflate::compress(in.data(), in.size(), options(Deflate::Framing::Gzip, 4))));
		ASSERT_TRUE(Filesystem::File::writeBytes(z, Deflate::compress(in.data(), in.size(), options(Deflate::Framing::Zlib, 4))));
		const std::vector<std::string> readers = {
		    fmt::format("gzip -t '{}'", gz),
		    fmt::format("gzip -dc '{}' > '{}' && cmp -s '{}' '{}'", gz, back, back, plain),
		    fmt::format(
		        "/usr/bin/python3 -c 'import gzip, sys; sys.exit(gzip.open(sys.argv[1]).read() != open(sys.argv[2], \"rb\").read())' "
		        "'{}' '{}'",
		        gz, plain),
		    fmt::format("/usr/bin/python3 -c 'import zlib, sys; sys.exit(zlib.decompress(open(sys.argv[1], \"rb\").read()) != "
		                "open(sys.argv[2], \"rb\").read())' '{}' '{}'",
		                z, plain),
		};
		for (const std::string& reader : readers)
			EXPECT_EQ(std::system(reader.c_str()), 0) << reader;
	}
}
