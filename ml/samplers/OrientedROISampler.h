#pragma once

#include "host/imaging/ImageDescriptor.h"
#include "host/imaging/InterpolationMode.h"
#include "ml/samplers/ImageROISampler.h"

#include <Eigen/Core>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace Quorvane
{
	class GlImage;
	class SharedImage;
	namespace GL
	{
		class ImageProgram;
		class Sampler;
	} // namespace GL
} // namespace Quorvane

namespace Quorvane::ML
{
	class KeypointSet;

	/// Cuts training patches of a fixed size and spacing whose sampling grid is placed freely in world space:
	/// per item it chooses patch centres (uniform, guided by a label map or keypoints, or a fixed list), turns
	/// each into a placement matrix (world to patch) with random rotation, flips, scaling and shearing, and
	/// resamples every selected image through every placement. Each selected image field becomes one frame
	/// per placement; other selected fields are repeated once per placement.
	///
	/// The resampling runs on the CPU through the host's resampler (zero padding only) or, when the device choice
	/// allows, on the GPU through the host's resampling program, channel batch by channel batch, with the
	/// padding mode as the texture wrapping.
	class OrientedROISampler : public ImageROISampler
	{
	public:
		OrientedROISampler(const Eigen::Vector3i& roiSize = Eigen::Vector3i::Ones(),
		                   const Eigen::Vector3d& roiSpacing = Eigen::Vector3d::Ones(), int numSamples = 1,
		                   const Eigen::Vector3d& rotationRange = Eigen::Vector3d::Zero(),
		                   const Eigen::Vector3d& flippingProbability = Eigen::Vector3d::Zero(),
		                   const Eigen::Vector3d& shearingRange = Eigen::Vector3d::Zero(),
		                   const Eigen::Vector3d& scalingRange = Eigen::Vector3d::Zero(),
		                   const Eigen::Vector3d& jitterRange = Eigen::Vector3d::Zero(), double sampleFromLabelsProportion = 0.0,
		                   bool avoidBorders = false, bool alignCrop = false,
		                   std::optional<std::vector<Eigen::Vector3d>> centers = std::nullopt, bool scalingLogarithmic = false,
		                   float rotationProbability = 1.0f, float shearingProbability = 1.0f, float scalingProbability = 1.0f,
		                   bool yAxisDown = false, bool squeeze = false);
		~OrientedROISampler() override;

		/// Also rejects a negative "num_samples" and a "roi_spacing" that is not positive and finite.
		bool configure(const Properties& properties) override;

		using ImageROISampler::process;
		/// Replaces the item by its oriented patches.
		void process(DataItem& item) override;
		/// Prepares the placements from the set (no keypoints) and reports no region.
		std::optional<RegionOfInterest> computeROI(const SharedImageSet* images) const override;
		/// One sampled frame per current placement (the region is ignored).
		std::unique_ptr<SharedImageSet> extractROI(const SharedImageSet* images, std::optional<RegionOfInterest> roi) const override;
		bool requiresLabel() const override { return p_sampleFromLabelsProportion.value() > 0.0; }

		// ---- placement ---------------------------------------------------------------------------------
		/// Rebuilds the placement matrices from the reference set and, optionally, label keypoints.
		void computeSampleMatrices(const SharedImageSet& images, const KeypointSet* keypoints) const;
		/// `count` centres drawn uniformly over the image, in world coordinates.
		std::vector<Eigen::Vector3d> sampleRandom(const SharedImage& image, int count) const;
		/// `count` centres guided by the keypoints, or else by the label or mask values; empty when there is
		/// nothing to follow. Guided centres are jittered by "random_jitter_range".
		std::vector<Eigen::Vector3d> sampleWeightedRandom(const SharedImage& image, int count, const KeypointSet* keypoints) const;
		/// Flat indices (channels fastest) into the image's buffer: positive label values drawn uniformly, or
		/// non-zero values of other images drawn by weight (ascending).
		std::vector<uint64_t> sampleIndices(const SharedImage& image, int count) const;
		/// The placements of the last computeROI or process call.
		const std::vector<Eigen::Matrix4d>& sampleMatrices() const { return m_sampleMatrices; }
		const std::optional<std::vector<Eigen::Vector3d>>& centers() const { return m_centers; }

		// ---- resampling --------------------------------------------------------------------------------
		/// One patch of the given size and spacing whose matrix is the placement, sampled from the set's focus
		/// image; null when the GPU path failed.
		std::shared_ptr<SharedImage> sample(const SharedImageSet& images, const Eigen::Matrix4d& imageMatrix,
		                                    const Eigen::Matrix4d& placement, const Eigen::Vector3i& size, const Eigen::Vector3d& spacing,
		                                    InterpolationMode interpolation, PaddingMode padding) const;

