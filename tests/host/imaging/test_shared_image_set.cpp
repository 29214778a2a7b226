#include "host/imaging/DataComponent.h"
#include "host/imaging/SharedImageSet.h"

#include <gtest/gtest.h>

using namespace Quorvane;

namespace
{
	class NoteComponent : public DataComponent<NoteComponent>
	{
	public:
		std::string id() const override { return "NoteComponent"; }
		std::string note;
	};

	/// Derives from NoteComponent: getOrCreate<NoteComponent> must not hand it out.
	class SpecialNoteComponent : public NoteComponent
	{
	public:
		std::string id() const override { return "SpecialNoteComponent"; }
		std::unique_ptr<DataComponentBase> clone() const override { return std::make_unique<SpecialNoteComponent>(*this); }
	};

	std::shared_ptr<SharedImage> frame(float value, int channels = 1)
	{
		auto img = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 2, 2, 1, channels));
		auto* t = img->mem()->typed<float>();
		for (uint64_t i = 0; i < t->numberOfElements(); ++i)
			t->pointer()[i] = value;
		return img;
	}

	float firstValue(const SharedImageSet& s, int i)
	{
		return s.mem(i)->typed<float>()->pointer()[0];
	}
} // namespace

TEST(SharedImageSet, FocusAndIndexMinusOne)
{
	SharedImageSet s;
	EXPECT_EQ(s.get(-1), nullptr);
	for (float v : {1.0f, 2.0f, 3.0f})
		s.add(frame(v));
	EXPECT_EQ(s.get(-1), s.get(0)); // focus 0 by default
	s.setFocus(2);
	EXPECT_EQ(s.get(-1), s.get(2));
	EXPECT_EQ(s.focus(), 2);
	EXPECT_EQ(s.get(3), nullptr);
	EXPECT_EQ(s.get(-2), nullptr);

	// Removing a frame before the focus keeps the focus on the same frame.
	ASSERT_TRUE(s.remove(0));
	EXPECT_EQ(firstValue(s, -1), 3.0f);
	EXPECT_FALSE(s.remove(5));
	// A focus beyond the frames falls back to the first frame.
	s.setFocus(7);
	EXPECT_EQ(s.get(-1), s.get(0));
}

TEST(SharedImageSet, CloneFlags)
{
	SharedImageSet s;
	s.setName("ct");
	s.setModality(Data::CT);
	s.add(frame(1.0f));
	s.add(frame(2.0f));
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	m(0, 3) = 5.0;
	s.setMatrix(m, 1);
	s.components().getOrCreate<NoteComponent>().note = "hello";

	for (int flags : {SharedImageSet::CloneDeep, SharedImageSet::CloneWithoutFrames, SharedImageSet::CloneIndependent})
	{
		SCOPED_TRACE(flags);
		auto c = s.clone(flags);
		EXPECT_EQ(c->name(), "ct");
		EXPECT_EQ(c->modality(), Data::CT);
		ASSERT_NE(c->components().get<NoteComponent>(), nullptr);
		EXPECT_EQ(c->components().get<NoteComponent>()->note, "hello");
		EXPECT_NE(c->components().get<NoteComponent>(), s.components().get<NoteComponent>());
		if (flags == SharedImageSet::CloneWithoutFrames)
		{
			EXPECT_EQ(c->size(), 0);
			continue;
		}
		ASSERT_EQ(c->size(), 2);
		EXPECT_TRUE(c->matrix(1).isApprox(m));
		// Nothing is shared: writing the copy leaves the original alone.
		for (int i = 0; i < 2; ++i)
			EXPECT_NE(c->mem(i), s.mem(i));
		c->mem(0)->typed<float>()->pointer()[0] = 9.0f;
		c->components().get<NoteComponent>()->note = "changed";
		EXPECT_EQ(firstValue(s, 0), 1.0f);
		EXPECT_EQ(s.components().get<NoteComponent>()->note, "hello");
	}
}

