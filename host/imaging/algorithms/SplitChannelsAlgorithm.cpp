/*
 * Checks that the frames agree on their channel count, then builds one set per channel; compute()
 * has to run before takeOutput() has sets to hand over.
 */
#include "host/imaging/algorithms/SplitChannelsAlgorithm.h"

#include "host/core/Log.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/AlgorithmUtils.h"

namespace Quorvane
{
	SplitChannelsAlgorithm::SplitChannelsAlgorithm(const SharedImageSet* input)
	    : m_input(input)
	{
	}

	SplitChannelsAlgorithm::~SplitChannelsAlgorithm() = default;

	bool SplitChannelsAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		return AlgorithmUtils::createOnImageSets<SplitChannelsAlgorithm>(data, out);
	}

	void SplitChannelsAlgorithm::compute()
	{
		// Error stands until the last line, so an exception on the way does not leave a success
		// status behind.
		m_status = Error;
		m_output.clear();
		if (!m_input || m_input->empty())
		{
			QV_LOG_ERROR("SplitChannelsAlgorithm", "No input image set");
			m_status = IncompatibleInput;
			return;
		}
		// The first frame sets the count for the whole set; a frame with fewer channels would have
		// nothing to extract for the later outputs.
		const int channels = m_input->get(0)->descriptor().channels;
		for (const auto& frame : m_input->images())
			if (frame->descriptor().channels != channels)
			{
				QV_LOG_ERROR("SplitChannelsAlgorithm", "The frames have different channel counts");
				m_status = IncompatibleInput;
				return;
			}
		for (int c = 0; c < channels; ++c)
			m_output.push_back(AlgorithmUtils::extractChannels(*m_input, c, 1));
		m_status = Success;
	}

	OwningDataList SplitChannelsAlgorithm::takeOutput()
	{
		return OwningDataList::taking(m_output);
	}
} // namespace Quorvane
