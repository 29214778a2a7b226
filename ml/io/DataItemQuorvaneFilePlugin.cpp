#include "ml/io/DataItemQuorvaneFilePlugin.h"

#include "host/core/Log.h"
#include "host/imaging/io/QuorvaneFile.h"
#include "ml/io/Conversion.h"
#include "ml/DataItem.h"

namespace Quorvane::ML
{
	std::unique_ptr<Data> DataItemQuorvaneFilePlugin::loadInstance(uint32_t blockType, uint32_t) const
	{
		if (blockType - m_blockType <= 10u)
			return std::make_unique<DataItem>();
		return nullptr;
	}

	uint32_t DataItemQuorvaneFilePlugin::saveType(const Data* data) const
	{
		return dynamic_cast<const DataItem*>(data) ? m_blockType : 0;
	}

	bool DataItemQuorvaneFilePlugin::save(Data* data, ByteWriter& out, Progress*)
	{
		auto* item = dynamic_cast<DataItem*>(data);
		if (!item)
			return false;
		const auto* request = item->components().get<detail::DataItemSaveWithCompression>();
		const bool compress = request && request->compress;

		// A plain nested file goes into the block as it is made, so that an item's volumes are never copied into memory;
		// a compressed one, whose header says its compressed size, is made aside first.
		std::vector<uint8_t> buffer;
		QuorvaneFile file = compress ? QuorvaneFile(buffer) : QuorvaneFile(out);
		file.setCompressionOptions(compress ? QuorvaneFile::CompressionZstd : 0, 0, 0, 0);
		DataList list;
		for (auto& [field, element] : item->elements())
		{
			const std::shared_ptr<Data> content = element ? element->content() : nullptr;
			if (!content)
				continue;
			content->setName(field);
			list.add(content.get());
		}
		if (!file.save(list))
		{
			QV_LOG_ERROR("ML.DataItemQuorvaneFilePlugin", "Could not save a ML.DataItem");
			return false;
		}
		if (compress)
			out.writeBytes(buffer.data(), buffer.size());
		return true;
	}

	bool DataItemQuorvaneFilePlugin::load(uint32_t, Data* data, ByteReader& in, Progress* progress)
	{
		auto* item = dynamic_cast<DataItem*>(data);
		if (!item)
			return false;
		// The nested file is read where it lies, so that its pixels too go straight into their images.
		QuorvaneFile file(in.sub(in.remaining()));
		file.setProgress(progress);
		std::optional<OwningDataList> list = file.load(-1);
		if (!list)
			return false;
		*item = Conversion::dataListToDataItem(std::move(*list), {});
		return true;
	}
} // namespace Quorvane::ML
