#include "host/imaging/io/detail/DicomDcmtk.h"

#include "host/core/Log.h"
#include "host/core/StringUtils.h"
#include "host/imaging/io/detail/DicomAttributes.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpls/djdecode.h>
#include <dcmtk/oflog/oflog.h>
#include <dcmtk/oflog/spi/logevent.h>

#include <fmt/core.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace Quorvane::DicomReader
{
	const char* const kDicomCategory = "Imaging.Dicom";

	namespace
	{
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
		/// Where DCMTK's warnings are held while a file is read (see HeldDcmtkWarnings).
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
		/// "A (0028,0002), B (0028,0010) and 3 more" of the elements.
		std::string namesOf(const std::vector<DcmTagKey>& tags)
		{
			constexpr size_t shown = 4;
			std::string text;
			for (size_t i = 0; i < tags.size() && i < shown; ++i)
				text += (i == 0 ? "" : i + 1 == tags.size() ? " and " : ", ") + elementName(DcmTag(tags[i]));
			if (tags.size() > shown)
				text += fmt::format(" and {} more", tags.size() - shown);
			return text;
		}
	} // namespace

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

	void loadDcmtkDictionary()
	{
		setUpDcmtk();
		dcmDataDict.rdlock();
		dcmDataDict.rdunlock();
	}

	DcmtkErrors::DcmtkErrors()
	{
		t_dcmtkErrors = &m_messages;
		t_jpegWarnings = &m_jpegWarnings;
	}

	DcmtkErrors::~DcmtkErrors()
	{
		t_dcmtkErrors = nullptr;
		t_jpegWarnings = nullptr;
	}

	std::string DcmtkErrors::jpegWarnings() const
	{
		std::vector<std::string> distinct;
		for (const std::string& w : m_jpegWarnings)
			if (std::find(distinct.begin(), distinct.end(), w) == distinct.end())
				distinct.push_back(w);
		return String::join(distinct, "; ");
	}

	DcmtkFile::DcmtkFile(const std::string& path)
	{
		t_dcmtkFile = &path;
	}

	DcmtkFile::~DcmtkFile()
	{
		t_dcmtkFile = nullptr;
	}

	QuietDcmtk::QuietDcmtk()
	{
		t_dcmtkQuiet = true;
	}

	QuietDcmtk::~QuietDcmtk()
	{
		t_dcmtkQuiet = false;
	}

	HeldDcmtkWarnings::HeldDcmtkWarnings(const std::string& path)
	    : m_path(path)
	{
		t_heldWarnings = &held;
	}

	HeldDcmtkWarnings::~HeldDcmtkWarnings()
	{
		t_heldWarnings = nullptr;
		// Of a file that fails, the reason says what matters: DCMTK's lines are for --verbose.
		for (const DcmtkWarning& w : held)
			QV_LOG_INFO(kDicomCategory, "DICOM '{}': {}", m_path, w.message);
	}

	void HeldDcmtkWarnings::tell(bool encapsulated)
	{
		std::vector<std::string> told;
		auto tell = [&](const std::string& message)
		{
			if (std::find(told.begin(), told.end(), message) != told.end())
				return;
			told.push_back(message);
			QV_LOG_WARN(kDicomCategory, "DICOM '{}': {}", m_path, message);
		};
		// Warnings DCMTK gives an element at a time, said once a kind: the elements each names, in order.
		std::vector<DcmTagKey> repeated, unordered, invalid;
		auto named = [](const std::string& w, const char* prefix, const char* suffix, std::vector<DcmTagKey>& into)
		{
			unsigned group = 0, number = 0;
			if (!String::startsWith(w, prefix) || !String::endsWith(w, suffix) ||
			    std::sscanf(w.c_str() + std::strlen(prefix), "(%4x,%4x)", &group, &number) != 2)
				return false;
			into.emplace_back(Uint16(group), Uint16(number));
			return true;
		};
		for (const DcmtkWarning& warning : held)
		{
			const std::string& w = warning.message;
			if (named(w, "DcmItem: Element ", " found twice in one data set or item, ignoring second entry", repeated) ||
			    named(w, "DcmItem: Dataset not in ascending tag order, at element ", "", unordered) ||
			    named(w, "DcmItem: Invalid Element ", " found in data set", invalid))
			{
				QV_LOG_INFO(kDicomCategory, "DICOM '{}': {}", m_path, w);
				continue;
			}
			const bool pixelDataLength = w.find("element (7fe0,0010) is not a multiple of 2") != std::string::npos;
			// The JPEG library's warnings of damage refuse the file before this (jpegDamage).
			const bool harmless = (pixelDataLength && encapsulated) ||
			                      w == "DcmMetaInfo: No Group Length available in Meta Information Header" ||
			                      String::startsWith(warning.logger, "dcmtk.dcmjpeg");
			if (harmless)
			{
				QV_LOG_INFO(kDicomCategory, "DICOM '{}': {}", m_path, w);
				continue;
			}
			// "DcmItem: Length of element (7fe1,0010) is odd", and "... is not a multiple of 2 (VR=OW)" of the same.
			const size_t at = w.find("Length of element (");
			unsigned group = 0, number = 0;
			if (at != std::string::npos && (String::endsWith(w, ") is odd") || w.find(") is not a multiple of 2") != std::string::npos) &&
			    std::sscanf(w.c_str() + at, "Length of element (%4x,%4x)", &group, &number) == 2)
			{
				tell(fmt::format("its element {} has an odd length, which DICOM does not allow; it is read as its length says",
				                 DcmTag(Uint16(group), Uint16(number)).getXTag().toString().c_str()));
				continue;
			}
			tell(w);
		}
		if (!repeated.empty())
		{
			std::vector<DcmTagKey> distinct;
			for (const DcmTagKey& tag : repeated)
				if (std::find(distinct.begin(), distinct.end(), tag) == distinct.end())
					distinct.push_back(tag);
			// DCMTK names an element once for each entry after the first.
			const auto times = std::count(repeated.begin(), repeated.end(), distinct.front()) + 1;
			tell(distinct.size() == 1 ? fmt::format("its element {} is written {} in one data set or item; the first is read",
			                                        elementName(DcmTag(distinct.front())),
			                                        times == 2 ? std::string("twice") : fmt::format("{} times", times))
			                          : fmt::format("its elements {} are each written more than once in one data set or item; the first of "
			                                        "each is read",
			                                        namesOf(distinct)));
		}
		if (!invalid.empty())
			tell(fmt::format("its element{} {} {} of group FFFF, which DICOM does not allow; {} passed over",
			                 invalid.size() == 1 ? "" : "s", namesOf(invalid), invalid.size() == 1 ? "is" : "are",
			                 invalid.size() == 1 ? "it is" : "they are"));
		if (!unordered.empty())
			tell(fmt::format("its elements do not ascend by their tags, as DICOM has them, from its element {} on; they are read in "
			                 "the order of their tags",
			                 elementName(DcmTag(unordered.front()))));
		held.clear();
	}

	HeldDcmtkRecords::HeldDcmtkRecords()
	{
		t_implicitElements = &implicitElements;
		t_heldErrors = &errors;
	}

	HeldDcmtkRecords::~HeldDcmtkRecords()
	{
		release();
	}

	void HeldDcmtkRecords::release()
	{
		t_implicitElements = nullptr;
		t_heldErrors = nullptr;
	}
} // namespace Quorvane::DicomReader
