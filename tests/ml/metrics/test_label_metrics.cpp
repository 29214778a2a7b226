/*
 * Checks the per-label scores of two metrics, and the masks cut out of label maps, against values
 * worked out by brute force. The tests build frames with known labels, count the overlaps of each
 * label directly, and turn these counts into expected scores with a small smoothing term. A
 * prediction on another grid is first brought onto the target grid by a separate nearest-neighbour
 * loop. Input that the metrics refuse must fail with an exact message that starts with the
 * metric's name in brackets.
 */
#include "MetricTestUtils.h"

#include "ml/metrics/DiceMetric.h"
#include "ml/metrics/LabelMasks.h"
#include "ml/metrics/PixelwiseClassificationMetrics.h"

#include <cmath>
#include <map>
#include <tuple>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::MetricTest;

namespace
{
	// Added above and below the line of the expected ratios, so a label without voxels on the
	// relevant side gives Eps / Eps = 1 instead of 0 / 0. It has to match the term inside the
	// metrics, since the comparisons allow only 1e-15.
	constexpr double Eps = 1e-6;

	/// Counts of one label over paired values: in the prediction, in the target, in both, in neither.
	struct Counts
	{
		// For each label p + t - both + neither = n. With predictions {1, 1, 0} and targets {1, 0,
		// 0}, label 1 has p = 2, t = 1, both = 1, neither = 1 and n = 3.
		double p = 0, t = 0, both = 0, neither = 0, n = 0;
	};
	std::map<int, Counts> countPairs(const std::vector<double>& prediction, const std::vector<double>& target)
	{
		std::map<int, Counts> out;
		for (size_t i = 0; i < target.size(); ++i)
		{
			// Indexing alone creates the entry, so a label found on just one side still gets
			// counts and an expected score.
			out[int(prediction[i])];
			out[int(target[i])];
		}
		for (auto& [label, c] : out)
			for (size_t i = 0; i < target.size(); ++i)
			{
				// The -1 that marks voxels outside a resampled prediction is counted like a label
				// of its own, so the caller has to erase it.
				const bool p = int(prediction[i]) == label, t = int(target[i]) == label;
				c.p += p;
				c.t += t;
				c.both += p && t;
				c.neither += !p && !t;
				c.n += 1;
			}
		return out;
	}

	double dice(const Counts& c)
	{
		return (2 * c.both + Eps) / (c.p + c.t + Eps);
	}

	/// The prediction's value at each target voxel by nearest neighbour in world space; -1 outside it.
	std::vector<double> resampledNearest(const SharedImage& prediction, const std::vector<double>& values, const SharedImage& target)
	{
		const Eigen::Vector3i pd = prediction.descriptor().dimensions(), td = target.descriptor().dimensions();
		std::vector<double> out;
		for (int z = 0; z < td.z(); ++z)
			for (int y = 0; y < td.y(); ++y)
				for (int x = 0; x < td.x(); ++x)
				{
					const Eigen::Vector3d p = prediction.worldToPixel(target.pixelToWorld(Eigen::Vector3d(x, y, z)));
					const Eigen::Vector3i q(int(std::lround(p.x())), int(std::lround(p.y())), int(std::lround(p.z())));
					const bool inside = (q.array() >= 0).all() && (q.array() < pd.array()).all();
					// x runs fastest, then y, then z, both in this index and in the order of the
					// output. On a 7 x 7 x 3 prediction, voxel (1, 2, 1) is read at (1 * 7 + 2) *
					// 7 + 1 = 64.
					out.push_back(inside ? values[size_t((q.z() * pd.y() + q.y()) * pd.x() + q.x())] : -1.0);
				}
		return out;
	}
} // namespace

