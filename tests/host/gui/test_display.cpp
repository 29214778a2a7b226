/*
 * Checks how data gets into GL views by way of display handlers. The factory keeps creators by
 * name; a display obtains handlers from it and shares them among its views. View::showData finds
 * the handler for the data's type, lets it draw, and lists the data as shown. The handlers here
 * cover a type with one GL object, a type made of parts and a type whose handler throws, and a
 * further type has no handler. The factory's registry is shared by all tests, so the fixture
 * registers these handlers before each test and removes them after it.
 */
#include "host/core/Log.h"
#include "host/gui/DataDisplayHandler.h"
#include "host/gui/DataDisplayHandlerFactory.h"
#include "host/gui/DisplayBase.h"
#include "host/gui/GlPointCloud.h"
#include "host/gui/GlView.h"
#include "host/gui/View.h"
#include "host/imaging/PointCloud.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>

using namespace Quorvane;

namespace
{
	/// Data made of parts, shown by showing the parts.
	struct Group : Data
	{
		std::vector<Data*> parts;
	};

	/// Data whose handler fails.
	struct Broken : Data
	{
	};

	/// Data no handler takes.
	struct Unhandled : Data
	{
	};

	// Counts living cloud and group handlers through their constructors and destructors, which
	// shows when a display creates and frees them.
	int g_liveHandlers = 0;
	// Written by the destructor, because deletedViews is gone with the handler once the display
	// has ended.
	size_t g_viewsSeenByLastCloudHandler = 0;

	/// 2-D slice views and volume views, like a handler of flat point data would decide.
	bool flatOrVolume(const GUI::View& view)
	{
		// For a slice view the is3D flag alone decides. Other views pass only as volume views, so
		// a plain GlView gives false.
		if (auto* slice = dynamic_cast<const GlSliceView*>(&view.glView()))
			return !slice->is3D();
		return dynamic_cast<const GlVolumeView*>(&view.glView()) != nullptr;
	}

	/// One GL cloud per shown point cloud, added to every view that shows it.
	class CloudHandler : public DataDisplayHandler
	{
	public:
		CloudHandler() { ++g_liveHandlers; }
		~CloudHandler() override
		{
			--g_liveHandlers;
			g_viewsSeenByLastCloudHandler = deletedViews.size();
		}

		// A dynamic_cast of null gives null, so null is refused like any other type.
		bool handlesType(const Data* data) const override { return dynamic_cast<const PointCloud*>(data) != nullptr; }
		bool canBeShownInView(const Data* data, const GUI::View& view) const override { return handlesType(data) && flatOrVolume(view); }
		void show(Data* data, GUI::View& view) override
		{
			auto* cloud = dynamic_cast<PointCloud*>(data);
			// The lookup creates an empty entry for a cloud not seen before, and the next lines
			// fill it. A second view finds the entry filled and gets the same GL object.
			auto& object = objects[cloud];
			if (!object)
				object = std::make_unique<GlPointCloud>(cloud);
			view.glView().addObject(object.get());
		}
		// Takes the object out of this view only. It stays in the map, since other views may still
		// show it and a later show reuses it.
		void hide(Data* data, GUI::View& view) override
		{
			if (auto it = objects.find(dynamic_cast<PointCloud*>(data)); it != objects.end())
				view.glView().removeObject(it->second.get());
		}
		// The addresses serve for comparing and counting. A deleted view must not be reached
		// through them.
		void onViewDeleted(GUI::View& view) override { deletedViews.push_back(&view); }

		// Owns the GL objects, while the views list them by plain pointer. An object must
		// therefore leave its views, or outlive them, before its entry goes.
		std::map<const PointCloud*, std::unique_ptr<GlPointCloud>> objects;
		std::vector<const GUI::View*> deletedViews;
	};

	class GroupHandler : public DataDisplayHandler
	{
	public:
		GroupHandler() { ++g_liveHandlers; }
		~GroupHandler() override { --g_liveHandlers; }

		bool handlesType(const Data* data) const override { return dynamic_cast<const Group*>(data) != nullptr; }
		bool canBeShownInView(const Data* data, const GUI::View& view) const override { return handlesType(data); }
		// Goes back through the view for each part, so every part is listed as shown and drawn by
		// the handler for its own type. The static_cast needs data that handlesType has accepted.
		void show(Data* data, GUI::View& view) override
		{
			for (Data* part : static_cast<Group*>(data)->parts)
				view.showData(part);
		}
		// Mirrors show. The parts must be the same as when the group was shown, or a part taken
		// out in between stays visible.
		void hide(Data* data, GUI::View& view) override
		{
			for (Data* part : static_cast<Group*>(data)->parts)
				view.hideData(part);
		}
	};

	class BrokenHandler : public DataDisplayHandler
	{
	public:
		bool handlesType(const Data* data) const override { return dynamic_cast<const Broken*>(data) != nullptr; }
		bool canBeShownInView(const Data*, const GUI::View&) const override { return true; }
		void show(Data*, GUI::View&) override { throw std::runtime_error("cannot show"); }
		void hide(Data*, GUI::View&) override {}
	};

