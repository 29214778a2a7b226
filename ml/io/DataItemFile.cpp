#include "ml/DataItem.h"
#include "ml/io/DataItemQuorvaneFilePlugin.h"
#include "ml/io/NativeDataFile.h"

#include "host/imaging/io/QuorvaneFile.h"

namespace Quorvane::ML
{
	Status DataItem::save(const std::string& path, bool compress) const
	{
		if (!Filesystem::Path(path).makeAbsolute().parentDirectory().isDirectory())
			return {1, "Directory '" + Filesystem::Path(path).parentDirectory().str() + "' does not exist."};

		// The host writes the item block in the middle of the save; the request travels there on the item itself
		// and must be gone again afterwards, also when the write throws.
		auto& self = const_cast<DataItem&>(*this);
		struct RequestGuard
		{
			DataComponentList& components;
			~RequestGuard() { components.erase<detail::DataItemSaveWithCompression>(); }
		} guard{self.components()};
		self.components().add(std::make_unique<detail::DataItemSaveWithCompression>(compress));

		return detail::saveToNativeFile(self, path, compress ? QuorvaneFile::CompressionZstd : 0, "DataItem");
	}

	DataItem DataItem::load(const std::string& path)
	{
		std::unique_ptr<DataItem> item = detail::loadFirstFromNativeFile<DataItem>(path, "ML.DataItem", "DataItem");
		return item ? DataItem(std::move(*item)) : DataItem();
	}
} // namespace Quorvane::ML
