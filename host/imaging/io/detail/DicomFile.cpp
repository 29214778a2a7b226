#include "host/imaging/io/detail/DicomFile.h"

#include "host/core/Log.h"
#include "host/core/StringUtils.h"
#include "host/files/Filesystem.h"
#include "host/imaging/io/detail/DicomDcmtk.h"
#include "host/imaging/io/detail/DicomPixelChecks.h"
#include "host/imaging/io/detail/Jpeg2000Frames.h"
#include "host/imaging/io/detail/PackedBits.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dccodec.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dctk.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>

namespace Quorvane::DicomReader
{
	namespace
	{
		/// The attributes of frame f: its per-frame functional groups, the shared ones, then the dataset itself.
		FrameGeometry frameGeometry(DcmDataset* dataset, DcmItem* perFrame, DcmItem* shared, const std::string& path)
		{
			auto macro = [&](const DcmTagKey& sequence) -> DcmItem*
			{
				if (DcmItem* item = firstItem(perFrame, sequence))
					return item;
				return firstItem(shared, sequence);
			};
			auto numbers = [&](const DcmTagKey& sequence, auto read)
			{
				auto inMacro = read(macro(sequence));
				return inMacro ? inMacro : read(dataset);
			};

			FrameGeometry g;
			g.position = numbers(DCM_PlanePositionSequence, [&](DcmItem* i) { return readNumbers<3>(i, DCM_ImagePositionPatient, path); });
			if (const auto o =
			        numbers(DCM_PlaneOrientationSequence, [&](DcmItem* i) { return readNumbers<6>(i, DCM_ImageOrientationPatient, path); }))
				g.orientation = std::make_pair(Eigen::Vector3d(o->head<3>()), Eigen::Vector3d(o->tail<3>()));
			DcmTagKey spacingTag = DCM_PixelSpacing;
			auto spacing = numbers(DCM_PixelMeasuresSequence, [&](DcmItem* i) { return readNumbers<2>(i, DCM_PixelSpacing, path); });
			if (!spacing)
			{
				spacingTag = DCM_ImagerPixelSpacing;
				spacing = readNumbers<2>(dataset, DCM_ImagerPixelSpacing, path);
			}
			if (spacing)
			{
				if (spacing->minCoeff() <= 0.0)
					fail(path, fmt::format("its {} '{}\\{}' is not a positive spacing", DcmTag(spacingTag).getTagName(), (*spacing)[0],
					                       (*spacing)[1]));
				g.spacing = Eigen::Vector2d((*spacing)[1], (*spacing)[0]); // row spacing (along y) comes first
			}
			g.slope = numbers(DCM_PixelValueTransformationSequence, [&](DcmItem* i) { return readNumber(i, DCM_RescaleSlope, path); })
			              .value_or(1.0);
			g.intercept =
			    numbers(DCM_PixelValueTransformationSequence, [&](DcmItem* i) { return readNumber(i, DCM_RescaleIntercept, path); })
			        .value_or(0.0);
			return g;
		}

		/// Places the frames of a dose grid by its GridFrameOffsetVector, offsets along the normal of the plane. The
		/// first frame lies at ImagePositionPatient; offsets are relative (starting at 0) or, on axial grids, the
		/// z-coordinates themselves (starting at the position's z), and o_k − o_0 is the distance from it in both.
		void placeGridFrames(DicomFile& f, DcmDataset* ds)
		{
			const auto offsets = readNumberList(ds, DCM_GridFrameOffsetVector, f.path, 0);
			if (!offsets)
				return;
			if (offsets->size() != size_t(f.frames))
				fail(f.path, fmt::format("its GridFrameOffsetVector holds {} offsets for {} frames", offsets->size(), f.frames));
			const FrameGeometry& first = f.geometry.front();
			const Eigen::Vector3d origin = first.position.value_or(Eigen::Vector3d::Zero());
			const Eigen::Vector3d normal =
			    first.orientation ? Eigen::Vector3d(first.orientation->first.normalized().cross(first.orientation->second.normalized()))
			                      : Eigen::Vector3d::UnitZ();
			for (size_t i = 0; i < offsets->size(); ++i)
				f.geometry[i].position = origin + ((*offsets)[i] - offsets->front()) * normal;
			f.perFramePositions = true;
		}

		/// The first frame (from 1) of JPEG data that the decoder warns of, decoded one at a time from `compressed`,
		/// the pixel data as the file holds them; 0 when none is found so.
		int damagedJpegFrame(DcmDataset* ds, DcmPixelData& compressed, const PixelFormat& p, int frames, DcmtkErrors& errors)
		{
			const Uint32 frameBytes = Uint32(p.elementsPerFrame() * uint64_t(p.bitsAllocated / 8));
			std::vector<uint8_t> frame(frameBytes);
			Uint32 fragment = 0;
			for (int i = 0; i < frames; ++i)
			{
				errors.clearJpegWarnings();
				OFString colourModel;
				if (compressed.getUncompressedFrame(ds, Uint32(i), fragment, frame.data(), frameBytes, colourModel).bad() ||
				    !errors.jpegWarnings().empty())
					return i + 1;
			}
			return 0;
		}

