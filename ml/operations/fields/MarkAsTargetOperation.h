#pragma once

#include "ml/Operation.h"

#include <string>
#include <vector>

namespace Quorvane::ML
{
	/// Tags the elements of the selected fields as targets, or removes the tag. The selection is the base's
	/// field selection: the constructor's list, replaced by "apply_to" when configured. A missing field is named
	/// in the warning every operation gives of one (an error under "error_on_unexpected_behaviour"); without any
	/// field it warns and changes nothing.
	class TagDataElementOperation : public Operation
	{
	public:
		TagDataElementOperation(const std::vector<std::string>& fields, bool tag);

		using Operation::process;
		void process(DataItem& item) override;
		bool doesNotModifyInput() const override { return false; }

	private:
		bool m_untag;
	};

	/// Marks fields as targets (registered as "MarkAsTarget").
	class MarkAsTargetOperation : public TagDataElementOperation
	{
	public:
		explicit MarkAsTargetOperation(const std::vector<std::string>& fields = {});
	};

	/// Makes target fields inputs again; reached through code only, it has no registered name.
	class UnmarkAsTargetOperation : public TagDataElementOperation
	{
	public:
		explicit UnmarkAsTargetOperation(const std::vector<std::string>& fields = {});
	};
} // namespace Quorvane::ML
