#pragma once

#include "host/imaging/algorithms/Algorithm.h"

#include <memory>

namespace Quorvane
{
	class Mesh;
	class SharedImageSet;

	/// The surface of a mask as a triangle mesh in world coordinates (ITK's marching-cubes mask mesh source). The
	/// mask is the first channel of the set's current frame where it is not 0; vertices lie halfway between
	/// neighbouring foreground and background voxel centres. The frame is treated as surrounded by background,
	/// so a mask that touches the border still gets a closed surface. An empty mask gives a mesh without vertices.
	/// Offered by the segmentation plug-in as "Seg.LabelToMesh".
	class LabelToMeshAlgorithm : public Algorithm
	{
	public:
		explicit LabelToMeshAlgorithm(const SharedImageSet* input = nullptr);
		~LabelToMeshAlgorithm() override;

		/// Exactly one image set with at least one frame.
		static bool createCompatible(const DataList& data, Algorithm** out);

		/// Status IncompatibleInput without input frames.
		void compute() override;
		/// The mesh of the last successful run.
		OwningDataList takeOutput() override;

	private:
		const SharedImageSet* m_input;
		std::unique_ptr<Mesh> m_output;
	};
} // namespace Quorvane
