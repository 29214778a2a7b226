/*
 * Checks how keypoint sets, bounding box sets, tensor sets and data items are written to and read
 * from blocks of the native file format. Many tests work without a file: one helper saves an
 * object through its plug-in into a byte vector, the other creates an instance for a block type
 * and fills it from such bytes, which lets a test cut or forge them. Tests on whole files use the
 * save and load functions of the classes and look at status codes and the captured log. All of
 * them run after the suite has registered the plug-ins and component classes.
 */
#include "host/core/Log.h"
#include "host/imaging/io/ByteReader.h"
#include "host/imaging/io/ByteWriter.h"
#include "host/imaging/DataComponentFactory.h"
#include "host/imaging/io/QuorvaneFile.h"
#include "ml/io/AnnotationSetQuorvaneFilePlugin.h"
#include "ml/DataItem.h"
#include "ml/io/DataItemQuorvaneFilePlugin.h"
#include "ml/io/DataModelFilePlugins.h"
#include "ml/io/TensorSetQuorvaneFilePlugin.h"
#include "ml/components/InversionComponent.h"
#include "ml/components/TargetTag.h"
#include "ml/elements/KeypointsElement.h"
#include "ml/elements/SISBasedElement.h"
#include "ml/elements/TensorSetElement.h"

#include "ml/fixtures/DataModelTestUtils.h"
#include "ml/fixtures/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <functional>
#include <set>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;
using V = Eigen::Vector3d;

namespace
{
	class DataModelBlocks : public ::testing::Test
	{
	protected:
		// The test framework calls this once before the first test of the suite, so the tests
		// share these registrations and no other fixture state.
		static void SetUpTestSuite()
		{
			registerDataModelFilePlugins();
			// The plug-in's start-up registers these; saved components are rebuilt through the host factory.
			DataComponentFactory::get().registerComponent<TargetTag>("TargetTag");
			DataComponentFactory::get().registerComponent<InversionComponent>("InversionComponent");
		}
	};

	// Uses a non-fatal check because a fatal one needs a function returning void. After a failed
	// save the bytes written so far are still returned.
	std::vector<uint8_t> savePayload(QuorvaneFilePlugin& plugin, Data& data)
	{
		ByteWriter out;
		EXPECT_TRUE(plugin.save(&data, out, nullptr));
		return out.takeBytes();
	}

	/// The loaded object, or null when the plug-in refuses the payload.
	std::unique_ptr<Data> loadPayload(QuorvaneFilePlugin& plugin, uint32_t type, const std::vector<uint8_t>& bytes, size_t size)
	{
		// Loading takes two steps: the plug-in creates an empty object for the block type, then
		// fills it in place. On refusal the object is destroyed along with whatever was already
		// read into it.
		std::unique_ptr<Data> data = plugin.loadInstance(type, 0);
		// The reader sees only the first 'size' bytes, so a caller can cut a payload without
		// copying it.
		ByteReader in(bytes.data(), size);
		return plugin.load(type, data.get(), in, nullptr) ? std::move(data) : nullptr;
	}

	// Two frames with three landmark lists each: one, no and two points in the first, nothing in
	// the second. Empty lists have to survive the round trip, and 0.1 and 1e-300 show whether the
	// text form keeps full double precision.
	KeypointSet sampleKeypoints()
	{
		return KeypointSet({{{V(1, 2, 3)}, {}, {V(0.1, -2, 1e-300), V(4, 5, 6)}}, {{}, {}, {}}});
	}

	// Two frames of two lists, with the empty list last in the first frame and first in the
	// second, so that dropping an empty list in either place would be noticed.
	BoundingBoxSet sampleBoxes()
	{
		return BoundingBoxSet({{{Box{V(1, 1, 1), V(2, 4, 6)}}, {}}, {{}, {Box{V(-1, 0.5, 0), V(0.25, 0, 3)}}}});
	}