TEST(SharedImageSet, CloneWithSharedFramesCopiesNoPixel)
{
	SharedImageSet s;
	s.setName("ct");
	s.setModality(Data::CT);
	s.add(frame(1.0f));
	s.add(frame(2.0f));
	s.setTimestamp(4.0, 1);
	Selection selection;
	selection.setSelected(1, true);
	s.setSelection(selection);
	s.components().getOrCreate<NoteComponent>().note = "hello";

	auto c = s.clone(SharedImageSet::CloneSharedFrames);
	EXPECT_EQ(c->name(), "ct");
	EXPECT_EQ(c->modality(), Data::CT);
	ASSERT_NE(c->components().get<NoteComponent>(), nullptr);
	EXPECT_EQ(c->components().get<NoteComponent>()->note, "hello");
	EXPECT_EQ(c->timestamp(1), 4.0);
	EXPECT_TRUE(c->selection().isSelected(1, Selection::EmptyIsNone));
	EXPECT_FALSE(c->selection().isSelected(0, Selection::EmptyIsNone));
	// The frames are the same images: a pixel written through one set shows in the other.
	ASSERT_EQ(c->size(), 2);
	for (int i = 0; i < 2; ++i)
		EXPECT_EQ(c->getShared(i), s.getShared(i));
	c->mem(0)->typed<float>()->pointer()[0] = 9.0f;
	EXPECT_EQ(firstValue(s, 0), 9.0f);
	// The set itself is new: frames added to it do not appear in the original.
	c->add(frame(3.0f));
	EXPECT_EQ(s.size(), 2);
}

TEST(SharedImage, SharesStateWhileAnotherObjectHoldsItsPixels)
{
	auto img = frame(1.0f);
	EXPECT_FALSE(img->sharesState());
	{
		// An image made on the same buffer.
		const SharedImage other(img->sharedMem());
		EXPECT_TRUE(img->sharesState());
		EXPECT_TRUE(other.sharesState());
	}
	EXPECT_FALSE(img->sharesState());
	// Copies and sets holding the image share nothing of its state.
	const auto copy = img->clone();
	SharedImageSet set(img);
	EXPECT_FALSE(img->sharesState());
	EXPECT_FALSE(copy->sharesState());
}

TEST(SharedImageSet, AddReplaceRemoveAndModality)
{
	SharedImageSet s;
	auto a = frame(1.0f);
	s.add(a);
	s.add(std::unique_ptr<MemImage>(MemImage::create(ImageDescriptor(PixelType::UByte, 3, 3))));
	EXPECT_EQ(s.size(), 2);
	EXPECT_EQ(s.getShared(0), a); // added frames are shared, not copied
	EXPECT_TRUE(s.replace(1, frame(4.0f)));
	EXPECT_FALSE(s.replace(2, frame(4.0f)));
	EXPECT_EQ(firstValue(s, 1), 4.0f);
	EXPECT_THROW(s.add(std::shared_ptr<SharedImage>()), std::invalid_argument);

	s.setModality(Data::LABEL);
	for (const auto& img : s.images())
		EXPECT_EQ(img->modality(), Data::LABEL);
	Data& asData = s;
	EXPECT_EQ(asData.modality(), Data::LABEL);
	EXPECT_EQ(asData.kind(), Data::IMAGESET);
	s.clear();
	EXPECT_TRUE(s.empty());
}

TEST(SharedImageSet, MatricesAndBounds)
{
	SharedImageSet s;
	s.add(frame(1.0f));
	s.add(frame(2.0f));
	Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
	toWorld.block<3, 1>(0, 3) = Eigen::Vector3d(10, 0, 0);
	s.get(1)->setMatrixToWorld(toWorld);
	s.setFocus(1);
	Data& d = s;
	EXPECT_TRUE(d.matrixToWorld().isApprox(toWorld)); // the focus frame's placement
	d.setMatrix(Eigen::Matrix4d::Identity());
	EXPECT_TRUE(s.matrix(1).isIdentity());

	s.get(1)->setMatrixToWorld(toWorld);
	// 2×2 pixels of spacing 1 around the origin, and around (10, 0, 0).
	const Geometry::AlignedBox b = s.bounds();
	EXPECT_TRUE(b.min().isApprox(Eigen::Vector3d(-1, -1, -0.5)));
	EXPECT_TRUE(b.max().isApprox(Eigen::Vector3d(11, 1, 0.5)));
}

