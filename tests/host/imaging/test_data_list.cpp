/*
 * Tests two lists of mixed data: DataList, which only points at entries owned elsewhere, and
 * OwningDataList, which holds them and gives them up on extraction. Both select by kind, by
 * modality or by class and keep the order of insertion. imageSet builds the entries and names
 * turns a result into text that is easy to compare. The extraction steps depend on each other,
 * since each one shortens the list that the next one sees.
 */
#include "host/imaging/DataList.h"
#include "host/imaging/Mesh.h"
#include "host/imaging/PointCloud.h"
#include "host/imaging/SharedImageSet.h"

#include <gtest/gtest.h>

using namespace Quorvane;

namespace
{
	// Frames and slices decide the kind the filters see: 1 frame of 1 slice is an IMAGE, 1 frame
	// of 5 slices a VOLUME, 3 frames of 1 slice an IMAGECOLLECTION.
	std::unique_ptr<SharedImageSet> imageSet(const std::string& name, int frames, int slices, Data::Modality m = Data::NA)
	{
		auto s = std::make_unique<SharedImageSet>();
		s->setName(name);
		for (int i = 0; i < frames; ++i)
			s->add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::UByte, 4, 4, slices)));
		s->setModality(m);
		return s;
	}

	std::vector<std::string> names(const std::vector<SharedImageSet*>& v)
	{
		std::vector<std::string> out;
		for (auto* s : v)
			out.push_back(s->name());
		return out;
	}
} // namespace

TEST(DataList, FiltersByKindAndModality)
{
	auto image = imageSet("image", 1, 1);
	auto volume = imageSet("volume", 1, 5, Data::CT);
	auto series = imageSet("series", 3, 1);
	auto label = imageSet("label", 1, 5, Data::LABEL);
	PointCloud cloud({{0, 0, 0}}, 0, 0, "cloud");
	Mesh mesh;
	// The null entry is kept and holds index 3, so the size is 7 although just 6 entries can be
	// found.
	DataList list{image.get(), &cloud, volume.get(), nullptr, series.get(), &mesh, label.get()};

	EXPECT_EQ(list.size(), 7);
	using V = std::vector<std::string>;
	EXPECT_EQ(names(list.getImages()), (V{"image", "volume", "series", "label"}));
	EXPECT_EQ(names(list.getImages(Data::IMAGESET)), (V{"image", "volume", "series", "label"}));
	EXPECT_EQ(names(list.getImages(Data::VOLUME)), (V{"volume", "label"}));
	EXPECT_EQ(names(list.getImages(Data::IMAGE)), (V{"image"}));
	EXPECT_EQ(names(list.getImages(Data::IMAGECOLLECTION)), (V{"series"}));
	// UNKNOWN as the kind leaves it open, so the modality alone decides.
	EXPECT_EQ(names(list.getImages(Data::UNKNOWN, Data::LABEL)), (V{"label"}));
	EXPECT_EQ(names(list.getImages(Data::VOLUME, Data::CT)), (V{"volume"}));
	EXPECT_EQ(list.getImage(Data::IMAGECOLLECTION), series.get());
	EXPECT_EQ(list.getImage(Data::UNKNOWN, Data::MRI), nullptr);

	ASSERT_EQ(list.getPointClouds().size(), 1u);
	EXPECT_EQ(list.getPointClouds()[0], &cloud);
	EXPECT_EQ(list.getAll<Mesh>().size(), 1u);
	EXPECT_EQ(list.getAll().size(), 6u); // every non-null entry
	EXPECT_EQ(list.getAll<Data>(Data::POINTSET).size(), 1u);
	EXPECT_EQ(list.findByName("series"), series.get());
	EXPECT_EQ(list.get(3), nullptr);
	// An index past the end gives null like the empty slot at 3, so null does not tell the two
	// apart.
	EXPECT_EQ(list.get(70), nullptr);
}

TEST(OwningDataList, ExtractHandsOwnershipOver)
{
	OwningDataList list;
	list.add(imageSet("a", 1, 1));
	list.add(std::make_unique<PointCloud>(std::vector<Eigen::Vector3d>{}, 0, 0, "p"));
	list.add(imageSet("b", 1, 4, Data::LABEL));
	list.add(imageSet("c", 1, 4));
	list.add(std::unique_ptr<Data>()); // ignored
	ASSERT_EQ(list.size(), 4);

	// Taken while all four entries are still owned by the list; the view holds no ownership, so it
	// is not used after the extractions begin.
	DataList view = list.dataListView();
	EXPECT_EQ(view.size(), 4);
	EXPECT_EQ(view.get(1)->name(), "p");

	// Matches the third entry and skips "a" and "p"; the remaining three close up in their old
	// order.
	auto label = list.extractFirstImage(Data::UNKNOWN, Data::LABEL);
	ASSERT_TRUE(label);
	EXPECT_EQ(label->name(), "b");
	EXPECT_EQ(list.size(), 3);

	auto first = list.extractFirstImage();
	ASSERT_TRUE(first);
	EXPECT_EQ(first->name(), "a");

	// Only "c" is left to take, as "a" and "b" are gone; the point cloud is no image and stays
	// behind.
	auto rest = list.extractAllImages();
	ASSERT_EQ(rest.size(), 1u);
	EXPECT_EQ(rest[0]->name(), "c");
	EXPECT_EQ(list.size(), 1);
	EXPECT_EQ(list.extractFirstImage(), nullptr);

	auto p = list.extractItem("p");
	ASSERT_TRUE(p);
	EXPECT_TRUE(list.empty());
	EXPECT_EQ(list.extractItem(0), nullptr);
}

TEST(OwningDataList, ExtractAllAndConcatenate)
{
	OwningDataList a;
	a.add(imageSet("x", 1, 1));
	a.add(std::make_unique<Mesh>());
	OwningDataList b;
	b.add(std::make_unique<PointCloud>());
	b.add(imageSet("y", 1, 1));
	// Appends the entries of b behind those of a, giving x, mesh, cloud, y, and leaves b empty.
	a.add(std::move(b));
	EXPECT_TRUE(b.empty());
	ASSERT_EQ(a.size(), 4);

	auto clouds = a.extractAllOfType<PointCloud>();
	EXPECT_EQ(clouds.size(), 1u);
	auto meshes = a.extractAll(Data::MESH);
	EXPECT_EQ(meshes.size(), 1u);
	// With cloud and mesh already taken out, the two image sets remain and come out as x, then y.
	auto everything = a.extractAll();
	ASSERT_EQ(everything.size(), 2u);
	EXPECT_EQ(everything[0]->name(), "x");
	EXPECT_EQ(everything[1]->name(), "y");
	EXPECT_TRUE(a.empty());
}
