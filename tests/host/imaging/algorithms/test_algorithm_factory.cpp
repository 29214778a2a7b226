/*
 * Checks how AlgorithmFactory registers, looks up and creates algorithms, using small probe
 * classes in place of real ones. The probes' static createCompatible functions are what the
 * factory is given to work with, and a static switch makes them succeed, refuse, contradict
 * themselves or throw. The fixture resets that switch before its tests and supplies a one-image
 * set as compatible input. The last test registers a hand-made descriptor without any probe class.
 */
#include "host/core/Log.h"
#include "host/imaging/algorithms/AlgorithmFactory.h"
#include "host/imaging/io/IoAlgorithm.h"
#include "host/imaging/SharedImageSet.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Quorvane;

namespace
{
	/// createCompatible behaviour chosen per test through static switches.
	class ProbeAlgorithm : public Algorithm
	{
	public:
		enum Behaviour
		{
			OneImageSet,    ///< true and an algorithm for exactly one image set
			TrueButNothing, ///< true, creates nothing
			// Contradicts itself on purpose: it returns false but still stores an algorithm when
			// given a pointer.
			FalseButCreates,
			ThrowsStd,
			ThrowsOther
		};
		// Static because createCompatible has no instance to ask. It outlives a test, which is why
		// the fixture sets it back.
		static inline Behaviour behaviour = OneImageSet;

		// A null `out` asks just whether the data fits; otherwise a match also stores a new
		// algorithm there, which the caller takes over.
		static bool createCompatible(const DataList& data, Algorithm** out)
		{
			switch (behaviour)
			{
			case TrueButNothing:
				return true;
			case FalseButCreates:
				if (out)
					*out = new ProbeAlgorithm;
				return false;
			case ThrowsStd:
				throw std::runtime_error("bad data");
			case ThrowsOther:
				throw 42;
			case OneImageSet:
			default:
				if (data.size() != 1 || !data.getImage())
					return false;
				if (out)
					*out = new ProbeAlgorithm;
				return true;
			}
		}
		void compute() override { setStatus(Success); }
		Parameter<int> p_level{"level", 1, this};
	};

	// Inherits createCompatible and differs in its type alone, which is enough for the lookup by
	// typeid.
	class OtherAlgorithm : public ProbeAlgorithm
	{
	};

	// Accepts an empty data list and nothing else, and counts how often it is configured from the
	// global settings.
	class ProbeIo : public IoAlgorithm
	{
	public:
		ProbeIo()
		    : IoAlgorithm(LOAD)
		{
		}
		// The fixture does not reset this counter, so a test that reads it has to set it to 0
		// first.
		static inline int globalConfigurations = 0;
		static bool createCompatible(const DataList& data, Algorithm** out)
		{
			if (!data.empty())
				return false;
			if (out)
				*out = new ProbeIo;
			return true;
		}
		void configureFromGlobalSettings() override { ++globalConfigurations; }
		void compute() override {}
	};

	struct AlgorithmFactoryTest : ::testing::Test
	{
		void SetUp() override { ProbeAlgorithm::behaviour = ProbeAlgorithm::OneImageSet; }
		SharedImageSet image{MemImage::create(ImageDescriptor(PixelType::Float, 2, 2))};
	};
} // namespace

TEST_F(AlgorithmFactoryTest, RegistrationPrefixesAndRejectsDuplicates)
{
	Log::ScopedCapture log(Log::Warning);
	AlgorithmFactory f("ML");
	f.registerAlgorithm<ProbeAlgorithm>("Probe", "Machine Learning;Probe Algorithm", 4);
	f.registerAlgorithm<ProbeIo>("ProbeIo", "IO;Probe");
	f.registerAlgorithm<OtherAlgorithm>("Probe", "Other;Menu"); // duplicate identifier
	f.registerAlgorithm<ProbeAlgorithm>("ML.Probe", "Again");   // prefixed again: ML.ML.Probe

	// Four registrations, one refused as a duplicate, leave three. The ASSERT guards the indexing
	// below.
	ASSERT_EQ(f.descriptors().size(), 3u);
	const auto& d = f.descriptors()[0];
	EXPECT_EQ(d.id, "ML.Probe");
	EXPECT_EQ(d.name, "Machine Learning;Probe Algorithm");
	EXPECT_EQ(d.attributes.value(), 4u);
	EXPECT_FALSE(d.isIo);
	EXPECT_TRUE(f.descriptors()[1].isIo);
	EXPECT_EQ(f.descriptors()[2].id, "ML.ML.Probe");

	EXPECT_EQ(log->count("Algorithm already registered: ML.Probe"), 1);
	// The refused registration must not leave a mapping from its class to an identifier either.
	EXPECT_EQ(f.identifierOf(typeid(OtherAlgorithm)), "");
	// A later registration of the same class overwrites its identifier.
	EXPECT_EQ(f.identifierOf(typeid(ProbeAlgorithm)), "ML.ML.Probe");
	EXPECT_EQ(f.identifierOf(typeid(ProbeIo)), "ML.ProbeIo");

	// Without a factory name the identifier gets neither a prefix nor a dot.
	AlgorithmFactory unnamed;
	unnamed.registerAlgorithm<ProbeAlgorithm>("Plain", "Plain");
	EXPECT_EQ(unnamed.descriptors()[0].id, "Plain");
}

