/*
 * Smooths interleaved float images with a separable Gaussian, one channel at a time, using ITK's
 * neighbourhood filter. The four public functions differ only in the slice count, the number of
 * axes and whether one kernel size serves all axes; smooth() does the work for each of them. It
 * copies a channel into a plane, runs one 1-D pass per axis with the weights of gaussianWeights(),
 * and writes the result back into the interleaved destination.
 */
#include "host/imaging/algorithms/GaussFilters.h"

#include "host/imaging/algorithms/detail/ItkBuffers.h"

#include <itkNeighborhoodOperator.h>
#include <itkNeighborhoodOperatorImageFilter.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace Quorvane::Filters
{
	namespace
	{
		using Volume = detail::ItkVolume<float>;

		/// A one-dimensional operator along one axis holding given (sampled Gaussian) weights.
		class WeightsOperator : public itk::NeighborhoodOperator<float, 3>
		{
		public:
			explicit WeightsOperator(std::vector<double> weights)
			    : m_weights(std::move(weights))
			{
			}

		protected:
			// ITK's CreateDirectional() calls this, takes the operator's radius along the set
			// direction from the number of coefficients, and then calls Fill(). Five weights
			// therefore give a radius of 2.
			CoefficientVector GenerateCoefficients() override { return CoefficientVector(m_weights.begin(), m_weights.end()); }
			void Fill(const CoefficientVector& coefficients) override { this->FillCenteredDirectional(coefficients); }

		private:
			std::vector<double> m_weights;
		};

		void smooth(const float* source, float* destination, int width, int height, int slices, int channels,
		            const Eigen::Vector3i& kernelSizes, int border, int axes)
		{
			// Only the axes that are filtered are checked, so the 2-D functions accept any z
			// entry. An even size has no centre tap: 4 would give half = 1 below and so act like
			// size 3.
			for (int axis = 0; axis < axes; ++axis)
				if (kernelSizes[axis] < 1 || kernelSizes[axis] % 2 == 0)
					throw std::invalid_argument("The Gaussian kernel size must be odd and positive, got " +
					                            std::to_string(kernelSizes[axis]));
			// The border mode is only checked here and not passed on, since the filters run with
			// their default boundary condition.
			if (border != RepeatEdge)
				throw std::invalid_argument("Unknown border mode " + std::to_string(border));
			const size_t pixels = size_t(width) * size_t(height) * size_t(slices);
			std::vector<float> plane(pixels);
			for (int c = 0; c < channels; ++c)
			{
				for (size_t p = 0; p < pixels; ++p)
					plane[p] = source[p * size_t(channels) + size_t(c)];
				// The edge values repeat beyond the image (ITK's default zero-flux boundary).
				Volume::Pointer current = detail::wrapBuffer(plane.data(), width, height, slices);
				for (unsigned axis = 0; axis < unsigned(axes); ++axis)
				{
					// One tap of weight 1 copies the values: an axis of kernel size 1 is not smoothed.
					if (kernelSizes[int(axis)] == 1)
						continue;
					WeightsOperator op(gaussianWeights((kernelSizes[int(axis)] - 1) / 2));
					// The direction has to be set before CreateDirectional(), which shapes the
					// operator along it.
					op.SetDirection(axis);
					op.CreateDirectional();
					auto filter = itk::NeighborhoodOperatorImageFilter<Volume, Volume, float>::New();
					filter->SetOperator(op);
					filter->SetInput(current);
					filter->Update();
					current = filter->GetOutput();
					// Detaches the result from its filter, so that it stands alone as the next
					// pass's input when the filter goes out of scope.
					current->DisconnectPipeline();
				}
				// With kernel size 1 on every axis, `current` is still the wrapped plane and the
				// channel comes out unchanged.
				const float* out = current->GetBufferPointer();
				for (size_t p = 0; p < pixels; ++p)
					destination[p * size_t(channels) + size_t(c)] = out[p];
			}
		}
	} // namespace

	std::vector<double> gaussianWeights(int half)
	{
		std::vector<double> w(size_t(2 * half + 1), 1.0);
		// Returning here also avoids dividing by half² = 0 in the exponent.
		if (half == 0)
			return w;
		double sum = 0.0;
		// The outermost taps lie at two sigma, with weight e^-2 before normalisation. For half = 2
		// the raw weights 0.135, 0.607, 1, 0.607, 0.135 sum to 2.484 and become about 0.054,
		// 0.244, 0.403, 0.244, 0.054.
		for (int k = -half; k <= half; ++k)
			sum += w[size_t(k + half)] = std::exp(-2.0 * double(k) * double(k) / (double(half) * double(half)));
		for (double& v : w)
			v /= sum;
		return w;
	}

	void gaussFilter2d(const float* source, float* destination, int width, int height, int channels, int kernelSize, int border)
	{
		// A single slice and two axes: the z entry of the kernel sizes is never read.
		smooth(source, destination, width, height, 1, channels, Eigen::Vector3i::Constant(kernelSize), border, 2);
	}

	void gaussFilter3d(const float* source, float* destination, int width, int height, int slices, int channels, int kernelSize,
	                   int border)
	{
		smooth(source, destination, width, height, slices, channels, Eigen::Vector3i::Constant(kernelSize), border, 3);
	}

	void gaussFilter2d(const float* source, float* destination, int width, int height, int channels, const Eigen::Vector3i& kernelSizes,
	                   int border)
	{
		smooth(source, destination, width, height, 1, channels, kernelSizes, border, 2);
	}

	void gaussFilter3d(const float* source, float* destination, int width, int height, int slices, int channels,
	                   const Eigen::Vector3i& kernelSizes, int border)
	{
		smooth(source, destination, width, height, slices, channels, kernelSizes, border, 3);
	}
} // namespace Quorvane::Filters
