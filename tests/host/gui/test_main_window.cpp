/*
 * These tests cover the data and annotation models, the main window that shows them, and two table
 * helpers. Data enters as an owning list, is kept by a model, and appears as items in the window's
 * list, whose selection is reported back to docked panels. Several tests hinge on lifetimes:
 * window and panels are destroyed in either order, and neither may keep using or delete the other.
 * The widget tests send real mouse and key events and therefore need a shown, laid out table.
 */
#include "common/IsolatedSettings.h"

#include "host/files/Filesystem.h"
#include "host/files/Settings.h"
#include "host/gui/AnnotationModel.h"
#include "host/gui/DataModel.h"
#include "host/gui/DefaultAlgorithmController.h"
#include "host/gui/GlBox.h"
#include "host/gui/MainWindowBase.h"
#include "host/gui/QtHelpers.h"
#include "host/gui/RecentItemsTableWidget.h"
#include "host/imaging/PointCloud.h"
#include "host/imaging/SharedImageSet.h"
#include "TestAlgorithms.h"

#include <gtest/gtest.h>

#include <QDockWidget>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>

using namespace Quorvane;

namespace
{
	// Initialised together with the file's static objects, so it is in place before a test here
	// reaches the shared Settings::instance().
	const std::string settingsFile = QuorvaneTest::isolatedSettingsFile();

	// Makes one empty image set per name, in the given order. The list owns the sets, so it can be
	// handed straight to a model as a temporary.
	OwningDataList named(std::initializer_list<const char*> names)
	{
		OwningDataList list;
		for (const char* n : names)
		{
			auto set = std::make_unique<SharedImageSet>();
			set->setName(n);
			list.add(std::move(set));
		}
		return list;
	}

	/// The centre of a cell, in the coordinates of the table's viewport.
	QPoint cellCentre(const QTableWidget& table, int row)
	{
		// The row needs an item in column 0. Item views take their mouse events through the
		// viewport, so the point must be used with table.viewport() and not with the table itself.
		return table.visualItemRect(table.item(row, 0)).center();
	}
} // namespace

TEST(DataModel, KeepsDataWithItsGroup)
{
	DataModel model;
	int added = 0;
	// The signal passes the whole list that was added, so the count is by item: 2 from the first
	// list and 1 from the second. The refused lists add nothing.
	model.signalDataAdded.connect([&](const DataList& list) { added += list.size(); });
	EXPECT_FALSE(model.add(OwningDataList()));
	ASSERT_TRUE(model.add(named({"a", "b"})));
	Data* a = model.get(0);
	// The last two arguments are the group's name and the data it belongs to, which has to be in
	// the model already.
	ASSERT_TRUE(model.add(named({"c"}), "results", a));
	EXPECT_EQ(added, 3);
	EXPECT_EQ(model.size(), 3);
	EXPECT_EQ(model.get(2)->name(), "c");
	EXPECT_EQ(model.groupName(model.get(2)), "results");
	EXPECT_EQ(model.group(model.get(2)), a);
	EXPECT_EQ(model.group(model.get(1)), nullptr);

	SharedImageSet outside;
	EXPECT_FALSE(model.add(named({"d"}), "", &outside)) << "a group must be in the model";
	EXPECT_EQ(model.size(), 3);
	// Removing a shifts the others down: b is now at 0 and c at 1. The check of get(1) below
	// therefore still looks at c, whose group was a.
	EXPECT_TRUE(model.remove(a));
	EXPECT_FALSE(model.contains(a));
	EXPECT_EQ(model.group(model.get(1)), nullptr) << "the group went with the data";
	EXPECT_FALSE(model.remove(&outside));
}

TEST(AnnotationModel, AnnotationsGoToOneFrameOfTheirParent)
{
	AnnotationModel model;
	SharedImageSet frames;
	for (int i = 0; i < 3; ++i)
		frames.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::UByte, 2, 2)));
	InteractiveObject* cloud = model.add(std::make_unique<PointCloud>());
	EXPECT_EQ(model.getAll(), model.objects());
	EXPECT_FALSE(model.moveToFrame(cloud, 1)) << "no parent yet";
	ASSERT_TRUE(model.move(cloud, &frames));
	// A frame of -1 means that the annotation is shown in every frame of its parent.
	EXPECT_EQ(cloud->frame(), -1);
	EXPECT_TRUE(model.moveToFrame(cloud, 2));
	EXPECT_EQ(cloud->frame(), 2);
	// Three frames allow the indices 0 to 2. A refused index leaves the earlier frame 2 in place.
	EXPECT_FALSE(model.moveToFrame(cloud, 3));
	EXPECT_FALSE(model.moveToFrame(cloud, -2));
	EXPECT_EQ(cloud->frame(), 2);
	// The parent is the same as before, and the frame is reset all the same.
	ASSERT_TRUE(model.move(cloud, &frames));
	EXPECT_EQ(cloud->frame(), -1) << "a move shows it in every frame again";
}

