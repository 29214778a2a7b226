#pragma once

// What the attributes of a DICOM file declare, set against the pixel data it holds before anything is decoded or
// allocated. Only for the DICOM reader (Dicom.cpp and detail/Dicom*).

#include "host/imaging/io/detail/DicomFile.h"

#include <string>
#include <vector>

class DcmDataset;
class DcmPixelItem;
class DcmPixelSequence;

namespace Quorvane::DicomReader
{
	/// How many frames the attributes declare, as messages say it: "NumberOfFrames says 3", "it has no NumberOfFrames,
	/// so 1".
	std::string framesDeclared(DcmDataset* ds, int frames);

	/// The fragments of compressed pixel data, the items after the table of frame offsets, in their order (itemsOf).
	std::vector<DcmPixelItem*> fragmentsOf(DcmPixelSequence* sequence);

	/// Sets what the attributes declare against the pixel data the file holds, before anything is decoded or
	/// allocated: uncompressed data must hold every byte, RLE data expand a byte pair to at most 128 bytes (and
	/// their segments are counted where the frames are told apart: one fragment each, or all of a single frame),
	/// and fragments of compressed data have no place in an uncompressed transfer syntax. JPEG data are set against
	/// the declared rows, columns, samples and frames, and refused where the decoder would hang on them. Data of other
	/// compressed syntaxes are left to their decoders. Throws DicomError with what does not agree.
	void checkHeldPixelData(DcmDataset* ds, const PixelFormat& p, int frames, const std::string& path);

	/// Refuses, before anything is decoded, an image larger than the machine's memory in the narrowest type its
	/// values may be given (see volumeValues): the stored type, or, under a rescale of whole numbers, the narrowest
	/// that holds the stored bits. Throws ImageAllocationError naming the size and the memory, as the allocation
	/// of the volume would once every frame had been read.
	void checkImageFitsMemory(DcmDataset* ds, const PixelFormat& p, int frames);

	/// Why the JPEG data of a file labelled RGB are YCbCr by their own first image, as some writers make them (the
	/// decoder, trusting the label, would give luminance and chrominance as red, green and blue); empty where not: a
	/// JFIF header (APP0), which holds YCbCr alone; Adobe's marker (APP14) with its transform flag set (0, none, says
	/// RGB); or, without either, chrominance sampled more coarsely than luminance, which makes sense of YCbCr alone.
	std::string jpegYcbcrLabelledRgb(DcmDataset* ds);
} // namespace Quorvane::DicomReader
