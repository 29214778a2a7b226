#pragma once

// What a NRRD header says of its axes, its place in space and its text pixels, read from the header as the format
// defines it where ITK's NRRD reader reads otherwise: it turns a left-anterior-superior space in x instead of y,
// leaves the spaces with time as they are, ignores space units, takes a spacing of nan for 1 and an unknown
// direction for a unit one, and reads text values by their leading characters into types that wrap them. Only for
// ItkImageFile.cpp.

#include "host/imaging/ChannelKindComponent.h"
#include "host/imaging/PixelType.h"
#include "host/imaging/io/detail/ItkImageHeaders.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Quorvane::ImageIo
{
	/// The axes of a NRRD file and how they are read: the axis of pixel components (the one axis whose kind is no
	/// domain, space or time axis) moved before the others. ITK leaves the mask of a 3D-masked-symmetric-matrix, its
	/// first value, out of the components it gives; it is read as the first.
	struct NrrdLayout
	{
		/// The sizes of the file's axes, in the file's order.
		std::vector<uint64_t> sizes;
		/// The file's axes that are the image's, in order.
		std::vector<size_t> imageAxes;
		std::optional<size_t> componentAxis;
		bool masked = false;

		/// The values the file holds, and the components of each pixel (a mask among them).
		uint64_t fileValues() const;
		uint64_t components() const;
	};
	/// Refuses, naming the field's line, what the NRRD library or ITK's NRRD reader would refuse in a header in their own
	/// words, before they read it: a field missing that every header gives (type, dimension, sizes, encoding), pixels of
	/// the type block, a field of the axes before the dimension or with a value for other than each axis, a value that
	/// is no number where one is needed, a spacing of 0, a thickness not above 0, an infinite spacing, thickness, axis
	/// min or max or old min or max, a centering, kind, byte order or space the format does not name, a kind whose
	/// axis holds other than the values it needs, a space named beside a space dimension (or one of more than 8), a
	/// field of the space before the space or of other than its coordinates (vectors in parentheses, finite, each
	/// known or not at all), an axis placed by a space direction and a spacing, min, max or unit too, two axes of
	/// components, and a space of other than as many coordinates as the image has axes.
	void checkNrrdFields(const NrrdHeader& header);

	/// The layout by the header's sizes and kinds; throws std::runtime_error when a field does not read as the NRRD
	/// library read it (for headers it accepted, it does).
	NrrdLayout nrrdLayout(const NrrdHeader& header);

	/// The placement of a header with a space (`space` or `space dimension`): its directions and origin with the
	/// axes the space names turned into LPS and its units into millimetres. Nothing for a header without one, whose
	/// spacings ITK reads as they are. Throws std::runtime_error, naming the field, for what places no axis: an
	/// image axis without a space direction ("none", or not finite), an origin or a spacing of an image axis that is
	/// not finite (nan), a unit the reader does not know.
	std::optional<AxesPlacement> nrrdPlacement(const NrrdHeader& header, const NrrdLayout& layout);

	/// The kind of the axis of components where the host keeps it: a 3D-symmetric-matrix or a
	/// 3D-masked-symmetric-matrix.
	std::optional<ChannelKindComponent::Kind> nrrdChannelKind(const NrrdHeader& header, const NrrdLayout& layout);

	/// Of a header without a space and without spacings, the spacing `axis mins` and `axis maxs` give each image axis,
	/// negative where the max is below the min: (max - min) / size for cell-centred samples (the default), (max - min)
	/// / (size - 1) for node-centred ones, as the NRRD library places the first sample by them. Nothing for an axis
	/// they do not span.
	std::vector<std::optional<double>> nrrdMinMaxSpacings(const NrrdHeader& header, const NrrdLayout& layout);

	/// Of a header of four image axes, the one that holds the frames where it is not the last: in a space with time,
	/// the axis whose space direction points along time alone; without a space, the axis of kind "time". Nothing where
	/// the last axis holds them or no single axis does. `placement` is nrrdPlacement's.
	std::optional<size_t> nrrdTimeAxis(const NrrdHeader& header, const NrrdLayout& layout, const std::optional<AxesPlacement>& placement);

	/// Whether the header's binary values are in the other byte order than ours ("endian").
	bool nrrdOtherByteOrder(const NrrdHeader& header);

	/// Reads the pixels of the header's sources into `out`, as values of `type` in ITK's order (see NrrdLayout), the
	/// mask of a 3D-masked-symmetric-matrix kept as its first component. Binary data ("raw", "gzip") are read as the
	/// NRRD library reads them (line and byte skips, the byte order of "endian"). Text ("ascii") is read value by
	/// value as the number it writes (1e3 is 1000, in an integer type too), separated from the next by blanks or
	/// commas. Throws std::runtime_error naming the value, its place and why when it is no decimal number, no whole
	/// number where the type needs one, or out of the type's range, and when a source holds fewer values than the
	/// header declares. What a text source holds after them, which is not read, is given back, a line for each, for
	/// the caller to warn of.
	std::vector<std::string> readNrrdPixels(const NrrdHeader& header, const NrrdLayout& layout, PixelType type, void* out,
	                                        const std::string& headerPath);
} // namespace Quorvane::ImageIo
