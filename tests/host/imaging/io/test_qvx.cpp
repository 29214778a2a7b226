/*
 * Checks the byte-level writer and reader, the native data file built on them, and the IO
 * algorithms that choose a reader or writer by extension. Helpers build image sets, save them to
 * memory or disk, load them back and compare; other tests cut files, overwrite single fields at
 * computed offsets or swap block plug-ins. Plug-ins and one component type go into registries
 * shared by the whole process, so guard objects take them out again when a test ends, also after a
 * failed assertion. Several tests count on a header of 16 bytes and a block name of one byte, so a
 * change of the file layout means new offsets there.
 */
#include "host/files/Filesystem.h"
#include "host/core/Log.h"
#include "host/core/Random.h"
#include "host/imaging/DataComponentFactory.h"
#include "host/imaging/DatasetLicenseComponent.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/io/ByteReader.h"
#include "host/imaging/io/ByteWriter.h"
#include "host/imaging/io/IoAlgorithmRegistry.h"
#include "host/imaging/io/QuorvaneFile.h"
#include "host/imaging/io/QuorvaneFileIoAlgorithm.h"

#include "host/imaging/ImageIoTestUtils.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>

using namespace Quorvane;
using namespace Quorvane::TestUtils;

namespace
{
	/// Never saved.
	class ScratchComponent : public TemporaryDataComponent
	{
	public:
		std::string id() const override { return "ScratchComponent"; }
		// A fresh object will do as a clone, since there is no state to copy.
		std::unique_ptr<DataComponentBase> clone() const override { return std::make_unique<ScratchComponent>(); }
		bool assign(const DataComponentBase&) override { return false; }
	};

	/// Saved, but no factory knows it: skipped with a warning when loading.
	class UnregisteredComponent : public DataComponent<UnregisteredComponent>
	{
	public:
		// The file stores this id with the component, and the loader's warning quotes it.
		// Registering the id with DataComponentFactory would break the test that waits for that
		// warning.
		std::string id() const override { return "UnregisteredTestComponent"; }
	};

	// Builds the same values at each call, so a test can compare a loaded component with a newly
	// made one instead of keeping the original.
	DatasetLicenseComponent licenseComponent()
	{
		DatasetLicenseComponent::DatasetInfo info;
		info.name = "Phantoms";
		info.authors = "A. Author, B. Author";
		info.license = "CC-BY 4.0";
		info.attributionRequired = true;
		return DatasetLicenseComponent({info});
	}

	// Turns by `angle` radians about the axis (1, 2, 3), then moves by `t`, as the right factor of
	// the product acts first. AngleAxis needs a unit axis, hence normalized(). The result can be
	// inverted for any angle, which the file demands of a frame's matrix.
	Eigen::Matrix4d placement(double angle, const Eigen::Vector3d& t)
	{
		Eigen::Affine3d a = Eigen::Translation3d(t) * Eigen::AngleAxisd(angle, Eigen::Vector3d(1, 2, 3).normalized());
		return a.matrix();
	}

	/// Image sets covering every pixel type, 2-D and 3-D frames, channels, several frames, intensity mapping,
	/// placement, modality, selection, a tracked set, and saved and temporary components.
	std::vector<std::unique_ptr<SharedImageSet>> sampleSets()
	{
		std::vector<std::unique_ptr<SharedImageSet>> sets;
		const PixelType types[] = {PixelType::Byte, PixelType::UByte, PixelType::Short,  PixelType::UShort, PixelType::Int,
		                           PixelType::UInt, PixelType::Float, PixelType::Double, PixelType::HFloat};
		// Runs on over both loops, from 0 to 17, so that no two frames share a pattern, spacing or
		// placement.
		int seed = 0;
		for (PixelType t : types)
		{
			auto set = std::make_unique<SharedImageSet>();
			set->setName("set " + pixelTypeName(t));
			for (int f = 0; f < 2; ++f)
			{
				// Frame 0 is flat and frame 1 has six slices. The channels go round from 1 to 4:
				// the first type gets 1 and 2, the second 3 and 4, the third 1 and 2 again.
				auto img = patternImage(t, f == 0 ? Eigen::Vector3i(5, 4, 1) : Eigen::Vector3i(3, 4, 6), 1 + (seed % 4), seed);
				ImageDescriptor d = img->descriptor();
				d.spacing = Eigen::Vector3d(0.5, 0.7, 1.3 + seed);
				d.shift = -12.5;
				d.scale = 0.25;
				d.isMetric = seed % 2 == 0;
				img->setDescriptor(d);
				img->setMatrix(placement(0.1 * seed, Eigen::Vector3d(seed, -2.5, 7)));
				set->add(img);
				++seed;
			}
			// The seed has moved past both frames here, so the first set gets modality 2 and the
			// second 4. The remainder keeps the number within 0 to 10, since the loader refuses a
			// modality it does not know.
			set->setModality(static_cast<Data::Modality>(seed % 11));
			// Set after the modality of the whole set, so that frame 1 ends with this one whatever
			// the call above does to the frames.
			set->get(1)->setModality(Data::LABEL);
			set->selection().setSelected(1, true);
			set->setFocus(1);
			sets.push_back(std::move(set));
		}
		// The first set holds one component that is saved and one that is not, so a comparison has
		// to tell them apart.
		sets.front()->components().add(std::make_unique<DatasetLicenseComponent>(licenseComponent()));
		sets.front()->components().add(std::make_unique<ScratchComponent>());

		auto tracked = std::make_unique<TrackedSharedImageSet>(patternImage(PixelType::UShort, {8, 8, 1}, 1, 99));
		tracked->setName("tracked");
		tracked->setUseTracking(true);
		sets.push_back(std::move(tracked));
		sets.push_back(std::make_unique<SharedImageSet>()); // no frames at all
		return sets;
	}

	// The list gets plain pointers while the unique_ptrs go on owning the sets, so `sets` must
	// outlive the list and whatever saves from it.
	DataList listOf(const std::vector<std::unique_ptr<SharedImageSet>>& sets)
	{
		DataList list;
		for (const auto& s : sets)
			list.add(s.get());
		return list;
	}

	// Compares what was loaded with what was saved, in order. A failed ASSERT leaves this helper
	// but not the test that called it, so one broken set can be followed by further failures
	// there.
	void expectSameSets(const std::vector<std::unique_ptr<SharedImageSet>>& expected, const OwningDataList& loaded)
	{
		ASSERT_EQ(loaded.size(), int(expected.size()));
		for (int i = 0; i < loaded.size(); ++i)
		{
			SCOPED_TRACE(expected[size_t(i)]->name());
			const auto& e = *expected[size_t(i)];
			auto* s = dynamic_cast<SharedImageSet*>(loaded.get(i));
			ASSERT_NE(s, nullptr);
			// The cast above also accepts a TrackedSharedImageSet, so the exact types are compared
			// to catch a set that came back as its base class or the other way round.
			EXPECT_EQ(typeid(*s), typeid(e));
			EXPECT_EQ(s->name(), e.name());
			EXPECT_EQ(s->modality(), e.modality());
			EXPECT_EQ(s->selection().indices(), e.selection().indices());
			EXPECT_EQ(s->selection().focus(), e.selection().focus());
			expectSameFrames(e, *s);
			if (auto* t = dynamic_cast<TrackedSharedImageSet*>(s))
			{
				EXPECT_EQ(t->useTracking(), dynamic_cast<const TrackedSharedImageSet&>(e).useTracking());
			}

			// Saved components come back equal; temporary ones are not written.
			std::vector<const DataComponentBase*> saved;
			// Collects what the file should hold, leaving temporary components out. The count is
			// compared before the lookup by id, so a component that came back without having been
			// saved is noticed too.
			for (auto* c : e.components().components())
				if (!c->isTemporary())
					saved.push_back(c);
			ASSERT_EQ(s->components().size(), saved.size());
			for (const auto* c : saved)
			{
				const auto* back = s->components().getById(c->id());
				ASSERT_NE(back, nullptr) << c->id();
				EXPECT_TRUE(back->equals(*c)) << c->id();
			}
		}
	}

	// A failed save is recorded as a test failure but does not stop the test, so the caller goes
	// on with whatever the buffer holds.
	std::vector<uint8_t> saveToBytes(const DataList& list, int compression = 0)
	{
		std::vector<uint8_t> bytes;
		QuorvaneFile file(bytes);
		file.setCompressionOptions(compression);
		EXPECT_TRUE(file.save(list)) << file.lastError();
		return bytes;
	}

	// Takes the bytes by value: QuorvaneFile works on a buffer it may write to, and the caller's
	// bytes have to stay as they are for the next corruption. `error` is filled after a successful
	// load as well.
	std::optional<OwningDataList> loadFromBytes(std::vector<uint8_t> bytes, std::string* error = nullptr)
	{
		QuorvaneFile file(bytes);
		auto result = file.load();
		if (error)
			*error = file.lastError();
		return result;
	}

	/// Data of a test plug-in that nests a whole native data file, as container data does.
	class Bundle : public Data
	{
	public:
		std::string note;
		Eigen::Matrix3f transform = Eigen::Matrix3f::Identity();
		// Owned here, and written as a complete file of their own inside the block.
		std::vector<std::unique_ptr<SharedImageSet>> parts;
	};

