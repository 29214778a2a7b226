/*
 * Refines every channel of the input frames with a guided filter, so that their edges follow those
 * of a guide image, and writes the result back into the input set. compute() validates everything
 * before it changes a frame, then works frame by frame and channel by channel. coefficients() fits
 * a local linear model of the channel in terms of the guide, built from the running-sum means of
 * boxMean(). For large images the fit can run on a coarser grid, while the model is still applied
 * to the guide at full resolution.
 */
#include "host/imaging/algorithms/ImageMattingAlgorithm.h"

#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "host/imaging/ChannelValues.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/AlgorithmUtils.h"
#include "host/imaging/algorithms/detail/CoarseGrid.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Quorvane
{
	namespace
	{
		using detail::Grid;
		const char* const kImageMattingAlgorithmCategory = "ImageMattingAlgorithm";

		/// Mean over the window [i − r, i + r] along one axis, cut at the borders (running sums).
		void boxMeanAxis(std::vector<double>& v, const Grid& g, int axis, int r)
		{
			const int len = g.n[axis];
			// An axis with one sample, such as z of a 2-D image, or a radius of 0 leaves the
			// values as they are.
			if (len < 2 || r < 1)
				return;
			const size_t stride = g.stride(axis);
			const size_t lines = g.size() / size_t(len);
			const int64_t nLines = static_cast<int64_t>(lines);
#pragma omp parallel
			{
				std::vector<double> line(static_cast<size_t>(len)), sums(static_cast<size_t>(len) + 1);
#pragma omp for schedule(static)
				for (int64_t l = 0; l < nLines; ++l)
				{
					// The start of line l: every index whose coordinate along the axis is 0.
					const size_t below = size_t(l) % stride, above = size_t(l) / stride;
					const size_t start = below + above * stride * size_t(len);
					sums[0] = 0.0;
					for (int i = 0; i < len; ++i)
						sums[size_t(i) + 1] = sums[size_t(i)] + v[start + size_t(i) * stride];
					for (int i = 0; i < len; ++i)
					{
						// The divisor shrinks with the window at the borders: for len = 5, r = 2
						// and i = 0 the window is [0, 2] and the sum is divided by 3. The cost per
						// sample does not depend on r.
						const int a = std::max(0, i - r), b = std::min(len - 1, i + r);
						line[size_t(i)] = (sums[size_t(b) + 1] - sums[size_t(a)]) / double(b - a + 1);
					}
					for (int i = 0; i < len; ++i)
						v[start + size_t(i) * stride] = line[size_t(i)];
				}
			}
		}

		void boxMean(std::vector<double>& v, const Grid& g, int r)
		{
			// Three 1-D means in turn equal the mean over the whole box, also where the box is cut
			// at a border.
			for (int axis = 0; axis < 3; ++axis)
				boxMeanAxis(v, g, axis, r);
		}

		/// The coefficients a and b of the guided filter of p under the guide I, box means already applied.
		void coefficients(const std::vector<double>& I, const std::vector<double>& p, const Grid& g, int r, double eps,
		                  std::vector<double>& a, std::vector<double>& b)
		{
			const size_t n = g.size();
			// boxMean() works in place, so the means start as copies and the products are formed
			// from the unsmoothed values.
			std::vector<double> meanI = I, meanP = p, corrIP(n), corrII(n);
			for (size_t i = 0; i < n; ++i)
			{
				corrIP[i] = I[i] * p[i];
				corrII[i] = I[i] * I[i];
			}
			boxMean(meanI, g, r);
			boxMean(meanP, g, r);
			boxMean(corrIP, g, r);
			boxMean(corrII, g, r);
			a.resize(n);
			b.resize(n);
			for (size_t i = 0; i < n; ++i)
			{
				// Rounding can push this difference slightly below 0 where the guide is flat,
				// which would distort the slope below.
				const double var = std::max(0.0, corrII[i] - meanI[i] * meanI[i]);
				// The slope weighs the guide's variance against eps: with p equal to I, a variance
				// of 0.01 and eps 0.01, it is 0.5. Where the variance is far below eps, a tends to
				// 0 and b to the local mean of p, which is plain smoothing.
				a[i] = (corrIP[i] - meanI[i] * meanP[i]) / (var + eps);
				b[i] = meanP[i] - a[i] * meanI[i];
			}
			// Each pixel lies in many windows with a model of their own; averaging a and b
			// combines those models.
			boxMean(a, g, r);
			boxMean(b, g, r);
		}

	} // namespace

	ImageMattingAlgorithm::ImageMattingAlgorithm(const SharedImageSet* guide, SharedImageSet* input)
	    : m_guide(guide)
	    , m_input(input)
	{
	}

	ImageMattingAlgorithm::~ImageMattingAlgorithm() = default;

	bool ImageMattingAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		return AlgorithmUtils::createOnImageSets<ImageMattingAlgorithm, 2>(data, out);
	}

	void ImageMattingAlgorithm::setInputs(const SharedImageSet* guide, SharedImageSet* input)
	{
		m_guide = guide;
		m_input = input;
	}

	void ImageMattingAlgorithm::setParameters(int imgSize, int kernelSize, float epsilon, int numIters)
	{
		p_imgSize = imgSize;
		p_kernelSize = kernelSize;
		p_epsilon = epsilon;
		p_numIters = numIters;
	}

	void ImageMattingAlgorithm::compute()
	{
		// Stays in force if an exception leaves the method before a later assignment.
		m_status = Error;
		if (!m_guide || !m_input || m_guide->empty() || m_input->empty())
		{
			QV_LOG_ERROR(kImageMattingAlgorithmCategory, "A guide and an input image set are needed");
			m_status = IncompatibleInput;
			return;
		}
		const int kernel = p_kernelSize.value();
		const double eps = p_epsilon.value();
		const int iterations = p_numIters.value();
		// Written as !(eps >= 0.0) so that NaN is rejected too.
		if (kernel < 1 || !(eps >= 0.0) || !std::isfinite(eps) || iterations < 0)
		{
			QV_LOG_ERROR(kImageMattingAlgorithmCategory, "Invalid settings: kernel size {}, epsilon {}, iterations {}", kernel, eps, iterations);
			m_status = InvalidParameters;
			return;
		}
		// A single guide frame serves all input frames; otherwise guide and input are paired by
		// index.
		if (m_guide->size() != 1 && m_guide->size() != m_input->size())
		{
			QV_LOG_ERROR(kImageMattingAlgorithmCategory, "The guide has {} frames for {} input frames", m_guide->size(), m_input->size());
			m_status = IncompatibleInput;
			return;
		}
		// All sizes are compared before the first frame is touched, because the filter overwrites
		// its input and a late mismatch would leave the set half processed.
		for (int f = 0; f < m_input->size(); ++f)
			if (m_guide->get(m_guide->size() == 1 ? 0 : f)->descriptor().dimensions() != m_input->get(f)->descriptor().dimensions())
			{
				QV_LOG_ERROR(kImageMattingAlgorithmCategory, "Frame {} of the guide and of the input differ in size", f);
				m_status = IncompatibleInput;
				return;
			}

		// The window spans 2·radius + 1 pixels, so kernel sizes 4 and 5 both give radius 2.
		const int radius = kernel / 2;
		Progress::Task task(m_progress, m_input->size(), "Image matting");
		for (int f = 0; f < m_input->size(); ++f)
		{
			// Cancelling takes effect between frames: those already done keep their filtered
			// values, the rest are untouched.
			if (task.wasCanceled())
			{
				m_status = Canceled;
				return;
			}
			SharedImage& frame = *m_input->get(f);
			const ImageDescriptor& d = frame.descriptor();
			const Grid grid{{d.width, d.height, d.slices}};
			// A separate copy taken before any channel is written, so even a guide that is also
			// the input stays the same for all channels and iterations of the frame.
			const std::vector<double> I = ChannelValues::normalisedMean(*m_guide->get(m_guide->size() == 1 ? 0 : f)->mem());
			const int largest = std::max({d.width, d.height, d.slices});
			// Rounded up so that the longest side fits p_imgSize: 1000 pixels with a limit of 256
			// give (1000 + 255) / 256 = 4, hence 250 blocks. A limit of 0 or less turns coarsening
			// off.
			const int factor =
			    p_imgSize.value() > 0 && p_imgSize.value() < largest ? (largest + p_imgSize.value() - 1) / p_imgSize.value() : 1;
			const Grid coarse = grid.coarsened(factor);
			const std::vector<double> coarseI = factor > 1 ? detail::blockMeans(I, 1, grid, factor) : I;
			// The radius is scaled to blocks but kept at 1 or more, since a radius of 0 would
			// switch the averaging off.
			const int coarseRadius = factor > 1 ? std::max(1, radius / factor) : radius;

			for (int c = 0; c < d.channels; ++c)
			{
				std::vector<double> p = ChannelValues::readDouble(*frame.mem(), c);
				const auto [lo, hi] = std::minmax_element(p.begin(), p.end());
				// Values, not iterators: the iterations overwrite p, and the clamp needs the range
				// from before them.
				const double low = *lo, high = *hi;
				// Each pass filters the result of the one before; with 0 iterations the channel
				// keeps its values.
				for (int it = 0; it < iterations; ++it)
				{
					std::vector<double> a, b;
					if (factor > 1)
					{
						// Only the fit is coarse. Spreading a and b back to full size and applying
						// them to the full guide keeps detail that an enlarged coarse result would
						// lose.
						coefficients(coarseI, detail::blockMeans(p, 1, grid, factor), coarse, coarseRadius, eps, a, b);
						a = detail::spreadBack(a, grid, factor);
						b = detail::spreadBack(b, grid, factor);
					}
					else
						coefficients(I, p, grid, radius, eps, a, b);
					for (size_t i = 0; i < p.size(); ++i)
						p[i] = a[i] * I[i] + b[i];
				}
				// The linear model can overshoot the channel's original range near strong guide
				// edges.
				if (p_clampToInputRange.value())
					for (double& v : p)
						v = std::clamp(v, low, high);
				ChannelValues::write(*frame.mem(), c, p.data());
			}
			frame.setDirtyMem();
			task.incrementStep();
		}
		m_status = Success;
	}
} // namespace Quorvane
