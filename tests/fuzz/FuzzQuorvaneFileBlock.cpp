// One block payload of the native data file, framed by a valid header so that every input reaches a block
// plug-in: the first byte picks the block type, the rest is the payload.
#include "QuorvaneFileRoundTrip.h"

#include "host/imaging/io/ByteWriter.h"
#include "ml/io/AnnotationSetQuorvaneFilePlugin.h"
#include "ml/io/DataItemQuorvaneFilePlugin.h"
#include "ml/io/TensorSetQuorvaneFilePlugin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	using namespace Quorvane;
	static const bool ready = (Fuzz::initPlugin(), true);
	(void)ready;
	if (size == 0)
		return 0;
	const uint32_t types[] = {QuorvaneFile::ImageSetBlockType, QuorvaneFile::TrackedImageSetBlockType,
	                          ML::KeypointSetQuorvaneFilePlugin::BlockType, ML::BoundingBoxSetQuorvaneFilePlugin::BlockType,
	                          ML::DataItemQuorvaneFilePlugin::BlockType, ML::TensorSetQuorvaneFilePlugin::BlockType};
	ByteWriter out;
	out.writeBytes("QVXDATA\x1a", 8);
	out.write<uint32_t>(QuorvaneFile::Version);
	out.write<uint32_t>(0);
	out.write<uint32_t>(types[data[0] % std::size(types)]);
	const size_t block = out.beginSection();
	out.writeString("fuzz");
	out.write<uint32_t>(0); // no components
	out.writeBytes(data + 1, size - 1);
	out.endSection(block);
	std::vector<uint8_t> bytes = out.takeBytes();
	Fuzz::loadAndRoundTrip(bytes);
	return 0;
}
