#pragma once

namespace Quorvane::ML
{
	/// Kind of a data element of a DataItem.
	enum class ElementType : int
	{
		Image = 0,
		BoundingBox = 1,
		Keypoint = 2,
		Vector = 3,
		Tensor = 4
	};
} // namespace Quorvane::ML
