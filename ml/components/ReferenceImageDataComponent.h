#pragma once

#include "host/imaging/DataComponent.h"

#include <memory>

namespace Quorvane
{
	class SharedImageSet;
}

namespace Quorvane::ML
{
	/// Remembers the image a prediction refers to: the model's input for it. The component shares ownership of
	/// that image set, because predictions (and their copies) may outlive the input item. Nothing of it is
	/// saved, so a component restored from a file, like one made by the factory, refers to nothing.
	class ReferenceImageDataComponent : public DataComponent<ReferenceImageDataComponent>
	{
	public:
		explicit ReferenceImageDataComponent(std::shared_ptr<const SharedImageSet> referenceImage = nullptr)
		    : m_referenceImage(std::move(referenceImage))
		{
		}
		void configure(const Properties*) override {}
		void configuration(Properties*) const override {}
		std::string id() const override { return "ReferenceImageDataComponent"; }
		bool equals(const DataComponentBase&) const override { return false; }

		const SharedImageSet* referenceImage() const { return m_referenceImage.get(); }
		const std::shared_ptr<const SharedImageSet>& sharedReferenceImage() const { return m_referenceImage; }
		void setReferenceImage(std::shared_ptr<const SharedImageSet> referenceImage) { m_referenceImage = std::move(referenceImage); }

	private:
		std::shared_ptr<const SharedImageSet> m_referenceImage;
	};
} // namespace Quorvane::ML