	// The payload is the note, the matrix and then the nested file up to the end of the block.
	// save and load must keep this order, and DeeplyNestedFilesAreRefused writes the same layout
	// by hand.
	class BundlePlugin : public QuorvaneFilePlugin
	{
	public:
		// Must differ from 0, which saveType returns for data that the plug-in does not take.
		static constexpr uint32_t Type = 424242;
		std::unique_ptr<Data> loadInstance(uint32_t blockType, uint32_t) const override
		{
			return blockType == Type ? std::make_unique<Bundle>() : nullptr;
		}
		uint32_t saveType(const Data* data) const override { return dynamic_cast<const Bundle*>(data) ? Type : 0; }
		bool save(Data* data, ByteWriter& out, Progress*) override
		{
			auto* b = dynamic_cast<Bundle*>(data);
			out.writeString(b->note);
			out.writeMatrix(b->transform);
			std::vector<char> nested;
			QuorvaneFile file(nested);
			// The nested file is compressed whatever the outer file uses, so the two settings are
			// seen to be independent.
			file.setCompressionOptions(QuorvaneFile::CompressionZstd);
			DataList list;
			for (auto& p : b->parts)
				list.add(p.get());
			if (!file.save(list))
				return false;
			// Written without a length of its own, because load takes all that remains of the
			// block. A field added after it would be read as part of the nested file.
			out.writeBytes(nested.data(), nested.size());
			return true;
		}
		bool load(uint32_t, Data* data, ByteReader& in, Progress*) override
		{
			auto* b = dynamic_cast<Bundle*>(data);
			b->note = in.readString();
			b->transform = in.readMatrix<Eigen::Matrix3f>();
			// Counts on `in` ending where this block ends; otherwise the blocks behind it would be
			// swallowed too.
			const ByteBufferView rest = in.readBytes(in.remaining());
			std::vector<char> nested(rest.data, rest.data + rest.size);
			// This call is the recursion that a file within a file sets off. When an inner level
			// fails, false is passed up through every level around it, which is how a refusal deep
			// inside reaches the outermost load.
			auto loaded = QuorvaneFile(nested).load();
			if (!loaded)
				return false;
			// Moves the image sets out of the loaded list, which would otherwise destroy them on
			// return. Data of other types in the nested file is not kept.
			for (auto& s : loaded->extractAllOfType<SharedImageSet>())
				b->parts.push_back(std::move(s));
			return true;
		}
	};

	/// Sets of random pixels (every bit pattern, NaNs among the floats) from a seeded generator: several frames and
	/// pixel types, intensity mapping, frame times, a tracked set and a saved component.
	std::vector<std::unique_ptr<SharedImageSet>> randomSets(uint64_t seed)
	{
		Random::Generator random(seed);
		std::vector<std::unique_ptr<SharedImageSet>> sets;
		const std::pair<PixelType, Eigen::Vector3i> frames[] = {{PixelType::Float, {37, 23, 5}},
		                                                        {PixelType::Short, {64, 50, 3}},
		                                                        {PixelType::UByte, {31, 17, 1}},
		                                                        {PixelType::Double, {9, 8, 7}}};
		for (const auto& [type, dims] : frames)
		{
			auto set = std::make_unique<SharedImageSet>();
			set->setName("random " + pixelTypeName(type));
			for (int f = 0; f < 2; ++f)
			{
				ImageDescriptor d(type, dims, 1 + f);
				// The lower bounds matter: a spacing of 0 would be refused when saving, so the
				// values are drawn from 0.1 upwards.
				d.spacing =
				    Eigen::Vector3d(random.getUniformReal(0.1, 2.0), random.getUniformReal(0.1, 2.0), random.getUniformReal(0.1, 2.0));
				d.shift = random.getUniformReal(-100.0, 100.0);
				d.scale = random.getUniformReal(0.5, 4.0);
				auto img = std::make_shared<SharedImage>(d);
				auto* bytes = static_cast<uint8_t*>(img->mem()->data());
				// Fills the memory byte by byte whatever the pixel type, which is what makes NaNs
				// and other odd patterns turn up among the floating-point pixels.
				for (uint64_t i = 0; i < img->mem()->byteSize(); ++i)
					bytes[i] = random.getUniformInteger<uint8_t>(0, 255);
				img->setMatrix(placement(random.getUniformReal(0.0, 3.0), Eigen::Vector3d(random.getUniformReal(-50.0, 50.0), 1, 2)));
				set->add(img);
			}
			sets.push_back(std::move(set));
		}
		// Both frames of this set get a time and the other sets get none, so files with and
		// without frame times lie side by side in one list.
		sets[1]->setTimestamp(1.5, 0);
		sets[1]->setTimestamp(4.0, 1);
		sets[2]->components().add(std::make_unique<DatasetLicenseComponent>(licenseComponent()));
		auto tracked = std::make_unique<TrackedSharedImageSet>(patternImage(PixelType::UShort, {8, 8, 2}, 1, int(seed % 100)));
		tracked->setName("tracked");
		tracked->setUseTracking(true);
		sets.push_back(std::move(tracked));
		return sets;
	}

	/// Keeps what a streaming writer passes on, and every call, so that a test sees bytes go out before the end.
	class RecordingSink : public ByteSink
	{
	public:
		// Keeps the size of each call beside the bytes, so a test can tell one large write from
		// many small ones.
		void write(const uint8_t* data, size_t size) override
		{
			bytes.insert(bytes.end(), data, data + size);
			writes.push_back(size);
		}
		// Patches bytes received earlier; the offset counts from the first byte ever written. The
		// range must lie within what has arrived, as the vector does not grow here.
		void overwrite(uint64_t offset, const uint8_t* data, size_t size) override
		{
			std::memcpy(bytes.data() + offset, data, size);
			++overwrites;
		}
		std::vector<uint8_t> bytes;
		std::vector<size_t> writes;
		int overwrites = 0;
	};

	/// Fails the save after writing part of its block: what a full disk does halfway through a large file.
	class FailingPlugin : public QuorvaneFilePlugin
	{
	public:
		std::unique_ptr<Data> loadInstance(uint32_t, uint32_t) const override { return nullptr; }
		uint32_t saveType(const Data* data) const override { return dynamic_cast<const Bundle*>(data) ? 31337 : 0; }
		bool load(uint32_t, Data*, ByteReader&, Progress*) override { return false; }
		bool save(Data*, ByteWriter& out, Progress*) override
		{
			// 3 MiB, or 3145728 bytes, so that much of the block can have left for the disk before
			// false is returned.
			const std::vector<uint8_t> half(size_t(3) << 20, 7);
			out.writeBytes(half.data(), half.size());
			return false;
		}
	};

	/// Registers a plug-in for the life of a test.
	struct ScopedPlugin
	{
		// The plug-in list belongs to the class QuorvaneFile, not to one file object, so a plug-in
		// left behind would change how later tests save and load. The destructor takes it out by
		// its address, also when an ASSERT ends the test early.
		explicit ScopedPlugin(std::shared_ptr<QuorvaneFilePlugin> p)
		    : plugin(std::move(p))
		{
			QuorvaneFile::addPlugin(plugin);
		}
		~ScopedPlugin() { QuorvaneFile::removePlugin(plugin.get()); }
		std::shared_ptr<QuorvaneFilePlugin> plugin;
	};
} // namespace

// ---- ByteWriter / ByteReader ------------------------------------------------------------------------------------

TEST(ByteReaderWriter, RoundTripsEveryKindOfValue)
{
	// Covers the awkward shapes of a property tree: an empty word in a list, an attribute, a child
	// without a name and a grandchild below it.
	Properties props("root");
	props.setParam("int", 42);
	props.setParam("vec", Eigen::Vector3d(1.5, -2, 3), Eigen::Vector3d::Zero().eval());
	props.setParam("words", std::vector<std::string>{"a b", "", "c"});
	props.setParamAttribute("int", "min", "0");
	props.addSubProperties("child")->setParam("x", std::string("y"));
	props.addSubProperties("")->addSubProperties("grandchild");

	Eigen::MatrixXd dynamic(2, 3);
	dynamic << 1, 2, 3, 4, 5, 6;
	const Eigen::Matrix4d fixed = placement(0.3, {1, 2, 3});

	ByteWriter w;
	w.write<int8_t>(-5);
	w.write<uint64_t>(std::numeric_limits<uint64_t>::max());
	w.write<double>(-0.0);
	w.write<bool>(true);
	w.write(Data::LABEL);
	w.writeString("näme");
	w.writeString("");
	w.writeBlob(std::vector<uint8_t>{1, 2, 3});
	w.writeVector(std::vector<float>{1.f, -2.f});
	w.writeMatrix(fixed);
	w.writeMatrix(dynamic);
	w.writeProperties(props);
	// beginSection keeps room for the length and returns a mark; endSection fills the length in.
	// Whatever is written between the two calls is the content of the section.
	const size_t section = w.beginSection();
	w.write<int32_t>(7);
	w.endSection(section);
	w.writeBytes("xyz", 3);

	// The format stores no types, so the reads below have to follow the writes above in order and
	// in type.
	ByteReader r(w.bytes());
	EXPECT_EQ(r.read<int8_t>(), -5);
	EXPECT_EQ(r.read<uint64_t>(), std::numeric_limits<uint64_t>::max());
	const double negZero = r.read<double>();
	// -0.0 == 0.0 is true, so the comparison alone would not notice a lost sign.
	EXPECT_TRUE(negZero == 0.0 && std::signbit(negZero));
	EXPECT_TRUE(r.read<bool>());
	EXPECT_EQ(r.read<Data::Modality>(), Data::LABEL);
	EXPECT_EQ(r.readString(), "näme");
	EXPECT_EQ(r.readString(), "");
	EXPECT_EQ(r.readBlob(), (std::vector<uint8_t>{1, 2, 3}));
	EXPECT_EQ(r.readVector<float>(), (std::vector<float>{1.f, -2.f}));
	EXPECT_EQ(r.readMatrix<Eigen::Matrix4d>(), fixed);
	EXPECT_EQ(r.readMatrix<Eigen::MatrixXd>(), dynamic);
	EXPECT_EQ(r.readProperties(), props);
	ByteReader sec = r.readSection();
	// The length covers the content alone: four bytes for the int32, without the length field. `r`
	// itself already stands behind the section, as the read of "xyz" shows.
	EXPECT_EQ(sec.size(), 4u);
	EXPECT_EQ(sec.read<int32_t>(), 7);
	const ByteBufferView tail = r.readBytes(3);
	EXPECT_EQ(std::string(reinterpret_cast<const char*>(tail.data), tail.size), "xyz");
	EXPECT_TRUE(r.atEnd());
}