	// The tensors differ in element type and in order, 2 by 3 floats and 3 bytes, so sizes cannot
	// be right by assuming one of either.
	TensorSet sampleTensors()
	{
		const float f[6] = {1, 2, 3, 4, 5, 6};
		const uint8_t u[3] = {7, 8, 9};
		TensorSet set;
		set.add(std::make_shared<Tensor>(std::vector<size_t>{2, 3}, f));
		set.add(std::make_shared<Tensor>(std::vector<size_t>{3}, u));
		return set;
	}

	/// An item holding every element kind, with components on contents and on the item.
	DataItem fullItem()
	{
		DataItem item;
		auto images = makeSet(2, 4, 3);
		images->setModality(Data::LABEL);
		images->components().add(std::make_unique<TargetTag>());
		// Gives the component real content, one recorded operation with a parameter, so that a
		// round trip has more to restore than the mere presence of a component.
		InversionComponent inversion;
		OperationSpecs specs;
		specs.name = "Pad";
		specs.properties.setParam("size", 3);
		inversion.recordInversion("pad-1", specs);
		images->components().add(std::make_unique<InversionComponent>(inversion));
		item.set("img", images);
		// This shape is expected to load back as a Vector element, so the item covers more than
		// plain images.
		item.set("vec", makeSet(2, 1, 1, 1, 3));
		auto keypoints = std::make_shared<KeypointSet>(sampleKeypoints());
		keypoints->components().add(std::make_unique<TargetTag>());
		item.set("kp", keypoints);
		item.set("box", sampleBoxes());
		item.set("tensors", sampleTensors());
		// The item's own tag is separate from those on its contents.
		item.components().add(std::make_unique<TargetTag>());
		return item;
	}
} // namespace

TEST_F(DataModelBlocks, BlockTypesAndInstances)
{
	KeypointSetQuorvaneFilePlugin keypoints;
	BoundingBoxSetQuorvaneFilePlugin boxes;
	DataItemQuorvaneFilePlugin items;
	TensorSetQuorvaneFilePlugin tensors;
	struct Row
	{
		QuorvaneFilePlugin* plugin;
		uint32_t type;
		// The highest type number that loadInstance still accepts: 662617 for type 662607, but the
		// type itself for tensor sets. The numbers just below the type and just above this one
		// have to give null.
		uint32_t lastAccepted;
		// The cast inside yields a pointer, which turns into true when the object has the expected
		// class.
		std::function<bool(const Data*)> isOwnClass;
		std::unique_ptr<Data> sample;
	};
	// Rows are pushed one by one because each owns its sample: an initializer list would have to
	// copy them, and a unique_ptr cannot be copied.
	std::vector<Row> rows;
	rows.push_back(
	    {&keypoints, 662607, 662617, [](const Data* d) { return dynamic_cast<const KeypointSet*>(d); }, std::make_unique<KeypointSet>()});
	rows.push_back(
	    {&boxes, 667428, 667438, [](const Data* d) { return dynamic_cast<const BoundingBoxSet*>(d); }, std::make_unique<BoundingBoxSet>()});
	rows.push_back({&items, 299792, 299802, [](const Data* d) { return dynamic_cast<const DataItem*>(d); }, std::make_unique<DataItem>()});
	rows.push_back(
	    {&tensors, 345244, 345244, [](const Data* d) { return dynamic_cast<const TensorSet*>(d); }, std::make_unique<TensorSet>()});

	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.type);
		EXPECT_TRUE(row.isOwnClass(row.plugin->loadInstance(row.type, 0).get()));
		EXPECT_TRUE(row.isOwnClass(row.plugin->loadInstance(row.lastAccepted, 0).get()));
		EXPECT_EQ(row.plugin->loadInstance(row.lastAccepted + 1, 0), nullptr);
		EXPECT_EQ(row.plugin->loadInstance(row.type - 1, 0), nullptr);
		EXPECT_EQ(row.plugin->saveType(nullptr), 0u);
		// Tries each plug-in on each sample. It has to answer with its type for its own class and
		// with 0 for the others, so an object is claimed by a single plug-in.
		for (const Row& other : rows)
		{
			EXPECT_EQ(row.plugin->saveType(other.sample.get()), &other == &row ? row.type : 0u);
		}
	}
}

