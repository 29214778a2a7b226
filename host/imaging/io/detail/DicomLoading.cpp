#include "host/imaging/io/detail/DicomLoading.h"

#include "host/core/Log.h"
#include "host/core/StringUtils.h"
#include "host/files/Filesystem.h"
#include "host/imaging/io/Dicom.h"
#include "host/imaging/io/detail/DicomDcmtk.h"
#include "host/imaging/io/detail/DicomElementStream.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcistrmf.h>
#include <dcmtk/dcmdata/dctk.h>

#include <fmt/core.h>

#include <fstream>
#include <map>
#include <optional>

namespace Quorvane::DicomReader
{
	namespace
	{
		/// Where the meta header of a file with the DICOM signature runs past the end of the file: its elements, each
		/// a tag, a VR and a length (explicit VR little endian), follow the signature. Nothing when it does not.
		std::optional<std::string> cutMetaHeader(const std::string& path, int64_t size)
		{
			std::ifstream in(path, std::ios::binary);
			int64_t position = 132;
			in.seekg(position);
			for (;;)
			{
				uint8_t header[12];
				if (size - position < 8)
					return size == position
					           ? std::nullopt
					           : std::optional<std::string>(fmt::format(
					                 "the file is cut short inside its meta header: the header of an element after byte {} holds "
					                 "{} of its 8 bytes",
					                 position, size - position));
				if (!in.read(reinterpret_cast<char*>(header), 8))
					return std::nullopt;
				const uint16_t group = uint16_t(header[0] | header[1] << 8), number = uint16_t(header[2] | header[3] << 8);
				if (group != 0x0002)
					return std::nullopt;
				const std::string vr{char(header[4]), char(header[5])};
				const bool longLength = DcmVR(vr.c_str()).usesExtendedLengthEncoding();
				uint64_t length = uint64_t(header[6]) | uint64_t(header[7]) << 8;
				position += 8;
				if (longLength)
				{
					if (size - position < 4 || !in.read(reinterpret_cast<char*>(header + 8), 4))
						return fmt::format("the file is cut short inside its meta header: the header of its element {} is cut",
						                   elementName(DcmTag(group, number)));
					length = uint64_t(header[8]) | uint64_t(header[9]) << 8 | uint64_t(header[10]) << 16 | uint64_t(header[11]) << 24;
					position += 4;
				}
				if (int64_t(length) > size - position)
					return fmt::format("the file is cut short inside its meta header: its element {} claims {} bytes, {} remain",
					                   elementName(DcmTag(group, number)), length, size - position);
				position += int64_t(length);
				in.seekg(position);
			}
		}

		/// Why DCMTK could not load a file, where it says only "Invalid stream", "End of stream" or "I/O suspension or
		/// premature end of stream": the file is empty, or the element (in the meta header or the data set), or the
		/// item of compressed pixel data, whose length runs past the end of the file. DCMTK keeps the element it was
		/// reading when the file ended as the last of what it loaded. Nothing when the file does not end so.
		std::optional<std::string> cutShort(const std::string& path, DcmFileFormat& loaded, int64_t size)
		{
			if (size == 0)
				return "the file is empty";
			DcmDataset& dataset = *loaded.getDataset();
			if (dataset.card() == 0 && Dicom::hasSignature(path))
				return cutMetaHeader(path, size);
			DcmObject* last = nullptr;
			for (DcmObject* o = dataset.nextInContainer(nullptr); o; o = dataset.nextInContainer(o))
				last = o;
			if (!last)
				return std::nullopt;
			const DcmTag tag = last->getTag();
			const bool pixelData = tag == DCM_PixelData;
			const Uint32 claimed = last->getLengthField();

			// Parsing up to the element stops after its tag and length: the stream stands at its value.
			const QuietDcmtk quiet;
			DcmInputFileStream stream(path.c_str());
			DcmFileFormat head;
			head.transferInit();
			const OFCondition read =
			    stream.status().good() ? head.readUntilTag(stream, EXS_Unknown, EGL_noChange, DCM_MaxReadLength, tag) : stream.status();
			head.transferEnd();
			const int64_t at = int64_t(stream.tell());
			if (read.bad() || size < 0 || at > size)
				return std::nullopt;
			const std::string element = pixelData ? std::string("pixel data element") : "element " + elementName(tag);
			if (claimed != DCM_UndefinedLength)
			{
				if (uint64_t(claimed) <= uint64_t(size - at))
					return std::nullopt;
				return fmt::format("the file is cut short: its {} claims {} bytes, {} remain", element, claimed, size - at);
			}
			if (!pixelData)
				return fmt::format("the file is cut short inside its {}", element);
			// Compressed data: items (the table of frame offsets, then the fragments), each an 8-byte header of tag and
			// length, little endian, then its value; a delimiter closes them.
			std::ifstream in(path, std::ios::binary);
			in.seekg(at);
			int64_t position = at;
			for (int item = 1; size - position >= 8; ++item)
			{
				uint8_t header[8];
				if (!in.read(reinterpret_cast<char*>(header), 8))
					return std::nullopt;
				const uint32_t itemTag = uint32_t(header[1]) << 24 | uint32_t(header[0]) << 16 | uint32_t(header[3]) << 8 | header[2];
				const uint32_t length =
				    uint32_t(header[4]) | uint32_t(header[5]) << 8 | uint32_t(header[6]) << 16 | uint32_t(header[7]) << 24;
				position += 8;
				if (itemTag != 0xfffee000u)
					return std::nullopt; // the delimiter, or damage DCMTK names
				if (int64_t(length) > size - position)
					return fmt::format("the file is cut short: item {} of its compressed pixel data claims {} bytes, {} remain", item,
					                   length, size - position);
				position += length;
				in.seekg(position);
			}
			return "the file is cut short: its compressed pixel data end without the delimiter that closes them";
		}

