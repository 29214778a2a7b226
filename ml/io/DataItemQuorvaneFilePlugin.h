#pragma once

#include "host/imaging/DataComponent.h"
#include "host/imaging/io/QuorvaneFilePlugin.h"

#include <cstdint>
#include <memory>

namespace Quorvane::ML
{
	namespace detail
	{
		/// Carries the compression request of DataItem::save to the item's block, which the host writes in the
		/// middle of the save. Temporary and without id, so it is never written.
		class DataItemSaveWithCompression : public DataComponent<DataItemSaveWithCompression, TemporaryDataComponent>
		{
		public:
			explicit DataItemSaveWithCompression(bool compress = false)
			    : compress(compress)
			{
			}
			void configure(const Properties*) override {}
			void configuration(Properties*) const override {}
			std::string id() const override { return ""; }
			bool equals(const DataComponentBase&) const override { return true; }

			bool compress = false;
		};
	} // namespace detail

	/// Native-file block of DataItem (type 299792): a complete nested native data file holding the contents of
	/// the item's elements, each named after its field, compressed when DataItem::save asked for it.
	class DataItemQuorvaneFilePlugin : public QuorvaneFilePlugin
	{
	public:
		static constexpr uint32_t BlockType = 299792;

		explicit DataItemQuorvaneFilePlugin(uint32_t blockType = BlockType)
		    : m_blockType(blockType)
		{
		}

		/// The block type and the ten after it.
		std::unique_ptr<Data> loadInstance(uint32_t blockType, uint32_t reserved) const override;
		uint32_t saveType(const Data* data) const override;
		/// Rebuilds the item from the nested file's data through Conversion::dataListToDataItem.
		bool load(uint32_t blockType, Data* data, ByteReader& in, Progress* progress) override;
		/// Renames every element's content after its field (the names stay).
		bool save(Data* data, ByteWriter& out, Progress* progress) override;

	private:
		uint32_t m_blockType;
	};
} // namespace Quorvane::ML