TEST_F(DataModelBlocks, AnnotationBlocksHoldTheJsonTextOfTheirFileAlgorithm)
{
	KeypointSetQuorvaneFilePlugin plugin;
	KeypointSet set = sampleKeypoints();
	const auto bytes = savePayload(plugin, set);
	// Guards the reads below, which take the first 4 bytes as the length and the rest as text.
	ASSERT_GE(bytes.size(), 4u);
	int32_t length = 0;
	// Copying the bytes avoids reading an int32_t through a pointer that may not be aligned for
	// it.
	std::memcpy(&length, bytes.data(), 4);
	const std::string text(bytes.begin() + 4, bytes.end());
	// The stored length counts the text alone, without its own 4 bytes.
	EXPECT_EQ(size_t(length), text.size());
	EXPECT_EQ(text, landmarksToJsonDocument(set).dump());
}

TEST_F(DataModelBlocks, AnnotationAndTensorBlocksRoundTrip)
{
	KeypointSetQuorvaneFilePlugin keypointPlugin;
	BoundingBoxSetQuorvaneFilePlugin boxPlugin;
	TensorSetQuorvaneFilePlugin tensorPlugin;

	// The default-constructed set is the edge case: a set without frames has to come back as one,
	// not as a failure.
	for (KeypointSet set : {sampleKeypoints(), KeypointSet()})
	{
		const auto bytes = savePayload(keypointPlugin, set);
		auto loaded = loadPayload(keypointPlugin, 662607, bytes, bytes.size());
		ASSERT_TRUE(loaded);
		EXPECT_TRUE(static_cast<KeypointSet&>(*loaded).isEqual(set));
	}
	for (BoundingBoxSet set : {sampleBoxes(), BoundingBoxSet()})
	{
		const auto bytes = savePayload(boxPlugin, set);
		auto loaded = loadPayload(boxPlugin, 667428, bytes, bytes.size());
		ASSERT_TRUE(loaded);
		EXPECT_TRUE(static_cast<BoundingBoxSet&>(*loaded).isEqual(set));
	}
	struct TensorRow
	{
		TensorSet set;
		// The count takes 4 bytes. Each tensor then needs 4 for the element type, 4 for the order,
		// 8 per dimension, and its elements. The 2 by 3 float tensor takes 4 + 4 + 16 + 24 = 48
		// and the one of 3 bytes 4 + 4 + 8 + 3 = 19, so 71 in all. An empty set is just the count.
		size_t payloadSize;
	};
	for (TensorRow& row : std::vector<TensorRow>{{sampleTensors(), 4 + 48 + 19}, {TensorSet(), 4}})
	{
		const auto bytes = savePayload(tensorPlugin, row.set);
		EXPECT_EQ(bytes.size(), row.payloadSize);
		auto loaded = loadPayload(tensorPlugin, 345244, bytes, bytes.size());
		ASSERT_TRUE(loaded);
		EXPECT_EQ(static_cast<TensorSet&>(*loaded), row.set);
	}
	// A payload without even the count is a set without tensors.
	auto empty = loadPayload(tensorPlugin, 345244, {}, 0);
	ASSERT_TRUE(empty);
	EXPECT_EQ(empty->size(), 0);
}

TEST_F(DataModelBlocks, ItemBlockNestsACompressedFileOnRequest)
{
	DataItemQuorvaneFilePlugin plugin;
	for (bool compress : {false, true})
	{
		DataItem item = fullItem();
		// The plug-in interface has no argument for compression, so the wish travels as a
		// component on the item.
		item.components().add(std::make_unique<detail::DataItemSaveWithCompression>(compress));
		const auto bytes = savePayload(plugin, item);
		// Makes sure that the fixed positions read below exist: the payload is a native file of
		// its own, with its signature at the start and the compression flag at byte 12.
		ASSERT_GE(bytes.size(), 16u);
		EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 7), "QVXDATA");
		EXPECT_EQ(bytes[12], compress ? 1 : 0);
		// Contents are named after their fields.
		for (const auto& [field, element] : item.elements())
		{
			EXPECT_EQ(element->content()->name(), field);
		}

		auto loaded = loadPayload(plugin, 299792, bytes, bytes.size());
		ASSERT_TRUE(loaded);
		EXPECT_TRUE(static_cast<DataItem&>(*loaded) == item);
	}
	// Without the request component the nested file is plain.
	DataItem item = fullItem();
	EXPECT_EQ(savePayload(plugin, item)[12], 0);
}

