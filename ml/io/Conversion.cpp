/*
 * Converts between data items, whose fields hold typed elements, and flat lists of named host
 * data. Towards a list, walkFields chooses the fields and their order, and appendCopies or
 * appendView turns an element into host objects. Towards an item, a map either names the data for
 * the fields, or the data are gathered type by type, with point clouds grouped by name into the
 * frames of keypoint fields. Names carry the link in both directions. The overloads differ in
 * ownership: those with const input leave the source its objects, the rvalue ones may take them
 * over, and the view points into the item.
 */
#include "ml/io/Conversion.h"

#include "host/core/Log.h"
#include "host/imaging/PointCloud.h"
#include "ml/data/AnnotationLimits.h"
#include "ml/elements/BoundingBoxElement.h"
#include "ml/elements/KeypointsElement.h"
#include "ml/elements/SISBasedElement.h"
#include "ml/elements/TensorSetElement.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <unordered_map>

namespace Quorvane::ML::Conversion
{
	namespace
	{
		const char* const kToList = "ML.Conversion.dataItemToDataList";
		const char* const kToItem = "ML.Conversion.dataListToDataItem";

		// ---- item to list ------------------------------------------------------------------------------------

		std::vector<std::unique_ptr<PointCloud>> keypointClouds(const std::string& field, const KeypointsElement& element)
		{
			// An element without a keypoint set yields no clouds, so its field does not show up in
			// the list.
			const auto set = element.keypoints();
			if (!set)
				return {};
			std::vector<PointCloud> clouds = KeypointSet::keypointsToPointClouds(*set);
			std::vector<std::unique_ptr<PointCloud>> out;
			out.reserve(clouds.size());
			for (size_t i = 0; i < clouds.size(); ++i)
			{
				auto cloud = std::make_unique<PointCloud>(std::move(clouds[i]));
				// Two frames of "spine" become "spine/pcl_0" and "spine/pcl_1", which
				// parseCloudName splits back into key "spine" and frames 0 and 1. A single frame
				// is just "spine", read back as frame 0.
				cloud->setName(clouds.size() == 1 ? field : fmt::format("{}/pcl_{}", field, i));
				cloud->components().assign(element.components());
				out.push_back(std::move(cloud));
			}
			return out;
		}

		/// The image set of an element for the list. From a field given up (`givenUp`: popped from its item, which
		/// alone held it), frames that nothing else reaches either, pixels included, move over instead of being
		/// copied: once the item is gone the list holds them alone, as it would hold copies.
		std::unique_ptr<SharedImageSet> listedSet(const SISBasedElement& element, bool givenUp)
		{
			const std::shared_ptr<Data> content = element.content();
			const auto* set = dynamic_cast<const SharedImageSet*>(content.get());
			if (!set)
				return nullptr;
			// The set's holders: the element and `content` here.
			if (!givenUp || content.use_count() != 2)
				return set->clone(SharedImageSet::CloneIndependent);
			// Recorded before the clone below, which becomes a further holder of the frames;
			// counted afterwards, no frame would look unshared.
			std::vector<bool> alone;
			for (const std::shared_ptr<SharedImage>& frame : set->images())
				alone.push_back(frame.use_count() == 1 && !frame->sharesState());
			// Starts with the frames shared, then replaces those that others still reach. With
			// alone = {true, false}, frame 0 is handed over as it is and frame 1 is swapped for a
			// clone, so later changes to the list's frame do not reach the other holder.
			std::unique_ptr<SharedImageSet> out = set->clone(SharedImageSet::CloneSharedFrames);
			for (int i = 0; i < out->size(); ++i)
				if (!alone[size_t(i)])
					out->replace(i, out->get(i)->clone());
			return out;
		}

		// `element` has to stay a reference down the whole call chain: for a popped field the
		// pointer held by walkFields is then the sole owner and use_count() is 1. A parameter by
		// value would raise it to 2, and the images would be copied instead of moved.
		void appendCopies(const std::string& field, const std::shared_ptr<DataElement>& element, bool fieldGivenUp, OwningDataList& out)
		{
			std::unique_ptr<Data> copy;
			if (const auto* images = dynamic_cast<const SISBasedElement*>(element.get()))
				copy = listedSet(*images, fieldGivenUp && element.use_count() == 1);
			else if (const auto* keypoints = dynamic_cast<const KeypointsElement*>(element.get()))
			{
				for (auto& cloud : keypointClouds(field, *keypoints))
					out.add(std::move(cloud));
				// The clouds already carry their frame names; the common code below would name
				// them all after the field.
				return;
			}
			else if (const auto* boxes = dynamic_cast<const BoundingBoxElement*>(element.get()))
			{
				if (const auto set = boxes->boxes())
					copy = std::make_unique<BoundingBoxSet>(*set);
			}
			else if (const auto* tensors = dynamic_cast<const TensorSetElement*>(element.get()))
			{
				if (const auto set = tensors->tensorSet())
					copy = std::make_unique<TensorSet>(*set);
			}
			// Still null when the element has no content of the expected kind or is of a type not
			// handled above. The field is then left out without a message.
			if (copy)
			{
				copy->setName(field);
				out.add(std::move(copy));
			}
		}

