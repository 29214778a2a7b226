/*
 * Refines each input frame by mean-field inference against a reference frame and collects the
 * results in a new image set. For each frame, compute() builds one score per pixel and label,
 * parses the compatibility matrix for that label count, and passes both to infer(), which returns
 * per-pixel label weights Q. Q then becomes either the winning label value or float probabilities.
 * Scores, Q and messages share one layout, pixel index times label count plus label, so every step
 * must use the same label count. The output set is handed over only after the last frame succeeds.
 */
#include "host/imaging/algorithms/ConvolutionalCRFAlgorithm.h"

#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "host/core/StringUtils.h"
#include "host/imaging/ChannelValues.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/AlgorithmUtils.h"
#include "host/imaging/algorithms/detail/CoarseGrid.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

namespace Quorvane
{
	namespace
	{
		using detail::Grid;
		const char* const kConvolutionalCRFAlgorithmCategory = "ConvolutionalCRFAlgorithm";

		/// The L·L compatibility matrix: Potts for an empty text; none when the text does not hold L·L numbers.
		std::optional<std::vector<double>> compatibility(const std::string& text, int labels)
		{
			std::vector<double> mu(size_t(labels) * size_t(labels));
			if (String::trim(text).empty())
			{
				for (int a = 0; a < labels; ++a)
					for (int b = 0; b < labels; ++b)
						mu[size_t(a) * size_t(labels) + size_t(b)] = a == b ? 0.0 : 1.0;
				return mu;
			}
			std::string cleaned = text;
			// Brackets, commas and semicolons all become blanks, so row breaks are not checked,
			// only the total count: "0,1;1,0" and "0 1 1 0" both give the same 2·2 matrix, filled
			// row by row.
			std::replace_if(
			    cleaned.begin(), cleaned.end(), [](char ch) { return ch == ';' || ch == ',' || ch == '[' || ch == ']'; }, ' ');
			std::istringstream in(cleaned);
			std::vector<double> values;
			std::string word;
			while (in >> word)
			{
				// std::stod throws for text that is no number or is out of range, and stops
				// quietly at trailing characters. The check of `used` turns "1.5x" into a
				// rejection instead of 1.5.
				try
				{
					size_t used = 0;
					values.push_back(std::stod(word, &used));
					if (used != word.size())
						return std::nullopt;
				}
				catch (const std::exception&)
				{
					return std::nullopt;
				}
			}
			if (values.size() != mu.size())
				return std::nullopt;
			return values;
		}

		// Subtracting the largest score makes the biggest exponential exactly 1, so large scores
		// cannot overflow and the sum is never 0. Scores 1000 and 999 become 1 and 0.368, giving
		// 0.731 and 0.269. Needs at least one label.
		void softmax(const double* u, double* q, int labels)
		{
			double top = u[0];
			for (int l = 1; l < labels; ++l)
				top = std::max(top, u[l]);
			double sum = 0.0;
			for (int l = 0; l < labels; ++l)
				sum += q[l] = std::exp(u[l] - top);
			for (int l = 0; l < labels; ++l)
				q[l] /= sum;
		}

		// Filled by position in compute(), so the order of the fields must match the initialiser
		// there.
		struct Settings
		{
			double adaptiveness, smoothWeight, appearanceSigma, smoothnessSigma, threshold;
			int factor, radius, iterations;
		};

