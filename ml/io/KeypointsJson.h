#pragma once

#include "host/core/Json.h"
#include "ml/data/BoundingBoxSet.h"
#include "ml/data/KeypointSet.h"

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Quorvane::ML
{
	/// Type label (decimal channel text or a type name) to 0-based channel, as read from a file's "mapping".
	using JsonChannelMapping = std::map<std::string, int>;

	// Keypoint ("landmarks") and bounding-box ("boundingboxes") JSON files.
	//
	//     {"frames": F, "mapping": {"0": 1, ...}, "landmarks": [{"coordinates": {"worldSpace": [x, y, z]},
	//                                                            "frame": i, "type": j}, ...]}
	//
	// Boxes store {"worldSpace": {"topLeft": [...], "bottomRight": [...]}} as coordinates. Files exported by the
	// annotation tool may name types ({"type": {"name": "liver"}}) and map the names to 1-based channels; a bare
	// array of entries is read as well.

	/// Writes the set compactly; false (nothing written) when the file cannot be written, with the system's reason
	/// in `error`.
	bool landmarksToJson(const std::string& path, const KeypointSet& set, std::string* error = nullptr);
	bool boundingBoxesToJson(const std::string& path, const BoundingBoxSet& set, std::string* error = nullptr);

	/// What reading a keypoint or box file passed over and where it stopped, in words for callers that take a file
	/// only whole and for refusals that name the entry. Entries are named by where they stand: "entry landmarks[1]"
	/// in a document, "entry [1]" in a bare array.
	struct JsonReadReport
	{
		/// Each entry skipped, with why: "entry landmarks[1]: its worldSpace holds 2 numbers, not 3".
		std::vector<std::string> skipped;
		/// Why the file gave nothing where no record says it (coordinates the reader cannot take), or the entry whose
		/// value raised an exception.
		std::string stopped;
		/// The file holds the other kind of set: boxes where keypoints were read, or keypoints where boxes were.
		bool otherKind = false;
	};

	/// Nothing when the file cannot be used or yields no frame. Unusable entries are logged and skipped.
	/// Throws IOError for a type missing from the mapping and for a number that is not a whole one or out of range,
	/// and nlohmann::json exceptions for values of the wrong JSON type. `report`, when given, says what was skipped.
	std::optional<KeypointSet> landmarksFromJson(const std::string& path, JsonReadReport* report = nullptr);
	std::optional<BoundingBoxSet> boundingBoxesFromJson(const std::string& path, JsonReadReport* report = nullptr);

	/// The documents the writers save, without touching a file.
	nlohmann::json landmarksToJsonDocument(const KeypointSet& set);
	nlohmann::json boundingBoxesToJsonDocument(const BoundingBoxSet& set);
	/// The text of the file the writers save (the compact document). Throws the library's exception for text that is
	/// no UTF-8 (a set's name).
	std::string landmarksToJsonText(const KeypointSet& set);
	std::string boundingBoxesToJsonText(const BoundingBoxSet& set);
	/// landmarksFromJson and boundingBoxesFromJson of a text in memory, which messages name as `source`.
	std::optional<KeypointSet> landmarksFromJsonText(const std::string& text, const std::string& source);
	std::optional<BoundingBoxSet> boundingBoxesFromJsonText(const std::string& text, const std::string& source);

	/// Sets "frames" and "mapping" (decimal channel index → index + 1, for the largest channel count).
	void writeJsonHeader(nlohmann::json& document, const KeypointSet& set);
	void writeJsonHeader(nlohmann::json& document, const BoundingBoxSet& set);
	/// Replaces the file with the compact document; false when it cannot be written, with the system's reason in
	/// `error` ("No space left on device").
	bool saveJsonDoc(const std::string& path, const nlohmann::json& document, std::string* error = nullptr);

	/// Reads the file and hands back the entries under `key`, the mapping and the frame count when present.
	/// False, with an error under "ML.landmarksFromJson" (key "landmarks") or "ML.boundingBoxesFromJson",
	/// when the file is missing, is no JSON or has the wrong layout; `report`, when given, learns whether it is a
	/// document of the other kind. Arrays and objects nested deeper than Json::MaxDepth refuse the file, unless they
	/// stand within the entries and `cuts` is given: then they are cut there (see Json::parse), for the caller to
	/// pass over the entries that hold them.
	bool parseJsonDocAndMaybeMapping(const std::string& path, const std::string& key, nlohmann::json& entries,
	                                 std::optional<JsonChannelMapping>& mapping, std::optional<int>& frames,
	                                 JsonReadReport* report = nullptr, std::vector<Json::Cut>* cuts = nullptr);
	/// The same for a text in memory, which messages name as `path`.
	bool parseJsonTextAndMaybeMapping(const std::string& text, const std::string& path, const std::string& key, nlohmann::json& entries,
	                                  std::optional<JsonChannelMapping>& mapping, std::optional<int>& frames,
	                                  JsonReadReport* report = nullptr, std::vector<Json::Cut>* cuts = nullptr);
	/// Largest channel of the mapping plus one; 0 for an empty mapping.
	size_t getNumChannelsFromMapping(const JsonChannelMapping& mapping);
	/// Channel of an entry's type label: from the mapping when there is one (IOError when the label is not in
	/// it), otherwise the number itself, or, once type names were met, the label's position among the names
	/// seen so far (appended when new). -1 for a numeric label beyond the int range.
	int getCurrentChannelIdx(const std::optional<JsonChannelMapping>& mapping, std::optional<std::vector<std::string>>& seenNames,
	                         const std::string& typeText);

	/// Whether the text is a document of a set without frames as the writers produce it (no frames, no entries
	/// under `key`). The readers answer nothing for such a set; blocks use this to restore it as empty.
	bool isEmptySetJsonText(const std::string& text, const std::string& key);
} // namespace Quorvane::ML
