/*
 * These tests exercise the drawable objects and views, the unique colour generator, the point
 * placement manipulator and the cropping box without opening a window. Views and objects hold
 * plain pointers to each other, so the first tests check that both sides stay in step through
 * adding, removing and destruction. The geometry and colour tests work out their expected values
 * from small inputs, independently of the tested code. The last two drive interactive objects
 * through direct calls and count the signals that come back.
 */
#include "host/gui/GlBox.h"
#include "host/gui/GlMesh.h"
#include "host/gui/GlPoint.h"
#include "host/gui/GlPointCloud.h"
#include "host/gui/GlView.h"
#include "host/gui/InteractiveCroppingBox.h"
#include "host/gui/PointBasedAnnotationManipulator.h"
#include "host/gui/UniqueColors.h"
#include "host/imaging/Mesh.h"
#include "host/imaging/PointCloud.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <memory>
#include <set>
#include <tuple>

using namespace Quorvane;

TEST(GlView, KeepsAnOrderedListOfObjectsWithoutDuplicates)
{
	GlView view;
	GlObject a, b, c;
	EXPECT_TRUE(view.addObject(&a));
	EXPECT_TRUE(view.addObject(&b));
	// A duplicate and a null pointer are both refused with false. Neither disturbs the order, so
	// the list below is still a, b, c.
	EXPECT_FALSE(view.addObject(&a));
	EXPECT_FALSE(view.addObject(nullptr));
	EXPECT_TRUE(view.addObject(&c));
	EXPECT_EQ(view.objects(), (std::vector<GlObject*>{&a, &b, &c}));
	EXPECT_TRUE(view.contains(&b));
	EXPECT_FALSE(view.contains(nullptr));

	// Hiding only filters visibleObjects(). b remains a member of the view, which is why
	// removeObject() still succeeds on it afterwards.
	b.setVisible(false);
	EXPECT_EQ(view.visibleObjects(), (std::vector<GlObject*>{&a, &c}));

	EXPECT_TRUE(view.removeObject(&b));
	EXPECT_FALSE(view.removeObject(&b));
	EXPECT_FALSE(view.contains(&b));
	// Removal has to clear both directions: the view drops b and b drops the view, while a keeps
	// its link.
	EXPECT_TRUE(b.views().empty());
	EXPECT_EQ(a.views(), std::vector<GlView*>{&view});
}

TEST(GlView, ObjectsAndViewsForgetEachOtherWhenDestroyed)
{
	// view1 and object live on the heap so that the test can end their lives at chosen points,
	// while view2 and other outlast them and can be asked what is left.
	auto view1 = std::make_unique<GlView>();
	GlView view2;
	auto object = std::make_unique<GlObject>();
	GlObject other;
	view1->addObject(object.get());
	view2.addObject(object.get());
	view2.addObject(&other);
	EXPECT_EQ(object->views().size(), 2u);

	// A destroyed object leaves every view that held it.
	object.reset();
	EXPECT_EQ(view1->objects().size(), 0u);
	EXPECT_EQ(view2.objects(), std::vector<GlObject*>{&other});

	// A destroyed view leaves its objects without a dangling back reference.
	view1->addObject(&other);
	// other is in both views here. Only the link to the destroyed view may vanish; the one to
	// view2 has to survive.
	view1.reset();
	EXPECT_EQ(other.views(), std::vector<GlView*>{&view2});
}

TEST(GlView, SliceViewsKnowTheirMode)
{
	GlSliceView flat, deep(true);
	EXPECT_FALSE(flat.is3D());
	EXPECT_TRUE(deep.is3D());
	flat.setIs3D(true);
	EXPECT_TRUE(flat.is3D());
	GlVolumeView volume;
	// A cast from a class to its own base is settled when compiling, so this line mainly holds
	// GlVolumeView to being a GlView.
	EXPECT_NE(dynamic_cast<GlView*>(&volume), nullptr);
}

