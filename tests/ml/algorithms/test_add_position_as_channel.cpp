/*
 * Checks the algorithm that appends position channels to an image, either three normalised
 * coordinates or one distance to the centre. Inputs are constant frames, so the kept channel is
 * easy to tell from the added ones. The tests compare whole frames with a formula, then single
 * pixels with values worked out by hand, and finally cover settings, refused values and the inputs
 * the algorithm accepts.
 */
#include "host/imaging/Mesh.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/DataItem.h"
#include "ml/algorithms/AddPositionAsChannelAlgorithm.h"
#include "ml/fixtures/InferenceTestUtils.h"
#include "ml/fixtures/PluginTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	/// A float frame of w x h x d pixels holding 7 everywhere.
	std::shared_ptr<SharedImage> frame(int w, int h, int d)
	{
		return makeFloatImage(w, h, d, 1, [](int, int, int, int) { return 7.0; });
	}

	/// The normalised coordinate of index i on an axis of n pixels: (i - n/2) / (n/2).
	double normalised(int i, int n)
	{
		// For n = 4 the indices 0 to 3 give -1, -0.5, 0 and 0.5, so the upper end stays below 1.
		// For n = 1 the only index gives -1, not 0.
		return (i - n * 0.5) / (n * 0.5);
	}
} // namespace

TEST(MLAddPositionAsChannel, AppendsNormalisedCoordinatesOrDistances)
{
	SharedImageSet input;
	input.add(frame(4, 4, 1));
	input.add(frame(2, 1, 3)); // a frame of its own size: axes of 2 and 1 pixels
	const struct
	{
		int info;
		double scale;
	} rows[] = {{0, 1.0}, {0, -2.5}, {0, 0.0}, {1, 1.0}, {1, 3.0}, {1, -1.0}};
	for (const auto& row : rows)
	{
		AddPositionAsChannelAlgorithm algorithm(&input);
		Properties p;
		p.setParam("positionInfo", row.info);
		p.setParam("positionScale", row.scale);
		algorithm.configure(&p);
		algorithm.compute();
		ASSERT_EQ(algorithm.status(), Algorithm::Success) << row.info << " " << row.scale;
		OwningDataList out = algorithm.takeOutput();
		ASSERT_EQ(out.size(), 1);
		auto* result = dynamic_cast<SharedImageSet*>(out.get(0));
		ASSERT_NE(result, nullptr);
		ASSERT_EQ(result->size(), 2);
		// Info 0 adds x, y and z, info 1 adds the single distance.
		const int added = row.info == 0 ? 3 : 1;
		for (int f = 0; f < 2; ++f)
		{
			const ImageDescriptor& d = result->get(f)->descriptor();
			ASSERT_EQ(d.channels, 1 + added);
			EXPECT_EQ(d.dimensions(), input.get(f)->descriptor().dimensions());
			const double worst =
			    maxDifference(*result->get(f),
			                  [&](int x, int y, int z, int c)
			                  {
				                  // Channel 0 is the input, which the scale must not touch.
				                  if (c == 0)
					                  return 7.0;
				                  // The frame's own size is used, so the second frame fails if the
				                  // algorithm normalises by the size of the first.
				                  const double n[3] = {normalised(x, d.width), normalised(y, d.height), normalised(z, d.slices)};
				                  if (row.info == 0)
					                  return row.scale * n[c - 1];
				                  return row.scale * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
			                  });
			EXPECT_LT(worst, 1e-6) << "frame " << f << ", info " << row.info << ", scale " << row.scale;
		}
		// The output was handed over above, so a second take finds nothing.
		EXPECT_EQ(algorithm.takeOutput().size(), 0);
	}
}

