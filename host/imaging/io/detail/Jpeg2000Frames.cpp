/*
 * Turns the JPEG 2000 fragments of a DICOM image into raw samples, one frame at a time. The
 * constructor groups the fragments into images and reads the size marker of each declared frame,
 * so that a mismatch with the layout throws before anything is decoded. decode then joins a
 * frame's fragments, unwraps and checks the codestream again, runs OpenJPEG over it through
 * in-memory stream callbacks and writes the components interleaved into the caller's buffer. Each
 * decode call makes its own stream, codec and join buffer, and only reads the grouping the
 * constructor left. Failures are thrown as std::runtime_error, those tied to one frame naming it
 * counted from 1.
 */
#include "host/imaging/io/detail/Jpeg2000Frames.h"

#include "host/core/Log.h"
#include "host/imaging/io/detail/DicomDcmtk.h"

#include <fmt/core.h>

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

namespace Quorvane::ImageIo
{
	namespace
	{
		constexpr uint8_t kJp2Signature[12] = {0x00, 0x00, 0x00, 0x0c, 0x6a, 0x50, 0x20, 0x20, 0x0d, 0x0a, 0x87, 0x0a};

		/// Whether the bytes begin an image: a codestream (SOC, then SIZ) or a JP2 file.
		bool startsImage(const uint8_t* bytes, size_t size)
		{
			if (size >= 4 && bytes[0] == 0xff && bytes[1] == 0x4f && bytes[2] == 0xff && bytes[3] == 0x51)
				return true;
			return size >= sizeof kJp2Signature && std::memcmp(bytes, kJp2Signature, sizeof kJp2Signature) == 0;
		}

		// Takes at most 4 bytes, as the result has 32 bits, and leaves it to the caller to know
		// that they are there. The bytes 00 00 02 08 give 520.
		uint32_t bigEndian(const uint8_t* p, int bytes)
		{
			uint32_t v = 0;
			for (int i = 0; i < bytes; ++i)
				v = v << 8 | p[i];
			return v;
		}

		/// The codestream of an image: the bytes themselves, or the contiguous codestream box of a JP2 file, which
		/// some writers store though DICOM holds the codestream alone. Nothing where a JP2 file holds none.
		std::optional<std::pair<const uint8_t*, size_t>> codestreamOf(const uint8_t* bytes, size_t size)
		{
			// Bytes without the JP2 signature pass through unchecked; sizeOf decides whether they
			// are a codestream.
			if (size < sizeof kJp2Signature || std::memcmp(bytes, kJp2Signature, sizeof kJp2Signature) != 0)
				return std::pair(bytes, size);
			// Walks the boxes, the signature box (12 bytes) being the first. `at` never passes
			// `size`, so the subtraction cannot wrap; fewer than 8 bytes left cannot hold a box
			// header and end the search.
			for (size_t at = 0; size - at >= 8;)
			{
				uint64_t length = bigEndian(bytes + at, 4);
				const uint32_t type = bigEndian(bytes + at + 4, 4);
				size_t header = 8;
				// A length of 1 means that the real length follows the type as 64 bits, which
				// makes the box header 16 bytes long.
				if (length == 1)
				{
					if (size - at < 16)
						return std::nullopt;
					length = uint64_t(bigEndian(bytes + at + 8, 4)) << 32 | bigEndian(bytes + at + 12, 4);
					header = 16;
				}
				else if (length == 0)
					length = size - at; // to the end of the file
				// A box counts its own header in its length. Refusing a shorter one (2 to 7, say)
				// keeps `at` moving past each box, and refusing one beyond the end keeps the
				// returned range inside the bytes.
				if (length < header || length > size - at)
					return std::nullopt;
				if (type == 0x6a703263) // 'jp2c'
					return std::pair(bytes + at + header, size_t(length - header));
				at += size_t(length);
			}
			return std::nullopt;
		}

		/// What a codestream's image and size marker (SIZ) declares.
		struct Size
		{
			uint32_t rows = 0;
			uint32_t columns = 0;
			uint32_t components = 0;
			int precision = 0; ///< the largest of the components'
			bool isSigned = false;
			// Set when a component has a horizontal or vertical step other than 1.
			bool subsampled = false;
		};

