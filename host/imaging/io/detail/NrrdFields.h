#pragma once

// What a NRRD header says of its axes, its place in space and its text pixels, read from the header as the format
// defines it where ITK's NRRD reader reads otherwise: it turns a left-anterior-superior space in x instead of y,
// leaves the spaces with time as they are, ignores space units, takes a spacing of nan for 1 and an unknown
// direction for a unit one, and reads text values by their leading characters into types that wrap them. Only for
// ItkImageFile.cpp.

#include "host/imaging/PixelType.h"
#include "host/imaging/io/detail/ItkImageHeaders.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Quorvane::ImageIo
{
	/// The axes of a NRRD file and how ITK gives them: the axis of pixel components (the one axis whose kind is no
	/// domain, space or time axis) moved before the others, and of a 3D-masked-symmetric-matrix the mask, its first
	/// value, left out.
	struct NrrdLayout
	{
		/// The sizes of the file's axes, in the file's order.
		std::vector<uint64_t> sizes;
		/// The file's axes that are the image's, in order.
		std::vector<size_t> imageAxes;
		std::optional<size_t> componentAxis;
		bool masked = false;

		/// The values the file holds, and the components of each pixel the image gets.
		uint64_t fileValues() const;
		uint64_t components() const;
	};
	/// The layout by the header's sizes and kinds; throws std::runtime_error when a field does not read as the NRRD
	/// library read it (for headers it accepted, it does).
	NrrdLayout nrrdLayout(const NrrdHeader& header);

	/// The placement of a header with a space (`space` or `space dimension`): its directions and origin with the
	/// axes the space names turned into LPS and its units into millimetres. Nothing for a header without one, whose
	/// spacings ITK reads as they are. Throws std::runtime_error, naming the field, for what places no axis: an
	/// image axis without a space direction ("none", or not finite), an origin or a spacing of an image axis that is
	/// not finite (nan), a unit the reader does not know.
	std::optional<AxesPlacement> nrrdPlacement(const NrrdHeader& header, const NrrdLayout& layout);

	/// Reads the text pixels ("ascii" encoding) of the header's sources into `out`, as values of `type` in ITK's
	/// order (see NrrdLayout): each value is read as the number it writes (1e3 is 1000, in an integer type too),
	/// separated from the next by blanks or commas. Throws std::runtime_error naming the value, its place and why
	/// when it is no decimal number, no whole number where the type needs one, or out of the type's range, and when
	/// a source holds fewer values than the header declares. What a source holds after them, which is not read, is
	/// given back, a line for each, for the caller to warn of.
	std::vector<std::string> readNrrdTextPixels(const NrrdHeader& header, const NrrdLayout& layout, PixelType type, void* out,
	                                            const std::string& headerPath);
} // namespace Quorvane::ImageIo
