#pragma once

#include "FuzzSupport.h"

#include "host/imaging/io/QuorvaneFile.h"
#include "ml/MLPlugin.h"

#include <vector>

namespace Quorvane::Fuzz
{
	/// The plug-in as a host sets it up, so that every block and data component it brings is readable.
	inline void initPlugin()
	{
		silenceLog();
		static MLPlugin plugin;
		plugin.init();
	}

	/// Loads the file from memory and from disk, where it is read piece by piece: both load alike or fail for the same
	/// reason. What loads must save again and load back to as many objects.
	inline void loadAndRoundTrip(std::vector<uint8_t>& bytes)
	{
		QuorvaneFile file(bytes);
		const std::optional<OwningDataList> loaded = file.load();
		QuorvaneFile disk(writeScratchFile("input.qvx", bytes.data(), bytes.size()));
		const std::optional<OwningDataList> fromDisk = disk.load();
		QV_FUZZ_CHECK(fromDisk.has_value() == loaded.has_value() && disk.lastReason() == file.lastReason(), "loading from disk as from memory");
		if (!loaded)
			return;
		QV_FUZZ_CHECK(fromDisk->size() == loaded->size(), "loading as many objects from disk as from memory");
		std::vector<uint8_t> again;
		QuorvaneFile out(again);
		QV_FUZZ_CHECK(out.save(*loaded), "saving what was loaded");
		QuorvaneFile reread(again);
		const std::optional<OwningDataList> back = reread.load();
		QV_FUZZ_CHECK(back && back->size() == loaded->size(), "loading what was saved");
	}
} // namespace Quorvane::Fuzz
