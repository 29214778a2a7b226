#pragma once

#include "host/core/Log.h"
#include "host/imaging/io/QuorvaneFilePlugin.h"
#include "ml/io/KeypointsJson.h"

#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>

namespace Quorvane::ML
{
	/// What the native-file block of a set type needs of it: `BlockType`, `jsonKey`, `category`, `saveError`,
	/// `loadError`, `frames(set)` and the JSON text of a set both ways (`toText`, `fromText`).
	template <typename Set> struct AnnotationSetBlockTraits;

	template <> struct AnnotationSetBlockTraits<KeypointSet>
	{
		static constexpr uint32_t BlockType = 662607;
		static constexpr const char* jsonKey = "landmarks";
		static constexpr const char* category = "ML.KeypointSetQuorvaneFilePlugin";
		static constexpr const char* saveError = "Error while saving a point cloud";
		static constexpr const char* loadError = "Error while loading a keypoint set";
		static KeypointSet::Points& frames(KeypointSet& s) { return s.points; }
		static std::string toText(const KeypointSet& s) { return landmarksToJsonText(s); }
		static std::optional<KeypointSet> fromText(const std::string& text) { return landmarksFromJsonText(text, "the keypoint block"); }
	};

	template <> struct AnnotationSetBlockTraits<BoundingBoxSet>
	{
		static constexpr uint32_t BlockType = 667428;
		static constexpr const char* jsonKey = "boundingboxes";
		static constexpr const char* category = "ML.BoundingBoxSetQuorvaneFilePlugin";
		static constexpr const char* saveError = "Error while saving a bounding box set";
		static constexpr const char* loadError = "Error while loading a bounding box set";
		static BoundingBoxSet::Boxes& frames(BoundingBoxSet& s) { return s.boxes; }
		static std::string toText(const BoundingBoxSet& s) { return boundingBoxesToJsonText(s); }
		static std::optional<BoundingBoxSet> fromText(const std::string& text)
		{
			return boundingBoxesFromJsonText(text, "the bounding box block");
		}
	};

	/// The native-file block of keypoint sets (type 662607, landmark JSON) and of box sets (type 667428, box
	/// JSON): an int32 byte length, then the JSON text that the set's file algorithm writes, made and read in memory
	/// (a set's points pass through no file but the one written).
	template <typename SetType> class AnnotationSetQuorvaneFilePlugin : public QuorvaneFilePlugin
	{
	public:
		using Set = SetType;
		using Traits = AnnotationSetBlockTraits<Set>;
		static constexpr uint32_t BlockType = Traits::BlockType;

		explicit AnnotationSetQuorvaneFilePlugin(uint32_t blockType = BlockType)
		    : m_blockType(blockType)
		{
		}

		/// The block type and the ten after it.
		std::unique_ptr<Data> loadInstance(uint32_t blockType, uint32_t) const override
		{
			if (blockType - m_blockType <= 10u)
				return std::make_unique<Set>();
			return nullptr;
		}

		/// Point sets (host point clouds, as keypoint algorithms and models make them) are saved as keypoint sets.
		uint32_t saveType(const Data* data) const override
		{
			if constexpr (std::is_same_v<Set, KeypointSet>)
				if (dynamic_cast<const PointCloud*>(data))
					return m_blockType;
			return dynamic_cast<const Set*>(data) ? m_blockType : 0;
		}

		bool save(Data* data, ByteWriter& out, Progress*) override
		{
			if constexpr (std::is_same_v<Set, KeypointSet>)
				if (const auto* cloud = dynamic_cast<const PointCloud*>(data))
				{
					KeypointSet set = KeypointSet::pointCloudsToKeypoints(std::vector<const PointCloud*>{cloud});
					set.setName(cloud->name());
					return withSet(&set, Traits::saveError, [&](Set& s) { return writeBlock(s, out); });
				}
			return withSet(data, Traits::saveError, [&](Set& set) { return writeBlock(set, out); });
		}

		bool load(uint32_t, Data* data, ByteReader& in, Progress*) override
		{
			return withSet(data, Traits::loadError, [&](Set& set) { return readBlock(set, in); });
		}

		uint32_t blockType() const { return m_blockType; }

	private:
		/// Runs `work(set)` for the set behind `data`. False without such a set; `error` is logged when anything throws.
		template <typename Work> static bool withSet(Data* data, const char* error, Work&& work)
		{
			auto* set = dynamic_cast<Set*>(data);
			if (!set)
				return false;
			try
			{
				return work(*set);
			}
			catch (const std::exception&)
			{
				return failed(error);
			}
		}

		static bool writeBlock(const Set& set, ByteWriter& out)
		{
			const std::string text = Traits::toText(set);
			if (text.size() > size_t(std::numeric_limits<int32_t>::max()))
				return failed(Traits::saveError);
			out.write<int32_t>(static_cast<int32_t>(text.size()));
			out.writeBytes(text.data(), text.size());
			return true;
		}

		static bool readBlock(Set& set, ByteReader& in)
		{
			const int32_t length = in.read<int32_t>();
			if (length < 0)
				in.fail("negative text length");
			// Bounded by the payload: a length beyond it fails here instead of being padded with zeros.
			const ByteBufferView bytes = in.readBytes(static_cast<uint64_t>(length));
			const std::string text(reinterpret_cast<const char*>(bytes.data), bytes.size);
			// What a reader raises for a malformed entry makes the block unreadable (withSet), as an empty result does.
			std::optional<Set> loaded = Traits::fromText(text);
			if (!loaded)
			{
				// The readers answer nothing for a set without frames, which is still a valid set to store.
				if (!isEmptySetJsonText(text, Traits::jsonKey))
					return failed(Traits::loadError);
				Traits::frames(set).clear();
				return true;
			}
			static_cast<Data&>(set) = static_cast<const Data&>(*loaded);
			static_cast<Selectable&>(set) = static_cast<const Selectable&>(*loaded);
			Traits::frames(set) = std::move(Traits::frames(*loaded));
			return true;
		}

		static bool failed(const char* message)
		{
			QV_LOG_ERROR(Traits::category, "{}", message);
			return false;
		}

		uint32_t m_blockType;
	};

	using KeypointSetQuorvaneFilePlugin = AnnotationSetQuorvaneFilePlugin<KeypointSet>;
	using BoundingBoxSetQuorvaneFilePlugin = AnnotationSetQuorvaneFilePlugin<BoundingBoxSet>;
} // namespace Quorvane::ML