		/// Mean-field inference on one frame; `unary` holds `labels` scores per pixel. Returns Q.
		std::vector<double> infer(const std::vector<double>& unary, int labels, const std::vector<double>& intensity, const Grid& g,
		                          const std::vector<double>& mu, const Settings& s, Progress::Task& task)
		{
			const size_t n = g.size();
			const size_t L = size_t(labels);
			std::vector<double> q(n * L);
			for (size_t i = 0; i < n; ++i)
				softmax(&unary[i * L], &q[i * L], labels);

			const Grid c = g.coarsened(s.factor);
			const std::vector<double> coarseI = s.factor > 1 ? detail::blockMeans(intensity, 1, g, s.factor) : intensity;
			// An axis with a single pixel gets no window. Otherwise its absent neighbours would
			// still count in `norm` and weaken every message of a flat image.
			const int rz = c.n[2] > 1 ? s.radius : 0, ry = c.n[1] > 1 ? s.radius : 0, rx = c.n[0] > 1 ? s.radius : 0;
			const double inv2s = 1.0 / (2.0 * s.smoothnessSigma * s.smoothnessSigma);
			const double inv2a = 1.0 / (2.0 * s.appearanceSigma * s.appearanceSigma);

			std::vector<double> message(c.size() * L), next(n * L), u(L);
			for (int it = 0; it < s.iterations; ++it)
			{
				// Leaves with the Q reached so far; compute() checks for cancellation again and
				// discards it.
				if (task.wasCanceled())
					break;
				const std::vector<double> coarseQ = s.factor > 1 ? detail::blockMeans(q, labels, g, s.factor) : q;
				const int64_t slices = c.n[2];
#pragma omp parallel for schedule(static)
				// Each thread writes only the messages of its own slices and reads `coarseQ` and
				// `coarseI`, which stay unchanged during the loop.
				for (int64_t z = 0; z < slices; ++z)
					for (int y = 0; y < c.n[1]; ++y)
						for (int x = 0; x < c.n[0]; ++x)
						{
							const size_t i = c.index(x, y, int(z));
							double* m = &message[i * L];
							std::fill(m, m + L, 0.0);
							double norm = 0.0;
							for (int dz = -rz; dz <= rz; ++dz)
								for (int dy = -ry; dy <= ry; ++dy)
									for (int dx = -rx; dx <= rx; ++dx)
									{
										if (!dx && !dy && !dz)
											continue;
										const int xx = x + dx, yy = y + dy, zz = int(z) + dz;
										const double spatial = std::exp(-double(dx * dx + dy * dy + dz * dz) * inv2s);
										// Added before the bounds test, so neighbours outside the
										// grid count as weight without a contribution. In a single
										// row with radius 1, the first pixel has one of its two
										// neighbours and gets at most half the message of an inner
										// pixel.
										norm += spatial;
										if (xx < 0 || yy < 0 || zz < 0 || xx >= c.n[0] || yy >= c.n[1] || zz >= c.n[2])
											continue;
										const size_t j = c.index(xx, yy, zz);
										const double dI = coarseI[i] - coarseI[j];
										// Equal intensities give the full spatial weight, and an
										// edge reduces only the adaptive share. With adaptiveness
										// 0.5, appearanceSigma 0.25 and a difference of 0.5, the
										// factor is 0.5·exp(−2) + 0.5, about 0.57.
										const double k =
										    s.adaptiveness * spatial * std::exp(-dI * dI * inv2a) + (1.0 - s.adaptiveness) * spatial;
										for (size_t l = 0; l < L; ++l)
											m[l] += k * coarseQ[j * L + l];
									}
							if (norm > 0.0)
								for (size_t l = 0; l < L; ++l)
									m[l] /= norm;
						}

				// Every pixel is updated from the messages of the previous Q, so the scan order
				// does not matter. The loop is serial because `u` and `change` are shared.
				double change = 0.0;
				for (int z = 0; z < g.n[2]; ++z)
					for (int y = 0; y < g.n[1]; ++y)
						for (int x = 0; x < g.n[0]; ++x)
						{
							const size_t i = g.index(x, y, z);
							const double* m = &message[g.blockOf(c, s.factor, x, y, z) * L];
							for (size_t l = 0; l < L; ++l)
							{
								// Under Potts this sums the messages of all other labels: for m =
								// (0.2, 0.8), label 0 pays 0.8 and label 1 pays 0.2, each times
								// smoothWeight.
								double pairwise = 0.0;
								for (size_t k = 0; k < L; ++k)
									pairwise += mu[l * L + k] * m[k];
								u[l] = unary[i * L + l] - s.smoothWeight * pairwise;
							}
							softmax(u.data(), &next[i * L], labels);
							for (size_t l = 0; l < L; ++l)
								change = std::max(change, std::abs(next[i * L + l] - q[i * L + l]));
						}
				// Swapped before the test so that the newest Q is returned. The old values left in
				// `next` are fully overwritten in the next round. As `change` is never negative, a
				// threshold of 0 or less runs all iterations.
				q.swap(next);
				if (change < s.threshold)
					break;
			}
			return q;
		}
	} // namespace

