#include "ml/elements/ElementType.h"

#include "host/core/EnumText.h"
#include "ml/support/Exceptions.h"

namespace Quorvane::ML
{
	namespace
	{
		const EnumText<ElementType>& elementTypes()
		{
			static const EnumText<ElementType> t("element type", {{ElementType::Image, "Image"},
			                                                      {ElementType::BoundingBox, "BoundingBox"},
			                                                      {ElementType::Keypoint, "Keypoint"},
			                                                      {ElementType::Vector, "Vector"},
			                                                      {ElementType::Tensor, "Tensor"}});
			return t;
		}
	} // namespace

	std::string elementTypeToString(ElementType type)
	{
		return elementTypes().toText(type, "Unknown");
	}

	ElementType stringToElementType(const std::string& text)
	{
		return elementTypes().fromText<ParamException>(text);
	}
} // namespace Quorvane::ML
