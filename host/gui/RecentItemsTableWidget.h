#pragma once

#include <QTableWidget>

#include <string>
#include <vector>

namespace Quorvane
{
	/// A list of recently used files (a name and a path each), most recent first, kept in the user settings
	/// under one key as a list of alternating names and paths. A click on an entry emits itemSelected, a
	/// double click (or Enter) itemActivated, both with the entry's path. Entries whose file is gone stay
	/// listed, greyed out, so that a file on a drive that is away now is not forgotten.
	class RecentItemsTableWidget : public QTableWidget
	{
		Q_OBJECT

	public:
		struct Item
		{
			std::string name;
			std::string path;
		};

		/// `organization` and `application` name the application whose user settings hold the list.
		RecentItemsTableWidget(std::string settingsKey, std::string organization, std::string application,
		                       QWidget* parent = nullptr, int maxItems = 10);
		~RecentItemsTableWidget() override;

		const std::string& settingsKey() const { return m_key; }
		const std::string& organization() const { return m_organization; }
		const std::string& applicationName() const { return m_application; }
		int maxItems() const { return m_maxItems; }

		/// The entries as stored, most recent first.
		std::vector<Item> items() const;
		/// Puts (name, path) first, replacing an older entry of the same path; the oldest entries beyond
		/// maxItems are dropped. An empty path is ignored. The table shows it after updateTableContents().
		void pushRecentItem(const QString& name, const QString& path);
		/// Shows the stored entries.
		void updateTableContents();
		/// No entry stays highlighted.
		void clearCurrentItem();

	signals:
		/// An entry was clicked: load it.
		void itemSelected(const QString& path);
		/// An entry was double-clicked or activated with the keyboard: load it and run it.
		void itemActivated(const QString& path);

	protected:
		void keyPressEvent(QKeyEvent* event) override;

	private:
		void store(const std::vector<Item>& items) const;
		QString pathAt(int row) const;

		std::string m_key;
		std::string m_organization;
		std::string m_application;
		int m_maxItems;
	};
} // namespace Quorvane
