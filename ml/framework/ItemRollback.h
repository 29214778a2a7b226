#pragma once

#include "ml/DataItem.h"

#include <memory>
#include <utility>
#include <vector>

namespace Quorvane::ML
{
	/// Runs `work` on the item; when it throws, the item gets back the fields, elements and element contents it
	/// had before, and the exception passes on. For operations that give elements new content rather than
	/// writing into the old one, this makes a failure on a later field leave the earlier ones as they were.
	template <typename F> void withItemRollback(DataItem& item, F&& work)
	{
		const DataItem::ElementMap fields = item.elements();
		std::vector<std::pair<std::shared_ptr<DataElement>, std::shared_ptr<Data>>> contents;
		for (const auto& [name, element] : fields)
			if (element)
				contents.emplace_back(element, element->content());
		try
		{
			work();
		}
		catch (...)
		{
			for (auto& [element, content] : contents)
				if (content && element->content() != content)
					element->setContent(content);
			item.elements() = fields;
			throw;
		}
	}
} // namespace Quorvane::ML
