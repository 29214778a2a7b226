#pragma once

#include <vector>

namespace Quorvane
{
	class MemImage;

	/// Reading and writing one channel of a CPU image as intensities (stored / scale - shift), whatever the
	/// pixel type. For host algorithms that compute in floating point; the pixel type is dispatched once per call.
	namespace ChannelValues
	{
		/// The intensities of one channel, in pixel order (x fastest).
		std::vector<float> read(const MemImage& image, int channel);
		/// Like read(), in double precision.
		std::vector<double> readDouble(const MemImage& image, int channel);
		/// Stores intensities into one channel by the host's pixel rule (integers round half away from zero
		/// and saturate, NaN stores 0). `values` holds one value per pixel.
		void write(MemImage& image, int channel, const double* values);
		/// The mean intensity of all channels per pixel, scaled to [0, 1] by its range (all 0 for a flat image):
		/// the guide of the algorithms that follow an image's edges.
		std::vector<double> normalisedMean(const MemImage& image);
	} // namespace ChannelValues
} // namespace Quorvane
