#pragma once

#include "host/core/Parameter.h"
#include "host/imaging/algorithms/Algorithm.h"

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace Quorvane
{
	class SharedImage;
	class SharedImageSet;

	/// Crops a label map to the box around the pixels that hold one of the given label values (channel 0,
	/// intensities rounded), widened by a margin in pixels, and crops further image sets to the same region of
	/// the world. Every cropped frame keeps the world position of its pixels.
	///
	/// Settings: perFrame gives every frame its own box (otherwise one box covers the label pixels of all
	/// frames); clampToImage keeps the box inside the image (otherwise the part outside is filled with 0);
	/// reorder renumbers the listed label values 1, 2, … in list order in the cropped label map and sets every
	/// other value to 0. Additional sets need one frame per label frame; their box is the smallest one holding
	/// every pixel centre of the label box's world region, so sets of the label map's geometry get the same box.
	class CropLabelMapAlgorithm : public Algorithm
	{
	public:
		/// The label map and, optionally, a first additional set.
		explicit CropLabelMapAlgorithm(const SharedImageSet* labels, const SharedImageSet* image = nullptr);
		~CropLabelMapAlgorithm() override;

		/// One image set (the label map), optionally followed by more image sets to crop alike.
		static bool createCompatible(const DataList& data, Algorithm** out);

		/// The sets cropped together with the label map, in this order (after the one given to the constructor).
		void setAdditionalImages(std::vector<const SharedImageSet*> images);

		/// Status Error when no listed label value occurs (in a frame, with perFrame), InvalidParameters for a
		/// negative margin or no label values, IncompatibleInput for missing input, additional sets whose frame
		/// count differs from the label map's, or a region that misses an additional image entirely.
		void compute() override;
		/// The cropped label map followed by one cropped set per additional set, in order.
		OwningDataList takeOutput() override;

		/// The box [offset, offset + size) of a frame, with the pixels outside it filled with 0, placed so that
		/// every pixel keeps its world position.
		static std::shared_ptr<SharedImage> cropFrame(const SharedImage& frame, const Eigen::Vector3i& offset, const Eigen::Vector3i& size);

		Parameter<std::vector<int>> p_labelValues{"labelValues", {1}, this};
		Parameter<int> p_margin{"margin", 0, this};
		Parameter<bool> p_perFrame{"perFrame", false, this};
		Parameter<bool> p_clampToImage{"clampToImage", true, this};
		Parameter<bool> p_reorder{"reorder", false, this};

	private:
		const SharedImageSet* m_labels;
		const SharedImageSet* m_image;
		std::vector<const SharedImageSet*> m_additional;
		std::vector<std::unique_ptr<SharedImageSet>> m_output;
	};
} // namespace Quorvane
