#include "ml/io/KeypointsJson.h"

#include "host/core/Filesystem.h"
#include "host/core/Log.h"
#include "ml/data/AnnotationLimits.h"
#include "ml/support/Exceptions.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>

namespace Quorvane::ML
{
	using json = nlohmann::json;

	namespace
	{
		const char* categoryFor(const std::string& key)
		{
			return key == "landmarks" ? "ML.landmarksFromJson" : "ML.boundingBoxesFromJson";
		}

		/// An integer from a JSON number. Other JSON types raise the library's type error; numbers that do not
		/// fit in 64 bits are refused instead of being cast with undefined results.
		int64_t readInteger(const json& j)
		{
			if (j.is_number_float())
			{
				const double d = j.get<double>();
				if (!std::isfinite(d) || std::abs(d) >= 9.2e18)
					throw IOError(fmt::format("The number {} is out of range", d));
				return static_cast<int64_t>(d);
			}
			if (j.is_number_unsigned() && j.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
				throw IOError(fmt::format("The number {} is out of range", j.get<uint64_t>()));
			return j.get<int64_t>();
		}

		json vectorToJson(const Eigen::Vector3d& v)
		{
			return json::array({v.x(), v.y(), v.z()});
		}

		template <typename Frames> void writeHeader(json& document, const Frames& frames)
		{
			size_t channels = 0;
			for (const auto& frame : frames)
				channels = std::max(channels, frame.size());
			document["frames"] = frames.size();
			json mapping = json::object();
			for (size_t j = 0; j < channels; ++j)
				mapping[std::to_string(j)] = j + 1;
			document["mapping"] = std::move(mapping);
		}

		template <typename Frames, typename ToCoordinates> json entriesOf(const Frames& frames, ToCoordinates toCoordinates)
		{
			json entries = json::array();
			for (size_t i = 0; i < frames.size(); ++i)
				for (size_t j = 0; j < frames[i].size(); ++j)
					for (const auto& value : frames[i][j])
					{
						json entry = json::object();
						entry["coordinates"] = json{{"worldSpace", toCoordinates(value)}};
						entry["frame"] = i;
						entry["type"] = j;
						entries.push_back(std::move(entry));
					}
			return entries;
		}

		enum class EntryResult
		{
			Ok,
			Skip,
			Abort
		};

		struct KeypointTraits
		{
			using Set = KeypointSet;
			using Value = Eigen::Vector3d;
			static constexpr const char* key = "landmarks";
			static KeypointSet::Points& frames(KeypointSet& s) { return s.points; }

			static EntryResult read(const json& coordinates, Value& out, const char* category)
			{
				std::vector<double> world;
				try
				{
					world = coordinates.at("worldSpace").get<std::vector<double>>();
				}
				catch (const json::exception&)
				{
					return EntryResult::Abort;
				}
				if (world.size() != 3)
				{
					QV_LOG_ERROR(category, "worldSpace field must be an array of size 3.");
					return EntryResult::Skip;
				}
				out = Value(world[0], world[1], world[2]);
				return EntryResult::Ok;
			}
		};

		struct BoxTraits
		{
			using Set = BoundingBoxSet;
			using Value = Box;
			static constexpr const char* key = "boundingboxes";
			static BoundingBoxSet::Boxes& frames(BoundingBoxSet& s) { return s.boxes; }

			static EntryResult read(const json& coordinates, Value& out, const char* category)
			{
				if (coordinates.is_null())
					return EntryResult::Abort;
				// Coordinates of another JSON type make at() raise the library's type error.
				if (coordinates.is_object())
				{
					const auto it = coordinates.find("worldSpace");
					if (it == coordinates.end() || !it->is_object() || !it->contains("topLeft"))
						return EntryResult::Abort;
				}
				const json& world = coordinates.at("worldSpace");
				const auto topLeft = world.at("topLeft").get<std::vector<double>>();
				const auto bottomRight = world.at("bottomRight").get<std::vector<double>>();
				if (topLeft.size() != 3 || bottomRight.size() != 3)
				{
					QV_LOG_ERROR(category, "'topLeft' and 'bottomRight' fields must be arrays of size 3.");
					return EntryResult::Skip;
				}
				const Eigen::Vector3d a(topLeft[0], topLeft[1], topLeft[2]);
				const Eigen::Vector3d b(bottomRight[0], bottomRight[1], bottomRight[2]);
				out.center = (a + b) * 0.5;
				out.extent = (a - b).cwiseAbs();
				return EntryResult::Ok;
			}
		};

		template <typename Traits> std::optional<typename Traits::Set> readSet(const std::string& path)
		{
			const std::string key = Traits::key;
			const char* const category = categoryFor(key);
			json entries;
			std::optional<JsonChannelMapping> mapping;
			std::optional<int> frameCount;
			if (!parseJsonDocAndMaybeMapping(path, key, entries, mapping, frameCount))
				return std::nullopt;

			typename Traits::Set set;
			auto& frames = Traits::frames(set);
			if (frameCount)
				frames.resize(static_cast<size_t>(*frameCount));
			const size_t mappedChannels = mapping ? getNumChannelsFromMapping(*mapping) : 0;
			size_t maxChannels = 0;
			std::optional<std::vector<std::string>> seenNames;

			// Every channel list counts against the budget, so many entries cannot add up to a huge set.
			size_t slots = 0;
			auto resizeChannels = [&slots](auto& frame, size_t count)
			{
				const size_t after = slots - frame.size() + count;
				if (count > AnnotationLimits::MaxChannels || after > AnnotationLimits::MaxChannelSlots)
					return false;
				slots = after;
				frame.resize(count);
				return true;
			};
			auto tooLarge = [&]()
			{
				QV_LOG_ERROR(category, "The set in '{}' has too many frames or channels to be read", path);
				return std::nullopt;
			};

			std::vector<const json*> list;
			if (entries.is_array() || entries.is_object())
				for (const json& entry : entries)
					list.push_back(&entry);
			else if (!entries.is_null())
				list.push_back(&entries);

			for (const json* entryPtr : list)
			{
				const json& entry = *entryPtr;
				if (!entry.is_object() || !entry.contains("coordinates") || !entry.contains("frame") || !entry.contains("type"))
				{
					QV_LOG_ERROR(category, "{}",
					             "Json object must contain the following fields: {'coordinates', 'frame', 'type'}. Did you export "
					             "this json file from QuorvaneLabels?");
					continue;
				}
				const int64_t frameIndex = readInteger(entry.at("frame"));
				const int64_t frameEnd = frameCount ? *frameCount : int64_t(AnnotationLimits::MaxFrames);
				if (frameIndex < 0 || frameIndex >= frameEnd)
				{
					QV_LOG_ERROR(category, "An entry of frame {} lies outside the frames of '{}' and is skipped", frameIndex, path);
					continue;
				}
				const size_t k = static_cast<size_t>(frameIndex);
				if (!frameCount && frames.size() <= k)
					frames.resize(k + 1);
				auto& frame = frames[k];
				if (mapping && !resizeChannels(frame, mappedChannels))
					return tooLarge();

				typename Traits::Value value;
				const EntryResult result = Traits::read(entry.at("coordinates"), value, category);
				if (result == EntryResult::Abort)
					return std::nullopt;
				if (result == EntryResult::Skip)
					continue;

				std::string typeText;
				const json& type = entry.at("type");
				if (type.is_object() && type.contains("name"))
				{
					typeText = type.at("name").get<std::string>();
					if (!seenNames)
						seenNames.emplace();
				}
				else
					typeText = std::to_string(readInteger(type));

				const int channel = getCurrentChannelIdx(mapping, seenNames, typeText);
				if (channel < 0 || size_t(channel) >= AnnotationLimits::MaxChannels)
				{
					QV_LOG_ERROR(category, "An entry of type '{}' has no valid channel in '{}' and is skipped", typeText, path);
					continue;
				}
				maxChannels = std::max(maxChannels, size_t(channel) + 1);
				if (!mapping && frame.size() < maxChannels && !resizeChannels(frame, maxChannels))
					return tooLarge();
				frame[static_cast<size_t>(channel)].push_back(value);
			}

			if (frames.empty())
				return std::nullopt;
			const size_t channels = mapping ? mappedChannels : maxChannels;
			if (!AnnotationLimits::fits(frames.size(), channels))
				return tooLarge();
			for (auto& frame : frames)
				frame.resize(channels);
			return set;
		}
	} // namespace

