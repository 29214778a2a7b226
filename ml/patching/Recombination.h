#pragma once

#include "host/imaging/Data.h"
#include "host/imaging/DeviceStrategy.h"
#include "host/imaging/ImageDescriptor.h"
#include "ml/data/RegionOfInterest.h"
#include "ml/patching/PatchGrid.h"
#include "ml/patching/PatchWeights.h"

#include <Eigen/Core>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quorvane
{
	class SharedImage;
	class SharedImageSet;
} // namespace Quorvane

namespace Quorvane::ML
{
	class DataItem;

	/// How overlapping patches are averaged.
	enum class RecombineMode : int
	{
		Default = 0, ///< plain mean of the patches covering a pixel
		Weighted = 1 ///< mean weighted by each patch's weight map (1 in its middle, falling off to its border)
	};
} // namespace Quorvane::ML

namespace Quorvane::ML::Patching
{
	/// Bounds the number of patches covering any one pixel as their regions are added: a pixel lying in k
	/// regions lies in the last of them added, which met the k - 1 before it. Meetings are only counted
	/// once the plain number of regions no longer fits a byte.
	class HitBound
	{
	public:
		/// Adds a region and returns the bound so far.
		int64_t add(const RegionOfInterest& roi);

	private:
		std::vector<RegionOfInterest> m_regions;
		int64_t m_bound = 0;
	};

	// ---- kernels: every pixel loop is an image-math expression, on the GPU for device GPU when a context allows --------
	// Failures throw OperationException "[RecombinePatchesOperation] " + reason.

	/// The narrowest type that counts `hits` patches on one pixel without saturating (hit counts are exact in
	/// float up to 2^24; more throws).
	PixelType countTypeFor(int64_t hits);
	/// The descriptor of the weight map a patch gets (maps are made per patch size), for checks made ahead.
	ImageDescriptor weightMapDescriptor(const ImageDescriptor& patch);
	/// The checks every added patch passes before anything is written (the weight map only in Weighted mode).
	void checkPatchInputs(const ImageDescriptor& patch, const ImageDescriptor* patchWeight, const RegionOfInterest& roi,
	                      const ImageDescriptor& recombination, const ImageDescriptor& weights, RecombineMode mode);
	/// Checks, then adds one patch's stored values (its shift and scale not applied), weighted by the map in
	/// Weighted mode, into the float accumulator at the region, and the map (or a hit) into the weights. The part
	/// of the region outside the accumulator is skipped. In Default mode the weights count hits and must be wide
	/// enough for them.
	void addPatch(const SharedImage& patch, const SharedImage* patchWeight, const RegionOfInterest& roi, SharedImage& recombination,
	              SharedImage& weights, RecombineMode mode, ImageMath::DeviceStrategy device);
	/// Divides the accumulator by its one-channel weights in place; an uncovered pixel comes out 0.
	void normalize(SharedImage& recombination, const SharedImage& weights, ImageMath::DeviceStrategy device);
	/// The normalised accumulator in `pixelType` with the shift and scale describing the stored values; integers
	/// round half away from zero and saturate. For float the accumulator itself is moved into the result.
	std::unique_ptr<SharedImage> castBack(SharedImage& recombination, PixelType pixelType, double shift, double scale, ImageMath::DeviceStrategy device);

	/// The incremental recombination of one frame, for a caller that predicts one patch at a time: set up with the
	/// first prediction, every prediction added at its region as it arrives (none is kept), then finalised into the
	/// assembled item: every field of the first prediction in its order, each image field one image, every other
	/// field the first prediction's element. Peak memory does not grow with the number of patches: one accumulator
	/// and one weight image per field, and one weight map per patch size.
	///
	/// Two averagings, as the model files know them:
	/// - on a frame (setupOnFrame, "RecombinePatches"): stored values are summed, in Weighted mode times the
	///   Gaussian weight map of the patch's size; the sums are normalised and cast back to the first prediction's
	///   type, shift and scale, on the reference frame's grid. Regions named ahead that form a PatchGrid let the
	///   weights be summed per axis at the end, without a weight image (the same result up to float rounding);
	///   should a region outside the plan, or a planned one twice, arrive, or some never arrive, the weight image
	///   is made from the regions added so far and the recombination goes on as without a plan.
	/// - of sub-images (setupSubImages, model files below version 8): values (shift and scale applied) are summed
	///   in single precision, in Weighted mode times a linear ramp 1/(o+1), 2/(o+1), ..., 1 over the overlap o at
	///   both ends of every split axis (multiplied over the axes); the mean is stored once into the first
	///   prediction's type, shift and scale on the output grid. This runs on the CPU.
	class Recombination
	{
	public:
		/// What the recombination asks of the operation that owns it.
		struct Owner
		{
			/// The device the work on a set runs on.
			std::function<ImageMath::DeviceStrategy(const SharedImageSet*)> deviceFor;
			/// Makes a GL context current for GPU work, or throws.
			std::function<void()> requireGpu;
			/// Reports a misuse by throwing.
			std::function<void(const std::string&)> fail;
		};

