#pragma once

#include "host/imaging/io/IoAlgorithm.h"

namespace Quorvane
{
	class SharedImageSet;

	/// Loads and saves MetaImage files (".mhd" with a raw data file, ".mha" in one file) through MetaImage.
	class MetaImageIoAlgorithm : public IoAlgorithm
	{
	public:
		/// A loader.
		MetaImageIoAlgorithm();
		/// A saver of the set (not owned; it must stay alive until compute() returns).
		explicit MetaImageIoAlgorithm(const SharedImageSet* set);

		/// An empty list gives a loader; a list of exactly one image set gives a saver for it.
		static bool createCompatible(const DataList& data, Algorithm** out);

		void compute() override;
		OwningDataList takeOutput() override;
		std::vector<std::string> supportedFileExtensions() const override { return {"mhd", "mha"}; }
		bool loadsImages() const override { return true; }
		std::vector<std::string> companionFiles(const std::string& path, std::optional<bool> compressed) const override;
		std::optional<std::string> companionProblem(const std::string& path, std::optional<bool> compressed) const override;
		std::optional<ImageSizes> headerSizes(const std::string& path) const override;

		/// Saves the pixel data as one zlib stream.
		Parameter<bool> p_compress{"compress", false, this};

	private:
		const SharedImageSet* m_input = nullptr;
		OwningDataList m_output;
	};
} // namespace Quorvane