TEST(MainWindowBase, DocksPanelsWhoseOutputBecomesItsData)
{
	QuorvaneTest::CountingAlgorithm algorithm;
	// The test keeps ownership of the panel although the dock holds it as its widget. Qt deletes
	// child widgets with their parent, so the window has to let go of the panel when it closes, or
	// the unique_ptr would delete it a second time.
	auto panel = std::make_unique<DefaultAlgorithmController>(algorithm);
	{
		MainWindowBase window;
		QDockWidget* dock = window.showController(*panel);
		ASSERT_NE(dock, nullptr);
		EXPECT_EQ(dock->widget(), panel.get());
		EXPECT_EQ(panel->application(), &window);
		EXPECT_EQ(panel->mainWindow(), &window);
		// Called only after docking, when the panel already knows its application and main window.
		panel->init();
		ASSERT_TRUE(window.addData(named({"image"})));
		EXPECT_FALSE(window.addData(OwningDataList()));
		EXPECT_EQ(window.dataModel().size(), 1);
		ASSERT_EQ(window.dataList()->count(), 1);
		EXPECT_EQ(window.dataList()->item(0)->text(), "image");
	}
	// The window went first; the panel is still its owner's.
	EXPECT_EQ(panel->parent(), nullptr);
}

TEST(RecentItemsTableWidget, KeepsPairsInTheSettingsAndSignalsPaths)
{
	// Clears what an earlier run may have left under this key, as the table is expected to start
	// empty.
	Settings::instance().remove("recentTest");
	// The process id in the name keeps test runs that overlap from sharing the file.
	Filesystem::File existing(Filesystem::tempDirectory() / Filesystem::Path("qv-recent-" + std::to_string(::getpid()) + ".yaml"));
	ASSERT_TRUE(existing.writeText("x"));
	RecentItemsTableWidget table("recentTest", "Quorvane Suite", "Quorvane", nullptr, 3);
	EXPECT_EQ(table.rowCount(), 0);
	table.pushRecentItem("Old", "/nowhere/old.yaml");
	table.pushRecentItem("", "/nowhere/unnamed.yaml");
	table.pushRecentItem("Mine", QString::fromStdString(existing.path().str()));
	// The path identifies an entry, so this replaces "Old" and moves it to the front under its new
	// name. An entry with an empty path is dropped. With the limit of 3, Third, Renamed and Mine
	// fill the list and nothing is left of the unnamed one.
	table.pushRecentItem("Renamed", "/nowhere/old.yaml");
	table.pushRecentItem("Ignored", "");
	table.pushRecentItem("Third", "/nowhere/third.yaml");
	EXPECT_EQ(Settings::instance().stringList("recentTest"),
	          (std::vector<std::string>{"Third", "/nowhere/third.yaml", "Renamed", "/nowhere/old.yaml", "Mine", existing.path().str()}));

	table.updateTableContents();
	ASSERT_EQ(table.rowCount(), 3);
	// Rows follow the stored order, newest first. The first column shows the name, the second only
	// the file name, and the tool tip holds the full path.
	EXPECT_EQ(table.item(1, 0)->text(), "Renamed");
	EXPECT_EQ(table.item(1, 1)->text(), "old.yaml");
	EXPECT_EQ(table.item(2, 0)->toolTip().toStdString(), existing.path().str());
	// Row 1 points to a path that does not exist, row 2 to the file written above.
	EXPECT_NE(table.item(1, 0)->foreground().color(), table.item(2, 0)->foreground().color()) << "a missing file is greyed";

	// The clicks below are aimed at cell rectangles, so the table needs a size and has to be shown
	// first.
	table.resize(400, 200);
	table.show();
	QSignalSpy selected(&table, &RecentItemsTableWidget::itemSelected);
	QSignalSpy activated(&table, &RecentItemsTableWidget::itemActivated);
	QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, cellCentre(table, 1));
	ASSERT_EQ(selected.count(), 1);
	EXPECT_EQ(selected.at(0).at(0).toString(), "/nowhere/old.yaml");
	EXPECT_EQ(table.currentRow(), 1);
	// A double click begins with a click.
	QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, cellCentre(table, 2));
	QTest::mouseDClick(table.viewport(), Qt::LeftButton, {}, cellCentre(table, 2));
	ASSERT_EQ(activated.count(), 1);
	EXPECT_EQ(activated.at(0).at(0).toString().toStdString(), existing.path().str());
	// The double click left row 2 current, so one step up reaches row 1, and Return must then
	// activate that row like a double click would.
	QTest::keyClick(&table, Qt::Key_Up);
	QTest::keyClick(&table, Qt::Key_Return);
	ASSERT_EQ(activated.count(), 2);
	EXPECT_EQ(activated.at(1).at(0).toString(), "/nowhere/old.yaml");
	table.clearCurrentItem();
	EXPECT_EQ(table.currentRow(), -1);
	EXPECT_TRUE(table.selectedItems().isEmpty());

	// Another table of the same key shows the same list.
	RecentItemsTableWidget other("recentTest", "Quorvane Suite", "Quorvane");
	// No updateTableContents() is called on this table, so its constructor has to load the stored
	// list.
	EXPECT_EQ(other.rowCount(), 3);
	existing.remove();
}

