#pragma once

#include "host/imaging/DeviceStrategy.h"
#include "host/imaging/TextureWrap.h"

#include <cstdint>

namespace Quorvane
{
	namespace ImageMath
	{
		/// Magnification filter of an image leaf (GL codes); only the GPU samples between pixels.
		enum class MagFilter : int
		{
			Nearest = 0x2600,
			Linear = 0x2601
		};

		/// What an image leaf reads outside its image (GL codes), shared with the host's samplers.
		using Wrap = TextureWrap;

		/// Kind of a coordinates leaf.
		enum class CoordinateType : int
		{
			World = 0,   ///< world position of the pixel centre (mm)
			Image = 1,   ///< physical position relative to the image centre (mm)
			Texture = 2, ///< normalised position (p + 0.5) / n
			Pixel = 3    ///< the pixel index
		};

		/// Distribution of a noise leaf.
		enum class NoiseType : int
		{
			Gaussian = 0,       ///< first parameter mean, second standard deviation
			Uniform = 1,        ///< between first and second parameter
			SignalDependent = 2 ///< Gaussian with deviation sqrt(first) * second around first, never negative
		};

		/// Per-channel reductions.
		enum class ReduceOp : int
		{
			Sum = 0,
			Min = 1,
			Max = 2,
			CountNonZero = 3,
			/// Minimum and maximum in one pass: the minima of the channels, then their maxima. The CPU loop's
			/// alone: a GPU evaluator is offered Min and Max.
			MinMax = 4
		};
	} // namespace ImageMath
} // namespace Quorvane
