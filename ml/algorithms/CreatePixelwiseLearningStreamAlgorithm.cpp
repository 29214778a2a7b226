/*
 * Wraps an image stream in a model prediction stream. compute() checks input and path, creates the
 * new stream and brings it into step with an input that is already running; takeOutput() gives the
 * stream away.
 */
#include "ml/algorithms/CreatePixelwiseLearningStreamAlgorithm.h"

#include "host/core/Log.h"
#include "host/stream/ImageStream.h"
#include "ml/inference/PixelwiseLearningStream.h"

namespace Quorvane
{
	namespace
	{
		constexpr const char* kCreatePixelwiseLearningStreamAlgorithmCategory = "ML.CreatePixelwiseLearningStreamAlgorithm";
	}

	CreatePixelwiseLearningStreamAlgorithm::CreatePixelwiseLearningStreamAlgorithm(ImageStream* input)
	    : m_inputStream(input)
	{
		configureDefaults();
		p_modelConfigPath.setType(PropertiesDetail::Path);
	}

	CreatePixelwiseLearningStreamAlgorithm::~CreatePixelwiseLearningStreamAlgorithm() = default;

	bool CreatePixelwiseLearningStreamAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		if (data.size() != 1)
			return false;
		// The cast gives null for data that is no image stream, so the kind is read from a real
		// one only.
		auto* stream = dynamic_cast<ImageStream*>(data.get(0));
		if (!stream || stream->kind() == StreamKind::Other)
			return false;
		if (algorithm)
			*algorithm = new CreatePixelwiseLearningStreamAlgorithm(stream);
		return true;
	}

	void CreatePixelwiseLearningStreamAlgorithm::compute()
	{
		// Preset, so that each early return below reports an error without setting it again.
		setStatus(Error);
		if (!m_inputStream)
		{
			QV_LOG_ERROR(kCreatePixelwiseLearningStreamAlgorithmCategory, "No input stream to predict on");
			return;
		}
		if (p_modelConfigPath.value().empty())
		{
			QV_LOG_ERROR(kCreatePixelwiseLearningStreamAlgorithmCategory, "No model configuration path given");
			return;
		}
		m_outputStream = std::make_unique<ML::PixelwiseLearningStream>(m_inputStream, p_modelConfigPath.value());
		// Both get() calls block until the asynchronous step has finished, so compute() returns
		// with the stream started. After a failed start the status stays Error and no signal is
		// sent.
		if (m_inputStream->currentState() == Stream::Running)
		{
			m_outputStream->openAsync().get();
			if (!m_outputStream->startAsync().get())
				return;
		}
		setStatus(Success);
		signalOutputChanged.emitSignal();
	}

	OwningDataList CreatePixelwiseLearningStreamAlgorithm::takeOutput()
	{
		OwningDataList out;
		if (m_outputStream)
			out.add(std::move(m_outputStream));
		return out;
	}
} // namespace Quorvane
