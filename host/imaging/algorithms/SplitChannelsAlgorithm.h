#pragma once

#include "host/imaging/algorithms/Algorithm.h"

#include <memory>
#include <vector>

namespace Quorvane
{
	class SharedImageSet;

	/// Splits an image set into one single-channel set per channel, in channel order. Every output set keeps
	/// the frames' geometry, placement, modality and the input's attributes and components.
	class SplitChannelsAlgorithm : public Algorithm
	{
	public:
		explicit SplitChannelsAlgorithm(const SharedImageSet* input = nullptr);
		~SplitChannelsAlgorithm() override;

		/// Exactly one image set with at least one frame.
		static bool createCompatible(const DataList& data, Algorithm** out);

		void setInput(const SharedImageSet* input) { m_input = input; }

		/// Status IncompatibleInput for a missing or empty input, or frames of different channel counts.
		void compute() override;
		OwningDataList takeOutput() override;

	private:
		const SharedImageSet* m_input;
		std::vector<std::unique_ptr<SharedImageSet>> m_output;
	};
} // namespace Quorvane