		void appendView(const std::string& field, const DataElement& element, DataListView& view)
		{
			if (const auto* keypoints = dynamic_cast<const KeypointsElement*>(&element))
			{
				for (auto& cloud : keypointClouds(field, *keypoints))
				{
					// The raw pointer must be taken before ownership moves on, as `cloud` is null
					// afterwards. The object itself stays at its address, so the list's pointer
					// remains valid while the view owns the cloud.
					view.list.add(cloud.get());
					view.pointClouds.add(std::move(cloud));
				}
				return;
			}
			// Works on the item's own object, not on a copy: the new name stays on it after the
			// view is gone, even though the item is passed as const. The list keeps a bare
			// pointer, so the element has to keep its content alive.
			if (const std::shared_ptr<Data> content = element.content())
			{
				content->setName(field);
				view.list.add(content.get());
			}
		}

		/// Hands the fields to `append` in item order or in the order of the ordering, whose names `fetch`
		/// resolves. False (with the error logged) when the ordering does not fit the item.
		template <typename Fetch, typename Append>
		bool walkFields(const DataItem::ElementMap& elements, const Ordering& ordering, Fetch fetch, Append append)
		{
			if (ordering.empty())
			{
				// Null elements are passed over here, whereas with an ordering a null result from
				// `fetch` is an error.
				for (const auto& [field, element] : elements)
					if (element)
						append(field, element);
				return true;
			}
			// An ordering must list as many names as the item has fields; a partial selection is
			// refused. The sizes are compared before the first fetch because fetching may pop
			// fields. For the same reason the loop below runs over the ordering and not over the
			// elements.
			if (ordering.size() != elements.size())
			{
				QV_LOG_ERROR(kToList, "Ordering should match number of elements in data item.");
				return false;
			}
			for (const auto& field : ordering)
			{
				const std::shared_ptr<DataElement> element = fetch(field);
				if (!element)
				{
					QV_LOG_ERROR(kToList, "{}", "Item does not contain field '" + field + "'");
					return false;
				}
				append(field, element);
			}
			return true;
		}

		// ---- list to item: point clouds ----------------------------------------------------------------------

		struct CloudGroup
		{
			// Becomes the name of the item field.
			std::string key;
			std::vector<const PointCloud*> positions; ///< one per frame; null where no cloud was given
		};

		/// Group key and frame of a named cloud: "<key>/<...>_<frame>" (key = text before the last '/'), or the
		/// whole name and frame 0 when there is no '/'. Nothing when the frame number does not parse.
		std::optional<std::pair<std::string, size_t>> parseCloudName(const std::string& name)
		{
			// Splitting at the last slash lets the key contain slashes itself: "left/knee/pcl_3"
			// gives key "left/knee" and frame 3.
			const size_t slash = name.rfind('/');
			if (slash == std::string::npos)
				return std::make_pair(name, size_t(0));
			const std::string last = name.substr(slash + 1);
			const size_t underscore = last.rfind('_');
			if (underscore == std::string::npos)
				return std::nullopt;
			const char* begin = last.data() + underscore + 1;
			const char* end = last.data() + last.size();
			size_t frame = 0;
			// The number must fill the whole rest of the name: "pcl_12" gives 12 and "pcl_007"
			// gives 7, while "pcl_", "pcl_12x" and "pcl_-1" are refused. The upper limit also
			// bounds the resize in groupPointClouds, where one high frame number sets the length
			// of the vector.
			const auto [ptr, ec] = std::from_chars(begin, end, frame);
			if (begin == end || ec != std::errc() || ptr != end || frame >= AnnotationLimits::MaxFrames)
				return std::nullopt;
			return std::make_pair(name.substr(0, slash), frame);
		}