		/// Why DCMTK could not load a file, in words that name the cause.
		[[noreturn]] void failLoading(const std::string& path, DcmFileFormat& loaded, const OFCondition& condition,
		                              const std::vector<std::string>& dcmtkErrors)
		{
			const int64_t size = Filesystem::File(path).size();
			const std::optional<std::string> cut = cutShort(path, loaded, size);
			if (!cut)
				for (const std::string& e : dcmtkErrors)
					Log::log(Log::Error, kDicomCategory, e);
			const std::string shortPrefix = "the file is cut short: ";
			if (size == 0)
				throw NotDicom(fmt::format("Cannot read DICOM '{}': {}", path, *cut));
			if (!Dicom::hasSignature(path) && loaded.getDataset()->card() <= 1)
				throw NotDicom(fmt::format("Cannot read DICOM '{}': it is no DICOM file: it has no DICOM meta header (\"DICM\" after a "
				                           "128-byte preamble), and read as a data set without one, {}",
				                           path,
				                           !cut ? "its first element cannot be read: " + std::string(condition.text())
				                           : String::startsWith(*cut, shortPrefix) ? cut->substr(shortPrefix.size())
				                                                                   : *cut));
			fail(path, cut.value_or(condition.text()));
		}

		/// Names of transfer syntaxes newer than DCMTK, which it does not know.
		const char* newerTransferSyntax(const std::string& uid)
		{
			static const std::map<std::string, const char*> names = {
			    {"1.2.840.10008.1.2.1.98", "Encapsulated Uncompressed Explicit VR Little Endian"},
			    {"1.2.840.10008.1.2.8.1", "Deflated Image Frame Compression"},
			    {"1.2.840.10008.1.2.4.110", "JPEG XL Lossless"},
			    {"1.2.840.10008.1.2.4.111", "JPEG XL JPEG Recompression"},
			    {"1.2.840.10008.1.2.4.112", "JPEG XL"},
			    {"1.2.840.10008.1.2.4.201", "High-Throughput JPEG 2000 Image Compression (Lossless Only)"},
			    {"1.2.840.10008.1.2.4.202", "High-Throughput JPEG 2000 with RPCL Options Image Compression (Lossless Only)"},
			    {"1.2.840.10008.1.2.4.203", "High-Throughput JPEG 2000 Image Compression"},
			    {"1.2.840.10008.1.2.4.204", "JPIP HTJ2K Referenced"},
			    {"1.2.840.10008.1.2.4.205", "JPIP HTJ2K Referenced Deflate"},
			    {"1.2.840.10008.1.2.7.1", "SMPTE ST 2110-20 Uncompressed Progressive Active Video"},
			    {"1.2.840.10008.1.2.7.2", "SMPTE ST 2110-20 Uncompressed Interlaced Active Video"},
			    {"1.2.840.10008.1.2.7.3", "SMPTE ST 2110-30 PCM Digital Audio"},
			};
			const auto it = names.find(uid);
			return it == names.end() ? nullptr : it->second;
		}