	// Listed in order of registration, which the factory test relies on.
	const char* const Names[] = {"Test::CloudHandler", "Test::GroupHandler", "Test::BrokenHandler"};

	class DisplayTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// Registration gives false for a name already taken, so a handler left over from an
			// earlier test would stop the fixture here.
			ASSERT_TRUE(DataDisplayHandlerFactory::registerHandler(Names[0], [] { return std::make_unique<CloudHandler>(); }));
			ASSERT_TRUE(DataDisplayHandlerFactory::registerHandler(Names[1], [] { return std::make_unique<GroupHandler>(); }));
			ASSERT_TRUE(DataDisplayHandlerFactory::registerHandler(Names[2], [] { return std::make_unique<BrokenHandler>(); }));
		}
		void TearDown() override
		{
			// The result is ignored, because the factory test has already removed the last name
			// itself.
			for (const char* n : Names)
				DataDisplayHandlerFactory::unregisterHandler(n);
		}
	};
} // namespace

TEST_F(DisplayTest, FactoryKeepsCreatorsByNameInRegistrationOrder)
{
	const auto names = DataDisplayHandlerFactory::names();
	ASSERT_GE(names.size(), 3u);
	// Compares only the last three names, as other handlers may have been registered before these.
	EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()), (std::vector<std::string>{Names[0], Names[1], Names[2]}));
	EXPECT_TRUE(DataDisplayHandlerFactory::hasHandler(Names[0]));

	auto a = DataDisplayHandlerFactory::create(Names[0]);
	auto b = DataDisplayHandlerFactory::create(Names[0]);
	ASSERT_NE(a, nullptr);
	EXPECT_NE(a, b);
	EXPECT_NE(dynamic_cast<CloudHandler*>(a.get()), nullptr);
	EXPECT_EQ(DataDisplayHandlerFactory::create("Test::Unknown"), nullptr);

	{
		Log::ScopedCapture capture(Log::Warning);
		// The first registration of a name stays.
		EXPECT_FALSE(DataDisplayHandlerFactory::registerHandler(Names[0], [] { return std::make_unique<GroupHandler>(); }));
		EXPECT_TRUE(capture->contains("Display handler 'Test::CloudHandler' is already registered", Log::Warning));
		EXPECT_FALSE(DataDisplayHandlerFactory::registerHandler("", [] { return std::make_unique<GroupHandler>(); }));
		EXPECT_FALSE(DataDisplayHandlerFactory::registerHandler("Test::NoCreator", nullptr));
		EXPECT_FALSE(DataDisplayHandlerFactory::hasHandler("Test::NoCreator"));
	}
	EXPECT_NE(dynamic_cast<CloudHandler*>(DataDisplayHandlerFactory::create(Names[0]).get()), nullptr);

	EXPECT_TRUE(DataDisplayHandlerFactory::unregisterHandler(Names[2]));
	EXPECT_FALSE(DataDisplayHandlerFactory::unregisterHandler(Names[2]));
	EXPECT_FALSE(DataDisplayHandlerFactory::hasHandler(Names[2]));
}

TEST_F(DisplayTest, ViewsShowDataThroughOneSharedHandlerPerType)
{
	GUI::DisplayBase display;
	GUI::View& slice = display.addView(std::make_unique<GlSliceView>(false), "slice");
	GUI::View& volume = display.addView(std::make_unique<GlVolumeView>(), "volume");
	EXPECT_EQ(display.views(), (std::vector<GUI::View*>{&slice, &volume}));
	EXPECT_EQ(slice.name(), "slice");
	EXPECT_EQ(&slice.display(), &display);

	PointCloud cloud({{0, 0, 0}});
	Unhandled other;
	EXPECT_TRUE(slice.showData(&cloud));
	// Data already shown and null both give false, and neither adds an entry to shownData.
	EXPECT_FALSE(slice.showData(&cloud));
	EXPECT_FALSE(slice.showData(nullptr));
	EXPECT_TRUE(volume.showData(&cloud));
	EXPECT_TRUE(slice.showData(&other)); // listed, though nothing draws it
	EXPECT_EQ(slice.shownData(), (std::vector<Data*>{&cloud, &other}));

	auto* handler = dynamic_cast<CloudHandler*>(display.handlerFor(&cloud));
	ASSERT_NE(handler, nullptr);
	EXPECT_EQ(display.handler(Names[0]), handler);
	EXPECT_EQ(display.handlerFor(&other), nullptr);
	EXPECT_EQ(display.handler("Test::Unknown"), nullptr);
	// The cloud has one GL object for both views, which is why the two object lists below are
	// equal.
	GlPointCloud* object = handler->objects.at(&cloud).get();
	EXPECT_EQ(slice.glView().objects(), std::vector<GlObject*>{object});
	EXPECT_EQ(volume.glView().objects(), std::vector<GlObject*>{object});

	EXPECT_TRUE(slice.hideData(&cloud));
	EXPECT_FALSE(slice.hideData(&cloud));
	// Hiding in the slice view must leave the volume view as it was, though both use the same
	// handler and object.
	EXPECT_FALSE(slice.isShown(&cloud));
	EXPECT_TRUE(slice.glView().objects().empty());
	EXPECT_TRUE(volume.isShown(&cloud));
	EXPECT_TRUE(slice.hideData(&other));
}