TEST(GlPointCloud, ColoursPointsByMaterialMode)
{
	PointCloud cloud({{0, 0, 0}, {1, 0, 0}});
	cloud.setColors({{1, 0, 0}, {0, 0, 1}});
	cloud.setNormals({{0, -1, 0}, {0, 0, 1}});
	cloud.setLabels({1, 2});
	GlPointCloud gl(&cloud, true);
	EXPECT_EQ(gl.pointCloud(), &cloud);
	EXPECT_TRUE(gl.isPlanar());
	// The alpha of 0.5 matters beyond the uniform mode: point and normal colours have three
	// components, and the cases below expect them to take their alpha from here.
	const Eigen::Vector4f uniform(0.2f, 0.4f, 0.6f, 0.5f);
	gl.setColor(uniform);
	gl.setPointSize(20.0);
	EXPECT_EQ(gl.pointSize(), 20.0);

	// The normal (0, -1, 0) is expected as the colour (0, 1, 0), so a negative component must not
	// give a negative or black channel. The unknown mode 99 is stored and returned as given but
	// draws in the uniform colour.
	const std::tuple<int, int, Eigen::Vector4f> cases[] = {
	    {GlPointCloud::UniformColor, 1, uniform},
	    {GlPointCloud::PointColors, 0, Eigen::Vector4f(1, 0, 0, 0.5f)},
	    {GlPointCloud::PointColors, 1, Eigen::Vector4f(0, 0, 1, 0.5f)},
	    {GlPointCloud::NormalColors, 0, Eigen::Vector4f(0, 1, 0, 0.5f)},
	    {GlPointCloud::LabelColors, 0, GlPointCloud::labelColor(1)},
	    {GlPointCloud::LabelColors, 1, GlPointCloud::labelColor(2)},
	    {99, 0, uniform},
	};
	for (const auto& [mode, index, expected] : cases)
	{
		gl.setMaterialMode(mode);
		EXPECT_EQ(gl.materialMode(), mode);
		EXPECT_TRUE(gl.pointColor(index).isApprox(expected)) << "mode " << mode << " point " << index;
	}
	EXPECT_FALSE(GlPointCloud::labelColor(1).isApprox(GlPointCloud::labelColor(2)));
	// Label colours repeat with a period of 255, so 256 looks like 1. Labels that far apart cannot
	// be told apart by colour.
	EXPECT_TRUE(GlPointCloud::labelColor(256).isApprox(GlPointCloud::labelColor(1)));

	// Without per-point information, and for points that do not exist, the uniform colour stands in.
	cloud.setColors({});
	// The cloud lost its colours after gl was built on it, so gl has to look at the cloud's
	// present state when asked. Index 5 lies beyond the two points and must not be read.
	gl.setMaterialMode(GlPointCloud::PointColors);
	EXPECT_TRUE(gl.pointColor(0).isApprox(uniform));
	EXPECT_TRUE(gl.pointColor(5).isApprox(uniform));
}