		/// Groups in order of first appearance; `used` receives every cloud that went into a group.
		std::vector<CloudGroup> groupPointClouds(const std::vector<PointCloud*>& clouds, std::vector<const PointCloud*>& used)
		{
			std::vector<CloudGroup> groups;
			// Maps a key to its place in `groups`, which keeps the order of first appearance that
			// the map itself would lose.
			std::unordered_map<std::string, size_t> index;
			// The returned reference is good only until the next call, since adding a group may
			// reallocate the vector.
			auto group = [&](const std::string& key) -> CloudGroup&
			{
				const auto [it, added] = index.emplace(key, groups.size());
				if (added)
					groups.push_back({key, {}});
				return groups[it->second];
			};
			int unnamed = 0;
			for (const PointCloud* cloud : clouds)
			{
				if (cloud->name().empty())
				{
					// The running number gives unnamed clouds a key of their own, "pcl_0", "pcl_1"
					// and so on. It counts unnamed clouds only.
					group("pcl_" + std::to_string(unnamed++)).positions.push_back(cloud);
					used.push_back(cloud);
					continue;
				}
				const auto parsed = parseCloudName(cloud->name());
				if (!parsed)
				{
					QV_LOG_ERROR(kToItem, "Point cloud '{}' is skipped: its name does not end in a valid frame number", cloud->name());
					continue;
				}
				auto& positions = group(parsed->first).positions;
				// Frames may arrive in any order and with gaps. If "knee/pcl_2" comes first,
				// positions becomes {null, null, cloud}; a later "knee/pcl_0" fills the first
				// place, and frame 1 stays null.
				if (positions.size() <= parsed->second)
					positions.resize(parsed->second + 1, nullptr);
				positions[parsed->second] = cloud;
				used.push_back(cloud);
			}
			return groups;
		}

		/// One keypoints element from the clouds (a frame each; null: an empty frame), with the components of
		/// the first. Null (with an error) when the labels ask for more channels than a set can hold.
		std::shared_ptr<KeypointsElement> keypointsFromClouds(const std::string& key, const std::vector<const PointCloud*>& positions)
		{
			// Stands in for missing frames, so that the frames after a gap keep their numbers.
			// Being static, it outlives the pointers to it collected below.
			static const PointCloud emptyCloud;
			// The largest label over the clouds decides the channel count, with 1 as the least:
			// labels 1, 4 and 2 ask for 4 channels, clouds without labels for 1. It is checked
			// against the limits before the keypoint set is built.
			int64_t channels = 1;
			for (const PointCloud* cloud : positions)
				if (cloud && cloud->hasLabels())
					channels = std::max<int64_t>(channels, *std::max_element(cloud->labels().begin(), cloud->labels().end()));
			if (!AnnotationLimits::fits(positions.size(), uint64_t(channels)))
			{
				QV_LOG_ERROR(kToItem, "The point clouds of '{}' have too many frames or labels to become keypoints", key);
				return nullptr;
			}
			std::vector<const PointCloud*> frames;
			frames.reserve(positions.size());
			for (const PointCloud* cloud : positions)
				frames.push_back(cloud ? cloud : &emptyCloud);
			auto element = std::make_shared<KeypointsElement>(KeypointSet::pointCloudsToKeypoints(frames));
			// When frame 0 is a gap the element gets no components, even if later frames have
			// some.
			if (!positions.empty() && positions.front())
				element->components().assign(positions.front()->components());
			return element;
		}

		// A group that cannot become keypoints is left out of the item, and the remaining groups
		// are still converted.
		void addPointCloudFields(DataItem& item, const std::vector<PointCloud*>& clouds, std::vector<const PointCloud*>& used)
		{
			for (const CloudGroup& group : groupPointClouds(clouds, used))
				if (auto element = keypointsFromClouds(group.key, group.positions))
					item.set(group.key, std::shared_ptr<DataElement>(std::move(element)));
		}

		// ---- list to item: helpers -----------------------------------------------------------------------------

		std::string fieldName(const Data& data, const char* prefix, int& counter)
		{
			// The counter advances for unnamed data only: unnamed, "liver", unnamed gives
			// "image_0", "liver", "image_1".
			return data.name().empty() ? prefix + std::to_string(counter++) : data.name();
		}

		// The cast is unchecked, so callers must first have found by dynamic_cast that the object
		// at `index` is a T. The list gives up ownership to the returned pointer.
		template <typename T> std::shared_ptr<T> takeAs(OwningDataList& list, int index)
		{
			return std::shared_ptr<T>(static_cast<T*>(list.extractItem(index).release()));
		}

		// The first match wins when several objects share a name. Null entries are passed over, so
		// an index from here leads to an object.
		int findByName(const DataList& list, const std::string& name)
		{
			for (int i = 0; i < list.size(); ++i)
				if (const Data* d = list.get(i); d && d->name() == name)
					return i;
			return -1;
		}
	} // namespace