		/// When the frames of a multi-frame file were taken, in seconds from the first, where the file says: by
		/// FrameTime (milliseconds between frames) or FrameTimeVector (milliseconds from each frame's predecessor), as
		/// FrameIncrementPointer names them (or the file holds one without naming what its frames follow). Nothing
		/// where it says no time or another increment (slice locations, detectors, phases).
		std::vector<double> frameTimes(DcmDataset* ds, int frames, const std::string& path)
		{
			std::vector<DcmTagKey> pointers;
			DcmElement* element = nullptr;
			if (ds->findAndGetElement(DCM_FrameIncrementPointer, element).good() && element)
				for (unsigned long i = 0; i < element->getVM(); ++i)
				{
					DcmTagKey tag;
					if (element->getTagVal(tag, i).good())
						pointers.push_back(tag);
				}
			auto named = [&](const DcmTagKey& tag)
			{ return pointers.empty() || std::find(pointers.begin(), pointers.end(), tag) != pointers.end(); };
			std::vector<double> times;
			if (named(DCM_FrameTimeVector))
				if (const auto vector = readNumberList(ds, DCM_FrameTimeVector, path, 0); vector && vector->size() == size_t(frames))
				{
					double t = 0.0;
					for (size_t i = 0; i < vector->size(); ++i)
					{
						if (i > 0 && !((*vector)[i] > 0.0))
							return {}; // frames not in time order are no time series
						t += i > 0 ? (*vector)[i] / 1000.0 : 0.0;
						times.push_back(t);
					}
					return times;
				}
			if (named(DCM_FrameTime))
				if (const auto step = readNumber(ds, DCM_FrameTime, path); step && *step > 0.0)
					for (int i = 0; i < frames; ++i)
						times.push_back(i * *step / 1000.0);
			return times;
		}

		/// The segment each frame of a segmentation shows (its SegmentIdentificationSequence); nothing unless every
		/// frame names one. A frame naming a segment its SegmentSequence does not describe is refused: it would be
		/// read as a segment of its own, of that frame alone.
		std::vector<int> frameSegments(DcmDataset* ds, const std::vector<DcmObject*>& perFrameGroups, int frames, const std::string& path)
		{
			std::vector<int> segments;
			for (int i = 0; i < frames; ++i)
			{
				Uint16 number = 0;
				DcmItem* identification = firstItem(static_cast<DcmItem*>(perFrameGroups[size_t(i)]), DCM_SegmentIdentificationSequence);
				if (!identification || identification->findAndGetUint16(DCM_ReferencedSegmentNumber, number).bad())
					return {};
				segments.push_back(number);
			}
			DcmSequenceOfItems* described = nullptr;
			if (ds->findAndGetSequence(DCM_SegmentSequence, described).bad() || !described)
				return segments;
			std::vector<std::string> numbers;
			for (unsigned long i = 0; i < described->card(); ++i)
				if (Uint16 number = 0; described->getItem(i)->findAndGetUint16(DCM_SegmentNumber, number).good())
					numbers.push_back(std::to_string(number));
			for (size_t i = 0; i < segments.size(); ++i)
				if (std::find(numbers.begin(), numbers.end(), std::to_string(segments[i])) == numbers.end())
					fail(path, fmt::format("its frame {} names segment {} (ReferencedSegmentNumber), which its SegmentSequence does not "
					                       "describe (it describes {})",
					                       i + 1, segments[i], numbers.empty() ? std::string("none") : String::join(numbers, ", ")));
			return segments;
		}

		/// Whether the file is a mosaic, the slices of a volume as tiles of one picture (as Siemens scanners write them).
		bool isMosaic(DcmDataset* ds)
		{
			OFString types;
			if (ds->findAndGetOFStringArray(DCM_ImageType, types).bad())
				return false;
			for (const std::string& type : String::split(types.c_str(), "\\", true))
				if (String::trim(type, " ") == "MOSAIC")
					return true;
			return false;
		}

		/// The frames of JPEG 2000 pixel data, which are decoded here (DCMTK has no decoder for them) as each is put into
		/// place: told apart, and each codestream set against the declared rows, columns and samples, now.
		std::shared_ptr<const ImageIo::Jpeg2000Frames> jpeg2000Frames(DcmDataset* ds, const PixelFormat& p, int frames,
		                                                               const std::string& path)
		{
			const DcmXfer xfer(ds->getOriginalXfer());
			DcmElement* element = nullptr;
			auto* pixelData = ds->findAndGetElement(DCM_PixelData, element).good() ? dynamic_cast<DcmPixelData*>(element) : nullptr;
			DcmPixelSequence* sequence = nullptr;
			if (!pixelData || pixelData->getEncapsulatedRepresentation(xfer.getXfer(), nullptr, sequence).bad() || !sequence)
				fail(path, fmt::format("its {} pixel data are not fragments of compressed data", xfer.getXferName()));
			std::vector<std::pair<const uint8_t*, size_t>> fragments;
			const std::vector<DcmPixelItem*> items = fragmentsOf(sequence);
			for (size_t i = 1; i <= items.size(); ++i) // item 0 is the table of frame offsets
			{
				Uint8* bytes = nullptr;
				if (items[i - 1]->getUint8Array(bytes).bad())
					fail(path, fmt::format("fragment {} of its JPEG 2000 data cannot be read", i));
				fragments.emplace_back(bytes, bytes ? size_t(items[i - 1]->getLength()) : 0);
			}
			ImageIo::Jpeg2000Layout layout;
			layout.rows = p.rows;
			layout.columns = p.columns;
			layout.samples = p.samples;
			layout.bitsAllocated = p.bitsAllocated;
			layout.frames = frames;
			layout.framesDeclared = framesDeclared(ds, frames);
			try
			{
				auto frameDecoder = std::make_shared<const ImageIo::Jpeg2000Frames>(std::move(fragments), layout);
				if (frameDecoder->extraImages() > 0)
					QV_LOG_WARN(kDicomCategory, "DICOM '{}': its JPEG 2000 data hold {} images where {}; {} read", path,
					            size_t(frames) + frameDecoder->extraImages(), layout.framesDeclared,
					            frames == 1 ? std::string("the first is") : fmt::format("the first {} are", frames));
				return frameDecoder;
			}
			catch (const std::runtime_error& e)
			{
				fail(path, e.what());
			}
		}

