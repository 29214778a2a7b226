/*
 * Checks the two ways AlgorithmUtils runs an algorithm: over a set's channels in batches, and once
 * with properties applied. For batching, the callbacks record what they were handed, and pixel
 * values that encode frame, channel and position reveal any mix-up when the results are joined.
 * For execute, a stub algorithm with static switches plays through acceptance and status codes,
 * and the captured log is compared with the expected message.
 */
#include "host/core/Log.h"
#include "host/imaging/algorithms/AlgorithmUtils.h"
#include "host/imaging/SharedImageSet.h"

#include <gtest/gtest.h>

using namespace Quorvane;

namespace
{
	/// A set of two frames of 2×1 pixels; element value = 100·frame + 10·channel + x.
	SharedImageSet makeSet(int channels)
	{
		// Frame 1, channel 4, x = 1 holds 100 + 40 + 1 = 141, so a value tells where it came from.
		SharedImageSet s;
		for (int f = 0; f < 2; ++f)
		{
			auto img = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Short, 2, 1, 1, channels));
			auto* t = img->mem()->typed<int16_t>();
			for (int x = 0; x < 2; ++x)
				for (int c = 0; c < channels; ++c)
					t->at(x, 0, 0, c) = int16_t(100 * f + 10 * c + x);
			s.add(img);
		}
		// Name and modality are set so that a test can see them arrive on the joined result.
		s.setName("six");
		s.setModality(Data::CT);
		return s;
	}

	/// Copies the batch and negates it; records the channel counts it saw.
	struct NegateBatch
	{
		// A pointer, because the call operator is const and the functor may be copied; the record
		// still reaches the test's vector.
		std::vector<int>* seen;
		std::optional<OwningDataList> operator()(SharedImageSet& batch) const
		{
			seen->push_back(batch.get(0)->descriptor().channels);
			auto out = batch.clone();
			for (const auto& img : out->images())
			{
				auto* t = img->mem()->typed<int16_t>();
				for (uint64_t i = 0; i < t->numberOfElements(); ++i)
					t->pointer()[i] = int16_t(-t->pointer()[i]);
			}
			return OwningDataList(std::move(out));
		}
	};

	// Its outcome is set through statics, since execute creates the instance itself and the test
	// never gets hold of it.
	class StatusAlgorithm : public Algorithm
	{
	public:
		static inline int nextStatus = Success;
		static inline bool accept = true;
		static bool createCompatible(const DataList& data, Algorithm** out)
		{
			if (!accept)
				return false;
			if (out)
				*out = new StatusAlgorithm(data.getImage());
			return true;
		}
		explicit StatusAlgorithm(SharedImageSet* in)
		    : m_in(in)
		{
		}
		void compute() override
		{
			// Recorded during compute, so the test can tell that the properties were applied
			// before the run and not after it.
			computedWithFactor = p_factor;
			setStatus(nextStatus);
		}
		// Returns a clone whatever the status, so a missing result in the failing rows is the
		// doing of execute and not of this class.
		OwningDataList takeOutput() override { return OwningDataList(m_in->clone()); }
		Parameter<int> p_factor{"factor", 1, this};
		static inline int computedWithFactor = 0;

	private:
		// Not owned; the test's set has to outlive the algorithm.
		SharedImageSet* m_in;
	};
} // namespace

TEST(AlgorithmUtils, BatchedChannelsSplitInFoursAndJoinInOrder)
{
	SharedImageSet set = makeSet(6);
	std::vector<int> seen;
	auto out = AlgorithmUtils::executeBatchedChannels(set, NegateBatch{&seen});
	ASSERT_TRUE(out);
	// Six channels are cut into a batch of four and one of the remaining two.
	EXPECT_EQ(seen, (std::vector<int>{4, 2}));
	auto joined = out->extractFirstImage();
	ASSERT_TRUE(joined);
	EXPECT_EQ(joined->name(), "six");
	EXPECT_EQ(joined->modality(), Data::CT);
	ASSERT_EQ(joined->size(), 2);
	for (int f = 0; f < 2; ++f)
	{
		const auto* t = joined->mem(f)->typed<int16_t>();
		ASSERT_EQ(t->descriptor().channels, 6);
		// Channel 5 is the second channel of the second batch. At frame 1, x = 1 it must read
		// -(100 + 50 + 1) = -151; batches joined in the wrong order would show here.
		for (int x = 0; x < 2; ++x)
			for (int c = 0; c < 6; ++c)
				EXPECT_EQ(t->at(x, 0, 0, c), -(100 * f + 10 * c + x)) << f << x << c;
	}
}