TEST(QtHelpers, TableHeightFollowsTheRowsWithinBounds)
{
	QTableWidget table(0, 1);
	QtHelpers::tableHeightToContent(&table, 100, 400);
	// With no rows the content is lower than the minimum, which then applies.
	EXPECT_EQ(table.height(), 100);
	table.setRowCount(3);
	QtHelpers::tableHeightToContent(&table, 100, 400);
	const int three = table.height();
	table.setRowCount(5);
	QtHelpers::tableHeightToContent(&table, 100, 400);
	// Taking the difference cancels the header and frame, leaving exactly two rows. This works
	// only while both heights lie between the bounds, as a clamped height no longer follows the
	// rows.
	EXPECT_EQ(table.height() - three, 2 * table.rowHeight(0));
	table.setRowCount(200);
	QtHelpers::tableHeightToContent(&table, 100, 400);
	EXPECT_EQ(table.height(), 400);
}

TEST(MainWindowBase, SelectingInTheListSelectsDataAndTellsThePanels)
{
	/// A panel that records the selections it is told of.
	class Listening : public DefaultAlgorithmController
	{
	public:
		using DefaultAlgorithmController::DefaultAlgorithmController;
		// Stores a copy of each selection, so later changes do not alter what was recorded.
		void onSelectedDataChanged(const DataList& selection) override { told.push_back(selection); }
		std::vector<DataList> told;
	};
	QuorvaneTest::CountingAlgorithm algorithm;
	MainWindowBase window;
	auto panel = std::make_unique<Listening>(algorithm);
	window.showController(*panel);
	ASSERT_TRUE(window.addData(named({"a", "b", "c"})));
	// The last item is selected before the first, so a result in click order would be c, a and
	// fail the comparison below.
	window.dataList()->item(2)->setSelected(true);
	window.dataList()->item(0)->setSelected(true);
	// In the data's order, whatever the order of clicks.
	EXPECT_EQ(window.selectedData(), (DataList{window.dataModel().get(0), window.dataModel().get(2)}));
	ASSERT_FALSE(panel->told.empty());
	// Only the latest notice is compared; how many come before it is left open.
	EXPECT_EQ(panel->told.back(), window.selectedData());

	// A panel that is gone is told nothing.
	panel.reset();
	// Clearing the selection sets off another notice, so the window must have forgotten the
	// destroyed panel by now.
	window.dataList()->clearSelection();
	EXPECT_TRUE(window.selectedData().empty());

	std::vector<std::pair<Algorithm*, bool>> runs;
	window.signalAlgorithmExecuted.connect([&](Algorithm* a, bool ok) { runs.emplace_back(a, ok); });
	window.algorithmExecuted(algorithm, true);
	EXPECT_EQ(runs, (std::vector<std::pair<Algorithm*, bool>>{{&algorithm, true}}));
}

TEST(AnnotationModel, DrawnAnnotationsAndAnnotationsOfOneParent)
{
	AnnotationModel model;
	SharedImageSet image, other;
	auto box = std::make_unique<GlBox>();
	// The box is moved into the model next, so its address is kept here for the comparison with
	// glObject().
	GlBox* drawn = box.get();
	InteractiveObject* a = model.addDrawn(std::move(box), &image);
	InteractiveObject* b = model.add(std::make_unique<PointCloud>(), &other);
	InteractiveObject* c = model.add(std::make_unique<PointCloud>(), &image);
	EXPECT_EQ(model.addDrawn(nullptr), nullptr);
	ASSERT_NE(a, nullptr);
	// A drawn annotation has a graphics object but no data behind it, so code that walks over
	// annotations has to expect a null data().
	EXPECT_EQ(a->data(), nullptr);
	EXPECT_EQ(a->glObject(), drawn);
	// The result keeps the order of adding and leaves out b, which belongs to the other parent.
	EXPECT_EQ(model.getAnnotations(&image), (std::vector<InteractiveObject*>{a, c}));
	EXPECT_EQ(model.getAnnotations(&other), (std::vector<InteractiveObject*>{b}));
	// Every annotation here has a parent, so asking for a null parent finds nothing.
	EXPECT_TRUE(model.getAnnotations(nullptr).empty());
}