		/// What a DICOMDIR says of the series it lists, as the folders that hold their files: its records in the order
		/// they are written, each series (a SERIES record) taking the file records (ReferencedFileID) that follow it.
		std::string directorySeries(DcmDataset* ds, const std::string& path)
		{
			struct Listed
			{
				std::string uid;
				std::vector<std::string> folders;
				int files = 0;
			};
			std::vector<Listed> series;
			DcmSequenceOfItems* records = nullptr;
			if (ds->findAndGetSequence(DCM_DirectoryRecordSequence, records).good() && records)
				for (unsigned long i = 0; i < records->card(); ++i)
				{
					DcmItem* record = records->getItem(i);
					const std::string type = readText(record, DCM_DirectoryRecordType);
					if (type == "SERIES")
						series.push_back({readText(record, DCM_SeriesInstanceUID), {}, 0});
					else if (type == "PATIENT" || type == "STUDY")
						continue;
					OFString id;
					if (series.empty() || !record || record->findAndGetOFStringArray(DCM_ReferencedFileID, id).bad() || id.empty())
						continue;
					// The file's path in the folders below the DICOMDIR, its components apart.
					std::vector<std::string> parts = String::split(id.c_str(), "\\", false);
					for (std::string& part : parts)
						part = String::trim(part, " ");
					if (parts.empty())
						continue;
					parts.pop_back();
					const std::string folder = String::join(parts, "/");
					Listed& s = series.back();
					++s.files;
					if (std::find(s.folders.begin(), s.folders.end(), folder) == s.folders.end())
						s.folders.push_back(folder);
				}
			const Filesystem::Path base = Filesystem::Path(path).parentDirectory();
			std::vector<std::string> listed;
			for (const Listed& s : series)
			{
				if (s.files == 0)
					continue;
				std::vector<std::string> folders;
				for (const std::string& folder : s.folders)
					folders.push_back("'" + String::printable((folder.empty() ? base : base / Filesystem::Path(folder)).str(), 200) + "'");
				listed.push_back(fmt::format("{} ({}, {} file{})", String::join(folders, " and "),
				                             s.uid.empty() ? std::string("a series without UID") : "series " + String::printable(s.uid, 80),
				                             s.files, s.files == 1 ? "" : "s"));
			}
			if (listed.empty())
				return "it is a DICOMDIR, an index of DICOM files, and holds no image; it lists no series";
			const size_t shown = std::min<size_t>(listed.size(), 8);
			std::string text = String::join(std::vector<std::string>(listed.begin(), listed.begin() + long(shown)), ", ");
			if (listed.size() > shown)
				text += fmt::format(" and {} more", listed.size() - shown);
			return fmt::format("it is a DICOMDIR, an index of DICOM files, and holds no image; convert the series it lists from the "
			                   "folders that hold their files: {}",
			                   text);
		}

		/// The image's size and the samples of its pixels, before anything else: they are set against the pixel data
		/// the file holds before anything is decoded.
		void readImageSize(DicomFile& f, DcmDataset* ds, const DcmXfer& original)
		{
			const std::string& path = f.path;
			PixelFormat& p = f.format;
			p.rows = readInteger(ds, DCM_Rows, 0, path);
			p.columns = readInteger(ds, DCM_Columns, 0, path);
			p.samples = readInteger(ds, DCM_SamplesPerPixel, 1, path);
			p.bitsAllocated = readInteger(ds, DCM_BitsAllocated, 0, path);
			f.frames = readFrameCount(ds, path);
			if (ds->tagExists(DCM_FloatPixelData) || ds->tagExists(DCM_DoubleFloatPixelData))
				fail(path, "float pixel data is not supported");
			if (!ds->tagExists(DCM_PixelData))
			{
				if (readText(f.file->getMetaInfo(), DCM_MediaStorageSOPClassUID) == UID_MediaStorageDirectoryStorage)
					throw NoImage(fmt::format("Cannot read DICOM '{}': {}", path, directorySeries(ds, path)));
				throw NoImage(fmt::format("Cannot read DICOM '{}': it holds no pixel data", path));
			}
			if (p.rows <= 0 || p.columns <= 0 || f.frames <= 0)
				fail(path, fmt::format("it has no valid image size ({} rows, {} columns, {} frames)", p.rows, p.columns, f.frames));
			if (p.bitsAllocated != 1 && p.bitsAllocated != 8 && p.bitsAllocated != 16 && p.bitsAllocated != 32)
				fail(path, fmt::format("{} bits allocated per sample are not supported (1, 8, 16 or 32 are)", p.bitsAllocated));
			if (p.samples != 1 && p.samples != 3)
				fail(path, fmt::format("{} samples per pixel are not supported (1 or 3 are)", p.samples));
			// One bit a sample: the binary masks of segmentations, which DICOM stores uncompressed.
			if (p.bitsAllocated == 1 && p.samples != 1)
				fail(path, fmt::format("its {} samples per pixel of one bit each are not supported (one bit a sample is read of "
				                       "images of one sample)",
				                       p.samples));
			if (p.bitsAllocated == 1 && original.isEncapsulated())
				fail(path, fmt::format("its pixel data of one bit a sample in {} ({}) are not supported: such data are read uncompressed",
				                       original.getXferName(), original.getXferID()));
			// Decoders give every sample of every pixel; uncompressed data of this colour model hold two a pixel.
			p.sharedChroma = !original.isEncapsulated() && p.samples == 3 && readText(ds, DCM_PhotometricInterpretation) == "YBR_FULL_422";
		}

