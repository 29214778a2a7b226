// Bytes of image files as the tests of qvhost write and read them: NIfTI headers, gzip streams, header fields.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace
{
	/// The bytes deflated, in gzip's framing (one member) or, with `zlib`, in zlib's.
	std::string gzipped(const std::string& bytes, bool zlib = false)
	{
		z_stream s{};
		deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, zlib ? 15 : 15 + 16, 8, Z_DEFAULT_STRATEGY); // 15 + 16: gzip framing
		std::string out(deflateBound(&s, uLong(bytes.size())), '\0');
		s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
		s.avail_in = uInt(bytes.size());
		s.next_out = reinterpret_cast<Bytef*>(out.data());
		s.avail_out = uInt(out.size());
		deflate(&s, Z_FINISH);
		out.resize(s.total_out);
		deflateEnd(&s);
		return out;
	}

	template <typename T> void put(std::string& bytes, size_t offset, T value)
	{
		std::memcpy(bytes.data() + offset, &value, sizeof(T));
	}

	/// A little-endian NIfTI-1 file in one piece: header, 4 bytes of no extension, then `pixels`.
	std::string niftiFile(std::vector<int16_t> dims, int16_t datatype, int16_t bitpix, const std::string& pixels)
	{
		std::string h(352, '\0');
		put<int32_t>(h, 0, 348);
		put<int16_t>(h, 40, int16_t(dims.size()));
		dims.resize(7, 1);
		for (size_t i = 0; i < 7; ++i)
			put<int16_t>(h, 42 + 2 * i, dims[i]);
		put<int16_t>(h, 70, datatype);
		put<int16_t>(h, 72, bitpix);
		for (size_t i = 0; i < 8; ++i)
			put<float>(h, 76 + 4 * i, 1.0f);
		put<float>(h, 108, 352.0f);
		h.replace(344, 4, std::string("n+1\0", 4));
		return h + pixels;
	}

	/// Bytes that gzip does not squeeze to nothing.
	std::string noise(size_t n)
	{
		std::string s(n, '\0');
		uint32_t x = 12345;
		for (char& c : s)
			c = char((x = x * 1103515245u + 12345u) >> 24);
		return s;
	}

	/// The numbers of a header line "Key = 1 2 3" of a MetaImage file, or "key: (1,2) (3,4)" of a NRRD file.
	std::vector<double> headerNumbers(const std::string& file, const std::string& key)
	{
		const size_t at = file.find("\n" + key);
		if (at == std::string::npos)
			return {};
		std::string line = file.substr(at + 1 + key.size(), file.find('\n', at + 1) - at - 1 - key.size());
		for (char& c : line)
			if (c == '(' || c == ')' || c == ',' || c == '=' || c == ':')
				c = ' ';
		std::vector<double> numbers;
		std::istringstream in(line);
		for (double x; in >> x;)
			numbers.push_back(x);
		return numbers;
	}

	/// Equal numbers, to `tolerance` relative to each expected one (and 1).
	void expectNumbers(const std::vector<double>& found, const std::vector<double>& expected, const std::string& what,
	                   double tolerance = 1e-9)
	{
		ASSERT_EQ(found.size(), expected.size()) << what;
		for (size_t i = 0; i < found.size(); ++i)
			EXPECT_NEAR(found[i], expected[i], tolerance * (1.0 + std::abs(expected[i]))) << what << " [" << i << "]";
	}
} // namespace