	void writeJsonHeader(json& document, const KeypointSet& set)
	{
		writeHeader(document, set.points);
	}

	void writeJsonHeader(json& document, const BoundingBoxSet& set)
	{
		writeHeader(document, set.boxes);
	}

	json landmarksToJsonDocument(const KeypointSet& set)
	{
		json document = json::object();
		writeJsonHeader(document, set);
		document["landmarks"] = entriesOf(set.points, [](const Eigen::Vector3d& p) { return vectorToJson(p); });
		return document;
	}

	json boundingBoxesToJsonDocument(const BoundingBoxSet& set)
	{
		json document = json::object();
		writeJsonHeader(document, set);
		document["boundingboxes"] = entriesOf(
		    set.boxes,
		    [](const Box& b) {
			    return json{{"topLeft", vectorToJson(b.center - b.extent * 0.5)}, {"bottomRight", vectorToJson(b.center + b.extent * 0.5)}};
		    });
		return document;
	}

	bool saveJsonDoc(const std::string& path, const json& document, std::string* error)
	{
		return Filesystem::File::writeText(path, document.dump(), error);
	}

	bool landmarksToJson(const std::string& path, const KeypointSet& set, std::string* error)
	{
		return saveJsonDoc(path, landmarksToJsonDocument(set), error);
	}