TEST_F(DataModelBlocks, ItemFilesRoundTripEveryElementKindWithComponents)
{
	TempFolder folder;
	for (bool compress : {false, true})
	{
		SCOPED_TRACE(compress);
		const std::string path = folder.file(compress ? "packed.qvx" : "plain.qvx");
		DataItem item = fullItem();
		const Status status = item.save(path, compress);
		EXPECT_EQ(status.code, 0);
		EXPECT_FALSE(status.message);
		// The choice was passed as an argument here. No request component may be left on the item
		// after saving, nor, as checked further down, come back with the loaded one.
		EXPECT_EQ(item.components().get<detail::DataItemSaveWithCompression>(), nullptr);

		DataItem loaded = DataItem::load(path);
		EXPECT_EQ(loaded.fields(), item.fields());
		EXPECT_TRUE(loaded == item);
		EXPECT_NE(loaded.components().get<TargetTag>(), nullptr);
		EXPECT_EQ(loaded.components().get<detail::DataItemSaveWithCompression>(), nullptr);

		const auto* images = loaded.get<SISBasedElement>("img");
		ASSERT_TRUE(images);
		EXPECT_TRUE(images->isTarget());
		EXPECT_EQ(images->sis()->modality(), Data::LABEL);
		const auto* inversion = images->components().get<InversionComponent>();
		ASSERT_TRUE(inversion);
		// Compares the components by value, so the recorded operation has to match and not only be
		// there.
		EXPECT_EQ(*inversion, *item.get<SISBasedElement>("img")->components().get<InversionComponent>());
		EXPECT_EQ(loaded.get("vec")->type(), ElementType::Vector);
		EXPECT_TRUE(loaded.get("kp")->isTarget());
		EXPECT_EQ(loaded.get<TensorSetElement>("tensors")->tensorSet()->size(), 2);
	}
}