TEST(MLAddPositionAsChannel, WorkedValuesOfSmallFrames)
{
	// 4 x 4 x 1 in pixel coordinates: along a row -1, -0.5, 0, 0.5; the single slice always -1 (centre 0.5).
	SharedImageSet input;
	input.add(frame(4, 4, 1));
	// Left unconfigured, so this also tests the defaults: coordinates with scale 1.
	AddPositionAsChannelAlgorithm algorithm(&input);
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), Algorithm::Success);
	auto out = algorithm.takeOutput().extractFirstImage();
	ASSERT_TRUE(out);
	const auto* px = static_cast<const float*>(out->get(0)->mem()->data());
	const float row[4] = {-1.0f, -0.5f, 0.0f, 0.5f};
	for (int x = 0; x < 4; ++x)
	{
		// Channels are interleaved, four per pixel. Pixel (x, 1) has index 4 + x; offset 0 is the
		// input, 1 to 3 are x, y and z. For y = 1 the coordinate is (1 - 2) / 2 = -0.5.
		EXPECT_EQ(px[size_t(4 + x) * 4 + 1], row[x]) << x; // row y = 1
		EXPECT_EQ(px[size_t(4 + x) * 4 + 2], -0.5f) << x;
		EXPECT_EQ(px[size_t(4 + x) * 4 + 3], -1.0f) << x;
	}

	// In 2-D the distance always holds the slice term 1, so no value lies below the scale.
	algorithm.setParameters(AddPositionAsChannelAlgorithm::DistanceToCenter, 2.0);
	algorithm.compute();
	out = algorithm.takeOutput().extractFirstImage();
	ASSERT_TRUE(out);
	// Only two channels per pixel now, so the distance of pixel i is at 2 * i + 1.
	const auto* distances = static_cast<const float*>(out->get(0)->mem()->data());
	for (int i = 0; i < 16; ++i)
		EXPECT_GE(distances[2 * i + 1], 2.0f) << i;
	// Pixel index 2 * 4 + 2 = 10, float 21. Both in-plane terms are 0 and the slice term is -1, so
	// the value is 2 * sqrt(1) = 2.
	EXPECT_FLOAT_EQ(distances[2 * (2 * 4 + 2) + 1], 2.0f); // the centre pixel (2, 2): only the slice term
}

TEST(MLAddPositionAsChannel, SettingsAndCompatibility)
{
	AddPositionAsChannelAlgorithm algorithm;
	Properties written;
	algorithm.configuration(&written);
	EXPECT_EQ(written.paramText("positionInfo"), "0");
	EXPECT_EQ(written.paramDefault("positionInfo"), std::optional<std::string>("0"));
	EXPECT_EQ(written.paramType("positionInfo"), PropertiesDetail::EnumNumber);
	const auto attributes = written.paramAttributes("positionInfo");
	ASSERT_EQ(attributes.size(), 1u);
	EXPECT_EQ(attributes[0], (std::pair<std::string, std::string>("values", "Pixel Coordinate, Distance To Center")));
	double scale = 0;
	ASSERT_TRUE(written.param("positionScale", scale));
	EXPECT_EQ(scale, 1.0);

	// Missing keys change nothing; values that do not fit are refused by name and change nothing either.
	algorithm.setParameters(AddPositionAsChannelAlgorithm::DistanceToCenter, 4.0);
	const struct
	{
		const char* key;
		const char* value;
		const char* refusal;
	} refused[] = {
	    {"positionScale", "four", "Parameter 'positionScale': 'four' is not a number"},
	    {"positionScale", "nan", "Parameter 'positionScale': nan is not a finite number"},
	    {"positionInfo", "2", "Parameter 'positionInfo': 2 is not one of 0 (Pixel Coordinate), 1 (Distance To Center)"},
	};
	for (const auto& r : refused)
	{
		// Holds one key only, so the other setting is tested as missing at the same time.
		Properties partial;
		partial.setParam(r.key, std::string(r.value));
		try
		{
			algorithm.configure(&partial);
			ADD_FAILURE() << r.value;
		}
		catch (const ParameterValueError& e)
		{
			EXPECT_STREQ(e.what(), r.refusal);
		}
	}
	// Null properties are accepted too. The values expected below are those set before the
	// refusals, which shows that none of the failed calls left a partial change.
	algorithm.configure(nullptr);
	EXPECT_EQ(algorithm.p_positionInfo.value(), 1);
	EXPECT_EQ(algorithm.p_positionScale.value(), 4.0);

	// Without input: status 2 and nothing else.
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::IncompatibleInput);
	EXPECT_EQ(algorithm.takeOutput().size(), 0);

	SharedImageSet one, two;
	one.add(frame(2, 2, 1));
	two.add(frame(2, 2, 1));
	Mesh mesh;
	DataItem item;
	const struct
	{
		DataList data;
		bool accepted;
	} rows[] = {{{&one}, true}, {{&one, &two}, false}, {{&mesh}, false}, {{&item}, false}, {{}, false}};
	for (const auto& row : rows)
	{
		// Starts as null, so a refusal that leaves it alone can be told from an acceptance that
		// fills it.
		Algorithm* created = nullptr;
		EXPECT_EQ(AddPositionAsChannelAlgorithm::createCompatible(row.data, &created), row.accepted) << row.data.size();
		// Takes ownership at once, so the object is freed at the end of each round.
		std::unique_ptr<Algorithm> owned(created);
		EXPECT_EQ(created != nullptr, row.accepted);
		// The answer must be the same when the caller passes no place for a new algorithm.
		EXPECT_EQ(AddPositionAsChannelAlgorithm::createCompatible(row.data, nullptr), row.accepted);
	}
}