		/// The words of the JPEG-LS decoder's refusal that the reader knows, in the reader's words; nothing for others.
		std::optional<std::string> jpegLsFault(const std::string& text)
		{
			if (text.find("Uncompressed pixel data too short") != std::string::npos)
				return "its image is larger than its rows, columns, samples and bits allocated make room for";
			if (text.find("Invalid compressed image data") != std::string::npos || text.find("bitstream invalid") != std::string::npos)
				return "its coded data are damaged or cut short";
			if (text.find("Too much compressed data") != std::string::npos)
				return "its coded data run on after its image";
			if (text.find("Image data mismatch") != std::string::npos)
				return "its image is not the one its attributes declare";
			return std::nullopt;
		}

		/// Decodes the compressed pixel data of `ds`, `frames` frames from frame `first` + 1 of the file, with DCMTK, in
		/// place of the compressed data; refused where the decoder fails or warns of damage, naming the frame where it
		/// can be told.
		void decodeInPlace(DcmDataset* ds, const DcmXfer& original, const PixelFormat& p, int frames, int first, const std::string& path)
		{
			const bool jpeg = original.getXfer() >= EXS_JPEGProcess1 && original.getXfer() <= EXS_JPEGProcess14SV1;
			const bool jpegLs = original.getXfer() == EXS_JPEGLSLossless || original.getXfer() == EXS_JPEGLSLossy;
			// Decoding all frames at once replaces the compressed data, which are kept to tell a damaged frame.
			std::unique_ptr<DcmPixelData> compressed;
			DcmElement* element = nullptr;
			if (frames > 1 && (jpeg || jpegLs) && ds->findAndGetElement(DCM_PixelData, element).good())
				if (auto* pixelData = dynamic_cast<DcmPixelData*>(element))
					compressed = std::make_unique<DcmPixelData>(*pixelData);
			DcmtkErrors errors;
			const OFCondition decoded = ds->chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
			auto frameText = [&](int frame) { return frame ? fmt::format("frame {}", first + frame) : std::string("its frames"); };
			if (decoded.bad() && jpegLs)
			{
				const std::string text = errors.last(decoded.text());
				if (const std::optional<std::string> fault = jpegLsFault(text))
				{
					const int frame = frames == 1 ? 1 : compressed ? damagedJpegFrame(ds, *compressed, p, frames, errors) : 0;
					QV_LOG_INFO(kDicomCategory, "DICOM '{}': the JPEG-LS decoder says: {}", path, text);
					fail(path, fmt::format("{} of its JPEG-LS data cannot be decoded: {}",
					                       frame ? fmt::format("frame {}", first + frame) : "a frame", *fault));
				}
			}
			if (decoded.bad() || !ds->canWriteXfer(EXS_LittleEndianExplicit))
				fail(path, fmt::format("its {} pixel data cannot be decoded: {}", original.getXferName(),
				                       errors.last(decoded.bad() ? decoded.text() : "DCMTK cannot give them uncompressed")));
			// The decoder fills what damaged data do not give, and only warns.
			if (const std::string damage = errors.jpegWarnings(); !damage.empty())
			{
				const int frame = frames == 1 ? 1 : compressed ? damagedJpegFrame(ds, *compressed, p, frames, errors) : 0;
				const std::string own = frames == 1 ? damage : errors.jpegWarnings();
				fail(path, fmt::format("the JPEG data of {} are damaged: {}", frameText(frame), own.empty() ? damage : own));
			}
		}

		/// Decodes frame 1 of large JPEG-LS data alone first, into memory taken without being filled: DCMTK fills the
		/// buffer of every frame before it decodes one, so that data its decoder refuses at their first line would
		/// take all of it. Smaller frames are decoded with the others only.
		void decodeFirstJpegLsFrameAlone(DcmDataset* ds, const PixelFormat& p, const std::string& path)
		{
			constexpr uint64_t kDecodedAlone = uint64_t(1) << 28;
			// DCMTK asks room for a frame of odd length and the byte that pads it.
			const uint64_t frameBytes = p.elementsPerFrame() * uint64_t(p.bitsAllocated / 8);
			const uint64_t room = frameBytes + frameBytes % 2;
			DcmElement* element = nullptr;
			auto* pixelData = ds->findAndGetElement(DCM_PixelData, element).good() ? dynamic_cast<DcmPixelData*>(element) : nullptr;
			if (frameBytes < kDecodedAlone || room > UINT32_MAX || !pixelData)
				return;
			const std::unique_ptr<uint8_t[]> frame(new (std::nothrow) uint8_t[size_t(room)]);
			if (!frame)
				return; // the decoding of every frame names the memory it cannot have
			DcmtkErrors errors;
			Uint32 fragment = 0;
			OFString colourModel;
			const OFCondition decoded = pixelData->getUncompressedFrame(ds, 0, fragment, frame.get(), Uint32(room), colourModel);
			if (decoded.good())
				return;
			const std::string text = errors.last(decoded.text());
			QV_LOG_INFO(kDicomCategory, "DICOM '{}': the JPEG-LS decoder says: {}", path, text);
			fail(path,
			     fmt::format("frame 1 of its JPEG-LS data cannot be decoded: {}", jpegLsFault(text).value_or("its decoder refuses it")));
		}

		/// The frames DCMTK is given to decode at once. Its decoders look up each frame's fragment from the first
		/// (DcmPixelSequence::getItem), which takes time in the square of the frames given: a file of many frames is
		/// decoded a batch at a time, each a data set of its own.
		constexpr int kFramesDecodedAtOnce = 64;

