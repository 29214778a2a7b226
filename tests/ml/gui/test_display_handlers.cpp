/*
 * Checks which views accept keypoint sets, box sets and data items, and which GL objects end up in
 * those views. Showing data in a view goes through the handler the display finds for its type; the
 * handler keeps a display info per set, which holds the GL objects grouped by frame. Moving the
 * focus of a set then changes which of them are visible, without another call to the view. Hiding
 * the data, removing a view or deleting the set must undo these links.
 */
#include "ml/fixtures/DataModelTestUtils.h"
#include "ml/fixtures/PluginTestUtils.h"
#include "host/gui/DisplayBase.h"
#include "host/gui/GlView.h"
#include "host/gui/UniqueColors.h"
#include "host/gui/View.h"
#include "ml/data/BoundingBoxSet.h"
#include "ml/DataItem.h"
#include "ml/data/KeypointSet.h"
#include "ml/gui/BoundingBoxSetDisplayHandler.h"
#include "ml/gui/DataItemDisplayHandler.h"
#include "ml/gui/KeypointSetDisplayHandler.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

using namespace Quorvane;
using namespace Quorvane::ML;

namespace
{
	/// A display with a 2-D slice view, a 3-D slice view, a volume view and a view of no kind, whose handlers
	/// are the registered ones (the plug-in is initialised).
	class DisplayHandlers : public ::testing::Test
	{
	protected:
		// gtest calls this on the finished fixture object, so the display and its views are
		// already constructed when the plug-in is initialised.
		void SetUp() override { ML::TestSupport::initialisedPlugin(); }

		KeypointSetDisplayHandler& keypointHandler()
		{
			// A cast to a reference throws std::bad_cast if the handler has another type, so the
			// test stops here instead of going on with a null pointer.
			return dynamic_cast<KeypointSetDisplayHandler&>(*display.handler("ML::KeypointSetDisplayHandler"));
		}
		BoundingBoxSetDisplayHandler& boxHandler()
		{
			// The registered name has no 'Set' in it, unlike the class name; the lookup uses this
			// spelling.
			return dynamic_cast<BoundingBoxSetDisplayHandler&>(*display.handler("ML::BoundingBoxDisplayHandler"));
		}

		// Must be declared before the views, because members are initialised in order of
		// declaration and the views are created through it. It takes over the view objects; the
		// members below are only references to them.
		GUI::DisplayBase display;
		GUI::View& slice2D = display.addView(std::make_unique<GlSliceView>(false), "2D");
		GUI::View& slice3D = display.addView(std::make_unique<GlSliceView>(true), "3D");
		GUI::View& volume = display.addView(std::make_unique<GlVolumeView>(), "volume");
		GUI::View& plain = display.addView(std::make_unique<GlView>(), "plain");
	};

	// Gives each channel two points, (c, 1, z) and (c, 2, z), so x tells the channel: three
	// channels make six points, with x from 0 to 2.
	KeypointSet::Frame frameAtZ(double z, int channels = 1)
	{
		KeypointSet::Frame frame(static_cast<size_t>(channels));
		for (int c = 0; c < channels; ++c)
			frame[static_cast<size_t>(c)] = {Eigen::Vector3d(c, 1, z), Eigen::Vector3d(c, 2, z)};
		return frame;
	}

	// The first vector is the center and the second the full extent, so z places the center and
	// not the lower face.
	Box boxAt(double x, double z)
	{
		return Box{Eigen::Vector3d(x, 0, z), Eigen::Vector3d(2, 4, 6)};
	}
} // namespace

TEST_F(DisplayHandlers, HandlersAnswerOnlyForTheirTypes)
{
	KeypointSet keypoints({frameAtZ(0)});
	BoundingBoxSet boxes(BoundingBoxSet::Boxes{{{boxAt(0, 0)}}});
	DataItem item;
	EXPECT_EQ(display.handlerFor(&keypoints), &keypointHandler());
	EXPECT_EQ(display.handlerFor(&boxes), &boxHandler());
	EXPECT_NE(dynamic_cast<DataItemDisplayHandler*>(display.handlerFor(&item)), nullptr);

	EXPECT_FALSE(keypointHandler().handlesType(&boxes));
	// Asking about data of another type gives false and is no error.
	EXPECT_FALSE(boxHandler().canBeShownInView(&keypoints, slice2D));
	// Data of another type is ignored.
	keypointHandler().show(&boxes, slice2D);
	boxHandler().hide(&keypoints, slice2D);
	EXPECT_TRUE(slice2D.glView().objects().empty());
}