TEST(ByteReaderWriter, RefusesLengthsBeyondTheData)
{
	// Each case writes a few bytes and reads them with a call that must throw, not allocate.
	struct Case
	{
		const char* name;
		std::function<void(ByteWriter&)> write;
		std::function<void(ByteReader&)> read;
	};
	// Also used as huge - 3, that is 2^64 - 4. Added to the 8 bytes of the length field already
	// read, this wraps round to 4, so a check that adds position and length would let it pass.
	const uint64_t huge = std::numeric_limits<uint64_t>::max();
	const std::vector<Case> cases = {
	    {"number past the end", [](ByteWriter& w) { w.write<uint16_t>(1); }, [](ByteReader& r) { r.read<uint32_t>(); }},
	    {"text longer than the rest",
	     [](ByteWriter& w)
	     {
		     // Claims 4294967295 bytes of text where two follow.
		     w.write<uint32_t>(0xffffffffu);
		     w.writeBytes("ab", 2);
	     },
	     [](ByteReader& r) { r.readString(); }},
	    {"blob of 2^64-1 bytes", [&](ByteWriter& w) { w.write<uint64_t>(huge); }, [](ByteReader& r) { r.readBlob(); }},
	    {"vector whose byte size overflows",
	     [](ByteWriter& w)
	     {
		     // 2^62 doubles of 8 bytes make 2^65 bytes, which is 0 in 64 bits. A check of the
		     // product against the remaining bytes would pass, so the count itself has to be
		     // checked.
		     w.write<uint64_t>(uint64_t(1) << 62);
		     w.write<double>(1);
	     },
	     [](ByteReader& r) { r.readVector<double>(); }},
	    {"dynamic matrix of 2^32-1 squared",
	     [](ByteWriter& w)
	     {
		     w.write<uint32_t>(0xffffffffu);
		     w.write<uint32_t>(0xffffffffu);
	     },
	     [](ByteReader& r) { r.readMatrix<Eigen::MatrixXd>(); }},
	    {"fixed matrix of the wrong shape", [](ByteWriter& w) { w.writeMatrix(Eigen::Matrix3d::Identity()); },
	     [](ByteReader& r) { r.readMatrix<Eigen::Matrix4d>(); }},
	    {"count of items that cannot fit",
	     [](ByteWriter& w)
	     {
		     // 1000 items of at least 4 bytes need 4000 bytes and ten are there. readCount is told
		     // the smallest size of an item so that it can refuse before anything is reserved.
		     w.write<uint64_t>(1000);
		     w.writeBytes("0123456789", 10);
	     },
	     [](ByteReader& r) { r.readCount(4); }},
	    {"section longer than the rest", [&](ByteWriter& w) { w.write<uint64_t>(huge - 3); }, [](ByteReader& r) { r.readSection(); }},
	    {"properties with 2^32-1 children",
	     [](ByteWriter& w)
	     {
		     w.writeString("p");
		     w.write<uint32_t>(0);
		     w.write<uint32_t>(0xffffffffu);
	     },
	     [](ByteReader& r) { r.readProperties(); }},
	    {"properties nested without end",
	     [](ByteWriter& w)
	     {
		     // Each round writes an empty name, no parameters and one child, 12 bytes in all, so
		     // 1000 levels nest in 12000 bytes.
		     for (int i = 0; i < 1000; ++i)
		     {
			     w.writeString("");
			     w.write<uint32_t>(0);
			     w.write<uint32_t>(1);
		     }
		     // Zeros read as nodes without name, parameters or children. The innermost child
		     // therefore finds its data, and what has to stop the reader is the depth, not the end
		     // of the bytes.
		     w.writeBytes(std::vector<uint8_t>(12000, 0).data(), 12000);
	     },
	     [](ByteReader& r) { r.readProperties(); }},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		ByteWriter w;
		c.write(w);
		ByteReader r(w.bytes());
		// Any other exception fails the case too, such as the std::bad_alloc of an attempt to
		// reserve the claimed size.
		EXPECT_THROW(c.read(r), ByteReader::Error);
	}
}

TEST(ByteReaderWriter, AStreamingWriterPassesBytesOnAndPatchesWhatItPassedOn)
{
	// Small values through a buffer of 64 bytes, a large run straight through, sections patched in the buffer and,
	// once passed on, in the sink: the bytes are those of the in-memory writer.
	const std::vector<uint8_t> large(1000, 0x5a);
	// The number takes bytes 0 to 3, the outer length 4 to 11, the text 12 to 25, the inner length
	// 26 to 33 and the double 34 to 41. The inner section thus closes at byte 42, within a buffer
	// of 64; the large run then pushes everything out before the outer section closes. The total
	// is 42 + 1000 + 80 = 1122 bytes.
	auto writeAll = [&](ByteWriter& w)
	{
		w.write<uint32_t>(7);
		const size_t outer = w.beginSection();
		w.writeString("inner text");
		const size_t inner = w.beginSection();
		w.write<double>(2.5);
		w.endSection(inner);
		w.writeBytes(large.data(), large.size());
		for (int i = 0; i < 40; ++i)
			w.write<uint16_t>(uint16_t(i));
		w.endSection(outer);
		// Without this the last small values could still be in the buffer, and the sink would hold
		// less than the in-memory writer.
		w.flush();
	};
	ByteWriter memory;
	writeAll(memory);
	RecordingSink sink;
	ByteWriter streaming(sink, 64);
	writeAll(streaming);
	EXPECT_EQ(sink.bytes, memory.bytes());
	EXPECT_EQ(streaming.size(), memory.size());
	EXPECT_GT(sink.writes.size(), 2u);
	EXPECT_NE(std::find(sink.writes.begin(), sink.writes.end(), large.size()), sink.writes.end()); // passed on whole
	EXPECT_EQ(sink.overwrites, 1); // the outer length; the inner one was still in the buffer
	// A streaming writer no longer has the bytes it passed on, so asking for them is an error
	// rather than a partial answer.
	EXPECT_THROW(streaming.bytes(), std::logic_error);

	// Lengths measured by a first pass are written ahead, so a sink that cannot go back gets them; a second pass that
	// comes out otherwise is refused.
	CountingSink counted;
	// The first pass: the sink counts bytes while the writer notes the length of each section.
	ByteWriter measure(counted, 64);
	writeAll(measure);
	EXPECT_EQ(counted.size(), memory.size());
	EXPECT_EQ(measure.sectionLengths().size(), 2u);
	struct ForwardOnly : RecordingSink
	{
		// Throws so that a writer which still tries to patch a length after the fact fails the
		// test.
		void overwrite(uint64_t, const uint8_t*, size_t) override { throw std::logic_error("cannot go back"); }
	} forward;
	ByteWriter preset(forward, 64);
	// Has to come before the first section. The lengths are handed out in the order in which
	// sections begin, so the second pass must open the same sections in the same order: here the
	// outer one with 1122 - 12 = 1110 bytes, then the inner one with 8.
	preset.presetSectionLengths(measure.sectionLengths());
	writeAll(preset);
	EXPECT_TRUE(preset.allPresetSectionsWritten());
	EXPECT_EQ(forward.bytes, memory.bytes());

	ForwardOnly other;
	ByteWriter wrong(other, 64);
	wrong.presetSectionLengths(measure.sectionLengths());
	// Takes the first measured length, that of the outer section, but writes a single byte, so the
	// mismatch comes out at endSection. The length already stands in the output by then, which is
	// why it cannot be corrected.
	const size_t s = wrong.beginSection();
	wrong.write<uint8_t>(1);
	try
	{
		wrong.endSection(s);
		ADD_FAILURE() << "a section of another length was taken";
	}
	catch (const std::runtime_error& e)
	{
		EXPECT_STREQ(
		    e.what(),
		    ("a section came out 1 bytes long where " + std::to_string(measure.sectionLengths()[0]) + " were measured before").c_str());
	}
}