	// Both sets are kept as plain pointers and must outlive compute().
	ConvolutionalCRFAlgorithm::ConvolutionalCRFAlgorithm(const SharedImageSet* input, const SharedImageSet* reference)
	    : m_input(input)
	    , m_reference(reference)
	{
	}

	ConvolutionalCRFAlgorithm::~ConvolutionalCRFAlgorithm() = default;

	bool ConvolutionalCRFAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		return AlgorithmUtils::createOnImageSets<ConvolutionalCRFAlgorithm, 2>(data, out);
	}

	void ConvolutionalCRFAlgorithm::compute()
	{
		start();
		if (!m_input || !m_reference || m_input->empty() || m_reference->empty())
		{
			fail(IncompatibleInput, kConvolutionalCRFAlgorithmCategory, "An input and a reference image set are needed");
			return;
		}
		const int downsampling = p_downsampling.value();
		// The factor is raised to at least 1 here, so the check below tests the raw `downsampling`
		// to still catch negative values. A negative iteration limit becomes 0, which returns the
		// softmax of the scores alone.
		Settings s{p_adaptiveness.value(),         p_smoothWeight.value(),    p_appearanceSigma.value(), p_smoothnessSigma.value(),
		           p_convergenceThreshold.value(), std::max(1, downsampling), p_radius.value(),          std::max(0, p_maxNumIter.value())};
		// Written as !(sigma > 0) so that NaN is rejected too.
		if (s.radius < 1 || downsampling < 0 || (downsampling > 1 && downsampling % 2) || !(s.appearanceSigma > 0.0) ||
		    !(s.smoothnessSigma > 0.0) || !std::isfinite(s.smoothWeight) || !std::isfinite(s.adaptiveness))
		{
			fail(InvalidParameters, kConvolutionalCRFAlgorithmCategory,
			     fmt::format("Invalid settings: radius {}, downsampling {}, sigmas {} and {}", s.radius, downsampling, s.appearanceSigma,
			                 s.smoothnessSigma));
			return;
		}
		if (m_reference->size() != 1 && m_reference->size() != m_input->size())
		{
			fail(IncompatibleInput, kConvolutionalCRFAlgorithmCategory,
			     fmt::format("The reference has {} frames for {} input frames", m_reference->size(), m_input->size()));
			return;
		}

		auto output = m_input->clone(SharedImageSet::CloneWithoutFrames);
		Progress::Task task(m_progress, m_input->size(), "Convolutional CRF");
		for (int f = 0; f < m_input->size(); ++f)
		{
			const SharedImage& frame = *m_input->get(f);
			const SharedImage& reference = *m_reference->get(m_reference->size() == 1 ? 0 : f);
			const ImageDescriptor& d = frame.descriptor();
			if (reference.descriptor().dimensions() != d.dimensions())
			{
				fail(IncompatibleInput, kConvolutionalCRFAlgorithmCategory, fmt::format("Frame {} of the reference differs in size from the input", f));
				return;
			}
			const Grid g{{d.width, d.height, d.slices}};
			const size_t n = g.size();
			const bool labelMap =
			    (frame.modality() == Data::LABEL || m_input->modality() == Data::LABEL || isIntegerPixelType(d.pixelType)) &&
			    d.channels == 1;

			// Unary scores and, for label maps, the label values.
			std::vector<long long> values;
			std::vector<double> unary;
			int labels = 0;
			if (labelMap)
			{
				const std::vector<double> v = ChannelValues::readDouble(*frame.mem(), 0);
				// The set removes duplicates and sorts: pixels 7, 0, 3, 3 give the values 0, 3, 7
				// and three labels. A label's index is its place in this list, for this frame
				// only.
				std::set<long long> present;
				for (double x : v)
					present.insert(std::llround(x));
				values.assign(present.begin(), present.end());
				labels = static_cast<int>(values.size());
				unary.resize(n * size_t(labels));
				for (size_t i = 0; i < n; ++i)
				{
					const long long own = std::llround(v[i]);
					for (int l = 0; l < labels; ++l)
						unary[i * size_t(labels) + size_t(l)] =
						    values[size_t(l)] == own ? p_positiveLabelScore.value() : p_negativeLabelScore.value();
				}
			}
			else
			{
				const bool binary = d.channels == 1;
				labels = binary ? 2 : d.channels;
				unary.resize(n * size_t(labels));
				for (int c = 0; c < d.channels; ++c)
				{
					const std::vector<double> p = ChannelValues::readDouble(*frame.mem(), c);
					for (size_t i = 0; i < n; ++i)
					{
						// NaN is replaced first because std::clamp would pass it through. The
						// lower bound keeps the logarithm finite, at about −13.8.
						const double v = std::clamp(std::isnan(p[i]) ? 0.0 : p[i], 1e-6, 1.0);
						if (binary)
						{
							// Softmax undoes these logarithms: p = 0.8 gives scores log 0.2 and
							// log 0.8, hence a starting Q of 0.2 and 0.8.
							unary[i * 2] = std::log(std::clamp(1.0 - v, 1e-6, 1.0));
							unary[i * 2 + 1] = std::log(v);
						}
						else
							unary[i * size_t(labels) + size_t(c)] = std::log(v);
					}
				}
			}
			// Parsed per frame because label maps may hold different numbers of labels. A
			// nine-number text fits a frame with three labels and fails on one with two.
			const auto mu = compatibility(p_labelCompatibilites.value(), labels);
			if (!mu)
			{
				fail(InvalidParameters, kConvolutionalCRFAlgorithmCategory,
				     fmt::format("The label compatibilities '{}' are not {} numbers", p_labelCompatibilites.value(), labels * labels));
				return;
			}

			// A label map with a single value has nothing to infer; its scores stand in for Q, and
			// the search below picks that one label.
			const std::vector<double> q =
			    labels > 1 ? infer(unary, labels, ChannelValues::normalisedMean(*reference.mem()), g, *mu, s, task) : unary;
			if (task.wasCanceled())
			{
				setStatus(Canceled);
				return;
			}

			ImageDescriptor od = d;
			if (!labelMap)
			{
				// Probabilities are stored unscaled, whatever intensity mapping the input had.
				// Label maps keep the input's type and mapping.
				od.pixelType = PixelType::Float;
				od.shift = 0.0;
				od.scale = 1.0;
			}
			auto result = std::make_shared<SharedImage>(MemImage::create(od));
			result->setMatrix(frame.matrix());
			result->setModality(frame.modality());
			const size_t L = size_t(labels);
			if (labelMap)
			{
				std::vector<double> best(n);
				for (size_t i = 0; i < n; ++i)
				{
					// The strict comparison lets the first label win a tie, which is the smallest
					// value because `values` is ascending.
					size_t top = 0;
					for (size_t l = 1; l < L; ++l)
						if (q[i * L + l] > q[i * L + top])
							top = l;
					best[i] = static_cast<double>(values[top]);
				}
				ChannelValues::write(*result->mem(), 0, best.data());
			}
			else
			{
				std::vector<double> channel(n);
				for (int c = 0; c < od.channels; ++c)
				{
					// A one-channel prediction was expanded to two classes; index 1 is the class
					// of p itself, so the output has the same meaning as the input.
					const size_t l = d.channels == 1 ? 1 : size_t(c);
					for (size_t i = 0; i < n; ++i)
						channel[i] = q[i * L + l];
					ChannelValues::write(*result->mem(), c, channel.data());
				}
			}
			output->add(result);
			task.incrementStep();
		}
		succeed(std::move(output));
	}
} // namespace Quorvane
