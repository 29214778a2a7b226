#pragma once

// DICOM files written with DCMTK for tests of the readers. Only test programs include this header.

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcrleerg.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmjpeg/djencode.h>
#include <dcmtk/dcmjpeg/djrploss.h>

#include <Eigen/Core>
#include <fmt/core.h>

#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Quorvane::TestSupport
{
	/// What one test file holds. Values are the stored values, frame after frame, row after row, samples
	/// interleaved (or plane after plane when planar); they are written in the allocated width as given, so bits
	/// above BitsStored can carry junk.
	struct DicomContent
	{
		int rows = 4;
		int columns = 3;
		int frames = 1;
		int samples = 1;
		int bitsAllocated = 16;
		int bitsStored = 16;
		bool isSigned = false;
		bool planar = false;
		std::string photometric = "MONOCHROME2";
		std::vector<uint32_t> values;

		std::optional<Eigen::Vector3d> position;
		/// Row direction, then column direction.
		std::optional<std::array<double, 6>> orientation;
		/// Spacing between rows, then between columns.
		std::optional<std::array<double, 2>> pixelSpacing;
		std::optional<double> slope;
		std::optional<double> intercept;
		std::optional<double> spacingBetweenSlices;
		/// Per-frame positions in functional groups (an enhanced multi-frame file); orientation and spacing then
		/// go to the shared functional groups.
		std::vector<Eigen::Vector3d> framePositions;

		/// An RT dose grid: the scaling from stored values to doses, and the frames' offsets along the normal of
		/// the plane (which makes the file an RT Dose object whose frames these offsets place).
		std::optional<double> doseGridScaling;
		std::vector<double> gridFrameOffsets;

		/// Attributes of the dataset written as text after the others, replacing any of the same tag: for values
		/// the fields above cannot express, such as damaged numbers.
		std::vector<std::pair<DcmTagKey, std::string>> attributes;
		/// Attributes of the dataset rewritten with the unknown VR (UN), their text as raw bytes, as some
		/// converters store them.
		std::vector<DcmTagKey> unknownVr;

		std::string seriesUid = "1.2.826.0.1.3680043.2.1143.7";
		int instance = 1;
		std::string modality = "CT";
		/// "explicit", "implicit", "big-endian", "deflated", "rle", "jpeg" (baseline, 8-bit samples), "jpeg2000" or
		/// "jpeg2000-lossy" (the fragments given, or the values as they are, labelled as JPEG 2000 lossless or lossy).
		std::string transfer = "explicit";
		/// Sequences and items written with undefined lengths, closed by delimiters (else each with its length).
		bool undefinedLengths = false;
		/// Encapsulated pixel data stored as given, one fragment each, whatever the attributes declare: the compressed
		/// data of "rle", "jpeg", "jpeg2000" or "jpeg2000-lossy", or, under "explicit", fragments where the transfer
		/// syntax allows none.
		std::vector<std::vector<uint8_t>> fragments;
		/// Without the file meta header (and the preamble and signature before it): the bare data set.
		bool bare = false;
		/// Called on the data set before the pixel data are added, for what the fields above cannot express.
		std::function<void(DcmDataset&)> edit;
	};

	/// An RLE-compressed frame as given: the 64-byte header (the number of segments, their offsets), then each
	/// segment's bytes.
	inline std::vector<uint8_t> rleFrame(const std::vector<std::vector<uint8_t>>& segments)
	{
		std::vector<uint8_t> frame(64, 0);
		auto put = [&](size_t at, uint32_t v)
		{
			for (int b = 0; b < 4; ++b)
				frame[at + size_t(b)] = uint8_t(v >> (8 * b));
		};
		put(0, uint32_t(segments.size()));
		for (size_t i = 0; i < segments.size(); ++i)
		{
			put(4 + 4 * i, uint32_t(frame.size()));
			frame.insert(frame.end(), segments[i].begin(), segments[i].end());
		}
		return frame;
	}

	/// An 8-bit RGB image of `rows` by `columns`, its pixels yet to be given.
	inline DicomContent rgbOf(int rows, int columns)
	{
		DicomContent c;
		c.rows = rows;
		c.columns = columns;
		c.samples = 3;
		c.photometric = "RGB";
		c.bitsAllocated = c.bitsStored = 8;
		return c;
	}

	/// Values 0, 1, 2, ... for every element of the content.
	inline std::vector<uint32_t> counting(const DicomContent& c, uint32_t first = 0)
	{
		std::vector<uint32_t> v(size_t(c.rows) * size_t(c.columns) * size_t(c.samples) * size_t(c.frames));
		for (size_t i = 0; i < v.size(); ++i)
			v[i] = first + uint32_t(i);
		return v;
	}

	inline std::string numbers(const double* v, int n)
	{
		std::string out;
		for (int i = 0; i < n; ++i)
			out += (i ? "\\" : "") + fmt::format("{}", v[i]);
		return out;
	}

	/// A DICOM object that holds no image, as radiotherapy and reporting systems write them beside a series (a
	/// structure set, a report, a presentation state); false when DCMTK refuses.
	inline bool writeDicomWithoutImage(const std::string& path, const char* sopClassUid, const std::string& seriesUid, const char* modality)
	{
		DcmFileFormat file;
		DcmDataset* ds = file.getDataset();
		char uid[100];
		ds->putAndInsertString(DCM_SOPClassUID, sopClassUid);
		ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
		ds->putAndInsertString(DCM_SeriesInstanceUID, seriesUid.c_str());
		ds->putAndInsertString(DCM_Modality, modality);
		return file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good();
	}

	/// Writes the file; false when DCMTK refuses.
	inline bool writeDicom(const std::string& path, const DicomContent& c)
	{
		DcmFileFormat file;
		DcmDataset* ds = file.getDataset();
		char uid[100];
		const bool enhanced = !c.framePositions.empty();
		const bool dose = c.doseGridScaling || !c.gridFrameOffsets.empty();
		ds->putAndInsertString(DCM_SOPClassUID, dose ? UID_RTDoseStorage : enhanced ? UID_EnhancedCTImageStorage : UID_CTImageStorage);
		ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
		ds->putAndInsertString(DCM_SeriesInstanceUID, c.seriesUid.c_str());
		ds->putAndInsertString(DCM_Modality, c.modality.c_str());
		ds->putAndInsertString(DCM_InstanceNumber, std::to_string(c.instance).c_str());
		ds->putAndInsertUint16(DCM_Rows, Uint16(c.rows));
		ds->putAndInsertUint16(DCM_Columns, Uint16(c.columns));
		ds->putAndInsertUint16(DCM_SamplesPerPixel, Uint16(c.samples));
		ds->putAndInsertString(DCM_PhotometricInterpretation, c.photometric.c_str());
		ds->putAndInsertUint16(DCM_BitsAllocated, Uint16(c.bitsAllocated));
		ds->putAndInsertUint16(DCM_BitsStored, Uint16(c.bitsStored));
		ds->putAndInsertUint16(DCM_HighBit, Uint16(c.bitsStored - 1));
		ds->putAndInsertUint16(DCM_PixelRepresentation, c.isSigned ? 1 : 0);
		if (c.samples > 1)
			ds->putAndInsertUint16(DCM_PlanarConfiguration, c.planar ? 1 : 0);
		if (c.frames > 1)
			ds->putAndInsertString(DCM_NumberOfFrames, std::to_string(c.frames).c_str());
		if (c.slope)
			ds->putAndInsertString(DCM_RescaleSlope, fmt::format("{}", *c.slope).c_str());
		if (c.intercept)
			ds->putAndInsertString(DCM_RescaleIntercept, fmt::format("{}", *c.intercept).c_str());
		if (c.spacingBetweenSlices)
			ds->putAndInsertString(DCM_SpacingBetweenSlices, fmt::format("{}", *c.spacingBetweenSlices).c_str());
		if (c.doseGridScaling)
			ds->putAndInsertString(DCM_DoseGridScaling, fmt::format("{}", *c.doseGridScaling).c_str());
		if (!c.gridFrameOffsets.empty())
		{
			ds->putAndInsertString(DCM_GridFrameOffsetVector, numbers(c.gridFrameOffsets.data(), int(c.gridFrameOffsets.size())).c_str());
			ds->putAndInsertTagKey(DCM_FrameIncrementPointer, DCM_GridFrameOffsetVector);
		}

		DcmItem* geometry = ds;
		if (enhanced)
		{
			DcmItem* shared = nullptr;
			ds->findOrCreateSequenceItem(DCM_SharedFunctionalGroupsSequence, shared, 0);
			if (c.orientation)
			{
				DcmItem* plane = nullptr;
				shared->findOrCreateSequenceItem(DCM_PlaneOrientationSequence, plane, 0);
				plane->putAndInsertString(DCM_ImageOrientationPatient, numbers(c.orientation->data(), 6).c_str());
			}
			if (c.pixelSpacing)
			{
				DcmItem* measures = nullptr;
				shared->findOrCreateSequenceItem(DCM_PixelMeasuresSequence, measures, 0);
				measures->putAndInsertString(DCM_PixelSpacing, numbers(c.pixelSpacing->data(), 2).c_str());
			}
			for (const Eigen::Vector3d& p : c.framePositions)
			{
				DcmItem* frame = nullptr;
				DcmItem* plane = nullptr;
				ds->findOrCreateSequenceItem(DCM_PerFrameFunctionalGroupsSequence, frame, -2);
				frame->findOrCreateSequenceItem(DCM_PlanePositionSequence, plane, 0);
				plane->putAndInsertString(DCM_ImagePositionPatient, numbers(p.data(), 3).c_str());
			}
			geometry = nullptr;
		}
		if (geometry)
		{
			if (c.position)
				ds->putAndInsertString(DCM_ImagePositionPatient, numbers(c.position->data(), 3).c_str());
			if (c.orientation)
				ds->putAndInsertString(DCM_ImageOrientationPatient, numbers(c.orientation->data(), 6).c_str());
			if (c.pixelSpacing)
				ds->putAndInsertString(DCM_PixelSpacing, numbers(c.pixelSpacing->data(), 2).c_str());
		}

		// Whole, NUL bytes too.
		for (const auto& [tag, text] : c.attributes)
			ds->putAndInsertString(tag, text.c_str(), Uint32(text.size()));
		for (const DcmTagKey& tag : c.unknownVr)
		{
			OFString text;
			if (ds->findAndGetOFStringArray(tag, text).bad())
				return false;
			if (text.size() % 2)
				text += ' ';
			auto* element = new DcmOtherByteOtherWord(DcmTag(tag, EVR_UN));
			element->putUint8Array(reinterpret_cast<const Uint8*>(text.c_str()), Uint32(text.size()));
			ds->insert(element, true);
		}

		if (c.edit)
			c.edit(*ds);

		// DCMTK holds pixel data as 16-bit words and swaps each one for a big-endian file; a 32-bit value is
		// handed over as the two words that give its bytes in the file's order.
		const bool bigEndian = c.transfer == "big-endian";
		std::vector<Uint8> bytes;
		std::vector<Uint16> words;
		if (c.bitsAllocated == 1)
		{
			// A bit each, the first in the lowest bit, frames one after the other without padding.
			bytes.assign((c.values.size() + 7) / 8, 0);
			for (size_t i = 0; i < c.values.size(); ++i)
				bytes[i / 8] = Uint8(bytes[i / 8] | (c.values[i] & 1u) << (i % 8));
		}
		else
			for (uint32_t v : c.values)
				if (c.bitsAllocated == 8)
					bytes.push_back(Uint8(v));
				else if (c.bitsAllocated == 16)
					words.push_back(Uint16(v));
				else
				{
					words.push_back(Uint16(bigEndian ? v >> 16 : v));
					words.push_back(Uint16(bigEndian ? v : v >> 16));
				}

		E_TransferSyntax xfer = EXS_LittleEndianExplicit;
		const bool jpeg2000 = c.transfer == "jpeg2000" || c.transfer == "jpeg2000-lossy";
		if (jpeg2000 || !c.fragments.empty())
		{
			// The fragments as given, or for JPEG 2000 without them one holding the raw bytes.
			auto* pixelData = new DcmPixelData(DCM_PixelData);
			auto* sequence = new DcmPixelSequence(DcmTag(DCM_PixelData, EVR_OB));
			sequence->insert(new DcmPixelItem(DcmTag(DCM_Item, EVR_OB)));
			std::vector<std::vector<Uint8>> fragments = c.fragments;
			if (fragments.empty())
			{
				fragments.push_back(bytes);
				if (bytes.empty())
					fragments.back().assign(reinterpret_cast<const Uint8*>(words.data()),
					                        reinterpret_cast<const Uint8*>(words.data() + words.size()));
			}
			for (std::vector<Uint8>& raw : fragments)
			{
				if (raw.size() % 2)
					raw.push_back(0);
				auto* item = new DcmPixelItem(DcmTag(DCM_Item, EVR_OB));
				item->putUint8Array(raw.data(), Uint32(raw.size()));
				sequence->insert(item);
			}
			xfer = c.transfer == "jpeg2000"         ? EXS_JPEG2000LosslessOnly
			       : c.transfer == "jpeg2000-lossy" ? EXS_JPEG2000
			       : c.transfer == "jpeg"           ? EXS_JPEGProcess1
			                                        : EXS_RLELossless;
			pixelData->putOriginalRepresentation(xfer, nullptr, sequence);
			ds->insert(pixelData, true);
			if (c.transfer == "explicit")
			{
				// Written as RLE, whose transfer syntax UID has the length of Explicit VR Little Endian's and whose
				// bytes are laid out alike, then labelled as the latter.
				if (file.saveFile(path.c_str(), xfer).bad())
					return false;
				std::string written;
				{
					std::ifstream in(path, std::ios::binary);
					written.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
				}
				const size_t uid = written.find(UID_RLELosslessTransferSyntax);
				if (uid == std::string::npos)
					return false;
				written.replace(uid, std::strlen(UID_LittleEndianExplicitTransferSyntax), UID_LittleEndianExplicitTransferSyntax);
				std::ofstream(path, std::ios::binary) << written;
				return true;
			}
		}
		else
		{
			if (c.bitsAllocated <= 8)
				ds->putAndInsertUint8Array(DCM_PixelData, bytes.data(), bytes.size());
			else
				ds->putAndInsertUint16Array(DCM_PixelData, words.data(), words.size());
			if (c.transfer == "implicit")
				xfer = EXS_LittleEndianImplicit;
			else if (c.transfer == "big-endian")
				xfer = EXS_BigEndianExplicit;
			else if (c.transfer == "deflated")
				xfer = EXS_DeflatedLittleEndianExplicit;
			else if (c.transfer == "rle")
			{
				DcmRLEEncoderRegistration::registerCodecs();
				xfer = EXS_RLELossless;
				if (ds->chooseRepresentation(xfer, nullptr).bad())
					return false;
			}
			else if (c.transfer == "jpeg")
			{
				DJEncoderRegistration::registerCodecs();
				xfer = EXS_JPEGProcess1;
				const DJ_RPLossy quality(90);
				if (ds->chooseRepresentation(xfer, &quality).bad())
					return false;
			}
		}
		const E_EncodingType lengths = c.undefinedLengths ? EET_UndefinedLength : EET_ExplicitLength;
		if (c.bare)
			return ds->saveFile(path.c_str(), xfer, lengths).good();
		return file.saveFile(path.c_str(), xfer, lengths).good();
	}

	/// Puts sequences of tag `tag` (VR SQ) into `parent`, each in the one item of the one before: `depth` of them.
	inline void nestSequences(DcmItem& parent, const DcmTagKey& tag, int depth)
	{
		DcmItem* item = &parent;
		for (int i = 0; i < depth && item; ++i)
		{
			DcmItem* inner = nullptr;
			item->findOrCreateSequenceItem(tag, inner, 0);
			item = inner;
		}
	}

	/// The bytes of `depth` sequences DigitalSignaturesSequence (FFFA,FFFA) nested in one another, each of undefined
	/// length in its one item of undefined length, in explicit VR little endian: what is put after the last element
	/// of a data set where DCMTK (whose writer nests by recursion too) cannot make so many.
	inline std::string nestedSequenceBytes(int depth)
	{
		const std::string open =
		    std::string("\xfa\xff\xfa\xffSQ\0\0\xff\xff\xff\xff", 12) + std::string("\xfe\xff\x00\xe0\xff\xff\xff\xff", 8);
		const std::string close = std::string("\xfe\xff\x0d\xe0\0\0\0\0", 8) + std::string("\xfe\xff\xdd\xe0\0\0\0\0", 8);
		std::string bytes;
		for (int i = 0; i < depth; ++i)
			bytes += open;
		for (int i = 0; i < depth; ++i)
			bytes += close;
		return bytes;
	}

	/// Rewrites the file's meta header to name the transfer syntax `uid`, its data set left as it is; false when
	/// the file has no such header.
	inline bool setTransferSyntaxUid(const std::string& path, std::string uid)
	{
		std::string bytes;
		{
			std::ifstream in(path, std::ios::binary);
			bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
		}
		const std::string tag("\x02\x00\x10\x00UI", 6);
		const size_t at = bytes.find(tag);
		if (bytes.size() < 144 || bytes.compare(128, 4, "DICM") != 0 || at == std::string::npos)
			return false;
		if (uid.size() % 2)
			uid += '\0';
		const size_t old = uint8_t(bytes[at + 6]) | size_t(uint8_t(bytes[at + 7])) << 8;
		bytes.replace(at + 6, 2 + old, std::string{char(uid.size() & 0xff), char(uid.size() >> 8)} + uid);
		// (0002,0000), the meta header's length, opens it.
		uint32_t length = uint32_t(uint8_t(bytes[140])) | uint32_t(uint8_t(bytes[141])) << 8 | uint32_t(uint8_t(bytes[142])) << 16 |
		                  uint32_t(uint8_t(bytes[143])) << 24;
		length = uint32_t(int64_t(length) + int64_t(uid.size()) - int64_t(old));
		for (int b = 0; b < 4; ++b)
			bytes[140 + size_t(b)] = char(length >> (8 * b));
		std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
		return true;
	}

	/// The JPEG images (baseline) DCMTK's encoder makes of the content's frames, one a frame, as a file holds them
	/// (padded to even lengths); `scratch` is a path the file is written to on the way.
	inline std::vector<std::vector<uint8_t>> jpegImages(DicomContent c, const std::string& scratch)
	{
		c.transfer = "jpeg";
		c.fragments.clear();
		DcmFileFormat file;
		DcmPixelData* pixelData = nullptr;
		DcmPixelSequence* sequence = nullptr;
		DcmElement* element = nullptr;
		if (!writeDicom(scratch, c) || file.loadFile(scratch.c_str()).bad() ||
		    file.getDataset()->findAndGetElement(DCM_PixelData, element).bad() || !(pixelData = dynamic_cast<DcmPixelData*>(element)) ||
		    pixelData->getEncapsulatedRepresentation(EXS_JPEGProcess1, nullptr, sequence).bad() || !sequence)
			return {};
		std::vector<std::vector<uint8_t>> images;
		for (unsigned long i = 1; i < sequence->card(); ++i)
		{
			DcmPixelItem* item = nullptr;
			Uint8* bytes = nullptr;
			if (sequence->getItem(item, i).good() && item->getUint8Array(bytes).good())
				images.emplace_back(bytes, bytes + item->getLength());
		}
		return images;
	}
} // namespace Quorvane::TestSupport