		/// The SIZ marker that follows SOC; nothing where the codestream begins otherwise, which the decoder names.
		std::optional<Size> sizeOf(const uint8_t* c, size_t size)
		{
			// 4 bytes for the two markers and 38 for the fixed part of SIZ, so the reads up to the
			// component count stay inside.
			if (size < 4 + 38 || c[0] != 0xff || c[1] != 0x4f || c[2] != 0xff || c[3] != 0x51)
				return std::nullopt;
			// Points at the segment's length field, which counts itself but not the marker; the
			// offsets below are from here.
			const uint8_t* siz = c + 4;
			const uint32_t length = bigEndian(siz, 2);
			const uint32_t width = bigEndian(siz + 4, 4), height = bigEndian(siz + 8, 4);
			const uint32_t left = bigEndian(siz + 12, 4), top = bigEndian(siz + 16, 4);
			const uint32_t components = bigEndian(siz + 36, 2);
			// The image is what lies right of and below its offset, so an offset at or past the
			// extent would leave nothing or wrap: width 520 with left 8 gives 512 columns. The
			// length must cover 3 bytes for each component and lie within the data, which bounds
			// the loop below.
			if (left >= width || top >= height || length < 38 + 3 * components || size - 4 < length)
				return std::nullopt;
			Size s;
			s.columns = width - left;
			s.rows = height - top;
			s.components = components;
			for (uint32_t i = 0; i < components; ++i)
			{
				const uint8_t* comp = siz + 38 + 3 * i;
				// The low 7 bits hold the precision less one and the top bit the sign: 0x8b is a
				// signed component of 12 bits.
				s.precision = std::max(s.precision, (comp[0] & 0x7f) + 1);
				s.isSigned = s.isSigned || (comp[0] & 0x80);
				s.subsampled = s.subsampled || comp[1] != 1 || comp[2] != 1;
			}
			return s;
		}

		/// A codestream in memory, as the decoder reads it.
		struct CodestreamSource
		{
			// Points into bytes owned elsewhere, which must outlive the decoding. The callbacks
			// keep `at` between 0 and `size`.
			const uint8_t* data;
			size_t size;
			size_t at = 0;
		};

		// Gives what is left when fewer than `n` bytes remain; OpenJPEG takes -1, not 0, as the
		// end of the stream.
		OPJ_SIZE_T readSource(void* buffer, OPJ_SIZE_T n, void* user)
		{
			auto* s = static_cast<CodestreamSource*>(user);
			if (s->at >= s->size)
				return OPJ_SIZE_T(-1);
			const size_t taken = std::min(size_t(n), s->size - s->at);
			std::memcpy(buffer, s->data + s->at, taken);
			s->at += taken;
			return taken;
		}

		// Moves by `n` from the current position, backwards when negative. A move that would leave
		// the data fails and changes nothing.
		OPJ_OFF_T skipSource(OPJ_OFF_T n, void* user)
		{
			auto* s = static_cast<CodestreamSource*>(user);
			if (n < 0 ? size_t(-n) > s->at : size_t(n) > s->size - s->at)
				return -1;
			s->at = size_t(OPJ_OFF_T(s->at) + n);
			return n;
		}

		// Moves to a position counted from the start; the end itself is allowed, and the next read
		// then reports the end of the stream.
		OPJ_BOOL seekSource(OPJ_OFF_T to, void* user)
		{
			auto* s = static_cast<CodestreamSource*>(user);
			if (to < 0 || size_t(to) > s->size)
				return OPJ_FALSE;
			s->at = size_t(to);
			return OPJ_TRUE;
		}

		/// The decoder's error messages, the last of which says why it failed.
		void keepMessage(const char* message, void* user)
		{
			// The trailing line breaks and blanks are cut because the text later ends a log line.
			std::string text = message ? message : "";
			while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
				text.pop_back();
			static_cast<std::vector<std::string>*>(user)->push_back(text);
		}

		void ignoreMessage(const char*, void*) {}

		struct CodecDeleter
		{
			void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
		};
		struct StreamDeleter
		{
			void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
		};
		struct ImageDeleter
		{
			void operator()(opj_image_t* i) const { opj_image_destroy(i); }
		};

		std::string samplesText(uint32_t n)
		{
			return fmt::format("{} sample{}", n, n == 1 ? "" : "s");
		}

		std::string frameName(size_t f)
		{
			return fmt::format("frame {} of its JPEG 2000 data", f + 1);
		}

