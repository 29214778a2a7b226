#pragma once

#include "host/core/Parameter.h"
#include "host/core/Random.h"
#include "host/imaging/PointCloud.h"
#include "host/imaging/algorithms/Algorithm.h"

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Quorvane
{
	class SharedImage;
	class SharedImageSet;
} // namespace Quorvane

namespace Quorvane::ML
{
	/// Turns a blob image (a heat map, one channel per keypoint class) into keypoints: one point cloud per
	/// channel holding the world positions found there (registered as "KeypointExtraction").
	///
	/// The class is also the extraction engine of the landmark prediction and of KeypointsFromBlobs: they set
	/// the parameters and call extractKeypoints() once per frame.
	///
	/// Modes: Max puts one keypoint at the brightest pixel of a channel when it exceeds the cutoff (optionally
	/// refined by a parabola through its neighbours); Mean puts one at the intensity-weighted mean of the
	/// world positions of all pixels; LocalMax clusters the channel's local maxima (clusterSingleChannelBlob()).
	/// Max and LocalMax read float and double pixels as they are stored; Mean reads any pixel type as intensities.
	class KeypointExtractionAlgorithm : public Algorithm
	{
	public:
		enum class ExtractionMode : int
		{
			Max = 0,
			Mean = 1,
			LocalMax = 2
		};

		/// The names of the extraction modes, in the order of their numbers.
		static constexpr const char* ExtractionModeNames = "Max, Mean, Local Max";

		/// How two clusters closer than the minimum distance merge.
		enum class ClusterMergingMode : int
		{
			WeightedAverage = 0, ///< the weight-weighted mean position, the summed weight
			KeepStrongest = 1    ///< position and weight of the stronger one
		};

		using Positions = std::vector<Eigen::Vector3d>;
		/// A keypoint found by clustering: world position and weight.
		using Cluster = std::pair<Eigen::Vector3d, double>;

		explicit KeypointExtractionAlgorithm(const SharedImageSet* input = nullptr);
		~KeypointExtractionAlgorithm() override;

		/// One image set whose frames are all float or double.
		static bool createCompatible(const DataList& data, Algorithm** out);

		/// Extracts from the focus frame of the input: one cloud "Label <i>" per channel. Status IncompatibleInput
		/// without input, Error (and no clouds) when the extraction refuses the frame.
		void compute() override;
		OwningDataList takeOutput() override;
		/// Leaves out "minClusterDistance" unless the mode is LocalMax.
		void configuration(Properties* p) const override;

		/// One list of world positions per channel of the blob image, in channel order; nothing (after logging
		/// why) when the image cannot be used: a pixel type other than float or double outside Mean, an unknown
		/// mode, or a failed channel split or clustering.
		std::optional<std::vector<Positions>> extractKeypoints(const SharedImage& image) const;

		/// The keypoints of the single-channel blob set's focus frame, strongest first (LocalMax). Nothing, after
		/// logging "blobs not of type float", for pixels other than float or double.
		static std::optional<std::vector<Cluster>> clusterSingleChannelBlob(const SharedImageSet* blobs, double cutoff,
		                                                                    double minClusterDistance, double minClusterWeight,
		                                                                    uint64_t maxInternalClusters, bool runSmoothing,
		                                                                    int smoothingHalfKernel, bool runIntensityRefinement,
		                                                                    ClusterMergingMode mergingMode);

		/// Weighted Lloyd iteration: updates the centres, writes each cluster's summed weight, each centre's
		/// weighted scatter and each point's nearest centre. Stops when no centre moves by more than `tolerance`
		/// or after `maxIterations` rounds. False, changing nothing, without centres, with a weight count that
		/// differs from the point count, or with non-finite coordinates or weights.
		static bool runKMeans(std::vector<Eigen::Vector3d>& centers, std::vector<double>& clusterWeights,
		                      const std::vector<Eigen::Vector3d>& points, const std::vector<double>& pointWeights,
		                      std::vector<Eigen::Matrix3d>& covariances, std::vector<int>& labels, int maxIterations = 100,
		                      double tolerance = 1e-9);

		/// k-means++ choice of k centres among the points (all points, with a warning, when there are fewer than k).
		static std::vector<Eigen::Vector3d> initKMeansPlusPlus(const std::vector<Eigen::Vector3d>& points, int k, Random::Generator& rng);

		/// The blob frames; not owned, may be replaced before compute().
		const SharedImageSet* input = nullptr;

		Parameter<ExtractionMode> p_keypointExtractionMode{"keypointExtractionMode", ExtractionMode::Max, this};
		Parameter<double> p_blobIntensityCutoff{"blobIntensityCutoff", 0.02, this};
		Parameter<double> p_minClusterDistance{"minClusterDistance", 10.0, this};
		Parameter<double> p_minClusterWeight{"minClusterWeight", 0.1, this};
		Parameter<ClusterMergingMode> p_clusterMergingMode{"Cluster Merging Mode", ClusterMergingMode::WeightedAverage, this};
		Parameter<uint64_t> p_maxInternalClusters{"maxInternalClusters", 1000, this};
		Parameter<bool> p_runSmoothing{"runSmoothing", false, this};
		Parameter<int> p_smoothingHalfKernel{"smoothingHalfKernel", 2, this};
		Parameter<bool> p_runIntensityRefinement{"runIntensityRefinement", false, this};

	private:
		std::vector<std::unique_ptr<PointCloud>> m_output;
	};
} // namespace Quorvane::ML
