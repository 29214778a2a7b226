#pragma once

#include "host/imaging/io/IoAlgorithm.h"
#include "host/imaging/io/ItkImageFile.h"

namespace Quorvane
{
	class SharedImageSet;

	/// Loads and saves the image files ITK reads for us (see ItkImageFile): a loader on an empty data list, a saver
	/// of exactly one image set.
	class ItkImageIoAlgorithm : public IoAlgorithm
	{
	public:
		void compute() override;
		OwningDataList takeOutput() override { return std::move(m_output); }
		std::vector<std::string> supportedFileExtensions() const override { return ItkImageFile::extensions(m_format); }
		bool loadsImages() const override { return true; }
		std::vector<std::string> companionFiles(const std::string& path, std::optional<bool> compressed) const override;
		std::optional<std::string> companionProblem(const std::string& path, std::optional<bool> compressed) const override;
		std::optional<std::string> saveProblem(const std::string& path) const override;
		std::optional<std::string> sizeProblem(const std::string& path, const ImageSizes& sizes) const override;
		std::optional<ImageSizes> headerSizes(const std::string& path) const override;

	protected:
		ItkImageIoAlgorithm(ItkImageFile::Format format, const SharedImageSet* input);

		/// Whether a saver writes its pixels compressed (formats with a choice offer a "compress" parameter).
		virtual bool compressed() const { return false; }

		/// Whether the data suits a loader (empty) or a saver (one image set), which is then handed out in `set`.
		static bool suits(const DataList& data, const SharedImageSet*& set);

		template <typename T> static bool createFor(const DataList& data, Algorithm** out)
		{
			const SharedImageSet* set = nullptr;
			if (!suits(data, set))
				return false;
			if (out)
				*out = new T(set);
			return true;
		}

	private:
		ItkImageFile::Format m_format;
		const SharedImageSet* m_input;
		OwningDataList m_output;
	};

	/// NIfTI-1 images (".nii", ".nii.gz").
	class NiftiIoAlgorithm : public ItkImageIoAlgorithm
	{
	public:
		/// A loader without a set, else a saver of the set (not owned; alive until compute() returns).
		explicit NiftiIoAlgorithm(const SharedImageSet* set = nullptr)
		    : ItkImageIoAlgorithm(ItkImageFile::Format::Nifti, set)
		{
		}
		static bool createCompatible(const DataList& data, Algorithm** out) { return createFor<NiftiIoAlgorithm>(data, out); }
		bool compressesByName(const std::string& path) const override { return hasExtension(path, {"nii.gz"}); }
	};

	/// NRRD images (".nrrd" with the pixels attached, ".nhdr" with a data file).
	class NrrdIoAlgorithm : public ItkImageIoAlgorithm
	{
	public:
		explicit NrrdIoAlgorithm(const SharedImageSet* set = nullptr)
		    : ItkImageIoAlgorithm(ItkImageFile::Format::Nrrd, set)
		{
		}
		static bool createCompatible(const DataList& data, Algorithm** out) { return createFor<NrrdIoAlgorithm>(data, out); }

		/// Saves the pixel data gzip-compressed.
		Parameter<bool> p_compress{"compress", false, this};

	protected:
		bool compressed() const override { return p_compress.value(); }
	};
} // namespace Quorvane
