// The surface-distance metric as a user reads it from qvhost: the sign each direction gives its samples, how the
// signed mean combines the two directions, and what unequal spacing does to identical masks.
#include "QvHostFixture.h"

#include <array>
#include <numeric>

namespace
{
	struct Scores
	{
		double avg = std::nan(""), absAvg = std::nan(""), max = std::nan("");
		std::vector<double> samples;
	};

	/// The figures of label 1 from a metric's CSV file (frame,result,value; one row per sample).
	Scores readScores(const std::string& csv)
	{
		Scores s;
		for (const std::string& line : lines(csv))
		{
			const size_t first = line.find(','), last = line.rfind(',');
			if (first == std::string::npos || first == last || line.compare(0, first, "0") != 0)
				continue;
			const std::string key = line.substr(first + 1, last - first - 1);
			const double value = std::stod(line.substr(last + 1));
			if (key == "surface_error_avg_1")
				s.avg = value;
			else if (key == "surface_error_abs_avg_1")
				s.absAvg = value;
			else if (key == "surface_error_max_1")
				s.max = value;
			else if (key.rfind("surface_errors_1[", 0) == 0)
				s.samples.push_back(value);
		}
		return s;
	}

	double mean(const std::vector<double>& v)
	{
		return std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
	}

	double meanMagnitude(const std::vector<double>& v)
	{
		return std::accumulate(v.begin(), v.end(), 0.0, [](double sum, double x) { return sum + std::abs(x); }) / double(v.size());
	}

	class QvHostSurfaceDistances : public QvHost
	{
	protected:
		/// A label map of 16 x 16 x 12 voxels holding label 1 on the voxels [lo, hi) and the given spacing; its path.
		std::string writeBox(const std::string& name, const std::array<int, 3>& lo, const std::array<int, 3>& hi,
		                     const std::string& spacing) const
		{
			return writeBoxes(name, {{1, lo, hi}}, spacing);
		}

		/// A label on the voxels [lo, hi).
		struct Box
		{
			unsigned char label;
			std::array<int, 3> lo, hi;
		};

		/// A label map of 16 x 16 x 12 voxels holding the boxes, later ones over earlier ones; its path.
		std::string writeBoxes(const std::string& name, const std::vector<Box>& boxes, const std::string& spacing = "1 1 1") const
		{
			std::vector<unsigned char> voxels(16 * 16 * 12, 0);
			for (const Box& b : boxes)
				for (int z = b.lo[2]; z < b.hi[2]; ++z)
					for (int y = b.lo[1]; y < b.hi[1]; ++y)
						for (int x = b.lo[0]; x < b.hi[0]; ++x)
							voxels[size_t((z * 16 + y) * 16 + x)] = b.label;
			std::ofstream out(path(name), std::ios::binary);
			out << "ObjectType = Image\nNDims = 3\nDimSize = 16 16 12\nElementSpacing = " << spacing
			    << "\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n";
			out.write(reinterpret_cast<const char*>(voxels.data()), std::streamsize(voxels.size()));
			return path(name);
		}

		/// The scores of prediction against target, through a CSV file.
		Scores scores(const std::string& prediction, const std::string& target, bool symmetric)
		{
			const std::string csv = path("scores" + std::to_string(++m_runs) + ".csv");
			const Result r =
			    run({"run-algorithm", "ML.Metric", "--param", "metricName=SurfaceDistancesMetric", "--param",
			         std::string("symmetric=") + (symmetric ? "true" : "false"), "--label", prediction, "--label", target, "--out", csv});
			EXPECT_EQ(r.status, 0) << r.err;
			return readScores(readFile(csv));
		}

	private:
		int m_runs = 0;
	};
} // namespace