TEST(ByteReaderWriter, AReaderOverASourceReadsWhatTheBytesHold)
{
	// The values of RoundTripsEveryKindOfValue and a large run, read from memory and through a source in pieces:
	// the same values, the same refusals at the same places.
	class Source : public ByteSource
	{
	public:
		explicit Source(std::vector<uint8_t> b)
		    : bytes(std::move(b))
		{
		}
		uint64_t size() const override { return bytes.size(); }
		void read(uint64_t offset, void* out, size_t n) override
		{
			ASSERT_LE(offset + n, bytes.size());
			std::memcpy(out, bytes.data() + offset, n);
			// Counts calls, not bytes, so that the end of the test can tell buffered reads from
			// one read per value.
			++reads;
		}
		std::vector<uint8_t> bytes;
		int reads = 0;
	};
	// Large enough to be worth a read of its own; the values repeat after 256 bytes.
	std::vector<uint8_t> large(200000);
	for (size_t i = 0; i < large.size(); ++i)
		large[i] = uint8_t(i * 7);
	ByteWriter w;
	w.writeString("first");
	w.write<uint64_t>(123456789);
	w.writeBlob(large);
	w.writeVector(std::vector<int32_t>{1, -2, 3});
	const size_t section = w.beginSection();
	w.writeString("in the section");
	w.endSection(section);
	w.write<uint32_t>(99);
	const std::vector<uint8_t> bytes = w.takeBytes();

	auto source = std::make_shared<Source>(bytes);
	// The same checks run over memory first and over the source second, so any difference between
	// the two shows up as a failure of one pass.
	for (ByteReader r : {ByteReader(bytes), ByteReader(source)})
	{
		EXPECT_EQ(r.size(), bytes.size());
		EXPECT_EQ(r.readString(), "first");
		EXPECT_EQ(r.read<uint64_t>(), 123456789u);
		// Reads the length of the blob by hand, then the bytes straight into the caller's memory.
		// readBlob would do both steps, but this covers the path for large runs that have a
		// destination already.
		const uint64_t n = r.read<uint64_t>();
		ASSERT_EQ(n, large.size());
		std::vector<uint8_t> back(n);
		r.readBytes(back.data(), n);
		EXPECT_EQ(back, large);
		EXPECT_EQ(r.readVector<int32_t>(), (std::vector<int32_t>{1, -2, 3}));
		ByteReader sec = r.readSection();
		EXPECT_EQ(sec.readString(), "in the section");
		EXPECT_TRUE(sec.atEnd());
		// Looks at the remaining bytes without moving on: the next line but one still reads the
		// same four bytes as a number.
		const ByteBufferView rest = r.rest();
		ASSERT_EQ(rest.size, 4u);
		EXPECT_EQ(r.read<uint32_t>(), 99u);
		EXPECT_TRUE(r.atEnd());
		try
		{
			r.read<uint8_t>();
			ADD_FAILURE() << "read past the end";
		}
		catch (const ByteReader::Error& e)
		{
			// The position is part of the message. The bytes written add up to 9 + 8 + 200008 + 20
			// + 26 + 4 = 200075, so both numbers at the end are 200075.
			EXPECT_EQ(std::string(e.what()), "1 bytes requested but only 0 left (at byte " + std::to_string(bytes.size()) + " of " +
			                                     std::to_string(bytes.size()) + ")");
		}
	}
	// Small values come through a window; the large run in one read of its own.
	EXPECT_LT(source->reads, 6);
}

// ---- native data file ---------------------------------------------------------------------------------------------

TEST(QuorvaneFile, FilesOfEarlierWritersReadAndPlainOnesAreWrittenByteForByteAgain)
{
	// phantom.qvx and phantom-zstd.qvx were written from examples/phantom.mha by the writer that built each file
	// whole in memory (qvhost convert, with --compress for the second; see fixtures/README.md).
	const std::string fixtures = std::string(QUORVANE_SOURCE_DIR) + "/tests/host/imaging/io/fixtures/";
	// Both files must give the same frames as each other and as the MetaImage they were made from,
	// which separates a fault in reading one form from a fault in the test data.
	std::string error;
	auto plain = QuorvaneFile::loadFile(fixtures + "phantom.qvx", &error);
	ASSERT_TRUE(plain) << error;
	auto packed = QuorvaneFile::loadFile(fixtures + "phantom-zstd.qvx", &error);
	ASSERT_TRUE(packed) << error;
	ASSERT_EQ(plain->size(), 1);
	ASSERT_EQ(packed->size(), 1);
	auto* set = dynamic_cast<SharedImageSet*>(plain->get(0));
	ASSERT_NE(set, nullptr);
	expectSameFrames(*set, *dynamic_cast<SharedImageSet*>(packed->get(0)));
	const auto phantom = IoAlgorithmRegistry::instance().load(std::string(QUORVANE_SOURCE_DIR) + "/examples/phantom.mha");
	ASSERT_TRUE(phantom);
	expectSameFrames(*dynamic_cast<SharedImageSet*>(phantom->get(0)), *set);

	TempFolder dir;
	ASSERT_TRUE(QuorvaneFile::saveFile(dir / "again.qvx", {set}, 0, &error)) << error;
	// Pins the layout of a plain file to the byte, so any change in what the writer puts out for a
	// simple set fails here. The compressed file is compared by its frames alone.
	EXPECT_EQ(Filesystem::File::readBytes(dir / "again.qvx"), Filesystem::File::readBytes(fixtures + "phantom.qvx"));
}

TEST(QuorvaneFile, RandomSetsRoundTripBitForBitOnDiskAndInMemory)
{
	TempFolder dir;
	for (uint64_t seed : {1u, 2u, 3u})
	{
		SCOPED_TRACE(seed);
		const auto sets = randomSets(seed);
		for (int compression : {0, QuorvaneFile::CompressionZstd})
		{
			SCOPED_TRACE(compression);
			const std::string path = dir / "random.qvx";
			std::string error;
			ASSERT_TRUE(QuorvaneFile::saveFile(path, listOf(sets), compression, &error)) << error;
			// The read gives an optional, which is compared whole with the bytes made in memory: a
			// file that could not be read counts as different.
			const auto onDisk = Filesystem::File::readBytes(path);
			// The file streamed to disk holds the bytes of the one made in memory.
			EXPECT_EQ(onDisk, saveToBytes(listOf(sets), compression));
			auto loaded = QuorvaneFile::loadFile(path, &error);
			ASSERT_TRUE(loaded) << error;
			expectSameSets(sets, *loaded);
			for (int i = 0; i < loaded->size(); ++i)
			{
				const auto* s = dynamic_cast<SharedImageSet*>(loaded->get(i));
				// Asked first, because the loop below compares nothing for a set without times,
				// and lost times would then go unnoticed.
				ASSERT_EQ(s->hasTimestamps(), sets[size_t(i)]->hasTimestamps());
				for (int f = 0; s->hasTimestamps() && f < s->size(); ++f)
					EXPECT_EQ(s->timestamp(f), sets[size_t(i)]->timestamp(f));
			}
			// Read from disk and from memory alike.
			auto fromMemory = loadFromBytes(*onDisk);
			ASSERT_TRUE(fromMemory);
			expectSameSets(sets, *fromMemory);
		}
	}
}

TEST(QuorvaneFile, AFileReadFromDiskFailsAsTheSameBytesInMemory)
{
	// Every cut of a file and a few corruptions: refused with the same reason, or read alike, from disk and memory.
	TempFolder dir;
	// Kept tiny, since its bytes are cut and altered many times and each variant goes through a
	// file on disk.
	SharedImageSet set(patternImage(PixelType::Short, {3, 2, 2}, 2, 1));
	set.components().add(std::make_unique<DatasetLicenseComponent>(licenseComponent()));
	Log::ScopedCapture log;
	for (int compression : {0, QuorvaneFile::CompressionZstd})
	{
		const auto full = saveToBytes({&set}, compression);
		std::vector<std::vector<uint8_t>> variants;
		// Cuts after 0, 3, 6 and so on bytes; the full length is left out, as it would be no cut.
		for (size_t n = 0; n < full.size(); n += 3)
			variants.emplace_back(full.begin(), full.begin() + long(n));
		// Starts behind the 16 bytes of the header, so the altered bytes lie in the body, and
		// flips all eight bits of one byte in every eleventh place.
		for (size_t i = 16; i < full.size(); i += 11)
		{
			variants.push_back(full);
			variants.back()[i] ^= 0xff;
		}
		for (const auto& bytes : variants)
		{
			const std::string path = dir / "variant.qvx";
			// The stream is a temporary, so the file is written out and closed at the end of this
			// statement, before the reader below opens it.
			std::ofstream(path, std::ios::binary | std::ios::trunc)
			    .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
			QuorvaneFile disk(path);
			std::vector<uint8_t> copy = bytes;
			QuorvaneFile memory(copy);
			const auto a = disk.load(), b = memory.load();
			ASSERT_EQ(a.has_value(), b.has_value()) << disk.lastReason() << " / " << memory.lastReason();
			// Compares the bare reason. The full error text also says where the data came from and
			// would differ between disk and memory.
			EXPECT_EQ(disk.lastReason(), memory.lastReason());
			if (a)
			{
				EXPECT_EQ(a->size(), b->size());
			}
		}
	}
}