TEST_F(DisplayHandlers, KeypointSetsGoToViewsByTheirZ)
{
	KeypointSet flat({frameAtZ(0), frameAtZ(0)});
	KeypointSet raised({frameAtZ(5.0)});
	// One frame without channels and one with two channels that hold no points: both forms of
	// emptiness.
	KeypointSet empty({KeypointSet::Frame{}, KeypointSet::Frame(2)});
	// Points at z = 0 belong in the 2-D slice view, points at another z in the 3-D slice and
	// volume views. Without points nothing speaks against either, so all three accept the set. The
	// view of no kind never does.
	const struct
	{
		KeypointSet* set;
		bool in2D, in3D;
	} rows[] = {{&flat, true, false}, {&raised, false, true}, {&empty, true, true}};
	for (const auto& row : rows)
	{
		EXPECT_EQ(keypointHandler().canBeShownInView(row.set, slice2D), row.in2D);
		EXPECT_EQ(keypointHandler().canBeShownInView(row.set, slice3D), row.in3D);
		EXPECT_EQ(keypointHandler().canBeShownInView(row.set, volume), row.in3D);
		EXPECT_FALSE(keypointHandler().canBeShownInView(row.set, plain));
	}

	// Points at one z other than 0 are still drawn flat.
	KeypointSetDisplayInfo raisedInfo(&raised);
	EXPECT_TRUE(raisedInfo.planar);
	ASSERT_EQ(raisedInfo.glPointClouds.size(), 1u);
	EXPECT_TRUE(raisedInfo.glPointClouds[0]->isPlanar());
	EXPECT_EQ(raisedInfo.glPointClouds[0]->materialMode(), GlPointCloud::LabelColors);
	EXPECT_EQ(raisedInfo.glPointClouds[0]->pointSize(), 20.0);
	// The GL object refers to the very cloud held by the display info, so the two have to live
	// equally long.
	EXPECT_EQ(raisedInfo.glPointClouds[0]->pointCloud(), raisedInfo.pointClouds[0].get());
	EXPECT_FALSE(raisedInfo.pointClouds[0]->hasColors());

	// Each frame is flat in itself, but planar is judged over the whole set, and a difference of
	// four epsilons in z already counts.
	KeypointSet tilted({frameAtZ(0), frameAtZ(std::numeric_limits<double>::epsilon() * 4)});
	EXPECT_FALSE(KeypointSetDisplayInfo(&tilted).planar);

	// A set without points can be shown but draws nothing.
	volume.showData(&empty);
	EXPECT_TRUE(KeypointSetDisplayInfo(&empty).glPointClouds.empty());
	EXPECT_TRUE(volume.glView().objects().empty());
}

TEST_F(DisplayHandlers, FocusedFrameIsAddedOnceAndAloneVisible)
{
	KeypointSet set({frameAtZ(0), frameAtZ(0, 2), frameAtZ(0, 3)});
	ASSERT_TRUE(slice2D.showData(&set));
	// The pointer is used up to the end of the test, so the handler has to keep the same info
	// while the set is hidden and shown again.
	const KeypointSetDisplayInfo* info = keypointHandler().displayInfo(&set);
	ASSERT_NE(info, nullptr);
	ASSERT_EQ(info->glPointClouds.size(), 3u);
	GlView& gl = slice2D.glView();
	// The info has a cloud for each of the three frames, but the view receives only that of the
	// focused frame.
	EXPECT_EQ(gl.objects(), std::vector<GlObject*>{info->glPointClouds[0].get()});

	set.setFocus(2);
	EXPECT_EQ(gl.objects().size(), 2u);
	EXPECT_EQ(gl.visibleObjects(), std::vector<GlObject*>{info->glPointClouds[2].get()});
	// Frame 0 is in the view already, so going back only switches visibility and the count stays
	// at 2.
	set.setFocus(0);
	EXPECT_EQ(gl.objects().size(), 2u);
	EXPECT_EQ(gl.visibleObjects(), std::vector<GlObject*>{info->glPointClouds[0].get()});

	// A view where the set cannot be shown never receives its objects.
	volume.showData(&set);
	set.setFocus(1);
	EXPECT_TRUE(volume.glView().objects().empty());
	EXPECT_EQ(info->views, std::set<GlView*>{&gl});

	// Hidden: objects out, no further updates; shown again: the focused frame comes back.
	slice2D.hideData(&set);
	EXPECT_TRUE(gl.objects().empty());
	EXPECT_TRUE(info->views.empty());
	// The set keeps its focus while hidden, so showing it again brings up frame 2 and not frame 1,
	// which was visible last.
	set.setFocus(2);
	EXPECT_TRUE(gl.objects().empty());
	slice2D.showData(&set);
	EXPECT_EQ(gl.visibleObjects(), std::vector<GlObject*>{info->glPointClouds[2].get()});
}

