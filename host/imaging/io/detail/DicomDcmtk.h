#pragma once

// DCMTK set up once per process, and what it logs while the DICOM reader reads a file: handed to the host log under
// the reader's category, or kept for the reader to name. Only for the DICOM reader (Dicom.cpp and detail/Dicom*).

#include <string>
#include <vector>

namespace Quorvane::DicomReader
{
	/// The category the reader and DCMTK's own records log under.
	extern const char* const kDicomCategory;

	/// Once per process, before DCMTK first runs: its log goes to the host log, and the decompression codecs
	/// are registered.
	void setUpDcmtk();

	/// Loads DCMTK's data dictionary (its text files, on this thread) unless it is loaded: everything DCMTK reads needs
	/// it, and waits while it loads.
	void loadDcmtkDictionary();

	/// Keeps the error records DCMTK logs on this thread while it lives: DCMTK's decoders say why they fail only
	/// there (their result is a generic "cannot change representation").
	class DcmtkErrors
	{
	public:
		DcmtkErrors();
		~DcmtkErrors();
		DcmtkErrors(const DcmtkErrors&) = delete;
		DcmtkErrors& operator=(const DcmtkErrors&) = delete;
		/// The last error DCMTK logged, or the text given.
		std::string last(const std::string& otherwise) const { return m_messages.empty() ? otherwise : m_messages.back(); }
		/// What the JPEG decoder warned of, its distinct messages joined.
		std::string jpegWarnings() const;
		void clearJpegWarnings() { m_jpegWarnings.clear(); }

	private:
		std::vector<std::string> m_messages;
		std::vector<std::string> m_jpegWarnings;
	};

	/// While it lives, what DCMTK logs on this thread is about the file at `path`, which its records then name.
	class DcmtkFile
	{
	public:
		explicit DcmtkFile(const std::string& path);
		~DcmtkFile();
		DcmtkFile(const DcmtkFile&) = delete;
		DcmtkFile& operator=(const DcmtkFile&) = delete;
	};

	/// While it lives, the reader looks into a file on its own account: what DCMTK logs on this thread then is no
	/// news to the user.
	class QuietDcmtk
	{
	public:
		QuietDcmtk();
		~QuietDcmtk();
		QuietDcmtk(const QuietDcmtk&) = delete;
		QuietDcmtk& operator=(const QuietDcmtk&) = delete;
	};

	/// A warning DCMTK logged, by the logger that logged it.
	struct DcmtkWarning
	{
		std::string logger;
		std::string message;
	};

	/// Holds DCMTK's warnings on this thread while a file is read: what they say is told in our words once the file is
	/// read (tell), or not at all where nothing is wrong; of a file that fails, the reason says why in one line, and
	/// what was held goes to the log's information records.
	class HeldDcmtkWarnings
	{
	public:
		explicit HeldDcmtkWarnings(const std::string& path);
		~HeldDcmtkWarnings();
		HeldDcmtkWarnings(const HeldDcmtkWarnings&) = delete;
		HeldDcmtkWarnings& operator=(const HeldDcmtkWarnings&) = delete;
		/// Tells of the warnings DCMTK gave while it read a file that reads: in our words, each once, where they mean
		/// something wrong with the file; not at all where they do not (they go to the log's information records):
		/// encapsulated pixel data tagged OW, whose undefined length DCMTK takes for an odd one; a meta header without
		/// its group length, which is read as its elements anyway; and what the JPEG library says of data it decodes
		/// whole (scan parameters, bytes between segments). What it says element by element (an element written
		/// twice, one of group FFFF, elements out of the order of their tags) is said once a kind, naming the
		/// (first) element. Others are passed on as DCMTK words them, naming the file.
		void tell(bool encapsulated);

		std::vector<DcmtkWarning> held;

	private:
		const std::string& m_path;
	};

	/// While a file is loaded, until release(): DCMTK's error records on this thread are held (when the reader names
	/// why the file cannot be loaded they say nothing more; else they are logged after all), and the elements it
	/// reads in implicit VR from a data set its transfer syntax says is explicit are counted instead of warned of
	/// one by one.
	class HeldDcmtkRecords
	{
	public:
		HeldDcmtkRecords();
		~HeldDcmtkRecords();
		HeldDcmtkRecords(const HeldDcmtkRecords&) = delete;
		HeldDcmtkRecords& operator=(const HeldDcmtkRecords&) = delete;
		/// Stops holding; what was held stays.
		void release();

		std::vector<std::string> errors;
		int implicitElements = 0;
	};
} // namespace Quorvane::DicomReader