TEST(QuorvaneFile, AFailureHalfwayThroughTheWriteLeavesThePreviousFile)
{
	// Blocks go out as they are written: a plug-in that fails after megabytes of its block must still leave the
	// previous file as it was, and nothing beside it.
	SharedImageSet set(patternImage(PixelType::Float, {256, 256, 16}, 1, 3));
	// The pixels are 256 * 256 * 16 floats, 4 MiB in all. The good set comes first in the list, so
	// by the time the plug-in fails the writer has dealt with those and a further 3 MiB.
	Log::ScopedCapture log;
	TempFolder dir;
	const std::string path = dir / "kept.qvx";
	ASSERT_TRUE(QuorvaneFile::saveFile(path, {&set}));
	const auto before = Filesystem::File::readBytes(path);
	ScopedPlugin failing(std::make_shared<FailingPlugin>());
	Bundle bundle;
	bundle.setName("fails");
	for (int compression : {0, QuorvaneFile::CompressionZstd})
	{
		std::string error;
		EXPECT_FALSE(QuorvaneFile::saveFile(path, {&set, &bundle}, compression, &error));
		EXPECT_NE(error.find("the block plug-in could not write 'fails'"), std::string::npos) << error;
		EXPECT_EQ(Filesystem::File::readBytes(path), before);
		EXPECT_EQ(Filesystem::Directory::scan(dir.path()).size(), 1u); // no temporary file left behind
	}
}

TEST(QuorvaneFile, ImageSetsRoundTripBitForBitPlainAndCompressed)
{
	Log::ScopedCapture log;
	TempFolder dir;
	const auto sets = sampleSets();
	// Added outside sampleSets because the other tests compare all saved components, and this one
	// does not come back.
	sets.front()->components().add(std::make_unique<UnregisteredComponent>());
	for (int compression : {0, QuorvaneFile::CompressionZstd})
	{
		SCOPED_TRACE(compression);
		const std::string path = dir / ("sets" + std::to_string(compression) + ".qvx");
		std::string error;
		ASSERT_TRUE(QuorvaneFile::saveFile(path, listOf(sets), compression, &error)) << error;
		auto loaded = QuorvaneFile::loadFile(path, &error);
		ASSERT_TRUE(loaded) << error;

		// The unknown component is dropped with a warning; everything else comes back.
		sets.front()->components().erase<UnregisteredComponent>();
		expectSameSets(sets, *loaded);
		// Put back for the second pass, which has to meet the unknown component again.
		sets.front()->components().add(std::make_unique<UnregisteredComponent>());
		EXPECT_TRUE(log->contains("Skipping the data component 'UnregisteredTestComponent'", Log::Warning));

		// Compression is visible in the header flags and pays off on these patterned pixels.
		const auto bytes = Filesystem::File::readBytes(path);
		ASSERT_TRUE(bytes && bytes->size() > 16);
		// Byte 12 is the lowest of the four flag bytes, behind 8 bytes of magic and 4 of version.
		// Bit 0 says that the body is compressed.
		EXPECT_EQ((*bytes)[12] & 1, compression ? 1 : 0);
	}
	// The 65 in the name is the value of CompressionZstd, as the loop builds the names from the
	// compression number.
	EXPECT_LT(Filesystem::File(dir / "sets65.qvx").size(), Filesystem::File(dir / "sets0.qvx").size());
}

TEST(QuorvaneFile, InMemoryFilesAndSingleBlockLoad)
{
	const auto sets = sampleSets();
	// A vector of char, where saveToBytes uses uint8_t, so both kinds of buffer are covered.
	std::vector<char> buffer;
	QuorvaneFile writer(buffer);
	writer.setCompressionOptions(QuorvaneFile::CompressionZstd, 9);
	ASSERT_TRUE(writer.save(listOf(sets)));
	EXPECT_EQ(writer.compressionOptions()[0], 65);

	QuorvaneFile reader(buffer);
	auto all = reader.load();
	ASSERT_TRUE(all);
	expectSameSets(sets, *all);

	// The index counts from 0, so 2 is the third set. Just one object comes back, and an index
	// equal to the number of sets is the first that is refused.
	auto third = reader.load(2);
	ASSERT_TRUE(third);
	ASSERT_EQ(third->size(), 1);
	EXPECT_EQ(third->get(0)->name(), sets[2]->name());
	EXPECT_FALSE(reader.load(int(sets.size())));
	EXPECT_NE(reader.lastError().find("no data object at index"), std::string::npos);

	// An empty list makes a valid, empty file.
	EXPECT_EQ(loadFromBytes(saveToBytes({}))->size(), 0);
}

TEST(QuorvaneFile, PluginBlocksNestFilesAndUnknownBlocksAreSkipped)
{
	Log::ScopedCapture log;
	auto parts = sampleSets();
	Bundle bundle;
	bundle.setName("bundle");
	bundle.note = "two parts";
	// Filled row by row with nine different numbers, so a matrix that came back transposed would
	// not be equal.
	bundle.transform << 1, 2, 3, 4, 5, 6, 7, 8, 9;
	// Moves the sets out of `parts`, whose first two pointers are null from here on; compare with
	// bundle.parts instead.
	bundle.parts.push_back(std::move(parts[0]));
	bundle.parts.push_back(std::move(parts[1]));
	bundle.components().add(std::make_unique<DatasetLicenseComponent>(licenseComponent()));
	SharedImageSet after(patternImage(PixelType::Float, {4, 4, 1}, 2, 5));
	after.setName("after");

	// Declared outside the inner scope, because the same bytes are loaded again once the plug-in
	// is gone.
	std::vector<uint8_t> bytes;
	{
		ScopedPlugin plugin(std::make_shared<BundlePlugin>());
		EXPECT_EQ(QuorvaneFile::saveType(&bundle), BundlePlugin::Type);
		// Image sets are written by the file class itself, so they need no plug-in and have a
		// block type of their own.
		EXPECT_EQ(QuorvaneFile::saveType(&after), QuorvaneFile::ImageSetBlockType);
		bytes = saveToBytes({&bundle, &after});
		auto loaded = loadFromBytes(bytes);
		ASSERT_TRUE(loaded);
		ASSERT_EQ(loaded->size(), 2);
		auto* b = dynamic_cast<Bundle*>(loaded->get(0));
		ASSERT_NE(b, nullptr);
		EXPECT_EQ(b->name(), "bundle");
		EXPECT_EQ(b->note, bundle.note);
		EXPECT_EQ(b->transform, bundle.transform);
		ASSERT_EQ(b->parts.size(), 2u);
		for (size_t i = 0; i < 2; ++i)
		{
			EXPECT_EQ(b->parts[i]->name(), bundle.parts[i]->name());
			expectSameFrames(*bundle.parts[i], *b->parts[i]);
		}
		ASSERT_NE(b->components().get<DatasetLicenseComponent>(), nullptr);
		EXPECT_TRUE(b->components().get<DatasetLicenseComponent>()->equals(licenseComponent()));
	}

	// Without the plug-in the block is skipped with a warning and the rest of the file still loads.
	EXPECT_EQ(QuorvaneFile::saveType(&bundle), 0u);
	auto loaded = loadFromBytes(bytes);
	ASSERT_TRUE(loaded);
	ASSERT_EQ(loaded->size(), 1);
	EXPECT_EQ(loaded->get(0)->name(), "after");
	EXPECT_TRUE(log->contains("no block plug-in reads type 424242", Log::Warning));

	// Data nobody can write fails the save and names the data.
	std::vector<uint8_t> out{1, 2, 3};
	QuorvaneFile file(out);
	EXPECT_FALSE(file.save({&bundle}));
	EXPECT_NE(file.lastError().find("no block plug-in can write 'bundle'"), std::string::npos);
	// The buffer held three bytes before the save, and a failed save must leave them alone instead
	// of clearing it or adding half a file.
	EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
	EXPECT_TRUE(log->contains("no block plug-in can write 'bundle'", Log::Error));
}

TEST(QuorvaneFile, TruncatedFilesFailCleanlyAtEveryLength)
{
	SharedImageSet set(patternImage(PixelType::Short, {3, 2, 2}, 2, 1));
	set.setName("small");
	set.components().add(std::make_unique<DatasetLicenseComponent>(licenseComponent()));
	for (int compression : {0, QuorvaneFile::CompressionZstd})
	{
		SCOPED_TRACE(compression);
		const auto full = saveToBytes({&set}, compression);
		// Makes sure that the whole file loads; otherwise the refusals below would prove nothing
		// about the cuts.
		ASSERT_TRUE(loadFromBytes(full));
		Log::ScopedCapture log;
		for (size_t n = 0; n < full.size(); ++n)
		{
			std::string error;
			const auto result = loadFromBytes(std::vector<uint8_t>(full.begin(), full.begin() + long(n)), &error);
			// A cut exactly between header and first block is a valid empty file; anything else is refused.
			if (compression == 0 && n == 16)
			{
				ASSERT_TRUE(result);
				EXPECT_EQ(result->size(), 0);
				continue;
			}
			EXPECT_FALSE(result) << "cut at " << n;
			EXPECT_NE(error.find("Could not load in-memory file"), std::string::npos) << error;
		}
		// There are full.size() cuts. Uncompressed, the one at 16 loads as an empty file and
		// leaves one error fewer, while a compressed file is refused at all of them.
		EXPECT_GE(log->count("Could not load in-memory file"), int(full.size()) - 1);
	}
}