	OwningDataList dataItemToDataList(const DataItem& item, const Ordering& ordering)
	{
		// Lists copies straight from the item: the same as converting a clone, without copying everything twice.
		// A field named twice in the ordering fails on its second mention, as it would once popped.
		std::set<std::string> taken;
		// Null stands for an unknown field as well as for a repeated one; walkFields turns both
		// into an error, and the caller then returns an empty list.
		auto fetch = [&](const std::string& field) -> std::shared_ptr<DataElement>
		{
			const auto it = item.elements().find(field);
			if (it == item.elements().end() || !taken.insert(field).second)
				return nullptr;
			return it->second;
		};
		OwningDataList out;
		if (!walkFields(item.elements(), ordering, fetch,
		                [&](const std::string& field, const std::shared_ptr<DataElement>& e) { appendCopies(field, e, false, out); }))
			return {};
		return out;
	}

	OwningDataList dataItemToDataList(DataItem&& item, const Ordering& ordering)
	{
		OwningDataList out;
		// A popped field leaves the item at once, before it is converted, and does not return if a
		// later name fails.
		auto fetch = [&](const std::string& field) { return item.pop(field); };
		// Only fields popped from the item are given up: without an ordering the item keeps its fields.
		const bool popped = !ordering.empty();
		if (!walkFields(item.elements(), ordering, fetch,
		                [&](const std::string& field, const std::shared_ptr<DataElement>& e) { appendCopies(field, e, popped, out); }))
			return {};
		return out;
	}

	DataListView dataItemToDataListView(const DataItem& item, const Ordering& ordering)
	{
		DataListView view;
		auto fetch = [&](const std::string& field) -> std::shared_ptr<DataElement>
		{
			const auto it = item.elements().find(field);
			return it == item.elements().end() ? nullptr : it->second;
		};
		if (!walkFields(item.elements(), ordering, fetch,
		                [&](const std::string& field, const std::shared_ptr<DataElement>& e) { appendView(field, *e, view); }))
			return {};
		return view;
	}

	DataItem dataListToDataItem(const DataList& list, const FieldsToDataNames& fieldsToDataNames, ImagePixels pixels)
	{
		// Matters for image sets only; the other types are converted the same way whichever mode
		// is asked for.
		const int imageClone = pixels == ImagePixels::Share ? SharedImageSet::CloneSharedFrames : SharedImageSet::CloneDeep;
		DataItem item;
		if (fieldsToDataNames.empty())
		{
			int images = 0, keypointSets = 0, boxSets = 0, tensorSets = 0;
			for (const SharedImageSet* set : list.getImages(Data::UNKNOWN, Data::NA))
				item.set(fieldName(*set, "image_", images), std::shared_ptr<SharedImageSet>(set->clone(imageClone)));
			// Filled by the helper but not needed here, as the list keeps its clouds.
			std::vector<const PointCloud*> used;
			addPointCloudFields(item, list.getPointClouds(), used);
			for (const KeypointSet* set : list.getAll<KeypointSet>(Data::UNKNOWN))
				item.set(fieldName(*set, "kpt_set_", keypointSets), *set);
			for (const BoundingBoxSet* set : list.getAll<BoundingBoxSet>(Data::UNKNOWN))
				item.set(fieldName(*set, "box_set_", boxSets), *set);
			for (const TensorSet* set : list.getAll<TensorSet>(Data::UNKNOWN))
				item.set(fieldName(*set, "tensor_set_", tensorSets), std::make_shared<TensorSet>(*set));
			return item;
		}

		// A data name may serve several fields here, since each conversion makes a new object and
		// leaves the list as it was. Unlike the branch without a map, this one also accepts a lone
		// Tensor.
		for (const auto& [field, dataName] : fieldsToDataNames)
		{
			const int index = findByName(list, dataName);
			if (index < 0)
			{
				QV_LOG_WARN(kToItem, "Could not find {} in dataList", dataName);
				continue;
			}
			Data* data = list.get(index);
			if (const auto* set = dynamic_cast<const SharedImageSet*>(data))
				item.set(field, std::shared_ptr<SharedImageSet>(set->clone(imageClone)));
			else if (const auto* keypoints = dynamic_cast<const KeypointSet*>(data))
				item.set(field, *keypoints);
			else if (const auto* boxes = dynamic_cast<const BoundingBoxSet*>(data))
				item.set(field, *boxes);
			else if (const auto* cloud = dynamic_cast<const PointCloud*>(data))
			{
				if (auto element = keypointsFromClouds(field, {cloud}))
					item.set(field, std::shared_ptr<DataElement>(std::move(element)));
			}
			else if (const auto* tensor = dynamic_cast<const Tensor*>(data))
				item.set(field, std::make_shared<Tensor>(*tensor));
			else if (const auto* tensors = dynamic_cast<const TensorSet*>(data))
				item.set(field, std::make_shared<TensorSet>(*tensors));
			else
				QV_LOG_WARN(kToItem, "'{}' cannot be converted to a DataElement", data->name());
		}
		return item;
	}

