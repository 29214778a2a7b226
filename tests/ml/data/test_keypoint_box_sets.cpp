/*
 * Checks KeypointSet and BoundingBoxSet: conversion of keypoints from and to labelled point
 * clouds, comparison, bounds, and moving, swapping and copying. Both sets nest their content as
 * frames, then channels, then points or boxes, and the braces of the literals follow that nesting.
 * One point cloud stands for one frame, and its labels count channels from 1, so label n lands in
 * channel n - 1. In the comparison tables, operator== and isApprox tolerate a tiny relative
 * difference while isEqual tolerates none.
 */
#include "host/core/Log.h"
#include "ml/data/BoundingBoxSet.h"
#include "ml/data/KeypointSet.h"
#include "ml/components/TargetTag.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Quorvane;
using namespace Quorvane::ML;
using V = Eigen::Vector3d;

namespace
{
	PointCloud cloud(std::vector<V> points, std::vector<int> labels = {})
	{
		PointCloud c(std::move(points));
		c.setLabels(std::move(labels));
		return c;
	}
} // namespace

TEST(KeypointSetFromClouds, LabelsBecomeChannels)
{
	std::vector<PointCloud> clouds;
	// The highest label over all clouds sets the channel count for each frame. The 3 here gives
	// the second frame three channels too, though its own label is 2.
	clouds.push_back(cloud({V(1, 0, 0), V(3, 0, 0)}, {1, 3}));
	clouds.push_back(cloud({V(2, 0, 0)}, {2}));
	KeypointSet set(std::move(clouds));
	ASSERT_EQ(set.size(), 2);
	ASSERT_EQ(set.points[0].size(), 3u);
	ASSERT_EQ(set.points[1].size(), 3u);
	EXPECT_EQ(set.points[0][0], KeypointSet::Channel{V(1, 0, 0)});
	EXPECT_TRUE(set.points[0][1].empty());
	EXPECT_EQ(set.points[0][2], KeypointSet::Channel{V(3, 0, 0)});
	EXPECT_TRUE(set.points[1][0].empty());
	EXPECT_EQ(set.points[1][1], KeypointSet::Channel{V(2, 0, 0)});
	EXPECT_TRUE(set.points[1][2].empty());
	EXPECT_EQ(set.name(), "");
}

TEST(KeypointSetFromClouds, MissingOrInvalidLabels)
{
	{
		Log::ScopedCapture capture;
		// No clouds at all counts as having no labels, so the warning appears here as well.
		EXPECT_EQ(KeypointSet::pointCloudsToKeypoints(std::vector<PointCloud>{}).size(), 0);
		EXPECT_TRUE(capture->contains("PointCloud does not have any label - all points will be mapped to the zero label.", Log::Warning));
	}
	{
		Log::ScopedCapture capture;
		std::vector<PointCloud> clouds;
		// One label of 0 rejects the whole conversion: the point correctly labelled 1 is not kept
		// either, and the result has no frames.
		clouds.push_back(cloud({V(1, 0, 0), V(2, 0, 0)}, {1, 0}));
		EXPECT_EQ(KeypointSet::pointCloudsToKeypoints(std::move(clouds)).size(), 0);
		ASSERT_EQ(capture->entries().size(), 1u);
		EXPECT_EQ(capture->entries()[0].message,
		          "PointCloud labels are expected to be > 0 to be correctly mapped to KeypointSet channels.");
		EXPECT_EQ(capture->entries()[0].category, "ML.KeypointSet");
		EXPECT_EQ(capture->entries()[0].level, Log::Error);
	}
	// A cloud without labels among labelled ones lands in channel 0.
	std::vector<PointCloud> clouds;
	clouds.push_back(cloud({V(1, 0, 0)}, {2}));
	clouds.push_back(cloud({V(5, 0, 0)}));
	KeypointSet set = KeypointSet::pointCloudsToKeypoints(std::move(clouds));
	EXPECT_EQ(set.points[1][0], KeypointSet::Channel{V(5, 0, 0)});
	// The unlabelled frame still gets the two channels that label 2 of the first cloud calls for.
	EXPECT_EQ(set.points[1].size(), 2u);
}

TEST(KeypointSetFromClouds, PointsAreMappedToWorld)
{
	Eigen::Matrix4d shift = Eigen::Matrix4d::Identity();
	shift(0, 3) = 10;
	PointCloud shifted = cloud({V(1, 2, 3)}, {1});
	shifted.setMatrixToWorld(shift);
	Eigen::Matrix4d nearlyIdentity = Eigen::Matrix4d::Identity();
	// Close enough to the identity to be skipped. Applying it would give 1 + 1e-14, which a double
	// can tell from 1, so the exact comparison below proves that the point was left alone.
	nearlyIdentity(0, 3) = 1e-14;
	PointCloud untouched = cloud({V(1, 2, 3)}, {1});
	untouched.setMatrixToWorld(nearlyIdentity);

	KeypointSet set(std::vector<PointCloud>{shifted, untouched});
	EXPECT_TRUE(set.points[0][0][0].isApprox(V(11, 2, 3)));
	EXPECT_EQ(set.points[1][0][0], V(1, 2, 3));
}

