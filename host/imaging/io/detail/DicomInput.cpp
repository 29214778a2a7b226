#include "host/imaging/io/detail/DicomInput.h"

#include "host/core/RegularFile.h"
#include "host/imaging/io/FilesRead.h"
#include "host/imaging/io/detail/DicomAttributes.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcerror.h>
#include <dcmtk/dcmdata/dcistrma.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quorvane::DicomReader
{
	namespace
	{
		/// Descriptors kept beyond the loading of a data set, in the whole process.
		std::atomic<int> g_keptInputs{0};
	} // namespace

	int DicomInput::heldAtMost()
	{
		struct rlimit limit = {};
		if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
			return 256;
		return int(std::min<rlim_t>(limit.rlim_cur / 4, 1 << 20));
	}

	/// A file's bytes by offset, through a buffer: DCMTK reads a data set a few bytes at a time, and values of many bytes
	/// (the pixel data) go straight where they are read to.
	class DicomInput::Producer : public DcmProducer
	{
	public:
		Producer(int fd, uint64_t position, uint64_t end)
		    : m_fd(fd)
		    , m_position(position)
		    , m_end(end)
		{
		}
		OFBool good() const override { return m_status.good(); }
		OFCondition status() const override { return m_status; }
		OFBool eos() override { return m_position >= m_end; }
		offile_off_t avail() override { return offile_off_t(m_end - std::min(m_position, m_end)); }
		offile_off_t read(void* buf, offile_off_t buflen) override
		{
			auto* out = static_cast<uint8_t*>(buf);
			const uint64_t wanted = std::min<uint64_t>(uint64_t(buflen), uint64_t(avail()));
			uint64_t done = 0;
			while (done < wanted)
			{
				if (m_position >= m_bufferStart && m_position < m_bufferStart + m_buffered)
				{
					const uint64_t n = std::min(wanted - done, m_bufferStart + m_buffered - m_position);
					std::memcpy(out + done, m_buffer.data() + (m_position - m_bufferStart), size_t(n));
					done += n;
					m_position += n;
					continue;
				}
				// What fills a buffer or more goes where it is asked for; the rest through the buffer.
				const bool direct = wanted - done >= kBufferSize;
				uint8_t* to = direct ? out + done : bufferFor(m_position);
				const uint64_t n = pread(to, direct ? wanted - done : std::min<uint64_t>(kBufferSize, m_end - m_position));
				if (n == 0)
				{
					// The file ends before the size it had when opened (or cannot be read): it ends here.
					m_end = m_position;
					break;
				}
				if (direct)
				{
					done += n;
					m_position += n;
				}
				else
					m_buffered = size_t(n);
			}
			return offile_off_t(done);
		}
		offile_off_t skip(offile_off_t skiplen) override
		{
			const uint64_t n = std::min<uint64_t>(uint64_t(skiplen), uint64_t(avail()));
			m_position += n;
			return offile_off_t(n);
		}
		void putback(offile_off_t num) override { m_position -= std::min<uint64_t>(uint64_t(num), m_position); }
		/// Reads nothing, for the reason the file could not be opened.
		void refuse(const std::string& why)
		{
			m_status = makeOFCondition(OFM_dcmdata, 18, OF_error, why.c_str());
			m_end = m_position;
		}

	private:
		static constexpr size_t kBufferSize = size_t(1) << 16;

		uint8_t* bufferFor(uint64_t position)
		{
			m_buffer.resize(kBufferSize);
			m_bufferStart = position;
			m_buffered = 0;
			return m_buffer.data();
		}
		/// Up to `n` bytes from the position, through interrupted and partial reads; fewer only where the file ends, none
		/// where it cannot be read (the stream's status then says why).
		uint64_t pread(uint8_t* to, uint64_t n)
		{
			try
			{
				return ImageIo::readAt(m_fd, m_position, to, size_t(n));
			}
			catch (const std::runtime_error& e)
			{
				m_status = makeOFCondition(OFM_dcmdata, 18, OF_error, e.what());
				return 0;
			}
		}

		int m_fd;
		uint64_t m_position;
		uint64_t m_end;
		OFCondition m_status = EC_Normal;
		std::vector<uint8_t> m_buffer;
		uint64_t m_bufferStart = 0;
		size_t m_buffered = 0;
	};

	/// A stream of DCMTK's over the file: through the shared descriptor, or, where that was let go, a descriptor of its
	/// own, opened anew for this reading alone.
	class DicomInput::Stream : public DcmInputStream
	{
	public:
		Stream(std::shared_ptr<DicomInput> input, int fd, bool own, const std::string& openFailure, uint64_t offset, uint64_t end)
		    : DcmInputStream(&m_producer)
		    , m_input(std::move(input))
		    , m_fd(fd)
		    , m_own(own)
		    , m_producer(fd, 0, end)
		{
			if (fd < 0)
				m_producer.refuse(openFailure);
			// Counted from the file's first byte, as DCMTK's file streams count, so that the factories below know
			// where each value lies.
			skip(offile_off_t(offset));
		}
		~Stream() override
		{
			if (m_own && m_fd >= 0)
				::close(m_fd);
			else if (!m_own)
				m_input->unshare();
		}
		DcmInputStreamFactory* newFactory() const override;

	private:
		std::shared_ptr<DicomInput> m_input;
		int m_fd;
		bool m_own;
		Producer m_producer;
	};

	/// Where a value DCMTK loads later lies, in the file.
	class DicomInput::Factory : public DcmInputStreamFactory
	{
	public:
		Factory(std::shared_ptr<DicomInput> input, uint64_t offset)
		    : m_input(std::move(input))
		    , m_offset(offset)
		{
		}
		DcmInputStream* create() const override { return m_input->stream(m_offset).release(); }
		DcmInputStreamFactory* clone() const override { return new Factory(m_input, m_offset); }
		// A value in the file, as those of DCMTK's own file streams.
		DcmInputStreamFactoryType ident() const override { return DFT_DcmInputFileStreamFactory; }

	private:
		std::shared_ptr<DicomInput> m_input;
		uint64_t m_offset;
	};

	DcmInputStreamFactory* DicomInput::Stream::newFactory() const
	{
		// Values read through a filter (an inflated data set) have no place in the file to be loaded from.
		if (currentProducer() != &m_producer)
			return nullptr;
		return new Factory(m_input, uint64_t(tell()));
	}

	DicomInput::DicomInput(std::string path, int fd, uint64_t size)
	    : m_path(std::move(path))
	    , m_fd(fd)
	    , m_size(size)
	{
	}

	DicomInput::~DicomInput()
	{
		if (m_fd >= 0)
			::close(m_fd);
		if (m_kept)
			--g_keptInputs;
	}

	std::shared_ptr<DicomInput> DicomInput::open(const std::string& path)
	{
		std::string why;
		const int fd = Filesystem::openRegularFile(path, &why);
		if (fd < 0)
			fail(path, why);
		struct stat info = {};
		if (::fstat(fd, &info) != 0)
		{
			const int error = errno;
			::close(fd);
			fail(path, Filesystem::systemError(error));
		}
		return std::shared_ptr<DicomInput>(new DicomInput(path, fd, uint64_t(std::max<off_t>(info.st_size, 0))));
	}

	int DicomInput::share()
	{
		const std::lock_guard<std::mutex> lock(m_mutex);
		if (m_fd >= 0)
			++m_readers;
		return m_fd;
	}

	void DicomInput::unshare()
	{
		const std::lock_guard<std::mutex> lock(m_mutex);
		--m_readers;
	}

	std::unique_ptr<DcmInputStream> DicomInput::stream(uint64_t offset, uint64_t end)
	{
		int fd = share();
		const bool own = fd < 0;
		uint64_t size = m_size;
		std::string openFailure;
		if (own)
		{
			// Let go: this reading opens the file anew, and a file gone or changed since fails it, as its check says.
			fd = Filesystem::openRegularFile(m_path, &openFailure);
			struct stat info = {};
			size = fd >= 0 && ::fstat(fd, &info) == 0 ? uint64_t(std::max<off_t>(info.st_size, 0)) : 0;
		}
		return std::make_unique<Stream>(shared_from_this(), fd, own, openFailure, offset, end ? std::min(end, size) : size);
	}

	void DicomInput::keepOrLetGo()
	{
		const std::lock_guard<std::mutex> lock(m_mutex);
		if (m_kept || m_fd < 0)
			return;
		if (++g_keptInputs <= heldAtMost())
		{
			m_kept = true;
			return;
		}
		--g_keptInputs;
		if (m_readers == 0)
		{
			::close(m_fd);
			m_fd = -1;
		}
	}
} // namespace Quorvane::DicomReader