TEST_F(QvHostSurfaceDistances, EachDirectionKeepsItsSignAndTheSignedMeanIsHalfTheirDifference)
{
	// The prediction is the target grown by one voxel on every side.
	const std::string target = writeBox("target.mha", {4, 4, 3}, {12, 12, 9}, "1 1 1");
	const std::string prediction = writeBox("prediction.mha", {3, 3, 2}, {13, 13, 10}, "1 1 1");

	// The prediction's vertices lie outside the target: +1 mm on its faces, more where its edges are cut off. The
	// target's lie inside the prediction: -1 mm each.
	const Scores forward = scores(prediction, target, false), backward = scores(target, prediction, false);
	ASSERT_FALSE(forward.samples.empty());
	ASSERT_FALSE(backward.samples.empty());
	EXPECT_NEAR(*std::min_element(forward.samples.begin(), forward.samples.end()), 1.0, 1e-6);
	for (double s : backward.samples)
		ASSERT_NEAR(s, -1.0, 1e-6);

	// Symmetric: the samples of both directions, the prediction's first, as they were; the signed mean is half the
	// difference of the two means, not the mean of the samples (the directions have different vertex counts).
	const Scores both = scores(prediction, target, true);
	std::vector<double> concatenated = forward.samples;
	concatenated.insert(concatenated.end(), backward.samples.begin(), backward.samples.end());
	EXPECT_EQ(both.samples, concatenated);
	EXPECT_NEAR(both.avg, (mean(forward.samples) - mean(backward.samples)) / 2.0, 1e-9);
	EXPECT_GT(both.avg, 1.0);
	EXPECT_LT(mean(both.samples), 0.5) << "the samples' mean lies far from the signed mean";
	EXPECT_NEAR(both.absAvg, (meanMagnitude(forward.samples) + meanMagnitude(backward.samples)) / 2.0, 1e-9);
	EXPECT_NEAR(both.max, std::max(forward.max, backward.max), 1e-12);
	// Without "symmetric" the figures are the prediction's direction alone.
	EXPECT_NEAR(forward.avg, mean(forward.samples), 1e-9);
	EXPECT_NEAR(backward.avg, -1.0, 1e-6);
}

TEST_F(QvHostSurfaceDistances, IdenticalMasksAreAtZeroOnlyWithEqualSpacing)
{
	// The same 8 x 8 x 6 box against itself, off the image border. With a coarser z the distance map, exact at the
	// voxel centres, no longer crosses 0 halfway between them along the box's edges: an inside centre there is
	// 0.5 mm from the side, the outside centre above it 2 mm from the top, and the vertex between them samples 0.75.
	const struct
	{
		const char* file;
		const char* spacing;
		double max;
		bool zeroMagnitude;
	} cases[] = {{"unit.mha", "1 1 1", 0.0, true}, {"double.mha", "2 2 2", 0.0, true}, {"coarse_z.mha", "1 1 2.5", 0.75, false}};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.spacing);
		const std::string mask = writeBox(c.file, {4, 4, 3}, {12, 12, 9}, c.spacing);
		const Scores s = scores(mask, mask, true);
		ASSERT_FALSE(s.samples.empty());
		EXPECT_NEAR(s.max, c.max, 1e-6);
		EXPECT_NEAR(*std::max_element(s.samples.begin(), s.samples.end()), c.max, 1e-6);
		EXPECT_GE(*std::min_element(s.samples.begin(), s.samples.end()), -1e-9);
		EXPECT_EQ(s.absAvg == 0.0, c.zeroMagnitude) << s.absAvg;
		EXPECT_NEAR(s.avg, 0.0, 1e-9); // both directions alike
	}
}

