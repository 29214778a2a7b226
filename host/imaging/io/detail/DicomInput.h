#pragma once

// A DICOM file opened once for everything the reader takes from it: our own pass over its elements, DCMTK's loading of
// its data set, and the values DCMTK loads from it later (the pixel data, as frames are decoded into place). Only for
// the DICOM reader (Dicom.cpp and detail/Dicom*).

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class DcmInputStream;

namespace Quorvane::DicomReader
{
	/// The descriptor of a regular file opened for reading, shared by what reads it and closed with the last of them.
	/// DCMTK's streams over it read by offset (pread), so that any number of them read it at once.
	class DicomInput : public std::enable_shared_from_this<DicomInput>
	{
	public:
		/// Opens the regular file. Throws DicomError naming it and why where it is none or cannot be opened.
		static std::shared_ptr<DicomInput> open(const std::string& path);
		~DicomInput();
		DicomInput(const DicomInput&) = delete;
		DicomInput& operator=(const DicomInput&) = delete;

		const std::string& path() const { return m_path; }
		/// The descriptor, until it is let go (keepOrLetGo).
		int descriptor() const { return m_fd; }
		/// The file's size as it was opened.
		uint64_t size() const { return m_size; }

		/// A DCMTK stream over the file's bytes from `offset`, ending at byte `end` (its size where 0, as it was
		/// opened). Values it leaves to be loaded later are read from the file itself, to its end.
		std::unique_ptr<DcmInputStream> stream(uint64_t offset = 0, uint64_t end = 0);

		/// Once the data set is loaded: the descriptor is kept for the values DCMTK loads later while the files kept
		/// so stay within heldAtMost (a series of thousands of files would exhaust the process' descriptors), else let
		/// go, so that each such value opens the file again for its own reading.
		void keepOrLetGo();

		/// The descriptors the reader holds at most at one stage of its reading (files kept from their loading to their
		/// pixels', files opened ahead of their loading): a quarter of those the process may have now.
		static int heldAtMost();

	private:
		class Producer;
		class Stream;
		class Factory;

		DicomInput(std::string path, int fd, uint64_t size);
		/// The descriptor for a new reader of the file, counted while that reads, or -1 where it was let go.
		int share();
		void unshare();

		std::string m_path;
		int m_fd = -1;
		uint64_t m_size = 0;
		std::mutex m_mutex;
		/// Streams reading through the descriptor now: it is let go only when none does.
		int m_readers = 0;
		/// Whether the descriptor counts among those held beyond the loading of the data set.
		bool m_kept = false;
	};
} // namespace Quorvane::DicomReader
