// Opening a file that several readers take: the messages of those that could not read it, before the one that does.
#include "host/core/Log.h"
#include "host/imaging/FactoryRegistry.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/io/IoAlgorithmRegistry.h"

#include <gtest/gtest.h>

using namespace Quorvane;

namespace
{
	/// Set by the refusing reader: the next reader can then not be made (a plug-in that lost what it needs).
	bool registryLoadGone = false;

	// Plays both roles by m_reads: false sets registryLoadGone and fails, true yields one set
	// holding a 1 x 1 UByte image. Both claim "regload", so a single path has several candidate
	// readers.
	class RegistryLoadReader : public IoAlgorithm
	{
	public:
		explicit RegistryLoadReader(bool reads)
		    : IoAlgorithm(LOAD)
		    , m_reads(reads)
		{
		}
		std::vector<std::string> supportedFileExtensions() const override { return {"regload"}; }
		void compute() override
		{
			if (!m_reads)
			{
				registryLoadGone = true;
				reportFailure("Test.RegistryLoad", "the refusing reader refuses");
				return;
			}
			QV_LOG_INFO("Test.RegistryLoad", "the reading reader reads");
			m_output.add(std::make_unique<SharedImageSet>(MemImage::create(ImageDescriptor(PixelType::UByte, 1, 1))));
			setStatus(Success);
		}
		OwningDataList takeOutput() override { return std::move(m_output); }

	private:
		bool m_reads;
		OwningDataList m_output;
	};

	// Wraps make in a descriptor that accepts only an empty data list, since a reader starts from
	// a path and not from loaded data; given any data, create returns null.
	AlgorithmFactory::Descriptor registryLoadReader(const std::string& id, std::function<std::unique_ptr<Algorithm>()> make)
	{
		AlgorithmFactory::Descriptor d;
		d.id = id;
		d.name = "IO;" + id;
		d.isIo = true;
		d.create = [make](const DataList& data) { return data.empty() ? make() : nullptr; };
		d.isCompatible = [](const DataList& data) { return data.empty(); };
		return d;
	}
} // namespace

TEST(IoAlgorithmRegistryLoad, FailuresBeforeTheReaderThatReadsComeFirstAndOnlyAtDebugLevel)
{
	auto factory = std::make_unique<AlgorithmFactory>("RegistryLoad");
	factory->registerAlgorithm(registryLoadReader("RegistryLoad.Refusing", [] { return std::make_unique<RegistryLoadReader>(false); }));
	// Makes a working object until the refusing reader has run compute(), and logs an error and
	// returns null from then on. So it can still be asked for its extensions beforehand, yet fails
	// at creation during the load.
	factory->registerAlgorithm(registryLoadReader("RegistryLoad.Vanishing",
	                                              []() -> std::unique_ptr<Algorithm>
	                                              {
		                                              if (!registryLoadGone)
			                                              return std::make_unique<RegistryLoadReader>(false);
		                                              QV_LOG_ERROR("Test.RegistryLoad", "the vanishing reader is gone");
		                                              return nullptr;
	                                              }));
	factory->registerAlgorithm(registryLoadReader("RegistryLoad.Reading", [] { return std::make_unique<RegistryLoadReader>(true); }));
	// Taken before the move empties factory; the removal below needs the pointer.
	const AlgorithmFactory* added = factory.get();
	FactoryRegistry::instance().addAlgorithmFactory(std::move(factory));
	// Cleared before each load, as a repeated run in the same process would otherwise start with
	// the flag still set.
	registryLoadGone = false;

	std::vector<Log::Entry> entries;
	{
		Log::ScopedCapture log(Log::Trace);
		// EXPECT, not ASSERT: a failed load must still reach the removal, or the factory would
		// stay in the shared registry for later tests.
		EXPECT_TRUE(IoAlgorithmRegistry::instance().load("file.regload"));
		entries = log->entries();
	}
	FactoryRegistry::instance().removeAlgorithmFactory(added);

	// Keeps only the readers' own messages, in the order logged.
	std::vector<std::pair<int, std::string>> seen;
	for (const Log::Entry& e : entries)
		if (e.category == "Test.RegistryLoad")
			seen.emplace_back(e.level, e.message);
	// The vanishing reader logs at error level, yet its entry is expected at Debug; the successful
	// reader's Info stays as it is.
	const std::vector<std::pair<int, std::string>> expected = {
	    {Log::Debug, "the refusing reader refuses"},
	    {Log::Debug, "the vanishing reader is gone"},
	    {Log::Info, "the reading reader reads"},
	};
	EXPECT_EQ(seen, expected);
}
