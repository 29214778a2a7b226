// NIfTI and NRRD files through qvhost: files cut short, and headers ITK's libraries would misread, are refused with
// one line naming the file and the cause, and nothing is written.
#include "ImageFileBytes.h"
#include "QvHostFixture.h"

#include <array>
#include <cstdint>
#include <functional>

namespace
{
	const std::string nrrdHeader = "NRRD0004\ntype: float\ndimension: 3\nsizes: 16 16 16\nendian: little\n";
} // namespace

TEST_F(QvHost, RefusesNiftiAndNrrdFilesCutShortOrMisreadByItk)
{
	const std::string volume = noise(16 * 16 * 16 * 4);
	const std::string nifti = niftiFile({16, 16, 16}, 16, 32, volume);
	const std::string gz = gzipped(nifti);
	const std::string rawGz = gzipped(volume);
	std::string rgb = niftiFile({2, 2, 1}, 128, 24, std::string(12, '\x01'));
	put<float>(rgb, 112, 0.5f); // scl_slope
	// dim[0] 0, which the library would take with the byte order of sizeof_hdr, and a vector intent would make ITK
	// read as an image.
	std::string vector = niftiFile({1, 1, 1}, 16, 32, std::string(4, '\0'));
	put<int16_t>(vector, 68, 1007);
	std::string rankless = vector;
	put<int16_t>(rankless, 40, 0);
	std::string farSpacing = vector;
	put<float>(farSpacing, 80, 8.2e23f);
	// ITK reads a symmetric matrix of components past its buffer unless they make a whole triangle.
	std::string sevenComponents = niftiFile({1, 1, 1, 1, 7}, 16, 32, std::string(28, '\0'));
	put<int16_t>(sevenComponents, 68, 1005);
	std::string nanRow = vector;
	put<int16_t>(nanRow, 254, 1); // sform_code
	put<float>(nanRow, 280, std::numeric_limits<float>::quiet_NaN());
	// A gzip stream ends in 8 bytes: the CRC-32 of the data, then their length.
	const std::string smallGz = gzipped(niftiFile({3, 2, 2}, 16, 32, noise(48)));
	auto withBadCrc = [](std::string gz)
	{
		gz[gz.size() - 8] = char(~gz[gz.size() - 8]);
		return gz;
	};
	const std::string trailerCut = "the file is cut short: its gzip stream ends before its 8-byte trailer (CRC-32 and length) is whole";
	auto sized = [](const std::string& sizes) { return "NRRD0004\ntype: uint8\ndimension: 3\nsizes: " + sizes + "\n"; };

	const struct
	{
		std::string name, contents, reason;
		std::vector<std::pair<std::string, std::string>> beside = {};
	} cases[] = {
	    {"cut.nii.gz", gz.substr(0, gz.size() / 2), "the file is cut short: 16384 bytes of pixel data expected, "},
	    {"short-stream.nii.gz", gzipped(nifti.substr(0, nifti.size() - 5000)),
	     "the file is cut short: 16384 bytes of pixel data expected, 11384 found"},
	    {"cut.nii", nifti.substr(0, nifti.size() - 100), "the file is cut short: 16384 bytes of pixel data expected, 16284 found"},
	    {"no-trailer.nii.gz", gz.substr(0, gz.size() - 8), trailerCut},
	    {"half-trailer.nii.gz", smallGz.substr(0, smallGz.size() - 4), trailerCut},
	    {"no-trailer-gzip.nrrd", nrrdHeader + "encoding: gzip\n\n" + rawGz.substr(0, rawGz.size() - 8), trailerCut},
	    // Whether zlib notices while the header is read or only at the end of the pixels.
	    {"bad-crc.nii.gz", withBadCrc(gz), "the gzip data of the file are corrupt (incorrect data check)"},
	    {"small-bad-crc.nii.gz", withBadCrc(smallGz), "the gzip data of the file are corrupt (incorrect data check)"},
	    // The pixel bytes alone, not the header before them, are set against what the stream can inflate to.
	    {"huge.nii.gz", gzipped(niftiFile({1000, 1000, 1000}, 16, 32, "")),
	     "the header asks for 4000000000 bytes of pixel data, more than the file can hold (at most "},
	    {"scaled-rgb.nii", rgb, "pixels of several components (colour, vectors) with intensity scaling"},
	    {"rankless.nii", rankless, "the header field dim[0] holds 0, out of range (1 to 7)"},
	    {"far.nii", farSpacing, "the header field pixdim holds 8.2e+23, out of range"},
	    {"nan-row.nii", nanRow, "the header field srow holds a value that is not finite"},
	    {"seven-components.nii", sevenComponents,
	     "a symmetric matrix of 7 components (dim[5]) is no whole triangle (3, 6, 10, ... components)"},
	    // The NRRD library would take what is no gzip data as plain bytes.
	    {"zlib.nrrd", nrrdHeader + "encoding: gzip\n\n" + gzipped(volume, true),
	     "the pixel data of the file are not gzip data, as the header's encoding says they are: they are a zlib stream, without "
	     "gzip's framing"},
	    {"raw-as-gzip.nrrd", nrrdHeader + "encoding: gzip\n\n" + volume,
	     "the pixel data of the file are not gzip data, as the header's encoding says they are: they do not begin with gzip's magic "
	     "bytes (0x1f 0x8b)"},
	    {"zlib-detached.nhdr",
	     nrrdHeader + "encoding: gzip\ndata file: pixels.raw.gz\n",
	     "the pixel data of the data file 'pixels.raw.gz' are not gzip data, as the header's encoding says they are: they are a zlib "
	     "stream, without gzip's framing",
	     {{"pixels.raw.gz", gzipped(volume, true)}}},
	    {"cut.nrrd", nrrdHeader + "encoding: raw\n\n" + volume.substr(0, 16000),
	     "the file is cut short: 16384 bytes of pixel data expected, 16000 found"},
	    {"cut-gzip.nrrd", nrrdHeader + "encoding: gzip\n\n" + rawGz.substr(0, rawGz.size() - 3000),
	     "the file is cut short: 16384 bytes of pixel data expected, "},
	    {"detached.nhdr",
	     nrrdHeader + "encoding: raw\ndata file: detached.raw\n",
	     "the data file 'detached.raw' is cut short: 16384 bytes of pixel data expected, 16383 found",
	     {{"detached.raw", volume.substr(1)}}},
	    {"detached-gzip.nhdr",
	     nrrdHeader + "encoding: gzip\ndata file: pixels.raw.gz\n",
	     "the data file 'pixels.raw.gz' is cut short: 16384 bytes of pixel data expected, ",
	     {{"pixels.raw.gz", rawGz.substr(0, 9000)}}},
	    {"listed.nhdr",
	     nrrdHeader + "encoding: raw\ndata file: LIST\nhalf.raw" + std::string(300, '\0') + "\nhalf.raw\n",
	     "a line of the header holds a NUL byte",
	     {{"half.raw", volume.substr(0, 8192)}}},
	    // A last line without its end that is longer than the NRRD library's line buffer is still a line to it.
	    {"unended.nhdr",
	     nrrdHeader + "encoding: raw\ndata file: LIST\nhalf.raw\n" + std::string(600, 'x'),
	     "the last line of the header has no line end",
	     {{"half.raw", volume.substr(0, 8192)}}},
	    // The NRRD library reads a size as the digits it starts with.
	    {"negative-size.nrrd", "NRRD0004\ntype: float\ndimension: 3\nsizes: 24 -20 12\nencoding: raw\n\n" + volume,
	     "the size -20 of axis 1 is negative"},
	    {"exponent-size.nrrd", "NRRD0004\ntype: float\ndimension: 3\nsizes: 2e1 20 12\nencoding: raw\n\n" + volume,
	     "the size '2e1' of axis 0 is not written in digits alone"},
	    // Sizes beyond 32 bits, which ITK would hand on cut (2^32 + 1 as 1) while the library allocates by them.
	    {"big-size.nrrd", sized("1 1 4294967297") + "encoding: raw\n\n" + volume.substr(0, 64),
	     "the size 4294967297 of axis 2 is out of range"},
	    {"bigger-size.nrrd", sized("2 2 4294967297") + "encoding: raw\n\n" + volume.substr(0, 64),
	     "the size 4294967297 of axis 2 is out of range"},
	    {"two-to-the-32.nrrd", sized("1 1 4294967296") + "encoding: raw\n\n" + volume.substr(0, 64),
	     "the size 4294967296 of axis 2 is out of range"},
	    {"big-vector.nrrd", sized("4294967297 1 1") + "kinds: vector domain domain\nencoding: raw\n\n" + volume.substr(0, 64),
	     "the size 4294967297 of axis 0 is out of range"},
	    {"big-size-gzip.nrrd", sized("1 1 4294967297") + "encoding: gzip\n\n" + gzipped(volume.substr(0, 64)),
	     "the size 4294967297 of axis 2 is out of range"},
	    {"big-size.nhdr",
	     sized("1 4294967297 1") + "encoding: raw\ndata file: big.raw\n",
	     "the size 4294967297 of axis 1 is out of range",
	     {{"big.raw", volume.substr(0, 64)}}},
	    {"beyond-64-bits.nrrd", sized("1 1 18446744073709551617") + "encoding: raw\n\n" + volume.substr(0, 64),
	     "the size 18446744073709551617 of axis 2 is out of range"},
	    {"zero-size.nrrd", sized("4 0 4") + "encoding: raw\n\n" + volume.substr(0, 64), "the size 0 of axis 1 is out of range"},
	    // Sizes in range whose product a compressed file cannot hold are refused before ITK reads them.
	    {"many-values.nrrd", sized("2000 2000 2000") + "encoding: gzip\n\n" + gzipped(volume.substr(0, 64)),
	     "the header asks for 8000000000 bytes of pixel data, more than the file can hold (at most "},
	    {"nul.nrrd", nrrdHeader + std::string("encoding: raw\0 gzip\n\n", 21) + volume, "a line of the header holds a NUL byte"},
	    {"stdin.nhdr", nrrdHeader + "encoding: raw\ndata file: -\n", "pixel data from standard input (data file '-') are not supported"},
	    // The NRRD library quotes a line it cannot parse in an error message of at most 1024 characters.
	    {"long-line.nrrd", nrrdHeader + "dim" + std::string(1100, '0') + "\nencoding: raw\n\n" + volume,
	     "a line of the header is longer than 800 characters"},
	    {"long-value.nrrd", "NRRD0004\ntype: float\ndimension: 1\nsizes: 4\nencoding: ascii\n\n1 2 3 " + std::string(2000, '1') + "\n",
	     "the file holds a text value longer than 800 characters"},
	    // The NRRD library refuses a field given twice, by its name without blanks and in any case.
	    {"repeated-sizes.nrrd", nrrdHeader + "sizes: 16 16 16\nencoding: raw\n\n" + volume,
	     "its field 'sizes' is given twice, on lines 4 and 6 of its header"},
	    {"repeated-skip.nrrd", nrrdHeader + "# a comment\nbyte skip: 0\nkey:=value\nByteSkip: 0\nencoding: raw\n\n" + volume,
	     "its field 'byteskip' is given twice, on lines 7 and 9 of its header"},
	    // One the library cannot parse it quotes in an error message as long as its buffer for one.
	    {"unparsable-value.nrrd",
	     "NRRD0004\ntype: float\ndimension: 1\nsizes: 4\nencoding: ascii\n\n1 2 3 &" + std::string(993, '1') + "\n",
	     "the file holds a text value longer than 800 characters"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		for (const std::string& name : files())
			fs::remove_all(path(name));
		std::vector<std::string> inputs = {c.name};
		std::ofstream(path(c.name), std::ios::binary) << c.contents;
		for (const auto& [name, bytes] : c.beside)
		{
			std::ofstream(path(name), std::ios::binary) << bytes;
			inputs.push_back(name);
		}
		std::sort(inputs.begin(), inputs.end());
		expectRefusal({"convert", path(c.name), path("out.mha")}, path(c.name) + "': " + c.reason, inputs, c.name);
	}
}

namespace
{
	/// The file with the header field at `offset` set to `value`.
	template <typename T> std::string with(std::string file, size_t offset, T value)
	{
		put<T>(file, offset, value);
		return file;
	}
} // namespace

// A NIfTI header is read as it says or refused: sizes below 1, pixels starting inside the header, a magic of
// another version than the header's size, and a header cut short are named, never read as some other image.
TEST_F(QvHost, RefusesNiftiHeadersThatDescribeNoImageTheyHold)
{
	// 9 × 8 × 5 floats, 352 bytes of header and 1,440 of pixels; 6 frames of 2 × 2 bytes.
	const std::string volume = niftiFile({9, 8, 5}, 16, 32, noise(9 * 8 * 5 * 4));
	const std::string series = niftiFile({2, 2, 1, 6}, 2, 8, noise(24));
	auto dim = [](size_t k) { return 40 + 2 * k; };
	const std::string range = ", out of range (a size is at least 1)";
	const std::string below = ", below 352: the pixels of a .nii file follow its 348-byte header and its 4 bytes of extension flags";
	const std::string sizes = " disagree: NIfTI-1 headers are 348 bytes long with the magic 'n+1' or 'ni1', NIfTI-2 headers 540 with "
	                          "'n+2' or 'ni2'";
	std::string nifti2Magic = volume, nifti2Layout = with<int32_t>(volume, 0, 540);
	nifti2Magic.replace(344, 4, std::string("n+2\0", 4));
	nifti2Layout.replace(4, 4, std::string("n+1\0", 4)); // where NIfTI-2 keeps its magic
	const struct
	{
		std::string name, contents, reason;
	} cases[] = {
	    {"dim2-zero.nii", with<int16_t>(volume, dim(2), 0), "the header field dim[2] holds 0" + range},
	    {"dim2-minus-one.nii", with<int16_t>(volume, dim(2), -1), "the header field dim[2] holds -1" + range},
	    {"dim2-lowest.nii", with<int16_t>(volume, dim(2), -32768), "the header field dim[2] holds -32768" + range},
	    {"dim3-zero.nii", with<int16_t>(volume, dim(3), 0), "the header field dim[3] holds 0" + range},
	    {"dim1-zero.nii", with<int16_t>(volume, dim(1), 0), "the header field dim[1] holds 0" + range},
	    {"dim4-zero.nii", with<int16_t>(series, dim(4), 0), "the header field dim[4] holds 0" + range},
	    {"dim2-zero.nii.gz", gzipped(with<int16_t>(volume, dim(2), 0)), "the header field dim[2] holds 0" + range},
	    // Read as 1, the size would have hidden the cut: 758 of 1,792 bytes hold 9 × 8 × 1 floats.
	    {"dim3-zero-cut.nii", with<int16_t>(volume, dim(3), 0).substr(0, 758), "the header field dim[3] holds 0" + range},
	    {"dim3-zero-cut.nii.gz", gzipped(with<int16_t>(volume, dim(3), 0).substr(0, 758)), "the header field dim[3] holds 0" + range},
	    {"rank-9.nii", with<int16_t>(volume, dim(0), 9), "the header field dim[0] holds 9, out of range (1 to 7)"},
	    {"vox-offset-0.nii", with<float>(volume, 108, 0.0f), "the header field vox_offset holds 0" + below},
	    {"vox-offset-half.nii", with<float>(volume, 108, 0.5f), "the header field vox_offset holds 0.5" + below},
	    {"vox-offset-2.nii", with<float>(volume, 108, 2.0f), "the header field vox_offset holds 2" + below},
	    {"vox-offset-100.nii", with<float>(volume, 108, 100.0f), "the header field vox_offset holds 100" + below},
	    {"vox-offset-348.nii", with<float>(volume, 108, 348.0f), "the header field vox_offset holds 348" + below},
	    {"vox-offset-351.nii.gz", gzipped(with<float>(volume, 108, 351.0f)), "the header field vox_offset holds 351" + below},
	    {"vox-offset-negative.nii", with<float>(volume, 108, -352.0f), "the header field vox_offset holds -352" + below},
	    {"nifti2-magic.nii", nifti2Magic, "the header's magic 'n+2' and its size (sizeof_hdr 348)" + sizes},
	    {"nifti2-magic.nii.gz", gzipped(nifti2Magic), "the header's magic 'n+2' and its size (sizeof_hdr 348)" + sizes},
	    {"size-540.nii", with<int32_t>(volume, 0, 540), "the header's magic 'n+1' and its size (sizeof_hdr 540)" + sizes},
	    {"nifti2-layout.nii", nifti2Layout, "the header's magic 'n+1' and its size (sizeof_hdr 540)" + sizes},
	    // The library would refuse a datatype it does not know with a line of its own; ITK a 128-bit float as unknown.
	    {"datatype-0.nii", with<int16_t>(volume, 70, 0), "the header field datatype holds 0, which names no pixel type"},
	    {"datatype-99.nii", with<int16_t>(volume, 70, 99), "the header field datatype holds 99, which names no pixel type"},
	    {"datatype-1.nii", with<int16_t>(volume, 70, 1), "1-bit pixels (datatype 1) are not supported"},
	    {"datatype-1536.nii", with<int16_t>(volume, 70, 1536), "128-bit float pixels (datatype 1536) are not supported"},
	    {"datatype-2048.nii", with<int16_t>(volume, 70, 2048), "complex pixels (datatype 2048) are not supported"},
	    {"cut-header.nii", volume.substr(0, 200), "the file is cut short: its header holds 200 of 348 bytes"},
	    {"cut-header.nii.gz", gzipped(volume.substr(0, 100)), "the file is cut short: its header holds 100 of 348 bytes"},
	    {"cut-stream-header.nii.gz", gzipped(volume).substr(0, 20), "the file is cut short: its header holds "},
	    // Cut inside the member's own header, its fixed 10 bytes or the file name after them (FNAME).
	    {"gzip-magic.nii.gz", gzipped(volume).substr(0, 2), "the file is cut short: it ends inside its gzip header, after 2 bytes"},
	    {"gzip-nine.nii.gz", gzipped(volume).substr(0, 9), "the file is cut short: it ends inside its gzip header, after 9 bytes"},
	    {"gzip-name.nii.gz", std::string("\x1f\x8b\x08\x08\0\0\0\0\0\x03volum", 15),
	     "the file is cut short: it ends inside its gzip header, after 15 bytes"},
	    {"two-bytes.nii", volume.substr(0, 2), "the file is cut short: its header holds 2 of 348 bytes"},
	    // Beside a slope that scales, an intercept that is no number (as nibabel refuses it); a slope that scales nothing
	    // leaves the intercept unread.
	    {"nan-intercept.nii", with<float>(with<float>(volume, 112, 2.0f), 116, std::numeric_limits<float>::quiet_NaN()),
	     "the header field scl_inter holds nan beside a scl_slope of 2: the scaled values would not be numbers"},
	    {"infinite-intercept.nii.gz", gzipped(with<float>(with<float>(volume, 112, 1.0f), 116, -std::numeric_limits<float>::infinity())),
	     "the header field scl_inter holds -inf beside a scl_slope of 1: the scaled values would not be numbers"},
	    // Frames going back in time, and frames without a step beside a time of the first.
	    {"negative-step.nii", with<float>(with<float>(series, 92, -2.0f), 136, 3.0f),
	     "the header field pixdim[4] holds -2, a negative time step: frames going back in time are not supported"},
	    {"zero-step-offset.nii", with<float>(with<float>(series, 92, 0.0f), 136, 3.0f),
	     "the header field pixdim[4] holds 0, no time step, beside a time of the first frame (toffset) of 3: the frames' times are not "
	     "known"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		std::ofstream(path(c.name), std::ios::binary) << c.contents;
		expectRefusal({"convert", path(c.name), path("out.mha")}, path(c.name) + "': " + c.reason, {c.name}, c.name);
		fs::remove(path(c.name));
	}
}

namespace
{
	/// The pixel bytes of a MetaImage file with its data in the same file.
	std::string pixelBytesOf(const std::string& mha)
	{
		const std::string marker = "ElementDataFile = LOCAL\n";
		const size_t start = mha.find(marker);
		return start == std::string::npos ? std::string() : mha.substr(start + marker.size());
	}
} // namespace

// Every reader reads the pixels its header declares and tells of what its file holds beyond them, as gzip tells of
// data after its last member: pixel data longer than declared (plain, or inflating to more) and data after the end
// of compressed data. Gzip members one after the other are one stream, as gzip reads them.
TEST_F(QvHost, ReadsThePixelsTheHeaderDeclaresAndTellsOfWhatFollows)
{
	const std::string pixels = noise(9 * 8 * 5 * 4), extra = noise(2000).substr(1000, 163), zeros(37, '\0');
	const std::string volume = niftiFile({9, 8, 5}, 16, 32, pixels);
	const std::string nrrd = "NRRD0004\ntype: float\ndimension: 3\nsizes: 9 8 5\nendian: little\n";
	const std::string mha = "ObjectType = Image\nNDims = 3\nDimSize = 9 8 5\nElementType = MET_FLOAT\n";
	const std::string more = " holds 1603 bytes of pixel data, 163 more than the header declares (1440); they are not read";
	const std::string packed = gzipped(pixels, true);
	const struct
	{
		std::string name, contents, format, warning;
		std::vector<std::pair<std::string, std::string>> beside = {};
	} cases[] = {
	    {"whole.nii.gz", gzipped(volume), "NIfTI", ""},
	    {"extra.nii", volume + extra, "NIfTI", "the file" + more},
	    {"extra.nii.gz", gzipped(volume + extra), "NIfTI", "the file" + more},
	    {"extra-member.nii.gz", gzipped(volume) + gzipped(extra), "NIfTI", "the file" + more},
	    {"two-members.nii.gz", gzipped(volume.substr(0, 1000)) + gzipped(volume.substr(1000)), "NIfTI", ""},
	    {"padded.nii.gz", gzipped(volume) + zeros, "NIfTI", "the file holds 37 bytes after the end of its gzip data; they are not read"},
	    // bitpix repeats what datatype says; where the two disagree, the datatype is read, as the NIfTI library reads it.
	    {"bitpix.nii", niftiFile({9, 8, 5}, 16, 8, pixels), "NIfTI",
	     "the header field bitpix holds 8, where its datatype 16 has 32 bits a voxel; the pixels are read as the datatype says"},
	    {"extra.nrrd", nrrd + "encoding: raw\n\n" + pixels + extra, "NRRD", "the file" + more},
	    {"extra-gzip.nrrd", nrrd + "encoding: gzip\n\n" + gzipped(pixels + extra), "NRRD", "the file" + more},
	    {"two-members.nrrd", nrrd + "encoding: gzip\n\n" + gzipped(pixels.substr(0, 700)) + gzipped(pixels.substr(700)), "NRRD", ""},
	    {"padded-gzip.nrrd", nrrd + "encoding: gzip\n\n" + gzipped(pixels) + zeros, "NRRD",
	     "the file holds 37 bytes after the end of its gzip data; they are not read"},
	    {"extra.nhdr", nrrd + "encoding: raw\ndata file: extra.raw\n", "NRRD", "the data file 'extra.raw'" + more,
	     {{"extra.raw", pixels + extra}}},
	    {"extra.mha", mha + "ElementDataFile = LOCAL\n" + pixels + extra, "MetaImage", "the file" + more},
	    {"extra-zlib.mha", mha + "CompressedData = True\nElementDataFile = LOCAL\n" + gzipped(pixels + extra, true), "MetaImage",
	     "the file" + more},
	    {"padded-zlib.mha", mha + "CompressedData = True\nElementDataFile = LOCAL\n" + packed + zeros, "MetaImage",
	     "the file holds 37 bytes after the end of its zlib data; they are not read"},
	    {"sized-zlib.mha",
	     mha + "CompressedData = True\nCompressedDataSize = " + std::to_string(packed.size()) + "\nElementDataFile = LOCAL\n" + packed +
	         zeros,
	     "MetaImage", "the file holds 37 bytes after the end of its zlib data; they are not read"},
	    {"extra.mhd", mha + "ElementDataFile = extra.raw\n", "MetaImage", "the data file 'extra.raw'" + more, {{"extra.raw", pixels + extra}}},
	    // Pixels placed at the end of their file leave the bytes before them, as the header says.
	    {"from-end.mhd", mha + "HeaderSize = -1\nElementDataFile = tail.raw\n", "MetaImage", "", {{"tail.raw", extra + pixels}}},
	    // So do pixels placed at the end of the header's own file, compressed ones by their size.
	    {"from-end.mha", mha + "HeaderSize = -1\nElementDataFile = LOCAL\n" + extra + pixels, "MetaImage", ""},
	    {"from-end-zlib.mha",
	     mha + "CompressedData = True\nCompressedDataSize = " + std::to_string(packed.size()) + "\nHeaderSize = -1\nElementDataFile = LOCAL\n" +
	         extra + packed,
	     "MetaImage", ""},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		std::ofstream(path(c.name), std::ios::binary) << c.contents;
		for (const auto& [name, bytes] : c.beside)
			std::ofstream(path(name), std::ios::binary) << bytes;
		const Result r = run({"convert", path(c.name), path("out.mha")});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, c.warning.empty() ? "" : "qvhost: warning: " + c.format + " '" + path(c.name) + "': " + c.warning + "\n");
		EXPECT_TRUE(pixelBytesOf(readFile(path("out.mha"))) == pixels);
		for (const std::string& name : files())
			fs::remove(path(name));
	}
}

namespace
{
	/// A NIfTI file of 3 × 2 × 2 floats placed by an sform (sform_code 2, rows srow_x, srow_y, srow_z) with the
	/// spacings pixdim[1..3], and by a qform of no rotation beside it when asked.
	std::string sformFile(const std::array<float, 12>& srow, const std::array<float, 3>& spacing, bool qform = false)
	{
		std::string file = niftiFile({3, 2, 2}, 16, 32, std::string(48, '\0'));
		put<int16_t>(file, 252, qform ? 1 : 0);
		put<int16_t>(file, 254, 2);
		for (size_t i = 0; i < 3; ++i)
			put<float>(file, 80 + 4 * i, spacing[i]);
		for (size_t i = 0; i < 12; ++i)
			put<float>(file, 280 + 4 * i, srow[i]);
		return file;
	}
} // namespace

TEST_F(QvHost, PlacesNiftiImagesAsItkDecidesBeforeItsSvdRuns)
{
	// ITK's single-precision SVD of this sform never ends; a subnormal offset alone made it print a dump on stderr.
	const float subnormal = 6.03e-41f;
	const std::array<float, 12> sheared = {1.5f, 0, 0, subnormal, 33554432, 2, 0, 0, 0, 0, 0.5f, 0};
	const std::array<float, 12> offsetOnly = {1.5f, 0, 0, subnormal, 0, 2, 0, 0, 0, 0, 0.5f, 0};
	const float small = 0.015625f; // a determinant of 3.8e-6
	const std::string sformTail = ", and no qform places the image instead";
	const struct
	{
		std::string name, contents, reason, placement, warning = {};
	} cases[] = {
	    {"sheared.nii", sformFile(sheared, {1, 1, 1}),
	     "the sform [1.5 0 0 6.03e-41; 33554432 2 0 0; 0 0 0.5 0] is sheared (its axes are not perpendicular)" + sformTail, ""},
	    // ITK takes the qform beside a sheared sform, which places the image elsewhere.
	    {"sheared-qform.nii", sformFile(sheared, {1, 1, 1}, true), "",
	     "TransformMatrix = -1 0 0 0 -1 0 0 0 1\nOffset = 0 0 0\nElementSpacing = 1 1 1\n",
	     "its qform (qform_code 1, scanner) and its sform (sform_code 2, aligned) place the image differently, voxels up to 6.711e+07 mm "
	     "apart: the image is placed by the qform, as ITK places it (nibabel, FSL and MONAI take the sform), and a NIfTI file written "
	     "from it keeps the qform's placement alone"},
	    // A subnormal number counts as zero.
	    {"subnormal.nii", sformFile(offsetOnly, {1.5f, 2, 0.5f}), "",
	     "TransformMatrix = -1 0 0 0 -1 0 0 0 1\nOffset = 0 0 0\nElementSpacing = 1.5 2 0.5\n"},
	    // ITK refuses an sform alone whose axes are not as long as pixdim says: it places the image all the same.
	    {"unit-pixdim.nii", sformFile(offsetOnly, {1, 1, 1}), "",
	     "TransformMatrix = -1 0 0 0 -1 0 0 0 1\nOffset = 0 0 0\nElementSpacing = 1.5 2 0.5\n",
	     "its pixdim gives the spacings 1, 1, 1, where the axes of its sform, which places the image, are 1.5, 2, 0.5 long"},
	    // Too small for ITK to split, but the very matrix the NIfTI library makes of pixdim: that ITK takes.
	    {"small.nii", sformFile({small, 0, 0, 0, 0, small, 0, 0, 0, 0, small, 0}, {small, small, small}), "",
	     "TransformMatrix = -1 0 0 0 -1 0 0 0 1\nOffset = 0 0 0\nElementSpacing = 0.015625 0.015625 0.015625\n"},
	    {"small-moved.nii", sformFile({small, 0, 0, 5, 0, small, 0, 0, 0, 0, small, 0}, {small, small, small}),
	     "the sform [0.015625 0 0 5; 0 0.015625 0 0; 0 0 0.015625 0] is singular (its determinant 3.8146973e-06 is not above 1e-05)" +
	         sformTail,
	     ""},
	    // ITK checks the sform's inverse in single precision, which an offset of 30 m fails and one of 10 m passes: it is
	    // placed all the same.
	    {"far.nii", sformFile({1, 0, 0, 30000, 0, 1, 0, -30000, 0, 0, 1, 30000}, {1, 1, 1}), "",
	     "TransformMatrix = -1 0 0 0 -1 0 0 0 1\nOffset = -30000 30000 30000\nElementSpacing = 1 1 1\n"},
	    {"near.nii", sformFile({1, 0, 0, 10000, 0, 1, 0, -10000, 0, 0, 1, 10000}, {1, 1, 1}), "",
	     "TransformMatrix = -1 0 0 0 -1 0 0 0 1\nOffset = -10000 10000 10000\nElementSpacing = 1 1 1\n"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		for (const std::string& name : files())
			fs::remove_all(path(name));
		std::ofstream(path(c.name), std::ios::binary) << c.contents;
		// Bounded, so that a reader caught in a loop fails the test rather than stopping it.
		const Result r = runLine("timeout 60 " + quote(QVHOST_EXE) + " convert " + quote(path(c.name)) + " " + quote(path("out.mha")));
		if (c.reason.empty())
		{
			EXPECT_EQ(r.status, 0) << r.err;
			EXPECT_EQ(r.err, c.warning.empty() ? "" : "qvhost: warning: NIfTI '" + path(c.name) + "': " + c.warning + "\n");
			EXPECT_NE(readFile(path("out.mha")).find(c.placement), std::string::npos) << readFile(path("out.mha")).substr(0, 300);
			continue;
		}
		EXPECT_EQ(r.status, 1) << r.err;
		EXPECT_EQ(r.err, "qvhost: cannot read '" + path(c.name) + "': Could not load NIfTI '" + path(c.name) + "': " + c.reason + "\n");
		EXPECT_EQ(files(), std::vector<std::string>{c.name});
	}
}

TEST_F(QvHost, RefusesALabelMapCutShortOnEveryRoad)
{
	std::string labels = noise(16 * 16 * 16);
	for (char& c : labels)
		c = char(uint8_t(c) % 3);
	const std::string gz = gzipped(niftiFile({16, 16, 16}, 2, 8, labels));
	std::ofstream(path("label.nii.gz"), std::ios::binary) << gz;
	std::ofstream(path("cut.nii.gz"), std::ios::binary) << gz.substr(0, gz.size() / 2);
	ASSERT_EQ(run({"run-algorithm", "ML.Metric", "--label", path("label.nii.gz"), "--label", path("label.nii.gz")}).status, 0);
	expectRefusal({"run-algorithm", "ML.Metric", "--label", path("cut.nii.gz"), "--label", path("label.nii.gz")},
	              path("cut.nii.gz") + "': the file is cut short: 4096 bytes of pixel data expected, ", {"cut.nii.gz", "label.nii.gz"},
	              "a cut label map");
	// A data list names the file and the reader's reason too.
	std::ofstream(path("list.txt")) << "#image\tlabel\nlabel.nii.gz\tcut.nii.gz\n";
	std::ofstream(path("pipeline.yaml")) << "loaders_configuration:\n  - datalist:\n      path: list.txt\n";
	expectRefusal({"run-pipeline", path("pipeline.yaml"), "--out", path("items")},
	              "cut.nii.gz': the file is cut short: 4096 bytes of pixel data expected, ",
	              {"cut.nii.gz", "label.nii.gz", "list.txt", "pipeline.yaml"}, "a cut label map in a data list", true);
}

TEST_F(QvHost, RefusesWhatNiftiAndNrrdCannotHoldOnEveryRoad)
{
	std::string timeStep = niftiFile({2, 2, 1, 3}, 2, 8, noise(12));
	put<float>(timeStep, 76 + 4 * 4, 1e20f);
	const std::string gz = gzipped(niftiFile({4, 4, 4}, 16, 32, noise(256)));
	const std::string rule = " is out of the range NIfTI and NRRD files keep for frame times (0, or magnitudes from 1e-15 to 1e+15)";
	const struct
	{
		std::string name, contents, reason;
	} reads[] = {
	    {"sheared.nii", sformFile({1, 0, 0, 0, 0.5f, 1, 0, 0, 0, 0, 1, 0}, {1, 1, 1}),
	     "the sform [1 0 0 0; 0.5 1 0 0; 0 0 1 0] is sheared (its axes are not perpendicular), and no qform places the image instead"},
	    {"no-trailer.nii.gz", gz.substr(0, gz.size() - 8),
	     "the file is cut short: its gzip stream ends before its 8-byte trailer (CRC-32 and length) is whole"},
	    {"negative-size.nrrd", "NRRD0004\ntype: uint8\ndimension: 3\nsizes: 4 -4 4\nencoding: raw\n\n" + noise(64),
	     "the size -4 of axis 1 is negative"},
	    {"time-step.nii", timeStep, "the frames' time step (pixdim[4]) 1e+20" + rule},
	};
	for (const auto& c : reads)
	{
		SCOPED_TRACE(c.name);
		std::ofstream(path(c.name), std::ios::binary) << c.contents;
		expectRefusalOnEveryRoad(c.name, c.reason);
		fs::remove(path(c.name));
	}

	// Frame times no NIfTI or NRRD file keeps, from a native file whose times (its last 24 bytes) are replaced.
	std::ofstream(path("series.nrrd"), std::ios::binary)
	    << "NRRD0004\ntype: uint8\ndimension: 4\nspace dimension: 4\nsizes: 2 2 1 3\nspace directions: (1,0,0,0) (0,1,0,0) "
	       "(0,0,1,0) (0,0,0,2)\nspace origin: (0,0,0,0)\nencoding: raw\n\n"
	    << noise(12);
	ASSERT_EQ(run({"convert", path("series.nrrd"), path("series.qvx")}).status, 0);
	std::string qvx = readFile(path("series.qvx"));
	for (size_t i = 0; i < 3; ++i)
		put<double>(qvx, qvx.size() - 24 + 8 * i, 1e39 * double(i));
	std::ofstream(path("series.qvx"), std::ios::binary) << qvx;
	fs::remove(path("series.nrrd"));
	// A sequence that pads by nothing, which keeps the frames' times (the one the roads above took).
	const std::string sequence = path("keep.yaml");
	const std::vector<std::string> inputs = {"keep.yaml", "list.txt", "pipeline.yaml", "series.qvx"};
	const std::string written = "the frames' time step 1e+39" + rule;
	expectRefusal({"convert", path("series.qvx"), path("out.nii")}, written, inputs, "convert");
	expectRefusal({"run-algorithm", "ML.OperationsSequence", "--param", "configPath=" + sequence, "--in", path("series.qvx"), "--out",
	               path("out.nii.gz")},
	              written, inputs, "run-algorithm");
	expectRefusal({"run-sequence", sequence, "--field", "image=" + path("series.qvx"), "--out", "image=" + path("out.nrrd")}, written,
	              inputs, "run-sequence");
}

TEST_F(QvHost, KeepsTheTimesOfFramesThroughEveryFormatThatHoldsThem)
{
	std::string series = niftiFile({4, 3, 2, 3}, 2, 8, noise(4 * 3 * 2 * 3));
	put<float>(series, 76 + 4 * 4, 2.0f); // pixdim[4]: two seconds between frames
	put<float>(series, 136, 3.0f);        // toffset: the first at three seconds
	std::ofstream(path("ct4d.nii.gz"), std::ios::binary) << gzipped(series);
	// Through the native file, NRRD attached and detached, and back to NIfTI (plain, to read its header here).
	const std::vector<std::string> chain = {"ct4d.nii.gz", "ct4d.qvx", "back.nii.gz", "back.nrrd", "back.nhdr", "back.nii"};
	for (size_t i = 1; i < chain.size(); ++i)
	{
		const Result r = run({"convert", path(chain[i - 1]), path(chain[i])});
		ASSERT_EQ(r.status, 0) << chain[i] << r.err;
		EXPECT_EQ(r.err, "") << chain[i];
	}
	EXPECT_NE(readFile(path("back.nrrd")).find("space directions: (1,-0,-0,0) (-0,1,0,0) (0,0,1,0) (0,0,0,2)\n"), std::string::npos)
	    << readFile(path("back.nrrd"));
	EXPECT_NE(readFile(path("back.nrrd")).find("space origin: (0,0,0,3)\n"), std::string::npos) << readFile(path("back.nrrd"));
	const std::string header = readFile(path("back.nii"));
	ASSERT_GE(header.size(), 348u);
	float timeSpacing, timeOffset;
	std::memcpy(&timeSpacing, header.data() + 76 + 4 * 4, 4);
	std::memcpy(&timeOffset, header.data() + 136, 4);
	EXPECT_EQ(timeSpacing, 2.0f);
	EXPECT_EQ(timeOffset, 3.0f);
	// Only the file itself is left of what was written on the way (a compressed NIfTI file goes through a plain one).
	EXPECT_EQ(files(),
	          (std::vector<std::string>{"back.nhdr", "back.nii", "back.nii.gz", "back.nrrd", "back.raw", "ct4d.nii.gz", "ct4d.qvx"}));
}

// NIfTI gives frame times in the unit its xyzt_units names; they are kept, and written, in seconds.
TEST_F(QvHost, KeepsNiftiFrameTimesInSeconds)
{
	constexpr char Mm = 2, Sec = 8, Msec = 16, Usec = 24;
	const struct
	{
		std::string name;
		char units;
		float step, first;
		float seconds, firstSeconds;
	} cases[] = {
	    {"msec.nii", Mm | Msec, 2.5f, 10, 0.0025f, 0.01f},
	    {"usec.nii.gz", Mm | Usec, 2.5f, 0, 2.5e-6f, 0},
	    {"sec.nii", Mm | Sec, 2.5f, 1, 2.5f, 1},
	    // A second apart from 0 on: the times the frames' order gives, but said to be seconds.
	    {"whole-seconds.nii", Msec, 1000, 0, 1, 0},
	    // Without a unit, the values are taken as seconds.
	    {"no-unit.nii", Mm, 2.5f, 1, 2.5f, 1},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		std::string series = niftiFile({2, 2, 1, 3}, 2, 8, noise(12));
		series[123] = c.units;
		put<float>(series, 76 + 4 * 4, c.step); // pixdim[4]
		put<float>(series, 136, c.first);       // toffset
		std::ofstream(path(c.name), std::ios::binary) << (c.name.find(".gz") != std::string::npos ? gzipped(series) : series);
		for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{{c.name, "series.qvx"}, {"series.qvx", "back.nii"}})
		{
			const Result r = run({"convert", path(from), path(to)});
			ASSERT_EQ(r.status, 0) << to << r.err;
			EXPECT_EQ(r.err, "") << to;
		}
		const std::string back = readFile(path("back.nii"));
		ASSERT_GE(back.size(), 348u);
		float step, first;
		std::memcpy(&step, back.data() + 76 + 4 * 4, 4);
		std::memcpy(&first, back.data() + 136, 4);
		EXPECT_EQ(back[123] & 0x38, Sec);
		EXPECT_EQ(step, c.seconds);
		EXPECT_EQ(first, c.firstSeconds);
	}
}

#ifdef QV_TEST_ENGINE_PLUGIN
// What convert writes one file a frame (f_0 ... f_11), --stream plays back in the frames' order, not f_0, f_1, f_10, ...
TEST_F(QvHost, NumberedFramesStreamInTheirNumbersOrder)
{
	// 12 frames of 4 x 3 x 2 float voxels, each frame holding its own index.
	const int frames = 12, voxels = 4 * 3 * 2;
	std::string pixels(size_t(frames * voxels) * 4, '\0');
	for (int f = 0; f < frames; ++f)
		for (int v = 0; v < voxels; ++v)
			put<float>(pixels, size_t(f * voxels + v) * 4, float(f));
	std::ofstream(path("series.nii"), std::ios::binary) << niftiFile({4, 3, 2, int16_t(frames)}, 16, 32, pixels);
	fs::create_directory(path("frames"));
	const Result split = run({"convert", path("series.nii"), path("frames/f.mha")});
	ASSERT_EQ(split.status, 0) << split.err;
	ASSERT_TRUE(fs::exists(path("frames/f_11.mha")));

	const Result r = run({"--plugin", QV_TEST_ENGINE_PLUGIN, "run-algorithm", "ML.CreatePixelwiseLearningStream", "--param",
	                      "Model Configuration Path=" + example("models/affine_frames.yaml"), "--stream", path("frames"), "--out",
	                      path("predicted.mha")});
	ASSERT_EQ(r.status, 0) << r.err;
	for (int f = 0; f < frames; ++f)
	{
		const std::vector<float> output = pixelsOf<float>(readFile(path("predicted_" + std::to_string(f) + ".mha")));
		ASSERT_EQ(output.size(), size_t(voxels)) << f;
		EXPECT_EQ(output.front(), 2.0f * float(f) + 1.0f) << "frame " << f;
	}
}
#endif

// The output of a frame belongs to the time of its frame: every road from a time series to images keeps the times.
TEST_F(QvHost, ATimeSeriesKeepsItsTimesThroughEveryAlgorithm)
{
	// 3 frames of 16 x 16 x 8 int16 voxels, 2.5 s apart from 1.5 s on, in seconds.
	std::string pixels(16 * 16 * 8 * 3 * 2, '\0');
	for (size_t i = 0; i < pixels.size() / 2; ++i)
		put<int16_t>(pixels, 2 * i, int16_t(i % 97));
	std::string series = niftiFile({16, 16, 8, 3}, 4, 16, pixels);
	series[123] = 2 | 8;                  // xyzt_units: mm and seconds
	put<float>(series, 76 + 4 * 4, 2.5f); // pixdim[4]
	put<float>(series, 136, 1.5f);        // toffset
	std::ofstream(path("fmri.nii"), std::ios::binary) << series;
	const std::string in = path("fmri.nii"), out = path("out.nii"), pad = example("pad_sequence.yaml");
	std::vector<std::pair<std::string, std::vector<std::string>>> roads = {
	    {"convert", {"convert", in, out}},
	    {"run-sequence", {"run-sequence", pad, "--field", "image=" + in, "--out", "image=" + out}},
	    {"ML.OperationsSequence", {"run-algorithm", "ML.OperationsSequence", "--param", "configPath=" + pad, "--in", in, "--out", out}},
	    {"ML.AddPositionAsChannel", {"run-algorithm", "ML.AddPositionAsChannel", "--param", "positionInfo=1", "--in", in, "--out", out}},
	};
#ifdef QV_TEST_ENGINE_PLUGIN
	const std::vector<std::pair<std::string, std::vector<std::string>>> models = {
	    {"ML.MachineLearningModel",
	     {"run-algorithm", "ML.MachineLearningModel", "--param", "configPath=" + example("models/affine_v8.yaml"), "--in", in, "--out",
	      out}},
	    {"ML.CreatePixelwiseLearningStream",
	     {"run-algorithm", "ML.CreatePixelwiseLearningStream", "--param",
	      "Model Configuration Path=" + example("models/affine_frames.yaml"), "--stream", in, "--out", out}},
	    {"ML.MRIBiasFieldCorrection",
	     {"run-algorithm", "ML.MRIBiasFieldCorrection", "--param", "modelPreset=0", "--param",
	      "configPath=" + example("models/bias_field.yaml"), "--param", "fieldDimensions=12,12,8", "--param", "preserveMeanIntensity=false",
	      "--in", in, "--out", out}},
	    {"ML.DenseFeatures",
	     {"run-algorithm", "ML.DenseFeatures", "--param", "model=1", "--param", "modelPath=" + example("models/dense_features.yaml"),
	      "--in", in, "--out", out, "--out", path("features_input.nii")}},
	};
	for (auto model : models)
	{
		model.second.insert(model.second.begin(), {"--plugin", QV_TEST_ENGINE_PLUGIN});
		roads.push_back(model);
	}
#endif
	for (const auto& [what, args] : roads)
	{
		SCOPED_TRACE(what);
		const Result r = run(args);
		ASSERT_EQ(r.status, 0) << r.err;
		const std::string header = readFile(out);
		ASSERT_GE(header.size(), 348u);
		int16_t frames;
		float step, first;
		std::memcpy(&frames, header.data() + 40 + 4 * 2, 2); // dim[4]
		std::memcpy(&step, header.data() + 76 + 4 * 4, 4);
		std::memcpy(&first, header.data() + 136, 4);
		EXPECT_EQ(frames, 3);
		EXPECT_EQ(step, 2.5f);
		EXPECT_EQ(first, 1.5f);
		EXPECT_EQ(header[123] & 0x38, 8); // seconds
		fs::remove(out);
		fs::remove(path("features_input.nii"));
	}
}

TEST_F(QvHost, WritesAndReadsOnlyFrameTimesNiftiAndNrrdKeep)
{
	// A native file of three frames 2 s apart, whose times (its last 24 bytes) are then replaced.
	std::ofstream(path("series.nrrd"), std::ios::binary)
	    << "NRRD0004\ntype: uint8\ndimension: 4\nspace dimension: 4\nsizes: 2 2 1 3\nspace directions: (1,0,0,0) (0,1,0,0) "
	       "(0,0,1,0) (0,0,0,2)\nspace origin: (0,0,0,0)\nencoding: raw\n\n"
	    << noise(12);
	ASSERT_EQ(run({"convert", path("series.nrrd"), path("series.qvx")}).status, 0);
	const std::string qvx = readFile(path("series.qvx"));
	fs::remove(path("series.nrrd"));
	fs::remove(path("series.qvx"));
	auto timed = [&](const std::string& name, const std::array<double, 3>& times)
	{
		std::string bytes = qvx;
		for (size_t i = 0; i < 3; ++i)
			put<double>(bytes, bytes.size() - 24 + 8 * i, times[i]);
		std::ofstream(path(name), std::ios::binary) << bytes;
		return name;
	};
	const std::string rule = " is out of the range NIfTI and NRRD files keep for frame times (0, or magnitudes from 1e-15 to 1e+15)";
	// 1e+39 is beyond single precision, 1e-300 below it and below what ITK's NRRD reader squares.
	const struct
	{
		std::string file, reason;
	} writes[] = {
	    {timed("far.qvx", {0, 1e20, 2e20}), "the frames' time step 1e+20" + rule},
	    {timed("beyond-float.qvx", {0, 1e39, 2e39}), "the frames' time step 1e+39" + rule},
	    {timed("tiny.qvx", {0, 1e-300, 2e-300}), "the frames' time step 1e-300" + rule},
	    {timed("late.qvx", {1e-20, 1 + 1e-20, 2 + 1e-20}), "the time of the first frame 1e-20" + rule},
	};
	std::string pixdim = niftiFile({2, 2, 1, 3}, 2, 8, noise(12)), toffset = pixdim, usec = pixdim;
	put<float>(pixdim, 76 + 4 * 4, 1e20f);
	put<float>(toffset, 136, 1e-20f);
	usec[123] = 24; // in microseconds: 1e-12 µs is 1e-18 s
	put<float>(usec, 76 + 4 * 4, 1e-12f);
	std::ofstream(path("pixdim.nii"), std::ios::binary) << pixdim;
	std::ofstream(path("toffset.nii"), std::ios::binary) << toffset;
	std::ofstream(path("usec.nii"), std::ios::binary) << usec;
	const std::string nrrd4d = "NRRD0004\ntype: uint8\ndimension: 4\nspace dimension: 4\nsizes: 2 2 1 3\nencoding: raw\n";
	std::ofstream(path("step.nrrd"), std::ios::binary)
	    << nrrd4d << "space directions: (1,0,0,0) (0,1,0,0) (0,0,1,0) (0,0,0,1e20)\nspace origin: (0,0,0,0)\n\n"
	    << noise(12);
	std::ofstream(path("origin.nrrd"), std::ios::binary)
	    << nrrd4d << "space directions: (1,0,0,0) (0,1,0,0) (0,0,1,0) (0,0,0,2)\nspace origin: (0,0,0,1e-20)\n\n"
	    << noise(12);
	const struct
	{
		std::string file, reason;
	} reads[] = {
	    {"pixdim.nii", "the frames' time step (pixdim[4]) 1e+20" + rule},
	    {"toffset.nii", "the time of the first frame (toffset) 1e-20" + rule},
	    {"usec.nii", "the frames' time step (pixdim[4], 1e-12 µs, in seconds) 9.999999960041971e-19" + rule},
	    {"step.nrrd", "the frames' time step 1e+20" + rule},
	    {"origin.nrrd", "the time of the first frame 1e-20" + rule},
	};
	const std::vector<std::string> inputs = files();
	for (const auto& w : writes)
		for (const std::string extension : {"nii", "nii.gz", "nrrd", "nhdr"})
			expectRefusal({"convert", path(w.file), path("out." + extension)}, w.reason, inputs, w.file + " to " + extension);
	for (const auto& r : reads)
		expectRefusal({"convert", path(r.file), path("out.mha")}, path(r.file) + "': " + r.reason, inputs, r.file);

	// The ends of the range are written and read back.
	timed("edges.qvx", {-1e15, 0, 1e15});
	for (const std::string extension : {"nii.gz", "nrrd"})
	{
		const Result written = run({"convert", path("edges.qvx"), path("edges." + extension)});
		EXPECT_EQ(written.status, 0) << extension << ": " << written.err;
		const Result read = run({"convert", path("edges." + extension), path("back.qvx")});
		EXPECT_EQ(read.status, 0) << extension << ": " << read.err;
		fs::remove(path("back.qvx"));
	}
}

TEST_F(QvHost, WarnsWhenNiftiCannotHoldTheDirection)
{
	// NRRD holds axes at any angle; NIfTI only a rotation, and ITK's writer turns a sheared one into the nearest.
	auto nrrd = [](const std::string& directions)
	{
		return "NRRD0004\ntype: uint8\ndimension: 3\nspace: left-posterior-superior\nsizes: 2 2 2\nspace directions: " + directions +
		       "\nspace origin: (0,0,0)\nencoding: raw\n\n" + std::string(8, '\x07');
	};
	std::ofstream(path("sheared.nrrd"), std::ios::binary) << nrrd("(1,0,0) (0.1,1,0) (0,0,2)");
	std::ofstream(path("turned.nrrd"), std::ios::binary) << nrrd("(0.6,0.8,0) (-0.8,0.6,0) (0,0,2)");
	const struct
	{
		std::string from, to, warning;
	} cases[] = {
	    {"sheared.nrrd", "sheared.nii",
	     "qvhost: warning: 'sheared.nii' keeps the image's axes only as a rotation: NIfTI holds no sheared or scaled directions (the "
	     "direction moves by up to 0.0498)\n"},
	    {"sheared.nrrd", "sheared-copy.nrrd", ""},
	    {"turned.nrrd", "turned.nii.gz", ""},
	};
	for (const auto& c : cases)
	{
		const Result r = run({"convert", path(c.from), path(c.to)});
		EXPECT_EQ(r.status, 0) << c.to << ": " << r.err;
		EXPECT_EQ(r.err, c.warning) << c.to;
	}
	EXPECT_NE(readFile(path("sheared-copy.nrrd")).find("space directions: (1,0,-0) (0.10000000000000001,1,-0) (-0,-0,2)\n"),
	          std::string::npos)
	    << readFile(path("sheared-copy.nrrd"));
}

TEST_F(QvHost, WritesNrrdCompressedOnRequest)
{
	writeBytes("v.mha", "4 3 2", std::vector<unsigned char>(24, 7));
	for (const char* name : {"v.nrrd", "v.nhdr"})
	{
		const Result r = run({"convert", "--compress", path("v.mha"), path(name)});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, "") << name; // no warning that the format has no compression
		EXPECT_NE(readFile(path(name)).find("encoding: gzip\n"), std::string::npos) << name;
		ASSERT_EQ(run({"convert", path(name), path("back.mha")}).status, 0) << name;
		EXPECT_EQ(pixelsOf<unsigned char>(readFile(path("back.mha"))), std::vector<unsigned char>(24, 7)) << name;
	}
	EXPECT_EQ(files(), (std::vector<std::string>{"back.mha", "v.mha", "v.nhdr", "v.nrrd", "v.raw.gz"}));
}