TEST_F(DataModelBlocks, FileStatusesAndMessages)
{
	TempFolder folder;
	DataItem item = fullItem();
	KeypointSet keypoints = sampleKeypoints();
	BoundingBoxSet boxes = sampleBoxes();

	const std::string missing = "no-such-folder-h1/x.qvx";
	struct SaveRow
	{
		// Wraps calls of different form, two member functions and a static one, so that one table
		// can drive them.
		std::function<Status(const std::string&)> save;
		std::string word;
	};
	const std::vector<SaveRow> saves = {
	    {[&](const std::string& p) { return item.save(p, true); }, "DataItem"},
	    {[&](const std::string& p) { return keypoints.save(p); }, "KeypointSet"},
	    {[&](const std::string& p) { return BoundingBoxSet::save(boxes, p); }, "BoundingBoxSet"},
	};
	for (const SaveRow& row : saves)
	{
		SCOPED_TRACE(row.word);
		// The parent folder does not exist. That gives code 1, and the save must not create the
		// path.
		Status s = row.save(missing);
		EXPECT_EQ(s.code, 1);
		EXPECT_EQ(s.message, std::optional<std::string>("Directory 'no-such-folder-h1' does not exist."));
		EXPECT_FALSE(Filesystem::Path(missing).exists());
		// A folder where the file should be: the host cannot write it, and says why.
		Log::ScopedCapture capture;
		// The parent exists this time, so the first check passes and the write itself fails, which
		// gives code 2. The end of the message is the system's own wording for this error.
		s = row.save(folder.path().str());
		EXPECT_EQ(s.code, 2);
		EXPECT_EQ(s.message, std::optional<std::string>(row.word + " could not be saved to " + folder.path().str() +
		                                                ". The file cannot be written: Is a directory"));
	}
	// Both saves of the item failed, and still no request component may remain on it.
	EXPECT_EQ(item.components().get<detail::DataItemSaveWithCompression>(), nullptr);

	// Each class finds its own object in a file; a missing file and a file of another class fail with errors.
	const std::string keypointFile = folder.file("kp.qvx");
	const std::string boxFile = folder.file("box.qvx");
	// Fatal checks, because the loads below need these files.
	ASSERT_EQ(keypoints.save(keypointFile).code, 0);
	ASSERT_EQ(boxes.save(boxFile).code, 0);
	auto kp = KeypointSet::load(keypointFile);
	ASSERT_TRUE(kp);
	EXPECT_TRUE(kp->isEqual(keypoints));
	auto bx = BoundingBoxSet::load(boxFile);
	ASSERT_TRUE(bx);
	EXPECT_TRUE(bx->isEqual(boxes));

	Log::ScopedCapture capture;
	const std::string nowhere = folder.file("nowhere.qvx");
	EXPECT_TRUE(DataItem::load(nowhere).empty());
	EXPECT_FALSE(KeypointSet::load(nowhere));
	EXPECT_FALSE(BoundingBoxSet::load(nowhere));
	// The three load calls on the missing path give one message each.
	EXPECT_EQ(capture->count("'" + nowhere + "' does not exist."), 3);
	// The file is valid but holds no item, so the result is an empty item, while the
	// pointer-returning classes give null.
	EXPECT_TRUE(DataItem::load(keypointFile).empty());
	EXPECT_FALSE(KeypointSet::load(boxFile));
	Filesystem::File::writeText(folder.file("junk.qvx"), "not a native file");
	EXPECT_TRUE(DataItem::load(folder.file("junk.qvx")).empty());
	EXPECT_TRUE(capture->contains("DataItem could not be loaded from " + folder.file("junk.qvx"), Log::Error));
	// A multiset ignores order but keeps repeats, so each of the three messages has to appear with
	// its category.
	std::multiset<std::string> categories;
	for (const auto& e : capture->entries())
		if (e.message == "'" + nowhere + "' does not exist.")
			categories.insert(e.category);
	EXPECT_EQ(categories, (std::multiset<std::string>{"", "ML.DataItem", "ML.KeypointSet"}));
}

TEST_F(DataModelBlocks, TruncatedPayloadsFailCleanly)
{
	KeypointSetQuorvaneFilePlugin keypointPlugin;
	BoundingBoxSetQuorvaneFilePlugin boxPlugin;
	DataItemQuorvaneFilePlugin itemPlugin;
	TensorSetQuorvaneFilePlugin tensorPlugin;
	KeypointSet keypoints = sampleKeypoints();
	BoundingBoxSet boxes = sampleBoxes();
	TensorSet tensors = sampleTensors();
	DataItem item = fullItem();
	struct Row
	{
		QuorvaneFilePlugin* plugin;
		uint32_t type;
		std::vector<uint8_t> payload;
	};
	const std::vector<Row> rows = {{&keypointPlugin, 662607, savePayload(keypointPlugin, keypoints)},
	                               {&boxPlugin, 667428, savePayload(boxPlugin, boxes)},
	                               {&tensorPlugin, 345244, savePayload(tensorPlugin, tensors)},
	                               {&itemPlugin, 299792, savePayload(itemPlugin, item)}};
	// One capture spans all rows and cuts, because the expected messages are looked for only at
	// the end.
	Log::ScopedCapture capture;
	// Cuts each payload at every length from 1 to one byte short of the whole. Length 0 is left
	// out because an empty tensor payload counts as a valid empty set.
	for (const Row& row : rows)
		for (size_t size = 1; size < row.payload.size(); ++size)
		{
			SCOPED_TRACE(::testing::Message() << row.type << " cut at " << size);
			std::unique_ptr<Data> loaded;
			EXPECT_NO_THROW(loaded = loadPayload(*row.plugin, row.type, row.payload, size));
			// The nested native file has no block count: cut exactly between two blocks it is a shorter valid
			// file (the host's framing of the item block is what guards its length).
			if (loaded && row.type == 299792)
			{
				// A shorter item is accepted only if elements are really missing; a complete one
				// from fewer bytes would be wrong.
				EXPECT_LT(static_cast<DataItem&>(*loaded).elements().size(), item.elements().size());
			}
			else
			{
				EXPECT_FALSE(loaded);
			}
		}
	EXPECT_TRUE(capture->contains("Error while loading a keypoint set", Log::Error));
	EXPECT_TRUE(capture->contains("Error while loading a bounding box set", Log::Error));
	EXPECT_TRUE(capture->contains("Internal Deserialization Error", Log::Error));
}

