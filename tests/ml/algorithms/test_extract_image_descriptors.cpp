/*
 * Feeds small in-memory frames to ExtractImageDescriptorsAlgorithm and compares the text files it
 * writes, character for character, with lines built from the expected numbers. The fixture's run()
 * configures and computes a fresh algorithm, then reads back the feature and the property file of
 * the shared prefix. Failure cases drive the algorithm directly instead, because run() expects
 * success. The last test needs no files: it checks the settings and which selections are accepted.
 */
#include "host/files/Filesystem.h"
#include "host/core/Log.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/algorithms/ExtractImageDescriptorsAlgorithm.h"
#include "ml/fixtures/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <numeric>
#include <sstream>

using namespace Quorvane;
using namespace Quorvane::ML::TestSupport;

namespace
{
	// The values go into the buffer in storage order and are cast to T, so a byte frame needs
	// values from 0 to 255. The loop runs over the values and not over the pixels: there must be
	// no more than w * h * d * c of them, or the writes leave the buffer.
	template <typename T = uint8_t> std::shared_ptr<SharedImage> frame(int w, int h, int d, int c, const std::vector<int>& values)
	{
		auto image = std::make_shared<SharedImage>(ImageDescriptor(PixelTypeOf<T>::value, w, h, d, c));
		auto* px = static_cast<T*>(image->mem()->data());
		for (size_t i = 0; i < values.size(); ++i)
			px[i] = T(values[i]);
		return image;
	}

	std::vector<int> counting(int n, int first = 0)
	{
		std::vector<int> v(static_cast<size_t>(n));
		std::iota(v.begin(), v.end(), first);
		return v;
	}

	std::string read(const std::string& path)
	{
		// A file that cannot be opened reads as an empty string, so a missing output shows up as a
		// failed comparison in the test.
		std::ifstream in(path);
		std::stringstream s;
		s << in.rdbuf();
		return s.str();
	}

	/// A line of numbers, each followed by one space.
	std::string line(const std::vector<int>& numbers)
	{
		std::string s;
		for (int n : numbers)
			s += std::to_string(n) + " ";
		return s + "\n";
	}

	// Gives the 256 numbers of a histogram line, zero where no bin is named; a bin named twice
	// keeps its last count. In mode 1 the bin is the value itself. In mode 2 each quarter has 64
	// bins of four values: 255 in the bottom right quarter falls into 192 + 255 / 4 = 255.
	std::vector<int> histogramLine(const std::vector<std::pair<int, int>>& binsAndCounts)
	{
		std::vector<int> counts(256, 0);
		for (const auto& [bin, count] : binsAndCounts)
			counts[size_t(bin)] = count;
		return counts;
	}

	// GoogleTest builds a new fixture for each test, so files left by one test are not seen by
	// another. Runs within one test share the prefix.
	class ExtractImageDescriptors : public ::testing::Test
	{
	protected:
		/// Runs the algorithm and returns (feature file, property file).
		std::pair<std::string, std::string> run(SharedImageSet& set, int mode)
		{
			ExtractImageDescriptorsAlgorithm algorithm(&set);
			Properties p;
			// Set by name through configure(), so the parameter names are tested along with the
			// values.
			p.setParam("OutTxtPath", prefix);
			p.setParam("Mode", mode);
			algorithm.configure(&p);
			algorithm.compute();
			// An ASSERT would not compile here, since it returns without a value; after a failure
			// the files are still read.
			EXPECT_EQ(algorithm.status(), Algorithm::Success);
			return {read(prefix + "_feat.txt"), read(prefix + "_prop.txt")};
		}

		// Must stay declared before prefix, whose initialiser uses it.
		TempFolder folder;
		std::string prefix = folder.file("desc");
	};
} // namespace

TEST_F(ExtractImageDescriptors, WritesOneFeatureLinePerFrame)
{
	const struct
	{
		const char* what;
		std::shared_ptr<SharedImage> image;
		int mode;
		std::vector<int> expected;
	} rows[] = {
	    {"raw values", frame(2, 2, 1, 1, {7, 0, 255, 3}), 0, {7, 0, 255, 3}},
	    // 0 at (0, 0), 4 at (0, 1), 8 at (1, 0), 255 at (1, 1): bin 0 of the top left quarter, bin 2 of the bottom
	    // left, bin 1 of the top right and bin 63 of the bottom right.
	    {"quarters", frame(2, 2, 1, 1, {0, 4, 8, 255}), 2, histogramLine({{0, 1}, {64 + 2, 1}, {128 + 1, 1}, {192 + 63, 1}})},
	    // 5 x 3 holding 0, 4, 8, ...: only columns 0 to 3 of rows 0 and 1 count, each value in its own bin.
	    {"odd sizes",
	     frame(5, 3, 1, 1,
	           []
	           {
		           // Halving 5 x 3 with integers gives quarters of 2 x 1, so column 4 and row 2
		           // drop out. The value at column 0 of row 1 is 4 * 5 = 20, which is bin 5 of the
		           // bottom left quarter, 64 + 5. By the same rule the single column below has
		           // quarters of width 0 and an empty histogram.
		           std::vector<int> v;
		           for (int i = 0; i < 15; ++i)
			           v.push_back(4 * i);
		           return v;
	           }()),
	     2, histogramLine({{0, 1}, {1, 1}, {64 + 5, 1}, {64 + 6, 1}, {128 + 2, 1}, {128 + 3, 1}, {192 + 7, 1}, {192 + 8, 1}})},
	    {"a single column", frame(1, 4, 1, 1, {1, 2, 3, 4}), 2, std::vector<int>(256, 0)},
	    // Every value of every channel counts: 2 x 2 x 2 pixels of 3 channels, all 5 but two 9s.
	    {"histogram",
	     frame(2, 2, 2, 3,
	           []
	           {
		           std::vector<int> v(24, 5);
		           // Two of the 24 values change, which leaves 22 in bin 5.
		           v[3] = v[17] = 9;
		           return v;
	           }()),
	     1, histogramLine({{5, 22}, {9, 2}})},
	};
	for (const auto& row : rows)
	{
		// Each row writes to the same two files, so the exact comparison also shows that a run
		// replaces the earlier content.
		SharedImageSet set(row.image);
		const auto [features, properties] = run(set, row.mode);
		EXPECT_EQ(features, line(row.expected)) << row.what;
		EXPECT_EQ(properties, "0 \n") << row.what;
	}
}

