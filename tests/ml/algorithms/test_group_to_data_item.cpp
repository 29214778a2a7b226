/*
 * Groups a mixed selection into one DataItem and checks the names, the order and the independence
 * of its fields. createCompatible judges the selection and makes the algorithm in one call,
 * compute() builds the item, and takeOutput() hands it over once. A table of selections then shows
 * which are refused and that these give no warning.
 */
#include "host/core/Log.h"
#include "host/imaging/Mesh.h"
#include "host/imaging/PointCloud.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/DataItem.h"
#include "ml/algorithms/GroupToDataItemAlgorithm.h"
#include "ml/elements/BoundingBoxElement.h"
#include "ml/elements/ImageElement.h"
#include "ml/elements/KeypointsElement.h"
#include "ml/fixtures/DataModelTestUtils.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	// Expected once when a part of the selection is dropped, and not at all when the selection is
	// refused or fits as a whole.
	const char* const kWarning =
	    "Some of the input data are not compatible with this algorithm. The output DataItem will not include them.";

	// Keeps the order in which the item lists its elements, so comparing the result tests the
	// order too.
	std::vector<std::string> fieldNames(const DataItem& item)
	{
		std::vector<std::string> names;
		for (const auto& [name, element] : item.elements())
			names.push_back(name);
		return names;
	}
} // namespace

TEST(GroupToDataItem, GroupsCopiesOfTheSelectionUnderTheirNames)
{
	// One image set has a name and one has none: the named one keeps "CT", and the other becomes
	// "image_0" although it comes second.
	auto named = makeSet(1, 3, 2);
	named->setName("CT");
	auto unnamed = makeSet(1, 3, 2);
	KeypointSet keypoints(KeypointSet::Points{{{Eigen::Vector3d(1, 2, 3)}}});
	BoundingBoxSet boxes(BoundingBoxSet::Boxes{{{Box{Eigen::Vector3d(1, 1, 1), Eigen::Vector3d(2, 2, 2)}}}});
	boxes.setName("boxes");
	PointCloud cloud({Eigen::Vector3d(4, 5, 6)});
	Mesh mesh;

	std::unique_ptr<Algorithm> algorithm;
	{
		Log::ScopedCapture capture;
		Algorithm* created = nullptr;
		ASSERT_TRUE(
		    GroupToDataItemAlgorithm::createCompatible(DataList{named.get(), unnamed.get(), &mesh, &keypoints, &boxes, &cloud}, &created));
		// Takes ownership of the raw pointer before further checks can end the test.
		algorithm.reset(created);
		EXPECT_EQ(capture->count(kWarning), 1);
	}
	EXPECT_EQ(algorithm->takeOutput().size(), 0) << "nothing before compute";
	algorithm->compute();
	// The second run must replace the first result; the output still holds one item.
	algorithm->compute();
	EXPECT_EQ(algorithm->status(), Algorithm::Success);
	OwningDataList out = algorithm->takeOutput();
	ASSERT_EQ(out.size(), 1);
	auto* item = dynamic_cast<DataItem*>(out.get(0));
	ASSERT_NE(item, nullptr);
	// Image sets, point clouds, keypoint sets, box sets: the order of the conversion, the mesh left out.
	EXPECT_EQ(fieldNames(*item), (std::vector<std::string>{"CT", "image_0", "pcl_0", "kpt_set_0", "boxes"}));
	const auto* image = item->get<ImageElement>("CT");
	ASSERT_NE(image, nullptr);
	EXPECT_NE(image->sis().get(), named.get());
	// Writes into the item's pixels and then reads the source: a shared buffer would show 99 there
	// instead of 0.
	pixels(*image->sis(), 0)[0] = 99;
	EXPECT_EQ(pixels(*named, 0)[0], 0) << "the selection is copied";
	const auto* boxField = item->get<BoundingBoxElement>("boxes");
	ASSERT_NE(boxField, nullptr);
	EXPECT_EQ(boxField->boxes()->boxes[0][0][0].extent, Eigen::Vector3d(2, 2, 2));
	EXPECT_EQ(algorithm->takeOutput().size(), 0);
}

TEST(GroupToDataItem, RefusesSelectionsWithoutGroupableData)
{
	Mesh mesh;
	auto set = makeSet(1, 2, 2);
	const struct
	{
		const char* what;
		DataList data;
		bool accepted;
	} rows[] = {{"nothing", {}, false}, {"a mesh", {&mesh}, false}, {"a null entry", {nullptr}, false}, {"an image", {set.get()}, true}};
	for (const auto& row : rows)
	{
		Log::ScopedCapture capture;
		Algorithm* created = nullptr;
		EXPECT_EQ(GroupToDataItemAlgorithm::createCompatible(row.data, &created), row.accepted) << row.what;
		std::unique_ptr<Algorithm> owned(created);
		EXPECT_EQ(created != nullptr, row.accepted) << row.what;
		// Without a place for the result the call just answers whether the selection fits, and
		// must agree with the call that creates.
		EXPECT_EQ(GroupToDataItemAlgorithm::createCompatible(row.data, nullptr), row.accepted) << row.what;
		EXPECT_EQ(capture->count(kWarning), 0) << row.what;
	}
}
