#pragma once

class QTableWidget;

namespace Quorvane::QtHelpers
{
	/// Gives the table the height that shows all its rows and headers, kept between minHeight and maxHeight
	/// (beyond that the table scrolls).
	void tableHeightToContent(QTableWidget* table, int minHeight, int maxHeight);
} // namespace Quorvane::QtHelpers