		/// The codestream of image `f`, its SIZ set against the layout: what it declares.
		std::pair<std::pair<const uint8_t*, size_t>, Size> checkedCodestream(std::pair<const uint8_t*, size_t> bytes,
		                                                                    const Jpeg2000Layout& layout, size_t f)
		{
			// Run by the constructor and again by decode, which needs the codestream itself. The
			// pointer returned leads into `bytes`, so a joined buffer must stay alive and
			// unchanged while it is used.
			const std::string frame = frameName(f);
			const auto codestream = codestreamOf(bytes.first, bytes.second);
			if (!codestream)
				throw std::runtime_error(frame + " cannot be decoded: it is a JP2 file without its codestream box (jp2c)");
			const std::optional<Size> size = sizeOf(codestream->first, codestream->second);
			if (!size)
				throw std::runtime_error(frame +
				                         " cannot be decoded: its codestream does not begin with a valid image and tile size marker "
				                         "(SOC, then SIZ)");
			if (size->rows != uint32_t(layout.rows) || size->columns != uint32_t(layout.columns) ||
			    size->components != uint32_t(layout.samples))
				throw std::runtime_error(
				    fmt::format("{} is an image of {} rows, {} columns and {}, where its attributes declare {} rows, {} "
				                "columns and {}",
				                frame, size->rows, size->columns, samplesText(size->components), layout.rows, layout.columns,
				                samplesText(uint32_t(layout.samples))));
			if (size->subsampled)
				throw std::runtime_error(frame + " has components sampled on a coarser grid than the image (XRsiz, YRsiz), which DICOM "
				                                 "does not allow");
			// A sample wider than its allocated bits would lose its high bits when decode writes
			// it.
			if (size->precision > layout.bitsAllocated)
				throw std::runtime_error(fmt::format("{} holds samples of {} bits, more than its {} bits allocated", frame, size->precision,
				                                     layout.bitsAllocated));
			return {*codestream, *size};
		}
	} // namespace

	Jpeg2000Frames::Jpeg2000Frames(std::vector<std::pair<const uint8_t*, size_t>> fragments, Jpeg2000Layout layout)
	    : m_fragments(std::move(fragments))
	    , m_layout(std::move(layout))
	{
		// The images: one of all fragments where one frame is declared, one a fragment where there are as many as
		// frames, else each starting a fragment with its codestream.
		if (m_layout.frames == 1 && !m_fragments.empty())
		{
			// All fragments are joined without looking for codestream starts, so one frame may be
			// split anywhere.
			m_images.emplace_back();
			for (size_t i = 0; i < m_fragments.size(); ++i)
				m_images.back().push_back(i);
		}
		else if (m_fragments.size() == size_t(m_layout.frames))
			for (size_t i = 0; i < m_fragments.size(); ++i)
				m_images.push_back({i});
		else
			for (size_t i = 0; i < m_fragments.size(); ++i)
			{
				// With 5 fragments for 2 frames, where the fragments 0 and 3 start images, this
				// gives {0, 1, 2} and {3, 4}. A fragment that starts none continues the image
				// before it.
				if (startsImage(m_fragments[i].first, m_fragments[i].second))
					m_images.emplace_back();
				else if (m_images.empty())
					throw std::runtime_error("its JPEG 2000 data do not begin with a codestream (its SOC marker FF 4F)");
				m_images.back().push_back(i);
			}
		// Only too few images are refused; those beyond the declared frames are neither checked
		// here nor counted in the precision.
		if (m_images.size() < size_t(m_layout.frames))
			throw std::runtime_error(fmt::format("its JPEG 2000 data hold {} image{} where {}", m_images.size(),
			                                     m_images.size() == 1 ? "" : "s", m_layout.framesDeclared));
		// Every frame's size is known before any is decoded, and before the volume they go into is allocated.
		std::vector<uint8_t> joined;
		// Only the declared sizes are kept, so `joined` can be used again for the next frame. The
		// precision is the largest of all frames, and one signed component makes the whole signed.
		for (size_t f = 0; f < size_t(m_layout.frames); ++f)
		{
			const Size size = checkedCodestream(imageBytes(f, joined), m_layout, f).second;
			m_precision = std::max(m_precision, size.precision);
			m_isSigned = m_isSigned || size.isSigned;
		}
	}

	// A single fragment is returned in place, without a copy, and `joined` is left alone. Several
	// are copied into `joined`, and the result holds only until that buffer changes or goes.
	std::pair<const uint8_t*, size_t> Jpeg2000Frames::imageBytes(size_t f, std::vector<uint8_t>& joined) const
	{
		const std::vector<size_t>& parts = m_images[f];
		if (parts.size() == 1)
			return m_fragments[parts.front()];
		joined.clear();
		for (size_t i : parts)
			joined.insert(joined.end(), m_fragments[i].first, m_fragments[i].first + m_fragments[i].second);
		return {joined.data(), joined.size()};
	}

