#pragma once

// The frames of a DICOM series decoded into the volume that holds them, and the type they take there: the rescaling
// and decoding stages of the DICOM reader. Only for the DICOM reader (Dicom.cpp and detail/Dicom*).

#include "host/imaging/ImageAllocation.h"
#include "host/imaging/ImageDescriptor.h"
#include "host/imaging/io/ImageIoUtils.h"
#include "host/imaging/io/detail/DicomFile.h"

#include <fmt/core.h>

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

class DcmFileCache;

namespace Quorvane::DicomReader
{
	/// How the stored values of a stack's frames become the volume's pixels.
	struct VolumeValues
	{
		enum class Kind
		{
			/// As stored (bits outside the stored ones dropped, signed values sign-extended), in the stored type: the
			/// volume maps them to intensities by the frames' common rescale, or needs none.
			Stored,
			/// As intensities, whole numbers of the common rescale in an integer type no wider than the stored one that
			/// holds every value the stored bits can give (12-bit CT with intercept -1024 in 16 signed bits).
			Whole,
			/// As intensities of the rescaled type (float, double for 32-bit pixels), each frame by its own rescale:
			/// the frames disagree on it.
			Real
		};
		Kind kind = Kind::Stored;
		PixelType type = PixelType::UShort;
		/// The mapping of stored values to intensities the volume keeps (Stored only): value = stored / scale - shift.
		double scale = 1.0;
		double shift = 0.0;
		/// Stored only, where the mapping makes whole numbers by a factor of 1 or -1 (12-bit CT stored in 16 unsigned
		/// bits with intercept -1024): the values are written in place of the stored ones, in the bits of the stored
		/// type, as the frames are decoded, which ImageIo::holdValuesInPlace then types or gives back.
		std::optional<ImageIo::WholeValueMapping> valuesWritten = std::nullopt;
	};

	/// Why reading the file or series `reference` ran out of memory, as the reader says it: the image that could not be
	/// allocated and its size, where the allocation says so.
	std::string outOfMemory(const std::string& reference, const std::bad_alloc& failure);

	/// The rescaling stage: what the frames' rescales make of their stored values. Throws DicomError for a common
	/// slope of 0; `reference` names the file or series.
	VolumeValues volumeValues(const PixelFormat& p, const std::vector<Slice>& slices, const std::string& reference);

	/// The decoding stage: each frame read from its file (its uncompressed data, or the data DCMTK decoded its
	/// compressed ones to), decoded here (JPEG 2000), or taken from one bit a sample unpacked, and
	/// written into its plane of the volume as `values` says, in typed loops over whole frames.
	class FrameDecoder
	{
	public:
		explicit FrameDecoder(const VolumeValues& values);
		~FrameDecoder();
		FrameDecoder(const FrameDecoder&) = delete;
		FrameDecoder& operator=(const FrameDecoder&) = delete;

		/// Decodes the slice into `plane`, the volume's pixels of that slice, and says what it found of its stored values
		/// (their range, of grey frames kept as stored). Throws DicomError naming the file when its pixel data cannot
		/// be read.
		ImageIo::StoredValues decode(const Slice& s, void* plane);

	private:
		/// The stored samples of the slice's frame in host order, 32-bit values put together from their words.
		const void* storedFrame(const Slice& s);

		VolumeValues m_values;
		/// Keeps the last file open from one frame to the next.
		std::unique_ptr<DcmFileCache> m_cache;
		/// A frame's bytes, each written before it is read: grown without being filled, so that only what is read or
		/// decoded into it takes memory (a frame a decoder fails on early takes next to none).
		class FrameBuffer
		{
		public:
			void resize(size_t n)
			{
				if (n <= m_capacity)
					return;
				try
				{
					m_bytes.reset(new uint8_t[n]);
				}
				catch (const std::bad_alloc&)
				{
					throw ImageAllocationError(fmt::format("Cannot allocate a frame of {} bytes to decode into: out of memory", n));
				}
				m_capacity = n;
			}
			uint8_t* data() { return m_bytes.get(); }

		private:
			std::unique_ptr<uint8_t[]> m_bytes;
			size_t m_capacity = 0;
		};
		FrameBuffer m_frame;
		std::vector<uint32_t> m_wide;
	};
} // namespace Quorvane::DicomReader
