#pragma once

#include "ml/io/AnnotationSetIoAlgorithm.h"
#include "ml/data/BoundingBoxSet.h"

namespace Quorvane::ML
{
	struct BoundingBoxSetIoTraits
	{
		using Set = BoundingBoxSet;
		static constexpr const char* category = "ML.BoundingBoxSetIoAlgorithm";
		static constexpr const char* loadWord = "BoundingBoxSet";
		static constexpr const char* saveWord = "BoundingBoxSet";
		static std::optional<BoundingBoxSet> loadPropertyFile(const std::string& path);
		static std::optional<BoundingBoxSet> loadJson(const std::string& path);
		static bool saveJson(const std::string& path, const BoundingBoxSet& set);
	};

	/// Host IO algorithm for bounding-box files ("ML.BoundingBoxSetIo"): box JSON, and property files (txt, xml).
	class BoundingBoxSetIoAlgorithm : public AnnotationSetIoAlgorithm<BoundingBoxSetIoTraits>
	{
	public:
		/// A loader.
		BoundingBoxSetIoAlgorithm() = default;
		/// A saver of the set, which is not owned and must outlive compute().
		explicit BoundingBoxSetIoAlgorithm(const BoundingBoxSet* set)
		    : AnnotationSetIoAlgorithm(set)
		{
		}

		static bool createCompatible(const DataList& data, Algorithm** out)
		{
			return createCompatibleImpl<BoundingBoxSetIoAlgorithm>(data, out);
		}
	};
} // namespace Quorvane::ML
