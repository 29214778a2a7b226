#pragma once

#include <string>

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

	/// "Image", "BoundingBox", ...; "Unknown" for a value outside the enumeration.
	std::string elementTypeToString(ElementType type);
	/// Read case-insensitively; throws ParamException for an unknown text.
	ElementType stringToElementType(const std::string& text);
} // namespace Quorvane::ML
