#include "host/imaging/io/Dicom.h"

#include "host/files/Filesystem.h"
#include "host/core/Log.h"
#include "host/core/StringUtils.h"
#include "host/imaging/DataList.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/io/ImageIoUtils.h"
#include "host/imaging/io/detail/DicomElementStream.h"
#include "host/imaging/io/detail/DicomValues.h"
#include "host/imaging/io/detail/Jpeg2000Frames.h"
#include "host/imaging/io/detail/PackedBits.h"
#include "host/imaging/io/detail/SliceStack.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dccodec.h>
#include <dcmtk/dcmdata/dcistrmf.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpls/djdecode.h>
#include <dcmtk/oflog/oflog.h>
#include <dcmtk/oflog/spi/logevent.h>

#include <Eigen/Geometry>
#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <numeric>
#include <stdexcept>

namespace Quorvane
{
	namespace
	{
		const char* const kDicomCategory = "Imaging.Dicom";

		class DicomError : public std::runtime_error
		{
		public:
			using std::runtime_error::runtime_error;
		};

		/// Where the error records DCMTK logs on this thread are kept, while a DcmtkErrors lives.
		thread_local std::vector<std::string>* t_dcmtkErrors = nullptr;
		/// Where the warnings of DCMTK's JPEG decoder that mean damaged data are kept instead of logged, while a
		/// DcmtkErrors lives on this thread: the reader refuses such data naming them.
		thread_local std::vector<std::string>* t_jpegWarnings = nullptr;
		/// Set while the reader looks into a file on its own account: what DCMTK logs then is no news to the user.
		thread_local bool t_dcmtkQuiet = false;
		/// Where DCMTK's error records are held while a file is loaded: when the reader names why the file cannot be
		/// loaded they say nothing more; else they are logged after all.
		thread_local std::vector<std::string>* t_heldErrors = nullptr;
		/// Where the elements DCMTK reads in implicit VR from a data set its transfer syntax says is explicit are
		/// counted instead of warned of one by one, while a file is loaded.
		thread_local int* t_implicitElements = nullptr;
		/// The file DCMTK reads on this thread, which its log records are about.
		thread_local const std::string* t_dcmtkFile = nullptr;
		/// Where DCMTK's warnings are held while a file is read: what they say is told in our words once the file is
		/// read (or not at all, where nothing is wrong), and a file that fails says why in one line.
		struct DcmtkWarning
		{
			std::string logger;
			std::string message;
		};
		thread_local std::vector<DcmtkWarning>* t_heldWarnings = nullptr;

		/// A record of DCMTK's as the user reads it: about the file it reads.
		std::string aboutFile(const std::string& message)
		{
			return t_dcmtkFile ? fmt::format("DICOM '{}': {}", *t_dcmtkFile, message) : message;
		}

		/// Whether a warning of the JPEG library means data it did not have and filled in: a scan that ends early, a
		/// code or marker that is not what the data need, a file without its end. Others (bytes between segments, an
		/// unknown JFIF revision, scan parameters it reads anyway) leave the image whole.
		bool jpegDamage(const std::string& warning)
		{
			return (String::startsWith(warning, "Corrupt JPEG data") && warning.find("extraneous bytes") == std::string::npos) ||
			       String::startsWith(warning, "Premature end of JPEG file") || String::startsWith(warning, "Inconsistent progression");
		}

		/// Keeps the error records DCMTK logs on this thread while it lives: DCMTK's decoders say why they fail only
		/// there (their result is a generic "cannot change representation").
		class DcmtkErrors
		{
		public:
			DcmtkErrors()
			{
				t_dcmtkErrors = &m_messages;
				t_jpegWarnings = &m_jpegWarnings;
			}
			~DcmtkErrors()
			{
				t_dcmtkErrors = nullptr;
				t_jpegWarnings = nullptr;
			}
			DcmtkErrors(const DcmtkErrors&) = delete;
			DcmtkErrors& operator=(const DcmtkErrors&) = delete;
			/// The last error DCMTK logged, or the text given.
			std::string last(const std::string& otherwise) const { return m_messages.empty() ? otherwise : m_messages.back(); }
			/// What the JPEG decoder warned of, its distinct messages joined.
			std::string jpegWarnings() const
			{
				std::vector<std::string> distinct;
				for (const std::string& w : m_jpegWarnings)
					if (std::find(distinct.begin(), distinct.end(), w) == distinct.end())
						distinct.push_back(w);
				return String::join(distinct, "; ");
			}
			void clearJpegWarnings() { m_jpegWarnings.clear(); }

		private:
			std::vector<std::string> m_messages;
			std::vector<std::string> m_jpegWarnings;
		};

		/// Hands DCMTK's own log records (warnings about damaged files and the like) to the host log under the
		/// reader's category, so that they reach the user where the reader's messages do and never the console
		/// directly. DCMTK's threshold stays its default (warnings), so its debug records are never even formatted.
		class HostLogAppender : public dcmtk::log4cplus::Appender
		{
		public:
			~HostLogAppender() override { destructorImpl(); }
			void close() override { closed = true; }

		protected:
			void append(const dcmtk::log4cplus::spi::InternalLoggingEvent& event) override
			{
				// The group length is ignored on every file (see setUpDcmtk); readFile says where it is wrong.
				if (t_dcmtkQuiet || event.getMessage() == "DcmMetaInfo: Ignoring Group Length of Meta Information Header")
					return;
				const dcmtk::log4cplus::LogLevel level = event.getLogLevel();
				if (t_heldErrors && level >= dcmtk::log4cplus::ERROR_LOG_LEVEL)
				{
					t_heldErrors->push_back(aboutFile(event.getMessage().c_str()));
					return;
				}
				if (t_implicitElements && event.getMessage().find("trying again with Implicit VR Little Endian") != std::string::npos)
				{
					++*t_implicitElements;
					return;
				}
				if (t_jpegWarnings && level == dcmtk::log4cplus::WARN_LOG_LEVEL && event.getLoggerName().rfind("dcmtk.dcmjpeg", 0) == 0 &&
				    jpegDamage(event.getMessage().c_str()))
				{
					t_jpegWarnings->push_back(event.getMessage().c_str());
					return;
				}
				if (t_heldWarnings && level == dcmtk::log4cplus::WARN_LOG_LEVEL)
				{
					t_heldWarnings->push_back({event.getLoggerName().c_str(), event.getMessage().c_str()});
					return;
				}
				if (t_dcmtkErrors && level >= dcmtk::log4cplus::ERROR_LOG_LEVEL)
					t_dcmtkErrors->push_back(event.getMessage().c_str());
				const int hostLevel = level >= dcmtk::log4cplus::ERROR_LOG_LEVEL   ? Log::Error
				                      : level >= dcmtk::log4cplus::WARN_LOG_LEVEL  ? Log::Warning
				                      : level >= dcmtk::log4cplus::INFO_LOG_LEVEL  ? Log::Info
				                      : level >= dcmtk::log4cplus::DEBUG_LOG_LEVEL ? Log::Debug
				                                                                   : Log::Trace;
				Log::log(hostLevel, kDicomCategory, aboutFile(event.getMessage().c_str()));
			}
		};

		/// Once per process, before DCMTK first runs: its log goes to the host log, and the decompression codecs
		/// are registered.
		void setUpDcmtk()
		{
			static std::once_flag once;
			std::call_once(once,
			               []
			               {
				               // Getting a logger runs DCMTK's default set-up (a console appender), which is then replaced.
				               OFLog::getLogger("dcmtk.dcmdata");
				               dcmtk::log4cplus::Logger root = dcmtk::log4cplus::Logger::getRoot();
				               root.removeAllAppenders();
				               root.addAppender(dcmtk::log4cplus::SharedAppenderPtr(new HostLogAppender()));
				               // Some writers store known attributes with the unknown VR (UN); read them by their dictionary
				               // VR, so that their numbers count rather than fail the file.
				               dcmEnableUnknownVRConversion.set(OFTrue);
				               // Some writers store the data set in implicit VR under an explicit transfer syntax (JPEG's among
				               // them); an element whose VR is no VR is read as implicit VR, as other readers do.
				               dcmAcceptUnexpectedImplicitEncoding.set(OFTrue);
				               // The meta header is its elements of group 2, as our own pass over the file takes it: a
				               // group length (0002,0000) that claims more would read the data set into the header.
				               dcmIgnoreFileMetaInformationGroupLength.set(OFTrue);
				               DcmRLEDecoderRegistration::registerCodecs();
				               DJDecoderRegistration::registerCodecs();
				               DJLSDecoderRegistration::registerCodecs();
				               // The codecs are DCMTK's to free, before its own statics go.
				               std::atexit(
				                   []
				                   {
					                   DJLSDecoderRegistration::cleanup();
					                   DJDecoderRegistration::cleanup();
					                   DcmRLEDecoderRegistration::cleanup();
				                   });
			               });
		}

		/// Tells of the warnings DCMTK gave while it read a file that reads: in our words, each once, where they mean
		/// something wrong with the file; not at all where they do not (they go to the log's debug records):
		/// encapsulated pixel data tagged OW, whose undefined length DCMTK takes for an odd one; a meta header without
		/// its group length, which is read as its elements anyway; and what the JPEG library says of data it decodes
		/// whole (scan parameters, bytes between segments). Others are passed on as DCMTK words them, naming the file.
		void tellDcmtkWarnings(const std::vector<DcmtkWarning>& warnings, bool encapsulated, const std::string& path)
		{
			std::vector<std::string> told;
			auto tell = [&](const std::string& message)
			{
				if (std::find(told.begin(), told.end(), message) != told.end())
					return;
				told.push_back(message);
				QV_LOG_WARN(kDicomCategory, "DICOM '{}': {}", path, message);
			};
			for (const DcmtkWarning& warning : warnings)
			{
				const std::string& w = warning.message;
				const bool pixelDataLength = w.find("element (7fe0,0010) is not a multiple of 2") != std::string::npos;
				// The JPEG library's warnings of damage refuse the file before this (jpegDamage).
				const bool harmless = (pixelDataLength && encapsulated) ||
				                      w == "DcmMetaInfo: No Group Length available in Meta Information Header" ||
				                      String::startsWith(warning.logger, "dcmtk.dcmjpeg");
				if (harmless)
				{
					QV_LOG_INFO(kDicomCategory, "DICOM '{}': {}", path, w);
					continue;
				}
				// "DcmItem: Length of element (7fe1,0010) is odd", and "... is not a multiple of 2 (VR=OW)" of the same.
				const size_t at = w.find("Length of element (");
				unsigned group = 0, number = 0;
				if (at != std::string::npos &&
				    (String::endsWith(w, ") is odd") || w.find(") is not a multiple of 2") != std::string::npos) &&
				    std::sscanf(w.c_str() + at, "Length of element (%4x,%4x)", &group, &number) == 2)
				{
					tell(fmt::format("its element {} has an odd length, which DICOM does not allow; it is read as its length says",
					                 DcmTag(Uint16(group), Uint16(number)).getXTag().toString().c_str()));
					continue;
				}
				tell(w);
			}
		}