namespace
{
	template <typename T> std::string bytesOf(const std::vector<T>& values)
	{
		return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
	}

	/// A file of niftiFile in the other byte order: the header fields it sets, then pixels of `valueBytes` each.
	std::string byteSwapped(std::string file, size_t valueBytes)
	{
		auto swap = [&](size_t at, size_t n) { std::reverse(file.begin() + long(at), file.begin() + long(at + n)); };
		swap(0, 4);
		for (size_t at : {40, 42, 44, 46, 48, 50, 52, 54, 68, 70, 72})
			swap(at, 2);
		for (size_t at = 76; at < 120; at += 4)
			swap(at, 4);
		for (size_t at = 352; at < file.size(); at += valueBytes)
			swap(at, valueBytes);
		return file;
	}

	/// The pixel type a NRRD file names ("short", "float", ...).
	std::string nrrdType(const std::string& nrrd)
	{
		const size_t at = nrrd.find("\ntype: ") + 7;
		return nrrd.substr(at, nrrd.find('\n', at) - at);
	}

	/// The values of a NRRD file of unsigned bytes, 16-bit integers, float or double pixels written uncompressed.
	std::vector<double> nrrdValues(const std::string& nrrd)
	{
		const size_t start = nrrd.find("\n\n") + 2;
		const std::string type = nrrdType(nrrd);
		auto read = [&](auto value)
		{
			std::vector<double> values;
			for (size_t at = start; at + sizeof(value) <= nrrd.size(); at += sizeof(value))
			{
				std::memcpy(&value, nrrd.data() + at, sizeof(value));
				values.push_back(double(value));
			}
			return values;
		};
		return type == "unsigned char" ? read(uint8_t())
		       : type == "short"       ? read(int16_t())
		       : type == "float"       ? read(float())
		                               : read(double());
	}

