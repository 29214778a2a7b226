#pragma once

#include "ml/Operation.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quorvane::ML
{
	/// Fuses a high-resolution one-channel foreground probability ("apply_to"[0], sigmoid-like) and a low-resolution
	/// class probability ("apply_to"[1], softmax-like, channel 0 the background) into one 8-bit label map on the
	/// foreground's grid (registered as "ForegroundGuidedLabelUpsampling").
	///
	/// Per frame every class channel is resampled onto the foreground's grid, kept only where the foreground decision
	/// holds (w·S + (1 − w)·(1 − background) ≥ 0.5 with w the "guidance_weight"; no gate without "apply_sigmoid"),
	/// and the label is the smallest class index of the largest positive gated value (0 where none is positive).
	/// With "boundary_refinement_max_iter" and "boundary_refinement_smooth" both positive the borders between
	/// labels then move toward the label whose smoothed indicator is largest (boundaryRefinement). The label map is
	/// stored under "output_field" (default: the foreground's field); "remove_fields" drops the other input fields.
	/// Every check runs before the item changes; only whole items are processed.
	class ForegroundGuidedLabelUpsamplingOperation : public Operation
	{
	public:
		explicit ForegroundGuidedLabelUpsamplingOperation(const std::vector<std::string>& applyTo = {"highResSigmoid", "lowResSoftmax"},
		                                                  const std::optional<std::string>& outputField = std::nullopt,
		                                                  bool removeFields = true, bool applySigmoid = true, float guidanceWeight = 1.0f,
		                                                  int boundaryRefinementMaxIter = 3, double boundaryRefinementSmooth = 1.0,
		                                                  const std::optional<std::vector<int>>& boundaryRefinementAddOnly = std::nullopt);

		void process(DataItem& item) override;
		/// Only whole items are processed: these throw.
		std::shared_ptr<SharedImageSet> process(std::shared_ptr<SharedImageSet> images) override;
		std::shared_ptr<KeypointSet> process(std::shared_ptr<KeypointSet> points) override;
		std::shared_ptr<BoundingBoxSet> process(std::shared_ptr<BoundingBoxSet> boxes) override;
		std::unique_ptr<SharedImageSet> process(std::unique_ptr<SharedImageSet> images) override;
		bool doesNotModifyInput() const override { return true; }
		/// The GPU path takes softmax-like images of any channel count.
		DeviceSupport supportedDevices() const override { return DeviceSupport::cpuAndGpu(true); }

		/// Moves the borders between different positive labels of an 8-bit label map: in every iteration each labelled
		/// voxel with a face neighbour of another positive label is released and goes to the label whose indicator,
		/// smoothed with half kernel spacing · smoothing · factor (mm) per frame, is largest and positive there (ties:
		/// the first label visited, ascending in even iterations, descending in odd ones). Voxels holding an add-only
		/// label in the input are never released. Stops after `maxIterations` or at the first iteration that changes
		/// nothing. The foreground set gives the grid, spacing and frames; its values are not read. Returns a new set,
		/// or null after logging why the input was refused. Errors of the smoothing pass through.
		std::unique_ptr<SharedImageSet> boundaryRefinement(const SharedImageSet* foreground, const SharedImageSet* labels,
		                                                   uint64_t maxIterations, const std::vector<double>& upsamplingFactors,
		                                                   double smoothing, const std::vector<int>& addOnlyLabels);

		OperationParameter<std::vector<std::string>> p_applyTo{"apply_to", {}, this, ParamRequired::Yes};
		OperationParameter<std::optional<std::string>> p_outputField{"output_field", std::nullopt, this, ParamRequired::No};
		OperationParameter<bool> p_removeFields{"remove_fields", true, this, ParamRequired::No};
		OperationParameter<bool> p_applySigmoid{"apply_sigmoid", true, this, ParamRequired::No};
		OperationParameter<float> p_guidanceWeight{"guidance_weight", 1.0f, this, ParamRequired::No};
		OperationParameter<int> p_boundaryRefinementMaxIter{"boundary_refinement_max_iter", 3, this, ParamRequired::No};
		OperationParameter<double> p_boundaryRefinementSmooth{"boundary_refinement_smooth", 1.0, this, ParamRequired::No};
		OperationParameter<std::vector<int>> p_boundaryRefinementAddOnly{"boundary_refinement_add_only", {}, this, ParamRequired::No};

	private:
		/// The device setting of the operations this one runs on `images`: forced to where this one runs.
		ComputingDevice deviceOfInnerOperations(const SharedImageSet& images, ImageMath::DeviceStrategy device) const;
		/// Channel `channel` of a one-frame softmax-like set resampled onto the grid of a one-frame set.
		std::shared_ptr<SharedImageSet> resampledChannel(const std::shared_ptr<SharedImageSet>& probabilities, int channel,
		                                                 const SharedImageSet& reference, ImageMath::DeviceStrategy device) const;
		std::unique_ptr<SharedImageSet> refine(const SharedImageSet* foreground, const SharedImageSet* labels, uint64_t maxIterations,
		                                       const std::vector<double>& upsamplingFactors, double smoothing,
		                                       const std::vector<int>& addOnlyLabels, ImageMath::DeviceStrategy device) const;
	};
} // namespace Quorvane::ML
