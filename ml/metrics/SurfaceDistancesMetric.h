#pragma once

#include "host/core/Parameter.h"
#include "ml/metrics/Metric.h"

#include <map>
#include <optional>
#include <vector>

namespace Quorvane::ML
{
	/// How far the surface of each label of a predicted 3-D label map lies from the same label's surface in the
	/// target, frame by frame, for the labels 1 to the target frame's largest value. The surface is the mesh of
	/// the host's "Seg.LabelToMesh" (world coordinates); each vertex is sampled in the signed world distance map
	/// of the other mask (host DistanceTransformAlgorithm, mode 3) by trilinear interpolation, a vertex beyond
	/// the map being clamped to its border and charged the world distance it lies beyond. With "symmetric" both
	/// directions count; "crop_margin" cuts each mask to its label's box plus that many voxels first.
	/// Results "surface_error_avg_", "surface_error_abs_avg_", "surface_error_max_" and "surface_errors_" with
	/// the label (registered as "SurfaceDistancesMetric").
	class SurfaceDistancesMetric : public Metric
	{
	public:
		struct Results
		{
			double errorAvg = 0.0;      ///< signed mean distance
			double errorAbsAvg = 0.0;   ///< mean distance magnitude
			double errorMax = 0.0;      ///< largest magnitude
			std::vector<double> errors; ///< every sample, in sampling order
		};

		/// A negative margin leaves "crop_margin" unset.
		explicit SurfaceDistancesMetric(bool symmetric = true, int cropMargin = -1);
		~SurfaceDistancesMetric() override;

		Scheme dataScheme() const override;
		bool scoresLabelMaps() const override { return true; }
		std::vector<FrameResults> compute(const DataItem& item) const override;

		/// Label value → figures, per frame; every frame is checked before the first mesh is made.
		std::vector<std::map<int, Results>> computeDistances(const SharedImageSet& prediction, const SharedImageSet& target) const;

		Parameter<bool> p_symmetric{"symmetric", true, this};
		Parameter<std::optional<int>> p_cropMargin{"crop_margin", std::nullopt, this};

	private:
		/// Buffers one thread keeps from label to label.
		struct Scratch;
		/// Both directions of one label of one frame, combined as "symmetric" says.
		Results labelDistances(const SharedImageSet& prediction, const SharedImageSet& target, int frame, int label,
		                       Scratch& scratch) const;
		/// The surface of `from` measured in the distance map of `to` (both one-frame masks).
		Results directedSurfaceDistances(const SharedImageSet& from, const SharedImageSet& to, Scratch& scratch) const;
	};
} // namespace Quorvane::ML
