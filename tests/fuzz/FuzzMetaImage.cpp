// MetaImage headers and pixel data, plain and zlib-compressed. Headers may also name the data files
// "data.raw" and "data.zraw" that sit beside them.
#include "FuzzSupport.h"

#include "host/imaging/SharedImage.h"
#include "host/imaging/io/MetaImage.h"
#include "host/imaging/io/ZlibStream.h"

#include <cstring>
#include <vector>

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
	const std::unique_ptr<SharedImage> image = MetaImage::loadImage(path);
	if (!image)
		return 0;
	// What loads can be written, compressed, and read back to the same pixels.
	const std::string copy = (Fuzz::scratchFolder() / "copy.mha").string();
	QV_FUZZ_CHECK(MetaImage::saveImage(*image, copy, nullptr, MetaImage::Compression::Zlib), "saving what was loaded");
	const std::unique_ptr<SharedImage> back = MetaImage::loadImage(copy);
	QV_FUZZ_CHECK(back, "loading what was saved");
	const size_t bytes = size_t(image->mem()->byteSize());
	QV_FUZZ_CHECK(back->mem()->byteSize() == bytes && std::memcmp(back->mem()->data(), image->mem()->data(), bytes) == 0,
	              "the pixels survive a round trip");
	return 0;
}