TEST_F(QvHostSurfaceDistances, ALabelThatOneMapLacksIsNamedAndKeepsItsScores)
{
	// Labels 1 and 2 in the target; a prediction lacking label 2, one holding label 3 instead, one holding label 2
	// where the target holds 3, and one holding nothing. The scores stay what the metrics define (Dice near 0, the
	// pixel-wise rates of no positives 1, surface distances NaN, null in JSON), and a warning of every label-map metric
	// names each label that a map lacks.
	const Box one{1, {2, 2, 2}, {7, 7, 7}}, other{0, {9, 9, 4}, {14, 14, 9}};
	const auto with = [&](unsigned char label)
	{
		Box b = other;
		b.label = label;
		return b;
	};
	writeBoxes("t12.mha", {one, with(2)});
	writeBoxes("t13.mha", {one, with(3)});
	writeBoxes("p1.mha", {one});
	writeBoxes("p13.mha", {one, with(3)});
	writeBoxes("p12.mha", {one, with(2)});
	writeBoxes("p0.mha", {});
	const std::string dice = "[DiceMetric] ", pixelwise = "[PixelwiseClassificationMetrics] ", surface = "[SurfaceDistancesMetric] ";
	const std::string noOverlap = ": scored as no overlap, dice near 0\n";
	const std::string nonePredicted = ": scored as none predicted: precision 1 (no false positive), recall and sensitivity near 0\n";
	const std::string noneToFind = ": scored as none to find: recall and sensitivity 1 (no false negative), precision near 0\n";
	const std::string noSurface = ": no surface to measure, surface distances NaN (null in JSON)\n";
	const struct
	{
		const char* prediction;
		const char* target;
		std::vector<std::string> warnings; ///< of the metrics, Dice's first, the surface distances' last
		std::vector<std::string> unscored; ///< labels whose scores are near 0 or NaN
		std::vector<std::string> ones;     ///< pixel-wise rates of a label that one map lacks: 1
	} cases[] = {
	    {"p1",
	     "t12",
	     {dice + "Label 2 of the target 't12' is missing from the prediction 'p1'" + noOverlap,
	      pixelwise + "Label 2 of the target 't12' is missing from the prediction 'p1'" + nonePredicted,
	      surface + "Label 2 of the target 't12' is missing from the prediction 'p1'" + noSurface},
	     {"2"},
	     {"precision_2"}},
	    {"p13",
	     "t12",
	     {dice + "Label 2 of the target 't12' is missing from the prediction 'p13'" + noOverlap,
	      dice + "Label 3 of the prediction 'p13' is missing from the target 't12'" + noOverlap,
	      pixelwise + "Label 2 of the target 't12' is missing from the prediction 'p13'" + nonePredicted,
	      pixelwise + "Label 3 of the prediction 'p13' is missing from the target 't12'" + noneToFind,
	      surface + "Label 2 of the target 't12' is missing from the prediction 'p13'" + noSurface,
	      surface + "Label 3 of the prediction 'p13' is missing from the target 't12': not measured, as only the labels 1 to the target's "
	                "largest are\n"},
	     {"2"},
	     {"precision_2", "recall_3", "sensitivity_3"}},
	    {"p12",
	     "t13",
	     {dice + "Label 3 of the target 't13' is missing from the prediction 'p12'" + noOverlap,
	      dice + "Label 2 of the prediction 'p12' is missing from the target 't13'" + noOverlap,
	      pixelwise + "Label 3 of the target 't13' is missing from the prediction 'p12'" + nonePredicted,
	      pixelwise + "Label 2 of the prediction 'p12' is missing from the target 't13'" + noneToFind,
	      surface + "Label 3 of the target 't13' is missing from the prediction 'p12'" + noSurface,
	      surface + "Label 2 of the prediction 'p12' is missing from the target 't13'" + noSurface},
	     {"2", "3"},
	     {"precision_3", "recall_2"}},
	    // An empty prediction: a precision of 1 for every label, which the warning names.
	    {"p0",
	     "t12",
	     {dice + "Labels 1, 2 of the target 't12' are missing from the prediction 'p0'" + noOverlap,
	      pixelwise + "Labels 1, 2 of the target 't12' are missing from the prediction 'p0'" + nonePredicted,
	      surface + "Labels 1, 2 of the target 't12' are missing from the prediction 'p0'" + noSurface},
	     {"1", "2"},
	     {"precision_1", "precision_2"}},
	    {"p12", "t12", {}, {}, {}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(std::string(c.prediction) + " against " + c.target);
		std::string warnings;
		for (const char* metric : {"DiceMetric", "PixelwiseClassificationMetrics", "SurfaceDistancesMetric"})
		{
			const Result r = run({"run-algorithm", "ML.Metric", "--param", std::string("metricName=") + metric, "--label",
			                      path(std::string(c.prediction) + ".mha"), "--label", path(std::string(c.target) + ".mha"), "--out",
			                      path("scores.json")});
			ASSERT_EQ(r.status, 0) << r.err;
			for (const std::string& line : lines(r.err))
				warnings += line.substr(std::string("qvhost: warning: ").size()) + "\n";
			const std::string json = readFile(path("scores.json"));
			if (std::string(metric) == "PixelwiseClassificationMetrics")
			{
				for (const std::string& rate : c.ones)
					EXPECT_NE(json.find("\"" + rate + "\": 1.0,"), std::string::npos) << rate << json;
				continue;
			}
			for (const std::string& label : c.unscored)
			{
				if (std::string(metric) == "DiceMetric")
				{
					const std::string key = "\"dice_" + label + "\": ";
					const size_t at = json.find(key);
					ASSERT_NE(at, std::string::npos) << json;
					const double score = std::stod(json.substr(at + key.size()));
					EXPECT_GT(score, 0.0);
					EXPECT_LT(score, 1e-6);
				}
				else
				{
					EXPECT_NE(json.find("\"surface_error_avg_" + label + "\": null"), std::string::npos) << json;
				}
			}
		}
		std::string expected;
		for (const std::string& w : c.warnings)
			expected += w;
		EXPECT_EQ(warnings, expected);
	}
}
