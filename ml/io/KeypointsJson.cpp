/*
 * Turns keypoint and box sets into JSON and back. Writing flattens frames and channels into a list
 * of entries that carry their frame and channel numbers. Reading passes the text through
 * parseJsonTextAndMaybeMapping, which checks the layout, and then readSet, which places the
 * entries one by one. Both kinds share readSet and differ in their traits: the key, the frames and
 * how coordinates are read. Trouble ends in one of three ways: an entry is skipped, the whole read
 * gives nothing, or an exception leaves the reader.
 */
#include "ml/io/KeypointsJson.h"

#include "host/files/Filesystem.h"
#include "host/core/Json.h"
#include "host/core/Log.h"
#include "host/core/StringUtils.h"
#include "ml/data/AnnotationLimits.h"
#include "ml/support/Exceptions.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

namespace Quorvane::ML
{
	using json = nlohmann::json;

	namespace
	{
		const char* categoryFor(const std::string& key)
		{
			// Any key other than "landmarks" is logged as a box file.
			return key == "landmarks" ? "ML.landmarksFromJson" : "ML.boundingBoxesFromJson";
		}

		/// The key of the entries of the other kind of file.
		const char* otherKey(const std::string& key)
		{
			return key == "landmarks" ? "boundingboxes" : "landmarks";
		}

		/// What a document that is no keypoint or box file of this system lacks, or what it is instead; empty when it
		/// has both "mapping" and its entries. A document of neither kind is described by the keypoint reader alone
		/// (the box reader takes it for the other kind), so that a file is refused once.
		std::string whatIsMissing(const json& document, const std::string& path, const std::string& key, bool& otherKind)
		{
			const bool object = document.is_object();
			const bool own = object && document.contains(key), other = object && document.contains(otherKey(key));
			// Returns before otherKind is touched, so the caller's initial value stands for a
			// complete document. It also comes before the markups test, so a complete document is
			// accepted even when its path ends in ".mrk.json".
			if (object && own && document.contains("mapping"))
				return {};
			otherKind = other && !own;
			if (!own && !other)
				otherKind = key != "landmarks";
			// Slicer's markups files name their schema and hold "markups"; they share the extension .json.
			const auto schema = object ? document.find("@schema") : document.end();
			if (String::endsWith(String::toLower(path), ".mrk.json") || (object && document.contains("markups")) ||
			    (object && schema != document.end() && schema->is_string() &&
			     schema->get<std::string>().find("markups") != std::string::npos))
				return "it is a Slicer markups file, not a keypoint or box file of this system (those hold \"mapping\" and "
				       "\"landmarks\" or \"boundingboxes\")";
			if (!object)
				return fmt::format("it holds a JSON {}, not an object with \"mapping\" and \"{}\"", document.type_name(), key);
			if (!own && !other)
				return "it holds neither \"landmarks\" (keypoints) nor \"boundingboxes\" (boxes)";
			return own ? "it has no \"mapping\"" : fmt::format("it has no \"{}\"", key);
		}

		/// The kind a text that is no JSON document names, for a refusal that should come from the reader of its kind:
		/// whether it names the other kind's entries and not its own.
		bool namesOtherKind(const std::string& text, const std::string& key)
		{
			// Searches the raw text for the quoted key, since there is no parsed document to ask.
			// A text that names both kinds counts as this reader's own.
			const auto names = [&](const std::string& k) { return text.find("\"" + k + "\"") != std::string::npos; };
			return names(otherKey(key)) && !names(key);
		}

		/// A JSON value as messages show it: its JSON text, cut to fit a line.
		std::string shown(const json& j)
		{
			return String::printable(j.dump(), 80);
		}

