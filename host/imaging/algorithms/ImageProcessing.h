#pragma once

#include "host/imaging/MemImage.h"
#include "host/imaging/PaddingMode.h"

#include <Eigen/Core>

#include <array>
#include <memory>

namespace Quorvane
{
	/// Whole-image pixel routines on CPU images that keep stored values as they are (no intensity mapping).
	namespace ImageProcessing
	{
		/// Places the input into the output at the before offsets (cropping it where an amount is negative) and
		/// fills the margins: Mirror reflects about the edge pixel without repeating it (back and forth when the
		/// margin is wider than the image), Clamp repeats the edge pixel, Zero leaves the output's margin pixels
		/// as they are (prefill them). False when the output's size, pixel type or channels do not match, or
		/// when negative amounts leave nothing of the input. Rows are copied by several threads for large outputs,
		/// and for any size with `allThreads` (for a caller that makes one output at a time).
		bool computePadded(const MemImage& input, MemImage& output, PaddingMode mode, const Eigen::Vector3i& before,
		                   const Eigen::Vector3i& after, bool allThreads = false);

		// ---- whole images in new sizes (ImageProcessingResize.cpp) ------------------------------------------

		/// The box of `size` pixels whose lowest corner is at `offset`, as a new image with the input's pixel
		/// type, channels and spacing. Throws std::invalid_argument for an empty box or one that leaves the image.
		std::unique_ptr<MemImage> createCropped(const MemImage& input, const Eigen::Vector3i& offset, const Eigen::Vector3i& size);
		/// The input with `before` and `after` pixels added on each axis, made up by the mode (Zero: 0).
		/// Throws std::invalid_argument for a negative amount.
		std::unique_ptr<MemImage> createPadded(const MemImage& input, const Eigen::Vector3i& before, const Eigen::Vector3i& after,
		                                       PaddingMode mode);
		/// The input resampled to `dimensions` pixels over the same extent (the spacing grows or shrinks with
		/// it): linear or nearest, and with `average` a pixel that covers several input pixels along an axis
		/// takes their mean. Stored values keep the input's type. Throws std::invalid_argument for a dimension
		/// below 1.
		std::unique_ptr<MemImage> createResampledToDimensions(const MemImage& input, const Eigen::Vector3i& dimensions, bool linear,
		                                                      bool average);

		// ---- intensities (ImageProcessingIntensity.cpp) ---------------------------------------------------

		/// How createFloat scales the intensities.
		enum class FloatNormalization : int
		{
			None = 0,  ///< the intensities as they are
			MinMax = 2 ///< the intensities mapped linearly onto [0, 1] (all 0 for a constant image)
		};
		/// A float image (shift 0, scale 1) of the input's intensities (stored / scale − shift), every channel.
		std::unique_ptr<MemImage> createFloat(const MemImage& input, FloatNormalization normalization);
		/// Mirrors every intensity within the image's range, in place: v becomes min + max − v (over all channels).
		void computeInverted(MemImage& image);

		/// Sets every stored value to the value converted to the pixel type (integers truncated toward zero and
		/// saturated to the type's range, NaN as 0).
		void fill(MemImage& image, double value);
		/// The stored number `fill` writes for `value` into pixels of `type`: integers truncate toward zero and
		/// saturate (NaN gives 0).
		double fillValue(PixelType type, double value);

		// ---- moving pixels along axes (ImageProcessingAxes.cpp): exact, near memory bandwidth ----------------

		/// Mirrors the pixels in place along every marked axis (x, y, z) in one pass; channels stay together.
		void computeFlipped(MemImage& image, const std::array<bool, 3>& axes);
		/// Mirrors along one axis (0 x, 1 y, 2 z); throws std::invalid_argument for another number.
		void computeFlipped(MemImage& image, int axis);

		/// A copy whose axis a runs along the input's axis sourceAxis[a], backwards where reversed[a] is set;
		/// dimensions and spacing follow their axes. Throws std::invalid_argument unless sourceAxis is a
		/// permutation of 0, 1, 2.
		std::unique_ptr<MemImage> createPermuted(const MemImage& input, const std::array<int, 3>& sourceAxis,
		                                         const std::array<bool, 3>& reversed);

		/// The axis moves of a signed permutation matrix m (entries 0 and ±1 within 1e-9, one per row and column):
		/// axis b of the result reads axis sourceAxis[b] = a of the input, backwards where m(a, b) < 0. False for any
		/// other matrix.
		bool axisPermutation(const Eigen::Matrix3d& m, std::array<int, 3>& sourceAxis, std::array<bool, 3>& reversed);

		/// The image turned on its grid: at every image point y (millimetres about the centre) the new image
		/// holds the old content at R·y. Null, after logging why, unless R is a signed permutation (a whole
		/// number of quarter turns about the axes, possibly with mirroring).
		std::unique_ptr<MemImage> createRotated(const MemImage& input, const Eigen::Matrix3d& rotation);
		/// The same with R the rotation of `angleDegrees` about `axis` (Pose::eulerToMat), or, when
		/// `secondAxis` is 0 to 2, the rotation in the plane of the two axes turning `axis` towards `secondAxis`.
		std::unique_ptr<MemImage> createRotated(const MemImage& input, int axis, double angleDegrees, int secondAxis = -1);

		/// The plane `index` across `axis` of a volume as a one-slice image whose x and y run along the other
		/// two axes in order (spacing likewise, the plane's z spacing is the volume's along `axis`).
		/// Throws std::invalid_argument for an axis or index outside the volume.
		std::unique_ptr<MemImage> extractPlane(const MemImage& volume, int axis, int index);
		/// Writes a plane made as extractPlane makes it back into the volume; throws std::invalid_argument when
		/// the plane does not fit (size, pixel type or channels).
		void insertPlane(MemImage& volume, int axis, int index, const MemImage& plane);
	} // namespace ImageProcessing
} // namespace Quorvane
