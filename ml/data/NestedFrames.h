#pragma once

#include <vector>

namespace Quorvane::ML::detail
{
	/// Compares frames[frame][channel][index] lists: first the shape (frames, channels per frame, entries per
	/// channel), then the entries pairwise with the given predicate.
	template <typename T, typename Match>
	bool compareFrames(const std::vector<std::vector<std::vector<T>>>& a, const std::vector<std::vector<std::vector<T>>>& b, Match match)
	{
		if (a.size() != b.size())
			return false;
		for (size_t f = 0; f < a.size(); ++f)
		{
			if (a[f].size() != b[f].size())
				return false;
			for (size_t c = 0; c < a[f].size(); ++c)
				if (a[f][c].size() != b[f][c].size())
					return false;
		}
		for (size_t f = 0; f < a.size(); ++f)
			for (size_t c = 0; c < a[f].size(); ++c)
				for (size_t i = 0; i < a[f][c].size(); ++i)
					if (!match(a[f][c][i], b[f][c][i]))
						return false;
		return true;
	}
} // namespace Quorvane::ML::detail