		/// An integer from a JSON number, named `field` in errors: a whole number (written as "2" or "2.0") from
		/// `lowest` to `highest`. Other numbers raise IOError naming the field and the value, instead of being cut to
		/// their whole part or cast with undefined results; other JSON types raise the library's type error.
		int64_t readInteger(const json& j, const std::string& field, std::optional<std::pair<int64_t, int64_t>> range = std::nullopt)
		{
			// Stays empty when the number does not fit int64_t, which the common check at the end
			// turns into the out-of-range error.
			std::optional<int64_t> value;
			if (j.is_number_float())
			{
				const double d = j.get<double>();
				if (std::isfinite(d) && d != std::trunc(d))
					throw IOError(fmt::format("{} {} is not a whole number", field, shown(j)));
				// The bound lies just below 2^63 (about 9.223e18), so the cast is defined. For
				// example 2.0 gives 2, 2.5 has already been refused as not whole, and 1e19 leaves
				// the value empty and is reported as out of range.
				if (std::isfinite(d) && std::abs(d) < 9.2e18)
					value = static_cast<int64_t>(d);
			}
			else if (j.is_number_unsigned())
			{
				// The library stores non-negative integers as unsigned, so a number from 2^63
				// upwards arrives here and would turn negative if converted.
				if (j.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max()))
					value = j.get<int64_t>();
			}
			else
				value = j.get<int64_t>();
			if (!value || (range && (*value < range->first || *value > range->second)))
				throw IOError(range ? fmt::format("{} {} is out of range ({} to {})", field, shown(j), range->first, range->second)
				                    : fmt::format("{} {} is out of range", field, shown(j)));
			return *value;
		}

		json vectorToJson(const Eigen::Vector3d& v)
		{
			return json::array({v.x(), v.y(), v.z()});
		}

		template <typename Frames> void writeHeader(json& document, const Frames& frames)
		{
			// Frames may hold different numbers of channels and the mapping has to cover the
			// longest. With frames of 1 and 3 channels it becomes {"0": 1, "1": 2, "2": 3}, and on
			// reading both frames get 3 channels.
			size_t channels = 0;
			for (const auto& frame : frames)
				channels = std::max(channels, frame.size());
			// Frames without values leave no entry behind, so this count is what preserves them: a
			// set of 3 frames with points only in the first is read back with 3.
			document["frames"] = frames.size();
			json mapping = json::object();
			for (size_t j = 0; j < channels; ++j)
				mapping[std::to_string(j)] = j + 1;
			document["mapping"] = std::move(mapping);
		}

		template <typename Frames, typename ToCoordinates> json entriesOf(const Frames& frames, ToCoordinates toCoordinates)
		{
			// Starts as an array rather than null, so a set without values is written as [], the
			// form isEmptySetJsonText looks for.
			json entries = json::array();
			for (size_t i = 0; i < frames.size(); ++i)
				for (size_t j = 0; j < frames[i].size(); ++j)
					for (const auto& value : frames[i][j])
					{
						json entry = json::object();
						entry["coordinates"] = json{{"worldSpace", toCoordinates(value)}};
						entry["frame"] = i;
						// The type is the 0-based channel, while the mapping's values are 1-based.
						// The reader looks the type up as a label: type 2 finds "2": 3, which
						// becomes channel 2 again.
						entry["type"] = j;
						entries.push_back(std::move(entry));
					}
			return entries;
		}

		// How reading an entry's coordinates ended. Skip drops that entry and reading goes on;
		// Abort makes readSet give nothing, with the reason in the report's stopped text.
		enum class EntryResult
		{
			Ok,
			Skip,
			Abort
		};

		// What readSet needs to know about keypoints. BoxTraits offers the same members, so a
		// member that readSet starts to use has to be added to both.
		struct KeypointTraits
		{
			using Set = KeypointSet;
			using Value = Eigen::Vector3d;
			static constexpr const char* key = "landmarks";
			static KeypointSet::Points& frames(KeypointSet& s) { return s.points; }