		/// The attributes that say how pixels are stored, which a decoder reads, and may change to say what it gives.
		const DcmTagKey kPixelModule[] = {DCM_SamplesPerPixel,
		                                  DCM_PhotometricInterpretation,
		                                  DCM_PlanarConfiguration,
		                                  DCM_Rows,
		                                  DCM_Columns,
		                                  DCM_BitsAllocated,
		                                  DCM_BitsStored,
		                                  DCM_HighBit,
		                                  DCM_PixelRepresentation};

		/// Decodes the frames of compressed pixel data a batch at a time (kFramesDecodedAtOnce), as DCMTK decodes them
		/// all at once, into `f.decoded`: each batch a data set of the file's image attributes and the
		/// fragments of its frames. False, with nothing done, where the frames cannot be told apart by their
		/// fragments (RLE frames of several fragments, JPEG data that do not begin an image), which are decoded at once.
		bool decodeInBatches(DicomFile& f, DcmDataset* ds, const DcmXfer& original)
		{
			const PixelFormat& p = f.format;
			DcmElement* element = nullptr;
			auto* pixelData = ds->findAndGetElement(DCM_PixelData, element).good() ? dynamic_cast<DcmPixelData*>(element) : nullptr;
			DcmPixelSequence* sequence = nullptr;
			if (!pixelData || pixelData->getEncapsulatedRepresentation(original.getXfer(), nullptr, sequence).bad() || !sequence)
				return false;
			// The fragments of each frame: one each for RLE, those from one that starts a JPEG image to the next.
			const std::vector<DcmPixelItem*> fragments = fragmentsOf(sequence);
			std::vector<size_t> starts;
			const bool rle = original.getXfer() == EXS_RLELossless;
			for (size_t i = 0; i < fragments.size(); ++i)
			{
				Uint8* bytes = nullptr;
				if (fragments[i]->getUint8Array(bytes).bad())
					return false;
				if (rle || (bytes && fragments[i]->getLength() >= 2 && bytes[0] == 0xff && bytes[1] == 0xd8))
					starts.push_back(i);
				else if (i == 0)
					return false;
			}
			if ((rle && fragments.size() != size_t(f.frames)) || starts.size() < size_t(f.frames))
				return false;
			// Images beyond the frames are not read, as DCMTK reads none.
			starts.push_back(fragments.size());
			const uint64_t frameBytes = p.storedPerFrame() * uint64_t(p.bitsAllocated / 8);
			f.decoded.clear();
			f.decoded.reserve(size_t(frameBytes * uint64_t(f.frames)));
			// The identification and image attributes a decoder may read (groups 0008 and 0028), without the sequences
			// or anything else a file of many frames may hold much of: taken once, as the file has them, for every
			// batch, before what the first batch's decoder says (RGB for YBR) replaces elements of the file's.
			DcmDataset attributes;
			for (DcmObject* object : itemsOf(ds))
				if (auto* e = dynamic_cast<DcmElement*>(object); e && e->ident() != EVR_SQ && (e->getGTag() == 0x0008 || e->getGTag() == 0x0028))
					attributes.insert(static_cast<DcmElement*>(e->clone()), OFTrue);
			for (int first = 0; first < f.frames; first += kFramesDecodedAtOnce)
			{
				const int count = std::min(kFramesDecodedAtOnce, f.frames - first);
				DcmDataset batch(attributes);
				batch.putAndInsertString(DCM_NumberOfFrames, std::to_string(count).c_str());
				auto* own = new DcmPixelSequence(DcmTag(DCM_PixelData, EVR_OB));
				own->insert(new DcmPixelItem(DcmTag(DCM_Item, EVR_OB))); // an empty table of frame offsets
				for (size_t i = starts[size_t(first)]; i < starts[size_t(first + count)]; ++i)
				{
					Uint8* bytes = nullptr;
					fragments[i]->getUint8Array(bytes);
					auto* item = new DcmPixelItem(DcmTag(DCM_Item, EVR_OB));
					item->putUint8Array(bytes, fragments[i]->getLength());
					own->insert(item);
				}
				auto* data = new DcmPixelData(DCM_PixelData);
				data->putOriginalRepresentation(original.getXfer(), nullptr, own);
				batch.insert(data, OFTrue);
				decodeInPlace(&batch, original, p, count, first, f.path);
				Uint8* bytes = nullptr;
				DcmElement* out = nullptr;
				if (batch.findAndGetElement(DCM_PixelData, out).bad() || !out || out->getUint8Array(bytes).bad() || !bytes ||
				    out->getLength() < frameBytes * uint64_t(count))
					fail(f.path, fmt::format("its {} pixel data cannot be decoded: the decoder gives fewer bytes than its frames {} to {} "
					                         "need",
					                         original.getXferName(), first + 1, first + count));
				f.decoded.insert(f.decoded.end(), bytes, bytes + frameBytes * uint64_t(count));
				// What the decoder says it gives (a colour model, the planes) holds for every batch.
				if (first == 0)
					for (const DcmTagKey& tag : kPixelModule)
					{
						DcmElement* said = nullptr;
						if (batch.findAndGetElement(tag, said).good() && said)
							ds->insert(static_cast<DcmElement*>(said->clone()), OFTrue);
					}
			}
			return true;
		}

		/// What decoding the pixel data found: JPEG 2000 frames decoded here, and why JPEG data labelled RGB are YCbCr.
		struct Decoded
		{
			bool jpeg2000 = false;
			std::shared_ptr<const ImageIo::Jpeg2000Frames> j2k;
			std::string ycbcrLabelledRgb;
		};

