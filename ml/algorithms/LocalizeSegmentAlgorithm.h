#pragma once

#include "host/core/Parameter.h"
#include "host/imaging/algorithms/Algorithm.h"

#include <Eigen/Core>

#include <memory>
#include <optional>

namespace Quorvane
{
	class SharedImage;
	class SharedImageSet;
} // namespace Quorvane

namespace Quorvane::ML
{
	/// Segments in two stages ("Machine Learning;Localize And Segment"): a low-resolution model predicts a coarse
	/// segmentation of the whole image; the box holding the central mass of that prediction (between the
	/// "percentile" and 1 − "percentile" of its projection on each axis), widened by "marginFactor" times its
	/// extent and kept within the input, is cropped out of the input, and a high-resolution model segments the
	/// crop. The output is the fine segmentation in the geometry of the crop. Both models are loaded anew for
	/// every run. Messages go to "ML.LocalizeSegmentAlgorithm"; exceptions of the models reach the caller.
	class LocalizeSegmentAlgorithm : public Algorithm
	{
	public:
		/// A box of pixels of the input: its size and its lowest corner.
		struct BoundingBox
		{
			Eigen::Vector3i size;
			Eigen::Vector3i offset;
		};

		explicit LocalizeSegmentAlgorithm(SharedImageSet* input);
		~LocalizeSegmentAlgorithm() override;

		/// Exactly one entry, an image set of one frame.
		static bool createCompatible(const DataList& data, Algorithm** out);

		/// Status IncompatibleInput without input, Error when a stage fails (logged), Success with an output.
		void compute() override;
		OwningDataList takeOutput() override;

		/// The two stages on one image set; null when a stage fails.
		std::unique_ptr<SharedImageSet> localizeAndSegment(SharedImageSet& input);
		/// The box of the coarse prediction's first channel on the input's pixel grid, widened by the margin and
		/// clamped to the grid; nothing without a coarse frame or without positive mass in it.
		std::optional<BoundingBox> findBoundingBox(const SharedImage* coarse, const SharedImage* input) const;

		Parameter<std::string> p_lowResNetPath{"lowResNetPath", "", this};
		Parameter<std::string> p_highResNetPath{"highResNetPath", "", this};
		Parameter<double> p_percentile{"percentile", 0.05, this};
		Parameter<double> p_marginFactor{"marginFactor", 0.3, this};

	private:
		SharedImageSet* m_input;
		std::unique_ptr<SharedImageSet> m_output;
	};
} // namespace Quorvane::ML
