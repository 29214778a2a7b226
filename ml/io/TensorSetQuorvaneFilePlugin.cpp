/*
 * Stores tensor sets as blocks of the host's native file. saveType() and loadInstance() map
 * between the class and its block type, while save() and load() handle the payload: a count
 * followed by what each tensor serializes of itself.
 */
#include "ml/io/TensorSetQuorvaneFilePlugin.h"

#include "host/core/Log.h"
#include "ml/data/TensorSet.h"

#include <limits>

namespace Quorvane::ML
{
	std::unique_ptr<Data> TensorSetQuorvaneFilePlugin::loadInstance(uint32_t blockType, uint32_t) const
	{
		return blockType == BlockType ? std::make_unique<TensorSet>() : nullptr;
	}

	uint32_t TensorSetQuorvaneFilePlugin::saveType(const Data* data) const
	{
		// The cast also yields null for a null pointer, so that gives 0 like any foreign type.
		return dynamic_cast<const TensorSet*>(data) ? BlockType : 0;
	}

	bool TensorSetQuorvaneFilePlugin::save(Data* data, ByteWriter& out, Progress*)
	{
		auto* set = dynamic_cast<TensorSet*>(data);
		if (!set)
			return false;
		if (set->tensors.size() > std::numeric_limits<uint32_t>::max())
		{
			QV_LOG_ERROR("", "Internal Serialization Error");
			return false;
		}
		// load() relies on this count to know when to stop; the check above keeps the cast from
		// cutting it off.
		out.write<uint32_t>(static_cast<uint32_t>(set->tensors.size()));
		for (const auto& tensor : set->tensors)
			if (!tensor || !tensor->serialize(out))
			{
				QV_LOG_ERROR("", "Internal Serialization Error");
				return false;
			}
		return true;
	}

	bool TensorSetQuorvaneFilePlugin::load(uint32_t, Data* data, ByteReader& in, Progress*)
	{
		auto* set = dynamic_cast<TensorSet*>(data);
		if (!set)
			return false;
		// An empty payload is a set without tensors.
		if (in.atEnd())
			return true;
		if (!in.canRead(sizeof(uint32_t)))
		{
			QV_LOG_ERROR("", "Internal Deserialization Error");
			return false;
		}
		// The count only drives the loop: every tensor is checked against the bytes left as it is read.
		const uint32_t count = in.read<uint32_t>();
		for (uint32_t i = 0; i < count; ++i)
		{
			auto tensor = std::make_shared<Tensor>();
			if (!tensor->deserialize(in))
			{
				QV_LOG_ERROR("", "Internal Deserialization Error");
				return false;
			}
			// Appends to whatever the set already holds; nothing is cleared first.
			set->add(std::move(tensor));
		}
		return true;
	}
} // namespace Quorvane::ML