		/// Our own pass over the file's elements, before DCMTK reads them (see DicomElementStream.h): refuses a
		/// transfer syntax DCMTK does not know (which it would read as another) and sequences nested deeper than
		/// its stack holds. Nothing where the file cannot be opened, which DCMTK names.
		std::optional<ImageIo::DicomElementStream> checkElementStream(const std::string& path)
		{
			std::optional<ImageIo::DicomElementStream> stream;
			try
			{
				stream = ImageIo::walkDicomElements(path);
			}
			catch (const std::runtime_error&)
			{
				return std::nullopt;
			}
			if (stream->transferSyntax && DcmXfer(stream->transferSyntax->c_str()).getXfer() == EXS_Unknown)
			{
				const std::string& uid = *stream->transferSyntax;
				if (const char* name = newerTransferSyntax(uid))
					fail(path, fmt::format("the transfer syntax {} ({}) is not supported: no decoder for it is available", name, uid));
				fail(path, fmt::format("its transfer syntax '{}' is not supported: it is no transfer syntax this reader knows",
				                       String::printable(uid, 80)));
			}
			if (const auto& deep = stream->tooDeep)
			{
				const bool deflated =
				    stream->transferSyntax && DcmXfer(stream->transferSyntax->c_str()).getXfer() == EXS_DeflatedLittleEndianExplicit;
				fail(path, fmt::format("its sequences nest more than {} levels deep: element {} at byte {}{} opens level {}",
				                       ImageIo::kDicomMaxSequenceDepth, elementName(DcmTag(uint16_t(deep->tag >> 16), uint16_t(deep->tag))),
				                       deep->offset, deflated ? " of its data set as inflated" : "", ImageIo::kDicomMaxSequenceDepth + 1));
			}
			if (const auto& cut = stream->inflatedCut)
				fail(path,
				     fmt::format("the file is cut short: its {} claims {} bytes, {} remain of its data set as inflated",
				                 cut->tag == 0xfffee000u ? std::string("item of compressed pixel data")
				                                         : "element " + elementName(DcmTag(uint16_t(cut->tag >> 16), uint16_t(cut->tag))),
				                 cut->claimed, cut->remaining));
			return stream;
		}

		/// Reads the meta header of a file, then its data set from `offset` in explicit VR little endian, whatever
		/// transfer syntax the header names.
		OFCondition loadExplicitDataSet(DcmFileFormat& file, const std::string& path, uint64_t offset)
		{
			const OFCondition meta = file.loadFile(path.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength, ERM_metaOnly);
			if (meta.bad())
				return meta;
			DcmInputFileStream in(path.c_str(), offile_off_t(offset));
			if (in.status().bad())
				return in.status();
			DcmDataset* ds = file.getDataset();
			ds->transferInit();
			const OFCondition read = ds->read(in, EXS_LittleEndianExplicit, EGL_noChange, DCM_MaxReadLength);
			ds->transferEnd();
			return read;
		}

	} // namespace

	std::unique_ptr<DcmFileFormat> loadDataSet(const std::string& path, FileIdentity* identity)
	{
		const std::optional<ImageIo::DicomElementStream> stream = checkElementStream(path);
		auto file = std::make_unique<DcmFileFormat>();
		HeldDcmtkRecords held;
		const OFCondition loaded = stream && stream->explicitUnderImplicit ? loadExplicitDataSet(*file, path, stream->dataSetOffset)
		                                                                   : file->loadFile(path.c_str());
		held.release();
		if (identity)
		{
			// Of a file that failed to load, an element may claim more bytes than the file holds, which DCMTK would
			// take memory for as it reads the value: UIDs and descriptions are short.
			auto shortText = [](DcmItem* item, const DcmTagKey& tag)
			{
				DcmElement* element = nullptr;
				return item && item->findAndGetElement(tag, element, OFFalse).good() && element->getLengthField() <= 1024
				           ? readText(item, tag)
				           : std::string();
			};
			DcmDataset* read = file->getDataset();
			*identity = {shortText(read, DCM_SeriesInstanceUID), shortText(read, DCM_SeriesDescription), shortText(read, DCM_SOPClassUID)};
			// A DICOMDIR names its class in the meta header alone.
			if (identity->sopClassUid.empty())
				identity->sopClassUid = shortText(file->getMetaInfo(), DCM_MediaStorageSOPClassUID);
		}
		if (loaded.bad())
			failLoading(path, *file, loaded, held.errors);
		for (const std::string& e : held.errors)
			Log::log(Log::Error, kDicomCategory, e);
		const DcmXfer original(file->getDataset()->getOriginalXfer());
		if (held.implicitElements > 0)
			QV_LOG_WARN(
			    kDicomCategory,
			    "DICOM '{}': {} of its elements are written in implicit VR where its transfer syntax {} says explicit VR; they are read "
			    "as written",
			    path, held.implicitElements, original.getXferName());
		if (const auto& wrong = stream ? stream->wrongMetaGroupLength : std::nullopt)
			QV_LOG_WARN(kDicomCategory,
			            "DICOM '{}': its meta header's group length (0002,0000) claims {} bytes where its elements of group 2 take {}; "
			            "the header is read as those elements",
			            path, wrong->claimed, wrong->taken);
		if (stream && stream->explicitUnderImplicit)
			QV_LOG_WARN(kDicomCategory,
			            "DICOM '{}': its data set is written in explicit VR where its transfer syntax {} says implicit VR; it is read "
			            "as written",
			            path, DcmXfer(EXS_LittleEndianImplicit).getXferName());
		return file;
	}
} // namespace Quorvane::DicomReader