TEST(DiceMetric, ScoresEveryLabelAgainstCountedOverlaps)
{
	const Eigen::Vector3i dims(13, 11, 5);
	const size_t n = 13 * 11 * 5;
	const auto t0 = randomLabels(n, 8, 1), p0 = randomLabels(n, 8, 2);
	auto t1 = randomLabels(n, 3, 3), p1 = t1; // labels 0..2, predicted exactly
	auto target = setOfFrames({frameOf(PixelType::UByte, dims, t0), frameOf(PixelType::UByte, dims, t1)});
	auto prediction = setOfFrames({frameOf(PixelType::UByte, dims, p0), frameOf(PixelType::UByte, dims, p1)});

	for (bool ignoreBackground : {true, false})
	{
		SCOPED_TRACE(ignoreBackground ? "background ignored" : "background scored");
		const auto scores = DiceMetric(ignoreBackground).computeDice(*prediction, *target);
		ASSERT_EQ(scores.size(), 2u);
		for (int f = 0; f < 2; ++f)
		{
			auto expected = countPairs(f ? p1 : p0, f ? t1 : t0);
			if (ignoreBackground)
				expected.erase(0);
			ASSERT_EQ(scores[size_t(f)].size(), expected.size());
			for (const auto& [label, c] : expected)
				EXPECT_NEAR(scores[size_t(f)].at(label), dice(c), 1e-15) << "frame " << f << " label " << label;
		}
		// With p = t = both, numerator and denominator are the same number, so the score is
		// exactly 1 and needs no tolerance.
		for (const auto& [label, value] : scores[1])
			EXPECT_EQ(value, 1.0);
	}

	const auto results = DiceMetric().compute(itemOf(prediction, target));
	// One map per frame, and by default without the background: frame 1 is filled from labels 0 to
	// 2 but yields just dice_1 and dice_2, each a matrix read at (0, 0).
	ASSERT_EQ(results.size(), 2u);
	EXPECT_EQ(results[1].size(), 2u);
	EXPECT_EQ(results[1].at("dice_1").rows(), 1);
	EXPECT_EQ(results[1].at("dice_2")(0, 0), 1.0);
}

TEST(DiceMetric, LabelMapsWithAShiftAndScaleAreScoredByTheirStoredValues)
{
	// A grid large enough for the count to be split between threads; the intensity mapping of a label map does
	// not rename its labels.
	const Eigen::Vector3i dims(64, 48, 50);
	const size_t n = 64 * 48 * 50;
	const auto t = randomLabels(n, 6, 31), p = randomLabels(n, 6, 32);
	auto target = setOfFrames({frameOf(PixelType::UByte, dims, t)});
	auto prediction = setOfFrames({frameOf(PixelType::UByte, dims, p)});
	// The tuples hold copies of the shared pointers, so a descriptor set here changes the frames
	// the metrics later read. Target and prediction get different mappings, which would pull their
	// labels apart if mapped intensities were compared.
	for (const auto& [set, shift, scale] : {std::make_tuple(target, 2.0, 0.5), std::make_tuple(prediction, -1.0, 3.0)})
	{
		ImageDescriptor d = set->get(0)->descriptor();
		d.shift = shift;
		d.scale = scale;
		set->get(0)->setDescriptor(d);
	}
	auto expected = countPairs(p, t);
	const auto scores = DiceMetric(false).computeDice(*prediction, *target);
	ASSERT_EQ(scores.size(), 1u);
	ASSERT_EQ(scores[0].size(), expected.size());
	for (const auto& [label, c] : expected)
		EXPECT_NEAR(scores[0].at(label), dice(c), 1e-15) << "label " << label;

	const auto rates = PixelwiseClassificationMetrics().computePerLabel(*prediction, *target);
	ASSERT_EQ(rates.size(), 1u);
	// The Dice scores above include the background and the rates do not, so label 0 leaves the
	// expected counts here and not earlier.
	expected.erase(0);
	ASSERT_EQ(rates[0].at("recall").size(), expected.size());
	for (const auto& [label, c] : expected)
	{
		EXPECT_NEAR(rates[0].at("recall").at(label), (c.both + Eps) / (c.t + Eps), 1e-15) << "label " << label;
		EXPECT_NEAR(rates[0].at("specificity").at(label), (c.neither + Eps) / (c.n - c.t + Eps), 1e-15) << "label " << label;
	}
}