	bool boundingBoxesToJson(const std::string& path, const BoundingBoxSet& set, std::string* error)
	{
		return saveJsonDoc(path, boundingBoxesToJsonDocument(set), error);
	}

	bool parseJsonDocAndMaybeMapping(const std::string& path, const std::string& key, json& entries,
	                                 std::optional<JsonChannelMapping>& mapping, std::optional<int>& frames)
	{
		const char* const category = categoryFor(key);
		if (!Filesystem::Path(path).exists())
		{
			QV_LOG_ERROR(category, "{}", "Could not find file: " + path);
			return false;
		}
		std::ifstream in;
		std::string why;
		if (!Filesystem::File(path).openForReading(in, &why))
		{
			QV_LOG_ERROR(category, "Could not open file: {}: {}", path, why);
			return false;
		}
		// The parser would only say that the input ended where a value was expected.
		if ((in >> std::ws).peek() == std::ifstream::traits_type::eof())
		{
			QV_LOG_ERROR(category, "the file '{}' is empty", path);
			return false;
		}
		json document;
		try
		{
			document = json::parse(in, nullptr, true, false);
		}
		catch (const json::parse_error& e)
		{
			QV_LOG_ERROR(category, "{}", e.what());
			return false;
		}

		auto invalid = [&]()
		{
			QV_LOG_ERROR(category, "{}", "File format is invalid in: " + path);
			return false;
		};
		if (document.is_array())
		{
			entries = std::move(document);
			return true;
		}
		if (!document.is_object() || !document.contains("mapping") || !document.contains(key))
			return invalid();

		JsonChannelMapping channels;
		const json& fileMapping = document.at("mapping");
		auto addChannel = [&](const std::string& label, const json& value)
		{
			// File values are 1-based channels; anything outside the supported channels has no meaning.
			const int64_t channel = readInteger(value);
			if (channel < 1 || uint64_t(channel) > AnnotationLimits::MaxChannels)
				return false;
			channels[label] = static_cast<int>(channel - 1);
			return true;
		};
		if (fileMapping.is_object())
		{
			for (const auto& [label, value] : fileMapping.items())
				if (!addChannel(label, value))
					return invalid();
		}
		else if (fileMapping.is_array())
		{
			for (size_t i = 0; i < fileMapping.size(); ++i)
				if (!addChannel(std::to_string(i), fileMapping[i]))
					return invalid();
		}
		std::optional<int> frameCount;
		if (document.contains("frames"))
		{
			const int64_t count = readInteger(document.at("frames"));
			if (count < 0 || uint64_t(count) > AnnotationLimits::MaxFrames)
				return invalid();
			frameCount = static_cast<int>(count);
		}
		entries = std::move(document[key]);
		mapping = std::move(channels);
		frames = frameCount;
		return true;
	}

	size_t getNumChannelsFromMapping(const JsonChannelMapping& mapping)
	{
		int highest = -1;
		for (const auto& [label, channel] : mapping)
			highest = std::max(highest, channel);
		return static_cast<size_t>(highest + 1);
	}

	int getCurrentChannelIdx(const std::optional<JsonChannelMapping>& mapping, std::optional<std::vector<std::string>>& seenNames,
	                         const std::string& typeText)
	{
		if (mapping)
		{
			const auto it = mapping->find(typeText);
			if (it == mapping->end())
				throw IOError(fmt::format("Point of type {} not found in mapping", typeText));
			return it->second;
		}
		if (seenNames)
		{
			const auto it = std::find(seenNames->begin(), seenNames->end(), typeText);
			if (it != seenNames->end())
				return static_cast<int>(it - seenNames->begin());
			// Past the channel bound the name could not be used anyway; the list stays bounded.
			if (seenNames->size() >= AnnotationLimits::MaxChannels)
				return static_cast<int>(AnnotationLimits::MaxChannels);
			seenNames->push_back(typeText);
			return static_cast<int>(seenNames->size() - 1);
		}
		int64_t number = 0;
		const char* end = typeText.data() + typeText.size();
		const auto [ptr, ec] = std::from_chars(typeText.data(), end, number);
		if (ec != std::errc() || ptr != end || number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
			return -1;
		return static_cast<int>(number);
	}

	std::optional<KeypointSet> landmarksFromJson(const std::string& path)
	{
		return readSet<KeypointTraits>(path);
	}

	std::optional<BoundingBoxSet> boundingBoxesFromJson(const std::string& path)
	{
		return readSet<BoxTraits>(path);
	}

	bool isEmptySetJsonText(const std::string& text, const std::string& key)
	{
		const json document = json::parse(text, nullptr, false, false);
		if (!document.is_object())
			return false;
		const auto frames = document.find("frames");
		if (frames != document.end() && !(frames->is_number_integer() && frames->get<int64_t>() == 0))
			return false;
		const auto entries = document.find(key);
		return entries != document.end() && entries->is_array() && entries->empty();
	}
} // namespace Quorvane::ML