	// `f` counts from 0 and must be below the declared frames, as it indexes the images unchecked.
	// `out` must have room for rows · columns · samples values of the allocated size; when this
	// throws, it may be partly written.
	void Jpeg2000Frames::decode(int f, uint8_t* out) const
	{
		const Jpeg2000Layout& layout = m_layout;
		const std::string frame = frameName(size_t(f));
		std::vector<uint8_t> joined;
		const auto codestream = checkedCodestream(imageBytes(size_t(f), joined), layout, size_t(f)).first;

		// `source` and `errors` are declared before the stream and the codec that hold pointers to
		// them, so they are destroyed after them.
		CodestreamSource source{codestream.first, codestream.second};
		std::vector<std::string> errors;
		std::unique_ptr<opj_stream_t, StreamDeleter> stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
		// The raw codestream decoder suits both forms, as codestreamOf has already taken the
		// codestream out of a JP2 file.
		std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_decompress(OPJ_CODEC_J2K));
		if (!stream || !codec)
			throw std::runtime_error(frame + " cannot be decoded: the decoder cannot be made");
		// No free function is given, since `source` lives on this stack.
		opj_stream_set_user_data(stream.get(), &source, nullptr);
		// OpenJPEG works out how many bytes remain from this length, as the callbacks do not tell
		// it.
		opj_stream_set_user_data_length(stream.get(), source.size);
		opj_stream_set_read_function(stream.get(), readSource);
		opj_stream_set_skip_function(stream.get(), skipSource);
		opj_stream_set_seek_function(stream.get(), seekSource);
		opj_set_error_handler(codec.get(), keepMessage, &errors);
		opj_set_warning_handler(codec.get(), ignoreMessage, nullptr);
		opj_set_info_handler(codec.get(), ignoreMessage, nullptr);
		opj_dparameters_t parameters;
		opj_set_default_decoder_parameters(&parameters);
		// Strict: a codestream cut short is refused, not decoded with what is missing left zero.
		opj_image_t* read = nullptr;
		const bool headerRead = opj_setup_decoder(codec.get(), &parameters) && opj_decoder_set_strict_mode(codec.get(), OPJ_TRUE) &&
		                        opj_read_header(stream.get(), codec.get(), &read);
		// Takes ownership before the result is tested, so that an image made by a failing header
		// read is released too.
		std::unique_ptr<opj_image_t, ImageDeleter> image(read);
		// The user is told what failed in our words; the decoder's own line is for --verbose.
		auto failed = [&](const char* reason)
		{
			if (!errors.empty())
				Log::log(Log::Info, DicomReader::kDicomCategory, fmt::format("{}: the JPEG 2000 decoder says: {}", frame, errors.back()));
			return std::runtime_error(fmt::format("{} cannot be decoded: {}", frame, reason));
		};
		if (!headerRead || !image)
			throw failed("its main header cannot be read");
		// The component number places each sample in `out`, so one component too many would write
		// past its end.
		if (image->numcomps != uint32_t(layout.samples))
			throw failed("the decoder gives another number of components");
		if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get()))
			throw failed("its tiles are damaged, cut short or need more memory than the decoder could take");

		// Multiplied in 64 bits, so that large frames do not overflow an int.
		const uint64_t pixels = uint64_t(layout.rows) * uint64_t(layout.columns);
		const int bytesPerSample = layout.bitsAllocated / 8;
		for (uint32_t c = 0; c < image->numcomps; ++c)
		{
			const opj_image_comp_t& comp = image->comps[c];
			// The loop below reads `pixels` values from the component, which holds only its own w
			// · h of them.
			if (!comp.data || comp.w != uint32_t(layout.columns) || comp.h != uint32_t(layout.rows))
				throw failed("the decoder gives components of another size");
			for (uint64_t i = 0; i < pixels; ++i)
			{
				const uint32_t value = uint32_t(comp.data[i]); // two's complement of negative values
				// OpenJPEG keeps each component in a plane of its own, while `out` holds the
				// samples pixel by pixel. With 3 samples of 2 bytes, component 1 of pixel 2 goes
				// to byte (2 · 3 + 1) · 2 = 14.
				uint8_t* to = out + (i * uint64_t(layout.samples) + c) * uint64_t(bytesPerSample);
				if (bytesPerSample == 1)
					*to = uint8_t(value);
				else if (bytesPerSample == 2)
				{
					// Keeps the low 16 bits, which still hold a negative value that fits: -5 is
					// 0xfffffffb and becomes 0xfffb. Copying with memcpy asks no alignment of
					// `out` and writes the host's byte order.
					const uint16_t v = uint16_t(value);
					std::memcpy(to, &v, 2);
				}
				else
					std::memcpy(to, &value, 4);
			}
		}
	}
} // namespace Quorvane::ImageIo