TEST(AlgorithmUtils, FewChannelsRunOnceOnSharedFrames)
{
	SharedImageSet set = makeSet(3);
	std::vector<const MemImage*> frames;
	auto out = AlgorithmUtils::executeBatchedChannels(set,
	                                                  [&](SharedImageSet& batch)
	                                                  {
		                                                  for (const auto& img : batch.images())
			                                                  frames.push_back(img->mem());
		                                                  return std::optional<OwningDataList>(OwningDataList(batch.clone()));
	                                                  });
	ASSERT_TRUE(out);
	// Comparing addresses and not values shows that three channels, which fit one batch, are
	// passed on without copying the pixels. Two entries also mean that the callback ran once over
	// both frames.
	EXPECT_EQ(frames, (std::vector<const MemImage*>{set.mem(0), set.mem(1)}));
}

TEST(AlgorithmUtils, BatchFailures)
{
	// Five channels would need two batches, so a call count of 1 tells stopping from carrying on.
	SharedImageSet set = makeSet(5);
	int calls = 0;
	auto failing = [&](SharedImageSet&) -> std::optional<OwningDataList>
	{
		++calls;
		return std::nullopt;
	};
	EXPECT_FALSE(AlgorithmUtils::executeBatchedChannels(set, failing));
	EXPECT_EQ(calls, 1); // stops at the first failed batch
	// A callback that reports success but returns an empty list counts as a failure too.
	EXPECT_FALSE(
	    AlgorithmUtils::executeBatchedChannels(set, [](SharedImageSet&) { return std::optional<OwningDataList>(OwningDataList()); }));
	EXPECT_FALSE(AlgorithmUtils::executeBatchedChannels(SharedImageSet(), failing));

	Log::ScopedCapture log(Log::Error);
	SharedImageSet mixed = makeSet(5);
	// The third frame has 2 channels where the others have 5, so no common split into batches
	// exists.
	mixed.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Short, 2, 1, 1, 2)));
	EXPECT_FALSE(AlgorithmUtils::executeBatchedChannels(mixed, failing));
	EXPECT_TRUE(log->contains("different channel counts"));
}

TEST(AlgorithmUtils, ExecuteStatusHandling)
{
	SharedImageSet set = makeSet(1);
	Properties p;
	p.setParam("factor", 3);
	struct Row
	{
		bool accept;
		int status;
		bool yields;
		const char* message;
	};
	// Unknown still yields a result; Error and IncompatibleInput do not. In the last row the
	// status is Success, so the failure can come from the refused input alone.
	const Row rows[] = {
	    {true, Algorithm::Success, true, nullptr},
	    {true, Algorithm::Unknown, true, nullptr},
	    {true, Algorithm::Error, false, "Execution of algorithm failed, returned status code: 1"},
	    {true, Algorithm::IncompatibleInput, false, "Execution of algorithm failed, returned status code: 2"},
	    {false, Algorithm::Success, false, "Called execute with incompatible input data list."},
	};
	for (const Row& r : rows)
	{
		// A new capture for each row keeps the messages of earlier rows out of the count.
		Log::ScopedCapture log(Log::Error);
		StatusAlgorithm::accept = r.accept;
		StatusAlgorithm::nextStatus = r.status;
		// Reset so that the 3 left by an earlier row cannot pass for this one.
		StatusAlgorithm::computedWithFactor = 0;
		auto out = AlgorithmUtils::execute<StatusAlgorithm>(DataList{&set}, p);
		EXPECT_EQ(out.has_value(), r.yields) << r.status;
		if (r.yields)
		{
			EXPECT_EQ(out->size(), 1);
			EXPECT_EQ(StatusAlgorithm::computedWithFactor, 3);
		}
		if (r.message)
		{
			ASSERT_EQ(log->entries().size(), 1u);
			EXPECT_EQ(log->entries()[0].category, "AlgorithmUtils");
			EXPECT_EQ(log->entries()[0].message, r.message);
		}
		else
			EXPECT_TRUE(log->entries().empty());
	}
	// The switch is static and would make later users of the class fail; nextStatus is already
	// back at Success from the last row.
	StatusAlgorithm::accept = true;
}
