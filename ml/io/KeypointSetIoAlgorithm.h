#pragma once

#include "ml/io/AnnotationSetIoAlgorithm.h"
#include "ml/data/KeypointSet.h"

namespace Quorvane::ML
{
	struct KeypointSetIoTraits
	{
		using Set = KeypointSet;
		static constexpr const char* category = "ML.KeypointSetIoAlgorithm";
		static constexpr const char* loadWord = "Keypoints";
		static constexpr const char* saveWord = "KeypointSet";
		static std::optional<KeypointSet> loadPropertyFile(const std::string& path);
		static std::optional<KeypointSet> loadJson(const std::string& path);
		static bool saveJson(const std::string& path, const KeypointSet& set);
	};

	/// Host IO algorithm for keypoint files ("ML.KeypointSetIo"): landmark JSON, and property files (txt, xml).
	class KeypointSetIoAlgorithm : public AnnotationSetIoAlgorithm<KeypointSetIoTraits>
	{
	public:
		/// A loader.
		KeypointSetIoAlgorithm() = default;
		/// A saver of the set, which is not owned and must outlive compute().
		explicit KeypointSetIoAlgorithm(const KeypointSet* set)
		    : AnnotationSetIoAlgorithm(set)
		{
		}

		static bool createCompatible(const DataList& data, Algorithm** out)
		{
			return createCompatibleImpl<KeypointSetIoAlgorithm>(data, out);
		}
	};
} // namespace Quorvane::ML
