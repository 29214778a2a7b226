#pragma once

#include "host/core/Parameter.h"
#include "host/imaging/DeviceStrategy.h"
#include "host/imaging/ImageDescriptor.h"
#include "host/imaging/InterpolationMode.h"
#include "host/imaging/algorithms/Algorithm.h"

#include <Eigen/Core>

#include <memory>
#include <new>
#include <vector>

namespace Quorvane
{
	class SharedImage;
	class SharedImageSet;

	/// Resamples every frame of an image set onto a new grid: a target spacing, target dimensions or
	/// percentage of the input's (the grid stays centred where the input is), or the grids given by world
	/// descriptors (e.g. the frames of a reference set). All channels and pixel types; values are
	/// computed in double and stored in the input's pixel type. Samples outside the input are zero.
	/// Label maps (modality LABEL) are always sampled nearest-neighbour without averaging.
	class ImageResamplingAlgorithm : public Algorithm
	{
	public:
		/// How the target grid is given when there are no target descriptors.
		enum ResamplingMode : int
		{
			TargetDimensions = 0,
			TargetSpacing = 1,
			TargetPercent = 2
		};

		/// What a target pixel takes from the input when it covers several input pixels.
		enum ReductionMode : int
		{
			Lookup = 0, ///< the value interpolated at its centre
			Average = 1 ///< the mean over its footprint (along axes shrunk by a factor of at least 2)
		};

		explicit ImageResamplingAlgorithm(SharedImageSet* input = nullptr, const SharedImageSet* reference = nullptr);
		~ImageResamplingAlgorithm() override;

		/// One image set.
		static bool createCompatible(const DataList& data, Algorithm** out);

		/// The set to resample and, optionally, the target grids (one per output frame: pairwise with the
		/// input frames, or one for all frames, or several for a single input frame). In place, the result
		/// replaces the input's frames and takeOutput() yields nothing.
		void setInput(SharedImageSet* input, std::vector<ImageDescriptorWorld> targets = {}, bool inPlace = false);
		/// Targets taken from the world descriptors of every frame of the reference (none for null).
		void setReference(const SharedImageSet* reference);
		SharedImageSet* input() const { return m_input; }
		const std::vector<ImageDescriptorWorld>& targetDescriptors() const { return m_targets; }

		/// Set the target and switch the resampling mode to it. Components <= 0 keep the input's value. Spacing
		/// and percentage leave the slice axis of a plane alone; dimensions apply to it too (a plane with a z
		/// target above 1 becomes a volume).
		void setTargetSpacing(const Eigen::Vector3d& spacing);
		void setTargetSpacing(double x, double y, double z) { setTargetSpacing(Eigen::Vector3d(x, y, z)); }
		void setTargetDimensions(const Eigen::Vector3i& dimensions);
		void setTargetDimensions(int x, int y, int z) { setTargetDimensions(Eigen::Vector3i(x, y, z)); }
		void setTargetPercent(const Eigen::Vector3d& percent);

		/// The grid a frame is resampled onto when no target descriptors are given. Its size is worked out in
		/// floating point: one that no image can have (an axis beyond an int, or more than the machine's memory)
		/// throws ImageAllocationError naming the whole size.
		ImageDescriptorWorld targetGrid(const SharedImage& frame) const;

		void compute() override;
		OwningDataList takeOutput() override;

		/// Resamples one image onto a grid (dimensions, spacing and world placement of the target; pixel type,
		/// channels and intensity mapping of the input).
		static std::unique_ptr<SharedImage> resample(const SharedImage& in, const ImageDescriptorWorld& target, InterpolationMode mode,
		                                             ReductionMode reduction = Lookup);

		Parameter<InterpolationMode> p_interpolationMode{"interpolationMode", InterpolationMode::Linear, this};
		/// Keep the physical extent: spacing follows from the extent and the number of pixels.
		Parameter<bool> p_preserveExtent{"preserveExtent", true, this};
		Parameter<ReductionMode> p_reductionMode{"reductionMode", Lookup, this};
		/// The output carries the input's data components.
		Parameter<bool> p_copyComponents{"copyComponents", false, this};
		/// A frame whose target grid equals its own is shared with the output instead of copied.
		Parameter<bool> p_shareUnchangedFrames{"shareUnchangedFrames", false, this};
		/// Recorded for callers that choose a device; this build computes on the CPU either way.
		Parameter<ImageMath::DeviceStrategy> p_device{"device", ImageMath::Any, this};
		Parameter<ResamplingMode> p_resamplingMode{"resamplingMode", TargetPercent, this};
		Parameter<Eigen::Vector3d> p_targetSpacing{"targetSpacing", Eigen::Vector3d::Ones(), this};
		Parameter<Eigen::Vector3i> p_targetDimensions{"targetDimensions", Eigen::Vector3i::Zero(), this};
		Parameter<Eigen::Vector3d> p_targetPercent{"targetPercent", Eigen::Vector3d::Constant(100.0), this};

	private:
		/// Logs what could not be allocated and sets the status.
		void outOfMemory(const std::bad_alloc& failure);

		SharedImageSet* m_input = nullptr;
		std::vector<ImageDescriptorWorld> m_targets;
		bool m_inPlace = false;
		std::unique_ptr<SharedImageSet> m_output;
	};
} // namespace Quorvane
