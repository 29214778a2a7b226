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

		/// An element of the data set, as messages name it: its tag (group << 16 | element) and the byte of the file
		/// where it starts (of the data set as inflated, for a deflated one).
		struct Element
		{
			uint32_t tag = 0;
			uint64_t offset = 0;
		};

		/// A sequence nested deeper than kDicomMaxSequenceDepth: the element that opens it.
		std::optional<Element> tooDeep;

		/// Where the file ends inside its data set, as the walk of the encoding DCMTK reads found it.
		struct Cut
		{
			enum class Part
			{
				/// Inside the header (tag, VR, length) of `element`; its tag is nothing where the file holds fewer
				/// than its 4 bytes.
				Header,
				/// Inside the value of `element` (an item, FFFE,E000, of a sequence or of compressed pixel data, too),
				/// whose length claims more than remains.
				Value,
				/// Between the elements of `element`, a sequence (or compressed pixel data) of undefined length,
				/// before the delimiter that closes it.
				Unclosed
			};
			Part part = Part::Value;
			std::optional<uint32_t> tag;
			uint64_t offset = 0;
			/// Of a value, the bytes it claims and those the file holds.
			uint64_t claimed = 0;
			uint64_t remaining = 0;
			/// Of an item of compressed pixel data, its number (from 1, the table of frame offsets first).
			int fragment = 0;
			/// The element at the top level of the data set whose sequence holds what is cut, where that is another.
			std::optional<Element> within;
		};
		std::optional<Cut> cut;
		/// Whether the data set is deflated, so that offsets are of its data set as inflated.
		bool deflated = false;

		/// Bytes after a data set read whole that begin no element of it, as some writers leave them: fewer than
		/// an element's tag, or an element whose tag is not above the one before it (the elements of a data set
		/// ascend) that cannot be read whole; or padding, the zeros or 0xFF bytes archives write, read as elements
		/// of a group no data set holds (0000, FFFF) with no whole element of another group after them. Where the
		/// data set ends, and the bytes after it, to the end of the file.
		struct Tail
		{
			uint64_t dataSetEnd = 0;
			uint64_t bytes = 0;
		};
		std::optional<Tail> strayTail;

		/// An element whose length runs past the end of the item of defined length that holds it: the element, the
		/// bytes it claims and those that remain of the item, and the sequence of the item.
		struct Overrun
		{
			Element element;
			uint64_t claimed = 0;
			uint64_t remaining = 0;
			Element sequence;
		};
		std::optional<Overrun> overrun;

		/// The first element where DCMTK takes none: an item or delimiter (group FFFE) at the top level of the data
		/// set, or an element other than an item between the items of a sequence (`sequence`).
		struct Misplaced
		{
			Element element;
			std::optional<Element> sequence;
		};
		std::optional<Misplaced> misplaced;
	};

	/// Walks the elements of the open file as DCMTK will read them; stops quietly where they cannot be followed (DCMTK
	/// names that). Throws std::runtime_error only when the file cannot be looked at.
	DicomElementStream walkDicomElements(int fd);
} // namespace Quorvane::ImageIo