		/// Compressed pixel data decoded: by DCMTK in place of the file's, refused where the decoder warns of damage; JPEG
		/// 2000 here.
		Decoded decompress(DicomFile& f, DcmDataset* ds, const DcmXfer& original)
		{
			const std::string& path = f.path;
			const PixelFormat& p = f.format;
			Decoded d;
			d.jpeg2000 = original.getXfer() == EXS_JPEG2000LosslessOnly || original.getXfer() == EXS_JPEG2000;
			d.ycbcrLabelledRgb = (original.getXfer() == EXS_JPEGProcess1 || original.getXfer() == EXS_JPEGProcess2_4) && p.samples == 3 &&
			                             p.bitsAllocated == 8 && readText(ds, DCM_PhotometricInterpretation) == "RGB"
			                         ? jpegYcbcrLabelledRgb(ds)
			                         : std::string();
			if (d.jpeg2000)
				d.j2k = jpeg2000Frames(ds, p, f.frames, path);
			else if (original.isEncapsulated() && !DcmCodecList::canChangeCoding(original.getXfer(), EXS_LittleEndianExplicit))
				fail(path, fmt::format("the transfer syntax {} ({}) is not supported: no codec to decode it is registered",
				                       original.getXferName(), original.getXferID()));
			else
			{
				if (original.getXfer() == EXS_JPEGLSLossless || original.getXfer() == EXS_JPEGLSLossy)
					decodeFirstJpegLsFrameAlone(ds, p, path);
				if (f.frames <= kFramesDecodedAtOnce || !decodeInBatches(f, ds, original))
					decodeInPlace(ds, original, p, f.frames, 0, path);
			}
			return d;
		}

		/// Which of the allocated bits hold the value, of what sign, in what colour model: as decoded.
		void readStoredBits(DicomFile& f, DcmDataset* ds, const DcmXfer& original, const Decoded& decoded)
		{
			const std::string& path = f.path;
			PixelFormat& p = f.format;
			// Decoders set the colour model they give (JPEG's YBR as RGB).
			p.bitsStored = readInteger(ds, DCM_BitsStored, p.bitsAllocated, path);
			const int highBit = readInteger(ds, DCM_HighBit, p.bitsStored - 1, path);
			const int representation = readInteger(ds, DCM_PixelRepresentation, 0, path);
			if (representation != 0 && representation != 1)
				fail(path,
				     fmt::format("its PixelRepresentation {} is neither 0 (unsigned values) nor 1 (two's complement)", representation));
			p.isSigned = representation == 1;
			p.planar = readInteger(ds, DCM_PlanarConfiguration, 0, path) == 1;
			p.photometric = readText(ds, DCM_PhotometricInterpretation);
			if (decoded.jpeg2000)
			{
				// The decoder gives the samples of each pixel together, its colour components turned back into RGB.
				p.planar = false;
				if (p.photometric == "YBR_RCT" || p.photometric == "YBR_ICT")
					p.photometric = "RGB";
			}
			if (p.bitsAllocated == 1)
				p.isSigned = false; // a mask's samples are 0 and 1
			// The stored bits end at the high bit, which writers of old put above bits of other use (overlays): those
			// are no part of the value. Uncompressed and RLE data keep the bits where the file has them; JPEG's
			// decoders give the stored bits from bit 0.
			const bool bitsAsStored = !original.isEncapsulated() || original.getXfer() == EXS_RLELossless;
			if (p.bitsStored < 1 || highBit < p.bitsStored - 1 || highBit >= p.bitsAllocated)
				fail(path,
				     fmt::format("{} bits stored with high bit {} do not fit {} allocated bits", p.bitsStored, highBit, p.bitsAllocated));
			if (!bitsAsStored && highBit != p.bitsStored - 1)
				fail(path, fmt::format("its high bit {} is not that of its {} bits stored, which its {} data give from bit 0", highBit,
				                       p.bitsStored, original.getXferName()));
			p.shift = highBit + 1 - p.bitsStored;
			if (decoded.jpeg2000 && decoded.j2k->precision() > p.bitsStored)
			{
				// Writers that declare fewer bits than they encode would have their values cut: they are read whole.
				QV_LOG_WARN(
				    kDicomCategory,
				    "DICOM '{}': its JPEG 2000 data hold samples of {} bits where its BitsStored says {}; they are read as the data "
				    "hold them",
				    path, decoded.j2k->precision(), p.bitsStored);
				p.bitsStored = decoded.j2k->precision();
			}
			if (decoded.jpeg2000 && decoded.j2k->isSigned() != p.isSigned)
			{
				// The codestream says how its samples are coded, as it says how wide they are: read by the attribute's
				// sign instead, a value would be another (-30 as 65506).
				QV_LOG_WARN(kDicomCategory,
				            "DICOM '{}': its JPEG 2000 data hold {} samples where its PixelRepresentation says {} ({}); they are read "
				            "as the data hold them",
				            path, decoded.j2k->isSigned() ? "signed" : "unsigned", p.isSigned ? 1 : 0,
				            p.isSigned ? "two's complement" : "unsigned");
				p.isSigned = decoded.j2k->isSigned();
			}
			const bool grey = p.samples == 1 && (p.photometric == "MONOCHROME1" || p.photometric == "MONOCHROME2");
			// Decoded YBR_FULL_422 data (RLE, or JPEG where the decoder keeps the colour model) hold every sample.
			p.ybr = p.samples == 3 && (p.photometric == "YBR_FULL" || p.photometric == "YBR_FULL_422");
			const bool colour = p.samples == 3 && p.photometric == "RGB";
			if (!decoded.ycbcrLabelledRgb.empty())
			{
				// Decoded as the label says, the samples are luminance and chrominance still: they are turned into RGB here.
				p.ybr = true;
				QV_LOG_WARN(
				    kDicomCategory,
				    "DICOM '{}': its JPEG data are YCbCr ({}) where its PhotometricInterpretation says RGB; they are read as YCbCr, "
				    "turned into RGB",
				    path, decoded.ycbcrLabelledRgb);
			}
			if (!grey && !colour && !p.ybr)
				fail(path, fmt::format("the photometric interpretation '{}' with {} samples per pixel is not supported",
				                       String::printable(p.photometric), p.samples));
			if (p.ybr && (p.bitsAllocated != 8 || p.isSigned))
				fail(path, fmt::format("its {} pixels of {} {} bits are not supported (unsigned 8-bit samples are)", p.photometric,
				                       p.isSigned ? "signed" : "unsigned", p.bitsAllocated));
			if (p.sharedChroma && p.planar)
				fail(path, "its YBR_FULL_422 pixels are stored plane by plane (PlanarConfiguration 1), where each pair of pixels holds its "
				           "samples");
			if (p.sharedChroma && p.columns % 2)
				fail(path, fmt::format("its YBR_FULL_422 pixels come in pairs along a row, which its {} columns do not give", p.columns));
			if (ds->tagExistsWithValue(DCM_ModalityLUTSequence))
				fail(path, "its Modality LUT Sequence, which maps stored values to intensities through a table, is not supported");
		}

