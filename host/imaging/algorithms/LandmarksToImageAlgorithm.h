#pragma once

#include "host/core/Parameter.h"
#include "host/imaging/ImageDescriptor.h"
#include "host/imaging/PointCloud.h"
#include "host/imaging/algorithms/ImageSetAlgorithm.h"

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace Quorvane
{
	class SharedImageSet;

	/// Draws point clouds into an image of a given grid. Distances are measured in the units of the
	/// descriptor's spacing, and so is the radius.
	///
	/// Mode Blobs (3): a float image with one channel per cloud; every point adds a blob and overlapping
	/// blobs keep the larger value. A blob is exp(-d² / (2·radius²)), drawn out to 3·radius, or, with sharp
	/// blobs, 1 within the radius and 0 outside. Mode LabelMap (0): one channel of unsigned 8-bit labels
	/// (16-bit beyond 255 clouds) where a pixel within the radius of a point of cloud k holds k + 1; the
	/// nearest point decides between clouds. Points are world positions; non-finite points are skipped.
	class LandmarksToImageAlgorithm : public ImageSetAlgorithm
	{
	public:
		enum Mode : int
		{
			LabelMap = 0,
			Blobs = 3
		};

		/// The grid of the output, its world-to-image matrix and the clouds (their points in world coordinates).
		LandmarksToImageAlgorithm(const ImageDescriptor& descriptor, const Eigen::Matrix4d& worldToImage, std::vector<PointCloud> clouds);
		~LandmarksToImageAlgorithm() override;

		/// One image set (its focus frame gives the grid) followed by point clouds.
		static bool createCompatible(const DataList& data, Algorithm** out);

		/// Status InvalidParameters for an unknown mode or a radius that is not positive and finite, and
		/// IncompatibleInput for an empty grid.
		void compute() override;
		/// One image set with one image.

		Parameter<int> p_mode{"mode", Blobs, this};
		Parameter<double> p_radius{"radius", 5.0, this};
		Parameter<bool> p_sharpBlobs{"sharpBlobs", false, this};

	private:
		ImageDescriptor m_descriptor;
		Eigen::Matrix4d m_worldToImage;
		std::vector<PointCloud> m_clouds;
	};
} // namespace Quorvane
