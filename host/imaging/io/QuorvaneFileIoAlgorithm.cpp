/*
 * Runs a QuorvaneFile save or load as an algorithm: the constructor chosen fixes the direction,
 * and compute() leaves the outcome in the status, the failure reason and, for a load, the output.
 */
#include "host/imaging/io/QuorvaneFileIoAlgorithm.h"

#include "host/imaging/io/QuorvaneFile.h"

namespace Quorvane
{
	namespace
	{
		const char* const kQuorvaneFileIoAlgorithmCategory = "Imaging.QuorvaneFileIoAlgorithm";
	}

	QuorvaneFileIoAlgorithm::QuorvaneFileIoAlgorithm()
	    : IoAlgorithm(LOAD)
	{
	}

	QuorvaneFileIoAlgorithm::QuorvaneFileIoAlgorithm(const DataList& data)
	    : IoAlgorithm(SAVE)
	    , m_input(data)
	{
	}

	bool QuorvaneFileIoAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		// An empty list passes this check and yields a loading algorithm below; a null `out` makes
		// the call a pure query.
		for (Data* d : data)
			if (QuorvaneFile::saveType(d) == 0)
				return false;
		if (out)
			*out = data.empty() ? new QuorvaneFileIoAlgorithm() : new QuorvaneFileIoAlgorithm(data);
		return true;
	}

	std::string QuorvaneFileIoAlgorithm::suggestedSaveFileName() const
	{
		const Data* first = m_input.get(0);
		return first && !first->name().empty() ? first->name() + ".qvx" : IoAlgorithm::suggestedSaveFileName();
	}

	void QuorvaneFileIoAlgorithm::compute()
	{
		// Set first, so that an early return counts as a failure.
		m_status = Error;
		m_failure.clear();
		if (location().empty())
			return reportFailure(kQuorvaneFileIoAlgorithmCategory, "No file location given");
		QuorvaneFile file(location());
		file.setProgress(m_progress);
		if (m_ioMode == SAVE)
		{
			file.setCompressionOptions(p_compression);
			if (file.save(m_input))
				m_status = Success;
			// Empty after a successful save, which clears the reason when it starts.
			m_failure = file.lastReason();
			return;
		}
		auto loaded = file.load();
		m_failure = file.lastReason();
		if (!loaded)
			return;
		m_output = std::move(*loaded);
		m_status = Success;
		// Emitted last, so that listeners find the output and status already in place.
		signalOutputChanged.emitSignal();
	}

	OwningDataList QuorvaneFileIoAlgorithm::takeOutput()
	{
		return std::move(m_output);
	}
} // namespace Quorvane