		/// The pixel data, as decoded, counted against what the attributes declare: those decoded here are kept, in host
		/// order, and one bit a sample unpacked into a byte each; the others stay where they are until each frame is
		/// decoded into place.
		void readPixels(DicomFile& f, DcmDataset* ds, const DcmXfer& original, Decoded& decoded)
		{
			const std::string& path = f.path;
			PixelFormat& p = f.format;
			// Every size read from the file is checked against the pixel data actually present before use.
			const uint64_t needed = p.storedPerFrame() * uint64_t(f.frames);
			if (decoded.jpeg2000)
			{
				f.jpeg2000 = std::move(decoded.j2k);
				return;
			}
			if (p.bitsAllocated == 1)
			{
				const Uint8* bytes = nullptr;
				unsigned long count = 0;
				if (ds->findAndGetUint8Array(DCM_PixelData, bytes, &count).bad() || !bytes)
					fail(path, "its pixel data cannot be read");
				if (count < (needed + 7) / 8)
					fail(path, fmt::format("the file is cut short: its pixel data holds {} bytes where {} need {}", count,
					                       p.declared(f.frames), (needed + 7) / 8));
				// From here on a byte a sample, 0 or 1.
				f.decoded = ImageIo::unpackBits(bytes, needed);
				p.bitsAllocated = 8;
				return;
			}
			// Decoded a batch of frames at a time, every frame's bytes are there.
			if (!f.decoded.empty())
				return;
			DcmElement* element = nullptr;
			if (ds->findAndGetElement(DCM_PixelData, element).bad() || !element)
				fail(path, "its pixel data cannot be read");
			const uint64_t count = element->getLength() / uint64_t(p.bitsAllocated / 8);
			if (count < needed)
				fail(path, fmt::format("its pixel data holds {} values where {} rows, {} columns, {} samples and {} frames need {}", count,
				                       p.rows, p.columns, p.storedSamples(), f.frames, needed));
			// Decoded compressed data come in host order.
			f.highWordFirst = (original.isEncapsulated() ? gLocalByteOrder : original.getByteOrder()) == EBO_BigEndian;
		}

		/// What names the series and places its slices apart: UID, description, modality and the slice spacing the
		/// attributes give.
		void readSeriesAttributes(DicomFile& f, DcmDataset* ds)
		{
			const std::string& path = f.path;
			f.seriesUid = readText(ds, DCM_SeriesInstanceUID);
			f.seriesDescription = readText(ds, DCM_SeriesDescription);
			f.modality = modalityOf(readText(ds, DCM_Modality));
			DcmItem* shared = firstItem(ds, DCM_SharedFunctionalGroupsSequence);
			DcmItem* sharedMeasures = firstItem(shared, DCM_PixelMeasuresSequence);
			const std::pair<DcmItem*, DcmTagKey> sliceSpacings[] = {
			    {sharedMeasures, DCM_SpacingBetweenSlices}, {ds, DCM_SpacingBetweenSlices}, {ds, DCM_SliceThickness}};
			for (const auto& [item, tag] : sliceSpacings)
				if (!f.sliceSpacing)
				{
					f.sliceSpacing = readNumber(item, tag, path);
					f.sliceSpacingSource = DcmTag(tag).getTagName();
				}
		}

