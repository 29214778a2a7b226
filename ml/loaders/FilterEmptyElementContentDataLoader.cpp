/*
 * Drops items whose listed fields hold an empty set, by way of an inner FilterDataLoader placed
 * between this loader and the given source. init() gives the inner loader a predicate that calls
 * check(), and next() and size() only forward to it. Since check() reads the field list each time
 * it runs, a list replaced by configure() takes effect without installing the predicate again.
 */
#include "ml/loaders/FilterEmptyElementContentDataLoader.h"

#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "ml/elements/BoundingBoxElement.h"
#include "ml/elements/ImageElement.h"
#include "ml/elements/KeypointsElement.h"
#include "ml/elements/VectorElement.h"

namespace Quorvane::ML
{
	namespace
	{
		// This loader's records carry no "ML." prefix.
		const char* const kFilterEmptyElementContentDataLoaderCategory = "FilterEmptyElementContentDataLoader";

		/// Which set of a field is empty: an element without its set counts as empty too.
		const char* emptySetKind(const DataElement* element)
		{
			// The returned text serves as both verdict and log wording; null means that the set
			// has content or that the element is of a kind not judged here.
			if (const auto* images = dynamic_cast<const SISBasedElement*>(element))
			{
				if (dynamic_cast<const ImageElement*>(images) || dynamic_cast<const VectorElement*>(images))
				{
					const auto set = images->sis();
					return !set || set->size() == 0 ? "SharedImageSet" : nullptr;
				}
			}
			if (const auto* boxes = dynamic_cast<const BoundingBoxElement*>(element))
			{
				const auto set = boxes->boxes();
				return !set || set->size() == 0 ? "BoundingBoxSet" : nullptr;
			}
			if (const auto* points = dynamic_cast<const KeypointsElement*>(element))
			{
				const auto set = points->keypoints();
				return !set || set->size() == 0 ? "KeypointsSet" : nullptr;
			}
			return nullptr;
		}
	} // namespace

	FilterEmptyElementContentDataLoader::FilterEmptyElementContentDataLoader(std::unique_ptr<DataLoader> source,
	                                                                         const std::vector<std::string>& applyTo, bool verbose)
	    : DataLoader("FilterEmptyElementContentDataLoader", std::make_unique<FilterDataLoader>(std::move(source), FilterFunction(), false),
	                 verbose)
	    , m_applyTo(applyTo)
	{
		init();
	}

	FilterEmptyElementContentDataLoader::FilterEmptyElementContentDataLoader(std::vector<std::unique_ptr<DataLoader>> sources,
	                                                                         const Properties& properties)
	    : DataLoader("FilterEmptyElementContentDataLoader", std::move(sources), false)
	{
		// The base class has already taken the bare source, so it is taken out again, wrapped and
		// put back. init() relies on finding a FilterDataLoader as the inner loader.
		addSource(std::make_unique<FilterDataLoader>(extractDataloader(), FilterFunction(), false));
		declareKey({"apply_to", "list of texts", "", false, "", ""});
		configure(&properties);
		init();
	}

	void FilterEmptyElementContentDataLoader::configure(const Properties* p)
	{
		DataLoader::configure(p);
		std::vector<std::string> fields;
		// Assigned only when the key is reported as present, so properties without it keep the
		// current list.
		if (p->param("apply_to", fields))
			m_applyTo = std::move(fields);
	}

	void FilterEmptyElementContentDataLoader::init()
	{
		// The predicate holds a plain pointer to this loader, so the loader must stay at its
		// address while the inner filter can run.
		innerLoader<FilterDataLoader>().setFunction([this](const DataItem& item) { return check(item); });
	}

	bool FilterEmptyElementContentDataLoader::check(const DataItem& item) const
	{
		const bool log = logsTimings(kFilterEmptyElementContentDataLoaderCategory);
		for (const std::string& field : m_applyTo)
		{
			if (!item.contains(field))
			{
				if (log)
					Log::log(Log::Info, kFilterEmptyElementContentDataLoaderCategory, "Field '" + field + "' is not in DataItem. Skipping the check.");
				continue;
			}
			// The first empty field decides and later ones are not looked at. With fields "a" and
			// "b", an item that lacks "a" and has content in "b" passes.
			if (const char* kind = emptySetKind(item.get(field)))
			{
				if (log)
					Log::log(Log::Info, kFilterEmptyElementContentDataLoaderCategory, "Field '" + field + "' contains an empty " + kind + ". Removing DataItem.");
				return false;
			}
		}
		return true;
	}

	std::optional<DataItem> FilterEmptyElementContentDataLoader::next()
	{
		return innerLoader<FilterDataLoader>().next();
	}

	std::optional<uint64_t> FilterEmptyElementContentDataLoader::size() const
	{
		// The inner filter gives no size, so this is empty even where the source knows its own.
		return innerLoader<FilterDataLoader>().size();
	}
} // namespace Quorvane::ML
