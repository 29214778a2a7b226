/*
 * Adds up the frame, the header unless hidden, and the current rows, then fixes the table at that
 * height; call it again after the rows change.
 */
#include "host/gui/QtHelpers.h"

#include <QHeaderView>
#include <QTableWidget>

#include <algorithm>

namespace Quorvane::QtHelpers
{
	void tableHeightToContent(QTableWidget* table, int minHeight, int maxHeight)
	{
		if (!table)
			return;
		int height = 2 * table->frameWidth();
		if (!table->horizontalHeader()->isHidden())
			height += table->horizontalHeader()->sizeHint().height();
		for (int row = 0; row < table->rowCount(); ++row)
			height += table->rowHeight(row);
		// std::clamp needs ordered bounds, so a maxHeight below minHeight is raised to it: 100 and
		// 50 give 100.
		table->setFixedHeight(std::clamp(height, minHeight, std::max(minHeight, maxHeight)));
	}
} // namespace Quorvane::QtHelpers