		/// Renders the input through the placement into the output (already made); false on failure.
		bool sampleGPU(std::shared_ptr<const GlImage> input, std::shared_ptr<GlImage> output, const Eigen::Matrix4d& imageMatrix,
		               const Eigen::Matrix4d& placement, InterpolationMode interpolation, PaddingMode padding) const;
		/// Sets the sampler's wrapping (and border colour) for a padding mode; any mode but Zero first warns, once
		/// per process, that the padding mode used to be ignored. Other modes leave the sampler's wrapping.
		static void applyPaddingToGlSampler(GL::Sampler& sampler, PaddingMode mode);
		/// The resampling program for an interpolation mode and a 2-D or 3-D input; null when it cannot be built
		/// (the reason is logged).
		static std::unique_ptr<GL::ImageProgram> prepareGLProgram(InterpolationMode interpolation, bool is3D);
		/// The defines of the resampling fragment program.
		static std::string samplingProgramDefines(InterpolationMode interpolation, bool filter3D);
		/// Maps an output texture coordinate to the input texture coordinate to be sampled.
		static Eigen::Matrix4d overallSamplingMatrix(const Eigen::Vector3d& inputExtent, const Eigen::Vector3d& outputExtent,
		                                             const Eigen::Matrix4d& imageMatrix, const Eigen::Matrix4d& placement);

		OperationParameter<Eigen::Vector3i> p_roiSize{"roi_size", Eigen::Vector3i::Ones(), this, ParamRequired::Yes};
		OperationParameter<Eigen::Vector3d> p_roiSpacing{"roi_spacing", Eigen::Vector3d::Ones(), this, ParamRequired::Yes};
		OperationParameter<int> p_numSamples{"num_samples", 1, this};
		OperationParameter<float> p_rotationProbability{"random_rotation_probability", 1.0f, this, ParamRequired::No,
		                                                "random_rotation_chance"};
		OperationParameter<Eigen::Vector3d> p_rotationRange{"random_rotation_range", Eigen::Vector3d::Zero(), this};
		OperationParameter<Eigen::Vector3d> p_flippingProbability{"random_flipping_probability", Eigen::Vector3d::Zero(), this,
		                                                          ParamRequired::No, "random_flipping_chance"};
		OperationParameter<float> p_shearingProbability{"random_shearing_probability", 1.0f, this, ParamRequired::No,
		                                                "random_shearing_chance"};
		OperationParameter<Eigen::Vector3d> p_shearingRange{"random_shearing_range", Eigen::Vector3d::Zero(), this};
		OperationParameter<float> p_scalingProbability{"random_scaling_probability", 1.0f, this, ParamRequired::No,
		                                               "random_scaling_chance"};
		OperationParameter<Eigen::Vector3d> p_scalingRange{"random_scaling_range", Eigen::Vector3d::Zero(), this};
		OperationParameter<bool> p_scalingLogarithmic{"random_scaling_logarithmic", false, this};
		OperationParameter<Eigen::Vector3d> p_jitterRange{"random_jitter_range", Eigen::Vector3d::Zero(), this};
		OperationParameter<double> p_sampleFromLabelsProportion{"sample_from_labels_proportion", 0.0, this};
		OperationParameter<bool> p_avoidBorders{"avoid_borders", false, this};
		OperationParameter<bool> p_yAxisDown{"y_axis_down", false, this};
		OperationParameter<bool> p_squeeze{"squeeze", false, this};
		OperationParameter<bool> p_alignCrop{"align_crop", false, this};

	private:
		/// Why "roi_spacing" cannot be used, or nothing.
		std::optional<std::string> roiSpacingProblem() const;
		/// The patch axes turned onto the nearest image axes (used with "align_crop").
		Eigen::Matrix3d alignmentRotation(const SharedImageSet& images) const;
		/// One standard normal deviate straight from the engine (polar method).
		double jitterDeviate() const;
		/// The device sample takes for this set (decided on the calling thread, which holds the context).
		ImageMath::DeviceStrategy samplingDevice(const SharedImageSet& images) const;
		/// The CPU path of sample.
		std::shared_ptr<SharedImage> sampleCPU(const SharedImageSet& images, const Eigen::Matrix4d& placement, const Eigen::Vector3i& size,
		                                       const Eigen::Vector3d& spacing, InterpolationMode interpolation, PaddingMode padding) const;

		mutable std::vector<Eigen::Matrix4d> m_sampleMatrices;
		/// The resampling programs built so far, by interpolation mode and whether the input is 3-D (a program
		/// for one dimensionality cannot read the other).
		mutable std::map<std::pair<InterpolationMode, bool>, std::unique_ptr<GL::ImageProgram>> m_programs;
		std::optional<std::vector<Eigen::Vector3d>> m_centers;
	};
} // namespace Quorvane::ML
