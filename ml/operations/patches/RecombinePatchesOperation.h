#pragma once

#include "ml/Operation.h"
#include "ml/data/RegionOfInterest.h"
#include "ml/patching/Recombination.h"

#include <memory>
#include <string>
#include <vector>

namespace Quorvane
{
	class Progress;
	class SharedImage;
} // namespace Quorvane

namespace Quorvane::ML
{
	/// "Default", "Weighted"; the empty text for any other value.
	std::string recombineModeToString(RecombineMode mode);
	/// Case-insensitive; throws ParamException "[RecombinePatchesOperation] Invalid recombine mode: " + text.
	RecombineMode stringToRecombineMode(const std::string& text);

	/// Puts patches back together on the grid of the image they were cut from (registered as "RecombinePatches").
	///
	/// Every patch adds its stored values (its shift and scale are not applied), in "Weighted" mode multiplied by
	/// its weight map, into a float accumulator of the source's size, and the same weight (or a hit) into a
	/// one-channel weight image; the accumulator divided by the weights is cast back to the patches' pixel type,
	/// keeping their shift and scale. A pixel that no patch covers comes out 0. Patches reaching past the
	/// source are clipped. Every pixel loop is an image-math expression, so the GPU takes it when the
	/// operation runs there, and the CPU evaluates the same expression otherwise.
	///
	/// Two ways of use:
	/// - processImages: a set of patches carrying a PatchesFromImageDataComponent (as SplitIntoPatches makes
	///   them) gives one image per source geometry.
	/// - Incremental, for a caller that predicts one patch at a time per frame:
	///   1. setupRecombinationOutput(first prediction, reference frame) creates, per image field of the
	///      prediction, one float accumulator and one weight image of the reference frame's size;
	///   2. recombineSinglePatch(prediction, region) adds one prediction at its region of the frame, for
	///      every patch including the first; the prediction is not kept;
	///   3. finalizeRecombinationOutput() returns the assembled item: every field of the first prediction in
	///      its order, each image field a one-image set with the reference frame's dimensions and placement in
	///      the prediction's pixel type, channels, shift and scale, every other field the first prediction's
	///      element.
	///   A new set-up starts over at any time. Peak memory does not grow with the number of patches: one
	///   accumulator and one weight image per field, and one weight map per patch size.
	///   A caller that knows the regions it will add names them at the set-up. When they form
	///   a grid (PatchGrid: every combination of per-axis intervals once, as SplitIntoPatches plans them), the
	///   weights, being products of per-axis factors, are summed per axis at the end and no weight image is
	///   held; the result is the same up to float rounding. Should a region outside the plan, or a planned one
	///   twice, arrive, or some never arrive, the weight image is made from the regions added so far and the
	///   recombination goes on as without a plan.
	class RecombinePatchesOperation : public Operation
	{
	public:
		explicit RecombinePatchesOperation(RecombineMode mode = RecombineMode::Default,
		                                   ComputingDevice device = ComputingDevice::GPUIfOpenGl);
		~RecombinePatchesOperation() override;

		/// A "mode" that names no mode (a number other than 0 or 1, or an unknown text) fails the configuration
		/// and leaves the operation as it was.
		bool configure(const Properties& properties) override;
		bool doesNotModifyInput() const override { return true; }
		/// A set of one image, or a null or empty set (after a warning), comes back unchanged.
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

		// ---- incremental recombination ---------------------------------------------------------------------
		/// Starts a recombination onto the frame of `referenceFrame` (a set holding the full frame's image).
		void setupRecombinationOutput(const DataItem& prediction, const SharedImageSet* referenceFrame);
		/// The same, naming the regions that recombineSinglePatch will be given.
		void setupRecombinationOutput(const DataItem& prediction, const SharedImageSet* referenceFrame,
		                              const std::vector<RegionOfInterest>& plannedRegions);
		/// Whether the field's weights are still kept as per-axis sums over the planned grid (no weight image).
		bool weightsOnGrid(const std::string& field) const;
		/// Adds every image field of the prediction at the region (pixels of the reference frame); other
		/// fields are ignored. All fields are checked before any is added.
		void recombineSinglePatch(const DataItem& prediction, const RegionOfInterest& roi);
		/// Normalises, casts back and hands out the assembled item; the working images are released.
		DataItem finalizeRecombinationOutput();

		// ---- kernels ---------------------------------------------------------------------------------------
		/// Adds one patch at the region into the accumulator and its weights (the weight map is required in
		/// Weighted mode and must have the patch's size). The part of the region outside the accumulator is
		/// skipped. In Default mode the weight image counts hits and must be wide enough for them.
		static void recombineSinglePatch(const SharedImage& patchImage, const SharedImage* patchWeight, const RegionOfInterest& roi,
		                                 SharedImage& recombinationImage, SharedImage& recombinationWeights, RecombineMode mode,
		                                 ImageMath::DeviceStrategy device);
		/// Divides the accumulator by its weights in place (uncovered pixels stay 0) and returns the result in
		/// `pixelType` with the given shift and scale describing the stored values; integers round half away
		/// from zero and saturate. For float the accumulator itself is moved into the result.
		static std::unique_ptr<SharedImage> normalizeAndCastBack(SharedImage& recombinationImage, const SharedImage& recombinationWeights,
		                                                         PixelType pixelType, double shift, double scale, RecombineMode mode,
		                                                         ImageMath::DeviceStrategy device);

		/// Where processImages reports its loop over patches (and notices cancellation); may be null.
		void setProgress(Progress* progress) { m_progress = progress; }

		RecombineMode mode() const { return p_mode.value(); }

		OperationParameter<RecombineMode> p_mode;

	private:
		/// Throws when the mode changed since the set-up: the weight images were made for the other mode.
		void checkSetupMode() const;

		Patching::Recombination m_recombination;
		Progress* m_progress = nullptr;
	};
} // namespace Quorvane::ML