TEST(KeypointSetToClouds, OneCloudPerFrameAndBack)
{
	const V p(1, 0, 0), q(2, 0, 0), r(3, 0, 0);
	// One frame with three channels, the middle one empty. The labels become 1, 3, 3, and the gap
	// at 2 brings the empty channel back on the return trip.
	KeypointSet set(KeypointSet::Points{{{p}, {}, {q, r}}});
	std::vector<PointCloud> clouds = KeypointSet::keypointsToPointClouds(set);
	ASSERT_EQ(clouds.size(), 1u);
	EXPECT_EQ(clouds[0].points(), (std::vector<V>{p, q, r}));
	EXPECT_EQ(clouds[0].labels(), (std::vector<int>{1, 3, 3}));
	EXPECT_EQ(clouds[0].normals(), std::vector<V>(3, V::Ones()));
	EXPECT_EQ(clouds[0].colors(), std::vector<V>(3, V::Ones()));
	EXPECT_TRUE(KeypointSet(std::move(clouds)).isEqual(set));

	Log::ScopedCapture capture;
	KeypointSet empty(KeypointSet::Points{{{}, {}}, {}});
	KeypointSet back(KeypointSet::keypointsToPointClouds(empty));
	// Without points there are no labels to record the channels, so the round trip keeps the two
	// frames but gives each a single empty channel, whether it had two or none before.
	EXPECT_EQ(back.points, (KeypointSet::Points{{{}}, {{}}}));
	EXPECT_TRUE(capture->contains("PointCloud does not have any label"));
}

TEST(KeypointSet, ComparisonTable)
{
	// `equal` is the expected result of operator== and isApprox, `isEqual` that of the exact
	// comparison.
	struct Row
	{
		const char* name;
		KeypointSet::Points a, b;
		bool equal, isEqual;
	};
	const double nan = std::numeric_limits<double>::quiet_NaN();
	// The tolerance scales with the values, so 1e-13 beside 1 passes, while 1e-100 beside 0 is a
	// relative difference of 1 and fails. Frame and channel counts have to match even where the
	// extra ones are empty.
	const Row rows[] = {
	    {"relative difference below 1e-12", {{{V(1, 0, 0)}}}, {{{V(1 + 1e-13, 0, 0)}}}, true, false},
	    {"zero matches only zero", {{{V(0, 0, 0)}}}, {{{V(1e-100, 0, 0)}}}, false, false},
	    {"negative zero", {{{V(-0.0, 0, 0)}}}, {{{V(0, 0, 0)}}}, true, true},
	    {"NaN never matches", {{{V(nan, 0, 0)}}}, {{{V(nan, 0, 0)}}}, false, false},
	    {"channel counts differ", {{{V(1, 0, 0)}}}, {{{V(1, 0, 0)}, {}}}, false, false},
	    {"frame counts differ", {{{}}}, {{{}}, {{}}}, false, false},
	    {"identical", {{{V(1, 2, 3)}, {}}, {}}, {{{V(1, 2, 3)}, {}}, {}}, true, true},
	};
	for (const Row& r : rows)
	{
		SCOPED_TRACE(r.name);
		KeypointSet a(r.a), b(r.b);
		EXPECT_EQ(a == b, r.equal);
		EXPECT_EQ(a.isApprox(b), r.equal);
		EXPECT_EQ(a != b, !r.equal);
		EXPECT_EQ(a.isEqual(b), r.isEqual);
	}
}

TEST(KeypointSet, ShowableIn2DOr3D)
{
	struct Row
	{
		KeypointSet::Points points;
		// First whether the set can be shown in 2D, then whether it can be shown in 3D.
		std::pair<bool, bool> expected;
	};
	// Without points both views are possible. Otherwise the size of z decides, regardless of sign:
	// up to 1e-9 still counts as flat, and a single point beyond that, as with 2e-9, makes the
	// whole set 3D.
	const Row rows[] = {
	    {{}, {true, true}},
	    {{{{}, {}}}, {true, true}},
	    {{{{V(1, 2, 0)}}, {{V(3, 4, 0)}}}, {true, false}},
	    {{{{V(1, 2, 0)}}, {{V(3, 4, 2e-9)}}}, {false, true}},
	    {{{{V(1, 2, 1e-9)}}}, {true, false}},
	    {{{{V(1, 2, -0.5)}}}, {false, true}},
	};
	for (const Row& r : rows)
		EXPECT_EQ(KeypointSet(r.points).canBeShownIn2D3D(), r.expected);
}

TEST(KeypointSet, BoundsSizeAndDescription)
{
	KeypointSet empty;
	EXPECT_EQ(empty.bounds(), Geometry::AlignedBox());
	EXPECT_EQ(empty.size(), 0);
	// Calls size() through the base class as well, so that both ways of asking agree on an empty
	// set.
	EXPECT_EQ(static_cast<const Selectable&>(empty).size(), 0);
	EXPECT_EQ(empty.describe(), "KeypointSet");
	EXPECT_EQ(empty.kind(), Data::UNKNOWN);

	// The empty channel in the second frame must not affect the bounds.
	KeypointSet set(KeypointSet::Points{{{V(0, 0, 0)}}, {{}, {V(1, 2, 3)}}});
	EXPECT_EQ(set.bounds().min(), V(0, 0, 0));
	EXPECT_EQ(set.bounds().max(), V(1, 2, 3));
}

