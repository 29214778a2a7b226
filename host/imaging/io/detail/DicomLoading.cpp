#include "host/imaging/io/detail/DicomLoading.h"

#include "host/core/Log.h"
#include "host/core/StringUtils.h"
#include "host/files/Filesystem.h"
#include "host/imaging/io/Dicom.h"
#include "host/imaging/io/detail/DicomDcmtk.h"
#include "host/imaging/io/detail/DicomElementStream.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcistrma.h>
#include <dcmtk/dcmdata/dctk.h>

#include <fmt/core.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>

#include <unistd.h>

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
					return size == position ? std::nullopt
					                        : std::optional<std::string>(fmt::format(
					                              "the file is cut short inside its meta header: the header of an element at byte {} holds "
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
				const int64_t start = position;
				position += 8;
				if (longLength)
				{
					if (size - position < 4 || !in.read(reinterpret_cast<char*>(header + 8), 4))
						return fmt::format("the file is cut short inside its meta header: the header of its element {} at byte {} is cut",
						                   elementName(DcmTag(group, number)), start);
					length = uint64_t(header[8]) | uint64_t(header[9]) << 8 | uint64_t(header[10]) << 16 | uint64_t(header[11]) << 24;
					position += 4;
				}
				if (int64_t(length) > size - position)
					return fmt::format("the file is cut short inside its meta header: its element {} at byte {} claims {} bytes, {} remain",
					                   elementName(DcmTag(group, number)), start, length, size - position);
				position += int64_t(length);
				in.seekg(position);
			}
		}

		/// An element as the messages of a cut name it.
		std::string elementText(uint32_t tag)
		{
			if (tag == 0x7fe00010u)
				return "pixel data element";
			return "element " + elementName(DcmTag(uint16_t(tag >> 16), uint16_t(tag)));
		}

		/// Where the file ends inside its data set, as our own pass over its elements found it.
		std::string cutText(const ImageIo::DicomElementStream::Cut& cut, bool deflated)
		{
			using Part = ImageIo::DicomElementStream::Cut::Part;
			const std::string inflated = deflated ? " of its data set as inflated" : "";
			const std::string name = !cut.tag                   ? std::string("an element")
			                         : cut.fragment > 0         ? fmt::format("item {} of its compressed pixel data", cut.fragment)
			                         : *cut.tag >> 16 == 0xfffe ? std::string("an item")
			                                                    : "its " + elementText(*cut.tag);
			const std::string at = fmt::format("{} at byte {}{}", name, cut.offset, inflated);
			const std::string within = cut.within && cut.fragment == 0
			                               ? fmt::format(", in its {} at byte {}", elementText(cut.within->tag), cut.within->offset)
			                               : "";
			switch (cut.part)
			{
			case Part::Header:
				return fmt::format("the file is cut short inside the header of {}{}", at, within);
			case Part::Unclosed:
				if (cut.tag == 0x7fe00010u)
					return "the file is cut short: its compressed pixel data end without the delimiter that closes them";
				return fmt::format("the file is cut short inside {}{}, before the delimiter that closes it", at, within);
			case Part::Value:
				break;
			}
			return fmt::format("the file is cut short: {}{} claims {} bytes, {} remain", at, within, cut.claimed, cut.remaining);
		}

		/// Why DCMTK could not load a file that ends where it should not: the file is empty, its meta header is cut,
		/// or our own pass over its data set found where it ends inside it. Nothing when it does not end so.
		std::optional<std::string> cutShort(const std::string& path, DcmFileFormat& loaded, int64_t size,
		                                    const std::optional<ImageIo::DicomElementStream>& stream)
		{
			if (size == 0)
				return "the file is empty";
			// Our pass finds a cut only after the meta header.
			if (stream && stream->cut)
				return cutText(*stream->cut, stream->deflated);
			if (loaded.getDataset()->card() == 0 && Dicom::hasSignature(path))
				return cutMetaHeader(path, size);
			return std::nullopt;
		}

		/// What DCMTK's reason for not loading a data set means, in our words, where our own pass did not find where
		/// the data end.
		std::string loadingFault(const OFCondition& condition, const std::optional<ImageIo::DicomElementStream>& stream)
		{
			if (const auto& over = stream ? stream->overrun : std::nullopt)
				return fmt::format("its {} at byte {} claims {} bytes where {} remain of the item that holds it (in its {} at byte {})",
				                   elementText(over->element.tag), over->element.offset, over->claimed, over->remaining,
				                   elementText(over->sequence.tag), over->sequence.offset);
			if (const auto& misplaced = stream ? stream->misplaced : std::nullopt)
			{
				const uint32_t tag = misplaced->element.tag;
				if (misplaced->sequence)
					return fmt::format("its {} at byte {} lies between the items of its {} at byte {}, where only items and their "
					                   "delimiter may",
					                   elementText(tag), misplaced->element.offset, elementText(misplaced->sequence->tag),
					                   misplaced->sequence->offset);
				return fmt::format("its {} ({:04x},{:04x}) at byte {} lies outside any sequence, where no item or delimiter may",
				                   tag == 0xfffee000u ? "item" : "delimiter", tag >> 16, tag & 0xffffu, misplaced->element.offset);
			}
			if (condition == EC_ElemLengthLargerThanItem)
				return "an element claims more bytes than remain of the item of its sequence that holds it";
			if (condition == EC_SequDelimitationItemMissing || condition == EC_ItemDelimitationItemMissing ||
			    condition == EC_PrematureSequDelimitationItem)
				return "a sequence or an item of it is not closed where its length or delimiter says";
			if (condition == EC_InvalidTag)
				return "an element's tag is no tag a data set holds there (an item or delimiter outside a sequence)";
			if (condition == EC_StreamNotifyClient || condition == EC_EndOfStream)
				return "the file ends inside its data set";
			return "its data set is not laid out as DICOM elements are";
		}

		/// Why DCMTK could not load a file, in words that name the cause.
		[[noreturn]] void failLoading(const std::string& path, DcmFileFormat& loaded, const OFCondition& condition,
		                              const std::vector<std::string>& dcmtkErrors, const std::optional<ImageIo::DicomElementStream>& stream)
		{
			const int64_t size = Filesystem::File(path).size();
			const std::optional<std::string> cut = cutShort(path, loaded, size, stream);
			// The reason says what matters: DCMTK's own lines say nothing more of a cut, and are for --verbose else.
			if (!cut)
				for (const std::string& e : dcmtkErrors)
					Log::log(Log::Info, kDicomCategory, e);
			const std::string shortPrefix = "the file is cut short: ";
			if (size == 0)
				throw NotDicom(fmt::format("Cannot read DICOM '{}': {}", path, *cut));
			if (!Dicom::hasSignature(path) && loaded.getDataset()->card() <= 1)
				throw NotDicom(fmt::format("Cannot read DICOM '{}': it is no DICOM file: it has no DICOM meta header (\"DICM\" after a "
				                           "128-byte preamble), and read as a data set without one, {}",
				                           path,
				                           !cut ? "its first element cannot be read: " + loadingFault(condition, stream)
				                           : String::startsWith(*cut, shortPrefix) ? cut->substr(shortPrefix.size())
				                                                                   : *cut));
			fail(path, cut.value_or(loadingFault(condition, stream)));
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

		/// What our own pass over the file's elements found, before DCMTK reads them (see DicomElementStream.h):
		/// refuses a transfer syntax DCMTK does not know (which it would read as another) and sequences nested deeper
		/// than its stack holds. Nothing where the pass could not look at the file, which DCMTK names.
		void checkElementStream(const std::string& path, const std::optional<ImageIo::DicomElementStream>& stream)
		{
			if (!stream)
				return;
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
			// DCMTK checks lengths against what remains of a file, but not of inflated data, and takes memory for
			// the whole claim first.
			if (const auto& cut = stream->cut; cut && stream->deflated && cut->part == ImageIo::DicomElementStream::Cut::Part::Value)
				fail(path, cutText(*cut, true));
		}

		/// Reads the meta header and data set from the stream as DCMTK reads a file (the meta header alone, for
		/// ERM_metaOnly).
		OFCondition readFrom(DcmFileFormat& file, DcmInputStream& in, E_FileReadMode mode = ERM_autoDetect)
		{
			if (in.status().bad())
				return in.status();
			file.setReadMode(mode);
			file.transferInit();
			const OFCondition read = file.read(in, EXS_Unknown, EGL_noChange, DCM_MaxReadLength);
			file.transferEnd();
			file.setReadMode(ERM_autoDetect);
			return read;
		}

		/// Reads the meta header of a file, then its data set from `offset` in explicit VR little endian, whatever
		/// transfer syntax the header names.
		OFCondition loadExplicitDataSet(DcmFileFormat& file, DicomInput& input, uint64_t offset)
		{
			const OFCondition meta = readFrom(file, *input.stream(), ERM_metaOnly);
			if (meta.bad())
				return meta;
			const std::unique_ptr<DcmInputStream> in = input.stream(offset);
			if (in->status().bad())
				return in->status();
			DcmDataset* ds = file.getDataset();
			ds->transferInit();
			const OFCondition read = ds->read(*in, EXS_LittleEndianExplicit, EGL_noChange, DCM_MaxReadLength);
			ds->transferEnd();
			return read;
		}
	} // namespace

	bool hasSignature(const DicomInput& input)
	{
		char prefix[4] = {};
		return input.size() >= 133 && ::pread(input.descriptor(), prefix, 4, 128) == 4 && std::memcmp(prefix, "DICM", 4) == 0;
	}

	void walkElements(OpenedFile& file)
	{
		try
		{
			file.elements = ImageIo::walkDicomElements(file.input->descriptor());
		}
		catch (const std::runtime_error&)
		{
			file.elements.reset();
		}
	}

	std::unique_ptr<DcmFileFormat> loadDataSet(const OpenedFile& opened, FileIdentity* identity)
	{
		const std::string& path = opened.input->path();
		const std::optional<ImageIo::DicomElementStream>& stream = opened.elements;
		checkElementStream(path, stream);
		auto file = std::make_unique<DcmFileFormat>();
		HeldDcmtkRecords held;
		// Bytes after a data set read whole that begin no element of it are never given to DCMTK, which would read
		// padding as elements (zeros as elements of group 0000, 0xFF bytes as sequences nested one in the other).
		const auto& tail = stream ? stream->strayTail : std::nullopt;
		OFCondition loaded = tail                                      ? readFrom(*file, *opened.input->stream(0, tail->dataSetEnd))
		                     : stream && stream->explicitUnderImplicit ? loadExplicitDataSet(*file, *opened.input, stream->dataSetOffset)
		                                                               : readFrom(*file, *opened.input->stream());
		const bool passedOver = tail && loaded.good();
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
			failLoading(path, *file, loaded, held.errors, stream);
		// DCMTK takes a sequence that claims more than the file holds for one that ends there.
		if (stream && stream->cut)
			fail(path, cutText(*stream->cut, stream->deflated));
		if (passedOver)
			QV_LOG_WARN(kDicomCategory,
			            "DICOM '{}': its data set ends at byte {}, and the {} byte{} after it begin no element of it; they are passed over",
			            path, tail->dataSetEnd, tail->bytes, tail->bytes == 1 ? "" : "s");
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
