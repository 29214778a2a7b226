#pragma once

#include "host/core/Parameter.h"
#include "host/imaging/DataList.h"
#include "host/imaging/algorithms/Algorithm.h"

#include <memory>
#include <string>

namespace Quorvane
{
	class ImageStream;
	namespace ML
	{
		class PixelwiseLearningStream;
	}

	/// Puts a pixelwise model on a live image stream ("Machine Learning;Create Pixelwise Model Stream"): creates a
	/// prediction stream on the input with the model configuration file, starts it at once when the input runs
	/// (else it starts with the input), and hands it out.
	class CreatePixelwiseLearningStreamAlgorithm : public Algorithm
	{
	public:
		explicit CreatePixelwiseLearningStreamAlgorithm(ImageStream* input);
		~CreatePixelwiseLearningStreamAlgorithm() override;

		/// Exactly one image stream, of a kind other than StreamKind::Other.
		static bool createCompatible(const DataList& data, Algorithm** algorithm);

		/// Success when a stream was created (and, on a running input, started); an error without input, without
		/// path or when the start failed (the stream is handed out even then: it starts with the input).
		void compute() override;
		/// The stream of the last compute, once; empty when there is none.
		OwningDataList takeOutput() override;

		Parameter<std::string> p_modelConfigPath{"Model Configuration Path", "", this};

	private:
		ImageStream* m_inputStream;
		std::unique_ptr<ML::PixelwiseLearningStream> m_outputStream;
	};
} // namespace Quorvane