TEST_F(DataModelBlocks, HostileLengthsCountsAndShapesFailBeforeAllocating)
{
	KeypointSetQuorvaneFilePlugin keypointPlugin;
	TensorSetQuorvaneFilePlugin tensorPlugin;
	// Writes the claimed length independently of the text, so the two can disagree.
	auto keypointBlock = [](int32_t length, const std::string& text)
	{
		ByteWriter w;
		w.write<int32_t>(length);
		w.writeBytes(text.data(), text.size());
		return w.takeBytes();
	};
	// Writes a single tensor whatever the count claims, and as many filler bytes as asked,
	// whatever the shape needs. Count, shape and data can thus contradict each other.
	auto tensorBlock = [](uint32_t count, int32_t type, std::vector<uint64_t> shape, size_t elementBytes)
	{
		ByteWriter w;
		w.write<uint32_t>(count);
		w.write<int32_t>(type);
		w.write<uint32_t>(static_cast<uint32_t>(shape.size()));
		for (uint64_t s : shape)
			w.write<uint64_t>(s);
		w.writeBytes(std::vector<uint8_t>(elementBytes, 1).data(), elementBytes);
		return w.takeBytes();
	};
	struct Row
	{
		const char* what;
		QuorvaneFilePlugin* plugin;
		uint32_t type;
		std::vector<uint8_t> payload;
		const char* error;
	};
	// Each payload promises more than it holds, and the loader has to notice this before reserving
	// memory. In the overflow row 2^62 times 2^62 is 2^124, which wraps to 0 in 64 bits and would
	// agree with the 0 element bytes that follow, so comparing the product with the remaining size
	// is not enough. The last row claims 2^40 elements with 16 bytes present.
	const std::vector<Row> rows = {
	    {"negative length", &keypointPlugin, 662607, keypointBlock(-5, "{}"), "Error while loading a keypoint set"},
	    {"length beyond the payload", &keypointPlugin, 662607, keypointBlock(INT32_MAX, "{}"), "Error while loading a keypoint set"},
	    {"count without tensors", &tensorPlugin, 345244, tensorBlock(0xFFFFFFFFu, 5126, {2}, 8), "Internal Deserialization Error"},
	    {"order beyond the payload", &tensorPlugin, 345244,
	     []
	     {
		     // Written by hand because the helper derives the order from the shape it writes and
		     // cannot claim dimensions that are not there.
		     ByteWriter w;
		     w.write<uint32_t>(1);
		     w.write<int32_t>(5126);
		     w.write<uint32_t>(0xFFFFFFFFu);
		     return w.takeBytes();
	     }(),
	     "Internal Deserialization Error"},
	    {"shape overflowing 64 bits", &tensorPlugin, 345244, tensorBlock(1, 5126, {uint64_t(1) << 62, uint64_t(1) << 62}, 0),
	     "Internal Deserialization Error"},
	    {"elements beyond the payload", &tensorPlugin, 345244, tensorBlock(1, 5121, {uint64_t(1) << 40}, 16),
	     "Internal Deserialization Error"},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.what);
		Log::ScopedCapture capture;
		std::unique_ptr<Data> loaded;
		EXPECT_NO_THROW(loaded = loadPayload(*row.plugin, row.type, row.payload, row.payload.size()));
		EXPECT_FALSE(loaded);
		EXPECT_TRUE(capture->contains(row.error, Log::Error));
	}

	// Text of a valid length whose numbers would size enormous lists: refused, or the entry skipped.
	struct DocumentRow
	{
		std::string text;
		int frames; ///< of the loaded set; -1: the block is refused
	};
	// The first four rows are refused because a frame number, a frame count or a mapped landmark
	// index is too large; 1e300 does not even fit an integer type. In the last row the frame is
	// valid and only the landmark type is out of range, so the entry is dropped and one frame
	// without landmark lists remains.
	const std::vector<DocumentRow> documents = {
	    {R"({"frames":2000000000,"mapping":{},"landmarks":[]})", -1},
	    {R"({"frames":1,"mapping":{"0":1000000000},"landmarks":[]})", -1},
	    {R"([{"coordinates":{"worldSpace":[0,0,0]},"frame":2000000000,"type":0}])", -1},
	    {R"([{"coordinates":{"worldSpace":[0,0,0]},"frame":1e300,"type":0}])", -1},
	    {R"([{"coordinates":{"worldSpace":[0,0,0]},"frame":0,"type":1000000000}])", 1},
	};
	for (const DocumentRow& row : documents)
	{
		SCOPED_TRACE(row.text);
		Log::ScopedCapture capture;
		// The length is correct here, so a refusal can come only from the content of the text.
		const auto payload = keypointBlock(static_cast<int32_t>(row.text.size()), row.text);
		std::unique_ptr<Data> loaded;
		EXPECT_NO_THROW(loaded = loadPayload(keypointPlugin, 662607, payload, payload.size()));
		// Stands in -1 for a refused block, a value no set can have as its size.
		EXPECT_EQ(loaded ? loaded->size() : -1, row.frames);
		if (loaded)
		{
			EXPECT_TRUE(static_cast<KeypointSet&>(*loaded).points[0].empty());
		}
		else
		{
			EXPECT_TRUE(capture->contains("Error while loading a keypoint set", Log::Error));
		}
	}

	// Tensors read before a damaged one stay in the set.
	TensorSet three = sampleTensors();
	// The third tensor repeats the first, so the full payload has 71 + 48 = 119 bytes.
	three.add(std::make_shared<Tensor>(*three.tensors[0]));
	ByteWriter w;
	ASSERT_TRUE(tensorPlugin.save(&three, w, nullptr));
	std::vector<uint8_t> bytes = w.takeBytes();
	// Cuts exactly after the second tensor while the count still says three, so the failure comes
	// at the start of the third.
	bytes.resize(4 + 48 + 19);
	// Calls the plug-in directly because the loading helper would destroy the partly filled set on
	// failure.
	auto set = std::make_unique<TensorSet>();
	ByteReader in(bytes);
	Log::ScopedCapture capture;
	EXPECT_FALSE(tensorPlugin.load(345244, set.get(), in, nullptr));
	EXPECT_EQ(set->size(), 2);
	EXPECT_TRUE(capture->contains("Internal Deserialization Error", Log::Error));
}

TEST_F(DataModelBlocks, RegistrationAddsEachPluginOnce)
{
	// The suite set-up has registered everything already, so these calls repeat it and must add
	// nothing.
	registerDataModelFilePlugins();
	registerAnnotationAndItemFilePlugins();
	// Each plug-in adds at most 1, because the casts are joined into one boolean. The total of 4
	// therefore means one for each of the four classes unless one is doubled and another missing.
	int count = 0;
	for (const auto& plugin : QuorvaneFile::plugins())
		count += dynamic_cast<KeypointSetQuorvaneFilePlugin*>(plugin.get()) ||
		         dynamic_cast<BoundingBoxSetQuorvaneFilePlugin*>(plugin.get()) || dynamic_cast<DataItemQuorvaneFilePlugin*>(plugin.get()) ||
		         dynamic_cast<TensorSetQuorvaneFilePlugin*>(plugin.get());
	EXPECT_EQ(count, 4);
	KeypointSet set;
	// Asks the registry instead of a plug-in object, which shows that the registered plug-in is
	// found for a keypoint set.
	EXPECT_EQ(QuorvaneFile::saveType(&set), 662607u);
}