TEST_F(ExtractImageDescriptors, BothFilesListTheSameFrames)
{
	SharedImageSet set(frame(2, 2, 1, 1, {1, 2, 3, 4}));
	set.add(frame(3, 2, 1, 1, counting(6)));            // another size: left out
	set.add(frame<uint16_t>(2, 2, 1, 1, {5, 6, 7, 8})); // another pixel type: left out of both files
	set.add(frame(2, 2, 1, 1, {9, 10, 11, 12}));
	// The first number of a property line counts the written frames, while the values are looked
	// up by the position in the set: the last frame is written as 1 but takes entry 3, "p3". The
	// age list ends at entry 2, hence NA.
	Properties* combined = set.properties().addSubProperties("CombinedProperties");
	combined->setParam("patient", std::vector<std::string>{"p0", "p1", "p2", "p3"});
	combined->setParam("age", std::vector<std::string>{"40", "41", "42"});
	const auto [features, properties] = run(set, 0);
	EXPECT_EQ(features, line({1, 2, 3, 4}) + line({9, 10, 11, 12}));
	// Parameters in name order; a list without the frame's entry says so.
	EXPECT_EQ(properties, "0 40 p0\n1 NA p3\n");
}

TEST_F(ExtractImageDescriptors, FailuresAreReported)
{
	SharedImageSet set(frame(2, 2, 1, 1, {1, 2, 3, 4}));
	ExtractImageDescriptorsAlgorithm algorithm(&set);
	algorithm.p_outTxtPath = folder.file("missing/desc");
	{
		Log::ScopedCapture capture;
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::Error);
		EXPECT_TRUE(capture->contains("Could not open '" + folder.file("missing/desc") + "_feat.txt' for writing", Log::Error));
	}

	// With a writable path, the mode is the one thing left that can fail.
	algorithm.p_outTxtPath = prefix;
	algorithm.p_mode = 3;
	Log::ScopedCapture capture;
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::InvalidParameters);
	EXPECT_EQ(capture->count("Unknown mode"), 1);
	// Nothing was written under this prefix before, so the file would exist only if the mode were
	// checked after opening it.
	EXPECT_FALSE(Filesystem::File(Filesystem::Path(prefix + "_feat.txt")).exists());
}

TEST_F(ExtractImageDescriptors, SettingsAndCompatibility)
{
	SharedImageSet bytes(frame(2, 2, 1, 1, {1, 2, 3, 4})), other(frame(2, 2, 1, 1, {1, 2, 3, 4}));
	SharedImageSet words(frame<uint16_t>(2, 2, 1, 1, {1, 2, 3, 4}));
	ExtractImageDescriptorsAlgorithm algorithm(&bytes);
	Properties p;
	algorithm.configuration(&p);
	EXPECT_EQ(p.paramText("OutTxtPath"), "C:\\imagesDesc");
	// Thirteen characters mean a single backslash in the text.
	EXPECT_EQ(p.paramText("OutTxtPath").size(), 13u);
	EXPECT_EQ(p.paramText("Mode"), "0");
	EXPECT_FALSE(p.paramDefault("Mode"));

	const struct
	{
		const char* what;
		DataList data;
		bool accepted;
	} rows[] = {{"bytes", {&bytes}, true}, {"16 bit", {&words}, false}, {"two sets", {&bytes, &other}, false}, {"nothing", {}, false}};
	for (const auto& row : rows)
	{
		Algorithm* created = nullptr;
		EXPECT_EQ(ExtractImageDescriptorsAlgorithm::createCompatible(row.data, &created), row.accepted) << row.what;
		// The caller owns what createCompatible made; after a refusal the pointer is still null.
		std::unique_ptr<Algorithm> owned(created);
		EXPECT_EQ(created != nullptr, row.accepted) << row.what;
	}
}
