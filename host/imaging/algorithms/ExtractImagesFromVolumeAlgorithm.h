#pragma once

#include "host/core/Parameter.h"
#include "host/imaging/algorithms/ImageSetAlgorithm.h"

#include <memory>

namespace Quorvane
{
	class SharedImageSet;

	/// Cuts the volumes of an image set into their planes across an axis: one 2-D frame per plane, frames of
	/// the first volume first. A frame's x and y run along the other two axes in order, and every pixel lies
	/// where its voxel lay (the frame's z spacing is the plane distance). The result keeps the set's name,
	/// modality, properties and components.
	class ExtractImagesFromVolumeAlgorithm : public ImageSetAlgorithm
	{
	public:
		explicit ExtractImagesFromVolumeAlgorithm(SharedImageSet* input = nullptr);
		~ExtractImagesFromVolumeAlgorithm() override;

		void compute() override;

		/// 0 x, 1 y, 2 z: the axis across which the volume is cut.
		Parameter<int> p_axis{"axis", 2, this};

	private:
		SharedImageSet* m_input = nullptr;
	};
} // namespace Quorvane