TEST(GlMesh, DrawsAGivenMeshOrOwnsOne)
{
	Mesh external({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
	GlMesh gl(&external);
	EXPECT_EQ(gl.mesh(), &external);
	EXPECT_FALSE(gl.ownsMesh());

	auto owned = std::make_unique<Mesh>(external);
	// The address is taken before the move, because owned is empty afterwards.
	Mesh* raw = owned.get();
	gl.setMesh(std::move(owned));
	EXPECT_EQ(gl.mesh(), raw);
	EXPECT_TRUE(gl.ownsMesh());
	// Passing a plain pointer switches back to a borrowed mesh. From here on raw is not used
	// again, since gl no longer holds the mesh it pointed to.
	gl.setMesh(&external);
	EXPECT_EQ(gl.mesh(), &external);
	EXPECT_FALSE(gl.ownsMesh());

	gl.setCrossSectionColor({0.1f, 0.2f, 0.3f, 1.0f});
	gl.setLineWidth(2.0);
	gl.setCrossSectionLineWidth(3.0);
	gl.setDrawEdges(true);
	gl.setRenderMode(GlMesh::Outline);
	EXPECT_TRUE(gl.crossSectionColor().isApprox(Eigen::Vector4f(0.1f, 0.2f, 0.3f, 1.0f)));
	EXPECT_EQ(gl.lineWidth(), 2.0);
	EXPECT_EQ(gl.crossSectionLineWidth(), 3.0);
	EXPECT_TRUE(gl.drawsEdges());
	// Comparing with the number pins the value of Outline, not just its name.
	EXPECT_EQ(gl.renderMode(), 2);
}

TEST(GlBox, BuildsAClosedOutwardFacingBoxMesh)
{
	GlBox box;
	ASSERT_NE(box.mesh(), nullptr);
	EXPECT_TRUE(box.ownsMesh());

	// A turn about a skew axis leaves no face aligned with the coordinate axes, so mixed up axes
	// or a transposed matrix would show.
	const Eigen::Matrix3d rotation = Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
	box.createMesh({1, 2, 3}, {5, 4, 4}, rotation);
	// The two corners are given before rotation: the centre is their mean, (1+5)/2, (2+4)/2,
	// (3+4)/2 = (3, 3, 3.5), and the extent their difference, (4, 2, 1). Turning about the centre
	// changes neither.
	EXPECT_TRUE(box.center().isApprox(Eigen::Vector3d(3, 3, 3.5)));
	EXPECT_TRUE(box.extent().isApprox(Eigen::Vector3d(4, 2, 1)));
	EXPECT_TRUE(box.rotation().isApprox(rotation));

	const Mesh& mesh = *box.mesh();
	ASSERT_EQ(mesh.numberOfVertices(), 8);
	ASSERT_EQ(mesh.numberOfFaces(), 12);
	double area = 0;
	for (int f = 0; f < 12; ++f)
	{
		const Eigen::Vector3i& t = mesh.faceVertices(f);
		const Eigen::Vector3d centroid = (mesh.vertex(t[0]) + mesh.vertex(t[1]) + mesh.vertex(t[2])) / 3.0;
		// In a convex body the vector from the centre to a face's centroid points outwards, so a
		// positive product means that the normal does too.
		EXPECT_GT(mesh.faceNormal(f).dot(centroid - box.center()), 0.0) << "face " << f;
		area += 0.5 * (mesh.vertex(t[1]) - mesh.vertex(t[0])).cross(mesh.vertex(t[2]) - mesh.vertex(t[0])).norm();
	}
	// The sides are 4, 2 and 1, which gives 2 * (8 + 4 + 2) = 28. A missing or doubled triangle
	// would change the sum even with the face count right.
	EXPECT_NEAR(area, 2 * (4 * 2 + 4 * 1 + 2 * 1), 1e-9);
	// Every corner lies at half the extent from the centre along the box's own axes.
	for (const auto& v : mesh.vertices())
		EXPECT_TRUE((rotation.transpose() * (v - box.center())).cwiseAbs().isApprox(Eigen::Vector3d(2, 1, 0.5)));

	// The setters change the parameters only; the mesh follows on updateMesh().
	box.setCenter({0, 0, 0});
	// corners() already follows the new centre while the stored vertices are still the old ones.
	EXPECT_FALSE(box.mesh()->vertex(0).isApprox(box.corners()[0]));
	box.updateMesh();
	// Vertex 7 is the corner at the positive end of all three box axes. With the centre at the
	// origin its position is just the rotated half extent.
	EXPECT_TRUE(box.mesh()->vertex(7).isApprox(rotation * Eigen::Vector3d(2, 1, 0.5)));

	box.setColor(Eigen::Vector4f(0, 0, 0, 0.25f));
	// The three-component overload replaces red, green and blue and keeps the alpha of 0.25 set
	// before.
	box.setColor(Eigen::Vector3d(1.0, 0.5, 0.0));
	EXPECT_TRUE(box.color().isApprox(Eigen::Vector4f(1.0f, 0.5f, 0.0f, 0.25f)));
}

TEST(UniqueColors, AreDistinctStableAndInRange)
{
	for (bool neighbours : {true, false})
	{
		const auto colors = Math::generateUniqueColors(255, neighbours);
		ASSERT_EQ(colors.size(), 255u);
		std::set<std::tuple<long, long, long>> seen;
		for (const auto& c : colors)
		{
			EXPECT_GE(c.minCoeff(), 0.0);
			EXPECT_LE(c.maxCoeff(), 1.0);
			// Rounding to millionths makes colours that differ only by floating point noise count
			// as one, and the tuple gives the ordering that std::set needs.
			seen.emplace(std::lround(c.x() * 1e6), std::lround(c.y() * 1e6), std::lround(c.z() * 1e6));
		}
		EXPECT_EQ(seen.size(), 255u);
		EXPECT_EQ(Math::generateUniqueColors(255, neighbours), colors);
		// Stepped hues do not depend on the palette length, so shorter palettes agree with longer ones.
		if (neighbours)
		{
			EXPECT_EQ(Math::generateUniqueColors(10, true)[3], colors[3]);
		}
	}
	EXPECT_TRUE(Math::generateUniqueColors(0, true).empty());
	// A negative count is treated like zero and must not turn into a huge size.
	EXPECT_TRUE(Math::generateUniqueColors(-3, true).empty());

	// Neighbouring indices differ clearly when asked for.
	const auto colors = Math::generateUniqueColors(255, true);
	// Starting at 1 keeps i - 1 from wrapping around, as size_t is unsigned.
	for (size_t i = 1; i < colors.size(); ++i)
		EXPECT_GT((colors[i] - colors[i - 1]).norm(), 0.2) << i;

	// The hue is a fraction of a full turn, so 1/3 is green and 2/3 blue. A value of 0.5 halves
	// the brightness, and with saturation 0 the hue has no effect and the value alone gives the
	// grey.
	EXPECT_TRUE(Math::hsvToRgb(0.0, 1.0, 1.0).isApprox(Eigen::Vector3d(1, 0, 0)));
	EXPECT_TRUE(Math::hsvToRgb(1.0 / 3.0, 1.0, 1.0).isApprox(Eigen::Vector3d(0, 1, 0)));
	EXPECT_TRUE(Math::hsvToRgb(2.0 / 3.0, 1.0, 0.5).isApprox(Eigen::Vector3d(0, 0, 0.5)));
	EXPECT_TRUE(Math::hsvToRgb(0.5, 0.0, 0.7).isApprox(Eigen::Vector3d(0.7, 0.7, 0.7)));
}

TEST(PointBasedAnnotationManipulator, WaitsForAPlacementOrACancel)
{
	GlPoint point;
	PointBasedAnnotationManipulator manipulator(point);
	EXPECT_EQ(manipulator.interactionMode(), PointBasedAnnotationManipulator::Placing);
	// The position is optional and stays empty until a placement, so an unplaced point differs
	// from one at the origin.
	EXPECT_FALSE(point.position());
	std::vector<Eigen::Vector3d> placed;
	int canceled = 0;
	manipulator.signalPlaced.connect([&](const Eigen::Vector3d& p) { placed.push_back(p); });
	manipulator.signalCanceled.connect([&] { ++canceled; });
	manipulator.place(Eigen::Vector3d(1, 2, 3));
	EXPECT_EQ(manipulator.interactionMode(), PointBasedAnnotationManipulator::Idle);
	EXPECT_EQ(point.position(), std::optional<Eigen::Vector3d>(Eigen::Vector3d(1, 2, 3)));
	// Once placed, further clicks and a cancel change nothing.
	manipulator.place(Eigen::Vector3d(4, 5, 6));
	manipulator.cancel();
	EXPECT_EQ(placed, std::vector<Eigen::Vector3d>{Eigen::Vector3d(1, 2, 3)});
	EXPECT_EQ(canceled, 0);

	GlPoint other;
	PointBasedAnnotationManipulator giveUp(other);
	giveUp.signalCanceled.connect([&] { ++canceled; });
	giveUp.cancel();
	giveUp.place(Eigen::Vector3d(1, 1, 1));
	// The counter is shared with the first manipulator, which added nothing to it, so the 1 comes
	// from giveUp alone. The late place() must leave the point without a position.
	EXPECT_EQ(canceled, 1);
	EXPECT_FALSE(other.position());
}

TEST(InteractiveCroppingBox, KeepsAPixelOfEveryAxisAndGivesItsBox)
{
	InteractiveCroppingBox box(Eigen::Vector3i(10, 8, 1), Eigen::Vector3i(-2, 3, 0), Eigen::Vector3i(1, 9, 4));
	// Negative amounts count as 0; what would leave nothing keeps one pixel.
	EXPECT_EQ(box.cropOffsets().first, Eigen::Vector3i(0, 3, 0));
	// In y, 3 + 9 would remove more than the 8 pixels, so the first amount stays and the second is
	// cut to 8 - 3 - 1 = 4. In z the single slice allows no cropping at all.
	EXPECT_EQ(box.cropOffsets().second, Eigen::Vector3i(1, 4, 0));
	int changes = 0;
	box.signalChanged.connect([&] { ++changes; });
	box.setCropOffsets(Eigen::Vector3i(2, 1, 0), Eigen::Vector3i(3, 1, 0));
	EXPECT_EQ(changes, 1);
	// 10 - 2 - 3 = 5 pixels from 2 on: centre 4; 8 - 1 - 1 = 6 from 1: centre 3.5; the one slice: 0.
	const auto [size, centre] = InteractiveCroppingBox::cropBox(box.cropOffsets(), box.imageSize());
	EXPECT_EQ(size, Eigen::Vector3i(5, 6, 1));
	// Pixel centres sit at whole indices, so the centre is the first kept index plus half of the
	// size less one: 2 + (5 - 1) / 2 = 4 and 1 + (6 - 1) / 2 = 3.5.
	EXPECT_EQ(centre, Eigen::Vector3d(4, 3.5, 0));

	// A drawn object leaves every view it is in.
	GlView a, b;
	a.addObject(&box);
	b.addObject(&box);
	box.removeFromViews();
	EXPECT_FALSE(a.contains(&box));
	EXPECT_FALSE(b.contains(&box));
	EXPECT_TRUE(box.views().empty());
}
