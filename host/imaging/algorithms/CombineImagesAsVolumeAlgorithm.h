#pragma once

#include "host/core/Parameter.h"
#include "host/imaging/algorithms/ImageSetAlgorithm.h"

#include <memory>

namespace Quorvane
{
	class SharedImageSet;

	/// Stacks the 2-D frames of an image set into one volume along an axis: frame f becomes the plane f across
	/// "axis", its x and y running along the other two axes in order. Each volume voxel lies where its frame
	/// pixel lay when the frames are parallel and evenly spaced along their normal (the step between frame
	/// centres gives the slice distance); otherwise the first frame places the volume and the slice distance
	/// given at construction separates the planes along its normal. The volume keeps the set's name,
	/// modality, properties and components. Frames must share dimensions, pixel type and channels.
	class CombineImagesAsVolumeAlgorithm : public ImageSetAlgorithm
	{
	public:
		explicit CombineImagesAsVolumeAlgorithm(SharedImageSet* input = nullptr, double sliceDistance = 1.0);
		~CombineImagesAsVolumeAlgorithm() override;

		void compute() override;

		/// 0 x, 1 y, 2 z: the axis along which the frames follow each other.
		Parameter<int> p_axis{"axis", 2, this};
		/// The distance between planes when the frames' placement does not give one (millimetres).
		Parameter<double> p_sliceDistance{"sliceDistance", 1.0, this};

	private:
		SharedImageSet* m_input = nullptr;
	};
} // namespace Quorvane