	DataItem dataListToDataItem(OwningDataList&& list, const FieldsToDataNames& fieldsToDataNames)
	{
		DataItem item;
		if (fieldsToDataNames.empty())
		{
			int images = 0, keypointSets = 0, boxSets = 0, tensorSets = 0;
			for (auto& set : list.extractAllImages(Data::UNKNOWN, Data::NA))
			{
				// The name is read before the set is moved from. Within a single call the order of
				// evaluating the arguments is unspecified, and `set` could already be null.
				const std::string name = fieldName(*set, "image_", images);
				item.set(name, std::shared_ptr<SharedImageSet>(std::move(set)));
			}
			// Clouds are grouped while still in the list; those that made it into a field are taken out after.
			std::vector<const PointCloud*> used;
			addPointCloudFields(item, list.dataListView().getPointClouds(), used);
			for (const PointCloud* cloud : used)
				list.extractItem(cloud);
			for (auto& set : list.extractAllOfType<KeypointSet>())
			{
				const std::string name = fieldName(*set, "kpt_set_", keypointSets);
				item.set(name, std::shared_ptr<KeypointSet>(std::move(set)));
			}
			for (auto& set : list.extractAllOfType<BoundingBoxSet>())
			{
				const std::string name = fieldName(*set, "box_set_", boxSets);
				item.set(name, std::shared_ptr<BoundingBoxSet>(std::move(set)));
			}
			for (auto& set : list.extractAllOfType<TensorSet>())
			{
				const std::string name = fieldName(*set, "tensor_", tensorSets);
				item.set(name, std::shared_ptr<TensorSet>(std::move(set)));
			}
			return item;
		}

		// Taking an object out leaves nothing for a second field of the same data name. Duplicates
		// are therefore looked for before the first extraction, and the early return leaves the
		// list untouched.
		std::set<std::string> dataNames;
		for (const auto& [field, dataName] : fieldsToDataNames)
			if (!dataNames.insert(dataName).second)
			{
				QV_LOG_ERROR(kToItem, "Target data name {} was given multiple times in 'fieldsToDataNames'", dataName);
				return DataItem();
			}

		for (const auto& [field, dataName] : fieldsToDataNames)
		{
			// Searched anew for every field, because earlier extractions change the list and its
			// indices.
			const int index = findByName(list.dataListView(), dataName);
			if (index < 0)
			{
				QV_LOG_WARN(kToItem, "Could not find {} in dataList", dataName);
				continue;
			}
			Data* data = list.get(index);
			// The type is tested while the list still owns the object, which is extracted only in
			// a matching branch. Data that cannot be converted thus stay with the caller.
			if (dynamic_cast<SharedImageSet*>(data))
				item.set(field, takeAs<SharedImageSet>(list, index));
			else if (dynamic_cast<KeypointSet*>(data))
				item.set(field, takeAs<KeypointSet>(list, index));
			else if (dynamic_cast<BoundingBoxSet*>(data))
				item.set(field, takeAs<BoundingBoxSet>(list, index));
			else if (const auto* cloud = dynamic_cast<const PointCloud*>(data))
			{
				// Mapped clouds stay in the list.
				if (auto element = keypointsFromClouds(field, {cloud}))
					item.set(field, std::shared_ptr<DataElement>(std::move(element)));
			}
			else if (dynamic_cast<TensorSet*>(data))
				item.set(field, takeAs<TensorSet>(list, index));
			else if (dynamic_cast<Tensor*>(data))
			{
				// The aliasing pointer hands out the Tensor but shares ownership of the whole Data
				// object, which is later deleted through the Data pointer it was released as.
				std::shared_ptr<Data> owner(list.extractItem(index).release());
				item.set(field, std::shared_ptr<Tensor>(owner, dynamic_cast<Tensor*>(owner.get())));
			}
			else
				QV_LOG_WARN(kToItem, "'{}' cannot be converted to a DataElement", data->name());
		}
		return item;
	}
} // namespace Quorvane::ML::Conversion
