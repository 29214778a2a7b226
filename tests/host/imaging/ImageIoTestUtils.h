#pragma once

#include "host/files/Filesystem.h"
#include "host/core/Log.h"
#include "host/imaging/io/IoAlgorithmRegistry.h"
#include "host/imaging/SharedImageSet.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace Quorvane::TestUtils
{
	/// Writes `contents` to `path`; `load(path, &error)` refuses it with an error naming the reason and the file, and
	/// the registry's load refuses it too.
	template <typename Load> void expectRefusedFile(const std::string& path, const std::string& contents, const std::string& reason, Load load)
	{
		SCOPED_TRACE(path);
		ASSERT_TRUE(Filesystem::File::writeText(path, contents));
		Log::ScopedCapture log;
		std::string error;
		EXPECT_EQ(load(path, &error), nullptr);
		EXPECT_NE(error.find(reason), std::string::npos) << error;
		EXPECT_NE(error.find(path), std::string::npos) << error;
		EXPECT_FALSE(IoAlgorithmRegistry::instance().load(path).has_value());
	}

	/// The stored elements of a frame as doubles, in element order.
	inline std::vector<double> valuesOf(const SharedImage& img)
	{
		return dispatchPixelType(img.descriptor().pixelType,
		                         [&](auto v)
		                         {
			                         using T = decltype(v);
			                         const T* p = img.mem()->typed<T>()->pointer();
			                         return std::vector<double>(p, p + img.descriptor().numberOfElements());
		                         });
	}

	/// A frame whose bytes follow a seeded pattern, so that every byte of every pixel type is checked.
	inline std::shared_ptr<SharedImage> patternImage(PixelType type, const Eigen::Vector3i& dims, int channels, int seed)
	{
		ImageDescriptor d(type, dims, channels);
		auto img = std::make_shared<SharedImage>(d);
		auto* bytes = static_cast<uint8_t*>(img->mem()->data());
		for (uint64_t i = 0; i < img->mem()->byteSize(); ++i)
			bytes[i] = static_cast<uint8_t>((i * 131u + uint64_t(seed) * 17u + (i >> 8)) & 0xff);
		return img;
	}

	/// Frame-by-frame equality of descriptors, placement, modality and pixel bytes.
	inline void expectSameFrames(const SharedImageSet& a, const SharedImageSet& b)
	{
		ASSERT_EQ(a.size(), b.size());
		for (int i = 0; i < a.size(); ++i)
		{
			SCOPED_TRACE("frame " + std::to_string(i));
			const SharedImage& x = *a.get(i);
			const SharedImage& y = *b.get(i);
			EXPECT_EQ(x.descriptor(), y.descriptor());
			EXPECT_EQ(x.matrix(), y.matrix());
			EXPECT_EQ(x.modality(), y.modality());
			ASSERT_EQ(x.mem()->byteSize(), y.mem()->byteSize());
			EXPECT_EQ(std::memcmp(x.mem()->data(), y.mem()->data(), size_t(x.mem()->byteSize())), 0);
		}
	}

	/// What zlib inflates one whole gzip member or zlib stream to (the framing told by its header); fails the test
	/// where the stream is not whole or bytes follow it.
	inline std::vector<uint8_t> inflatedStream(const std::vector<uint8_t>& in)
	{
		z_stream s{};
		EXPECT_EQ(inflateInit2(&s, 15 + 32), Z_OK);
		std::vector<uint8_t> out, room(size_t(1) << 16);
		s.next_in = const_cast<Bytef*>(in.data());
		s.avail_in = uInt(in.size());
		int rc = Z_OK;
		while (rc == Z_OK)
		{
			s.next_out = room.data();
			s.avail_out = uInt(room.size());
			rc = inflate(&s, Z_NO_FLUSH);
			out.insert(out.end(), room.data(), room.data() + (room.size() - s.avail_out));
		}
		EXPECT_EQ(rc, Z_STREAM_END) << (s.msg ? s.msg : "");
		EXPECT_EQ(s.avail_in, 0u) << "bytes after the stream";
		inflateEnd(&s);
		return out;
	}

	/// A fresh folder in the temporary directory, removed with everything in it afterwards.
	class TempFolder
	{
	public:
		TempFolder()
		    : m_file("quorvane-io-test-%%%%%%%%%%%%")
		{
			Filesystem::createDirectories(m_file.path());
		}
		~TempFolder() { Filesystem::removeAll(m_file.path()); }
		std::string operator/(const std::string& name) const { return (m_file.path() / Filesystem::Path(name)).str(); }
		const Filesystem::Path& path() const { return m_file.path(); }

	private:
		Filesystem::TemporaryFile m_file;
	};
} // namespace Quorvane::TestUtils
