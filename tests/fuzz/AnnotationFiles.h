#pragma once

#include "FuzzSupport.h"

#include "ml/io/AnnotationSetIoAlgorithm.h"

namespace Quorvane::Fuzz
{
	/// Loads the file as keypoints and as boxes through the algorithms a host uses; a set with frames that
	/// loads must save as JSON and load again.
	template <typename IoType> void loadAnnotations(const std::string& path)
	{
		IoType loader;
		loader.setLocation(path);
		loader.compute();
		if (loader.status() != IoType::Success)
			return;
		OwningDataList output = loader.takeOutput();
		QV_FUZZ_CHECK(output.size() == 1, "one set per file");
		const auto* set = dynamic_cast<const typename IoType::Set*>(output.get(0));
		QV_FUZZ_CHECK(set, "the set is of the loader's class");
		// A set without frames (a property file without block "0") is written, but the JSON reader answers
		// nothing for it.
		if (set->size() == 0)
			return;
		IoType saver(set);
		saver.setLocation((scratchFolder() / "copy.json").string());
		saver.compute();
		QV_FUZZ_CHECK(saver.status() == IoType::Success, "saving what was loaded");
		IoType again;
		again.setLocation((scratchFolder() / "copy.json").string());
		again.compute();
		QV_FUZZ_CHECK(again.status() == IoType::Success, "loading what was saved");
	}

	inline void loadAnnotationFile(const std::string& path)
	{
		loadAnnotations<ML::KeypointSetIoAlgorithm>(path);
		loadAnnotations<ML::BoundingBoxSetIoAlgorithm>(path);
	}
} // namespace Quorvane::Fuzz
