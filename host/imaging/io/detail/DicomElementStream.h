#pragma once

// A pass of our own over the elements of a DICOM file, before DCMTK reads it. DCMTK reads a sequence inside an item
// inside a sequence by recursion, so a file of a few thousand nested sequences overflows the stack; and a data set
// in explicit VR under the implicit transfer syntax is read by it as elements of absurd lengths. The pass follows
// the elements as DCMTK would (explicit or implicit VR, either byte order, defined or undefined lengths, deflated
// data sets) without recursion, and tells both before DCMTK sees the file. Only for Dicom.cpp.

#include <cstdint>
#include <optional>
#include <string>

namespace Quorvane::ImageIo
{
	/// The deepest nesting of sequences a file may have: the standard's objects nest a handful deep, and DCMTK's
	/// stack holds many times this much in every build.
	constexpr int kDicomMaxSequenceDepth = 128;

	/// What the pass learnt of a file.
	struct DicomElementStream
	{
		/// The transfer syntax UID its meta header names, without the blanks or NUL bytes that pad it; nothing for a
		/// file without a meta header, or one naming none (an empty value names none).
		std::optional<std::string> transferSyntax;
		/// Where the data set begins: after the meta header (its elements of group 2), or 0 for a bare data set.
		uint64_t dataSetOffset = 0;
		/// The bytes the meta header's group length (0002,0000) claims for the elements after it, where they take
		/// others: the header is read as its elements of group 2.
		struct WrongGroupLength
		{
			uint32_t claimed = 0;
			uint64_t taken = 0;
		};
		std::optional<WrongGroupLength> wrongMetaGroupLength;
		/// Whether the data set is written in explicit VR little endian where the transfer syntax says implicit VR:
		/// read so, it runs whole to the end of the file, which read in implicit VR it does not.
		bool explicitUnderImplicit = false;

		/// A sequence nested deeper than kDicomMaxSequenceDepth: the element that opens it (group << 16 | element)
		/// and the byte of the file where that element starts (of the data set as inflated, for a deflated one).
		struct TooDeep
		{
			uint32_t tag = 0;
			uint64_t offset = 0;
		};
		std::optional<TooDeep> tooDeep;

		/// A value whose length runs past the end of a deflated data set: the element (or item of compressed pixel
		/// data, tag FFFE,E000), the bytes it claims and those that remain. DCMTK checks lengths against what remains
		/// of a file, but not of inflated data, and takes memory for the whole claim first.
		struct CutShort
		{
			uint32_t tag = 0;
			uint32_t claimed = 0;
			uint64_t remaining = 0;
		};
		std::optional<CutShort> inflatedCut;
	};

	/// Walks the elements of the file as DCMTK will read them; stops quietly where they cannot be followed (DCMTK
	/// names that). Throws std::runtime_error only when the file cannot be opened.
	DicomElementStream walkDicomElements(const std::string& path);
} // namespace Quorvane::ImageIo
