#include "host/imagemath/algorithms/GlFilterSet.h"

#include "host/core/ParallelFor.h"
#include "host/core/Progress.h"
#include "host/imagemath/ImageMath.h"
#include "host/imaging/SharedImageSet.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace Quorvane
{
	namespace
	{
		const char* const kCategory = "GlFilterSet";
		// Far beyond any useful smoothing; bounds the kernel that is allocated from a configured number.
		constexpr int kMaxHalfKernel = 1 << 16;
		// Rows per task: enough work to amortise the task and its row buffer.
		constexpr int64_t kRowsPerTask = 64;

		/// w(k) ∝ exp(−k² / 2σ²) with σ = h / 2, for k in [−h, h], normalised to a sum of 1.
		std::vector<double> gaussianWeights(int h)
		{
			std::vector<double> w(size_t(2 * h + 1));
			double sum = 0.0;
			for (int k = -h; k <= h; ++k)
				sum += w[size_t(k + h)] = std::exp(-2.0 * double(k) * double(k) / (double(h) * double(h)));
			for (double& x : w)
				x /= sum;
			return w;
		}

		struct Extent
		{
			int64_t width, height, slices, channels;
			int64_t rowLength() const { return width * channels; }
			int64_t rows() const { return height * slices; }
		};

		/// Convolves along x: every row is copied once with its edge values repeated h times on both sides,
		/// then each weight is added over the whole row, which vectorises.
		void convolveRows(const float* in, float* out, const Extent& e, const std::vector<double>& w)
		{
			const int64_t h = int64_t(w.size() / 2), R = e.rowLength(), C = e.channels;
			const int64_t tasks = (e.rows() + kRowsPerTask - 1) / kRowsPerTask;
			Threading::parallelForEach(tasks,
			                           [&](int64_t t)
			                           {
				                           std::vector<float> padded(size_t(R + 2 * h * C));
				                           std::vector<double> acc(static_cast<size_t>(R));
				                           const int64_t end = std::min(e.rows(), (t + 1) * kRowsPerTask);
				                           for (int64_t r = t * kRowsPerTask; r < end; ++r)
				                           {
					                           const float* src = in + r * R;
					                           float* dst = out + r * R;
					                           for (int64_t i = 0; i < h; ++i)
					                           {
						                           std::memcpy(&padded[size_t(i * C)], src, sizeof(float) * size_t(C));
						                           std::memcpy(&padded[size_t(R + (h + i) * C)], src + R - C, sizeof(float) * size_t(C));
					                           }
					                           std::memcpy(&padded[size_t(h * C)], src, sizeof(float) * size_t(R));
					                           std::fill(acc.begin(), acc.end(), 0.0);
					                           for (size_t k = 0; k < w.size(); ++k)
					                           {
						                           const double wk = w[k];
						                           const float* p = padded.data() + k * size_t(C);
						                           for (int64_t i = 0; i < R; ++i)
							                           acc[size_t(i)] += wk * double(p[i]);
					                           }
					                           std::copy(acc.begin(), acc.end(), dst);
				                           }
			                           });
		}

		/// Convolves along y (alongSlices false) or z: each output row is the weighted sum of whole rows at the
		/// clamped neighbouring positions.
		void convolveAcross(const float* in, float* out, const Extent& e, const std::vector<double>& w, bool alongSlices)
		{
			const int64_t h = int64_t(w.size() / 2), R = e.rowLength();
			const int64_t length = alongSlices ? e.slices : e.height;
			const int64_t tasks = (e.rows() + kRowsPerTask - 1) / kRowsPerTask;
			Threading::parallelForEach(tasks,
			                           [&](int64_t t)
			                           {
				                           std::vector<double> acc(static_cast<size_t>(R));
				                           const int64_t end = std::min(e.rows(), (t + 1) * kRowsPerTask);
				                           for (int64_t r = t * kRowsPerTask; r < end; ++r)
				                           {
					                           const int64_t y = r % e.height, z = r / e.height;
					                           const int64_t at = alongSlices ? z : y;
					                           float* dst = out + r * R;
					                           std::fill(acc.begin(), acc.end(), 0.0);
					                           for (int64_t k = -h; k <= h; ++k)
					                           {
						                           const int64_t n = std::clamp<int64_t>(at + k, 0, length - 1);
						                           const float* src = in + (alongSlices ? n * e.height + y : z * e.height + n) * R;
						                           const double wk = w[size_t(k + h)];
						                           for (int64_t i = 0; i < R; ++i)
							                           acc[size_t(i)] += wk * double(src[i]);
					                           }
					                           std::copy(acc.begin(), acc.end(), dst);
				                           }
			                           });
		}

		/// Smooths one frame of float intensities in place.
		void smoothFrame(float* data, const Extent& e, const std::vector<double>& w)
		{
			std::vector<float> scratch(size_t(e.rows() * e.rowLength()));
			convolveRows(data, scratch.data(), e, w);
			convolveAcross(scratch.data(), data, e, w, false);
			if (e.slices > 1)
			{
				convolveAcross(data, scratch.data(), e, w, true);
				std::memcpy(data, scratch.data(), sizeof(float) * scratch.size());
			}
		}
	} // namespace

	GlFilterSet::GlFilterSet(const SharedImageSet* input)
	    : m_input(input)
	{
	}

	GlFilterSet::~GlFilterSet() = default;

	bool GlFilterSet::createCompatible(const DataList& data, Algorithm** out)
	{
		SharedImageSet* set = singleImageSet(data);
		if (set && out)
			*out = new GlFilterSet(set);
		return set != nullptr;
	}

	void GlFilterSet::compute()
	{
		start();
		if (!m_input || m_input->empty())
			return fail(IncompatibleInput, kCategory, "GlFilterSet needs an image set with at least one frame");
		if (p_mode.value() != Smoothing)
			return fail(InvalidParameters, kCategory, "Unknown filter mode " + std::to_string(p_mode.value()));
		const int h = p_halfKernelSize.value();
		if (h < 0 || h > kMaxHalfKernel)
			return fail(InvalidParameters, kCategory,
			            "The half kernel size must lie in [0, " + std::to_string(kMaxHalfKernel) + "], got " + std::to_string(h));

		std::unique_ptr<SharedImageSet> output = newFramesLike(
		    *m_input,
		    [](const SharedImage& frame)
		    {
			    ImageDescriptor d = frame.descriptor();
			    d.pixelType = PixelType::Float;
			    d.shift = 0.0;
			    d.scale = 1.0;
			    return d;
		    },
		    false);
		// The intensities of every pixel type, read wherever the frames live, by the one conversion.
		ImageMath::Array<SharedImageSet> target(*output);
		target = ImageMath::Array<const SharedImageSet>(*m_input);
		if (h > 0)
		{
			const std::vector<double> w = gaussianWeights(h);
			Progress::Task task(m_progress, output->size(), "Smoothing");
			for (const auto& frame : output->images())
			{
				if (task.wasCanceled())
					return fail(Canceled, kCategory, "Smoothing was canceled");
				const ImageDescriptor& d = frame->descriptor();
				smoothFrame(static_cast<float*>(frame->mem()->data()), Extent{d.width, d.height, d.slices, d.channels}, w);
				task.incrementStep();
			}
		}
		succeed(std::move(output));
	}
} // namespace Quorvane
