/*
 * Supplies the shared annotation block plug-in with what is particular to keypoint sets: their IO
 * algorithm, JSON key, log texts and frames.
 */
#pragma once

#include "ml/io/AnnotationSetQuorvaneFilePlugin.h"
#include "ml/io/KeypointSetIoAlgorithm.h"

namespace Quorvane::ML
{
	struct KeypointSetBlockTraits
	{
		using Set = KeypointSet;
		using IoAlgorithm = KeypointSetIoAlgorithm;
		// The same key under which landmarksToJsonDocument stores the entries; the two must stay
		// equal.
		static constexpr const char* jsonKey = "landmarks";
		static constexpr const char* category = "ML.KeypointSetQuorvaneFilePlugin";
		static constexpr const char* saveError = "Error while saving a point cloud";
		static constexpr const char* loadError = "Error while loading a keypoint set";
		// Returns a reference into the set, so a change made through it changes the set itself.
		static KeypointSet::Points& frames(KeypointSet& s) { return s.points; }
	};

	/// Native-file block of KeypointSet (type 662607): int32 length, then the landmark JSON text.
	class KeypointSetQuorvaneFilePlugin : public AnnotationSetQuorvaneFilePlugin<KeypointSetBlockTraits>
	{
	public:
		static constexpr uint32_t BlockType = 662607;

		explicit KeypointSetQuorvaneFilePlugin(uint32_t blockType = BlockType)
		    : AnnotationSetQuorvaneFilePlugin(blockType)
		{
		}
	};
} // namespace Quorvane::ML