	/// Equal values, NaN for NaN.
	testing::AssertionResult sameValues(const std::vector<double>& a, const std::vector<double>& b)
	{
		bool same = a.size() == b.size();
		for (size_t i = 0; same && i < a.size(); ++i)
			same = (std::isnan(a[i]) && std::isnan(b[i])) || a[i] == b[i];
		if (same)
			return testing::AssertionSuccess();
		std::string shown;
		for (double v : b)
			shown += fmt::format(" {}", v);
		return testing::AssertionFailure() << "values:" << shown;
	}
} // namespace

// Floats keep what the file holds, NaN and infinities included; values are scaled only by a slope that is finite and
// not 0, and scaled values that float would not hold exactly come as doubles.
TEST_F(QvHost, ReadsNiftiValuesAsTheFileMeansThem)
{
	const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
	const std::vector<double> values = {nan, inf, -inf, 1.5};
	const std::vector<float> floats(values.begin(), values.end());
	std::string scaled = niftiFile({2, 2}, 16, 32, bytesOf(floats));
	put<float>(scaled, 112, 2.0f); // scl_slope
	put<float>(scaled, 116, 0.5f); // scl_inter
	std::string vector = niftiFile({1, 2, 1, 1, 2}, 16, 32, bytesOf(floats)),
	            tensor = niftiFile({1, 1, 1, 1, 6}, 16, 32, bytesOf<float>({float(nan), 1, 2, float(inf), 4, -float(inf)}));
	put<int16_t>(vector, 68, 1007); // intent: a vector of dim[5] components, one plane each
	put<int16_t>(tensor, 68, 1005); // a symmetric matrix: the file holds its lower triangle row by row, the image its upper

	std::vector<int16_t> shorts;
	std::vector<uint32_t> words;
	for (int v = -30; v < 30; ++v)
	{
		shorts.push_back(int16_t(v));
		words.push_back(uint32_t(v + 30));
	}
	const std::vector<double> stored(shorts.begin(), shorts.end());
	auto scaledBy = [](const std::vector<double>& in, float slope, float intercept)
	{
		std::vector<double> out;
		for (double v : in)
			out.push_back(v * double(slope) + double(intercept));
		return out;
	};
	auto int16File = [&](float slope, float intercept)
	{
		std::string file = niftiFile({3, 4, 5}, 4, 16, bytesOf(shorts));
		put<float>(file, 112, slope);
		put<float>(file, 116, intercept);
		return file;
	};
	const std::string int32s = niftiFile({2, 2}, 8, 32, bytesOf<int32_t>({100000001, -2147483648, 16777217, 0}));
	const std::string uint32s = niftiFile({2, 2}, 768, 32, bytesOf<uint32_t>({4000000001u, 16777217u, 4294967295u, 0}));
	std::string wide = niftiFile({3, 4, 5}, 768, 32, bytesOf(words));
	put<float>(wide, 112, 1e30f); // 0 .. 59 scaled fit float, but not every value of the type scaled
	std::string colour = niftiFile({2, 2, 1}, 128, 24, "abcdefghijkl");
	put<float>(colour, 116, 5.0f);
	std::string shortVector = niftiFile({1, 2, 1, 1, 2}, 4, 16, bytesOf<int16_t>({1, 2, 3, 4}));
	put<int16_t>(shortVector, 68, 1007);
	put<float>(shortVector, 116, 5.0f);
	const struct
	{
		std::string name, contents, type;
		std::vector<double> read;
	} cases[] = {
	    {"float.nii", niftiFile({2, 2}, 16, 32, bytesOf(floats)), "float", values},
	    {"float.nii.gz", gzipped(niftiFile({2, 2}, 16, 32, bytesOf(floats))), "float", values},
	    {"double.nii", niftiFile({2, 2}, 64, 64, bytesOf(values)), "double", values},
	    {"big-endian.nii", byteSwapped(niftiFile({2, 2}, 16, 32, bytesOf(floats)), 4), "float", values},
	    {"big-endian-double.nii.gz", gzipped(byteSwapped(niftiFile({2, 2}, 64, 64, bytesOf(values)), 8)), "double", values},
	    // Twice the largest float is beyond float.
	    {"scaled.nii", scaled, "double", {nan, inf, -inf, 3.5}},
	    {"series.nii.gz", gzipped(niftiFile({1, 1, 1, 4}, 16, 32, bytesOf(floats))), "float", values},
	    {"vector.nii", vector, "float", {nan, -inf, inf, 1.5}},
	    {"tensor.nii", tensor, "float", {nan, 1, inf, 2, 4, -inf}},
	    // A slope of 0 or one not finite scales nothing, whatever the intercept.
	    {"zero-slope.nii", int16File(0, 5), "short", stored},
	    {"nan-slope.nii", int16File(float(nan), 5), "short", stored},
	    {"infinite-slope.nii.gz", gzipped(int16File(float(inf), 5)), "short", stored},
	    {"big-endian-zero-slope.nii", byteSwapped(int16File(0, 5), 2), "short", stored},
	    {"colour-zero-slope.nii", colour, "unsigned char", {97, 98, 99, 100, 101, 102, 103, 104, 105, 106, 107, 108}},
	    {"vector-zero-slope.nii", shortVector, "short", {1, 3, 2, 4}},
	    // Scaled to whole values that int16 holds, they are int16 values; scaled to halves, floats.
	    {"scaled-int16.nii", int16File(2, 1), "short", scaledBy(stored, 2, 1)},
	    {"halved-int16.nii", int16File(0.5f, 1), "float", scaledBy(stored, 0.5f, 1)},
	    {"scaled-by-three-int16.nii", int16File(3, 1), "float", scaledBy(stored, 3, 1)},
	    // nibabel's functional.nii: float would round its scaled values by up to 2.4e-4.
	    {"functional.nii", int16File(0.0754f, 3100.76f), "double", scaledBy(stored, 0.0754f, 3100.76f)},
	    {"beyond-float.nii", int16File(1e38f, 1e38f), "double", scaledBy(stored, 1e38f, 1e38f)},
	    {"wide-beyond-float.nii.gz", gzipped(wide), "double", scaledBy(std::vector<double>(words.begin(), words.end()), 1e30f, 0)},
	    // 32-bit integers scaled keep their whole numbers, which float would round (100000001.5 to 100000000).
	    {"scaled-int32.nii", with<float>(with<float>(int32s, 112, 1.0f), 116, 0.5f), "double", {100000001.5, -2147483647.5, 16777217.5, 0.5}},
	    {"scaled-uint32.nii", with<float>(uint32s, 112, 2.0f), "double", {8000000002, 33554434, 8589934590, 0}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		std::ofstream(path(c.name), std::ios::binary) << c.contents;
		const Result r = run({"convert", path(c.name), path("out.nrrd")});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, "");
		const std::string out = readFile(path("out.nrrd"));
		EXPECT_EQ(nrrdType(out), c.type);
		EXPECT_TRUE(sameValues(c.read, nrrdValues(out)));
	}

	// What is written into every format reads back; each format to a name of its own, since a ".nhdr" and a ".mhd" of
	// one name would keep their pixels in one ".raw".
	std::ofstream(path("values.mha"), std::ios::binary)
	    << "ObjectType = Image\nNDims = 2\nDimSize = 2 2\nElementType = MET_FLOAT\nElementDataFile = LOCAL\n"
	    << bytesOf(floats);
	for (const std::string extension : {"nii", "nii.gz", "nrrd", "nhdr", "qvx", "mhd"})
	{
		SCOPED_TRACE(extension);
		const std::string written = path("values-" + std::string(extension, 0, extension.find('.')) + "." + extension);
		ASSERT_EQ(run({"convert", path("values.mha"), written}).status, 0);
		ASSERT_EQ(run({"convert", written, path("back.mha")}).status, 0);
		const std::vector<float> back = pixelsOf<float>(readFile(path("back.mha")));
		EXPECT_TRUE(sameValues(values, std::vector<double>(back.begin(), back.end())));
	}
}