TEST(KeypointSet, MoveAndSwapTakeHostStateButNotSelection)
{
	KeypointSet a(KeypointSet::Points{{{V(1, 0, 0)}}});
	a.setName("landmarks");
	a.components().add(std::make_unique<TargetTag>());
	// Selects the one frame so that a selection exists which could wrongly travel along.
	a.selection().setSingle(0);

	KeypointSet b(std::move(a));
	EXPECT_EQ(b.size(), 1);
	EXPECT_EQ(b.name(), "landmarks");
	EXPECT_EQ(b.components().size(), 1u);
	// Reading the source after the move is intended: the set promises to be left without frames,
	// name or components.
	EXPECT_EQ(a.size(), 0);
	EXPECT_EQ(a.name(), "");
	EXPECT_TRUE(a.components().empty());

	KeypointSet c;
	c.swapWith(b);
	EXPECT_EQ(c.name(), "landmarks");
	EXPECT_TRUE(c.selection().isEmpty());

	KeypointSet d(c);
	EXPECT_EQ(d.name(), "landmarks");
	// A copy brings its own component along, in addition to the name and the points.
	EXPECT_EQ(d.components().size(), 1u);
	EXPECT_TRUE(d.isEqual(c));
}

TEST(BoundingBoxSet, BoundsAreTheUnionOfTheBoxes)
{
	// A box is given by centre and full extent, so it reaches half the extent to either side: 1 ±
	// 1, 1 ± 2 and 1 ± 3 give (0, -1, -2) to (2, 3, 4).
	BoundingBoxSet one({{{Box{V(1, 1, 1), V(2, 4, 6)}}}});
	EXPECT_EQ(one.bounds().min(), V(0, -1, -2));
	EXPECT_EQ(one.bounds().max(), V(2, 3, 4));

	// The boxes span -1 to 1 and 9 to 11 in x, so the union over both frames runs from -1 to 11.
	// The empty channel adds nothing.
	BoundingBoxSet two({{{Box{V(0, 0, 0), V(2, 2, 2)}}}, {{}, {Box{V(10, 0, 0), V(2, 2, 2)}}}});
	EXPECT_EQ(two.bounds().min(), V(-1, -1, -1));
	EXPECT_EQ(two.bounds().max(), V(11, 1, 1));

	BoundingBoxSet empty;
	EXPECT_EQ(empty.bounds(), Geometry::AlignedBox());
	EXPECT_EQ(empty.size(), 0);
	EXPECT_EQ(empty.describe(), "BoundingBoxSet");
}

TEST(BoundingBoxSet, ComparisonTable)
{
	const V c(1, 2, 3), e(4, 5, 6);
	const V cNear = c * (1 + 1e-13);
	// The next double above 4, about 9e-16 away: far within the tolerance, yet enough for isEqual
	// to report a difference.
	const V eLastBit(std::nextafter(4.0, 5.0), 5, 6);
	struct Row
	{
		const char* name;
		Box a, b;
		bool equal, isEqual;
	};
	// Centre and extent are both compared, each with the relative tolerance, so a matching centre
	// does not make up for an extent that is 1 % off.
	const Row rows[] = {
	    {"identical", {c, e}, {c, e}, true, true},
	    {"centre within 1e-12", {c, e}, {cNear, e}, true, false},
	    {"extent off by 1 %", {c, e}, {cNear, e * 1.01}, false, false},
	    {"zero extent matches only zero", {c, V::Zero()}, {c, V(1e-100, 0, 0)}, false, false},
	    {"last bit of an extent", {c, e}, {c, eLastBit}, true, false},
	};
	for (const Row& r : rows)
	{
		SCOPED_TRACE(r.name);
		BoundingBoxSet a({{{r.a}}}), b({{{r.b}}});
		EXPECT_EQ(a == b, r.equal);
		EXPECT_EQ(a != b, !r.equal);
		EXPECT_EQ(a.isApprox(b), r.equal);
		EXPECT_EQ(a.isEqual(b), r.isEqual);
	}
	// The boxes are the same, but a trailing empty channel is enough to make the sets unequal.
	EXPECT_FALSE(BoundingBoxSet({{{Box{}}}}) == BoundingBoxSet({{{Box{}}, {}}}));
}

TEST(BoundingBoxSet, MoveLeavesTheSourceEmpty)
{
	BoundingBoxSet a({{{Box{V(1, 1, 1), V(1, 1, 1)}}}});
	a.setName("boxes");
	BoundingBoxSet b = std::move(a);
	EXPECT_EQ(b.size(), 1);
	EXPECT_EQ(b.name(), "boxes");
	// As with KeypointSet, a moved-from set is left in a defined state, with no frames and no
	// name.
	EXPECT_EQ(a.size(), 0);
	EXPECT_EQ(a.name(), "");
}
