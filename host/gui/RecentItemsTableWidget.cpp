/*
 * Keeps a list of recent files whose lasting copy lives in Settings, while the table rows are a
 * snapshot of it. pushRecentItem() reads, changes and writes back the stored list without touching
 * the rows; updateTableContents() then fills the rows from it. Mouse and keyboard handlers turn a
 * row into its path through pathAt(), which reads the user data of the row's first cell.
 */
#include "host/gui/RecentItemsTableWidget.h"

#include "host/files/Filesystem.h"
#include "host/files/Settings.h"

#include <QHeaderView>
#include <QKeyEvent>

#include <algorithm>

namespace Quorvane
{
	// A maxItems below 1 counts as 1, so the newest entry always has room.
	RecentItemsTableWidget::RecentItemsTableWidget(std::string settingsKey, std::string organization, std::string application,
	                                               QWidget* parent, int maxItems)
	    : QTableWidget(0, 2, parent)
	    , m_key(std::move(settingsKey))
	    , m_organization(std::move(organization))
	    , m_application(std::move(application))
	    , m_maxItems(std::max(1, maxItems))
	{
		setHorizontalHeaderLabels({"Name", "File"});
		horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
		verticalHeader()->hide();
		setEditTriggers(QAbstractItemView::NoEditTriggers);
		setSelectionBehavior(QAbstractItemView::SelectRows);
		setSelectionMode(QAbstractItemView::SingleSelection);
		// A double click also begins with a click, so itemSelected comes before itemActivated for
		// the same row.
		connect(this, &QTableWidget::cellClicked, this, [this](int row, int) { emit itemSelected(pathAt(row)); });
		connect(this, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { emit itemActivated(pathAt(row)); });
		updateTableContents();
	}

	RecentItemsTableWidget::~RecentItemsTableWidget() = default;

	std::vector<RecentItemsTableWidget::Item> RecentItemsTableWidget::items() const
	{
		const std::vector<std::string> flat = Settings::instance().stringList(m_key);
		std::vector<Item> out;
		// Reads pairs, so a trailing name without a path is dropped: {"a", "/x", "b"} gives one
		// entry. Pairs with an empty path are skipped and do not count towards the limit.
		for (size_t i = 0; i + 1 < flat.size() && int(out.size()) < m_maxItems; i += 2)
			if (!flat[i + 1].empty())
				out.push_back({flat[i], flat[i + 1]});
		return out;
	}

	void RecentItemsTableWidget::store(const std::vector<Item>& items) const
	{
		std::vector<std::string> flat;
		for (const Item& item : items)
		{
			flat.push_back(item.name);
			flat.push_back(item.path);
		}
		Settings::instance().setStringList(m_key, flat);
	}

	void RecentItemsTableWidget::pushRecentItem(const QString& name, const QString& path)
	{
		if (path.isEmpty())
			return;
		const std::string p = path.toStdString();
		std::vector<Item> list = items();
		// Only the path text identifies an entry, so a push under a new name renames it. With a
		// limit of 2 and the paths [A, B], pushing B gives [B, A], while pushing C gives [C, A].
		list.erase(std::remove_if(list.begin(), list.end(), [&](const Item& i) { return i.path == p; }), list.end());
		list.insert(list.begin(), {name.toStdString(), p});
		if (int(list.size()) > m_maxItems)
			list.resize(size_t(m_maxItems));
		store(list);
	}

	void RecentItemsTableWidget::updateTableContents()
	{
		const std::vector<Item> list = items();
		// Drops surplus rows; in the remaining ones setItem() deletes the old cell as it puts in
		// the new one.
		setRowCount(int(list.size()));
		for (int row = 0; row < int(list.size()); ++row)
		{
			const Item& item = list[size_t(row)];
			const Filesystem::Path path(item.path);
			const QString file = QString::fromStdString(path.filename());
			// An entry without a name shows its file name in both columns.
			auto* name = new QTableWidgetItem(item.name.empty() ? file : QString::fromStdString(item.name));
			auto* location = new QTableWidgetItem(file);
			for (QTableWidgetItem* cell : {name, location})
			{
				cell->setData(Qt::UserRole, QString::fromStdString(item.path));
				cell->setToolTip(QString::fromStdString(item.path));
				if (!path.exists())
					cell->setForeground(palette().brush(QPalette::Disabled, QPalette::Text));
			}
			setItem(row, 0, name);
			setItem(row, 1, location);
		}
	}

	void RecentItemsTableWidget::keyPressEvent(QKeyEvent* event)
	{
		// The current row is -1 when there is none; Enter then goes to the base class like other
		// keys.
		if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentRow() >= 0)
		{
			emit itemActivated(pathAt(currentRow()));
			return;
		}
		QTableWidget::keyPressEvent(event);
	}

	void RecentItemsTableWidget::clearCurrentItem()
	{
		// Clearing the selection alone would leave a current row, and Enter would still activate
		// it.
		setCurrentItem(nullptr);
		clearSelection();
	}

	QString RecentItemsTableWidget::pathAt(int row) const
	{
		const QTableWidgetItem* cell = item(row, 0);
		// A row without a cell gives an empty path.
		return cell ? cell->data(Qt::UserRole).toString() : QString();
	}
} // namespace Quorvane