TEST(DataComponentList, ExactTypesAssignAndSignal)
{
	SharedImageSet s;
	int changes = 0;
	s.components().signalChanged.connect([&] { ++changes; });

	s.components().add(std::make_unique<SpecialNoteComponent>());
	EXPECT_EQ(changes, 1);
	// The subclass does not count as a NoteComponent: getOrCreate makes a second component.
	NoteComponent& n = s.components().getOrCreate<NoteComponent>();
	EXPECT_EQ(changes, 2);
	EXPECT_EQ(s.components().size(), 2u);
	EXPECT_EQ(&s.components().getOrCreate<NoteComponent>(), &n);

	// Adding another NoteComponent assigns onto the held one instead of adding a second.
	auto other = std::make_unique<NoteComponent>();
	other->note = "assigned";
	DataComponentBase* stored = s.components().add(std::move(other));
	EXPECT_EQ(stored, &n);
	EXPECT_EQ(n.note, "assigned");
	EXPECT_EQ(s.components().size(), 2u);
	EXPECT_EQ(changes, 2);
	EXPECT_EQ(s.components().getById("NoteComponent"), &n);

	EXPECT_TRUE(s.components().erase<NoteComponent>());
	EXPECT_FALSE(s.components().erase<NoteComponent>());
	EXPECT_EQ(changes, 3);
	EXPECT_NE(s.components().get<SpecialNoteComponent>(), nullptr);
}

TEST(SharedImageSet, PropertiesTimestampsAndSelectionPolicies)
{
	SharedImageSet s;
	for (float v : {1.0f, 2.0f, 3.0f})
		s.add(frame(v));
	s.properties().setParam("topDown", true);
	EXPECT_FALSE(s.hasTimestamps());
	EXPECT_EQ(s.timestamp(1), 0.0);
	s.setTimestamp(2.5, 1);
	EXPECT_TRUE(s.hasTimestamps());
	EXPECT_EQ(s.timestamp(1), 2.5);
	EXPECT_EQ(s.timestamp(0), 0.0);
	s.remove(0);
	EXPECT_EQ(s.timestamp(0), 2.5); // timestamps move with their frames

	auto c = s.clone();
	EXPECT_TRUE(c->properties().getParam<bool>("topDown"));
	EXPECT_EQ(c->timestamp(0), 2.5);

	// Frames made one per frame take the times of those they were made of; a set of another count keeps none.
	const auto made = newFloatFramesLike(s, ImageMath::CPU);
	ASSERT_TRUE(made->hasTimestamps());
	EXPECT_EQ(made->timestamp(0), 2.5);
	SharedImageSet fewer;
	fewer.add(frame(4.0f));
	fewer.takeTimestampsFrom(s);
	EXPECT_FALSE(fewer.hasTimestamps());

	// An empty selection answers by the policy; a non-empty one by its indices.
	Selection sel;
	sel.setFocus(1);
	EXPECT_FALSE(sel.isSelected(0, Selection::EmptyIsNone));
	EXPECT_TRUE(sel.isSelected(1, Selection::EmptyIsFocus));
	EXPECT_FALSE(sel.isSelected(0, Selection::EmptyIsFocus));
	EXPECT_TRUE(sel.isSelected(0, Selection::EmptyIsAll));
	sel.setSelected(2, true);
	EXPECT_FALSE(sel.isSelected(0, Selection::EmptyIsAll));
	EXPECT_TRUE(sel.isSelected(2, Selection::EmptyIsNone));
}

TEST(Data, SwapKeepsSignalConnections)
{
	SharedImageSet a, b;
	a.setName("a");
	a.components().getOrCreate<NoteComponent>().note = "from a";
	int changesA = 0;
	a.components().signalChanged.connect([&] { ++changesA; });
	a.swapWith(b);
	EXPECT_EQ(a.name(), "");
	EXPECT_EQ(b.name(), "a");
	EXPECT_TRUE(a.components().empty());
	ASSERT_NE(b.components().get<NoteComponent>(), nullptr);
	EXPECT_EQ(changesA, 1);
	a.components().getOrCreate<NoteComponent>();
	EXPECT_EQ(changesA, 2);
}

TEST(PixelType, TypeSwitchNamesTheElementType)
{
	size_t seen = 0;
	Utils::typeSwitch(static_cast<int>(PixelType::UShort), [&](auto w) { seen = sizeof(typename decltype(w)::type); });
	EXPECT_EQ(seen, 2u);
	Utils::typeSwitch(PixelType::HFloat, [&](auto w) { seen = std::is_same_v<typename decltype(w)::type, float> ? 99 : 0; });
	EXPECT_EQ(seen, 99u);
	seen = 7;
	Utils::typeSwitch(0x1234, [&](auto) { seen = 0; }); // unknown code: nothing is called
	EXPECT_EQ(seen, 7u);
	EXPECT_EQ(Utils::imageTypeId<int16_t>(), PixelType::Short);
}
