#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Quorvane
{
	class SharedImageSet;
}

namespace Quorvane::ML
{
	class Operation;

	/// An image field of an item by its name.
	using NamedSet = std::pair<std::string, const SharedImageSet*>;

	/// Operations that pair the fields of one item voxel by voxel (cutting them at the same indices, stacking them
	/// as channels) do so whatever grid each lies on; where `first` and one of `others` lie on different grids, frame
	/// by frame, this warns through the operation's unexpected-behaviour warning, naming both fields, how the grids
	/// differ (size, spacing, origin, axes) and what `pairing` the operation does ("cut at the same voxel indices").
	/// Each pair of fields is named once per operation object, so once in a run however many items differ.
	void warnOfFieldsOnOtherGrids(const Operation& operation, const std::string& pairing, const NamedSet& first,
	                              const std::vector<NamedSet>& others);
} // namespace Quorvane::ML