TEST_F(QvHost, WritesAndReadsOnlyPlacementsEachFormatKeeps)
{
	// A MetaImage of 2 x 2 x 2 bytes: the format and the native file keep any placement of finite coordinates.
	auto mha = [&](const std::string& name, const std::string& offset, const std::string& spacing)
	{
		std::ofstream(path(name), std::ios::binary)
		    << "ObjectType = Image\nNDims = 3\nDimSize = 2 2 2\nOffset = " << offset << "\nElementSpacing = " << spacing
		    << "\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n"
		    << noise(8);
		return name;
	};
	const std::string origins = " files keep for origins (magnitudes up to 1e+15)";
	const std::string spacings = " files keep for spacings (magnitudes from 1e-15 to 1e+15)";
	const struct
	{
		std::string file, reason;
	} writes[] = {
	    {mha("far.mha", "1e20 0 0", "1 1 1"), "the origin 1e+20 of axis 0 is out of the range {}" + origins},
	    {mha("farther.mha", "0 -1e300 0", "1 1 1"), "the origin -1e+300 of axis 1 is out of the range {}" + origins},
	    {mha("wide.mha", "0 0 0", "1 1 1e20"), "the spacing 1e+20 of axis 2 is out of the range {}" + spacings},
	    {mha("fine.mha", "0 0 0", "1e-20 1 1"), "the spacing 1e-20 of axis 0 is out of the range {}" + spacings},
	    // Just past a limit, a value is shown with the digits that tell it from the limit.
	    {mha("past.mha", "1000000000000000.5 0 0", "1 1 1"), "the origin 1000000000000000.5 of axis 0 is out of the range {}" + origins},
	    {mha("below.mha", "0 0 0", "1 9.999999e-16 1"), "the spacing 9.999999e-16 of axis 1 is out of the range {}" + spacings},
	};
	std::string pixdim = niftiFile({2, 2, 2}, 2, 8, noise(8));
	put<float>(pixdim, 80, 1e-20f);
	std::ofstream(path("pixdim.nii"), std::ios::binary) << pixdim;
	const std::string nrrd = "NRRD0004\ntype: uint8\ndimension: 3\nspace: left-posterior-superior\nsizes: 2 2 2\nencoding: raw\n";
	std::ofstream(path("origin.nrrd"), std::ios::binary)
	    << nrrd << "space directions: (1,0,0) (0,1,0) (0,0,1)\nspace origin: (0,0,1e20)\n\n"
	    << noise(8);
	std::ofstream(path("spacing.nrrd"), std::ios::binary)
	    << nrrd << "space directions: (1,0,0) (0,1e-20,0) (0,0,1)\nspace origin: (0,0,0)\n\n"
	    << noise(8);
	const struct
	{
		std::string file, reason;
	} reads[] = {
	    {"pixdim.nii", "the spacing 1e-20 of axis 0 is out of the range NIfTI" + spacings},
	    {"origin.nrrd", "the origin 1e+20 of axis 2 is out of the range NRRD" + origins},
	    {"spacing.nrrd", "the spacing 1e-20 of axis 1 is out of the range NRRD" + spacings},
	};
	const std::vector<std::string> inputs = files();
	for (const auto& w : writes)
	{
		for (const std::string extension : {"nii", "nii.gz", "nrrd", "nhdr"})
			expectRefusal({"convert", path(w.file), path("out." + extension)},
			              fmt::format(w.reason, extension[1] == 'i' ? "NIfTI" : "NRRD"), inputs, w.file + " to " + extension);
		for (const std::string extension : {"mha", "qvx"})
		{
			ASSERT_EQ(run({"convert", path(w.file), path("out." + extension)}).status, 0) << w.file << " to " << extension;
			EXPECT_EQ(run({"convert", path("out." + extension), path("back.mhd")}).status, 0) << w.file << " to " << extension;
			for (const std::string& written : {"out." + extension, std::string("back.mhd"), std::string("back.raw")})
				fs::remove(path(written));
		}
	}
	for (const auto& r : reads)
		expectRefusal({"convert", path(r.file), path("out.mha")}, path(r.file) + "': " + r.reason, inputs, r.file);
#ifdef QV_TEST_ENGINE_PLUGIN
	// What an algorithm places out of range is refused before it is written.
	expectRefusal({"--plugin", QV_TEST_ENGINE_PLUGIN, "run-algorithm", "ML.LocalConvolutionalNetwork", "--param", "Center=1e300 0 0",
	               "--param", "ROI=8 8 8", "--param", "Model Config File=" + example("models/affine_v8.yaml"), "--in",
	               example("phantom.mha"), "--out", path("local.nii")},
	              "the origin 1e+300 of axis 0 is out of the range NIfTI" + origins, inputs, "an algorithm's output", true);
#endif

	// The ends of the range are written and read back.
	mha("edges.mha", "-1e15 1e15 0", "1e-15 1e15 1");
	for (const std::string extension : {"nii.gz", "nrrd"})
	{
		const Result written = run({"convert", path("edges.mha"), path("edges." + extension)});
		EXPECT_EQ(written.status, 0) << extension << ": " << written.err;
		const Result read = run({"convert", path("edges." + extension), path("back.mha")});
		EXPECT_EQ(read.status, 0) << extension << ": " << read.err;
	}
}

