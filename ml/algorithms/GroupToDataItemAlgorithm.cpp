/*
 * Filters the selection down to the five kinds of data that can be grouped and converts the rest
 * into one DataItem. The same filter serves createCompatible(), the constructor's check,
 * inputsRead() and compute(), so the inputs reported as read are those passed to the conversion.
 * compute() stores the item until takeOutput() hands it over.
 */
#include "ml/algorithms/GroupToDataItemAlgorithm.h"

#include "host/core/Log.h"
#include "host/imaging/PointCloud.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/DataItem.h"
#include "ml/io/Conversion.h"

namespace Quorvane::ML
{
	namespace
	{
		// A null entry fails each cast and so counts as incompatible.
		bool compatible(const Data* d)
		{
			return dynamic_cast<const SharedImageSet*>(d) || dynamic_cast<const KeypointSet*>(d) || dynamic_cast<const PointCloud*>(d) ||
			       dynamic_cast<const TensorSet*>(d) || dynamic_cast<const BoundingBoxSet*>(d);
		}

		DataList getCompatibleInputData(const DataList& data)
		{
			DataList out;
			for (Data* d : data)
				if (compatible(d))
					out.add(d);
			return out;
		}
	} // namespace

	GroupToDataItemAlgorithm::GroupToDataItemAlgorithm(DataList data)
	    : m_input(std::move(data))
	{
		if (getCompatibleInputData(m_input).size() != m_input.size())
			QV_LOG_WARN("ML.GroupToDataItemAlgorithm",
			            "Some of the input data are not compatible with this algorithm. The output DataItem will not include them.");
	}

	GroupToDataItemAlgorithm::~GroupToDataItemAlgorithm() = default;

	bool GroupToDataItemAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		// One usable entry is enough; without `out` the call only tests the selection.
		if (getCompatibleInputData(data).empty())
			return false;
		if (out)
			*out = new GroupToDataItemAlgorithm(data);
		return true;
	}

	DataList GroupToDataItemAlgorithm::inputsRead()
	{
		return getCompatibleInputData(m_input);
	}

	void GroupToDataItemAlgorithm::compute()
	{
		// Cleared first, so repeated runs leave one item instead of a growing list.
		m_output.clear();
		m_output.add(std::make_unique<DataItem>(Conversion::dataListToDataItem(getCompatibleInputData(m_input))));
		setStatus(Success);
	}

	OwningDataList GroupToDataItemAlgorithm::takeOutput()
	{
		OwningDataList out = std::move(m_output);
		m_output.clear();
		return out;
	}
} // namespace Quorvane::ML
