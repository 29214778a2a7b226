#pragma once

#include "host/imaging/io/QuorvaneFilePlugin.h"

#include <cstdint>
#include <memory>

namespace Quorvane::ML
{
	/// Native-file block of TensorSet (type 345244): uint32 count, then the tensors in their stream layout.
	class TensorSetQuorvaneFilePlugin : public QuorvaneFilePlugin
	{
	public:
		static constexpr uint32_t BlockType = 345244;

		/// This type only.
		std::unique_ptr<Data> loadInstance(uint32_t blockType, uint32_t reserved) const override;
		uint32_t saveType(const Data* data) const override;
		/// Tensors read before a damaged one stay in the set; the load still fails.
		bool load(uint32_t blockType, Data* data, ByteReader& in, Progress* progress) override;
		bool save(Data* data, ByteWriter& out, Progress* progress) override;
	};
} // namespace Quorvane::ML
