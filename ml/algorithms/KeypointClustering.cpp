// The clustering face of the keypoint extraction: local maxima of one blob channel merged into keypoints,
// the sub-pixel refinement of a maximum, and weighted k-means with its k-means++ start.
#include "ml/algorithms/KeypointExtractionAlgorithm.h"

#include "host/core/Log.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/AlgorithmUtils.h"
#include "host/imagemath/algorithms/GlFilterSet.h"
#include "ml/algorithms/detail/BlobValues.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Quorvane::ML
{
	namespace
	{
		const char* const kKeypointClusteringCategory = "ML.KeypointExtractionAlgorithm";

		/// Local maxima of channel 0 at or above the cutoff, away from the border, in memory order.
		template <typename T>
		void scanCandidates(const T* v, const detail::BlobValues& b, double cutoff, std::vector<Eigen::Vector3i>& where,
		                    std::vector<double>& weight)
		{
			// The neighbour tests below read one pixel to either side, so the outermost rows and
			// columns are skipped, and an image under three pixels wide or high yields nothing.
			const int W = b.width, H = b.height, D = b.slices;
			const int64_t C = b.channels;
			// Steps between neighbours, counted in values rather than pixels because channels are
			// interleaved. With 4 columns, 3 rows and 2 channels they are 2, 8 and 24, so channel
			// 0 of pixel (1, 2, 1) is value 24 + 16 + 2 = 42.
			const int64_t sx = C, sy = C * W, sz = C * W * int64_t(H);
			// A single slice is scanned as a 2-D image. Otherwise the first and last slices are
			// left out, so two slices leave no plane to scan.
			const int z0 = D > 1 ? 1 : 0, z1 = D > 1 ? D - 1 : 1;
			const int64_t planes = std::max(0, z1 - z0);
			// One list per plane lets the threads append without locking.
			std::vector<std::vector<std::pair<Eigen::Vector3i, double>>> found(static_cast<size_t>(planes));
#pragma omp parallel for schedule(dynamic, 1) if (int64_t(W) * H * D > (1 << 16))
			for (int64_t k = 0; k < planes; ++k)
			{
				const int z = z0 + int(k);
				for (int y = 1; y < H - 1; ++y)
					for (int x = 1; x < W - 1; ++x)
					{
						const int64_t i = z * sz + y * sy + x * sx;
						const T c = v[i];
						// Written as a negated comparison so that NaN is rejected too.
						if (!(static_cast<double>(c) >= cutoff))
							continue;
						// Only a strictly larger neighbour rules a pixel out, so each pixel of a
						// flat top becomes a candidate; merging can join them later. Diagonal
						// neighbours are not compared.
						if (c < v[i - sx] || c < v[i + sx] || c < v[i - sy] || c < v[i + sy])
							continue;
						if (D > 1 && (c < v[i - sz] || c < v[i + sz]))
							continue;
						found[size_t(k)].emplace_back(Eigen::Vector3i(x, y, z), static_cast<double>(c));
					}
			}
			// Joining the lists by plane gives the same order whatever the thread timing, which
			// the stable sort of the caller relies on for equal weights.
			for (const auto& plane : found)
				for (const auto& [p, w] : plane)
				{
					where.push_back(p);
					weight.push_back(w);
				}
		}
		/// Merges the closest pair while it lies within the distance: the earlier (stronger) entry survives, and
		/// among equally close pairs the first in list order goes first. Every entry keeps its nearest other
		/// entry, so a merge costs one pass over the list rather than a search over all pairs.
		std::vector<KeypointExtractionAlgorithm::Cluster> mergeClosePairs(std::vector<KeypointExtractionAlgorithm::Cluster> c,
		                                                                  double distance,
		                                                                  KeypointExtractionAlgorithm::ClusterMergingMode mode)
		{
			const size_t n = c.size();
			std::vector<bool> alive(n, true);
			// Distance to the nearest living entry and its index; infinity and n stand for no such
			// entry.
			std::vector<std::pair<double, size_t>> nearest(n, {std::numeric_limits<double>::infinity(), n});
			const auto dist = [&](size_t a, size_t b) { return (c[a].first - c[b].first).norm(); };
			// Searches the whole list again for p. The strict comparison keeps the lowest index
			// among equal distances.
			const auto refresh = [&](size_t p)
			{
				nearest[p] = {std::numeric_limits<double>::infinity(), n};
				for (size_t q = 0; q < n; ++q)
					if (q != p && alive[q] && dist(p, q) < nearest[p].first)
						nearest[p] = {dist(p, q), q};
			};
			for (size_t p = 0; p < n; ++p)
				refresh(p);
			// Each round removes one entry, so at least two are alive whenever a pair is looked
			// up.
			for (size_t left = n; left >= 2; --left)
			{
				// The first entry with the smallest distance wins. Its partner q has a distance at
				// least as small, so q cannot come earlier in the list: p < q holds.
				size_t p = n;
				for (size_t i = 0; i < n; ++i)
					if (alive[i] && (p == n || nearest[i].first < nearest[p].first))
						p = i;
				const size_t q = nearest[p].second;
				// The closest pair is already too far apart, so no other pair can qualify.
				if (!(nearest[p].first <= distance))
					break;
				// The mean is weighted and the weights add up: weight 3 at x = 0 and weight 1 at x
				// = 4 become weight 4 at x = 1. Otherwise the stronger entry is kept whole; on a
				// list sorted by falling weight that is already p.
				if (mode == KeypointExtractionAlgorithm::ClusterMergingMode::WeightedAverage)
				{
					const double w = c[p].second + c[q].second;
					c[p].first = (c[p].second * c[p].first + c[q].second * c[q].first) / w;
					c[p].second = w;
				}
				else if (c[p].second < c[q].second)
					c[p] = c[q]; // KeepStrongest, and any other mode number
				alive[q] = false;
				// p may have moved and q is gone, so p's own nearest entry has to be found again
				// before the others are compared with it.
				refresh(p);
				for (size_t r = 0; r < n; ++r)
				{
					if (!alive[r] || r == p)
						continue;
					// Entries that pointed to p or q lost a valid distance and search again. For
					// the others only p can have come closer, and on a tie the lower index wins,
					// just as in a full search.
					if (nearest[r].second == p || nearest[r].second == q)
						refresh(r);
					else if (const double d = dist(r, p); d < nearest[r].first || (d == nearest[r].first && p < nearest[r].second))
						nearest[r] = {d, p};
				}
			}
			std::vector<KeypointExtractionAlgorithm::Cluster> out;
			for (size_t i = 0; i < n; ++i)
				if (alive[i])
					out.push_back(c[i]);
			return out;
		}
	} // namespace

	// Fits a parabola per axis through the value at p and its two neighbours and moves to its
	// vertex. The axes are treated independently, and a position or channel outside the image
	// returns p unchanged.
	Eigen::Vector3d detail::refineMaxPosition(const BlobValues& b, const Eigen::Vector3i& p, int c)
	{
		const int n[3] = {b.width, b.height, b.slices};
		for (int a = 0; a < 3; ++a)
			if (p[a] < 0 || p[a] >= n[a])
				return p.cast<double>();
		if (c < 0 || c >= b.channels)
			return p.cast<double>();
		const double centre = b.at(p.x(), p.y(), p.z(), c);
		Eigen::Vector3d out = p.cast<double>();
		for (int a = 0; a < 3; ++a)
		{
			Eigen::Vector3i lo = p, hi = p;
			// Clamping keeps the reads inside the image. With a single slice both neighbours are
			// the pixel itself, so z stays as it is.
			lo[a] = std::max(p[a] - 1, 0);
			hi[a] = std::min(p[a] + 1, n[a] - 1);
			const double vm = b.at(lo.x(), lo.y(), lo.z(), c), vp = b.at(hi.x(), hi.y(), hi.z(), c);
			// The negated second difference, positive at a peak. Values 2, 4, 3 give 8 - 2 - 3 = 3
			// and a shift of 0.5 · (3 - 2) / 3, about 0.17 pixels towards the larger neighbour.
			const double den = 2.0 * centre - vm - vp;
			// On flat or linear values the parabola has no vertex, and dividing would give a huge
			// or undefined shift.
			if (std::abs(den) >= 1.1920929e-7)
				out[a] += 0.5 * (vp - vm) / den;
		}
		return out;
	}

	// Scans for maxima, converts them to world coordinates, sorts by weight, caps, merges, refines
	// and filters. The order matters: merging favours earlier entries, and the weight filter sees
	// merged weights.
	std::optional<std::vector<KeypointExtractionAlgorithm::Cluster>> KeypointExtractionAlgorithm::clusterSingleChannelBlob(
	    const SharedImageSet* blobs, double cutoff, double minClusterDistance, double minClusterWeight, uint64_t maxInternalClusters,
	    bool runSmoothing, int smoothingHalfKernel, bool runIntensityRefinement, ClusterMergingMode mergingMode)
	{
		const SharedImage* frame = blobs ? blobs->get(-1) : nullptr;
		const std::optional<detail::BlobValues> input = frame ? detail::BlobValues::of(*frame->mem()) : std::nullopt;
		if (!input)
		{
			QV_LOG_ERROR(kKeypointClusteringCategory, "blobs not of type float");
			return std::nullopt;
		}

		// The candidates come from the smoothed values when smoothing works; positions from the input always.
		std::unique_ptr<SharedImageSet> smoothed;
		if (runSmoothing)
		{
			Properties settings;
			settings.setParam("mode", int(GlFilterSet::Smoothing));
			settings.setParam("halfKernelSize", smoothingHalfKernel);
			SharedImageSet one(detail::borrowFrame(*frame));
			auto out = AlgorithmUtils::execute<GlFilterSet>(DataList{&one}, settings);
			if (out)
				smoothed = out->extractFirstImage();
			if (!smoothed || smoothed->empty())
			{
				// Smoothing is optional help: on failure the scan falls back to the unsmoothed
				// input.
				QV_LOG_WARN(kKeypointClusteringCategory, "Failed to run smoothing filter, skipping this step");
				smoothed.reset();
			}
		}
		const detail::BlobValues values = smoothed ? *detail::BlobValues::of(*smoothed->mem(0)) : *input;

		std::vector<Eigen::Vector3i> pixels;
		std::vector<double> weights;
		if (values.isDouble)
			scanCandidates(static_cast<const double*>(values.data), values, cutoff, pixels, weights);
		else
			scanCandidates(static_cast<const float*>(values.data), values, cutoff, pixels, weights);

		std::vector<Cluster> clusters;
		clusters.reserve(pixels.size());
		// Merging therefore measures minClusterDistance in world units, not in pixels.
		for (size_t i = 0; i < pixels.size(); ++i)
			clusters.emplace_back(frame->pixelToWorld(pixels[i].cast<double>()), weights[i]);
		std::stable_sort(clusters.begin(), clusters.end(), [](const Cluster& a, const Cluster& b) { return a.second > b.second; });
		// Drops the weakest candidates before merging, whose cost grows at least with the square
		// of the list length.
		if (clusters.size() > maxInternalClusters)
			clusters.resize(size_t(maxInternalClusters));

		clusters = mergeClosePairs(std::move(clusters), minClusterDistance, mergingMode);

		if (runIntensityRefinement)
			for (Cluster& c : clusters)
			{
				// Rounded, not truncated: a pixel centre mapped there and back may land just below its index.
				const Eigen::Vector3i index = frame->worldToPixel(c.first).array().round().cast<int>();
				// Only the position changes; the weight remains that of the scan or the merge. An
				// averaged centre may lie between maxima, and then the pixel nearest to it is
				// refined.
				c.first = frame->pixelToWorld(detail::refineMaxPosition(*input, index, 0));
			}

		std::vector<Cluster> out;
		// The limit itself is excluded. After weighted averaging the sum counts, so two maxima of
		// 0.3 pass a limit of 0.5 together though neither would alone.
		for (const Cluster& c : clusters)
			if (c.second > minClusterWeight)
				out.push_back(c);
		return out;
	}

	// Alternates between assigning points to their nearest centre and moving each centre to the
	// weighted mean of its points. `centers` holds the start on entry and the result on return;
	// failed checks return before anything is written.
	bool KeypointExtractionAlgorithm::runKMeans(std::vector<Eigen::Vector3d>& centers, std::vector<double>& clusterWeights,
	                                            const std::vector<Eigen::Vector3d>& points, const std::vector<double>& pointWeights,
	                                            std::vector<Eigen::Matrix3d>& covariances, std::vector<int>& labels, int maxIterations,
	                                            double tolerance)
	{
		if (centers.empty())
		{
			QV_LOG_ERROR(kKeypointClusteringCategory, "No centers provided");
			return false;
		}
		if (pointWeights.size() != points.size())
		{
			QV_LOG_ERROR(kKeypointClusteringCategory, "K-means needs one weight per point ({} weights for {} points)", pointWeights.size(), points.size());
			return false;
		}
		const auto finite = [](const Eigen::Vector3d& v) { return v.allFinite(); };
		if (!std::all_of(centers.begin(), centers.end(), finite) || !std::all_of(points.begin(), points.end(), finite) ||
		    !std::all_of(pointWeights.begin(), pointWeights.end(), [](double w) { return std::isfinite(w); }))
		{
			QV_LOG_ERROR(kKeypointClusteringCategory, "K-means needs finite coordinates and weights");
			return false;
		}
		const size_t K = centers.size();
		// Entries passed in survive the resize, and a cluster without points in the first pass
		// keeps its one.
		covariances.resize(K, Eigen::Matrix3d::Zero());
		labels.resize(points.size(), 0);
		clusterWeights.assign(K, 0.0);
		// At least one pass runs, so labels and weights are filled even for a limit of 0.
		for (int iteration = 0; iteration < std::max(1, maxIterations); ++iteration)
		{
			std::vector<Eigen::Vector3d> next(K, Eigen::Vector3d::Zero());
			std::vector<Eigen::Matrix3d> scatter(K, Eigen::Matrix3d::Zero());
			std::vector<double> summed(K, 0.0);
			std::vector<size_t> count(K, 0);
			for (size_t i = 0; i < points.size(); ++i)
			{
				size_t c = 0;
				double best = (points[i] - centers[0]).squaredNorm();
				for (size_t k = 1; k < K; ++k)
				{
					const double d = (points[i] - centers[k]).squaredNorm();
					// Strict, so a point equally far from two centres goes to the one with the
					// lower index.
					if (d < best)
					{
						best = d;
						c = k;
					}
				}
				const double w = pointWeights[i];
				// Scatter and labels refer to the centres this pass started with, not to the means
				// computed after it.
				const Eigen::Vector3d d = points[i] - centers[c];
				next[c] += w * points[i];
				summed[c] += w;
				scatter[c] += w * d * d.transpose();
				++count[c];
				labels[i] = static_cast<int>(c);
			}
			double moved = 0.0;
			for (size_t k = 0; k < K; ++k)
			{
				if (count[k] == 0 || !(summed[k] > 0.0))
				{
					// No point (or no weight) here: the centre and its scatter stay.
					next[k] = centers[k];
					scatter[k] = covariances[k];
				}
				else
				{
					// Weights 1 at x = 0 and 2 at x = 3 give 6 / 3 = 2.
					next[k] /= summed[k];
					scatter[k] /= summed[k];
				}
				// The largest shift of any centre decides about stopping; a centre that stayed
				// adds 0.
				moved = std::max(moved, (next[k] - centers[k]).norm());
			}
			centers = next;
			covariances = scatter;
			clusterWeights = summed;
			if (moved <= tolerance)
				break;
		}
		return true;
	}

	// Draws the first centre uniformly and each later one with a probability proportional to its
	// squared distance from the nearest centre so far, which spreads the start out.
	std::vector<Eigen::Vector3d> KeypointExtractionAlgorithm::initKMeansPlusPlus(const std::vector<Eigen::Vector3d>& points, int k,
	                                                                             Random::Generator& rng)
	{
		const int64_t n = static_cast<int64_t>(points.size());
		if (k < 0 || n < k || n == 0)
		{
			QV_LOG_WARN(kKeypointClusteringCategory, "Number of voxels smaller than desired number of clusters, returning all voxels as centers");
			return points;
		}
		std::vector<Eigen::Vector3d> centers{points[size_t(rng.getUniformInteger<int64_t>(0, n - 1))]};
		// Kept across rounds, so each round compares the points with the newest centre only.
		std::vector<double> nearest(points.size(), std::numeric_limits<double>::infinity());
		for (int added = 1; added < k; ++added)
		{
			double total = 0.0;
			for (size_t j = 0; j < points.size(); ++j)
			{
				nearest[j] = std::min(nearest[j], (points[j] - centers.back()).squaredNorm());
				total += nearest[j];
			}
			// Walks along the distances until the draw is used up. For 0, 1, 3 the total is 4, and
			// a draw of 2.5 falls to 1.5 and then -1.5, which picks the third point.
			double r = rng.getUniformReal(0.0, total);
			for (size_t j = 0; j < points.size(); ++j)
			{
				r -= nearest[j];
				if (r <= 0.0)
				{
					centers.push_back(points[j]);
					break;
				}
			}
		}
		return centers;
	}
} // namespace Quorvane::ML
