#pragma once

#include "host/imaging/SharedImageSet.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace Quorvane::ML
{
	class DataElement;
}

namespace Quorvane::ML::detail
{
	/// Whether some image's largest extent (of width, height and slices) satisfies the predicate.
	template <typename Pred> bool anyImage(const SharedImageSet& set, Pred pred)
	{
		for (const auto& img : set.images())
		{
			const ImageDescriptor& d = img->descriptor();
			if (pred(std::max({d.width, d.height, d.slices})))
				return true;
		}
		return false;
	}

	/// Wraps each part of a split into a new element of the class, in frame order.
	template <typename Element> std::vector<std::shared_ptr<DataElement>> wrapParts(std::vector<std::shared_ptr<SharedImageSet>> parts)
	{
		std::vector<std::shared_ptr<DataElement>> out;
		out.reserve(parts.size());
		for (auto& part : parts)
			out.push_back(std::make_shared<Element>(std::move(part)));
		return out;
	}
} // namespace Quorvane::ML::detail