TEST_F(DisplayTest, HandlersDecideWhichViewsSuitTheData)
{
	GUI::DisplayBase display;
	PointCloud cloud;
	Group group;
	Unhandled other;
	const struct
	{
		std::unique_ptr<GlView> (*make)();
		bool cloud;
	} cases[] = {
	    {[]() -> std::unique_ptr<GlView> { return std::make_unique<GlSliceView>(false); }, true},
	    {[]() -> std::unique_ptr<GlView> { return std::make_unique<GlSliceView>(true); }, false},
	    {[]() -> std::unique_ptr<GlView> { return std::make_unique<GlVolumeView>(); }, true},
	    {[]() -> std::unique_ptr<GlView> { return std::make_unique<GlView>(); }, false},
	};
	// The group suits all four views, even those that refuse the cloud, because GroupHandler looks
	// at the type alone.
	for (const auto& c : cases)
	{
		GUI::View& view = display.addView(c.make());
		EXPECT_EQ(view.canShowData(&cloud), c.cloud);
		EXPECT_TRUE(view.canShowData(&group));
		EXPECT_FALSE(view.canShowData(&other));
		EXPECT_FALSE(view.canShowData(nullptr));
	}
}

TEST_F(DisplayTest, HandlersMayShowThePartsOfTheirData)
{
	GUI::DisplayBase display;
	GUI::View& view = display.addView(std::make_unique<GlSliceView>());
	PointCloud a({{0, 0, 0}}), b({{1, 1, 1}});
	Unhandled c;
	Group group;
	group.parts = {&a, &b, &c};

	EXPECT_TRUE(view.showData(&group));
	// The group comes first, ahead of the parts its handler adds. All four entries are listed, but
	// c has no handler, so there are only two GL objects.
	EXPECT_EQ(view.shownData(), (std::vector<Data*>{&group, &a, &b, &c}));
	EXPECT_EQ(view.glView().objects().size(), 2u);

	EXPECT_TRUE(view.hideData(&group));
	EXPECT_TRUE(view.shownData().empty());
	EXPECT_TRUE(view.glView().objects().empty());
}

TEST_F(DisplayTest, AFailingHandlerLeavesNothingShown)
{
	GUI::DisplayBase display;
	GUI::View& view = display.addView(std::make_unique<GlSliceView>());
	Broken broken;
	// The exception reaches the caller, and the data must not remain listed as shown.
	EXPECT_THROW(view.showData(&broken), std::runtime_error);
	EXPECT_FALSE(view.isShown(&broken));
}

TEST_F(DisplayTest, DeletingViewsTellsTheHandlersAndFreesTheObjects)
{
	PointCloud cloud({{0, 0, 0}});
	{
		GUI::DisplayBase display;
		GUI::View& first = display.addView(std::make_unique<GlSliceView>());
		GUI::View& second = display.addView(std::make_unique<GlVolumeView>());
		first.showData(&cloud);
		second.showData(&cloud);
		auto* handler = dynamic_cast<CloudHandler*>(display.handlerFor(&cloud));
		ASSERT_NE(handler, nullptr);
		GlPointCloud* object = handler->objects.at(&cloud).get();
		EXPECT_EQ(object->views().size(), 2u);

		// Taken while the view exists, since first must not be used after removeView. The address
		// is then only compared.
		const GUI::View* firstAddress = &first;
		EXPECT_TRUE(display.removeView(first));
		EXPECT_EQ(handler->deletedViews, std::vector<const GUI::View*>{firstAddress});
		// The object has dropped the removed view from its own list, so it keeps no pointer to it.
		EXPECT_EQ(object->views(), std::vector<GlView*>{&second.glView()});
		EXPECT_EQ(display.views(), std::vector<GUI::View*>{&second});

		display.hideEverywhere(&cloud);
		EXPECT_FALSE(second.isShown(&cloud));
		EXPECT_TRUE(object->views().empty());

		// Shown once more, so that the display ends while a view still holds an object owned by
		// the handler.
		second.showData(&cloud);
		// One handler serves both views, and no group handler has been created, as this test shows
		// no group.
		EXPECT_EQ(g_liveHandlers, 1);
	}
	// The display ends its views before its handlers, which therefore heard of both views.
	EXPECT_EQ(g_liveHandlers, 0);
	// One view was removed by hand and the other ended with the display, which makes 2.
	EXPECT_EQ(g_viewsSeenByLastCloudHandler, 2u);

	GUI::DisplayBase display, other;
	// This view belongs to the other display, so removeView must refuse it.
	GUI::View& foreign = other.addView(std::make_unique<GlView>());
	EXPECT_FALSE(display.removeView(foreign));
	EXPECT_THROW(display.addView(nullptr), std::invalid_argument);
}