TEST(QuorvaneFile, CorruptFieldsFailWithClearMessages)
{
	SharedImageSet set(patternImage(PixelType::UByte, {4, 3, 1}, 1, 2));
	// One byte long because the offsets below count on it. Together with a selection that is
	// empty, it puts the payload at byte 37 and the first frame at byte 62.
	set.setName("s");
	const auto good = saveToBytes({&set});
	// Offsets: 8 magic, 4 version, 4 flags, then the block: 4 type, 8 length, name (4 + 1), 4 component count, payload
	// (4 layout, 1 tracking, 4 modality, 4 focus, 8 selection count, 4 frames, 4 pixel type, 4 width ...).
	const size_t block = 16, payload = block + 12 + 5 + 4, frame = payload + 4 + 1 + 4 + 4 + 8 + 4;

	struct Case
	{
		const char* name;
		std::function<void(std::vector<uint8_t>&)> corrupt;
		const char* message;
	};
	// Copied with memcpy because the fields follow each other without padding and so need not be
	// aligned; the payload, for example, starts at byte 37.
	auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
	auto put64 = [](std::vector<uint8_t>& b, size_t at, uint64_t v) { std::memcpy(b.data() + at, &v, 8); };
	auto putDouble = [](std::vector<uint8_t>& b, size_t at, double v) { std::memcpy(b.data() + at, &v, 8); };
	// A frame's spacing values follow its pixel type, four sizes and the matrix shape; its matrix values, column after
	// column, follow the spacing, a flag, shift, scale, modality and the matrix shape.
	const size_t spacing = frame + 4 + 16 + 8, matrix = spacing + 24 + 1 + 8 + 8 + 4 + 8;
	// Each case changes one thing in a good file and expects the message of the first check that
	// notices. Flags 6 leave bit 0 clear, so it is the unknown bits that are refused. The pixel
	// length stands 8 bytes before the last 12, the pixels of a 4 by 3 image. Matrix value 12 is
	// row 0, column 3, as columns are stored one after another; value 10 is row 2, column 2, and a
	// zero there leaves the third column empty.
	const std::vector<Case> cases = {
	    {"bad magic", [](auto& b) { b[0] = 'X'; }, "not a native data file"},
	    {"not a file at all",
	     [](auto& b) {
		     b.assign({'h', 'e', 'l', 'l', 'o'});
	     },
	     "not a native data file"},
	    {"future version", [&](auto& b) { put32(b, 8, 7); }, "file version 7 is not supported"},
	    {"unknown flags", [&](auto& b) { put32(b, 12, 6); }, "unknown file flags"},
	    {"block length 2^64-1", [&](auto& b) { put64(b, block + 4, ~uint64_t(0)); }, "claims 18446744073709551615 bytes"},
	    {"block length too short", [&](auto& b) { put64(b, block + 4, 20); }, "block 0 (type 100)"},
	    {"name length 2^32-1", [&](auto& b) { put32(b, block + 12, 0xffffffffu); }, "a text of 4294967295 bytes does not fit"},
	    {"component count huge", [&](auto& b) { put32(b, block + 17, 0x10000000u); }, "components do not fit"},
	    {"frame count huge", [&](auto& b) { put32(b, frame - 4, 0xffffffffu); }, "frames do not fit"},
	    {"unknown pixel type", [&](auto& b) { put32(b, frame, 0x1234); }, "unknown pixel type"},
	    {"absurd dimensions",
	     [&](auto& b)
	     {
		     // (2^31 - 1) squared is just under 2^62 and still fits in 64 bits, so the descriptor
		     // passes and the comparison with the 12 stored pixel bytes refuses it.
		     put32(b, frame + 4, 0x7fffffff);
		     put32(b, frame + 8, 0x7fffffff);
	     },
	     "holds 12 pixel bytes but its descriptor needs"},
	    {"dimensions whose byte size overflows",
	     [&](auto& b)
	     {
		     // With all four sizes at 2^31 - 1 the product is near 2^124. It has to be refused as
		     // an overflow, since a wrapped product might look like a small image.
		     for (int i = 0; i < 4; ++i)
			     put32(b, frame + 4 + 4 * size_t(i), 0x7fffffff);
	     },
	     "invalid descriptor"},
	    {"zero width", [&](auto& b) { put32(b, frame + 4, 0); }, "invalid descriptor"},
	    {"pixel length 2^64-1", [&](auto& b) { put64(b, b.size() - 12 - 8, ~uint64_t(0)); }, "pixel bytes but its descriptor needs"},
	    {"unknown modality", [&](auto& b) { put32(b, payload + 5, 99); }, "unknown modality 99"},
	    {"zero spacing", [&](auto& b) { putDouble(b, spacing + 16, 0.0); }, "frame 0: the spacing 0 of axis 2 is not a positive number"},
	    {"infinite spacing", [&](auto& b) { putDouble(b, spacing, HUGE_VAL); },
	     "frame 0: the spacing inf of axis 0 is not a finite number"},
	    {"NaN in the matrix", [&](auto& b) { putDouble(b, matrix + 8 * 12, std::nan("")); },
	     "frame 0: its placement matrix holds nan in row 0, column 3"},
	    {"singular matrix", [&](auto& b) { putDouble(b, matrix + 8 * 10, 0.0); }, "frame 0: its placement matrix is singular"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		// A fresh copy for each case, so that corruptions do not add up.
		auto bytes = good;
		c.corrupt(bytes);
		Log::ScopedCapture log;
		std::string error;
		EXPECT_FALSE(loadFromBytes(bytes, &error));
		EXPECT_NE(error.find(c.message), std::string::npos) << error;
		EXPECT_TRUE(log->contains(c.message, Log::Error));
	}
}

namespace
{
	/// Saved with whatever properties it was configured with, so a test sees the type codes a file gives.
	class KeepsPropertiesComponent : public DataComponent<KeepsPropertiesComponent>
	{
	public:
		static constexpr const char* Id = "KeepsPropertiesTestComponent";
		std::string id() const override { return Id; }
		void configure(const Properties* p) override
		{
			// A null pointer leaves the earlier properties in place.
			if (p)
				kept = *p;
		}
		void configuration(Properties* p) const override
		{
			if (p)
				p->copyFrom(kept);
		}
		// Holds names, values and type codes as they arrived, which is what the version tests look
		// at.
		Properties kept;
	};
} // namespace

TEST(QuorvaneFile, FramesNoReaderCouldPlaceAreNotWritten)
{
	// What the reader refuses is not written: a spacing of 0, a matrix that cannot be inverted.
	SharedImageSet flat(patternImage(PixelType::UByte, {4, 3, 1}, 1, 2));
	flat.setName("flat");
	ImageDescriptor d = flat.get(0)->descriptor();
	d.spacing = Eigen::Vector3d(1, 0, 1);
	// A second frame like the first but with a spacing of 0 on axis 1. Being frame 1, it shows
	// that the message names the right frame and not just the first.
	flat.add(std::make_shared<SharedImage>(MemImage::create(d)));
	SharedImageSet folded(patternImage(PixelType::UByte, {4, 3, 1}, 1, 2));
	folded.setName("folded");
	// Scales the third axis by 0, so the determinant is 0 and no inverse exists.
	folded.get(0)->setMatrix(Eigen::Vector4d(1, 1, 0, 1).asDiagonal());
	const struct
	{
		SharedImageSet* set;
		std::string error;
	} cases[] = {
	    {&flat, "frame 1 of 'flat': the spacing 0 of axis 1 is not a positive number"},
	    {&folded, "frame 0 of 'folded': its placement matrix is singular"},
	};
	Log::ScopedCapture log;
	for (const auto& c : cases)
	{
		std::vector<uint8_t> out;
		QuorvaneFile file(out);
		EXPECT_FALSE(file.save({c.set}));
		EXPECT_NE(file.lastError().find(c.error), std::string::npos) << file.lastError();
		EXPECT_TRUE(out.empty());
	}
}

TEST(QuorvaneFile, VersionOneFilesHaveTheirParameterTypeCodesRenumbered)
{
	ASSERT_TRUE(DataComponentFactory::get().registerComponent<KeepsPropertiesComponent>(KeepsPropertiesComponent::Id));
	// Declared after the registration has succeeded. Its destructor takes the component out of the
	// shared factory on any way out of the test, including a failed ASSERT.
	struct Unregister
	{
		~Unregister() { DataComponentFactory::get().unregisterComponent(KeepsPropertiesComponent::Id); }
	} unregister;

	// The component's block in the given codes for a path, a float, a list of paths and an integer.
	auto component = [](int path, int floating, int paths)
	{
		Properties p(KeepsPropertiesComponent::Id);
		p.setParamText("model", "model.yaml", path);
		p.setParamText("gain", "0.5", floating);
		p.setParam("templates", std::vector<std::string>{"a.mha", "b.mha"});
		// Has to follow setParam, which gives the list its current type code; this replaces the
		// code and keeps the values.
		p.setParamType("templates", paths);
		p.setParam("count", 3);
		// The same code one level down, to show that the renumbering reaches into sub-properties.
		p.addSubProperties("child")->setParamText("model", "other.yaml", path);
		return p;
	};

	// A file of one set with that block, in the given version: the header, then the block as the writer lays it
	// out, the image-set payload taken from a file of the set without components.
	SharedImageSet set(patternImage(PixelType::UByte, {4, 3, 1}, 1, 2));
	set.setName("s");
	const std::vector<uint8_t> plain = saveToBytes({&set});
	// 16 + 4 + 8 + 4 + 1 + 4 = 37. From there on the block is the same with or without components,
	// so those bytes can be reused behind a component list written by hand.
	const size_t payload = 16 + 4 + 8 + 4 + 1 + 4; // header, block type and length, name "s", component count
	ASSERT_GT(plain.size(), payload);
	auto fileOf = [&](uint32_t version, const Properties& block)
	{
		ByteWriter w;
		w.writeBytes("QVXDATA\x1a", 8);
		w.write<uint32_t>(version);
		w.write<uint32_t>(0);
		w.write<uint32_t>(QuorvaneFile::ImageSetBlockType);
		// Opens the block, whose length covers the name, the component and the payload but not the
		// type written before it.
		const size_t section = w.beginSection();
		w.writeString("s");
		w.write<uint32_t>(1);
		w.writeString(KeepsPropertiesComponent::Id);
		w.writeProperties(block);
		w.writeBytes(plain.data() + payload, plain.size() - payload);
		w.endSection(section);
		return w.takeBytes();
	};

	// Each row gives the stored codes and those expected after loading. 10 is the old code of a
	// float and the new one of a path, so both must be mapped in one step: first 7 to 10 and then
	// 10 to 12 would turn paths into floats. Lists carry the extra bit 0x40, which stays: 7 | 0x40
	// is 71 and becomes 74.
	const struct
	{
		const char* what;
		uint32_t version;
		Properties stored;
		int path, floating, paths;
	} cases[] = {
	    // Paths were 7 and floats 10 in version 1.
	    {"version 1", 1, component(7, 10, 7 | 0x40), 10, 12, 10 | 0x40},
	    {"version 2", 2, component(10, 12, 10 | 0x40), 10, 12, 10 | 0x40},
	    // The codes of version 1 in a version 2 file are taken as they stand.
	    {"version 2 with old codes", 2, component(7, 10, 7 | 0x40), 7, 10, 7 | 0x40},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		std::string error;
		const auto loaded = loadFromBytes(fileOf(c.version, c.stored), &error);
		ASSERT_TRUE(loaded) << error;
		ASSERT_EQ(loaded->size(), 1);
		const auto* kept =
		    dynamic_cast<const KeepsPropertiesComponent*>(loaded->get(0)->components().getById(KeepsPropertiesComponent::Id));
		ASSERT_NE(kept, nullptr);
		const Properties& p = kept->kept;
		EXPECT_EQ(p.paramType("model"), c.path);
		EXPECT_EQ(p.paramType("gain"), c.floating);
		EXPECT_EQ(p.paramType("templates"), c.paths);
		// The integer parameter was stored with its current code in every case, and version 1 must
		// not shift it.
		EXPECT_EQ(p.paramType("count"), PropertiesDetail::Int);
		ASSERT_NE(p.subProperties("child"), nullptr);
		EXPECT_EQ(p.subProperties("child")->paramType("model"), c.path);
		EXPECT_EQ(p.paramText("model"), "model.yaml");
		EXPECT_EQ(p.getParam<std::vector<std::string>>("templates"), (std::vector<std::string>{"a.mha", "b.mha"}));
		expectSameFrames(set, *dynamic_cast<SharedImageSet*>(loaded->get(0)));
	}

	// Written now: version 2 and the current codes, read back as they were.
	SharedImageSet withComponent(patternImage(PixelType::UByte, {4, 3, 1}, 1, 2));
	// add returns the stored component, so it is filled in place after being added and serves as
	// the expected value below.
	auto& written = static_cast<KeepsPropertiesComponent&>(*withComponent.components().add(std::make_unique<KeepsPropertiesComponent>()));
	written.kept = component(PropertiesDetail::Path, PropertiesDetail::Float, PropertiesDetail::listOf(PropertiesDetail::Path));
	const std::vector<uint8_t> bytes = saveToBytes({&withComponent});
	uint32_t version = 0;
	// The version follows the 8 bytes of magic.
	std::memcpy(&version, bytes.data() + 8, 4);
	EXPECT_EQ(version, 2u);
	const auto again = loadFromBytes(bytes);
	ASSERT_TRUE(again);
	const auto* back = again->get(0)->components().getById(KeepsPropertiesComponent::Id);
	ASSERT_NE(back, nullptr);
	EXPECT_TRUE(back->equals(written));
	// Written as plain numbers, so that renumbering the constants themselves also fails here:
	// files in version 2 hold these codes.
	EXPECT_EQ(dynamic_cast<const KeepsPropertiesComponent&>(*back).kept.paramType("model"), 10);
	EXPECT_EQ(dynamic_cast<const KeepsPropertiesComponent&>(*back).kept.paramType("gain"), 12);
}

TEST(QuorvaneFile, FrameTimesRoundTripAndSetsWithoutThemKeepTheOlderLayout)
{
	SharedImageSet set;
	for (int f = 0; f < 3; ++f)
		set.add(patternImage(PixelType::UByte, {4, 3, 1}, 1, f));
	// The layout field of the image-set block (see CorruptFieldsFailWithClearMessages) after a name of one byte.
	set.setName("s");
	// 37, the start of the payload; correct as long as the name has one byte and the set has no
	// components.
	const size_t layout = 16 + 12 + 5 + 4;
	auto layoutOf = [&](const std::vector<uint8_t>& bytes)
	{
		uint32_t v;
		std::memcpy(&v, bytes.data() + layout, 4);
		return v;
	};
	// Without times the block is what older builds wrote and read.
	const auto plain = saveToBytes({&set});
	EXPECT_EQ(layoutOf(plain), 1u);
	EXPECT_FALSE(loadFromBytes(plain)->extractFirstImage()->hasTimestamps());

	// The times are 0.5, 2.5 and 4.5, which a double holds exactly, so they can be compared with
	// == after loading.
	for (int f = 0; f < 3; ++f)
		set.setTimestamp(0.5 + 2.0 * f, f);
	auto timed = saveToBytes({&set});
	// Frame times raise the layout number to 2, while a set without them keeps 1.
	EXPECT_EQ(layoutOf(timed), 2u);
	const auto back = loadFromBytes(timed)->extractFirstImage();
	ASSERT_TRUE(back->hasTimestamps());
	for (int f = 0; f < 3; ++f)
		EXPECT_EQ(back->timestamp(f), 0.5 + 2.0 * f);

	// The times close the block: a count that does not match the frames is refused.
	const uint64_t two = 2;
	// The block ends with a count of 8 bytes and three times of 8 bytes each, so the count stands
	// 32 bytes before the end. Replacing 3 by 2 leaves all lengths as they were.
	std::memcpy(timed.data() + timed.size() - 3 * 8 - 8, &two, 8);
	std::string error;
	Log::ScopedCapture log;
	EXPECT_FALSE(loadFromBytes(timed, &error));
	EXPECT_NE(error.find("2 frame times for 3 frames"), std::string::npos) << error;
}

TEST(QuorvaneFile, CompressedBodyMustMatchItsHeader)
{
	SharedImageSet set(patternImage(PixelType::Float, {16, 16, 1}, 1, 3));
	const auto good = saveToBytes({&set}, QuorvaneFile::CompressionZstd);
	// Behind the header come the plain size at byte 16, the packed size at byte 24 and the
	// compressed frame from byte 32. The garbage starts at 40 to leave the beginning of the frame
	// intact. The shortened frame also lowers the packed size by 3, so that the length agrees with
	// the file and the decompressor is what finds the end missing.
	const struct
	{
		const char* name;
		std::function<void(std::vector<uint8_t>&)> corrupt;
		std::string reason;
	} cases[] = {
	    {"plain size too small", [](auto& b) { b[16] = 1, b[17] = 0; }, "the compressed body holds more data than its header says"},
	    {"plain size 2^64-1", [](auto& b) { std::fill(b.begin() + 16, b.begin() + 24, 0xff); },
	     "bytes, its header says 18446744073709551615"},
	    {"packed size too large", [](auto& b) { b[31] = 0x7f; }, "bytes requested but only"},
	    {"garbage in the frame", [](auto& b) { std::fill(b.begin() + 40, b.begin() + 60, 0xa5); }, "the compressed body is corrupt"},
	    {"frame cut short", [](auto& b) { b.resize(b.size() - 3), b[24] -= 3; }, "the compressed body ends early"},
	    {"trailing bytes", [](auto& b) { b.push_back(0); }, "trailing bytes after the compressed body"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		auto bytes = good;
		c.corrupt(bytes);
		Log::ScopedCapture log;
		std::string error;
		EXPECT_FALSE(loadFromBytes(bytes, &error));
		EXPECT_NE(error.find(c.reason), std::string::npos) << error;
	}
}

TEST(QuorvaneFile, APlugInThatReadsItsBlockOutOfOrderReadsACompressedFileAlike)
{
	// A compressed body is decompressed as the blocks read it; a plug-in that goes back to bytes before those it read
	// (here a large run, after the text behind it) gets them too.
	struct OutOfOrder : QuorvaneFilePlugin
	{
		std::unique_ptr<Data> loadInstance(uint32_t type, uint32_t) const override
		{
			return type == 5150 ? std::make_unique<Bundle>() : nullptr;
		}
		uint32_t saveType(const Data* data) const override { return dynamic_cast<const Bundle*>(data) ? 5150 : 0; }
		bool save(Data* data, ByteWriter& out, Progress*) override
		{
			std::vector<uint8_t> run(300000);
			// A pattern that repeats after 251 bytes, not after a power of two, so data taken from
			// a wrong buffer position is unlikely to match.
			for (size_t i = 0; i < run.size(); ++i)
				run[i] = uint8_t(i % 251);
			out.writeBlob(run);
			out.writeString(static_cast<Bundle*>(data)->note);
			return true;
		}
		bool load(uint32_t, Data* data, ByteReader& in, Progress*) override
		{
			// Splits off the blob, 8 bytes of length and 300000 of data, as a reader of its own
			// and moves `in` past it. The string behind it is then read first and the blob
			// afterwards, which makes the decompressed data go back.
			ByteReader first = in.sub(8 + 300000);
			static_cast<Bundle*>(data)->note = in.readString();
			const std::vector<uint8_t> run = first.readBlob();
			// A wrong byte makes the plug-in report failure, so the load as a whole fails and the
			// test sees it.
			for (size_t i = 0; i < run.size(); ++i)
				if (run[i] != uint8_t(i % 251))
					return false;
			return true;
		}
	};
	ScopedPlugin plugin(std::make_shared<OutOfOrder>());
	Bundle bundle;
	bundle.note = "back";
	TempFolder dir;
	for (int compression : {0, QuorvaneFile::CompressionZstd})
	{
		SCOPED_TRACE(compression);
		std::string error;
		ASSERT_TRUE(QuorvaneFile::saveFile(dir / "o.qvx", {&bundle}, compression, &error)) << error;
		auto loaded = QuorvaneFile::loadFile(dir / "o.qvx", &error);
		ASSERT_TRUE(loaded) << error;
		EXPECT_EQ(dynamic_cast<Bundle*>(loaded->get(0))->note, "back");
	}
}

TEST(QuorvaneFile, EveryFlippedByteLoadsOrFailsWithoutHarm)
{
	// Whatever one corrupted byte does, loading either succeeds or reports failure; it never crashes or hangs.
	SharedImageSet set(patternImage(PixelType::Int, {2, 2, 2}, 1, 4));
	set.components().add(std::make_unique<DatasetLicenseComponent>(licenseComponent()));
	for (int compression : {0, QuorvaneFile::CompressionZstd})
	{
		const auto good = saveToBytes({&set}, compression);
		Log::ScopedCapture log;
		// Flips the lowest bit, the highest bit and all bits of each byte in turn, the header
		// included. A load that succeeds is not compared with the original, because a changed
		// pixel still makes a valid file.
		for (size_t i = 0; i < good.size(); ++i)
			for (uint8_t x : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xff)})
			{
				auto bytes = good;
				bytes[i] ^= x;
				std::string error;
				if (!loadFromBytes(bytes, &error))
				{
					EXPECT_FALSE(error.empty());
				}
			}
	}
}