TEST(DiceMetric, EdgeCasesOfTheLabelSet)
{
	const Eigen::Vector3i dims(4, 2, 1);
	// All background: an empty map at the frame's place. A label only in the target: nearly 0.
	auto target = setOfFrames({frameOf(PixelType::UByte, dims, {}), frameOf(PixelType::UByte, dims, {5, 5, 5, 0, 0, 0, 0, 0})});
	auto prediction = setOfFrames({frameOf(PixelType::UByte, dims, {}), frameOf(PixelType::UByte, dims, {})});
	const auto scores = DiceMetric().computeDice(*prediction, *target);
	ASSERT_EQ(scores.size(), 2u);
	EXPECT_TRUE(scores[0].empty());
	ASSERT_EQ(scores[1].size(), 1u);
	// p = 0, t = 3 and both = 0 leave only the smoothing term above the line: 1e-6 / 3.000001,
	// about 3.3e-7.
	EXPECT_DOUBLE_EQ(scores[1].at(5), Eps / (3 + Eps));
}

TEST(DiceMetric, APredictionOnAnotherGridIsResampledOntoTheTarget)
{
	// The prediction lies two voxels further along x, with another size: nearest neighbour onto the target grid,
	// voxels outside it belonging to no label.
	const Eigen::Vector3i td(9, 7, 3), pd(7, 7, 3);
	const auto t = randomLabels(9 * 7 * 3, 4, 11), p = randomLabels(7 * 7 * 3, 4, 12);
	auto target = setOfFrames({frameOf(PixelType::UByte, td, t, Eigen::Vector3d(1, 1, 2))});
	auto prediction = setOfFrames({frameOf(PixelType::UByte, pd, p, Eigen::Vector3d(1, 1, 2), Eigen::Vector3d(2.0, 0, 0))});
	const auto onTarget = resampledNearest(*prediction->get(0), p, *target->get(0));
	ASSERT_NE(std::count(onTarget.begin(), onTarget.end(), -1.0), 0);

	const auto scores = DiceMetric(false).computeDice(*prediction, *target);
	auto expected = countPairs(onTarget, t);
	// Erased only after counting. The outside voxels still add to n, to t of their target label
	// and to neither of the other labels, so a target label out there counts as missed.
	expected.erase(-1);
	ASSERT_EQ(scores.size(), 1u);
	ASSERT_EQ(scores[0].size(), expected.size());
	for (const auto& [label, c] : expected)
		EXPECT_NEAR(scores[0].at(label), dice(c), 1e-15) << "label " << label;

	const auto rates = PixelwiseClassificationMetrics().computePerLabel(*prediction, *target);
	ASSERT_EQ(rates.size(), 1u);
	for (const auto& [label, c] : expected)
		if (label != 0)
		{
			EXPECT_NEAR(rates[0].at("precision").at(label), (c.both + Eps) / (c.p + Eps), 1e-15);
			EXPECT_NEAR(rates[0].at("specificity").at(label), (c.neither + Eps) / (c.n - c.t + Eps), 1e-15);
		}
}

TEST(DiceMetric, RefusesWhatItCannotScore)
{
	const Eigen::Vector3i dims(3, 2, 1);
	const auto u8 = [&] { return frameOf(PixelType::UByte, dims, {}); };
	const std::string type = "DiceMetric";
	// Each case breaks one rule and keeps the others, so the message tells which check fired. The
	// last one goes wrong only in its second frame, which shows that the pixel type is checked
	// beyond the first.
	const struct
	{
		const char* name;
		std::shared_ptr<SharedImageSet> prediction, target;
		std::string message;
	} cases[] = {
	    {"frame counts", setOfFrames({u8(), u8(), u8()}), setOfFrames({u8(), u8()}), "Incompatible number of frames"},
	    {"not label maps", setOfFrames({u8()}, false), setOfFrames({u8()}), "Both images must be label maps."},
	    {"second frame", setOfFrames({u8(), u8()}), setOfFrames({u8(), frameOf(PixelType::UShort, dims, {})}), "Both images must be unsigned char."},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		EXPECT_EQ(metricError([&] { DiceMetric().compute(itemOf(c.prediction, c.target)); }), "[" + type + "] " + c.message);
	}
}

