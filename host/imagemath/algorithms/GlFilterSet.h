#pragma once

#include "host/core/Parameter.h"
#include "host/imaging/algorithms/ImageSetAlgorithm.h"

#include <Eigen/Core>

#include <memory>

namespace Quorvane
{
	class SharedImageSet;

	/// The smoothing settings of a filter set with a kernel size of its own per axis: odd sizes of 2·h + 1
	/// pixels, each axis smoothed with the weights of half size h (an axis of size 1 is left as it is).
	class GlSmoothingFilter
	{
	public:
		/// Odd sizes from 1 to 2·65536 + 1; false (and nothing changed) otherwise.
		bool setKernelSize(const Eigen::Vector3i& sizes);
		/// Sizes from an extent in millimetres over the spacing: per axis the half size is
		/// (extent / spacing − 1) / 2 rounded up, so a fractional half size rounds as the CPU filters do.
		bool setKernelSize(const Eigen::Vector3d& extent, const Eigen::Vector3d& spacing);
		const Eigen::Vector3i& kernelSize() const { return m_sizes; }
		Eigen::Vector3i halfKernelSize() const { return (m_sizes.array() - 1) / 2; }

	private:
		Eigen::Vector3i m_sizes = Eigen::Vector3i::Constant(3);
	};

	/// Filters every channel of every frame of an image set into a new set of float intensities (shift 0,
	/// scale 1) with the input's frames and geometry; the input is not changed. One mode so far:
	/// - smoothing (1): a Gaussian of standard deviation halfKernelSize / 2 pixels, cut at halfKernelSize pixels
	///   from the centre and normalised to a sum of 1, applied along x, y and (for volumes) z; a single slice is
	///   smoothed in-plane only. Borders repeat their edge values, so a constant image stays constant. A half
	///   kernel of 0 copies the intensities.
	/// Each pass adds the weighted differences of the neighbours to the centre value, in float and in a fixed
	/// order: a constant stays exactly constant, and results do not depend on the thread count.
	class GlFilterSet : public ImageSetAlgorithm
	{
	public:
		enum Mode : int
		{
			Smoothing = 1
		};

		explicit GlFilterSet(const SharedImageSet* input = nullptr);
		/// A filter set of the mode; for smoothing with kernel sizes per axis given by its smoothing filter (one
		/// with the default sizes is made when none is given), which then replaces "halfKernelSize".
		GlFilterSet(const DataList* input, int mode, std::unique_ptr<GlSmoothingFilter> filter);
		~GlFilterSet() override;

		/// The input: the one image set of the list (none when the list holds another number of them).
		void setInput(const DataList& input);
		/// The smoothing filter with kernel sizes per axis, or null when "halfKernelSize" applies.
		GlSmoothingFilter* filter() const { return m_filter.get(); }

		/// Exactly one image set with at least one frame.
		static bool createCompatible(const DataList& data, Algorithm** out);

		/// Status IncompatibleInput without frames, InvalidParameters for an unknown mode or a half kernel
		/// below 0; Canceled when the progress was canceled between frames.
		void compute() override;

		Parameter<int> p_mode{"mode", Smoothing, this};
		Parameter<int> p_halfKernelSize{"halfKernelSize", 1, this};

	private:
		const SharedImageSet* m_input;
		std::unique_ptr<GlSmoothingFilter> m_filter;
	};
} // namespace Quorvane