		/// Where each frame lies.
		void readFrameGeometries(DicomFile& f, DcmDataset* ds)
		{
			const std::string& path = f.path;
			DcmItem* shared = firstItem(ds, DCM_SharedFunctionalGroupsSequence);
			// Per-frame functional groups are one item a frame; a frame without its own position takes the one its
			// shared groups (or the data set) give, else it has no place among frames that have theirs.
			DcmSequenceOfItems* perFrameGroups = nullptr;
			if (ds->findAndGetSequence(DCM_PerFrameFunctionalGroupsSequence, perFrameGroups).good() && perFrameGroups &&
			    perFrameGroups->card() < static_cast<unsigned long>(f.frames))
				fail(path, fmt::format("its PerFrameFunctionalGroupsSequence holds {} item{} for {} frame{}", perFrameGroups->card(),
				                       perFrameGroups->card() == 1 ? "" : "s", f.frames, f.frames == 1 ? "" : "s"));
			const std::vector<DcmObject*> perFrameItems = itemsOf(perFrameGroups);
			std::vector<int> unplaced;
			int ownPositions = 0;
			for (int i = 0; i < f.frames; ++i)
			{
				DcmItem* perFrame = perFrameGroups ? static_cast<DcmItem*>(perFrameItems[size_t(i)]) : nullptr;
				f.geometry.push_back(frameGeometry(ds, perFrame, shared, path));
				if (readNumbers<3>(firstItem(perFrame, DCM_PlanePositionSequence), DCM_ImagePositionPatient, path))
					++ownPositions;
				else if (!f.geometry.back().position)
					unplaced.push_back(i + 1);
			}
			if (f.frames > 1 && ownPositions > 0 && !unplaced.empty())
				fail(path,
				     unplaced.size() == 1
				         ? fmt::format("its frame {} has no ImagePositionPatient (no PlanePositionSequence in its functional groups), so "
				                       "its place among the other frames is unknown",
				                       unplaced.front())
				         : fmt::format("its frames {} and {} more have no ImagePositionPatient (no PlanePositionSequence in their "
				                       "functional groups), so their places among the other frames are unknown",
				                       unplaced.front(), unplaced.size() - 1));
			f.perFramePositions = f.frames > 1 && ownPositions > 0;
			if (f.frames > 1 && !f.perFramePositions)
				placeGridFrames(f, ds);
			if (f.frames > 1 && !f.perFramePositions)
				f.frameTimes = frameTimes(ds, f.frames, path);
			if (perFrameGroups && f.frames > 1)
				f.segments = frameSegments(ds, perFrameItems, f.frames, path);
			if (isMosaic(ds))
				QV_LOG_WARN(kDicomCategory,
				            "DICOM '{}': it is a mosaic (its ImageType names MOSAIC): the slices it holds as tiles are read as one picture "
				            "of them, not as a volume",
				            path);
		}

		/// How the values of each frame map to intensities.
		void readRescale(DicomFile& f, DcmDataset* ds)
		{
			const std::string& path = f.path;
			const PixelFormat& p = f.format;
			// A dose grid's values are doses once multiplied by its scaling, after any rescale.
			if (const auto dose = readNumber(ds, DCM_DoseGridScaling, path))
				for (FrameGeometry& g : f.geometry)
				{
					g.slope *= *dose;
					g.intercept *= *dose;
					if (g.slope == 0.0 || !std::isfinite(g.slope) || !std::isfinite(g.intercept))
						fail(path, fmt::format("its DoseGridScaling {} gives no usable scale", *dose));
				}
			// A rescale maps grey values to intensities; colours are what they are.
			if (p.samples == 3)
			{
				const auto rescaled = std::find_if(f.geometry.begin(), f.geometry.end(),
				                                   [](const FrameGeometry& g) { return g.slope != 1.0 || g.intercept != 0.0; });
				if (rescaled != f.geometry.end())
					QV_LOG_WARN(
					    kDicomCategory,
					    "DICOM '{}': its rescale (slope {}, intercept {}) is not applied to its {} pixels, whose values are colours", path,
					    rescaled->slope, rescaled->intercept, p.photometric);
				for (FrameGeometry& g : f.geometry)
				{
					g.slope = 1.0;
					g.intercept = 0.0;
				}
			}
		}
	} // namespace

	DicomFile::DicomFile() = default;
	DicomFile::~DicomFile() = default;
	DicomFile::DicomFile(DicomFile&&) noexcept = default;
	DicomFile& DicomFile::operator=(DicomFile&&) noexcept = default;

	OpenedDicomFile openFile(const std::string& path)
	{
		setUpDcmtk();
		OpenedDicomFile f;
		f.path = path;
		f.read.add(path);
		try
		{
			// What is no regular file is never opened (a FIFO would hold the reader until a writer comes).
			f.opened.input = DicomInput::open(path);
		}
		catch (...)
		{
			checkUnchanged(f.read, path);
			throw;
		}
		return f;
	}

	DicomFile readFile(OpenedDicomFile opened, FileIdentity* identity)
	{
		DicomFile f;
		f.path = opened.path;
		f.read = std::move(opened.read);
		const std::string& path = f.path;
		try
		{
			const DcmtkFile about(path);
			HeldDcmtkWarnings dcmtkWarnings(path);
			f.file = loadDataSet(opened.opened, identity);
			DcmDataset* ds = f.file->getDataset();
			const DcmXfer original(ds->getOriginalXfer());
			readImageSize(f, ds, original);
			checkHeldPixelData(ds, f.format, f.frames, path);
			checkImageFitsMemory(ds, f.format, f.frames);
			Decoded decoded = decompress(f, ds, original);
			readStoredBits(f, ds, original, decoded);
			readPixels(f, ds, original, decoded);
			readSeriesAttributes(f, ds);
			readFrameGeometries(f, ds);
			readRescale(f, ds);
			dcmtkWarnings.tell(original.isEncapsulated());
		}
		catch (...)
		{
			checkUnchanged(f);
			throw;
		}
		// What DCMTK loads later (the pixel data) is read through the same descriptor, where the process holds few.
		opened.opened.input->keepOrLetGo();
		return f;
	}

	DicomFile readFile(const std::string& path, FileIdentity* identity)
	{
		OpenedDicomFile opened = openFile(path);
		walkElements(opened.opened);
		return readFile(std::move(opened), identity);
	}

	void checkUnchanged(const ImageIo::FilesRead& read, const std::string& path)
	{
		if (const std::optional<std::string> changed = read.changed())
			throw ImageIo::FileChanged(fmt::format("Cannot read DICOM '{}': {}", path, *changed));
	}

	void checkUnchanged(const DicomFile& f)
	{
		checkUnchanged(f.read, f.path);
	}

	std::vector<Slice> slicesOf(const DicomFile& f)
	{
		std::vector<Slice> slices;
		for (int i = 0; i < f.frames; ++i)
			slices.push_back({&f, i, f.geometry[size_t(i)], f.path, f.frames > 1 ? i + 1 : 0});
		return slices;
	}
} // namespace Quorvane::DicomReader
