#pragma once

#include "host/core/Parameter.h"
#include "host/imaging/algorithms/ImageSetAlgorithm.h"

namespace Quorvane
{
	class SharedImageSet;

	/// Distance maps of masks, one single-channel float frame per input frame in the input's geometry (an exact
	/// Euclidean distance transform in linear time, DistanceMaps::signedWorldDistances). A voxel belongs to the
	/// mask where its first channel is not 0.
	///
	/// Mode SignedWorld (3): the signed distance in world units (millimetres for metric spacing) to the mask's
	/// surface, negative inside. The surface lies halfway between neighbouring foreground and background voxel
	/// centres: a voxel gets the distance to the nearest voxel centre of the other kind minus half the smallest
	/// spacing, so that the surface of a mask is its zero crossing. Without foreground every voxel is +infinity,
	/// without background -infinity: there is no surface to measure to.
	class DistanceTransformAlgorithm : public ImageSetAlgorithm
	{
	public:
		enum Mode : int
		{
			SignedWorld = 3
		};

		explicit DistanceTransformAlgorithm(const SharedImageSet* input = nullptr);
		~DistanceTransformAlgorithm() override;

		/// Exactly one image set with at least one frame.
		static bool createCompatible(const DataList& data, Algorithm** out);

		void setInput(const SharedImageSet* input) { m_input = input; }

		/// Status IncompatibleInput without input frames, InvalidParameters for a mode other than SignedWorld.
		void compute() override;

		Parameter<int> p_mode{"mode", SignedWorld, this};

	private:
		const SharedImageSet* m_input;
	};
} // namespace Quorvane