TEST_F(AlgorithmFactoryTest, CreationFillsFactoryInfo)
{
	AlgorithmFactory f("ML");
	Properties props;
	props.setParam("level", 7);
	f.registerAlgorithm<ProbeAlgorithm>("Probe", "Machine Learning;Probe Algorithm", {}, props);
	// The same class under a second identifier, without properties, to show that the registered
	// level belongs to the entry and not to the class.
	f.registerAlgorithm<ProbeAlgorithm>("Flat", "NoSemicolon");

	const DataList data{&image};
	EXPECT_TRUE(f.descriptors()[0].isCompatible(data));
	EXPECT_FALSE(f.descriptors()[0].isCompatible(DataList{}));
	EXPECT_EQ(f.compatibleDescriptors(DataList{}).size(), 0u);

	auto a = f.create("ML.Probe", data);
	ASSERT_TRUE(a);
	EXPECT_EQ(a->factoryInfo().id, "ML.Probe");
	// The instance is named by the part after the semicolon, while the descriptor keeps the whole
	// menu path.
	EXPECT_EQ(a->factoryInfo().name, "Probe Algorithm");
	EXPECT_EQ(a->factoryInfo().data, data);
	EXPECT_EQ(static_cast<ProbeAlgorithm&>(*a).p_level.value(), 7); // registered properties applied

	auto flat = f.create("ML.Flat", data);
	ASSERT_TRUE(flat);
	EXPECT_EQ(flat->factoryInfo().name, "NoSemicolon");
	// No properties were registered for this entry, so the parameter keeps its default of 1 and
	// not the 7 of the other.
	EXPECT_EQ(static_cast<ProbeAlgorithm&>(*flat).p_level.value(), 1);

	// Incompatible data and an unknown identifier both give null, without an exception.
	EXPECT_EQ(f.create("ML.Probe", DataList{}), nullptr);
	EXPECT_EQ(f.create("ML.Unknown", data), nullptr);
}

TEST_F(AlgorithmFactoryTest, CreateCompatibleContract)
{
	AlgorithmFactory f("ML");
	f.registerAlgorithm<ProbeAlgorithm>("Probe", "Menu;Probe");
	const DataList data{&image};

	ProbeAlgorithm::behaviour = ProbeAlgorithm::TrueButNothing;
	EXPECT_EQ(f.create("ML.Probe", data), nullptr);
	// The compatibility test goes by the returned bool, creation by the out-pointer, so the two
	// disagree here and, the other way round, in the next case.
	EXPECT_TRUE(f.descriptors()[0].isCompatible(data));

	ProbeAlgorithm::behaviour = ProbeAlgorithm::FalseButCreates;
	EXPECT_NE(f.create("ML.Probe", data), nullptr); // only the out-pointer counts
	EXPECT_FALSE(f.descriptors()[0].isCompatible(data));

	Log::ScopedCapture log(Log::Error);
	ProbeAlgorithm::behaviour = ProbeAlgorithm::ThrowsStd;
	EXPECT_EQ(f.create("ML.Probe", data), nullptr);
	// One entry, so neither of the two cases before the capture nor a second message is counted.
	// The text holds the registered name and the exception's what().
	ASSERT_EQ(log->entries().size(), 1u);
	EXPECT_EQ(log->entries()[0].category, "");
	EXPECT_EQ(log->entries()[0].message, "Cannot create algorithm Menu;Probe: bad data");
	EXPECT_THROW(f.descriptors()[0].isCompatible(data), std::runtime_error); // the test does not catch

	ProbeAlgorithm::behaviour = ProbeAlgorithm::ThrowsOther;
	// An exception not derived from std::exception passes through create to the caller; here it is
	// the thrown int 42.
	EXPECT_THROW(f.create("ML.Probe", data), int);
}

TEST_F(AlgorithmFactoryTest, IoAlgorithmsTakeGlobalSettingsOnEveryCreation)
{
	AlgorithmFactory f("ML");
	f.registerAlgorithm<ProbeIo>("ProbeIo", "IO;Probe");
	f.registerAlgorithm<ProbeAlgorithm>("Probe", "Menu;Probe");
	ProbeIo::globalConfigurations = 0;
	EXPECT_TRUE(f.create("ML.ProbeIo", {}));
	EXPECT_TRUE(f.create("ML.ProbeIo", {}));
	EXPECT_TRUE(f.create("ML.Probe", DataList{&image}));
	// Three creations, of which two are IO algorithms: the settings are applied again for the
	// second instance, and not at all for the plain algorithm.
	EXPECT_EQ(ProbeIo::globalConfigurations, 2);
}

TEST(AlgorithmFactoryDescriptors, PlainRegistration)
{
	AlgorithmFactory f;
	AlgorithmFactory::Descriptor d;
	d.id = "X";
	d.name = "A;B;C";
	EXPECT_FALSE(f.registerAlgorithm(d)); // no create function
	// A create function has to be present, but registering does not depend on what it returns;
	// this one yields null.
	d.create = [](const DataList&) { return std::unique_ptr<Algorithm>(); };
	EXPECT_TRUE(f.registerAlgorithm(d));
	// The identifier X is taken by now, so the same descriptor is refused.
	EXPECT_FALSE(f.registerAlgorithm(d));
	EXPECT_EQ(f.descriptor("X")->displayName(), "C");
	EXPECT_EQ(f.compatibleDescriptors({}).size(), 1u); // no compatibility test: always offered
}
