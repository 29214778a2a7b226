/*
 * Sets up the generic annotation block plugin for bounding box sets: the traits supply the types,
 * the JSON key and the messages, while the plugin class adds just a default block type.
 */
#pragma once

#include "ml/io/AnnotationSetQuorvaneFilePlugin.h"
#include "ml/io/BoundingBoxSetIoAlgorithm.h"

namespace Quorvane::ML
{
	struct BoundingBoxSetBlockTraits
	{
		using Set = BoundingBoxSet;
		using IoAlgorithm = BoundingBoxSetIoAlgorithm;
		static constexpr const char* jsonKey = "boundingboxes";
		static constexpr const char* category = "ML.BoundingBoxSetQuorvaneFilePlugin";
		static constexpr const char* saveError = "Error while saving a bounding box set";
		static constexpr const char* loadError = "Error while loading a bounding box set";
		// Refers into `s` itself, so changes made through it alter the set, and it must not
		// outlive `s`.
		static BoundingBoxSet::Boxes& frames(BoundingBoxSet& s) { return s.boxes; }
	};

	/// Native-file block of BoundingBoxSet (type 667428): int32 length, then the bounding-box JSON text.
	class BoundingBoxSetQuorvaneFilePlugin : public AnnotationSetQuorvaneFilePlugin<BoundingBoxSetBlockTraits>
	{
	public:
		static constexpr uint32_t BlockType = 667428;

		explicit BoundingBoxSetQuorvaneFilePlugin(uint32_t blockType = BlockType)
		    : AnnotationSetQuorvaneFilePlugin(blockType)
		{
		}
	};
} // namespace Quorvane::ML
