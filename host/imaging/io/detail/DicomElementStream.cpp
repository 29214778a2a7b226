#include "host/imaging/io/detail/DicomElementStream.h"

#include "host/core/StringUtils.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctag.h>
#include <dcmtk/dcmdata/dcvr.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <zlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace Quorvane::ImageIo
{
	namespace DicomElementWalk
	{
		namespace
		{
			constexpr uint32_t kUndefinedLength = 0xffffffffu;
			constexpr uint64_t kNoEnd = UINT64_MAX;

			/// Bytes read one after the other, through a buffer.
			class Source
			{
			public:
				virtual ~Source() = default;
				uint64_t position() const { return m_position; }
				/// Reads `n` bytes; false (and at the end) when fewer remain.
				bool read(uint8_t* out, size_t n)
				{
					if (!peek(out, n))
					{
						skip(kNoEnd);
						return false;
					}
					m_position += n;
					return true;
				}
				/// The next `n` bytes (at most a buffer's), without moving on; false when fewer remain.
				bool peek(uint8_t* out, size_t n)
				{
					if (n == 0)
						return true;
					if (m_position < m_bufferStart || m_position + n > m_bufferStart + m_buffer.size())
						refill();
					const uint64_t at = m_position - m_bufferStart;
					if (at + n > m_buffer.size())
						return false;
					std::memcpy(out, m_buffer.data() + at, n);
					return true;
				}
				/// Moves on by `n` bytes; false (and at the end) when fewer remain.
				virtual bool skip(uint64_t n) = 0;
				/// Moves to `at`, before or after the position; false where it cannot.
				virtual bool seek(uint64_t at) = 0;

			protected:
				static constexpr size_t kBufferSize = 1 << 16;
				/// Fills the buffer with what follows the position, as much as there is.
				virtual void refill() = 0;

				uint64_t m_position = 0;
				uint64_t m_bufferStart = 0;
				std::vector<uint8_t> m_buffer;
			};

			/// The bytes of an open file, which it does not close.
			class FileSource : public Source
			{
			public:
				FileSource(int fd, uint64_t start)
				    : m_fd(fd)
				{
					struct stat st = {};
					if (::fstat(m_fd, &st) != 0)
						throw std::runtime_error("the file cannot be read");
					m_size = uint64_t(st.st_size);
					m_position = std::min(start, m_size);
				}
				FileSource(const FileSource&) = delete;
				FileSource& operator=(const FileSource&) = delete;

				uint64_t size() const { return m_size; }
				bool skip(uint64_t n) override
				{
					if (n > m_size - m_position)
					{
						m_position = m_size;
						return false;
					}
					m_position += n;
					return true;
				}
				bool seek(uint64_t at) override
				{
					m_position = std::min(at, m_size);
					return at <= m_size;
				}
				/// Raw reading for a source over this one.
				size_t readSome(uint8_t* out, size_t n)
				{
					const ssize_t got = ::pread(m_fd, out, n, off_t(m_position));
					if (got <= 0)
						return 0;
					m_position += uint64_t(got);
					return size_t(got);
				}

			protected:
				void refill() override
				{
					m_buffer.resize(kBufferSize);
					size_t filled = 0;
					while (filled < kBufferSize)
					{
						const ssize_t got = ::pread(m_fd, m_buffer.data() + filled, kBufferSize - filled, off_t(m_position + filled));
						if (got <= 0)
							break;
						filled += size_t(got);
					}
					m_buffer.resize(filled);
					m_bufferStart = m_position;
				}

			private:
				int m_fd = -1;
				uint64_t m_size = 0;
			};

			/// The data set of a deflated file as it inflates (raw deflate data, as DCMTK reads them); it ends where the
			/// stream ends or cannot be inflated further. Goes forward only.
			class InflateSource : public Source
			{
			public:
				explicit InflateSource(FileSource& file)
				    : m_file(file)
				{
					m_stream = {};
					if (inflateInit2(&m_stream, -MAX_WBITS) != Z_OK)
						throw std::runtime_error("zlib cannot be set up");
				}
				~InflateSource() override { inflateEnd(&m_stream); }
				InflateSource(const InflateSource&) = delete;
				InflateSource& operator=(const InflateSource&) = delete;

				bool skip(uint64_t n) override
				{
					while (n > 0)
					{
						uint64_t available = m_bufferStart + m_buffer.size() - std::max(m_position, m_bufferStart);
						if (available == 0)
						{
							refill();
							available = m_buffer.size();
							if (available == 0)
								return false;
						}
						const uint64_t step = std::min(n, available);
						m_position += step;
						n -= step;
					}
					return true;
				}
				bool seek(uint64_t at) override { return at >= m_position && skip(at - m_position); }

			protected:
				void refill() override
				{
					// Keep what follows the position, then inflate after it.
					const uint64_t end = m_bufferStart + m_buffer.size();
					std::vector<uint8_t> kept;
					if (m_position >= m_bufferStart && m_position < end)
						kept.assign(m_buffer.begin() + long(m_position - m_bufferStart), m_buffer.end());
					m_bufferStart = m_position;
					m_buffer = std::move(kept);
					const size_t have = m_buffer.size();
					m_buffer.resize(kBufferSize + have);
					m_stream.next_out = m_buffer.data() + have;
					m_stream.avail_out = uInt(kBufferSize);
					while (m_stream.avail_out > 0 && !m_ended)
					{
						if (m_stream.avail_in == 0)
						{
							m_stream.next_in = m_input;
							m_stream.avail_in = uInt(m_file.readSome(m_input, sizeof m_input));
							if (m_stream.avail_in == 0)
							{
								m_ended = true;
								break;
							}
						}
						const int status = ::inflate(&m_stream, Z_NO_FLUSH);
						if (status != Z_OK)
							m_ended = true;
					}
					m_buffer.resize(kBufferSize + have - m_stream.avail_out);
				}

			private:
				FileSource& m_file;
				z_stream m_stream;
				uint8_t m_input[1 << 16];
				bool m_ended = false;
			};

			uint16_t u16(const uint8_t* b, bool bigEndian)
			{
				return bigEndian ? uint16_t(b[0] << 8 | b[1]) : uint16_t(b[1] << 8 | b[0]);
			}
			uint32_t u32(const uint8_t* b, bool bigEndian)
			{
				return bigEndian ? uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]
				                 : uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
			}

			struct Encoding
			{
				bool explicitVr = true;
				bool bigEndian = false;
			};
			constexpr Encoding kImplicitLittle{false, false};

			/// Where a walk ended.
			struct Outcome
			{
				/// It ran whole to the end of the data, every sequence and item closed.
				bool whole = false;
				std::optional<DicomElementStream::Element> tooDeep;
				std::optional<DicomElementStream::Cut> cut;
				std::optional<DicomElementStream::Tail> tail;
				std::optional<DicomElementStream::Overrun> overrun;
				std::optional<DicomElementStream::Misplaced> misplaced;
				/// Where it stopped, as far as the data go: what ended further in is the better guess of an encoding.
				uint64_t reached = 0;
			};

			/// Up to `n` of the bytes that follow, as many as remain.
			size_t peekSome(Source& in, uint8_t* out, size_t n)
			{
				while (n > 0 && !in.peek(out, n))
					--n;
				return n;
			}

			/// Follows the elements of a data set from the source's position, as DCMTK's reader does: an element whose
			/// explicit VR is none is read in implicit VR little endian (as DCMTK does, told to accept such data), a
			/// sequence is an element of VR SQ, of undefined length (but the pixel data, whose items are fragments), or
			/// of VR UN that the dictionary calls a sequence. Any other value that begins as an item does is followed
			/// as a sequence too, since DCMTK's private dictionaries may make one of it; where it cannot be followed the
			/// walk goes on after its value. Where the data end inside what is not followed on a guess, says where; of
			/// data that can be read up to a stray tail (`tails`), where the data set ends before it.
			Outcome walk(Source& in, Encoding encoding, bool tails)
			{
				enum class Kind
				{
					DataSet,
					Sequence,
					Item,
					Fragments
				};
				struct Level
				{
					Kind kind;
					uint64_t end;
					Encoding encoding;
					bool guessed;
					/// The element (or item) that opens it, where that starts, where its value starts and its length.
					uint32_t tag = 0;
					uint64_t offset = 0;
					uint64_t value = 0;
					uint32_t length = kUndefinedLength;
					int fragments = 0;
				};
				std::vector<Level> levels{{Kind::DataSet, kNoEnd, encoding, false}};
				int depth = 0;
				Outcome outcome;
				// The last element begun at the top level (read whole once the walk is back there), and whether the
				// one being read is above the one before: the elements of a data set ascend, so what does not and
				// cannot be read whole is no part of it.
				std::optional<uint32_t> lastTop;
				bool topAscends = true;
				uint64_t topStart = 0;
				// Where padding begins: the first top-level element of a group no data set holds (0000, FFFF: the
				// zeros or 0xFF bytes archives pad files with) after the last whole element of a group it may hold.
				// Whatever follows it to the end makes no element of the data set, unless a whole one follows.
				std::optional<uint64_t> padding;
				bool lastTopHeld = true;
				auto padsOnly = [](uint16_t group) { return group == 0x0000 || group == 0xffff; };
				auto pop = [&]
				{
					if (levels.back().kind == Kind::Sequence)
						--depth;
					levels.pop_back();
				};
				// What the data end inside, at the top level of the data set or in what the top-level element holds.
				auto cutAt = [&](DicomElementStream::Cut::Part part, std::optional<uint32_t> tag, uint64_t offset, uint64_t claimed = 0,
				                 uint64_t remaining = 0, int fragment = 0)
				{
					outcome.reached = offset;
					if ((!topAscends || padding) && tails)
					{
						outcome.tail = DicomElementStream::Tail{padding.value_or(topStart), 0};
						return outcome;
					}
					DicomElementStream::Cut cut{part, tag, offset, claimed, remaining, fragment, std::nullopt};
					if (levels.size() > 1 && levels[1].offset != offset)
						cut.within = DicomElementStream::Element{levels[1].tag, levels[1].offset};
					outcome.cut = cut;
					return outcome;
				};
				// Where the data end between elements of an open sequence or item: the innermost of defined length
				// claims more than remains, or the innermost sequence is never closed.
				auto cutBetween = [&]
				{
					for (size_t i = levels.size(); i-- > 1;)
					{
						const Level& l = levels[i];
						if (l.end != kNoEnd)
							return cutAt(DicomElementStream::Cut::Part::Value, l.tag, l.offset, l.length, in.position() - l.value);
						if (l.kind != Kind::Item)
							return cutAt(DicomElementStream::Cut::Part::Unclosed, l.tag, l.offset);
					}
					return outcome;
				};
				// Leaves the innermost value followed as a sequence on a guess, going on after it; false when there is
				// none, or the source cannot go back to its end (`pastEnd` is then that guess, whose value runs past
				// the end of the data). Nothing read within a guess goes past its end, so the walk never goes back
				// further than the header it just read.
				std::optional<Level> pastEnd;
				auto leaveGuess = [&]
				{
					for (size_t i = levels.size(); i-- > 1;)
						if (levels[i].guessed)
						{
							const Level guess = levels[i];
							while (levels.size() > i)
								pop();
							if (in.seek(guess.end))
								return true;
							pastEnd = guess;
							return false;
						}
					return false;
				};
				// Where a walk that cannot go on stops: inside the guess it cannot leave, or where `inside` says.
				auto stop = [&](auto inside)
				{
					if (pastEnd)
						return cutAt(DicomElementStream::Cut::Part::Value, pastEnd->tag, pastEnd->offset, pastEnd->length,
						             in.position() - pastEnd->value);
					return inside();
				};
				auto nothing = [&] { return outcome; };

				for (;;)
				{
					while (levels.size() > 1 && levels.back().end != kNoEnd && in.position() >= levels.back().end)
						pop();
					uint64_t bound = kNoEnd;
					for (const Level& l : levels)
						if (l.guessed)
							bound = std::min(bound, l.end);
					// Whether what ends at `end` stays within the guesses it is read in.
					auto within = [&](uint64_t end) { return end <= bound; };
					const Level level = levels.back();
					const bool bigEndian = level.encoding.bigEndian;
					uint8_t head[12];
					// Back at the top level, the element before was read whole: padding is what follows the last
					// whole element of a group a data set holds.
					if (level.kind == Kind::DataSet && lastTopHeld)
						padding.reset();
					if (level.kind == Kind::DataSet && !in.peek(head, 1))
					{
						outcome.whole = true;
						outcome.reached = in.position();
						if (padding && tails)
							outcome.tail = DicomElementStream::Tail{*padding, 0};
						return outcome;
					}
					const uint64_t start = in.position();
					if (level.kind == Kind::DataSet)
						topStart = start;
					if (!in.peek(head, 4))
					{
						const size_t held = peekSome(in, head, 4);
						in.read(head, 4);
						if (leaveGuess())
							continue;
						if (bound != kNoEnd || pastEnd)
							return stop(nothing);
						if (held == 0)
							return cutBetween();
						// A group below the last element's begins no element of the data set: a byte or two a writer
						// left after it.
						if (level.kind == Kind::DataSet)
						{
							topAscends = !lastTop || (held >= 2 && u16(head, bigEndian) >= *lastTop >> 16);
							if (held >= 2 && padsOnly(u16(head, bigEndian)) && !padding)
								padding = start;
						}
						return cutAt(DicomElementStream::Cut::Part::Header, std::nullopt, start);
					}
					in.read(head, 4);
					const uint16_t group = u16(head, bigEndian), element = u16(head + 2, bigEndian);
					const uint32_t tag = uint32_t(group) << 16 | element;
					if (level.kind == Kind::DataSet)
					{
						topAscends = !lastTop || tag > *lastTop;
						lastTop = tag;
						lastTopHeld = !padsOnly(group);
						if (!lastTopHeld && !padding)
							padding = start;
					}

					if (group == 0xfffe && level.kind == Kind::DataSet && bound == kNoEnd && !outcome.misplaced)
						outcome.misplaced = DicomElementStream::Misplaced{{tag, start}, std::nullopt};
					else if (group != 0xfffe && level.kind == Kind::Sequence && bound == kNoEnd && !outcome.misplaced)
						outcome.misplaced =
						    DicomElementStream::Misplaced{{tag, start}, DicomElementStream::Element{level.tag, level.offset}};
					if (group == 0xfffe)
					{
						const bool headed = in.read(head + 4, 4);
						bool followed = headed && within(in.position());
						const uint32_t length = u32(head + 4, bigEndian);
						const uint64_t end = length == kUndefinedLength ? kNoEnd : in.position() + length;
						if (followed && element == 0xe000 && level.kind == Kind::Sequence)
						{
							followed = length == kUndefinedLength || within(end);
							if (followed)
								levels.push_back({Kind::Item, end, level.encoding, false, tag, start, in.position(), length});
						}
						else if (followed && element == 0xe000 && level.kind == Kind::Fragments)
						{
							const uint64_t value = in.position();
							const int fragment = ++levels.back().fragments;
							followed = length != kUndefinedLength && within(end) && in.skip(length);
							if (!followed && length != kUndefinedLength && bound == kNoEnd)
								return cutAt(DicomElementStream::Cut::Part::Value, tag, start, length, in.position() - value, fragment);
						}
						else if (followed && element == 0xe00d && level.kind == Kind::Item)
							pop();
						else if (followed && element == 0xe0dd && level.kind != Kind::DataSet)
						{
							// An item left open by its writer ends with its sequence.
							if (level.kind == Kind::Item)
								pop();
							if (levels.back().kind == Kind::Sequence || levels.back().kind == Kind::Fragments)
								pop();
						}
						else if (followed && (element == 0xe00d || element == 0xe0dd))
						{
							// A delimiter that closes nothing: passed over, as DCMTK may pass it over and read on.
						}
						else
							// An item out of place: its value passed over where its length is given.
							followed = followed && length != kUndefinedLength && within(end) && in.skip(length);
						if (!followed && !leaveGuess())
							return stop(
							    [&]
							    {
								    if (bound != kNoEnd)
									    return outcome;
								    if (!headed)
									    return cutAt(DicomElementStream::Cut::Part::Header, tag, start);
								    if (length != kUndefinedLength && in.position() - (start + 8) < length)
									    return cutAt(DicomElementStream::Cut::Part::Value, tag, start, length, in.position() - (start + 8));
								    return outcome;
							    });
						continue;
					}

					Encoding own = level.encoding;
					DcmEVR vr = EVR_UNKNOWN;
					uint32_t length = 0;
					bool read = true;
					if (own.explicitVr)
					{
						read = in.read(head + 4, 2);
						const char name[3] = {char(head[4]), char(head[5]), 0};
						const DcmVR explicitVr(name);
						if (read && !explicitVr.isStandard())
						{
							// Read again in implicit VR little endian: these bytes begin the length.
							own = kImplicitLittle;
							read = in.read(head + 6, 2);
							vr = DcmTag(DcmTagKey(group, element)).getEVR();
							length = u32(head + 4, false);
						}
						else if (read && explicitVr.usesExtendedLengthEncoding())
						{
							vr = explicitVr.getEVR();
							read = in.read(head, 2) && in.read(head + 4, 4);
							length = u32(head + 4, bigEndian);
						}
						else if (read)
						{
							vr = explicitVr.getEVR();
							read = in.read(head + 6, 2);
							length = u16(head + 6, bigEndian);
						}
					}
					else
					{
						read = in.read(head + 4, 4);
						vr = DcmTag(DcmTagKey(group, element)).getEVR();
						length = u32(head + 4, bigEndian);
					}
					const uint64_t value = in.position();
					const uint64_t end = length == kUndefinedLength ? kNoEnd : value + uint64_t(length);
					if (!read || !within(in.position()) || (length != kUndefinedLength && !within(end)))
					{
						if (leaveGuess())
							continue;
						return stop(
						    [&] { return read || bound != kNoEnd ? outcome : cutAt(DicomElementStream::Cut::Part::Header, tag, start); });
					}
					// An element of an item of defined length that runs past its end, which DCMTK refuses.
					if (!outcome.overrun && bound == kNoEnd && level.kind == Kind::Item && level.end != kNoEnd && end != kNoEnd &&
					    end > level.end && levels.size() > 2)
					{
						const Level& sequence = levels[levels.size() - 2];
						outcome.overrun =
						    DicomElementStream::Overrun{{tag, start}, length, level.end - value, {sequence.tag, sequence.offset}};
					}

					// The items of an element of VR UN are in implicit VR little endian.
					const Encoding inner = vr == EVR_UN ? kImplicitLittle : own;
					bool sequence = false, guessed = false;
					if (length == kUndefinedLength)
					{
						if (tag == 0x7fe00010u && vr != EVR_SQ)
						{
							levels.push_back({Kind::Fragments, kNoEnd, own, false, tag, start, value, length});
							continue;
						}
						sequence = true;
					}
					else if (vr == EVR_SQ || (vr == EVR_UN && DcmTag(DcmTagKey(group, element)).getEVR() == EVR_SQ))
						sequence = true;
					else if (length >= 8 && in.peek(head, 4) && u16(head, inner.bigEndian) == 0xfffe &&
					         u16(head + 2, inner.bigEndian) == 0xe000)
						sequence = guessed = true;
					if (!sequence)
					{
						if (!in.skip(length))
						{
							if (bound == kNoEnd)
								return cutAt(DicomElementStream::Cut::Part::Value, tag, start, length, in.position() - value);
							if (!leaveGuess())
								return stop(nothing);
						}
						continue;
					}
					levels.push_back({Kind::Sequence, end, inner, guessed, tag, start, value, length});
					if (++depth > kDicomMaxSequenceDepth)
					{
						// 0xFF bytes read as elements open a sequence each.
						if (padding && tails)
						{
							outcome.tail = DicomElementStream::Tail{*padding, 0};
							return outcome;
						}
						outcome.tooDeep = DicomElementStream::Element{tag, start};
						return outcome;
					}
				}
			}

			/// The value of a text element, without the blanks and NUL bytes that pad it.
			std::string trimmed(const std::vector<uint8_t>& value)
			{
				std::string text(value.begin(), value.end());
				const size_t last = text.find_last_not_of(std::string(" \0", 2));
				text.erase(last == std::string::npos ? 0 : last + 1);
				return String::trim(text, " ");
			}
		} // namespace
	}     // namespace DicomElementWalk
	using namespace DicomElementWalk;

	DicomElementStream walkDicomElements(int fd)
	{
		DicomElementStream found;
		FileSource file(fd, 0);

		// The meta header: explicit VR little endian elements of group 2 after the preamble and signature.
		uint8_t head[12];
		bool meta = file.size() >= 132 && file.seek(128) && file.read(head, 4) && std::memcmp(head, "DICM", 4) == 0;
		std::optional<uint32_t> groupLength;
		uint64_t groupLengthEnd = 0;
		if (meta)
			while (file.peek(head, 2) && u16(head, false) == 0x0002)
			{
				if (!file.read(head, 6))
					break;
				const uint16_t element = u16(head + 2, false);
				const char name[3] = {char(head[4]), char(head[5]), 0};
				uint32_t length = 0;
				if (DcmVR(name).usesExtendedLengthEncoding())
				{
					if (!file.read(head, 2) || !file.read(head + 4, 4))
						break;
					length = u32(head + 4, false);
				}
				else
				{
					if (!file.read(head, 2))
						break;
					length = u16(head, false);
				}
				if (element == 0x0000 && length == 4)
				{
					if (!file.read(head, 4))
						break;
					groupLength = u32(head, false);
					groupLengthEnd = file.position();
				}
				else if (element == 0x0010 && length <= 1024)
				{
					std::vector<uint8_t> value(length);
					if (!file.read(value.data(), length))
						break;
					if (std::string uid = trimmed(value); !uid.empty())
						found.transferSyntax = std::move(uid);
				}
				else if (!file.skip(length))
					break;
			}
		found.dataSetOffset = meta ? file.position() : 0;
		if (groupLength && groupLengthEnd + *groupLength != found.dataSetOffset)
			found.wrongMetaGroupLength = DicomElementStream::WrongGroupLength{*groupLength, found.dataSetOffset - groupLengthEnd};

		auto walkFrom = [&](Encoding encoding)
		{
			file.seek(found.dataSetOffset);
			Outcome outcome = walk(file, encoding, true);
			if (outcome.tooDeep && !found.tooDeep)
				found.tooDeep = outcome.tooDeep;
			// A tail runs to the end of the file.
			if (outcome.tail)
				outcome.tail->bytes = file.size() - outcome.tail->dataSetEnd;
			return outcome;
		};
		// What the walk of the encoding DCMTK reads in found where the data end.
		auto ended = [&](const Outcome& outcome)
		{
			found.cut = outcome.cut;
			found.strayTail = outcome.tail;
			found.overrun = outcome.overrun;
			found.misplaced = outcome.misplaced;
		};
		const E_TransferSyntax xfer = found.transferSyntax ? DcmXfer(found.transferSyntax->c_str()).getXfer() : EXS_Unknown;
		if (xfer == EXS_DeflatedLittleEndianExplicit)
		{
			file.seek(found.dataSetOffset);
			InflateSource inflated(file);
			// Inflated data are read whole or not at all.
			const Outcome outcome = walk(inflated, Encoding{}, false);
			found.tooDeep = outcome.tooDeep;
			found.deflated = true;
			ended(outcome);
		}
		else if (xfer == EXS_Unknown)
		{
			// DCMTK guesses the encoding of the data set: any it may take is walked, and the one that reads whole, or
			// else furthest, is taken for where the data end.
			std::optional<Outcome> best;
			for (const Encoding encoding : {Encoding{true, false}, Encoding{true, true}, Encoding{false, false}, Encoding{false, true}})
				if (Outcome outcome = walkFrom(encoding); !best || (!best->whole && (outcome.whole || outcome.reached > best->reached)))
					best = std::move(outcome);
			ended(*best);
		}
		else
		{
			const DcmXfer known(xfer);
			const Encoding declared{known.isExplicitVR(), known.getByteOrder() == EBO_BigEndian};
			const Outcome outcome = walkFrom(declared);
			if (!declared.explicitVr && !declared.bigEndian && !outcome.whole && !outcome.tooDeep)
				found.explicitUnderImplicit = walkFrom(Encoding{true, false}).whole;
			if (!found.explicitUnderImplicit)
				ended(outcome);
		}
		return found;
	}
} // namespace Quorvane::ImageIo
