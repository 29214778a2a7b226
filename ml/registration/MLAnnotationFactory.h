#pragma once

#include "host/imaging/DataAnnotationFactory.h"

namespace Quorvane::ML
{
	/// Presents and copies the plug-in's data types (KeypointSet, BoundingBoxSet, TensorSet, DataItem) for the
	/// host; it offers no annotations.
	class MLAnnotationFactory : public DataAnnotationFactory
	{
	public:
		MLAnnotationFactory();
		~MLAnnotationFactory() override;

		/// Always null.
		std::unique_ptr<DataAnnotation> createDataAnnotation(const std::string& name, Data& data) const override;
		/// Always empty.
		std::vector<std::string> compatibleDataAnnotations(const Data& data) const override;
		/// "KeypointSet", "BoundingBoxSet", "TensorSet", "DataItem"; empty for other data.
		std::string dataDescription(const Data& data) const override;
		/// Qt resource paths of the set icons, the host's image-set icon for items; empty for other data.
		std::string dataIconPath(const Data& data) const override;
		/// A copy owned by the caller: an item with every element copied, sets with their values copied (a tensor
		/// set shares its tensors); null for null or other data.
		std::unique_ptr<Data> cloneData(const Data* data) const override;
	};
} // namespace Quorvane::ML
