// MetaImage headers and pixel data, plain and zlib-compressed. Headers may also name the data files
// "data.raw" and "data.zraw" that sit beside them. What loads from plain pixels in the file itself must be the bytes
// the header places: right after it, or, with HeaderSize -1, the last bytes of the file. The sizes the header tells
// before the file is read are those of the image read.
#include "FuzzSupport.h"

#include "host/imaging/SharedImage.h"
#include "host/imaging/io/MetaImage.h"
#include "host/imaging/io/ZlibStream.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace
{
	/// Without the blanks around it, every kind of white space, as the reader takes a key or value.
	std::string trimmed(const std::string& s)
	{
		const char* const blanks = " \t\n\r\f\v";
		const size_t first = s.find_first_not_of(blanks), last = s.find_last_not_of(blanks);
		return first == std::string::npos ? std::string() : s.substr(first, last + 1 - first);
	}

	std::string lower(std::string s)
	{
		std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
		return s;
	}

	/// The bytes of plain pixels a header with its data in the same file places them at, by the format's definition:
	/// nothing where it has them elsewhere, compressed or in the other byte order.
	std::optional<std::pair<size_t, size_t>> localPixels(const std::string& file, size_t pixelBytes)
	{
		std::map<std::string, std::string> fields;
		size_t at = 0;
		while (at < file.size())
		{
			const size_t end = file.find('\n', at);
			if (end == std::string::npos)
				return std::nullopt;
			const std::string line = file.substr(at, end - at);
			at = end + 1;
			const size_t eq = line.find('=');
			if (eq == std::string::npos)
				continue;
			const std::string key = lower(trimmed(line.substr(0, eq)));
			fields[key] = trimmed(line.substr(eq + 1));
			if (key == "elementdatafile")
				break;
		}
		if (lower(fields["elementdatafile"]) != "local" || lower(fields["compresseddata"]) == "true" ||
		    fields["compresseddata"] == "1" || lower(fields["binarydatabyteordermsb"]) == "true" ||
		    lower(fields["elementbyteordermsb"]) == "true" || fields["binarydatabyteordermsb"] == "1" ||
		    fields["elementbyteordermsb"] == "1")
			return std::nullopt;
		const size_t rest = file.size() - at;
		const std::string& headerSize = fields["headersize"];
		char* end = nullptr;
		const bool fromEnd = !headerSize.empty() && std::strtoll(headerSize.c_str(), &end, 10) == -1 && *end == '\0';
		if (fromEnd && rest >= pixelBytes)
			return std::pair(file.size() - pixelBytes, pixelBytes);
		return std::pair(at, pixelBytes);
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	using namespace Quorvane;
	static const bool ready = []
	{
		Fuzz::silenceLog();
		const std::vector<uint8_t> raw = Fuzz::writeRawDataFile();
		const std::vector<uint8_t> packed = Zlib::deflate(raw.data(), raw.size());
		Fuzz::writeScratchFile("data.zraw", packed.data(), packed.size());
		return true;
	}();
	(void)ready;

	const std::string path = Fuzz::writeScratchFile("input.mha", data, size);
	const std::optional<ImageSizes> told = MetaImage::headerSizes(path);
	const std::unique_ptr<SharedImage> image = MetaImage::loadImage(path);
	if (!image)
		return 0;
	const ImageDescriptor& d = image->descriptor();
	QV_FUZZ_CHECK((!told || *told == ImageSizes{{{d.width, d.height, d.slices}}, 1}),
	              "the sizes the header tells before the file is read are those of the image read");
	const size_t bytes = size_t(image->mem()->byteSize());
	const std::string file(reinterpret_cast<const char*>(data), size);
	if (const auto placed = localPixels(file, bytes))
		QV_FUZZ_CHECK(placed->first + placed->second <= size &&
		                  std::memcmp(image->mem()->data(), data + placed->first, placed->second) == 0,
		              "plain pixels in the file are the bytes the header places (after it, or its last with HeaderSize -1)");
	// What loads can be written, compressed, and read back to the same pixels.
	const std::string copy = (Fuzz::scratchFolder() / "copy.mha").string();
	QV_FUZZ_CHECK(MetaImage::saveImage(*image, copy, nullptr, MetaImage::Compression::Zlib), "saving what was loaded");
	const std::unique_ptr<SharedImage> back = MetaImage::loadImage(copy);
	QV_FUZZ_CHECK(back, "loading what was saved");
	QV_FUZZ_CHECK(back->mem()->byteSize() == bytes && std::memcmp(back->mem()->data(), image->mem()->data(), bytes) == 0,
	              "the pixels survive a round trip");
	return 0;
}
