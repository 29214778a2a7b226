// JPEG 2000 codestreams in DICOM files, as the host reads them with OpenJPEG. The input is a byte of choices, then a
// codestream; it is wrapped into a DICOM file whose attributes declare the size its SIZ marker gives (or, when the
// choices say so, another), in one or two frames, lossless or lossy, in one or several fragments. What the reader gives
// is set against OpenJPEG's own decoding of the codestream: the same samples, frame by frame.
#include "FuzzSupport.h"

#include "host/imaging/SharedImageSet.h"
#include "host/imaging/io/Dicom.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dctk.h>

#include <openjpeg.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace
{
	uint32_t bigEndian(const uint8_t* p, int n)
	{
		uint32_t v = 0;
		for (int i = 0; i < n; ++i)
			v = v << 8 | p[i];
		return v;
	}

	struct Declared
	{
		uint32_t rows = 0, columns = 0, samples = 0;
		int precision = 0;
		bool isSigned = false;
	};

	/// The size the SIZ marker after SOC gives, as the attributes are to declare it.
	std::optional<Declared> sizOf(const uint8_t* c, size_t size)
	{
		if (size < 4 + 38 || c[0] != 0xff || c[1] != 0x4f || c[2] != 0xff || c[3] != 0x51)
			return std::nullopt;
		const uint8_t* siz = c + 4;
		const uint32_t width = bigEndian(siz + 4, 4), height = bigEndian(siz + 8, 4);
		const uint32_t left = bigEndian(siz + 12, 4), top = bigEndian(siz + 16, 4), components = bigEndian(siz + 36, 2);
		if (left >= width || top >= height || components == 0 || size < 4 + 38 + 3 * size_t(components))
			return std::nullopt;
		Declared d{height - top, width - left, components};
		for (uint32_t i = 0; i < components; ++i)
		{
			d.precision = std::max(d.precision, (siz[38 + 3 * i] & 0x7f) + 1);
			d.isSigned = d.isSigned || (siz[38 + 3 * i] & 0x80);
		}
		return d;
	}

	struct Source
	{
		const uint8_t* data;
		size_t size;
		size_t at = 0;
	};

	/// OpenJPEG's own samples of the codestream, component after component; nothing where it fails.
	std::optional<std::vector<std::vector<int32_t>>> referenceDecode(const uint8_t* data, size_t size)
	{
		Source source{data, size};
		opj_stream_t* stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
		opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_J2K);
		opj_stream_set_user_data(stream, &source, nullptr);
		opj_stream_set_user_data_length(stream, size);
		opj_stream_set_read_function(stream,
		                             [](void* buffer, OPJ_SIZE_T n, void* user) -> OPJ_SIZE_T
		                             {
			                             auto* s = static_cast<Source*>(user);
			                             if (s->at >= s->size)
				                             return OPJ_SIZE_T(-1);
			                             const size_t taken = std::min(size_t(n), s->size - s->at);
			                             std::memcpy(buffer, s->data + s->at, taken);
			                             s->at += taken;
			                             return taken;
		                             });
		opj_stream_set_skip_function(stream,
		                             [](OPJ_OFF_T n, void* user) -> OPJ_OFF_T
		                             {
			                             auto* s = static_cast<Source*>(user);
			                             if (n < 0 ? size_t(-n) > s->at : size_t(n) > s->size - s->at)
				                             return -1;
			                             s->at = size_t(OPJ_OFF_T(s->at) + n);
			                             return n;
		                             });
		opj_stream_set_seek_function(stream,
		                             [](OPJ_OFF_T to, void* user) -> OPJ_BOOL
		                             {
			                             auto* s = static_cast<Source*>(user);
			                             if (to < 0 || size_t(to) > s->size)
				                             return OPJ_FALSE;
			                             s->at = size_t(to);
			                             return OPJ_TRUE;
		                             });
		auto quiet = [](const char*, void*) {};
		opj_set_error_handler(codec, quiet, nullptr);
		opj_set_warning_handler(codec, quiet, nullptr);
		opj_set_info_handler(codec, quiet, nullptr);
		opj_dparameters_t parameters;
		opj_set_default_decoder_parameters(&parameters);
		opj_image_t* image = nullptr;
		std::optional<std::vector<std::vector<int32_t>>> samples;
		if (opj_setup_decoder(codec, &parameters) && opj_decoder_set_strict_mode(codec, OPJ_TRUE) &&
		    opj_read_header(stream, codec, &image) && opj_decode(codec, stream, image) && opj_end_decompress(codec, stream))
		{
			samples.emplace();
			for (uint32_t c = 0; c < image->numcomps; ++c)
				samples->emplace_back(image->comps[c].data, image->comps[c].data + size_t(image->comps[c].w) * image->comps[c].h);
		}
		opj_image_destroy(image);
		opj_destroy_codec(codec);
		opj_stream_destroy(stream);
		return samples;
	}

	/// Writes the file, the codestream in `pieces` fragments a frame, cut at even offsets as writers cut them (the
	/// last padded to an even length); `held` is given the bytes of a frame as the file holds them.
	bool writeFile(const std::string& path, const Declared& d, int bitsAllocated, int frames, bool lossy, int pieces, const uint8_t* data,
	               size_t size, std::vector<uint8_t>& held)
	{
		DcmFileFormat file;
		DcmDataset* ds = file.getDataset();
		ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
		ds->putAndInsertString(DCM_SOPInstanceUID, "1.2.3.4");
		ds->putAndInsertString(DCM_SeriesInstanceUID, "1.2.3");
		ds->putAndInsertUint16(DCM_Rows, Uint16(d.rows));
		ds->putAndInsertUint16(DCM_Columns, Uint16(d.columns));
		ds->putAndInsertUint16(DCM_SamplesPerPixel, Uint16(d.samples));
		ds->putAndInsertString(DCM_PhotometricInterpretation, d.samples == 3 ? (lossy ? "YBR_ICT" : "YBR_RCT") : "MONOCHROME2");
		ds->putAndInsertUint16(DCM_BitsAllocated, Uint16(bitsAllocated));
		const int stored = std::min(std::max(d.precision, 1), bitsAllocated);
		ds->putAndInsertUint16(DCM_BitsStored, Uint16(stored));
		ds->putAndInsertUint16(DCM_HighBit, Uint16(stored - 1));
		ds->putAndInsertUint16(DCM_PixelRepresentation, d.isSigned ? 1 : 0);
		if (d.samples == 3)
			ds->putAndInsertUint16(DCM_PlanarConfiguration, 0);
		if (frames > 1)
			ds->putAndInsertString(DCM_NumberOfFrames, std::to_string(frames).c_str());
		auto* pixelData = new DcmPixelData(DCM_PixelData);
		auto* sequence = new DcmPixelSequence(DcmTag(DCM_PixelData, EVR_OB));
		sequence->insert(new DcmPixelItem(DcmTag(DCM_Item, EVR_OB)));
		held.clear();
		for (int f = 0; f < frames; ++f)
			for (int p = 0; p < pieces; ++p)
			{
				const size_t from = (size * size_t(p) / size_t(pieces)) & ~size_t(1);
				const size_t to = p + 1 == pieces ? size : (size * size_t(p + 1) / size_t(pieces)) & ~size_t(1);
				std::vector<Uint8> bytes(data + from, data + to);
				if (bytes.size() % 2)
					bytes.push_back(0);
				if (f == 0)
					held.insert(held.end(), bytes.begin(), bytes.end());
				auto* item = new DcmPixelItem(DcmTag(DCM_Item, EVR_OB));
				item->putUint8Array(bytes.data(), Uint32(bytes.size()));
				sequence->insert(item);
			}
		const E_TransferSyntax xfer = lossy ? EXS_JPEG2000 : EXS_JPEG2000LosslessOnly;
		pixelData->putOriginalRepresentation(xfer, nullptr, sequence);
		ds->insert(pixelData, true);
		return file.saveFile(path.c_str(), xfer).good();
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const bool ready = []
	{
		Quorvane::Fuzz::silenceLog();
		return true;
	}();
	(void)ready;
	if (size < 2)
		return 0;
	// Choices: bit 0 lossy, bit 1 two frames, bits 2-3 pieces a frame (1 to 4), bit 4 16 bits allocated (else
	// the least that holds the precision), bit 5 a declared size one row short.
	const uint8_t choices = data[0];
	const uint8_t* codestream = data + 1;
	const size_t length = size - 1;
	std::optional<Declared> declared = sizOf(codestream, length);
	if (!declared)
		declared = Declared{8, 8, 1, 8, false};
	if (declared->samples != 1 && declared->samples != 3)
		declared->samples = 1;
	if (declared->rows > 65535 || declared->columns > 65535)
		return 0;
	const int frames = choices & 2 ? 2 : 1;
	// A codestream of a few bytes can declare gigabytes of empty image, which is no fault of the reader's: those
	// are left out, so that the run stays within the fuzzer's memory.
	if (uint64_t(declared->rows) * declared->columns * declared->samples * uint64_t(frames) > (uint64_t(1) << 22))
		return 0;
	const int bits = choices & 16 ? 16 : declared->precision > 16 ? 32 : declared->precision > 8 ? 16 : 8;
	Declared attributes = *declared;
	if (choices & 32)
		attributes.rows = std::max<uint32_t>(1, attributes.rows - 1);
	const std::string path = (Quorvane::Fuzz::scratchFolder() / "input.dcm").string();
	std::vector<uint8_t> held;
	QV_FUZZ_CHECK(writeFile(path, attributes, bits, frames, choices & 1, 1 + (choices >> 2 & 3), codestream, length, held),
	              "writing the file");

	const auto set = Quorvane::Dicom::loadFile(path);
	if (!set)
		return 0;
	QV_FUZZ_CHECK(!(choices & 32) || attributes.rows == declared->rows, "a codestream of another size than declared is refused");
	const auto reference = referenceDecode(held.data(), held.size());
	QV_FUZZ_CHECK(reference.has_value(), "a codestream read is one OpenJPEG decodes");
	QV_FUZZ_CHECK(reference->size() == attributes.samples, "the codestream has the declared samples");
	const uint64_t pixels = uint64_t(attributes.rows) * attributes.columns;
	long slices = 0;
	for (int i = 0; i < set->size(); ++i)
	{
		const Quorvane::SharedImage& image = *set->get(i);
		const Quorvane::ImageDescriptor& d = image.descriptor();
		const void* data = image.mem()->data();
		QV_FUZZ_CHECK(d.width == int(attributes.columns) && d.height == int(attributes.rows) && d.channels == int(attributes.samples),
		              "each frame has the declared rows, columns and samples");
		for (int z = 0; z < d.slices; ++z, ++slices)
			for (uint64_t p = 0; p < pixels; ++p)
				for (uint32_t c = 0; c < attributes.samples; ++c)
				{
					const uint64_t at = (uint64_t(z) * pixels + p) * attributes.samples + c;
					const int64_t expected = (*reference)[c][p];
					const int64_t got = d.pixelType == Quorvane::PixelType::UByte    ? int64_t(static_cast<const uint8_t*>(data)[at])
					                    : d.pixelType == Quorvane::PixelType::Byte   ? int64_t(static_cast<const int8_t*>(data)[at])
					                    : d.pixelType == Quorvane::PixelType::UShort ? int64_t(static_cast<const uint16_t*>(data)[at])
					                    : d.pixelType == Quorvane::PixelType::Short  ? int64_t(static_cast<const int16_t*>(data)[at])
					                    : d.pixelType == Quorvane::PixelType::UInt   ? int64_t(static_cast<const uint32_t*>(data)[at])
					                                                                 : int64_t(static_cast<const int32_t*>(data)[at]);
					QV_FUZZ_CHECK(got == expected, "every sample is the one OpenJPEG decodes");
				}
	}
	QV_FUZZ_CHECK(slices == frames, "every declared frame is read, and no other");
	return 0;
}
