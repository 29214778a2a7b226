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

	/// The frames decoded: samples interleaved, frame after frame, each in the allocated width (host byte order),
	/// negative values as two's complement of that width.
	struct Jpeg2000Frames
	{
		std::vector<uint8_t> pixels;
		/// The largest sample precision of the codestreams, in bits.
		int precision = 0;
		/// Whether a codestream's samples are signed.
		bool isSigned = false;
		/// Whether the codestreams turned their colour components back from a component transform (YBR_RCT,
		/// YBR_ICT) into RGB, as the decoder does.
		bool colourTransformed = false;
		/// Images beyond the declared frames, which are not read.
		size_t extraImages = 0;
	};

	/// Decodes the fragments of encapsulated pixel data (those after the table of frame offsets). Each image starts
	/// a fragment with its codestream's SOC marker (or the signature of a JP2 file, whose codestream is read); the
	/// frames are the first images. Each codestream's image size (SIZ) is read by us and set against the layout
	/// before the decoder reads it, so the decoder takes no memory for what the attributes do not declare. Throws
	/// std::runtime_error with why ("frame 2 of its JPEG 2000 data cannot be decoded: ...").
	Jpeg2000Frames decodeJpeg2000Frames(const std::vector<std::pair<const uint8_t*, size_t>>& fragments, const Jpeg2000Layout& layout);
} // namespace Quorvane::ImageIo