TEST_F(DisplayHandlers, DeletedViewsAndSetsLeaveNoReferences)
{
	auto set = std::make_unique<KeypointSet>(KeypointSet::Points{frameAtZ(0), frameAtZ(0)});
	// The set may have connections of its own, so the counts below are taken relative to this one.
	const size_t connectionsBefore = set->signalSelectionChanged.numConnections();
	slice2D.showData(set.get());
	slice3D.showData(set.get());
	// The 3-D view cannot draw points at z = 0, yet it adds a connection too: the count follows
	// the views the set was shown in, not those that draw it.
	EXPECT_EQ(set->signalSelectionChanged.numConnections(), connectionsBefore + 2);
	const KeypointSetDisplayInfo* info = keypointHandler().displayInfo(set.get());
	ASSERT_NE(info, nullptr);

	// The display owns the view, so slice3D must not be used after this call.
	display.removeView(slice3D);
	EXPECT_EQ(set->signalSelectionChanged.numConnections(), connectionsBefore + 1);
	EXPECT_EQ(info->views, std::set<GlView*>{&slice2D.glView()});
	set->setFocus(1); // reaches only the remaining view
	EXPECT_EQ(slice2D.glView().objects().size(), 2u);

	// The deleted set takes its objects out of the views and its info goes.
	const KeypointSet* address = set.get();
	// From here the old address serves only as a lookup key and is not dereferenced. The info
	// pointer must not be read any more either, as the handler drops the info with the set.
	set.reset();
	EXPECT_EQ(keypointHandler().displayInfo(address), nullptr);
	EXPECT_TRUE(slice2D.glView().objects().empty());
}

TEST_F(DisplayHandlers, BoxSetsByTheirCenters)
{
	BoundingBoxSet none(BoundingBoxSet::Boxes{BoundingBoxSet::Frame{BoundingBoxSet::Channel{}}});
	BoundingBoxSet flat(BoundingBoxSet::Boxes{{{boxAt(0, 3)}, {boxAt(1, 3)}}, {{}, {}, {boxAt(2, 3)}}});
	// Doubles near 3 are two epsilons apart, so four epsilons move the center by two steps, while
	// a single one would round back to 3.
	BoundingBoxSet offPlane(BoundingBoxSet::Boxes{{{boxAt(0, 3)}}, {{boxAt(1, 3 + 4 * std::numeric_limits<double>::epsilon())}}});
	// Unlike keypoints, boxes count as flat when all centers share one z, here 3, even if it is
	// not 0. A set without boxes is shown nowhere.
	const struct
	{
		BoundingBoxSet* set;
		bool in2D, in3D;
	} rows[] = {{&none, false, false}, {&flat, true, false}, {&offPlane, false, true}};
	for (const auto& row : rows)
	{
		EXPECT_EQ(boxHandler().canBeShownInView(row.set, slice2D), row.in2D);
		EXPECT_EQ(boxHandler().canBeShownInView(row.set, slice3D), row.in3D);
		EXPECT_EQ(boxHandler().canBeShownInView(row.set, volume), row.in3D);
		EXPECT_FALSE(boxHandler().canBeShownInView(row.set, plain));
	}
	EXPECT_TRUE(BoundingBoxSetDisplayInfo(&none).glBoxes.empty());
}

