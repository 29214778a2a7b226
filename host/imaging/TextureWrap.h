#pragma once

namespace Quorvane
{
	/// How an image is read beyond its border, under the OpenGL codes, so that a GPU sampler and the CPU
	/// twins of an algorithm take the same setting.
	enum class TextureWrap : int
	{
		Repeat = 0x2901,        ///< the image tiles space
		ClampToBorder = 0x812D, ///< a border colour outside the image
		ClampToEdge = 0x812F,   ///< the edge pixel repeated
		MirroredRepeat = 0x8370 ///< mirrored tiles: the edge pixel appears twice at every border
	};
} // namespace Quorvane
