// The catalogue: every registration table's names, by kind, in the order `qvhost catalogue` prints them.
#include "ml/registration/Registration.h"

namespace Quorvane::ML::Registration
{
	namespace
	{
		std::vector<CatalogueEntry> plain(const std::vector<std::string>& names)
		{
			std::vector<CatalogueEntry> out;
			for (const std::string& n : names)
				out.push_back({n, std::string()});
			return out;
		}
	} // namespace

	std::vector<CatalogueKind> catalogue()
	{
		return {
		    {"algorithms", algorithmEntries()},
		    {"operations", plain(operationNames())},
		    {"readers", plain(readerNames())},
		    {"loaders", plain(loaderNames())},
		    {"predicates", plain(predicateNames())},
		    {"metrics", plain(metricNames())},
		    {"components", plain(dataComponentNames())},
		    {"display-handlers", plain(displayHandlerNames())},
		    {"commands", commandEntries()},
		};
	}
} // namespace Quorvane::ML::Registration