			static EntryResult read(const json& coordinates, Value& out, const char* category, std::string& why, bool& otherKind)
			{
				std::vector<double> world;
				try
				{
					// Either a missing worldSpace or an element that is no number raises here. The
					// handler turns that into Abort, whereas a list of numbers with the wrong
					// length is only skipped.
					world = coordinates.at("worldSpace").get<std::vector<double>>();
				}
				catch (const json::exception&)
				{
					const json* space =
					    coordinates.is_object() && coordinates.contains("worldSpace") ? &coordinates.at("worldSpace") : nullptr;
					why = space ? fmt::format("its worldSpace {} is not a list of numbers", shown(*space))
					            : fmt::format("its coordinates {} hold no worldSpace", shown(coordinates));
					// Corners where a point belongs: an entry of a box file.
					otherKind = space && space->is_object();
					return EntryResult::Abort;
				}
				if (world.size() != 3)
				{
					QV_LOG_ERROR(category, "worldSpace field must be an array of size 3.");
					why = fmt::format("its worldSpace holds {} numbers, not 3", world.size());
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

			static EntryResult read(const json& coordinates, Value& out, const char* category, std::string& why, bool& otherKind)
			{
				// at() on null would raise the library's type error; testing first makes null
				// coordinates an ordinary Abort with a reason.
				if (coordinates.is_null())
				{
					why = "its coordinates are null";
					return EntryResult::Abort;
				}
				// Coordinates of another JSON type make at() raise the library's type error.
				if (coordinates.is_object())
				{
					const auto it = coordinates.find("worldSpace");
					if (it == coordinates.end() || !it->is_object() || !it->contains("topLeft"))
					{
						why = it == coordinates.end() ? fmt::format("its coordinates {} hold no worldSpace", shown(coordinates))
						                              : fmt::format("its worldSpace {} is no object holding topLeft", shown(*it));
						// A list where corners belong: an entry of a keypoint file.
						otherKind = it != coordinates.end() && it->is_array();
						return EntryResult::Abort;
					}
				}
				// The test above has made sure of topLeft only. A missing bottomRight, or corners
				// that are no lists of numbers, leave as the library's exception, and readSet's
				// report then still names the entry.
				const json& world = coordinates.at("worldSpace");
				const auto topLeft = world.at("topLeft").get<std::vector<double>>();
				const auto bottomRight = world.at("bottomRight").get<std::vector<double>>();
				if (topLeft.size() != 3 || bottomRight.size() != 3)
				{
					QV_LOG_ERROR(category, "'topLeft' and 'bottomRight' fields must be arrays of size 3.");
					why =
					    fmt::format("its topLeft holds {} numbers and its bottomRight {}, not 3 each", topLeft.size(), bottomRight.size());
					return EntryResult::Skip;
				}
				const Eigen::Vector3d a(topLeft[0], topLeft[1], topLeft[2]);
				const Eigen::Vector3d b(bottomRight[0], bottomRight[1], bottomRight[2]);
				// Taking the midpoint and the absolute difference makes the order of the corners
				// irrelevant. Corners (0, 0, 0) and (4, 2, 6) give center (2, 1, 3) and extent (4,
				// 2, 6), also when they are swapped.
				out.center = (a + b) * 0.5;
				out.extent = (a - b).cwiseAbs();
				return EntryResult::Ok;
			}
		};

		/// The text of the file, or nothing (said under the reader's category) when there is none to read.
		std::optional<std::string> fileText(const std::string& path, const char* category)
		{
			if (!Filesystem::Path(path).exists())
			{
				QV_LOG_ERROR(category, "{}", "Could not find file: " + path);
				return std::nullopt;
			}
			// Filled by readText with the reason for a failure, which goes into the log only; the
			// caller just sees that there is no text.
			std::string why;
			std::optional<std::string> text = Filesystem::File::readText(path, &why);
			if (!text)
				QV_LOG_ERROR(category, "Could not open file: {}: {}", path, why);
			return text;
		}

		/// The set of the text, which messages name as `path` (a file, or what holds the text).
		template <typename Traits>
		std::optional<typename Traits::Set> readSet(const std::string& text, const std::string& path, JsonReadReport* report)
		{
			const std::string key = Traits::key;
			const char* const category = categoryFor(key);
			JsonReadReport unused;
			JsonReadReport& told = report ? *report : unused;
			json entries;
			std::optional<JsonChannelMapping> mapping;
			std::optional<int> frameCount;
			std::vector<Json::Cut> cuts;
			// Passing cuts lets a file through whose entries are nested too deeply, so that the
			// loop below can skip just those entries.
			if (!parseJsonTextAndMaybeMapping(text, path, key, entries, mapping, frameCount, &told, &cuts))
				return std::nullopt;

			typename Traits::Set set;
			auto& frames = Traits::frames(set);
			// With a declared count the frames are fixed from the start and entries beyond them
			// are skipped. Without one, the frames grow as entries name them.
			if (frameCount)
				frames.resize(static_cast<size_t>(*frameCount));
			const size_t mappedChannels = mapping ? getNumChannelsFromMapping(*mapping) : 0;
			size_t maxChannels = 0;
			std::optional<std::vector<std::string>> seenNames;

			// Every channel list counts against the budget, so many entries cannot add up to a huge set.
			size_t slots = 0;
			auto resizeChannels = [&slots](auto& frame, size_t count)
			{
				// Takes the frame's old size out before adding the new one, so repeating a size
				// costs nothing. With 6 slots used, giving an empty frame 3 channels makes 9, and
				// the next entry of that frame computes 9 - 3 + 3 = 9. It relies on each size
				// change in the loop going through here.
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

			// Entries with where they stand: "landmarks[1]" in a document (which has a mapping), "[1]" in a bare array.
			const std::string list = mapping ? key : std::string();
			// Holds pointers into entries, which therefore must not change until the loop is done.
			// An object is walked by its values, any other non-null value counts as a single
			// entry, and null gives none.
			std::vector<std::pair<const json*, std::string>> walk;
			if (entries.is_array())
				for (size_t i = 0; i < entries.size(); ++i)
					walk.emplace_back(&entries[i], fmt::format("entry {}[{}]", list, i));
			else if (entries.is_object())
				for (const auto& [name, entry] : entries.items())
					walk.emplace_back(&entry, fmt::format("entry {}[{}]", list, shown(json(name))));
			else if (!entries.is_null())
				walk.emplace_back(&entries, "entry " + (list.empty() ? std::string("[0]") : list));
			auto skip = [&](const std::string& where, const std::string& why) { told.skipped.push_back(where + ": " + why); };

			for (const auto& [entryPtr, where] : walk)
			{
				const json& entry = *entryPtr;
				// What raises an exception stops the file at this entry.
				told.stopped = where;
				// Comes before the fields are looked at, since a cut entry no longer holds its
				// full content. The index returned by cutIn refers to the cuts the parser handed
				// over.
				if (const auto cut = Json::cutIn(entry))
				{
					QV_LOG_ERROR(category, "The {} of '{}' {}; it is skipped", where, path, cuts[*cut].what());
					skip(where, "it " + cuts[*cut].what());
					continue;
				}
				if (!entry.is_object() || !entry.contains("coordinates") || !entry.contains("frame") || !entry.contains("type"))
				{
					QV_LOG_ERROR(category, "{}",
					             "Json object must contain the following fields: {'coordinates', 'frame', 'type'}. Did you export "
					             "this json file from QuorvaneLabels?");
					std::vector<std::string> missing;
					for (const char* field : {"coordinates", "frame", "type"})
						if (entry.is_object() && !entry.contains(field))
							missing.push_back(fmt::format("'{}'", field));
					skip(where, entry.is_object() ? "it has no " + String::join(missing, " or ") : "it is no object but " + shown(entry));
					continue;
				}
				const int64_t frameIndex = readInteger(entry.at("frame"), "its frame");
				// The end is exclusive: a file that declares 3 frames accepts 0 to 2, and one that
				// declares 0 has each of its entries skipped here.
				const int64_t frameEnd = frameCount ? *frameCount : int64_t(AnnotationLimits::MaxFrames);
				if (frameIndex < 0 || frameIndex >= frameEnd)
				{
					QV_LOG_ERROR(category, "An entry of frame {} lies outside the frames of '{}' and is skipped", frameIndex, path);
					skip(where, frameCount
					                ? fmt::format("its frame {} lies outside the file's {} frame{}", frameIndex, *frameCount,
					                              *frameCount == 1 ? "" : "s")
					                : fmt::format("its frame {} lies outside the frames a set holds (0 to {})", frameIndex, frameEnd - 1));
					continue;
				}
				const size_t k = static_cast<size_t>(frameIndex);
				// Growing happens before the coordinates are read, so an entry skipped further
				// down still makes its frame exist. An entry of frame 4 in an empty set creates
				// frames 0 to 4.
				if (!frameCount && frames.size() <= k)
					frames.resize(k + 1);
				auto& frame = frames[k];
				// With a mapping the channel count is known beforehand, so the frame gets its full
				// size at once, whichever channel the entry uses.
				if (mapping && !resizeChannels(frame, mappedChannels))
					return tooLarge();

				typename Traits::Value value;
				std::string why;
				// The coordinates are read before the type, so an entry skipped for them neither
				// adds a type name nor raises the channel count.
				const EntryResult result = Traits::read(entry.at("coordinates"), value, category, why, told.otherKind);
				if (result == EntryResult::Abort)
				{
					told.stopped = where + ": " + why;
					return std::nullopt;
				}
				if (result == EntryResult::Skip)
				{
					skip(where, why);
					continue;
				}

				std::string typeText;
				const json& type = entry.at("type");
				// The first named type switches an unmapped file to numbering by name. With a
				// mapping the list has no effect, because getCurrentChannelIdx asks the mapping
				// first. An object without "name" goes to readInteger and raises the library's
				// type error.
				if (type.is_object() && type.contains("name"))
				{
					typeText = type.at("name").get<std::string>();
					if (!seenNames)
						seenNames.emplace();
				}
				else
					typeText = std::to_string(readInteger(type, "its type"));

				const int channel = getCurrentChannelIdx(mapping, seenNames, typeText);
				// Also catches the two answers getCurrentChannelIdx gives for labels it cannot
				// place: -1, and MaxChannels once the list of names is full. It has to stand
				// before the casts and the indexing below.
				if (channel < 0 || size_t(channel) >= AnnotationLimits::MaxChannels)
				{
					QV_LOG_ERROR(category, "An entry of type '{}' has no valid channel in '{}' and is skipped", typeText, path);
					skip(where, fmt::format("its type '{}' names no channel a set holds (0 to {})", String::printable(typeText),
					                        AnnotationLimits::MaxChannels - 1));
					continue;
				}
				maxChannels = std::max(maxChannels, size_t(channel) + 1);
				// Grows the frame to the highest channel met in the whole file so far, which
				// covers this entry's channel as well. Other frames may stay shorter until the
				// padding at the end.
				if (!mapping && frame.size() < maxChannels && !resizeChannels(frame, maxChannels))
					return tooLarge();
				frame[static_cast<size_t>(channel)].push_back(value);
			}
			// An empty text means the walk reached the end. It is cleared only here, so an
			// exception or an early return in the loop leaves the entry's name in the report.
			told.stopped.clear();

			// A set without frames is answered like an unusable file; callers holding the text can
			// tell the two apart with isEmptySetJsonText.
			if (frames.empty())
				return std::nullopt;
			const size_t channels = mapping ? mappedChannels : maxChannels;
			// Padding gives each frame the full channel count, including frames that no entry
			// reached and that the running budget never counted. The total is therefore checked
			// before anything is resized.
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
		// The corners lie half an extent either side of the center, the inverse of
		// BoxTraits::read: center (2, 1, 3) with extent (4, 2, 6) is written as (0, 0, 0) and (4,
		// 2, 6).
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

	std::string landmarksToJsonText(const KeypointSet& set)
	{
		return landmarksToJsonDocument(set).dump();
	}

	std::string boundingBoxesToJsonText(const BoundingBoxSet& set)
	{
		return boundingBoxesToJsonDocument(set).dump();
	}

	bool landmarksToJson(const std::string& path, const KeypointSet& set, std::string* error)
	{
		// The whole text is built before writeText is called, so an exception while building it
		// leaves an existing file as it was. The box writer below works the same way.
		return Filesystem::File::writeText(path, landmarksToJsonText(set), error);
	}

	bool boundingBoxesToJson(const std::string& path, const BoundingBoxSet& set, std::string* error)
	{
		return Filesystem::File::writeText(path, boundingBoxesToJsonText(set), error);
	}

	bool parseJsonDocAndMaybeMapping(const std::string& path, const std::string& key, json& entries,
	                                 std::optional<JsonChannelMapping>& mapping, std::optional<int>& frames, JsonReadReport* report,
	                                 std::vector<Json::Cut>* cuts)
	{
		const std::optional<std::string> text = fileText(path, categoryFor(key));
		return text && parseJsonTextAndMaybeMapping(*text, path, key, entries, mapping, frames, report, cuts);
	}

	bool parseJsonTextAndMaybeMapping(const std::string& text, const std::string& path, const std::string& key, json& entries,
	                                  std::optional<JsonChannelMapping>& mapping, std::optional<int>& frames, JsonReadReport* report,
	                                  std::vector<Json::Cut>* cuts)
	{
		const char* const category = categoryFor(key);
		// The parser would only say that the input ended where a value was expected.
		if (text.find_first_not_of(" \t\n\r") == std::string::npos)
		{
			QV_LOG_ERROR(category, "the file '{}' is empty", path);
			return false;
		}
		json document;
		// Filled by the parser with one record for each place it cut; keepCuts decides whether
		// they refuse the file or go to the caller.
		std::vector<Json::Cut> found;
		try
		{
			document = Json::parse(text, found);
		}
		catch (const std::exception& e)
		{
			// Syntax errors, a number past what a double holds (1e400: the library's out_of_range), a key given twice:
			// the reader of the kind the text names says so.
			if (report)
				report->otherKind = namesOtherKind(text, key);
			QV_LOG_ERROR(category, "{}", e.what());
			return false;
		}
		// Nesting beyond the bound is left to the entries that hold it, for the caller to pass over; anywhere else
		// (in the fields of a document), or without such a caller, it refuses the file.
		auto keepCuts = [&](const json* fields)
		{
			std::optional<size_t> outside;
			// Any cut refuses the file when the caller takes none, and the first one is reported.
			if (!found.empty() && !cuts)
				outside = 0;
			else if (fields && !found.empty())
				for (const auto& [name, value] : fields->items())
					if (name != key && !outside)
						outside = Json::cutIn(value);
			if (outside)
			{
				QV_LOG_ERROR(category, "The document {}", found[*outside].what());
				return false;
			}
			if (cuts)
				*cuts = std::move(found);
			return true;
		};
		auto invalid = [&](const std::string& why)
		{
			QV_LOG_ERROR(category, "{}", "File format is invalid in: " + path + ": " + why);
			return false;
		};
		if (document.is_array())
		{
			// No fields are passed because a bare array consists of entries only; each cut lies
			// within one of them.
			if (!keepCuts(nullptr))
				return false;
			// The mapping and the frame count are left untouched, so callers must pass them in
			// empty for a bare array to be recognised by their absence.
			entries = std::move(document);
			return true;
		}
		bool otherKind = false;
		if (const std::string missing = whatIsMissing(document, path, key, otherKind); !missing.empty())
		{
			if (report)
				report->otherKind = otherKind;
			return invalid(missing);
		}
		if (!keepCuts(&document))
			return false;

		JsonChannelMapping channels;
		const json& fileMapping = document.at("mapping");
		auto addChannel = [&](const std::string& label, const json& value)
		{
			// File values are 1-based channels; anything outside the supported channels has no meaning.
			const std::string field = fmt::format("the mapping of '{}'", String::printable(label));
			const int64_t channel = readInteger(value, field);
			if (channel < 1 || uint64_t(channel) > AnnotationLimits::MaxChannels)
				return invalid(fmt::format("{} is {}, not a channel from 1 to {}", field, channel, AnnotationLimits::MaxChannels));
			// Channels are 0-based from here on: {"liver": 2} stores 1 under "liver". Two labels
			// may share a channel, and their entries then end up in the same list.
			channels[label] = static_cast<int>(channel - 1);
			return true;
		};
		if (fileMapping.is_object())
		{
			for (const auto& [label, value] : fileMapping.items())
				if (!addChannel(label, value))
					return false;
		}
		else if (fileMapping.is_array())
		{
			// An array maps its positions: [2, 1] puts type 0 in channel 1 and type 1 in channel
			// 0. The position serves as a decimal label, the form in which readSet passes numeric
			// types.
			for (size_t i = 0; i < fileMapping.size(); ++i)
				if (!addChannel(std::to_string(i), fileMapping[i]))
					return false;
		}
		// Stays empty when the document has no "frames", which makes readSet derive the count from
		// the entries.
		std::optional<int> frameCount;
		if (document.contains("frames"))
			frameCount = static_cast<int>(
			    readInteger(document.at("frames"), "its \"frames\"", std::make_pair(int64_t(0), int64_t(AnnotationLimits::MaxFrames))));
		// The three results are set only after the checks have passed, so a refused document
		// leaves them as they were; cuts has been handed over before. Moving the entries out
		// avoids copying what may be the bulk of the file.
		entries = std::move(document[key]);
		mapping = std::move(channels);
		frames = frameCount;
		return true;
	}

	size_t getNumChannelsFromMapping(const JsonChannelMapping& mapping)
	{
		// Starting at -1 makes an empty mapping give 0. The highest channel counts, not the number
		// of labels: channels 0 and 3 alone give 4.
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
			// The label must match as text. A number in an entry arrives in plain decimal form, so
			// a mapping key "01" is not found by type 1.
			const auto it = mapping->find(typeText);
			if (it == mapping->end())
				throw IOError(fmt::format("Point of type {} not found in mapping", typeText));
			return it->second;
		}
		if (seenNames)
		{
			// A name's position is its channel, in order of first appearance: "liver", "spleen",
			// "liver" give 0, 1, 0. The list must live as long as the file is read, or the
			// numbering would start again.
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
		// The whole label has to be a number within int; leftover characters are refused too. A
		// negative number passes and is turned away by readSet's channel check.
		if (ec != std::errc() || ptr != end || number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
			return -1;
		return static_cast<int>(number);
	}

	std::optional<KeypointSet> landmarksFromJson(const std::string& path, JsonReadReport* report)
	{
		const std::optional<std::string> text = fileText(path, categoryFor(KeypointTraits::key));
		// Without text readSet is not called, so a given report stays unchanged and the reason is
		// found only in the log.
		return text ? readSet<KeypointTraits>(*text, path, report) : std::nullopt;
	}

	std::optional<BoundingBoxSet> boundingBoxesFromJson(const std::string& path, JsonReadReport* report)
	{
		const std::optional<std::string> text = fileText(path, categoryFor(BoxTraits::key));
		return text ? readSet<BoxTraits>(*text, path, report) : std::nullopt;
	}

	std::optional<KeypointSet> landmarksFromJsonText(const std::string& text, const std::string& source)
	{
		// With no report, the log is the only place that tells which entries were skipped.
		return readSet<KeypointTraits>(text, source, nullptr);
	}

	std::optional<BoundingBoxSet> boundingBoxesFromJsonText(const std::string& text, const std::string& source)
	{
		return readSet<BoxTraits>(text, source, nullptr);
	}

	bool isEmptySetJsonText(const std::string& text, const std::string& key)
	{
		json document;
		try
		{
			document = Json::parse(text);
		}
		catch (const std::exception&)
		{
			// Text that cannot be parsed is simply not an empty set; nothing is logged here.
			return false;
		}
		if (!document.is_object())
			return false;
		const auto frames = document.find("frames");
		// A missing "frames" is accepted, but a count other than the integer 0 is not: {"frames":
		// 2} with no entries is a set of two empty frames, which the readers do return.
		if (frames != document.end() && !(frames->is_number_integer() && frames->get<int64_t>() == 0))
			return false;
		const auto entries = document.find(key);
		// The list must be present and be an empty array; null or an empty object under the key
		// does not count.
		return entries != document.end() && entries->is_array() && entries->empty();
	}
} // namespace Quorvane::ML
