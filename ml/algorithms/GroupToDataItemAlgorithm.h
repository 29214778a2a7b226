#pragma once

#include "host/imaging/DataList.h"
#include "host/imaging/algorithms/Algorithm.h"

namespace Quorvane::ML
{
	/// Groups the selected image sets, keypoint sets, box sets, point clouds and tensor sets into one DataItem
	/// ("Machine Learning;Advanced;Group to DataItem"), each under its own name or a generated one; the data
	/// are copied, so the selection stays as it is. Other data are left out, with one warning at construction.
	class GroupToDataItemAlgorithm : public Algorithm
	{
	public:
		explicit GroupToDataItemAlgorithm(DataList data);
		~GroupToDataItemAlgorithm() override;

		/// At least one entry that can be grouped.
		static bool createCompatible(const DataList& data, Algorithm** out);

		/// Replaces the output by a new item; always Success.
		void compute() override;
		OwningDataList takeOutput() override;
		/// The entries it groups.
		DataList inputsRead() override;

	private:
		DataList m_input;
		OwningDataList m_output;
	};
} // namespace Quorvane::ML