TEST(PixelwiseClassificationMetrics, RatesFollowTheCountedVoxels)
{
	const Eigen::Vector3i dims(10, 9, 4);
	const size_t n = 10 * 9 * 4;
	auto t = randomLabels(n, 5, 21), p = randomLabels(n, 5, 22);
	p[0] = 7; // a label only the prediction has
	auto target = setOfFrames({frameOf(PixelType::UByte, dims, t)});
	auto prediction = setOfFrames({frameOf(PixelType::UByte, dims, p)});
	nameLabel(*target, 2, "Liver");

	const auto rates = PixelwiseClassificationMetrics().computePerLabel(*prediction, *target);
	ASSERT_EQ(rates.size(), 1u);
	auto expected = countPairs(p, t);
	expected.erase(0);
	for (const char* rate : {"precision", "recall", "specificity", "sensitivity"})
		ASSERT_EQ(rates[0].at(rate).size(), expected.size()) << rate;
	for (const auto& [label, c] : expected)
	{
		SCOPED_TRACE(label);
		EXPECT_NEAR(rates[0].at("precision").at(label), (c.both + Eps) / (c.p + Eps), 1e-15);
		EXPECT_NEAR(rates[0].at("recall").at(label), (c.both + Eps) / (c.t + Eps), 1e-15);
		EXPECT_NEAR(rates[0].at("specificity").at(label), (c.neither + Eps) / (c.n - c.t + Eps), 1e-15);
		EXPECT_EQ(rates[0].at("sensitivity").at(label), rates[0].at("recall").at(label));
	}
	// Label 7 has t = 0 and both = 0, so its recall is Eps / Eps = 1, while its precision is Eps /
	// (1 + Eps), almost 0.
	EXPECT_EQ(rates[0].at("recall").at(7), 1.0) << "absent from the target";

	const auto results = PixelwiseClassificationMetrics().compute(itemOf(prediction, target));
	ASSERT_EQ(results.size(), 1u);
	EXPECT_EQ(results[0].size(), 4 * expected.size());
	// A named label is keyed by its name in place of its number; label 7 has no name and keeps the
	// number.
	EXPECT_EQ(results[0].at("precision_Liver")(0, 0), rates[0].at("precision").at(2));
	EXPECT_EQ(results[0].count("precision_2"), 0u);
	EXPECT_EQ(results[0].count("sensitivity_7"), 1u);

	// A perfect prediction; a target filled with one label; frames of background only.
	auto full = setOfFrames({frameOf(PixelType::UByte, dims, std::vector<double>(n, 3.0)), frameOf(PixelType::UByte, dims, {})});
	// In frame 0 every voxel has label 3, so specificity has no negatives to count: neither = 0
	// and n - t = 0 give Eps / Eps = 1.
	const auto perfect = PixelwiseClassificationMetrics().computePerLabel(*full, *full);
	ASSERT_EQ(perfect.size(), 2u);
	for (const auto& [rate, labels] : perfect[0])
		EXPECT_EQ(labels.at(3), 1.0) << rate;
	EXPECT_TRUE(perfect[1].empty());
}

TEST(PixelwiseClassificationMetrics, RefusesWhatItCannotScore)
{
	const Eigen::Vector3i dims(3, 2, 1);
	const auto u8 = [&] { return frameOf(PixelType::UByte, dims, {}); };
	const std::string type = "PixelwiseClassificationMetrics";
	const struct
	{
		const char* name;
		std::shared_ptr<SharedImageSet> prediction, target;
		std::string message;
	} cases[] = {
	    {"frame counts", setOfFrames({u8(), u8()}), setOfFrames({u8(), u8(), u8()}), "Incompatible input size"},
	    {"not label maps", setOfFrames({u8()}), setOfFrames({u8()}, false), "Both images must be label maps."},
	    {"channels", setOfFrames({u8(), u8()}), setOfFrames({u8(), frameOf(PixelType::UByte, dims, {}, Eigen::Vector3d::Ones(), Eigen::Vector3d::Zero(), 2)}),
	     "Both images must have only one channel."},
	    // Wider label maps are refused, never read as bytes.
	    {"16-bit", setOfFrames({frameOf(PixelType::UShort, dims, {300, 1})}), setOfFrames({u8()}), "Both images must be unsigned char."},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		EXPECT_EQ(metricError([&] { PixelwiseClassificationMetrics().compute(itemOf(c.prediction, c.target)); }), "[" + type + "] " + c.message);
	}
	// Two empty sets agree in their frame count of zero, so the outcome is an empty result and not
	// an error.
	EXPECT_TRUE(PixelwiseClassificationMetrics().computePerLabel(SharedImageSet(), SharedImageSet()).empty());
}

