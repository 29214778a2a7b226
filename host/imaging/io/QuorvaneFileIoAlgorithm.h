#pragma once

#include "host/core/Parameter.h"
#include "host/imaging/io/IoAlgorithm.h"

namespace Quorvane
{
	/// Loads and saves native data files (".qvx") through QuorvaneFile.
	class QuorvaneFileIoAlgorithm : public IoAlgorithm
	{
	public:
		/// A loader.
		QuorvaneFileIoAlgorithm();
		/// A saver of the data (not owned; it must stay alive until compute() returns).
		explicit QuorvaneFileIoAlgorithm(const DataList& data);

		/// An empty list gives a loader; a list whose every entry has a block writer gives a saver.
		static bool createCompatible(const DataList& data, Algorithm** out);

		void compute() override;
		OwningDataList takeOutput() override;
		std::vector<std::string> supportedFileExtensions() const override { return {"qvx"}; }
		/// A native data file may hold image sets among other data.
		bool loadsImages() const override { return true; }
		std::string suggestedSaveFileName() const override;
		/// Why the last run failed, as QuorvaneFile::lastReason says it; empty after a success.
		const std::string& failure() const { return m_failure; }

		/// First compression option of the file: 0 writes the body plain, QuorvaneFile::CompressionZstd (65) or
		/// any other non-zero value compresses it.
		Parameter<int> p_compression{"compression", 0, this};

	private:
		DataList m_input;
		OwningDataList m_output;
		std::string m_failure;
	};
} // namespace Quorvane