		/// How the pixels of a file are stored.
		struct PixelFormat
		{
			int rows = 0;
			int columns = 0;
			int samples = 1;
			int bitsAllocated = 0;
			int bitsStored = 0;
			/// The bits below the stored ones (HighBit + 1 - BitsStored): stored bits need not start at bit 0.
			int shift = 0;
			bool isSigned = false;
			bool planar = false;
			std::string photometric;
			/// Luminance and chrominance (YBR_FULL), given as RGB.
			bool ybr = false;
			/// YBR_FULL_422 as stored uncompressed: each pair of pixels of a row holds two luminances, then the
			/// chrominances they share (two samples a pixel).
			bool sharedChroma = false;

			bool operator==(const PixelFormat& o) const
			{
				return rows == o.rows && columns == o.columns && samples == o.samples && bitsAllocated == o.bitsAllocated &&
				       bitsStored == o.bitsStored && shift == o.shift && isSigned == o.isSigned && planar == o.planar &&
				       photometric == o.photometric;
			}
			/// The samples of a frame as the image holds them.
			uint64_t elementsPerFrame() const { return uint64_t(rows) * uint64_t(columns) * uint64_t(samples); }
			/// The samples of a pixel as the pixel data hold them.
			int storedSamples() const { return sharedChroma ? 2 : samples; }
			/// The samples of a frame as the pixel data hold them.
			uint64_t storedPerFrame() const { return uint64_t(rows) * uint64_t(columns) * uint64_t(storedSamples()); }
			/// What the attributes declare, as messages name it.
			std::string declared(int frames) const
			{
				return fmt::format("{} rows, {} columns, {} sample{} of {} bit{} and {} frame{}", rows, columns, samples,
				                   samples == 1 ? "" : "s", bitsAllocated, bitsAllocated == 1 ? "" : "s", frames, frames == 1 ? "" : "s");
			}
			PixelType pixelType() const
			{
				if (bitsAllocated == 8)
					return isSigned ? PixelType::Byte : PixelType::UByte;
				if (bitsAllocated == 16)
					return isSigned ? PixelType::Short : PixelType::UShort;
				return isSigned ? PixelType::Int : PixelType::UInt;
			}
			/// The type of rescaled intensities: float holds every 8- and 16-bit value exactly, double every 32-bit one.
			PixelType rescaledPixelType() const { return bitsAllocated == 32 ? PixelType::Double : PixelType::Float; }
		};

		/// Where one frame lies and how its values map to intensities.
		struct FrameGeometry
		{
			std::optional<Eigen::Vector3d> position;
			std::optional<std::pair<Eigen::Vector3d, Eigen::Vector3d>> orientation; ///< row direction, column direction
			Eigen::Vector2d spacing = Eigen::Vector2d::Ones();                      ///< along x (columns), along y (rows)
			double slope = 1.0;
			double intercept = 0.0;
		};

		/// One 2-D frame waiting to be placed into an image.
		struct Slice
		{
			const void* pixels = nullptr;
			FrameGeometry geometry;
			/// The file it comes from, which messages name.
			std::string file;
			/// Its frame in a multi-frame file (from 1); 0 for a single-frame file.
			int frame = 0;
		};

		/// A loaded file with what is needed to build its images.
		struct DicomFile
		{
			std::string path;
			std::unique_ptr<DcmFileFormat> file;
			PixelFormat format;
			int frames = 1;
			std::string seriesUid;
			std::string seriesDescription;
			Data::Modality modality = Data::NA;
			std::optional<double> sliceSpacing;  ///< SpacingBetweenSlices, else SliceThickness
			std::string sliceSpacingSource;      ///< the attribute that gave it
			std::vector<FrameGeometry> geometry; ///< one per frame
			bool perFramePositions = false;      ///< frames placed one by one (functional groups or grid offsets)
			const void* pixels = nullptr;
			std::vector<uint32_t> wide;     ///< 32-bit pixel data, assembled from DCMTK's 16-bit words
			std::vector<uint8_t> decoded;   ///< pixel data decoded here (JPEG 2000), or unpacked from one bit a sample
			std::vector<double> frameTimes; ///< in seconds, where the file gives when its frames were taken
			std::vector<int> segments;      ///< the segment of each frame of a segmentation (ReferencedSegmentNumber)
		};

		[[noreturn]] void fail(const std::string& path, const std::string& what)
		{
			throw DicomError(fmt::format("Cannot read DICOM '{}': {}", path, what));
		}

		DcmItem* firstItem(DcmItem* parent, const DcmTagKey& sequence)
		{
			DcmItem* item = nullptr;
			if (parent && parent->findAndGetSequenceItem(sequence, item, 0).good())
				return item;
			return nullptr;
		}

		/// The text of a string element as the file holds it, read past any NUL byte in it (DCMTK's conversions stop
		/// there), without the blanks around it and the NUL bytes some writers pad with.
		std::string elementText(DcmElement* element)
		{
			OFString raw;
			element->getOFStringArray(raw, OFFalse);
			std::string text(raw.data(), raw.size());
			text.erase(text.find_last_not_of(std::string(" \0", 2)) + 1);
			return String::trim(text, " ");
		}

		/// The numbers of a decimal attribute, or nothing when it is absent or empty. A value that is present but
		/// does not hold `count` finite numbers (any number when count is 0) fails the file: a damaged geometry
		/// or rescale must not quietly give way to a default. Text values are read whole, each a decimal number (a
		/// comma that plainly stands for the decimal point is read so, with a warning); binary ones (FD, FL) as
		/// they are.
		std::optional<std::vector<double>> readNumberList(DcmItem* item, const DcmTagKey& tag, const std::string& path, unsigned long count)
		{
			DcmElement* element = nullptr;
			if (!item || item->findAndGetElement(tag, element).bad() || !element || element->getLength() == 0)
				return std::nullopt;
			const std::string name = DcmTag(tag).getTagName();
			auto numbers = [&](const char* kind)
			{
				return count == 1 ? fmt::format("a {} number", kind)
				       : count    ? fmt::format("{} {} numbers", count, kind)
				                  : fmt::format("{} numbers", kind);
			};
			if (!element->isaString())
			{
				const unsigned long n = count ? count : element->getVM();
				std::vector<double> v(n);
				bool valid = n > 0 && (count == 0 || element->getVM() == count);
				for (unsigned long i = 0; valid && i < n; ++i)
				{
					Float64 x = 0;
					valid = element->getFloat64(x, i).good() && std::isfinite(x);
					v[i] = x;
				}
				if (!valid)
				{
					OFString text;
					element->getOFStringArray(text);
					fail(path, fmt::format("its {} '{}' does not hold {}", name, String::printable(text.c_str(), 80), numbers("finite")));
				}
				return v;
			}

			const std::string text = elementText(element);
			if (text.empty())
				return std::nullopt; // padding alone
			// A damaged file can hold megabytes of any bytes here.
			const std::string shown = String::printable(text, 80);
			const std::vector<std::string> values = String::split(text, "\\", true);
			if (count && values.size() != count)
				fail(path, fmt::format("its {} '{}' does not hold {}", name, shown, numbers("finite")));
			std::vector<double> v;
			bool comma = false;
			for (const std::string& value : values)
			{
				using Kind = ImageIo::DecimalValue::Kind;
				const ImageIo::DecimalValue number = ImageIo::decimalValue(value);
				const std::string which = values.size() == 1 ? std::string() : fmt::format("'{}' ", String::printable(value, 40));
				if (number.kind == Kind::NotFinite)
					fail(path, fmt::format("its {} '{}' does not hold {}", name, shown, numbers("finite")));
				if (number.kind == Kind::AmbiguousComma)
					fail(path,
					     values.size() == 1
					         ? fmt::format("its {} '{}' is no decimal number: its comma may mark thousands or a decimal point", name, shown)
					         : fmt::format("its {} '{}' does not hold {}: {}may mark thousands or a decimal point", name, shown,
					                       numbers("decimal"), which));
				if (number.kind == Kind::None)
					fail(path, values.size() == 1
					               ? fmt::format("its {} '{}' is no decimal number", name, shown)
					               : fmt::format("its {} '{}' does not hold {}: {}is none", name, shown, numbers("decimal"), which));
				comma = comma || number.kind == Kind::CommaForPoint;
				v.push_back(number.value);
			}
			if (comma)
			{
				std::vector<std::string> read;
				for (double x : v)
					read.push_back(fmt::format("{}", x));
				QV_LOG_WARN(kDicomCategory, "DICOM '{}': its {} '{}' has a comma for a decimal point; it is read as {}", path, name, shown,
				            String::join(read, "\\"));
			}
			return v;
		}

		template <int N>
		std::optional<Eigen::Matrix<double, N, 1>> readNumbers(DcmItem* item, const DcmTagKey& tag, const std::string& path)
		{
			const auto v = readNumberList(item, tag, path, N);
			if (!v)
				return std::nullopt;
			return Eigen::Matrix<double, N, 1>(Eigen::Map<const Eigen::Matrix<double, N, 1>>(v->data()));
		}

		std::optional<double> readNumber(DcmItem* item, const DcmTagKey& tag, const std::string& path)
		{
			const auto v = readNumberList(item, tag, path, 1);
			return v ? std::optional<double>(v->front()) : std::nullopt;
		}

		/// NumberOfFrames, an integer string: an optional sign and digits, padded with spaces (or at its end, as some writers pad,
		/// NUL bytes), at most 12 characters. DCMTK's conversion wraps values beyond 32 bits and stops at the first
		/// character that is no digit ("1e3" gives 1), so the whole text is read here, past any NUL byte in it. Absent
		/// or empty, the file has one frame.
		int readFrameCount(DcmItem* ds, const std::string& path)
		{
			DcmElement* element = nullptr;
			if (ds->findAndGetElement(DCM_NumberOfFrames, element).bad() || !element || element->getLength() == 0)
				return 1;
			const std::string text = elementText(element);
			if (text.empty())
				return 1;
			const std::string shown = String::printable(text, 80);
			const std::optional<String::WholeNumber> value = String::wholeNumber(text);
			if (element->getLength() > 12 || !value)
				fail(path, fmt::format("its NumberOfFrames '{}' is not an integer string", shown));
			constexpr uint64_t most = std::numeric_limits<int32_t>::max();
			if (value->negative || value->magnitude < 1 || value->magnitude > most)
				fail(path, fmt::format("its NumberOfFrames '{}' is out of range: a file holds 1 to {} frames", shown, most));
			return int(value->magnitude);
		}

		/// An attribute of the image's layout (Rows, BitsStored, ...), binary as the format stores it; one written as
		/// text (an integer string, or a VR that converters chose) must be a whole number, not just begin with one.
		int readInteger(DcmItem* item, const DcmTagKey& tag, int fallback, const std::string& path)
		{
			DcmElement* element = nullptr;
			if (!item || item->findAndGetElement(tag, element).bad() || !element)
				return fallback;
			if (element->isaString())
			{
				const std::string text = elementText(element);
				if (text.empty())
					return fallback;
				const std::optional<String::WholeNumber> value = String::wholeNumber(text);
				constexpr uint64_t most = std::numeric_limits<int32_t>::max();
				if (!value || value->magnitude > most)
					fail(path, fmt::format("its {} '{}' is no integer", DcmTag(tag).getTagName(), String::printable(text, 80)));
				return value->negative ? -int(value->magnitude) : int(value->magnitude);
			}
			Uint16 u = 0;
			if (item->findAndGetUint16(tag, u).good())
				return u;
			Sint32 s = 0;
			if (item->findAndGetSint32(tag, s).good())
				return s;
			return fallback;
		}