TEST_F(QvHost, PlacesMetaImagesByRotationsOnly)
{
	auto mha = [&](const std::string& name, int dimensions, const std::string& matrix)
	{
		std::ofstream(path(name), std::ios::binary)
		    << "ObjectType = Image\nNDims = " << dimensions << "\nDimSize = 2 2" << (dimensions == 3 ? " 2" : "")
		    << "\nTransformMatrix = " << matrix << "\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n"
		    << noise(dimensions == 3 ? 8 : 4);
		return name;
	};
	const std::string axes = " is no rotation: its axes are not of unit length and perpendicular (the nearest rotation lies up to ";
	const struct
	{
		std::string file, reason;
	} cases[] = {
	    {mha("long-axis.mha", 3, "1 0 0 0 9999999999999999999 0 0 0 1"), "TransformMatrix '1 0 0 0 1e+19 0 0 0 1'" + axes + "1e+19 away)"},
	    {mha("sheared.mha", 3, "1 0 0 0.5 1 0 0 0 1"), "TransformMatrix '1 0 0 0.5 1 0 0 0 1'" + axes + "0.27 away)"},
	    {mha("doubled.mha", 3, "2 0 0 0 2 0 0 0 2"), "TransformMatrix '2 0 0 0 2 0 0 0 2'" + axes + "1 away)"},
	    {mha("sheared-2d.mha", 2, "1 0 0.2 1"), "TransformMatrix '1 0 0.2 1'" + axes + "0.101 away)"},
	    // A rotation in the six digits many writers keep, and a mirrored one, are rotations.
	    {mha("rounded.mha", 3, "0.707107 0.707107 0 -0.707107 0.707107 0 0 0 1"), ""},
	    {mha("mirrored.mha", 3, "-1 0 0 0 1 0 0 0 1"), ""},
	};
	for (const auto& c : cases)
	{
		if (c.reason.empty())
		{
			const Result r = run({"convert", path(c.file), path("out.nrrd")});
			EXPECT_EQ(r.status, 0) << c.file << ": " << r.err;
			EXPECT_EQ(r.err, "") << c.file;
			fs::remove(path("out.nrrd"));
			continue;
		}
		expectRefusal({"convert", path(c.file), path("out.nrrd")}, path(c.file) + "': " + c.reason, files(), c.file);
	}

	// A sheared direction, which NRRD keeps, is written as the nearest rotation, saying how far it moves; the lengths of
	// scaled axes go into the spacings.
	std::ofstream(path("sheared.nrrd"), std::ios::binary)
	    << "NRRD0004\ntype: uint8\ndimension: 3\nspace: left-posterior-superior\nsizes: 2 2 2\nspace directions: (1,0,0) (0.1,1,0) "
	       "(0,0,2)\nspace origin: (0,0,0)\nencoding: raw\n\n"
	    << noise(8);
	std::ofstream(path("scale.yaml")) << "preprocessing:\n  - Scaling:\n      scales: [2, 1, 1]\n      apply_now: false\n";
	const struct
	{
		std::vector<std::string> args;
		std::string file, warning, placement;
	} writes[] = {
	    {{"convert", path("sheared.nrrd"), path("turned.mha")}, "turned.mha",
	     "qvhost: warning: 'turned.mha' keeps the image's axes only as a rotation: MetaImage holds no sheared or scaled directions (the "
	     "direction moves by up to 0.0498)\n",
	     "TransformMatrix = 0.9987585"},
	    {{"run-sequence", path("scale.yaml"), "--field", "image=" + path("mirrored.mha"), "--out", "image=" + path("scaled.mha")},
	     "scaled.mha", "", "TransformMatrix = -1 0 0 0 1 0 0 0 1\nOffset = 0.5 0 0\nElementSpacing = 2 1 1\n"},
	};
	for (const auto& w : writes)
	{
		const Result r = run(w.args);
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, w.warning);
		EXPECT_NE(readFile(path(w.file)).find(w.placement), std::string::npos) << readFile(path(w.file)).substr(0, 300);
		const Result back = run({"convert", path(w.file), path("back.nrrd")});
		EXPECT_EQ(back.status, 0) << back.err;
		EXPECT_EQ(back.err, "");
	}
}

// MetaImage pixels split over a list of files ("LIST", with or without the dimension of each file) are refused as
// such, on every road that reads the file.
TEST_F(QvHost, RefusesMetaImagePixelsInAListOfFiles)
{
	for (const std::string list : {"LIST", "LIST 2D"})
	{
		SCOPED_TRACE(list);
		std::ofstream(path("slices.mha"), std::ios::binary)
		    << "ObjectType = Image\nNDims = 3\nDimSize = 2 2 2\nElementType = MET_UCHAR\nElementDataFile = " << list << "\na.raw\nb.raw\n";
		expectRefusalOnEveryRoad("slices.mha", "ElementDataFile '" + list + "' (data split over several files) is not supported");
	}
}
