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
			std::vector<unsigned char> voxels(16 * 16 * 12, 0);
			for (int z = lo[2]; z < hi[2]; ++z)
				for (int y = lo[1]; y < hi[1]; ++y)
					for (int x = lo[0]; x < hi[0]; ++x)
						voxels[size_t((z * 16 + y) * 16 + x)] = 1;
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