TEST(QuorvaneFile, DeeplyNestedFilesAreRefused)
{
	// A file whose only block holds a file whose only block holds a file ... must not exhaust the stack.
	ScopedPlugin plugin(std::make_shared<BundlePlugin>());
	SharedImageSet leaf(patternImage(PixelType::UByte, {2, 2, 1}, 1, 0));
	std::vector<uint8_t> bytes = saveToBytes({&leaf});
	// Wraps the file 40 times in a Bundle block. Each level adds 84 bytes: 16 of header, 12 of
	// block type and length, 8 for the empty name and component count, 4 for the empty note and 44
	// for the matrix. The result stays small, so it is depth and not size that is refused.
	for (int level = 0; level < 40; ++level)
	{
		ByteWriter w;
		w.writeBytes(bytes.data(), 16); // same header, body plain
		w.write<uint32_t>(BundlePlugin::Type);
		const size_t s = w.beginSection();
		// The empty name and the count of 0 components belong to any block; the empty note and the
		// matrix after them are what BundlePlugin::load reads before it takes the rest as a nested
		// file.
		w.writeString("");
		w.write<uint32_t>(0);
		w.writeString("");
		w.writeMatrix(Eigen::Matrix3f::Identity());
		w.writeBytes(bytes.data(), bytes.size());
		w.endSection(s);
		bytes = w.takeBytes();
	}
	Log::ScopedCapture log;
	EXPECT_FALSE(loadFromBytes(bytes));
	// The reason comes from an inner level, and the plug-ins around it pass on just a failure, so
	// the test looks for the text in the log.
	EXPECT_TRUE(log->contains("files nested too deeply", Log::Error));
}

