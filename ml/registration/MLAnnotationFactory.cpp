/*
 * Supplies the host with a label, an icon and a copy for the plug-in's four data classes, and
 * offers no annotations for any data. The class of an object is found by dynamic_cast in two
 * separate lists: presentationOf(), behind both the label and the icon, and cloneData(). A further
 * data class therefore needs an entry in each. Data of other classes get empty strings and a null
 * copy.
 */
#include "ml/registration/MLAnnotationFactory.h"

#include "ml/data/BoundingBoxSet.h"
#include "ml/DataItem.h"
#include "ml/data/KeypointSet.h"
#include "ml/data/TensorSet.h"

namespace Quorvane::ML
{
	namespace
	{
		// Both pointers refer to string literals, so a copy of this struct stays valid after
		// presentationOf() returns.
		struct Presentation
		{
			const char* description;
			const char* icon;
		};

		// Tested in this order; a derived class takes the row of its first base listed.
		std::optional<Presentation> presentationOf(const Data& data)
		{
			if (dynamic_cast<const KeypointSet*>(&data))
				return Presentation{"KeypointSet", ":/KeypointSet.svg"};
			if (dynamic_cast<const BoundingBoxSet*>(&data))
				return Presentation{"BoundingBoxSet", ":/BoundingBoxSet.svg"};
			if (dynamic_cast<const TensorSet*>(&data))
				return Presentation{"TensorSet", ":/TensorSet.svg"};
			if (dynamic_cast<const DataItem*>(&data))
				return Presentation{"DataItem", "IconImageSet.png"};
			return std::nullopt;
		}
	} // namespace

	MLAnnotationFactory::MLAnnotationFactory()
	    : DataAnnotationFactory("DataAnnotation", false)
	{
	}

	MLAnnotationFactory::~MLAnnotationFactory() = default;

	std::unique_ptr<DataAnnotation> MLAnnotationFactory::createDataAnnotation(const std::string&, Data&) const
	{
		return nullptr;
	}

	std::vector<std::string> MLAnnotationFactory::compatibleDataAnnotations(const Data&) const
	{
		// Agrees with createDataAnnotation(), which returns null whatever name it is given.
		return {};
	}

	std::string MLAnnotationFactory::dataDescription(const Data& data) const
	{
		const auto p = presentationOf(data);
		// The two branches meet in std::string, so the literal is copied into the result and an
		// unlisted class gives an empty string.
		return p ? p->description : std::string();
	}

	std::string MLAnnotationFactory::dataIconPath(const Data& data) const
	{
		const auto p = presentationOf(data);
		return p ? p->icon : std::string();
	}

	std::unique_ptr<Data> MLAnnotationFactory::cloneData(const Data* data) const
	{
		if (!data)
			return nullptr;
		// An item is copied through its own clone() with DeepCopy requested, while the three set
		// classes below rely on their copy constructors.
		if (const auto* item = dynamic_cast<const DataItem*>(data))
			return std::make_unique<DataItem>(item->clone(DataElement::CloneOptions::DeepCopy));
		if (const auto* keypoints = dynamic_cast<const KeypointSet*>(data))
			return std::make_unique<KeypointSet>(*keypoints);
		if (const auto* tensors = dynamic_cast<const TensorSet*>(data))
			return std::make_unique<TensorSet>(*tensors);
		if (const auto* boxes = dynamic_cast<const BoundingBoxSet*>(data))
			return std::make_unique<BoundingBoxSet>(*boxes);
		return nullptr;
	}
} // namespace Quorvane::ML