		/// Where version-7 sub-images are averaged: a grid of `size` pixels whose pixel 0 lies at pixel `origin` of the
		/// frame they were cut from (negative where the grid keeps padding), with the frame's spacing.
		struct SubImageGrid
		{
			ImageDescriptorWorld frame;
			Eigen::Vector3i origin = Eigen::Vector3i::Zero();
			Eigen::Vector3i size = Eigen::Vector3i::Ones();
			/// The ramps of Weighted mode: their overlap, and the axes they apply on (those split into several).
			int overlap = 0;
			Eigen::Vector3i splitAxes = Eigen::Vector3i::Zero();
		};

		explicit Recombination(Owner owner);
		~Recombination();
		Recombination(const Recombination&) = delete;
		Recombination& operator=(const Recombination&) = delete;

		/// Starts over onto the frame of `referenceFrame` (a set holding the full frame's image), naming the regions
		/// that add will be given when they are known. Everything is built aside first: a failure leaves the
		/// previous state alone.
		void setupOnFrame(const DataItem& prediction, const SharedImageSet* referenceFrame,
		                  const std::vector<RegionOfInterest>& plannedRegions, RecombineMode mode);
		/// Starts over onto a version-7 output grid.
		void setupSubImages(const DataItem& prediction, const SubImageGrid& grid, RecombineMode mode);

		bool isSetUp() const { return m_item != nullptr; }
		/// The mode of the running set-up.
		RecombineMode mode() const { return m_mode; }
		/// Whether the field's weights are still kept as per-axis sums over the planned grid (no weight image).
		bool weightsOnGrid(const std::string& field) const;

		/// Adds every image field of the prediction at the region (pixels of the frame, or of the sub-image grid);
		/// other fields are ignored. All fields are checked before any is added.
		void add(const DataItem& prediction, const RegionOfInterest& roi);
		/// Normalises, casts back and hands out the assembled item; the working images are released.
		DataItem finalize();

	private:
		struct Field
		{
			ImageDescriptor first; ///< the first prediction's image, whose type, shift and scale the result takes
			Data::Modality modality = Data::NA;
		};

		[[noreturn]] void fail(const std::string& text) const;
		/// Leaves the planned grid for a field: its weight image is made from the grid's regions added so far.
		void makeWeightImage(const std::string& field, ImageMath::DeviceStrategy device);
		void addSubImage(const SharedImage& patch, const RegionOfInterest& roi, SharedImage& accumulator, SharedImage& weights);
		std::shared_ptr<SharedImage> finalizeSubImages(const std::string& field, SharedImage& accumulator,
		                                               const SharedImage& weights) const;

		Owner m_owner;
		RecombineMode m_mode = RecombineMode::Default;
		std::unique_ptr<DataItem> m_item;
		std::unique_ptr<DataItem> m_weightsItem;
		std::map<std::string, Field> m_fields;
		/// Per field, what bounds the hits on a pixel, so that counts are widened before they could saturate.
		std::map<std::string, HitBound> m_hitBounds;
		WeightMapCache m_weightMaps;
		/// The grid the planned regions form, and per field still on it, which of its cells were added.
		std::optional<PatchGrid> m_grid;
		std::map<std::string, std::vector<bool>> m_gridCells;
		/// Set for sub-images only, with the ramp map of Weighted mode for the patch size met last.
		std::optional<SubImageGrid> m_subImages;
		std::unique_ptr<SharedImage> m_ramp;
	};
} // namespace Quorvane::ML::Patching
