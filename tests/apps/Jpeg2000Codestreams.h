/*
 * Encodes sample values into a bare JPEG 2000 codestream and decodes one back, all in memory
 * through OpenJPEG's stream callbacks. Both directions keep their bytes and cursor in a
 * MemoryStream, which the callbacks reach through the stream's user data pointer. Callers see
 * interleaved samples while OpenJPEG holds one plane per component, so each function converts
 * between the two. When a library step fails the result is empty, and what was created is still
 * released.
 */
#pragma once

// JPEG 2000 codestreams made with OpenJPEG's encoder for the DICOM tests, and OpenJPEG's own decoding of them.

#include <openjpeg.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace Quorvane::TestSupport
{
	/// How a codestream is made.
	struct Jpeg2000Options
	{
		int precision = 8;
		bool isSigned = false;
		/// Irreversible wavelet at a compression ratio of 8, else reversible (lossless).
		bool lossy = false;
		/// A tile size (both ways); 0 for one tile.
		int tile = 0;
		// Counts the full size as one level, so 2 means a single wavelet decomposition.
		int resolutions = 2;
	};

	namespace detail
	{
		struct MemoryStream
		{
			std::vector<uint8_t> bytes;
			// Cursor of the next read or write; when encoding it may pass the end of the bytes,
			// and the next write grows them.
			size_t at = 0;
		};
	} // namespace detail

	/// The codestream of `values` (samples interleaved, row after row) of rows × columns pixels of `components`
	/// components; a colour transform for three. Empty when the encoder fails.
	inline std::vector<uint8_t> jpeg2000Codestream(const std::vector<int32_t>& values, int rows, int columns, int components,
	                                               const Jpeg2000Options& o = {})
	{
		std::vector<opj_image_cmptparm_t> parameters(static_cast<size_t>(components));
		for (opj_image_cmptparm_t& p : parameters)
		{
			std::memset(&p, 0, sizeof p);
			// No subsampling: each component has one sample per pixel, which the copy loop below
			// relies on.
			p.dx = p.dy = 1;
			p.w = OPJ_UINT32(columns);
			p.h = OPJ_UINT32(rows);
			p.prec = OPJ_UINT32(o.precision);
			p.sgnd = o.isSigned;
		}
		opj_image_t* image =
		    opj_image_create(OPJ_UINT32(components), parameters.data(), components == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY);
		if (!image)
			return {};
		// opj_image_create sets up the components only; without these corners the image area would
		// be empty.
		image->x1 = OPJ_UINT32(columns);
		image->y1 = OPJ_UINT32(rows);
		// Splits the interleaved samples into planes: with 3 components, component 1 of pixel 2
		// comes from values[7].
		for (int c = 0; c < components; ++c)
			for (size_t i = 0; i < size_t(rows) * size_t(columns); ++i)
				image->comps[c].data[i] = values[i * size_t(components) + size_t(c)];
		opj_cparameters_t p;
		opj_set_default_encoder_parameters(&p);
		p.tcp_numlayers = 1;
		// With one layer only this first rate counts: 8 asks for an eighth of the raw size, 0 sets
		// no limit, which lossless coding needs.
		p.tcp_rates[0] = o.lossy ? 8.0f : 0.0f;
		p.cp_disto_alloc = 1;
		p.irreversible = o.lossy;
		p.numresolution = o.resolutions;
		// The colour transform mixes exactly three components of equal size and precision, as the
		// loop above makes them.
		p.tcp_mct = components == 3 ? 1 : 0;
		if (o.tile)
		{
			p.tile_size_on = OPJ_TRUE;
			p.cp_tdx = p.cp_tdy = o.tile;
		}
		opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
		auto quiet = [](const char*, void*) {};
		opj_set_error_handler(codec, quiet, nullptr);
		opj_set_warning_handler(codec, quiet, nullptr);
		opj_set_info_handler(codec, quiet, nullptr);
		detail::MemoryStream out;
		opj_stream_t* stream = opj_stream_default_create(OPJ_FALSE);
		// The stream only borrows `out`, hence no free function; `out` must outlive the stream.
		opj_stream_set_user_data(stream, &out, nullptr);
		opj_stream_set_write_function(stream,
		                              [](void* buffer, OPJ_SIZE_T n, void* user) -> OPJ_SIZE_T
		                              {
			                              auto* s = static_cast<detail::MemoryStream*>(user);
			                              // Grows only by what is lacking, so a write after a seek
			                              // back overwrites in place: at 10 of 12 bytes, 4 more
			                              // give 14.
			                              if (s->bytes.size() < s->at + n)
				                              s->bytes.resize(s->at + n);
			                              std::memcpy(s->bytes.data() + s->at, buffer, n);
			                              s->at += n;
			                              return n;
		                              });
		opj_stream_set_skip_function(stream,
		                             [](OPJ_OFF_T n, void* user) -> OPJ_OFF_T
		                             {
			                             auto* s = static_cast<detail::MemoryStream*>(user);
			                             s->at = size_t(OPJ_OFF_T(s->at) + n);
			                             if (s->bytes.size() < s->at)
				                             s->bytes.resize(s->at);
			                             return n;
		                             });
		opj_stream_set_seek_function(stream,
		                             [](OPJ_OFF_T to, void* user) -> OPJ_BOOL
		                             {
			                             static_cast<detail::MemoryStream*>(user)->at = size_t(to);
			                             return OPJ_TRUE;
		                             });
		// The order is fixed, and the last step writes the end marker and flushes the stream's
		// buffer, so `out` is complete only after it.
		const bool made = opj_setup_encoder(codec, &p, image) && opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
		                  opj_end_compress(codec, stream);
		opj_stream_destroy(stream);
		opj_destroy_codec(codec);
		opj_image_destroy(image);
		return made ? out.bytes : std::vector<uint8_t>();
	}

	/// OpenJPEG's own decoding of a codestream, samples interleaved; nothing where it fails.
	inline std::optional<std::vector<int32_t>> decodeJpeg2000(const std::vector<uint8_t>& codestream)
	{
		detail::MemoryStream in{codestream, 0};
		opj_stream_t* stream = opj_stream_default_create(OPJ_TRUE);
		opj_stream_set_user_data(stream, &in, nullptr);
		// OpenJPEG works out the bytes left from this length, which the callbacks cannot tell it.
		opj_stream_set_user_data_length(stream, in.bytes.size());
		opj_stream_set_read_function(stream,
		                             [](void* buffer, OPJ_SIZE_T n, void* user) -> OPJ_SIZE_T
		                             {
			                             auto* s = static_cast<detail::MemoryStream*>(user);
			                             // OpenJPEG takes -1 as the end of the data; 0 would not
			                             // end its read.
			                             if (s->at >= s->bytes.size())
				                             return OPJ_SIZE_T(-1);
			                             const size_t taken = std::min(size_t(n), s->bytes.size() - s->at);
			                             std::memcpy(buffer, s->bytes.data() + s->at, taken);
			                             s->at += taken;
			                             return taken;
		                             });
		opj_stream_set_skip_function(stream,
		                             [](OPJ_OFF_T n, void* user) -> OPJ_OFF_T
		                             {
			                             auto* s = static_cast<detail::MemoryStream*>(user);
			                             // Signed arithmetic lets a backward skip stop at 0; with
			                             // 10 bytes, skipping 5 from 8 stops at 10, where the next
			                             // read reports the end.
			                             s->at = size_t(std::clamp<OPJ_OFF_T>(OPJ_OFF_T(s->at) + n, 0, OPJ_OFF_T(s->bytes.size())));
			                             return n;
		                             });
		opj_stream_set_seek_function(stream,
		                             [](OPJ_OFF_T to, void* user) -> OPJ_BOOL
		                             {
			                             auto* s = static_cast<detail::MemoryStream*>(user);
			                             // A seek to exactly the end is allowed.
			                             if (to < 0 || size_t(to) > s->bytes.size())
				                             return OPJ_FALSE;
			                             s->at = size_t(to);
			                             return OPJ_TRUE;
		                             });
		opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_J2K);
		auto quiet = [](const char*, void*) {};
		opj_set_error_handler(codec, quiet, nullptr);
		opj_set_warning_handler(codec, quiet, nullptr);
		opj_set_info_handler(codec, quiet, nullptr);
		opj_dparameters_t p;
		opj_set_default_decoder_parameters(&p);
		// Stays null if a step fails before the header is read; opj_image_destroy accepts that.
		opj_image_t* image = nullptr;
		std::optional<std::vector<int32_t>> values;
		if (opj_setup_decoder(codec, &p) && opj_read_header(stream, codec, &image) && opj_decode(codec, stream, image) &&
		    opj_end_decompress(codec, stream))
		{
			// Component 0 gives the size for all components, so they must not be subsampled
			// differently.
			const size_t pixels = size_t(image->comps[0].w) * image->comps[0].h;
			values.emplace(pixels * image->numcomps);
			for (uint32_t c = 0; c < image->numcomps; ++c)
				for (size_t i = 0; i < pixels; ++i)
					(*values)[i * image->numcomps + c] = image->comps[c].data[i];
		}
		opj_image_destroy(image);
		opj_destroy_codec(codec);
		opj_stream_destroy(stream);
		return values;
	}
} // namespace Quorvane::TestSupport