TEST_F(DisplayHandlers, BoxesAreColouredByChannelAndShownPerFrame)
{
	// Frame 0 has one box in channel 0 and two in channel 1, frame 1 has one in channel 2, and
	// frame 2 has none. This gives 3, 1 and 0 GL boxes.
	BoundingBoxSet set(BoundingBoxSet::Boxes{{{boxAt(0, 0)}, {boxAt(1, 0), boxAt(2, 0)}}, {{}, {}, {boxAt(3, 0)}}, {}});
	ASSERT_TRUE(slice2D.showData(&set));
	const BoundingBoxSetDisplayInfo* info = boxHandler().displayInfo(&set);
	ASSERT_NE(info, nullptr);
	ASSERT_EQ(info->glBoxes.size(), 3u);
	ASSERT_EQ(info->glBoxes[0].size(), 3u);
	ASSERT_EQ(info->glBoxes[1].size(), 1u);
	EXPECT_TRUE(info->glBoxes[2].empty());

	const auto palette = Math::generateUniqueColors(255, true);
	const auto rgba = [&](int c)
	{
		Eigen::Vector4f colour;
		colour << palette[static_cast<size_t>(c)].cast<float>(), 1.0f;
		return colour;
	};
	// Within a frame the boxes are numbered across the channels, empty ones adding nothing: index
	// 2 of frame 0 is the second box of channel 1, and index 0 of frame 1 belongs to channel 2.
	const struct
	{
		int frame, index, channel;
	} boxes[] = {{0, 0, 0}, {0, 1, 1}, {0, 2, 1}, {1, 0, 2}};
	for (const auto& b : boxes)
	{
		const GlBox& box = *info->glBoxes[b.frame][b.index];
		EXPECT_EQ(box.color(), rgba(b.channel));
		EXPECT_EQ(box.crossSectionColor(), rgba(b.channel));
		EXPECT_EQ(box.lineWidth(), 2.0);
		EXPECT_EQ(box.renderMode(), GlMesh::Outline);
		EXPECT_TRUE(box.drawsEdges());
		EXPECT_TRUE(box.extent().isApprox(Eigen::Vector3d(2, 4, 6)));
	}
	EXPECT_TRUE(info->glBoxes[1][0]->center().isApprox(Eigen::Vector3d(3, 0, 0)));

	GlView& gl = slice2D.glView();
	EXPECT_EQ(gl.objects().size(), 3u);
	EXPECT_EQ(gl.visibleObjects().size(), 3u);
	set.setFocus(1);
	// The box of frame 1 joins the three that were there, 3 + 1 = 4, and those are hidden but not
	// removed. Frame 2 adds none, so the count is still 4 at the end.
	EXPECT_EQ(gl.objects().size(), 4u);
	EXPECT_EQ(gl.visibleObjects(), std::vector<GlObject*>{info->glBoxes[1][0].get()});
	set.setFocus(2); // a frame without boxes shows nothing
	EXPECT_TRUE(gl.visibleObjects().empty());
	set.setFocus(0);
	EXPECT_EQ(gl.objects().size(), 4u);
	EXPECT_EQ(gl.visibleObjects().size(), 3u);

	slice2D.hideData(&set);
	EXPECT_TRUE(gl.objects().empty());
}

TEST_F(DisplayHandlers, FrameMinusOneAddsEveryObjectHidden)
{
	KeypointSet set({frameAtZ(0), frameAtZ(0)});
	// Built without the handler, so the focus of the set plays no part and only the explicit calls
	// below change the view.
	KeypointSetDisplayInfo info(&set);
	GlSliceView gl;
	info.updateViews({&gl}, -1);
	EXPECT_EQ(gl.objects().size(), 2u);
	EXPECT_TRUE(gl.visibleObjects().empty());
	info.updateViews({&gl}, 7); // no such frame: nothing added, all hidden
	EXPECT_EQ(gl.objects().size(), 2u);
	info.removeFromViews({&gl});
	EXPECT_TRUE(gl.objects().empty());
}

TEST_F(DisplayHandlers, DataItemsShowTheElementsOfTheViewsDimension)
{
	DataItem item;
	item.set("flat", ML::TestSupport::makeSet(1, 4, 4));
	item.set("volume", ML::TestSupport::makeSet(1, 4, 4, 3));
	item.set("points", KeypointSet({frameAtZ(0)}));
	Data* flat = item.get("flat")->content().get();
	Data* vol = item.get("volume")->content().get();
	Data* points = item.get("points")->content().get();

	DataItem empty;
	for (GUI::View* view : {&slice2D, &slice3D, &volume, &plain})
		EXPECT_FALSE(display.handlerFor(&empty)->canBeShownInView(&empty, *view));
	// One fitting element is enough: the flat image and the points suit the slice view, the
	// three-slice image suits the volume view.
	EXPECT_TRUE(display.handlerFor(&item)->canBeShownInView(&item, slice2D));
	EXPECT_TRUE(display.handlerFor(&item)->canBeShownInView(&item, volume));
	EXPECT_FALSE(display.handlerFor(&item)->canBeShownInView(&item, plain));

	slice2D.showData(&item);
	EXPECT_TRUE(slice2D.isShown(flat));
	EXPECT_TRUE(slice2D.isShown(points));
	EXPECT_FALSE(slice2D.isShown(vol));
	// The keypoints reached their own handler through the view.
	EXPECT_EQ(slice2D.glView().objects().size(), 1u);

	volume.showData(&item);
	EXPECT_TRUE(volume.isShown(vol));
	EXPECT_FALSE(volume.isShown(flat));

	// Although canBeShownInView was false, this view lists everything, whereas the 2-D view left
	// out the volume that did not fit it.
	plain.showData(&item);
	EXPECT_EQ(plain.shownData().size(), 4u); // the item and all three contents

	slice2D.hideData(&item);
	// Hiding the item also hides the contents that were shown through it.
	EXPECT_EQ(slice2D.shownData(), std::vector<Data*>{});
	EXPECT_TRUE(slice2D.glView().objects().empty());
}
