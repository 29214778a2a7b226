#pragma once

// The frames of DICOM pixel data in JPEG 2000 (lossless and lossy), decoded with OpenJPEG. Only for Dicom.cpp.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Quorvane::ImageIo
{
	/// What the DICOM attributes declare of the frames, which each codestream is set against before it is decoded.
	struct Jpeg2000Layout
	{
		int rows = 0;
		int columns = 0;
		int samples = 1;
		/// 8, 16 or 32: the width each decoded sample is given in.
		int bitsAllocated = 8;
		int frames = 1;
		/// How the attributes declare the frames, as messages say it ("NumberOfFrames says 2").
		std::string framesDeclared;
	};

	/// The JPEG 2000 images of encapsulated pixel data (the fragments after the table of frame offsets), told apart and
	/// set against the layout when made, then decoded one frame at a time into the caller's buffer, so that memory
	/// follows what is decoded. Each image starts a fragment with its codestream's SOC marker (or the signature of a
	/// JP2 file, whose codestream is read); the frames are the first images. Every codestream's image size (SIZ) is
	/// read by us and set against the layout before any is decoded, so the decoder takes no memory for what the
	/// attributes do not declare. The fragments stay the caller's and must outlive this.
	class Jpeg2000Frames
	{
	public:
		/// Throws std::runtime_error with why ("frame 2 of its JPEG 2000 data is an image of ...").
		Jpeg2000Frames(std::vector<std::pair<const uint8_t*, size_t>> fragments, Jpeg2000Layout layout);

		/// The largest sample precision of the codestreams, in bits, as their SIZ markers give it.
		int precision() const { return m_precision; }
		/// Whether a codestream's samples are signed, as its SIZ marker gives it.
		bool isSigned() const { return m_isSigned; }
		/// Images beyond the declared frames, which are not read.
		size_t extraImages() const { return m_images.size() - size_t(m_layout.frames); }

		/// Decodes frame `f` (from 0) into `out`, which holds its samples interleaved in the layout's width (host byte
		/// order, negative values as two's complement of that width). Throws std::runtime_error with why ("frame 2 of
		/// its JPEG 2000 data cannot be decoded: ..."). Safe to call from several threads at once.
		void decode(int f, uint8_t* out) const;

	private:
		/// The bytes of image `f`: its one fragment where it has one, else its fragments joined in `joined`.
		std::pair<const uint8_t*, size_t> imageBytes(size_t f, std::vector<uint8_t>& joined) const;

		std::vector<std::pair<const uint8_t*, size_t>> m_fragments;
		Jpeg2000Layout m_layout;
		/// The fragments of each image.
		std::vector<std::vector<size_t>> m_images;
		int m_precision = 0;
		bool m_isSigned = false;
	};
} // namespace Quorvane::ImageIo