TEST(QuorvaneFile, SavingIntoAMissingFolderFailsAndLeavesNothing)
{
	Log::ScopedCapture log;
	TempFolder dir;
	SharedImageSet set(patternImage(PixelType::UByte, {2, 2, 1}, 1, 0));
	std::string error;
	EXPECT_FALSE(QuorvaneFile::saveFile(dir / "missing/out.qvx", {&set}, 0, &error));
	EXPECT_NE(error.find("the folder does not exist"), std::string::npos) << error;
	EXPECT_TRUE(log->contains("Could not save", Log::Error));
	// The save must not create the folder it was asked to write into, nor leave a temporary file
	// in the one above.
	EXPECT_FALSE(Filesystem::Path(dir / "missing").exists());
	EXPECT_TRUE(Filesystem::Directory::scan(dir.path()).empty());

	EXPECT_FALSE(QuorvaneFile::loadFile(dir / "nothing.qvx", &error));
	EXPECT_NE(error.find("the file does not exist"), std::string::npos) << error;

	// A failed save keeps the previous file as it was.
	const std::string path = dir / "kept.qvx";
	ASSERT_TRUE(QuorvaneFile::saveFile(path, {&set}));
	const auto before = Filesystem::File::readBytes(path);
	// A null entry makes the save fail, here with a good file already at the path.
	EXPECT_FALSE(QuorvaneFile::saveFile(path, DataList{nullptr}));
	EXPECT_EQ(Filesystem::File::readBytes(path), before);
	EXPECT_EQ(Filesystem::Directory::scan(dir.path()).size(), 1u);
}

// ---- IO algorithms --------------------------------------------------------------------------------------------------

TEST(IoAlgorithmRegistry, PicksAlgorithmsByExtension)
{
	auto& registry = IoAlgorithmRegistry::instance();
	// Upper and lower case count as the same extension. A .raw file has no loader, since it holds
	// bare pixels that a header file has to describe.
	const std::vector<std::pair<std::string, std::vector<std::string>>> loaders = {
	    {"a/b.qvx", {"QuorvaneFileIo"}},
	    {"B.QVX", {"QuorvaneFileIo"}},
	    {"x.mhd", {"MetaImageIo"}},
	    {"x.MHA", {"MetaImageIo"}},
	    {"x.raw", {}},
	    {"noextension", {}},
	};
	for (const auto& [path, ids] : loaders)
		EXPECT_EQ(registry.compatibleLoaders(path), ids) << path;

	SharedImageSet a, b;
	EXPECT_EQ(registry.compatibleSavers("x.qvx", {&a, &b}), std::vector<std::string>{"QuorvaneFileIo"});
	EXPECT_EQ(registry.compatibleSavers("x.mhd", {&a}), std::vector<std::string>{"MetaImageIo"});
	// MetaImage holds one image set only.
	EXPECT_TRUE(registry.compatibleSavers("x.mhd", {&a, &b}).empty());
	// Without data no algorithm is offered, although QuorvaneFile itself saves an empty list as a
	// valid file.
	EXPECT_TRUE(registry.compatibleSavers("x.qvx", {}).empty());

	// The loader comes back with its mode and location set, ready to compute; an unknown extension
	// gives null instead.
	auto loader = registry.createLoader("c.qvx");
	ASSERT_NE(loader, nullptr);
	EXPECT_EQ(loader->ioMode(), IoAlgorithm::LOAD);
	EXPECT_EQ(loader->location(), "c.qvx");
	EXPECT_EQ(loader->supportedFileExtensions(), std::vector<std::string>{"qvx"});
	EXPECT_EQ(registry.createLoader("c.unknown"), nullptr);
}

TEST(IoAlgorithmRegistry, QuorvaneFileIoAlgorithmSavesAndLoads)
{
	Log::ScopedCapture log;
	TempFolder dir;
	const auto sets = sampleSets();
	const std::string path = dir / "algo.qvx";

	QuorvaneFileIoAlgorithm saver(listOf(sets));
	saver.setLocation(path);
	// Location and compression have to be set before compute, which does the writing; byte 12 of
	// the file then shows that the setting was used.
	saver.p_compression = QuorvaneFile::CompressionZstd;
	saver.compute();
	EXPECT_EQ(saver.status(), Algorithm::Success);
	EXPECT_EQ(saver.suggestedSaveFileName(), sets.front()->name() + ".qvx");
	EXPECT_EQ((*Filesystem::File::readBytes(path))[12] & 1, 1);

	QuorvaneFileIoAlgorithm loader;
	loader.setLocation(path);
	loader.compute();
	ASSERT_EQ(loader.status(), Algorithm::Success);
	// Hands the loaded sets over to the caller, so a second call finds nothing left.
	auto out = loader.takeOutput();
	expectSameSets(sets, out);
	EXPECT_TRUE(loader.takeOutput().empty());

	// Through the registry, and failures reported by status.
	auto viaRegistry = IoAlgorithmRegistry::instance().load(path);
	ASSERT_TRUE(viaRegistry);
	EXPECT_EQ(viaRegistry->size(), int(sets.size()));
	EXPECT_FALSE(IoAlgorithmRegistry::instance().load(dir / "missing.qvx"));

	QuorvaneFileIoAlgorithm missing;
	missing.setLocation(dir / "missing.qvx");
	missing.compute();
	// compute reports the missing file by status; the output stays empty, so a caller has to look
	// at the status to tell this from an empty file.
	EXPECT_EQ(missing.status(), Algorithm::Error);
	EXPECT_TRUE(missing.fail());
	EXPECT_TRUE(missing.takeOutput().empty());
}
