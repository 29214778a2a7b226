#pragma once

#include "host/imaging/DataComponent.h"

namespace Quorvane
{
	class SharedImageSet;
}

namespace Quorvane::ML
{
	/// Remembers the image a prediction refers to. The pointer is neither owned nor kept alive, and nothing of
	/// it is saved.
	class ReferenceImageDataComponent : public DataComponent<ReferenceImageDataComponent>
	{
	public:
		explicit ReferenceImageDataComponent(SharedImageSet* referenceImage = nullptr)
		    : referenceImage(referenceImage)
		{
		}
		void configure(const Properties*) override {}
		void configuration(Properties*) const override {}
		std::string id() const override { return "ReferenceImageDataComponent"; }
		bool equals(const DataComponentBase&) const override { return false; }

		SharedImageSet* referenceImage = nullptr;
	};
} // namespace Quorvane::ML
