// DICOM files, as the host reads them with DCMTK. What a file is read as is set against what its attributes declare,
// read again by DCMTK alone: every frame, of the declared rows, columns and samples, in a pixel type of the declared
// width and sign (or the floating-point type of rescaled values, or an integer type no wider holding whole rescaled
// values; bytes for one bit a sample), of the sizes the attributes tell before the file is read where they tell them. A
// folder holding the file alone reads as the file.
#include "FuzzSupport.h"

#include "host/imaging/SharedImageSet.h"
#include "host/imaging/io/Dicom.h"
#include "host/imaging/io/detail/DicomElementStream.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcistrmf.h>
#include <dcmtk/dcmdata/dctk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace
{
	long declared(DcmDataset* ds, const DcmTagKey& tag, long otherwise)
	{
		Uint16 value = 0;
		if (ds->findAndGetUint16(tag, value).good())
			return long(value);
		// Layout attributes written as text (an IS of Columns) are read as the number they hold.
		OFString text;
		return ds->findAndGetOFString(tag, text).good() && !text.empty() ? std::atol(text.c_str()) : otherwise;
	}

	/// Frames that their per-frame functional groups place, read as one volume, each lie where the file puts them: within
	/// a hundredth of the slice spacing of a slice of the volume.
	void checkFramePositions(DcmDataset* ds, const Quorvane::SharedImageSet& set)
	{
		if (set.size() != 1 || set.get(0)->descriptor().slices < 2)
			return;
		const Quorvane::SharedImage& volume = *set.get(0);
		const double tolerance = std::max(1e-3, 1e-2 * volume.descriptor().spacing.z()) * (1 + 1e-9);
		for (unsigned long f = 0; f < (unsigned long)volume.descriptor().slices; ++f)
		{
			DcmItem *frame = nullptr, *plane = nullptr;
			Eigen::Vector3d position;
			bool placed = ds->findAndGetSequenceItem(DCM_PerFrameFunctionalGroupsSequence, frame, long(f)).good() &&
			              frame->findAndGetSequenceItem(DCM_PlanePositionSequence, plane, 0).good();
			for (unsigned long i = 0; placed && i < 3; ++i)
				placed = plane->findAndGetFloat64(DCM_ImagePositionPatient, position[long(i)], i).good();
			if (!placed)
				return; // placed otherwise, by the shared groups or a dose grid's offsets
			double nearest = std::numeric_limits<double>::infinity();
			for (int z = 0; z < volume.descriptor().slices; ++z)
				nearest = std::min(nearest, (volume.pixelToWorld(Eigen::Vector3d(0, 0, z)) - position).norm());
			QV_FUZZ_CHECK(nearest <= tolerance + 1e-12 * position.norm(), "each frame lies where its per-frame position puts it");
		}
	}

	void checkAgainstAttributes(const std::string& path, const Quorvane::SharedImageSet& set)
	{
		using Quorvane::PixelType;
		DcmFileFormat file;
		const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
		QV_FUZZ_CHECK(fd >= 0, "a file read can be opened again");
		const Quorvane::ImageIo::DicomElementStream stream = Quorvane::ImageIo::walkDicomElements(fd);
		::close(fd);
		// Bytes after a data set read whole that begin no element of it are passed over: DCMTK is given the file without.
		std::string whole = path;
		if (stream.strayTail)
		{
			std::ifstream in(path, std::ios::binary);
			std::string bytes(size_t(stream.strayTail->dataSetEnd), '\0');
			in.read(bytes.data(), std::streamsize(bytes.size()));
			whole = path + ".whole";
			std::ofstream(whole, std::ios::binary | std::ios::trunc) << bytes;
		}
		const bool loaded = file.loadFile(whole.c_str()).good();
		if (whole != path)
			std::remove(whole.c_str());
		if (!loaded)
		{
			// A data set in explicit VR under the implicit transfer syntax is read as written, after the meta header.
			file.clear();
			QV_FUZZ_CHECK(stream.explicitUnderImplicit &&
			                  file.loadFile(path.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength, ERM_metaOnly).good(),
			              "a file read is one DCMTK loads");
			DcmInputFileStream in(path.c_str(), offile_off_t(stream.dataSetOffset));
			DcmDataset* ds = file.getDataset();
			ds->transferInit();
			const OFCondition read = ds->read(in, EXS_LittleEndianExplicit, EGL_noChange, DCM_MaxReadLength);
			ds->transferEnd();
			QV_FUZZ_CHECK(read.good(), "a file read is one DCMTK loads, in explicit VR where it is written so");
		}
		DcmDataset* ds = file.getDataset();
		const long rows = declared(ds, DCM_Rows, 0), columns = declared(ds, DCM_Columns, 0);
		const long samples = declared(ds, DCM_SamplesPerPixel, 1), bits = declared(ds, DCM_BitsAllocated, 0);
		const bool isSigned = declared(ds, DCM_PixelRepresentation, 0) == 1;
		OFString value;
		// Padded with blanks, or NUL bytes at its end; a value of padding alone is no value.
		std::string text = ds->findAndGetOFString(DCM_NumberOfFrames, value).good() ? std::string(value.data(), value.size()) : "";
		text.erase(text.find_last_not_of(std::string(" \0", 2)) + 1);
		const long frames = text.empty() ? 1 : std::atol(text.c_str());
		QV_FUZZ_CHECK(!ds->tagExistsWithValue(DCM_ModalityLUTSequence), "a Modality LUT Sequence is refused");

		long slices = 0;
		for (int i = 0; i < set.size(); ++i)
		{
			const Quorvane::ImageDescriptor& d = set.get(i)->descriptor();
			QV_FUZZ_CHECK(d.width == columns && d.height == rows, "each image has the declared rows and columns");
			QV_FUZZ_CHECK(d.channels == samples, "each pixel has the declared samples");
			slices += d.slices;
			// One bit a sample is read as bytes of 0 and 1.
			const bool whole = bits == 1    ? d.pixelType == PixelType::UByte
			                   : bits == 8  ? d.pixelType == (isSigned ? PixelType::Byte : PixelType::UByte)
			                   : bits == 16 ? d.pixelType == (isSigned ? PixelType::Short : PixelType::UShort)
			                                : d.pixelType == (isSigned ? PixelType::Int : PixelType::UInt);
			const bool rescaled = d.pixelType == (bits == 32 ? PixelType::Double : PixelType::Float);
			// A rescale of whole numbers gives values of an integer type no wider than the declared one.
			const bool wholeValues =
			    Quorvane::isIntegerPixelType(d.pixelType) && Quorvane::pixelTypeSize(d.pixelType) * 8 <= size_t(bits) && d.storesValues();
			QV_FUZZ_CHECK(whole || rescaled || wholeValues,
			              "the pixel type is the declared width and sign, that of rescaled values, or whole values no wider");
		}
		QV_FUZZ_CHECK(slices == frames, "every declared frame is read, and no other");
		checkFramePositions(ds, set);
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	// DCMTK's own records stay at their level: the reader learns of damaged JPEG data from them.
	static const bool ready = []
	{
		Quorvane::Fuzz::silenceLog();
		return true;
	}();
	(void)ready;
	const std::string path = Quorvane::Fuzz::writeScratchFile("input.dcm", data, size);
	const std::optional<Quorvane::ImageSizes> told = Quorvane::Dicom::headerSizes(path);
	const auto set = Quorvane::Dicom::loadFile(path);
	if (set)
	{
		checkAgainstAttributes(path, *set);
		QV_FUZZ_CHECK(!told || *told == Quorvane::ImageSizes::of(*set),
		              "the sizes the attributes tell before the file is read are those of the images read");
	}
	// A folder holding the file alone reads as the file: its one series, or a failure.
	const auto inFolder = Quorvane::Dicom::loadFolder(Quorvane::Fuzz::scratchFolder().string());
	QV_FUZZ_CHECK(bool(set) == !inFolder.empty(), "a folder holding a file alone reads if and only if the file does");
	if (set && !inFolder.empty())
	{
		QV_FUZZ_CHECK(inFolder.size() == 1 && inFolder.front()->size() == set->size(), "a folder of one file holds its images");
		for (int i = 0; i < set->size(); ++i)
			QV_FUZZ_CHECK(inFolder.front()->get(i)->descriptor().slices == set->get(i)->descriptor().slices &&
			                  inFolder.front()->get(i)->descriptor().pixelType == set->get(i)->descriptor().pixelType,
			              "a folder of one file holds its images");
	}
	return 0;
}