		std::string readText(DcmItem* item, const DcmTagKey& tag)
		{
			OFString s;
			if (item && item->findAndGetOFString(tag, s).good())
				return String::trim(s.c_str());
			return {};
		}

		Data::Modality modalityOf(const std::string& text)
		{
			static const std::map<std::string, Data::Modality> modalities = {
			    {"CT", Data::CT},   {"MR", Data::MRI},  {"US", Data::ULTRASOUND}, {"PT", Data::PET},
			    {"NM", Data::NM},   {"CR", Data::XRAY}, {"DX", Data::XRAY},       {"XA", Data::XRAY},
			    {"RF", Data::XRAY}, {"MG", Data::XRAY}, {"OCT", Data::OCT},       {"OPT", Data::OCT}};
			const auto it = modalities.find(text);
			return it == modalities.end() ? Data::NA : it->second;
		}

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
		/// frame names one.
		std::vector<int> frameSegments(DcmSequenceOfItems* perFrameGroups, int frames)
		{
			std::vector<int> segments;
			for (int i = 0; i < frames; ++i)
			{
				Uint16 number = 0;
				DcmItem* identification =
				    firstItem(perFrameGroups->getItem(static_cast<unsigned long>(i)), DCM_SegmentIdentificationSequence);
				if (!identification || identification->findAndGetUint16(DCM_ReferencedSegmentNumber, number).bad())
					return {};
				segments.push_back(number);
			}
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

		/// The bytes an RLE segment decodes to, counted without decoding it. A control byte n of 0 to 127 copies the
		/// next n + 1 bytes, one of -1 to -127 repeats the next byte 1 - n times, -128 does nothing.
		uint64_t rleDecodedBytes(const uint8_t* data, size_t size)
		{
			uint64_t decoded = 0;
			for (size_t i = 0; i < size;)
			{
				const int n = int(int8_t(data[i++]));
				if (n >= 0)
				{
					const size_t copied = std::min(size - i, size_t(n) + 1);
					decoded += copied;
					i += copied;
				}
				else if (n != -128 && i < size)
				{
					decoded += uint64_t(1 - n);
					++i;
				}
			}
			return decoded;
		}

		/// Refuses RLE frames whose segments (one per byte of each sample) decode to fewer bytes than the pixels of a
		/// frame, as DCMTK would fill them in. `frames` are the frames' data, each with its 64-byte header (the
		/// number of segments and their offsets); a header DCMTK refuses is left to DCMTK to name.
		void checkRleFrames(const std::vector<std::vector<uint8_t>>& frames, const PixelFormat& p, const std::string& path)
		{
			const uint64_t needed = uint64_t(p.rows) * uint64_t(p.columns);
			const uint32_t expected = uint32_t(p.samples * p.bitsAllocated / 8);
			for (size_t f = 0; f < frames.size(); ++f)
			{
				const std::vector<uint8_t>& frame = frames[f];
				if (frame.size() < 64)
					fail(path, fmt::format("the file is cut short: frame {} of its RLE data holds {} bytes, less than its 64-byte header",
					                       f + 1, frame.size()));
				uint32_t header[16];
				std::memcpy(header, frame.data(), sizeof header);
				if (header[0] != expected)
					continue;
				// Each segment runs from its offset to the next one's (the last to the end of the frame): an offset into
				// the header, past the frame's end or before the one before it would give other bytes as pixels.
				auto segment = [&](uint32_t i)
				{ return fmt::format("segment {} of {} of frame {} of its RLE data", i + 1, expected, f + 1); };
				for (uint32_t i = 0; i < expected; ++i)
				{
					if (header[1 + i] < 64)
						fail(path, fmt::format("{} starts at byte {}, inside the 64-byte header", segment(i), header[1 + i]));
					if (header[1 + i] > frame.size())
						fail(path, fmt::format("{} starts at byte {}, past the end of the frame's {} bytes", segment(i), header[1 + i],
						                       frame.size()));
					if (i > 0 && header[1 + i] < header[i])
						fail(path, fmt::format("{} starts at byte {}, before segment {}, which starts at byte {}", segment(i),
						                       header[1 + i], i, header[i]));
				}
				for (uint32_t i = 0; i < expected; ++i)
				{
					const uint64_t start = header[1 + i], end = i + 1 < expected ? header[2 + i] : frame.size();
					const uint64_t decoded = rleDecodedBytes(frame.data() + start, size_t(end - start));
					if (decoded < needed)
						fail(path,
						     fmt::format("the file is cut short: segment {} of {} of frame {} of its RLE data decodes to {} bytes where "
						                 "{} rows and {} columns need {}",
						                 i + 1, expected, f + 1, decoded, p.rows, p.columns, needed));
				}
			}
		}

		/// How many frames the attributes declare, as messages say it.
		std::string framesDeclared(DcmDataset* ds, int frames)
		{
			return ds->tagExistsWithValue(DCM_NumberOfFrames) ? fmt::format("NumberOfFrames says {}", frames) : "it has no NumberOfFrames, so 1";
		}

		/// Uncompressed pixel data beyond the frames the attributes declare are not read; they are told of, since they
		/// often mean a NumberOfFrames that lost frames. `held` is at least what the frames need; the byte that pads
		/// data of odd length is no excess.
		void warnOfExcessPixelData(DcmDataset* ds, const PixelFormat& p, int frames, uint64_t held, const std::string& path)
		{
			if (p.bitsAllocated == 1)
			{
				// Frames of one bit a sample follow one another inside bytes: only the bytes beyond the last count.
				const uint64_t packed = (p.storedPerFrame() * uint64_t(frames) + 7) / 8;
				if (held > packed + packed % 2)
					QV_LOG_WARN(kDicomCategory, "DICOM '{}': its pixel data holds {} bytes, {} more than {} need ({}); they are not read",
					            path, held, held - packed, p.declared(frames), packed);
				return;
			}
			const uint64_t frameBytes = p.storedPerFrame() * uint64_t(p.bitsAllocated / 8);
			const uint64_t declared = frameBytes * uint64_t(frames);
			const uint64_t data = frameBytes % 2 == 1 && held % 2 == 0 && held % frameBytes == 1 ? held - 1 : held;
			if (data <= declared)
				return;
			if (data - declared < frameBytes)
			{
				QV_LOG_WARN(kDicomCategory, "DICOM '{}': its pixel data holds {} bytes, {} more than {} need ({}); they are not read", path,
				            data, data - declared, p.declared(frames), declared);
				return;
			}
			const uint64_t rest = data % frameBytes;
			QV_LOG_WARN(kDicomCategory, "DICOM '{}': its pixel data holds {} frames{} where {}; {} read", path, data / frameBytes,
			            rest ? fmt::format(" and {} bytes", rest) : "", framesDeclared(ds, frames),
			            frames == 1 ? std::string("the first is") : fmt::format("the first {} are", frames));
		}

		/// The bytes of the fragments of one frame of compressed data, read as the one stream they are.
		class FragmentStream
		{
		public:
			explicit FragmentStream(const std::vector<std::pair<const uint8_t*, size_t>>& parts) : m_parts(parts) {}
			std::optional<uint8_t> next()
			{
				while (m_part < m_parts.size() && m_at == m_parts[m_part].second)
				{
					++m_part;
					m_at = 0;
				}
				if (m_part == m_parts.size())
					return std::nullopt;
				return m_parts[m_part].first[m_at++];
			}
			std::optional<uint32_t> bigEndian16()
			{
				const auto high = next(), low = next();
				return high && low ? std::optional<uint32_t>(uint32_t(*high) << 8 | *low) : std::nullopt;
			}
			bool skip(size_t n)
			{
				for (; n > 0; --n)
					if (!next())
						return false;
				return true;
			}

		private:
			const std::vector<std::pair<const uint8_t*, size_t>>& m_parts;
			size_t m_part = 0;
			size_t m_at = 0;
		};

		/// What a JPEG image's frame header declares.
		struct JpegFrameHeader
		{
			uint32_t lines = 0;
			uint32_t columns = 0;
			uint32_t components = 0;
		};

		/// The frame header (SOF0 to SOF15) of the JPEG image that starts the stream, read through the segments before
		/// it; nothing where the stream is no JPEG image or ends or starts its scan before the header: the decoder
		/// names those.
		std::optional<JpegFrameHeader> jpegFrameHeader(FragmentStream in)
		{
			if (in.next() != uint8_t(0xff) || in.next() != uint8_t(0xd8))
				return std::nullopt;
			for (;;)
			{
				if (in.next() != uint8_t(0xff))
					return std::nullopt;
				std::optional<uint8_t> marker = in.next();
				while (marker == uint8_t(0xff)) // fill bytes
					marker = in.next();
				if (!marker || *marker == 0xd9 || *marker == 0xda)
					return std::nullopt;
				if (*marker == 0x01 || (*marker >= 0xd0 && *marker <= 0xd8))
					continue; // markers without a segment
				const std::optional<uint32_t> length = in.bigEndian16();
				if (!length || *length < 2)
					return std::nullopt;
				const bool frameHeader = *marker >= 0xc0 && *marker <= 0xcf && *marker != 0xc4 && *marker != 0xc8 && *marker != 0xcc;
				if (!frameHeader)
				{
					if (!in.skip(*length - 2))
						return std::nullopt;
					continue;
				}
				if (!in.next()) // the sample precision
					return std::nullopt;
				const std::optional<uint32_t> lines = in.bigEndian16();
				const std::optional<uint32_t> columns = in.bigEndian16();
				const std::optional<uint8_t> components = in.next();
				if (!lines || !columns || !components)
					return std::nullopt;
				return JpegFrameHeader{*lines, *columns, *components};
			}
		}

		/// Why a JPEG image's three components are YCbCr by the image itself, read through its segments up to its frame
		/// header: a JFIF header (APP0), which holds YCbCr alone; Adobe's marker (APP14) with its transform flag set (0,
		/// none, says RGB); or, without either, chrominance sampled more coarsely than luminance, which makes sense of
		/// YCbCr alone. Nothing where the image does not say so: the decoder then trusts the file's label.
		std::string jpegYcbcrReason(FragmentStream in)
		{
			if (in.next() != uint8_t(0xff) || in.next() != uint8_t(0xd8))
				return {};
			std::string reason;
			for (;;)
			{
				if (in.next() != uint8_t(0xff))
					return reason;
				std::optional<uint8_t> marker = in.next();
				while (marker == uint8_t(0xff))
					marker = in.next();
				if (!marker || *marker == 0xd9 || *marker == 0xda)
					return reason;
				if (*marker == 0x01 || (*marker >= 0xd0 && *marker <= 0xd8))
					continue;
				const std::optional<uint32_t> length = in.bigEndian16();
				if (!length || *length < 2)
					return reason;
				std::vector<uint8_t> segment;
				for (uint32_t i = 0; i + 2 < *length; ++i)
				{
					const std::optional<uint8_t> b = in.next();
					if (!b)
						return reason;
					if (segment.size() < 16)
						segment.push_back(*b);
				}
				const bool frameHeader = *marker >= 0xc0 && *marker <= 0xcf && *marker != 0xc4 && *marker != 0xc8 && *marker != 0xcc;
				if (frameHeader)
				{
					// Precision, lines, columns, components, then an identifier, sampling factors and table a component.
					if (reason.empty() && segment.size() >= 15 && segment[5] == 3 && segment[10] == segment[13] &&
					    segment[7] != segment[10])
						return "its chrominance is sampled more coarsely than its luminance, as only YCbCr's is";
					return reason;
				}
				if (*marker == 0xe0 && segment.size() >= 5 && std::memcmp(segment.data(), "JFIF\0", 5) == 0)
					reason = "its JFIF header says so";
				else if (*marker == 0xee && segment.size() >= 12 && std::memcmp(segment.data(), "Adobe", 5) == 0)
					return segment[11] == 0 ? std::string() : "Adobe's marker says so"; // Adobe's flag overrides the rest
			}
		}

		/// Why the JPEG data of a file labelled RGB are YCbCr by their own first image, as some writers make them (the
		/// decoder, trusting the label, would give luminance and chrominance as red, green and blue); empty where not.
		std::string jpegYcbcrLabelledRgb(DcmDataset* ds)
		{
			DcmElement* element = nullptr;
			auto* pixelData = ds->findAndGetElement(DCM_PixelData, element).good() ? dynamic_cast<DcmPixelData*>(element) : nullptr;
			DcmPixelSequence* sequence = nullptr;
			DcmPixelItem* item = nullptr;
			Uint8* bytes = nullptr;
			if (!pixelData || pixelData->getEncapsulatedRepresentation(DcmXfer(ds->getOriginalXfer()).getXfer(), nullptr, sequence).bad() ||
			    !sequence || sequence->getItem(item, 1).bad() || !item || item->getUint8Array(bytes).bad() || !bytes)
				return {};
			const std::vector<std::pair<const uint8_t*, size_t>> parts = {{bytes, item->getLength()}};
			return jpegYcbcrReason(FragmentStream(parts));
		}

		/// Sets the JPEG images of compressed data against the frames the attributes declare, before anything is
		/// decoded or allocated (the decoder takes memory for every declared frame first, then fills what the data
		/// give and leaves the rest zero): each image starts a fragment with its start-of-image marker, the frames are
		/// the first images, and each must have the declared rows, columns and samples. Images beyond the frames are
		/// not read, with a warning, as uncompressed data beyond them are. An image without its end-of-image marker,
		/// which the decoder cannot finish, is given one: if its data hold the whole image, it is read as it is;
		/// else the decoder warns of it and the file is refused.
		void checkJpegFrames(DcmDataset* ds, DcmPixelSequence* sequence, const PixelFormat& p, int frames, const std::string& path)
		{
			std::vector<std::vector<DcmPixelItem*>> images;
			for (unsigned long i = 1; i < sequence->card(); ++i) // the first item is the table of frame offsets
			{
				DcmPixelItem* item = nullptr;
				Uint8* bytes = nullptr;
				if (sequence->getItem(item, i).bad() || !item || item->getUint8Array(bytes).bad())
					return; // DCMTK names what it cannot read
				const bool starts = bytes && item->getLength() >= 2 && bytes[0] == 0xff && bytes[1] == 0xd8;
				if (images.empty() && !starts)
					return; // no JPEG data, which the decoder names
				if (starts)
					images.emplace_back();
				images.back().push_back(item);
			}
			if (images.size() < size_t(frames))
				fail(path, fmt::format("its JPEG data hold {} image{} where {}", images.size(), images.size() == 1 ? "" : "s",
				                       framesDeclared(ds, frames)));
			if (images.size() > size_t(frames))
				QV_LOG_WARN(kDicomCategory, "DICOM '{}': its JPEG data hold {} images where {}; {} read", path, images.size(),
				            framesDeclared(ds, frames), frames == 1 ? std::string("the first is") : fmt::format("the first {} are", frames));
			auto samples = [](uint32_t n) { return fmt::format("{} sample{}", n, n == 1 ? "" : "s"); };
			for (int f = 0; f < frames; ++f)
			{
				std::vector<std::pair<const uint8_t*, size_t>> parts;
				for (DcmPixelItem* item : images[size_t(f)])
				{
					Uint8* bytes = nullptr;
					item->getUint8Array(bytes);
					parts.emplace_back(bytes, item->getLength());
				}
				const std::optional<JpegFrameHeader> header = jpegFrameHeader(FragmentStream(parts));
				// Zero lines are given later in the data (a DNL marker), which the decoder refuses itself.
				if (header && header->lines != 0 &&
				    (header->lines != uint32_t(p.rows) || header->columns != uint32_t(p.columns) || header->components != uint32_t(p.samples)))
					fail(path, fmt::format("frame {} of its JPEG data is an image of {} rows, {} columns and {}, where its attributes declare {} "
					                       "rows, {} columns and {}",
					                       f + 1, header->lines, header->columns, samples(header->components), p.rows, p.columns,
					                       samples(uint32_t(p.samples))));

				// The end-of-image marker, possibly followed by the byte that pads data of odd length.
				DcmPixelItem* last = images[size_t(f)].back();
				Uint8* bytes = nullptr;
				last->getUint8Array(bytes);
				size_t n = last->getLength();
				auto endsImage = [&](size_t end) { return end >= 2 && bytes[end - 2] == 0xff && bytes[end - 1] == 0xd9; };
				if (endsImage(n) || (n >= 1 && bytes[n - 1] == 0 && endsImage(n - 1)))
					continue;
				// A trailing zero after anything but a marker's 0xff is the padding byte.
				if (n >= 2 && bytes[n - 1] == 0 && bytes[n - 2] != 0xff)
					--n;
				std::vector<Uint8> ended(bytes, bytes + n);
				ended.insert(ended.end(), {0xff, 0xd9});
				if (ended.size() % 2)
					ended.push_back(0);
				last->putUint8Array(ended.data(), Uint32(ended.size()));
			}
		}

		/// Where DCMTK's JPEG decoder, which looks for the sample precision in the frame header of a fragment before
		/// decoding it, would go round for ever: its search steps over the markers that stand alone (RSTn, SOI, EOI,
		/// the reserved FF 02 to FF BF, fill bytes) and the segments of the others, and stops at a frame header, at
		/// the first byte that begins no marker, or within 4 bytes of the fragment's end; but the marker TEM (FF 01)
		/// it takes without stepping on. The offset of the TEM it stops at; nothing when it gets through.
		std::optional<uint64_t> stallingMarker(const uint8_t* data, uint64_t size)
		{
			uint64_t at = 0;
			while (at + 4 < size)
			{
				const uint8_t first = data[at], second = data[at + 1];
				if (first != 0xff)
					return std::nullopt;
				if (second == 0x01)
					return at;
				const bool frameHeader = second >= 0xc0 && second <= 0xcf && second != 0xc4 && second != 0xc8 && second != 0xcc;
				if (frameHeader || second < 0x03)
					return std::nullopt;
				if (second <= 0xbf || (second >= 0xd0 && second <= 0xd9))
					at += 2;
				else if (second == 0xff)
					at += 1;
				else
					at += (uint64_t(data[at + 2]) << 8 | data[at + 3]) + 2;
			}
			return std::nullopt;
		}

		/// Refuses JPEG data on which the decoder would hang: every fragment is searched as the decoder may search it
		/// (each that begins a frame, and any the frames' table of offsets names), so none is searched as it is.
		void checkJpegMarkers(DcmPixelSequence* sequence, const std::string& path)
		{
			int frame = 0;
			uint64_t inFrame = 0;
			for (unsigned long i = 1; i < sequence->card(); ++i) // the first item is the table of frame offsets
			{
				DcmPixelItem* item = nullptr;
				Uint8* bytes = nullptr;
				if (sequence->getItem(item, i).bad() || !item || item->getUint8Array(bytes).bad() || !bytes)
					continue;
				const uint64_t size = item->getLength();
				if (size >= 2 && bytes[0] == 0xff && bytes[1] == 0xd8)
				{
					++frame;
					inFrame = 0;
				}
				if (const std::optional<uint64_t> at = stallingMarker(bytes, size))
					fail(path,
					     fmt::format("{} of its JPEG data cannot be decoded: its marker FF 01 at byte {}, before a frame header, stalls "
					                 "the decoder",
					                 frame ? fmt::format("frame {}", frame) : fmt::format("fragment {}", i), inFrame + *at));
				inFrame += size;
			}
		}

		/// Sets what the attributes declare against the pixel data the file holds, before anything is decoded or
		/// allocated: uncompressed data must hold every byte, RLE data expand a byte pair to at most 128 bytes (and
		/// their segments are counted where the frames are told apart: one fragment each, or all of a single frame),
		/// and fragments of compressed data have no place in an uncompressed transfer syntax. Data of other
		/// compressed syntaxes are left to their decoders.
		void checkHeldPixelData(DcmDataset* ds, const PixelFormat& p, int frames, const std::string& path)
		{
			uint64_t declared = p.bitsAllocated == 1 ? 1 : uint64_t(p.bitsAllocated / 8);
			for (uint64_t factor : {uint64_t(p.rows), uint64_t(p.columns), uint64_t(p.storedSamples()), uint64_t(frames)})
			{
				if (declared > UINT64_MAX / factor)
					fail(path, fmt::format("its image size is too large ({})", p.declared(frames)));
				declared *= factor;
			}
			if (p.bitsAllocated == 1) // bits, packed into bytes
				declared = (declared + 7) / 8;
			DcmElement* element = nullptr;
			auto* pixelData = ds->findAndGetElement(DCM_PixelData, element).good() ? dynamic_cast<DcmPixelData*>(element) : nullptr;
			if (!pixelData)
				return;
			const DcmXfer xfer(ds->getOriginalXfer());
			DcmPixelSequence* sequence = nullptr;
			if (pixelData->getEncapsulatedRepresentation(xfer.getXfer(), nullptr, sequence).bad() || !sequence)
			{
				const uint64_t held = pixelData->getLength(xfer.getXfer());
				if (held < declared)
					fail(path, fmt::format("the file is cut short: its pixel data holds {} bytes where {} need {}", held,
					                       p.declared(frames), declared));
				warnOfExcessPixelData(ds, p, frames, held, path);
				return;
			}
			if (!xfer.isEncapsulated())
				fail(path, fmt::format("its pixel data are fragments of compressed data, which its transfer syntax {} ({}) does not allow",
				                       xfer.getXferName(), xfer.getXferID()));
			if (xfer.getXfer() >= EXS_JPEGProcess1 && xfer.getXfer() <= EXS_JPEGProcess14SV1)
			{
				checkJpegFrames(ds, sequence, p, frames, path);
				checkJpegMarkers(sequence, path);
			}
			if (xfer.getXfer() != EXS_RLELossless)
				return;
			// The first item is the table of frame offsets, the others hold the data.
			std::vector<std::vector<uint8_t>> fragments;
			uint64_t held = 0;
			for (unsigned long i = 1; i < sequence->card(); ++i)
			{
				DcmPixelItem* item = nullptr;
				Uint8* bytes = nullptr;
				if (sequence->getItem(item, i).bad() || !item || item->getUint8Array(bytes).bad())
					return; // DCMTK names what it cannot read
				fragments.emplace_back(bytes, bytes + item->getLength());
				held += item->getLength();
			}
			if (held > UINT64_MAX / 64 || held * 64 < declared)
				fail(path, fmt::format("the file is cut short: its {} bytes of RLE data decode to at most {} bytes where {} need {}", held,
				                       held * 64, p.declared(frames), declared));
			if (frames == 1 && fragments.size() > 1)
			{
				for (size_t i = 1; i < fragments.size(); ++i)
					fragments[0].insert(fragments[0].end(), fragments[i].begin(), fragments[i].end());
				fragments.resize(1);
			}
			if (fragments.size() == size_t(frames))
				checkRleFrames(fragments, p, path);
		}

		/// The frames of JPEG 2000 pixel data, decoded here (DCMTK has no decoder for them), each codestream set against
		/// the declared rows, columns and samples before it is decoded.
		ImageIo::Jpeg2000Frames decodeJpeg2000(DcmDataset* ds, const PixelFormat& p, int frames, const std::string& path)
		{
			const DcmXfer xfer(ds->getOriginalXfer());
			DcmElement* element = nullptr;
			auto* pixelData = ds->findAndGetElement(DCM_PixelData, element).good() ? dynamic_cast<DcmPixelData*>(element) : nullptr;
			DcmPixelSequence* sequence = nullptr;
			if (!pixelData || pixelData->getEncapsulatedRepresentation(xfer.getXfer(), nullptr, sequence).bad() || !sequence)
				fail(path, fmt::format("its {} pixel data are not fragments of compressed data", xfer.getXferName()));
			std::vector<std::pair<const uint8_t*, size_t>> fragments;
			for (unsigned long i = 1; i < sequence->card(); ++i) // the first item is the table of frame offsets
			{
				DcmPixelItem* item = nullptr;
				Uint8* bytes = nullptr;
				if (sequence->getItem(item, i).bad() || !item || item->getUint8Array(bytes).bad())
					fail(path, fmt::format("fragment {} of its JPEG 2000 data cannot be read", i));
				fragments.emplace_back(bytes, bytes ? size_t(item->getLength()) : 0);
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
				ImageIo::Jpeg2000Frames decoded = ImageIo::decodeJpeg2000Frames(fragments, layout);
				if (decoded.extraImages > 0)
					QV_LOG_WARN(kDicomCategory, "DICOM '{}': its JPEG 2000 data hold {} images where {}; {} read", path,
					            size_t(frames) + decoded.extraImages, layout.framesDeclared,
					            frames == 1 ? std::string("the first is") : fmt::format("the first {} are", frames));
				return decoded;
			}
			catch (const std::runtime_error& e)
			{
				fail(path, e.what());
			}
		}

		/// An element as messages name it: its keyword where the dictionary knows it, and its tag.
		std::string elementName(DcmTag tag)
		{
			const std::string keyword = tag.getTagName();
			const std::string key = tag.getXTag().toString().c_str();
			return keyword.empty() || keyword == DcmTag_ERROR_TagName || keyword.rfind("Unknown", 0) == 0 ? key : keyword + " " + key;
		}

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
			struct Quiet
			{
				Quiet() { t_dcmtkQuiet = true; }
				~Quiet() { t_dcmtkQuiet = false; }
			} quiet;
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

		/// A file that holds no DICOM at all: empty, or without the DICOM signature and not even its first element
		/// read as a data set. A folder passes such files over.
		class NotDicom : public DicomError
		{
		public:
			using DicomError::DicomError;
		};

		/// A DICOM object that holds no image (a structure set, a report, a presentation state): a folder passes it over.
		class NoImage : public DicomError
		{
		public:
			using DicomError::DicomError;
		};

		/// What a folder knows a file by before its image is read: the series it belongs to and the kind of object.
		struct FileIdentity
		{
			std::string seriesUid;
			std::string seriesDescription;
			std::string sopClassUid;
		};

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
				                           path, !cut ? "its first element cannot be read: " + std::string(condition.text())
				                                 : String::startsWith(*cut, shortPrefix) ? cut->substr(shortPrefix.size()) : *cut));
			fail(path, cut.value_or(condition.text()));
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
				fail(path, fmt::format("the file is cut short: its {} claims {} bytes, {} remain of its data set as inflated",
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

		/// `identity`, when given, is set from what was read of the file, also when it fails.
		DicomFile readFile(const std::string& path, FileIdentity* identity = nullptr)
		{
			setUpDcmtk();
			DicomFile f;
			f.path = path;
			// DCMTK opens whatever it is given; a FIFO would hold it until a writer comes.
			if (const auto why = Filesystem::whyNotRegularFile(path))
				fail(path, *why);
			struct AboutFile
			{
				explicit AboutFile(const std::string& path) { t_dcmtkFile = &path; }
				~AboutFile() { t_dcmtkFile = nullptr; }
			} aboutFile(path);
			struct HeldWarnings
			{
				std::vector<DcmtkWarning> held;
				const std::string& path;
				explicit HeldWarnings(const std::string& path)
				    : path(path)
				{
					t_heldWarnings = &held;
				}
				// Of a file that fails, the reason says what matters: DCMTK's lines are for --verbose.
				~HeldWarnings()
				{
					t_heldWarnings = nullptr;
					for (const DcmtkWarning& w : held)
						QV_LOG_INFO(kDicomCategory, "DICOM '{}': {}", path, w.message);
				}
			} dcmtkWarnings(path);
			const std::optional<ImageIo::DicomElementStream> stream = checkElementStream(path);
			f.file = std::make_unique<DcmFileFormat>();
			int implicitElements = 0;
			std::vector<std::string> heldErrors;
			t_implicitElements = &implicitElements;
			t_heldErrors = &heldErrors;
			const OFCondition loaded = stream && stream->explicitUnderImplicit ? loadExplicitDataSet(*f.file, path, stream->dataSetOffset)
			                                                                   : f.file->loadFile(path.c_str());
			t_implicitElements = nullptr;
			t_heldErrors = nullptr;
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
				DcmDataset* read = f.file->getDataset();
				*identity = {shortText(read, DCM_SeriesInstanceUID), shortText(read, DCM_SeriesDescription), shortText(read, DCM_SOPClassUID)};
				// A DICOMDIR names its class in the meta header alone.
				if (identity->sopClassUid.empty())
					identity->sopClassUid = shortText(f.file->getMetaInfo(), DCM_MediaStorageSOPClassUID);
			}
			if (loaded.bad())
				failLoading(path, *f.file, loaded, heldErrors);
			for (const std::string& e : heldErrors)
				Log::log(Log::Error, kDicomCategory, e);
			DcmDataset* ds = f.file->getDataset();
			const DcmXfer original(ds->getOriginalXfer());
			if (implicitElements > 0)
				QV_LOG_WARN(kDicomCategory,
				            "DICOM '{}': {} of its elements are written in implicit VR where its transfer syntax {} says explicit VR; they are read "
				            "as written",
				            path, implicitElements, original.getXferName());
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

			// The sizes first: they are set against the pixel data the file holds before anything is decoded.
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
			checkHeldPixelData(ds, p, f.frames, path);

			const bool jpeg2000 = original.getXfer() == EXS_JPEG2000LosslessOnly || original.getXfer() == EXS_JPEG2000;
			const std::string ycbcrLabelledRgb = (original.getXfer() == EXS_JPEGProcess1 || original.getXfer() == EXS_JPEGProcess2_4) &&
			                                             p.samples == 3 && p.bitsAllocated == 8 &&
			                                             readText(ds, DCM_PhotometricInterpretation) == "RGB"
			                                         ? jpegYcbcrLabelledRgb(ds)
			                                         : std::string();
			ImageIo::Jpeg2000Frames j2k;
			if (jpeg2000)
				j2k = decodeJpeg2000(ds, p, f.frames, path);
			else if (original.isEncapsulated() && !DcmCodecList::canChangeCoding(original.getXfer(), EXS_LittleEndianExplicit))
				fail(path, fmt::format("the transfer syntax {} ({}) is not supported: no codec to decode it is registered",
				                       original.getXferName(), original.getXferID()));
			else
			{
				// Decoding all frames at once replaces the compressed data, which are kept to tell a damaged frame.
				std::unique_ptr<DcmPixelData> compressed;
				DcmElement* element = nullptr;
				if (f.frames > 1 && original.getXfer() >= EXS_JPEGProcess1 && original.getXfer() <= EXS_JPEGProcess14SV1 &&
				    ds->findAndGetElement(DCM_PixelData, element).good())
					if (auto* pixelData = dynamic_cast<DcmPixelData*>(element))
						compressed = std::make_unique<DcmPixelData>(*pixelData);
				DcmtkErrors errors;
				const OFCondition decoded = ds->chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
				if (decoded.bad() || !ds->canWriteXfer(EXS_LittleEndianExplicit))
					fail(path, fmt::format("its {} pixel data cannot be decoded: {}", original.getXferName(),
					                       errors.last(decoded.bad() ? decoded.text() : "DCMTK cannot give them uncompressed")));
				// The decoder fills what damaged data do not give, and only warns.
				if (const std::string damage = errors.jpegWarnings(); !damage.empty())
				{
					const int frame = f.frames == 1 ? 1 : compressed ? damagedJpegFrame(ds, *compressed, p, f.frames, errors) : 0;
					const std::string own = f.frames == 1 ? damage : errors.jpegWarnings();
					fail(path, fmt::format("the JPEG data of {} are damaged: {}", frame ? fmt::format("frame {}", frame) : "its frames",
					                       own.empty() ? damage : own));
				}
			}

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
			if (jpeg2000)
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
			if (jpeg2000 && j2k.precision > p.bitsStored)
			{
				// Writers that declare fewer bits than they encode would have their values cut: they are read whole.
				QV_LOG_WARN(
				    kDicomCategory,
				    "DICOM '{}': its JPEG 2000 data hold samples of {} bits where its BitsStored says {}; they are read as the data "
				    "hold them",
				    path, j2k.precision, p.bitsStored);
				p.bitsStored = j2k.precision;
			}
			const bool grey = p.samples == 1 && (p.photometric == "MONOCHROME1" || p.photometric == "MONOCHROME2");
			// Decoded YBR_FULL_422 data (RLE, or JPEG where the decoder keeps the colour model) hold every sample.
			p.ybr = p.samples == 3 && (p.photometric == "YBR_FULL" || p.photometric == "YBR_FULL_422");
			const bool colour = p.samples == 3 && p.photometric == "RGB";
			if (!ycbcrLabelledRgb.empty())
			{
				// Decoded as the label says, the samples are luminance and chrominance still: they are turned into RGB here.
				p.ybr = true;
				QV_LOG_WARN(
				    kDicomCategory,
				    "DICOM '{}': its JPEG data are YCbCr ({}) where its PhotometricInterpretation says RGB; they are read as YCbCr, "
				    "turned into RGB",
				    path, ycbcrLabelledRgb);
			}
			if (!grey && !colour && !p.ybr)
				fail(path, fmt::format("the photometric interpretation '{}' with {} samples per pixel is not supported", String::printable(p.photometric),
				                       p.samples));
			if (p.ybr && (p.bitsAllocated != 8 || p.isSigned))
				fail(path, fmt::format("its {} pixels of {} {} bits are not supported (unsigned 8-bit samples are)", p.photometric,
				                       p.isSigned ? "signed" : "unsigned", p.bitsAllocated));
			if (p.sharedChroma && p.planar)
				fail(path, "its YBR_FULL_422 pixels are stored plane by plane (PlanarConfiguration 1), where each pair of pixels holds its samples");
			if (p.sharedChroma && p.columns % 2)
				fail(path, fmt::format("its YBR_FULL_422 pixels come in pairs along a row, which its {} columns do not give", p.columns));
			if (ds->tagExistsWithValue(DCM_ModalityLUTSequence))
				fail(path, "its Modality LUT Sequence, which maps stored values to intensities through a table, is not supported");

			// Every size read from the file is checked against the pixel data actually present before use.
			const uint64_t needed = p.storedPerFrame() * uint64_t(f.frames);
			unsigned long count = 0;
			if (jpeg2000)
			{
				f.decoded = std::move(j2k.pixels);
				f.pixels = f.decoded.data();
				count = static_cast<unsigned long>(needed);
			}
			else if (p.bitsAllocated == 1)
			{
				const Uint8* bytes = nullptr;
				if (ds->findAndGetUint8Array(DCM_PixelData, bytes, &count).bad() || !bytes)
					fail(path, "its pixel data cannot be read");
				if (count < (needed + 7) / 8)
					fail(path, fmt::format("the file is cut short: its pixel data holds {} bytes where {} need {}", count,
					                       p.declared(f.frames), (needed + 7) / 8));
				// From here on a byte a sample, 0 or 1.
				f.decoded = ImageIo::unpackBits(bytes, needed);
				f.pixels = f.decoded.data();
				p.bitsAllocated = 8;
				count = static_cast<unsigned long>(needed);
			}
			else if (p.bitsAllocated == 8)
			{
				const Uint8* bytes = nullptr;
				if (ds->findAndGetUint8Array(DCM_PixelData, bytes, &count).bad() || !bytes)
					fail(path, "its pixel data cannot be read");
				f.pixels = bytes;
			}
			else
			{
				const Uint16* words = nullptr;
				if (ds->findAndGetUint16Array(DCM_PixelData, words, &count).bad() || !words)
					fail(path, "its pixel data cannot be read");
				f.pixels = words;
				if (p.bitsAllocated == 32)
					count /= 2;
			}
			if (count < needed)
				fail(path, fmt::format("its pixel data holds {} values where {} rows, {} columns, {} samples and {} frames need {}", count,
				                       p.rows, p.columns, p.storedSamples(), f.frames, needed));
			if (p.bitsAllocated == 32 && !jpeg2000)
			{
				// DCMTK holds the data as 16-bit words in host order, each value in two of them: the high word first
				// where the file's bytes were big endian. Decoded compressed data comes in host order.
				const auto* words = static_cast<const Uint16*>(f.pixels);
				const bool highFirst = (original.isEncapsulated() ? gLocalByteOrder : original.getByteOrder()) == EBO_BigEndian;
				f.wide.resize(needed);
				for (uint64_t i = 0; i < needed; ++i)
				{
					const uint32_t first = words[2 * i], second = words[2 * i + 1];
					f.wide[i] = highFirst ? first << 16 | second : second << 16 | first;
				}
				f.pixels = f.wide.data();
			}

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

			// Per-frame functional groups are one item a frame; a frame without its own position takes the one its
			// shared groups (or the data set) give, else it has no place among frames that have theirs.
			DcmSequenceOfItems* perFrameGroups = nullptr;
			if (ds->findAndGetSequence(DCM_PerFrameFunctionalGroupsSequence, perFrameGroups).good() && perFrameGroups &&
			    perFrameGroups->card() < static_cast<unsigned long>(f.frames))
				fail(path, fmt::format("its PerFrameFunctionalGroupsSequence holds {} item{} for {} frame{}", perFrameGroups->card(),
				                       perFrameGroups->card() == 1 ? "" : "s", f.frames, f.frames == 1 ? "" : "s"));
			std::vector<int> unplaced;
			int ownPositions = 0;
			for (int i = 0; i < f.frames; ++i)
			{
				DcmItem* perFrame = perFrameGroups ? perFrameGroups->getItem(static_cast<unsigned long>(i)) : nullptr;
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
				f.segments = frameSegments(perFrameGroups, f.frames);
			if (isMosaic(ds))
				QV_LOG_WARN(kDicomCategory,
				            "DICOM '{}': it is a mosaic (its ImageType names MOSAIC): the slices it holds as tiles are read as one picture "
				            "of them, not as a volume",
				            path);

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
			tellDcmtkWarnings(dcmtkWarnings.held, original.isEncapsulated(), path);
			dcmtkWarnings.held.clear();
			return f;
		}

		/// Copies one frame into place: bits outside the stored ones dropped, signed values sign-extended, planar
		/// colour interleaved; when rescaled, the values become intensities of type Real.
		template <typename Raw, typename Real>
		void decodeFrame(const Raw* in, const PixelFormat& p, void* out, bool rescaled, double slope, double intercept)
		{
			using Signed = std::make_signed_t<Raw>;
			const uint64_t pixels = uint64_t(p.rows) * uint64_t(p.columns);
			const uint32_t mask = p.bitsStored >= 32 ? 0xffffffffu : (1u << p.bitsStored) - 1u;
			const uint32_t signBit = 1u << (p.bitsStored - 1);
			auto stored = [&](uint64_t i, int c)
			{
				if (p.sharedChroma) // Y0 Y1 Cb Cr for each pair of pixels
					return uint32_t(in[(i / 2) * 4 + (c == 0 ? i % 2 : uint64_t(c) + 1)]) >> p.shift & mask;
				return uint32_t(in[p.planar ? uint64_t(c) * pixels + i : i * uint64_t(p.samples) + uint64_t(c)]) >> p.shift & mask;
			};
			for (uint64_t i = 0; i < pixels; ++i)
			{
				uint32_t rgb[3] = {};
				if (p.ybr)
				{
					// Full-range luminance and chrominance, turned to RGB as the colour model defines them; rounded, and
					// clipped to the 8 bits they are given in.
					const double y = stored(i, 0), cb = double(stored(i, 1)) - 128.0, cr = double(stored(i, 2)) - 128.0;
					const double values[3] = {y + 1.402 * cr, y - 0.114 * 1.772 / 0.587 * cb - 0.299 * 1.402 / 0.587 * cr, y + 1.772 * cb};
					for (int c = 0; c < 3; ++c)
						rgb[c] = uint32_t(std::clamp(std::floor(values[c] + 0.5), 0.0, 255.0));
				}
				for (int c = 0; c < p.samples; ++c)
				{
					const uint64_t to = i * uint64_t(p.samples) + uint64_t(c);
					const uint32_t bits = p.ybr ? rgb[c] : stored(i, c);
					const int64_t value = p.isSigned && (bits & signBit) ? int64_t(bits) - int64_t(mask) - 1 : int64_t(bits);
					if (rescaled)
						static_cast<Real*>(out)[to] = static_cast<Real>(double(value) * slope + intercept);
					else if (p.isSigned)
						static_cast<Signed*>(out)[to] = static_cast<Signed>(value);
					else
						static_cast<Raw*>(out)[to] = static_cast<Raw>(value);
				}
			}
		}

		/// `rescaled` writes values of the format's rescaledPixelType.
		void decodeInto(const DicomFile& f, const Slice& s, void* out, bool rescaled)
		{
			const FrameGeometry& g = s.geometry;
			if (f.format.bitsAllocated == 8)
				decodeFrame<uint8_t, float>(static_cast<const uint8_t*>(s.pixels), f.format, out, rescaled, g.slope, g.intercept);
			else if (f.format.bitsAllocated == 16)
				decodeFrame<uint16_t, float>(static_cast<const uint16_t*>(s.pixels), f.format, out, rescaled, g.slope, g.intercept);
			else
				decodeFrame<uint32_t, double>(static_cast<const uint32_t*>(s.pixels), f.format, out, rescaled, g.slope, g.intercept);
		}

		bool nearlyEqual(const Eigen::VectorXd& a, const Eigen::VectorXd& b, double tolerance)
		{
			return (a - b).cwiseAbs().maxCoeff() <= tolerance;
		}

		/// A slice as messages name it: "slice 'a.dcm'", or "frame 3" of a multi-frame file.
		std::string sliceName(const Slice& s)
		{
			return s.frame ? fmt::format("frame {}", s.frame) : fmt::format("slice '{}'", s.file);
		}

		std::string orientationText(const std::optional<std::pair<Eigen::Vector3d, Eigen::Vector3d>>& o)
		{
			if (!o)
				return "no ImageOrientationPatient";
			return fmt::format("rows along ({:g}, {:g}, {:g}) and columns along ({:g}, {:g}, {:g})", o->first.x(), o->first.y(),
			                   o->first.z(), o->second.x(), o->second.y(), o->second.z());
		}

		/// Stacks 2-D frames of one format into an image along the normal of their orientation. `format` gives the
		/// pixel layout; `reference` names the file or series in messages.
		std::unique_ptr<SharedImage> assemble(const DicomFile& format, std::vector<Slice> slices, const std::string& reference)
		{
			const PixelFormat& p = format.format;
			Eigen::Vector3d row = Eigen::Vector3d::UnitX(), column = Eigen::Vector3d::UnitY();
			if (const auto& o = slices.front().geometry.orientation)
			{
				row = o->first;
				column = o->second;
				if (row.norm() < 1e-6 || column.norm() < 1e-6 || std::abs(row.normalized().dot(column.normalized())) > 1e-3)
					fail(reference, "ImageOrientationPatient does not give two orthogonal directions");
				row.normalize();
				column.normalize();
			}
			const Eigen::Vector3d normal = row.cross(column);
			const Slice front = slices.front();
			for (const Slice& s : slices)
			{
				const auto& o = s.geometry.orientation;
				const bool sameOrientation =
				    o ? nearlyEqual(o->first.normalized(), row, 1e-4) && nearlyEqual(o->second.normalized(), column, 1e-4)
				      : !front.geometry.orientation;
				if (!sameOrientation)
					fail(reference, fmt::format("its slices differ in orientation: its {} has {}, its {} has {}", sliceName(s),
					                            orientationText(o), sliceName(front), orientationText(front.geometry.orientation)));
				if (!nearlyEqual(s.geometry.spacing, front.geometry.spacing, 1e-6 * std::max(1.0, s.geometry.spacing.maxCoeff())))
					fail(reference,
					     fmt::format("its slices differ in pixel spacing: its {} has PixelSpacing {:g}\\{:g}, its {} has {:g}\\{:g}",
					                 sliceName(s), s.geometry.spacing.y(), s.geometry.spacing.x(), sliceName(front),
					                 front.geometry.spacing.y(), front.geometry.spacing.x()));
			}
			const Eigen::Vector2d spacing = slices.front().geometry.spacing;

			double sliceSpacing = format.sliceSpacing.value_or(1.0);
			bool spacingFromPositions = false;
			// A slice without a position has no place among others: its InstanceNumber says an order, not where it
			// lies, and a guess would give the whole volume a geometry the files do not have. Alone it stands at the
			// origin, as a single image.
			const auto unplaced = [](const Slice& s) { return !s.geometry.position; };
			const auto firstUnplaced = std::find_if(slices.begin(), slices.end(), unplaced);
			if (slices.size() > 1 && firstUnplaced != slices.end())
			{
				const auto others = std::count_if(firstUnplaced + 1, slices.end(), unplaced);
				fail(reference, others == 0
				                    ? fmt::format("its slice '{}' has no ImagePositionPatient, so its place in the series is unknown",
				                                  firstUnplaced->file)
				                    : fmt::format("its slices '{}' and {} more have no ImagePositionPatient, so their places in the "
				                                  "series are unknown",
				                                  firstUnplaced->file, others));
			}
			if (firstUnplaced == slices.end())
			{
				std::vector<Eigen::Vector3d> positions;
				std::vector<std::string> names;
				for (const Slice& s : slices)
				{
					positions.push_back(*s.geometry.position);
					names.push_back(s.frame ? std::to_string(s.frame) : "'" + s.file + "'");
				}
				ImageIo::SliceStack stack;
				try
				{
					stack = ImageIo::stackSlices(positions, normal, front.frame ? "frame" : "slice", names);
				}
				catch (const std::invalid_argument& e)
				{
					fail(reference, e.what());
				}
				std::vector<Slice> stacked;
				for (size_t i : stack.order)
					stacked.push_back(slices[i]);
				slices = std::move(stacked);
				if (slices.size() > 1)
				{
					sliceSpacing = stack.spacing;
					spacingFromPositions = true;
				}
			}
			if (!spacingFromPositions && !(sliceSpacing > 0.0))
			{
				QV_LOG_WARN(kDicomCategory, "DICOM '{}': the slice spacing {} mm given by {} is not positive; 1 mm is assumed", reference,
				            sliceSpacing, format.sliceSpacingSource);
				sliceSpacing = 1.0;
			}

			const FrameGeometry& first = slices.front().geometry;
			const bool commonRescale =
			    std::all_of(slices.begin(), slices.end(),
			                [&](const Slice& s) { return s.geometry.slope == first.slope && s.geometry.intercept == first.intercept; });
			if (commonRescale && first.slope == 0.0)
				fail(reference, "its rescale slope is 0");

			ImageDescriptor d(commonRescale ? p.pixelType() : p.rescaledPixelType(), p.columns, p.rows, int(slices.size()), p.samples);
			d.setSpacing(Eigen::Vector3d(spacing.x(), spacing.y(), sliceSpacing));
			if (commonRescale)
			{
				// value = stored · slope + intercept = stored / scale − shift
				d.scale = 1.0 / first.slope;
				d.shift = -first.intercept;
			}
			if (!ImageIo::checkedByteSize(d))
				fail(reference, "its image size is too large");
			auto mem = MemImage::create(d);
			const uint64_t planeBytes = p.elementsPerFrame() * d.typeSize();
			for (size_t z = 0; z < slices.size(); ++z)
				decodeInto(format, slices[z], static_cast<uint8_t*>(mem->data()) + z * planeBytes, !commonRescale);

			auto image = std::make_unique<SharedImage>(std::move(mem));
			Eigen::Matrix3d axes;
			axes << row, column, normal;
			const Eigen::Vector3d origin = first.position.value_or(Eigen::Vector3d::Zero());
			const Eigen::Vector3d halfExtent = 0.5 * (d.dimensions().cast<double>() - Eigen::Vector3d::Ones()).cwiseProduct(d.spacing);
			Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
			toWorld.topLeftCorner<3, 3>() = axes;
			toWorld.topRightCorner<3, 1>() = origin + axes * halfExtent;
			if (!toWorld.allFinite())
				fail(reference, "its position and spacing place pixels beyond the range of finite coordinates");
			image->setMatrixToWorld(toWorld);
			image->setModality(format.modality);
			return image;
		}

		std::vector<Slice> slicesOf(const DicomFile& f)
		{
			std::vector<Slice> slices;
			const uint64_t frameBytes = f.format.storedPerFrame() * uint64_t(f.format.bitsAllocated / 8);
			for (int i = 0; i < f.frames; ++i)
				slices.push_back({static_cast<const uint8_t*>(f.pixels) + uint64_t(i) * frameBytes, f.geometry[size_t(i)], f.path, f.frames > 1 ? i + 1 : 0});
			return slices;
		}

		/// Places frames that have no places of their own one after the other along the normal of their plane, from
		/// the position they share, by the file's slice spacing (1 mm where it gives none).
		void placeInStack(const DicomFile& f, std::vector<Slice>& slices)
		{
			const FrameGeometry& first = slices.front().geometry;
			double spacing = f.sliceSpacing.value_or(1.0);
			if (!(spacing > 0.0))
			{
				QV_LOG_WARN(kDicomCategory, "DICOM '{}': the slice spacing {} mm given by {} is not positive; 1 mm is assumed", f.path,
				            spacing, f.sliceSpacingSource);
				spacing = 1.0;
			}
			// An orientation that gives no plane is refused when the frames are stacked.
			const Eigen::Vector3d normal =
			    first.orientation ? Eigen::Vector3d(first.orientation->first.normalized().cross(first.orientation->second.normalized()))
			                      : Eigen::Vector3d::UnitZ();
			const Eigen::Vector3d origin = first.position.value_or(Eigen::Vector3d::Zero());
			for (size_t k = 0; k < slices.size(); ++k)
				slices[k].geometry.position = origin + double(k) * spacing * normal;
		}

		/// The images of a file: one of all its frames, stacked by their places (or one after the other where they have
		/// none); a 2-D image a frame where the file gives their times; of a segmentation of several segments, an image
		/// of each segment's frames, in the order of the segments' numbers.
		std::unique_ptr<SharedImageSet> imagesOf(const DicomFile& f)
		{
			auto set = std::make_unique<SharedImageSet>();
			set->setName(Filesystem::Path(f.path).baseName());
			std::vector<Slice> slices = slicesOf(f);
			if (!f.frameTimes.empty())
				for (size_t i = 0; i < slices.size(); ++i)
				{
					set->add(std::shared_ptr<SharedImage>(assemble(f, {slices[i]}, f.path)));
					set->setTimestamp(f.frameTimes[i], int(i));
				}
			else
			{
				if (f.frames > 1 && !f.perFramePositions)
					placeInStack(f, slices);
				std::vector<int> segments = f.segments;
				std::sort(segments.begin(), segments.end());
				segments.erase(std::unique(segments.begin(), segments.end()), segments.end());
				if (segments.size() < 2)
					set->add(std::shared_ptr<SharedImage>(assemble(f, std::move(slices), f.path)));
				else
					for (int segment : segments)
					{
						std::vector<Slice> own;
						for (size_t i = 0; i < slices.size(); ++i)
							if (f.segments[i] == segment)
								own.push_back(slices[i]);
						try
						{
							set->add(std::shared_ptr<SharedImage>(assemble(f, std::move(own), f.path)));
						}
						catch (const DicomError& e)
						{
							throw DicomError(fmt::format("{} (the frames of its segment {})", e.what(), segment));
						}
					}
			}
			set->setModality(f.modality);
			return set;
		}

		void report(const std::string& message, std::string* error)
		{
			QV_LOG_ERROR(kDicomCategory, "{}", message);
			if (error)
				*error = message;
		}

		// What loadFolder records of a set's series, in the set's free-form properties (which no file keeps).
		const char* const kSeriesUid = "dicomSeriesUid";
		const char* const kSeriesDescription = "dicomSeriesDescription";
		const char* const kSeriesSlices = "dicomSeriesSlices";
		const char* const kSeriesFile = "dicomSeriesFile";
		/// The series of the same folder that could not be read, each as seriesText says it and why.
		const char* const kSeriesNotRead = "dicomSeriesNotRead";

		void record(SharedImageSet& set, const Dicom::Series& series, const std::vector<std::string>& notRead)
		{
			Properties& p = set.properties();
			p.setParam(kSeriesUid, series.uid);
			p.setParam(kSeriesDescription, series.description);
			p.setParam(kSeriesSlices, series.slices);
			p.setParam(kSeriesFile, series.file);
			p.setParam(kSeriesNotRead, notRead);
		}

		/// A series as messages name it: "series 1.2.3 "CT abdomen" of 10 slices", "series 1.2.4 of 3 frames in
		/// 'cine.dcm'"; `unit` counts the files of a series of single files.
		std::string seriesText(const Dicom::Series& series, const char* unit = "slice")
		{
			std::string text = series.uid.empty() ? "a series without UID" : "series " + String::printable(series.uid, 80);
			if (!series.description.empty())
				text += " \"" + String::printable(series.description, 64) + "\"";
			if (series.file.empty())
				text += fmt::format(" of {} {}{}", series.slices, unit, series.slices == 1 ? "" : "s");
			else
				text += fmt::format(" of {} frames in '{}'", series.slices, Filesystem::Path(series.file).filename());
			return text;
		}

		/// The folder's own name, also for "." or "scans/": what the user calls it.
		std::string folderName(const std::string& path)
		{
			std::string name = Filesystem::Path(path).filename();
			if (name.empty() || name == "." || name == "..")
				name = Filesystem::Path(path).makeAbsolute().filename();
			return name;
		}

		bool isCandidate(const Filesystem::Path& path)
		{
			return path.isFile() && (String::toLower(path.extension()) == "dcm" || Dicom::hasSignature(path.str()));
		}

		/// "a, b and c", up to a line's worth of them.
		std::string listed(const std::vector<std::string>& items)
		{
			constexpr size_t shown = 8;
			std::string text;
			for (size_t i = 0; i < items.size() && i < shown; ++i)
			{
				if (i > 0)
					text += i + 1 == items.size() ? " and " : ", ";
				text += items[i];
			}
			if (items.size() > shown)
				text += fmt::format(" and {} more", items.size() - shown);
			return text;
		}

		/// "'a', 'b' and 'c'" of file names.
		std::string quotedNames(const std::vector<std::string>& names)
		{
			std::vector<std::string> quoted;
			for (const std::string& name : names)
				quoted.push_back("'" + String::printable(name, 80) + "'");
			return listed(quoted);
		}

		/// What kind of DICOM object a SOP class makes: "RT Structure Set Storage".
		std::string objectKind(const std::string& sopClassUid)
		{
			if (const char* name = dcmFindNameOfUID(sopClassUid.c_str(), nullptr))
				return name;
			return sopClassUid.empty() ? std::string("no SOPClassUID") : "SOP class " + String::printable(sopClassUid, 80);
		}

		/// A reader's message said after the series it fails: without "Cannot read DICOM '<folder>': " where it is the
		/// folder's (the series cannot be stacked), else naming the file it is about.
		std::string reasonOf(const std::string& message, const std::string& folder)
		{
			const std::string prefix = "Cannot read DICOM ", own = prefix + "'" + folder + "': ";
			if (String::startsWith(message, own))
				return message.substr(own.size());
			return String::startsWith(message, prefix) ? message.substr(prefix.size()) : message;
		}

		/// One series of a folder: single-frame files to stack, or a multi-frame file by itself.
		struct FolderSeries
		{
			Dicom::Series series;
			std::vector<const DicomFile*> slices;
			const DicomFile* multiFrame = nullptr;
			/// Files of the series that could not be read: each path and the reader's message.
			std::vector<std::pair<std::string, std::string>> failed;
			std::unique_ptr<SharedImageSet> set;
			/// Why the series cannot be read, as the reader says it (naming a file, or the folder).
			std::string error;
		};

		/// The image set of a series of single-frame files: one pixel format, one frame of reference, one stack.
		std::unique_ptr<SharedImageSet> stackSeries(const FolderSeries& series, const std::string& folder)
		{
			if (!series.failed.empty())
				throw DicomError(series.failed.size() == 1 ? series.failed.front().second
				                                           : fmt::format("{} (and {} more of its files cannot be read)",
				                                                         series.failed.front().second, series.failed.size() - 1));
			const DicomFile& front = *series.slices.front();
			const std::string uid = String::printable(series.series.uid, 80);
			std::string frame;
			const DicomFile* framed = nullptr;
			std::vector<Slice> slices;
			for (const DicomFile* f : series.slices)
			{
				if (!(f->format == front.format))
					fail(f->path, fmt::format("its size or pixel format differs from the other slices of series '{}'", uid));
				// Positions in two frames of reference are in two coordinate systems: no one volume holds both. A
				// slice that names none is taken to share the others'.
				if (const std::string own = readText(f->file->getDataset(), DCM_FrameOfReferenceUID); !own.empty())
				{
					if (!framed)
						framed = f, frame = own;
					else if (own != frame)
						fail(folder,
						     fmt::format("its slices lie in different frames of reference (FrameOfReferenceUID): its slice '{}' in {}, "
						                 "its slice '{}' in {}, so that their positions do not place them in one volume",
						                 framed->path, String::printable(frame, 80), f->path, String::printable(own, 80)));
				}
				slices.push_back(slicesOf(*f).front());
			}
			auto set = std::make_unique<SharedImageSet>();
			set->setName(series.series.uid.empty() ? folderName(folder) : series.series.uid);
			set->add(std::shared_ptr<SharedImage>(assemble(front, std::move(slices), folder)));
			set->setModality(front.modality);
			return set;
		}
	} // namespace

	bool Dicom::hasSignature(const std::string& path)
	{
		const Filesystem::File file(path);
		if (!file.exists() || file.size() < 133)
			return false;
		std::ifstream in(path, std::ios::binary);
		char prefix[4] = {};
		in.seekg(128);
		return in.read(prefix, 4) && std::memcmp(prefix, "DICM", 4) == 0;
	}

	std::optional<Dicom::Series> Dicom::seriesOf(const SharedImageSet& set)
	{
		const Properties& p = set.properties();
		Series series;
		if (!p.param(kSeriesUid, series.uid) || !p.param(kSeriesSlices, series.slices))
			return std::nullopt;
		p.param(kSeriesDescription, series.description);
		p.param(kSeriesFile, series.file);
		return series;
	}

	std::vector<std::string> Dicom::seriesNotRead(const DataList& data)
	{
		std::vector<std::string> notRead;
		for (const Data* datum : data)
			if (const auto* set = dynamic_cast<const SharedImageSet*>(datum); set && seriesOf(*set))
			{
				set->properties().param(kSeriesNotRead, notRead);
				break;
			}
		return notRead;
	}

	std::string Dicom::severalSeriesRefusal(const std::string& path, const DataList& data)
	{
		if (data.empty() || !Filesystem::Path(path).isDirectory())
			return {};
		std::vector<std::string> listed;
		bool multiFrame = false;
		for (int i = 0; i < data.size(); ++i)
		{
			const auto* set = dynamic_cast<const SharedImageSet*>(data.get(i));
			const std::optional<Series> series = set ? seriesOf(*set) : std::nullopt;
			if (!series)
				return {};
			multiFrame = multiFrame || !series->file.empty();
			// Numbered as --select counts them.
			listed.push_back(fmt::format("{}: {}", i + 1, seriesText(*series)));
		}
		const std::vector<std::string> notRead = seriesNotRead(data);
		const size_t total = listed.size() + notRead.size();
		if (total < 2)
			return {};
		// A single file of a stack is one slice: the folder of the series alone is the way to give it.
		return fmt::format("'{}' holds {} DICOM series, where one image is expected: {}{}; give one series as a folder holding its files "
		                   "alone{} (one file of a series of slices reads as that slice alone), or {} written alone by convert --select {}",
		                   path, total, String::join(listed, ", "), notRead.empty() ? "" : "; " + String::join(notRead, "; "),
		                   multiFrame ? ", or a multi-frame file by itself" : "",
		                   listed.size() == 1 ? "the one that can be read" : "the N-th",
		                   listed.size() == 1 ? std::string("1") : fmt::format("N (N from 1 to {})", listed.size()));
	}

	std::unique_ptr<SharedImageSet> Dicom::loadFile(const std::string& path, std::string* error)
	{
		try
		{
			return imagesOf(readFile(path));
		}
		catch (const std::exception& e)
		{
			report(e.what(), error);
		}
		return nullptr;
	}

	std::vector<std::unique_ptr<SharedImageSet>> Dicom::loadFolder(const std::string& path, std::string* error)
	{
		try
		{
			if (!Filesystem::Path(path).isDirectory())
				fail(path, "it is no folder");
			// Each file read, then grouped by series: a series that cannot be read is named with why, and the others are
			// read all the same.
			std::deque<DicomFile> files;
			std::vector<FolderSeries> series;
			std::map<std::string, size_t> seriesByUid;
			std::vector<const DicomFile*> multiFrames;
			std::vector<std::string> notDicom, noImage, notCandidates, notRegular, folders;
			auto seriesOfFile = [&](const std::string& uid, const std::string& description) -> FolderSeries&
			{
				const auto [at, added] = seriesByUid.emplace(uid, series.size());
				if (added)
					series.push_back({{uid, description, 0, {}}, {}, nullptr, {}, nullptr, {}});
				return series[at->second];
			};
			for (const Filesystem::Path& entry : Filesystem::Directory::scan(path))
			{
				const std::string name = entry.filename();
				if (entry.isDirectory())
				{
					folders.push_back(name);
					continue;
				}
				if (!isCandidate(entry))
				{
					// Hidden files (a desktop's folder settings) are nothing the user put there.
					if (!String::startsWith(name, "."))
						(entry.isFile() ? notCandidates : notRegular).push_back(name);
					continue;
				}
				FileIdentity identity;
				try
				{
					const DicomFile& f = files.emplace_back(readFile(entry.str(), &identity));
					if (f.frames > 1)
						multiFrames.push_back(&f);
					else
						seriesOfFile(f.seriesUid, f.seriesDescription).slices.push_back(&f);
				}
				catch (const NotDicom& e)
				{
					// Nothing of a series (an empty file, notes named .dcm).
					QV_LOG_WARN(kDicomCategory, "{}; it is passed over", e.what());
					notDicom.push_back(name);
				}
				catch (const NoImage&)
				{
					noImage.push_back(fmt::format("'{}' ({})", String::printable(name, 80), objectKind(identity.sopClassUid)));
				}
				catch (const DicomError& e)
				{
					// A damaged file may be a slice of any series when it does not say which: it fails the folder.
					if (identity.seriesUid.empty())
						throw;
					seriesOfFile(identity.seriesUid, identity.seriesDescription).failed.emplace_back(entry.str(), e.what());
				}
			}
			for (const DicomFile* f : multiFrames)
				series.push_back({{f->seriesUid, f->seriesDescription, f->frames, f->path}, {}, f, {}, nullptr, {}});

			if (series.empty())
			{
				std::vector<std::string> notes;
				if (!notDicom.empty())
					notes.push_back(quotedNames(notDicom) + " passed over");
				if (!noImage.empty())
					notes.push_back(listed(noImage) + (noImage.size() == 1 ? " holds" : " hold") + " no image");
				if (!notCandidates.empty())
					notes.push_back(quotedNames(notCandidates) + (notCandidates.size() == 1 ? " is" : " are") +
					                " neither named .dcm nor signed as DICOM");
				if (!notRegular.empty())
					notes.push_back(quotedNames(notRegular) + (notRegular.size() == 1 ? " is" : " are") + " no regular file");
				if (!folders.empty())
					notes.push_back("sub-folders are not entered: " + quotedNames(folders));
				fail(path, fmt::format("the folder holds no DICOM {}{}", noImage.empty() ? "file" : "image",
				                       notes.empty() ? "" : " (" + String::join(notes, "; ") + ")"));
			}

			std::vector<std::unique_ptr<SharedImageSet>> sets;
			std::vector<std::string> notRead;
			for (FolderSeries& s : series)
			{
				try
				{
					if (s.multiFrame)
						s.set = imagesOf(*s.multiFrame);
					else
					{
						s.series.slices = int(s.slices.size() + s.failed.size());
						s.set = stackSeries(s, path);
					}
				}
				catch (const DicomError& e)
				{
					s.error = e.what();
					notRead.push_back(seriesText(s.series, s.failed.empty() ? "slice" : "file") +
					                  " cannot be read: " + reasonOf(s.error, path));
				}
			}
			if (series.size() == 1 && !series.front().set)
				throw DicomError(series.front().error);
			if (notRead.size() == series.size())
				fail(path, fmt::format("none of its {} DICOM series can be read: {}", series.size(), String::join(notRead, "; ")));
			for (FolderSeries& s : series)
				if (s.set)
				{
					record(*s.set, s.series, notRead);
					sets.push_back(std::move(s.set));
				}
			// A folder of one image is the image the user gave, and named so, as every file is.
			if (series.size() == 1)
				sets.front()->setName(folderName(path));

			if (!noImage.empty())
				QV_LOG_WARN(kDicomCategory, "DICOM folder '{}': {} {} no image; {} passed over", path, listed(noImage),
				            noImage.size() == 1 ? "holds" : "hold", noImage.size() == 1 ? "it is" : "they are");
			if (!notCandidates.empty())
				QV_LOG_WARN(
				    kDicomCategory,
				    "DICOM folder '{}': {} {} neither named .dcm nor signed as DICOM (\"DICM\" after a 128-byte preamble); {} passed over",
				    path, quotedNames(notCandidates), notCandidates.size() == 1 ? "is" : "are",
				    notCandidates.size() == 1 ? "it is" : "they are");
			if (!notRegular.empty())
				QV_LOG_WARN(kDicomCategory, "DICOM folder '{}': {} {} no regular file; {} passed over", path, quotedNames(notRegular),
				            notRegular.size() == 1 ? "is" : "are", notRegular.size() == 1 ? "it is" : "they are");
			return sets;
		}
		catch (const std::exception& e)
		{
			report(e.what(), error);
		}
		return {};
	}
} // namespace Quorvane
