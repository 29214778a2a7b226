/*
 * Smooths the frames of an image set with a Gaussian split into one-dimensional passes on the CPU.
 * compute() checks the input, mode and half sizes, converts the intensities into a new float set
 * and then works in place on that set, frame by frame. smoothFrame() runs the x, y and z passes in
 * turn, each reading what the previous one wrote. The passes divide a frame into tasks that write
 * disjoint elements and use buffers of their own, so the task order does not affect the result.
 * Half sizes come from the GlSmoothingFilter where there is one, otherwise from the one parameter
 * for all axes.
 */
#include "host/imagemath/algorithms/GlFilterSet.h"

#include "host/core/ParallelFor.h"
#include "host/core/Progress.h"
#include "host/imagemath/ImageMath.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/AlgorithmUtils.h"
#include "host/imaging/algorithms/GaussFilters.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace Quorvane
{
	namespace
	{
		const char* const kGlFilterSetCategory = "GlFilterSet";
		// Far beyond any useful smoothing; bounds the kernel that is allocated from a configured number.
		constexpr int kMaxHalfKernel = 1 << 16;

		// The passes recover h as size / 2 and index the weights from 0 to 2·h, so an active axis
		// needs 2·h + 1 of them.
		std::vector<float> gaussianWeights(int h)
		{
			const std::vector<double> w = Filters::gaussianWeights(h);
			return std::vector<float>(w.begin(), w.end());
		}

		// Describes the memory layout the passes rely on: channels interleaved within a pixel,
		// then x, y and z without gaps. compute() fills the members by position, so their order
		// matters.
		struct Extent
		{
			int64_t width, height, slices, channels;
			int64_t rowLength() const { return width * channels; }
			int64_t rows() const { return height * slices; }
		};

		// Rows per task along x; elements per line segment across rows or slices, small enough that a segment
		// over a whole axis stays in the cache.
		constexpr int64_t kRowsPerTask = 64;
		constexpr int64_t kSegment = 512;

		/// Convolves along x, in place: every row is copied once with its edge values repeated h times on both
		/// sides, then each weight is added over the whole row, which vectorises.
		void convolveRows(float* data, const Extent& e, const std::vector<float>& w)
		{
			// Five weights give h = 2. C is the distance in floats between x neighbours of the
			// same channel.
			const int64_t h = int64_t(w.size() / 2), R = e.rowLength(), C = e.channels;
			// Rounds up so that a partial block gets a task: 130 rows give 193 / 64 = 3 tasks, the
			// last with 2 rows.
			const int64_t tasks = (e.rows() + kRowsPerTask - 1) / kRowsPerTask;
			Threading::parallelForEach(tasks,
			                           [&](int64_t t)
			                           {
				                           // Both buffers are reused for each row of the task.
				                           // With R = 12, C = 3 and h = 2, padded holds 24 floats:
				                           // 6 before the row and 6 after it.
				                           std::vector<float> padded(static_cast<size_t>(R + 2 * h * C));
				                           std::vector<float> acc(static_cast<size_t>(R));
				                           const int64_t end = std::min(e.rows(), (t + 1) * kRowsPerTask);
				                           for (int64_t r = t * kRowsPerTask; r < end; ++r)
				                           {
					                           float* row = data + r * R;
					                           for (int64_t i = 0; i < h; ++i)
					                           {
						                           // Whole pixels are repeated, not single floats, so
						                           // each channel is extended with its own edge value.
						                           std::memcpy(&padded[size_t(i * C)], row, sizeof(float) * size_t(C));
						                           std::memcpy(&padded[size_t(R + (h + i) * C)], row + R - C, sizeof(float) * size_t(C));
					                           }
					                           std::memcpy(&padded[size_t(h * C)], row, sizeof(float) * size_t(R));
					                           std::fill(acc.begin(), acc.end(), 0.0f);
					                           for (int64_t k = -h; k <= h; ++k)
					                           {
						                           const float wk = w[size_t(k + h)];
						                           // Shifts the view of the padded row by k pixels:
						                           // with h = 2 and C = 3, k = -1 starts at padded[3],
						                           // so p[i] is the left neighbour of row[i] in the
						                           // same channel.
						                           const float* p = padded.data() + (h + k) * C;
						                           // For weights that sum to 1, the centre plus the
						                           // weighted differences equals the weighted sum. The
						                           // difference at k = 0 is zero and is skipped.
						                           if (k != 0)
#pragma omp simd
							                           for (int64_t i = 0; i < R; ++i)
								                           acc[size_t(i)] += wk * (p[i] - row[i]);
					                           }
#pragma omp simd
					                           // The row is changed after the last weight, because
					                           // row[i] serves as the unsmoothed centre throughout
					                           // the loop above.
					                           for (int64_t i = 0; i < R; ++i)
						                           row[i] += acc[size_t(i)];
				                           }
			                           });
		}

		/// Convolves along y (alongSlices false) or z, in place: a segment of the rows at every position of the
		/// axis is copied out, and each position is written back as the weighted sum of the clamped neighbours.
		void convolveAcross(float* data, const Extent& e, const std::vector<float>& w, bool alongSlices)
		{
			const int64_t h = int64_t(w.size() / 2), R = e.rowLength();
			const int64_t length = alongSlices ? e.slices : e.height;
			const int64_t lines = alongSlices ? e.height : e.slices;
			// Distance in floats between neighbours along the axis: a whole slice for z, one row
			// for y.
			const int64_t step = alongSlices ? e.height * R : R;
			// A row of 1200 floats gives 3 segments, the last of 176 floats.
			const int64_t segments = (R + kSegment - 1) / kSegment;
			Threading::parallelForEach(lines * segments,
			                           [&](int64_t t)
			                           {
				                           const int64_t line = t / segments, first = (t % segments) * kSegment;
				                           const int64_t n = std::min(kSegment, R - first);
				                           // A line along z starts in slice 0 at row `line`; a
				                           // line along y starts at the first row of slice `line`.
				                           float* base = data + (alongSlices ? line * R : line * e.height * R) + first;
				                           std::vector<float> copy(static_cast<size_t>(length * n));
				                           std::vector<float> acc(static_cast<size_t>(n));
				                           // The whole axis is copied before anything is written,
				                           // since later positions still need the old values of
				                           // earlier ones.
				                           for (int64_t p = 0; p < length; ++p)
					                           std::memcpy(&copy[size_t(p * n)], base + p * step, sizeof(float) * size_t(n));
				                           for (int64_t p = 0; p < length; ++p)
				                           {
					                           const float* centre = &copy[size_t(p * n)];
					                           std::fill(acc.begin(), acc.end(), 0.0f);
					                           for (int64_t k = -h; k <= h; ++k)
					                           {
						                           // Clamping repeats the edge: at p = 0 with h = 2,
						                           // the offsets -2 and -1 both read position 0. It
						                           // also covers an axis shorter than the kernel.
						                           const float* src = &copy[size_t(std::clamp<int64_t>(p + k, 0, length - 1) * n)];
						                           const float wk = w[size_t(k + h)];
						                           if (k != 0)
#pragma omp simd
							                           for (int64_t i = 0; i < n; ++i)
								                           acc[size_t(i)] += wk * (src[i] - centre[i]);
					                           }
					                           float* out = base + p * step;
#pragma omp simd
					                           for (int64_t i = 0; i < n; ++i)
						                           out[i] = centre[i] + acc[size_t(i)];
				                           }
			                           });
		}

		/// Smooths one frame of float intensities in place, with the weights of each axis (none for a half size 0).
		void smoothFrame(float* data, const Extent& e, const std::vector<float> (&w)[3])
		{
			// An axis with no weights or a single one is left unchanged.
			if (w[0].size() > 1)
				convolveRows(data, e, w[0]);
			if (w[1].size() > 1)
				convolveAcross(data, e, w[1], false);
			// In a single slice each clamped z neighbour is the centre itself, so the pass would
			// add nothing.
			if (e.slices > 1 && w[2].size() > 1)
				convolveAcross(data, e, w[2], true);
		}
	} // namespace

	GlFilterSet::GlFilterSet(const SharedImageSet* input)
	    : m_input(input)
	{
	}

	GlFilterSet::GlFilterSet(const DataList* input, int mode, std::unique_ptr<GlSmoothingFilter> filter)
	    : m_input(nullptr)
	    , m_filter(std::move(filter))
	{
		p_mode = mode;
		// Once a filter exists, compute() ignores p_halfKernelSize; the default filter has size 3,
		// a half size of 1, on each axis.
		if (mode == Smoothing && !m_filter)
			m_filter = std::make_unique<GlSmoothingFilter>();
		if (input)
			setInput(*input);
	}

	GlFilterSet::~GlFilterSet() = default;

	void GlFilterSet::setInput(const DataList& input)
	{
		const std::vector<SharedImageSet*> sets = AlgorithmUtils::imageSetsOnly(input, 1);
		// The pointer is not owned, so the set must stay alive until compute() has finished.
		m_input = sets.empty() ? nullptr : sets.front();
	}

	bool GlSmoothingFilter::setKernelSize(const Eigen::Vector3i& sizes)
	{
		// Each axis is checked before m_sizes is assigned, so a refused call keeps the previous
		// sizes.
		for (int a = 0; a < 3; ++a)
			if (sizes[a] < 1 || sizes[a] % 2 == 0 || sizes[a] > 2 * kMaxHalfKernel + 1)
				return false;
		m_sizes = sizes;
		return true;
	}

	bool GlSmoothingFilter::setKernelSize(const Eigen::Vector3d& extent, const Eigen::Vector3d& spacing)
	{
		Eigen::Vector3i sizes;
		for (int a = 0; a < 3; ++a)
		{
			// With a spacing of 1, an extent of 5 gives half size 2 and kernel size 5; an extent
			// of 4 gives 1.5, rounded up to 2, and also size 5.
			const double half = (extent[a] / spacing[a] - 1.0) / 2.0;
			// The negated comparison also refuses a NaN spacing. The range has to be checked
			// before the cast to int, which is undefined for values that do not fit; an extent
			// smaller than the spacing gives a negative half size and is refused.
			if (!(spacing[a] > 0.0) || !std::isfinite(half) || half < 0.0 || half > kMaxHalfKernel)
				return false;
			// A hair of tolerance keeps a whole half size whole after the division.
			sizes[a] = 2 * static_cast<int>(std::ceil(half - 1e-9)) + 1;
		}
		return setKernelSize(sizes);
	}

	bool GlFilterSet::createCompatible(const DataList& data, Algorithm** out)
	{
		return AlgorithmUtils::createOnImageSets<GlFilterSet>(data, out);
	}

	void GlFilterSet::compute()
	{
		start();
		if (!m_input || m_input->empty())
			return fail(IncompatibleInput, kGlFilterSetCategory, "GlFilterSet needs an image set with at least one frame");
		if (p_mode.value() != Smoothing)
			return fail(InvalidParameters, kGlFilterSetCategory, "Unknown filter mode " + std::to_string(p_mode.value()));
		// setKernelSize() already keeps a filter's half sizes in range, so the check below matters
		// for the parameter, which can hold any int.
		const Eigen::Vector3i h = m_filter ? m_filter->halfKernelSize() : Eigen::Vector3i::Constant(p_halfKernelSize.value());
		if (h.minCoeff() < 0 || h.maxCoeff() > kMaxHalfKernel)
			return fail(InvalidParameters, kGlFilterSetCategory,
			            "The half kernel size must lie in [0, " + std::to_string(kMaxHalfKernel) + "], got " + std::to_string(h.minCoeff() < 0 ? h.minCoeff() : h.maxCoeff()));

		// The frames are made on the CPU because smoothFrame() works through a plain float
		// pointer.
		std::unique_ptr<SharedImageSet> output = newFloatFramesLike(*m_input, ImageMath::CPU);
		// The intensities of every pixel type, read wherever the frames live, by the one conversion.
		ImageMath::Array<SharedImageSet> target(*output);
		target = ImageMath::Array<const SharedImageSet>(*m_input);
		// With half sizes of 0 on all axes, the converted copy is already the result.
		if (h.maxCoeff() > 0)
		{
			// The weights depend on the half sizes alone, so one set serves every frame.
			const std::vector<float> w[3] = {gaussianWeights(h[0]), gaussianWeights(h[1]), gaussianWeights(h[2])};
			Progress::Task task(m_progress, output->size(), "Smoothing");
			for (const auto& frame : output->images())
			{
				// Returning here destroys the partly smoothed output, so it is never passed to
				// succeed().
				if (task.wasCanceled())
					return fail(Canceled, kGlFilterSetCategory, "Smoothing was canceled");
				const ImageDescriptor& d = frame->descriptor();
				smoothFrame(static_cast<float*>(frame->mem()->data()), Extent{d.width, d.height, d.slices, d.channels}, w);
				task.incrementStep();
			}
		}
		succeed(std::move(output));
	}
} // namespace Quorvane
