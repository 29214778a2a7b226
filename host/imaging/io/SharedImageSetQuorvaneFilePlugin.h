#pragma once

#include "host/imaging/io/QuorvaneFilePlugin.h"

namespace Quorvane
{
	/// The built-in blocks of the native data file for image sets and tracked image sets (their own block type,
	/// so that loadInstance creates the right class).
	///
	///     uint32 layout version (1), bool use tracking (tracked sets),
	///     int32 modality, int32 focus, selected indices (int32 vector), uint32 frame count, then per frame:
	///     int32 pixel type, int32 width, height, slices, channels, spacing (3-vector), bool metric,
	///     double shift, double scale, int32 modality, world-to-image matrix (4x4), pixels (uint64 length + bytes)
	class SharedImageSetQuorvaneFilePlugin : public QuorvaneFilePlugin
	{
	public:
		std::unique_ptr<Data> loadInstance(uint32_t blockType, uint32_t reserved) const override;
		uint32_t saveType(const Data* data) const override;
		bool load(uint32_t blockType, Data* data, ByteReader& in, Progress* progress) override;
		bool save(Data* data, ByteWriter& out, Progress* progress) override;
	};
} // namespace Quorvane