TEST(LabelMasks, KeepOnlyTheLabelAndCropWithTheWholeMargin)
{
	// Values above the label (and above any other label of the target) become 0 as well.
	const Eigen::Vector3i dims(12, 10, 6);
	// Label 2 fills the box x 4 to 6, y 3 to 7, z 2 to 3, which is 3 * 5 * 2 = 30 voxels. The
	// plane x = 0 holds 9 and the rest 1, giving values on both sides of the label.
	auto values = valuesOf(dims, [](int x, int y, int z) { return (x >= 4 && x <= 6 && y >= 3 && y <= 7 && z >= 2 && z <= 3) ? 2.0 : (x == 0 ? 9.0 : 1.0); });
	// Spacing and offset differ from axis to axis, so mixed-up axes in the cropped geometry would
	// shift the world position compared below.
	auto set = setOfFrames({frameOf(PixelType::UByte, dims, values, Eigen::Vector3d(0.5, 1, 2), Eigen::Vector3d(3, 4, 5))});
	nameLabel(*set, 2, "Tumour");

	const auto mask = extractBinaryMaskFromLabelMap(*set, 0, 2, std::nullopt);
	ASSERT_EQ(mask->size(), 1);
	EXPECT_EQ(mask->get(0)->descriptor().dimensions(), dims);
	EXPECT_NE(mask->components().get<LabelDataComponent>(), nullptr);
	const auto* px = static_cast<const uint8_t*>(mask->get(0)->mem()->data());
	for (size_t i = 0; i < values.size(); ++i)
		ASSERT_EQ(px[i], values[i] == 2.0 ? 1 : 0) << i;

	for (int margin : {0, 1, 2, 5})
	{
		SCOPED_TRACE(margin);
		const auto cropped = extractBinaryMaskFromLabelMap(*set, 0, 2, margin);
		const SharedImage& frame = *cropped->get(0);
		// First and last voxel of the box, both inclusive and held within the grid. A margin of 2
		// gives (2, 1, 0) to (8, 9, 5), thus 7 x 9 x 6 voxels; a margin of 5 reaches past the
		// border and gives the full 12 x 10 x 6.
		const Eigen::Vector3i lo(std::max(4 - margin, 0), std::max(3 - margin, 0), std::max(2 - margin, 0));
		const Eigen::Vector3i hi(std::min(6 + margin, 11), std::min(7 + margin, 9), std::min(3 + margin, 5));
		EXPECT_EQ(frame.descriptor().dimensions(), (hi - lo + Eigen::Vector3i::Ones()).eval());
		// Every voxel keeps its world position, and the whole label is inside.
		EXPECT_TRUE(frame.pixelToWorld(Eigen::Vector3d::Zero()).isApprox(set->get(0)->pixelToWorld(lo.cast<double>())));
		const auto* c = static_cast<const uint8_t*>(frame.mem()->data());
		// The mask holds just 0 and 1, so the sum is the voxel count, and it must stay 30 for
		// every margin.
		int ones = 0;
		for (uint64_t i = 0; i < frame.descriptor().numberOfPixels(); ++i)
			ones += c[i];
		EXPECT_EQ(ones, 3 * 5 * 2);
	}
	// An empty mask is not cropped.
	EXPECT_EQ(extractBinaryMaskFromLabelMap(*set, 0, 4, 1)->get(0)->descriptor().dimensions(), dims);
}
