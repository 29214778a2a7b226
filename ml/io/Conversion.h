#pragma once

#include "host/imaging/DataList.h"
#include "ml/DataItem.h"

#include <map>
#include <string>
#include <vector>

namespace Quorvane::ML::Conversion
{
	/// Field names in the order their data are listed; empty: every field in item order.
	using Ordering = std::vector<std::string>;
	/// Field name → name of the host data to put there; empty: every convertible data object.
	using FieldsToDataNames = std::map<std::string, std::string>;

	/// A non-owning list onto an item's contents, with the point clouds made for its keypoint fields, which
	/// the view owns. The list is valid while both the view and the item live.
	struct DataListView
	{
		DataList list;
		OwningDataList pointClouds;
	};

	// Item to list. Every field becomes host data named after it: images, vectors, box and tensor sets one
	// object each, keypoints one point cloud per frame ("<field>/pcl_<frame>", or "<field>" for a single frame;
	// the element's components go onto every cloud). A wrong ordering logs an error and gives an empty list.

	/// Copies; the item is not touched.
	OwningDataList dataItemToDataList(const DataItem& item, const Ordering& ordering = {});
	/// Copies; with an ordering the listed fields are removed from the item as they are converted, and frames that
	/// nothing but such a field reaches (pixels included) move into the list instead of being copied.
	OwningDataList dataItemToDataList(DataItem&& item, const Ordering& ordering = {});
	/// The item's own contents, renamed after their fields; only the point clouds are new.
	DataListView dataItemToDataListView(const DataItem& item, const Ordering& ordering = {});

	// List to item. Without a map: image sets (unnamed ones become "image_<n>"), point clouds grouped into
	// keypoint fields by name ("<field>/pcl_<frame>" or "<field>"; unnamed ones become "pcl_<n>"; a name whose
	// frame number does not parse is skipped with an error), keypoint sets ("kpt_set_<n>"), box sets
	// ("box_set_<n>") and tensor sets, in this order. With a map: the named data, fields in name order.

	/// How the image sets of a list that stays with the caller become fields.
	enum class ImagePixels
	{
		Copy, ///< new sets with copies of the frames
		Share ///< new sets holding the data's own frames, for a reader that changes no pixel of them
	};

	/// Copies (image frames as `pixels` says); the list is not changed. Unnamed tensor sets become "tensor_set_<n>".
	DataItem dataListToDataItem(const DataList& list, const FieldsToDataNames& fieldsToDataNames = {},
	                            ImagePixels pixels = ImagePixels::Copy);
	/// Takes the converted data out of the list (mapped point clouds stay); the rest stays with the caller.
	/// Unnamed tensor sets become "tensor_<n>". A data name mapped twice gives an empty item.
	DataItem dataListToDataItem(OwningDataList&& list, const FieldsToDataNames& fieldsToDataNames = {});
} // namespace Quorvane::ML::Conversion
