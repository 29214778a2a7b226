/*
 * Runs ItkImageFile's load and save as an IoAlgorithm whose direction is fixed at construction.
 * compute() leaves its outcome in m_status and, after a load, the image set in m_output until
 * takeOutput() moves it out. The other methods answer for the same stored format.
 */
#include "host/imaging/io/ItkImageIoAlgorithm.h"

#include "host/imaging/SharedImageSet.h"
#include "host/imaging/io/ImageIoUtils.h"

namespace Quorvane
{
	// The mode follows from the pointer, so compute() can dereference m_input in SAVE mode without
	// a null check.
	ItkImageIoAlgorithm::ItkImageIoAlgorithm(ItkImageFile::Format format, const SharedImageSet* input)
	    : IoAlgorithm(input ? SAVE : LOAD)
	    , m_format(format)
	    , m_input(input)
	{
	}

	bool ItkImageIoAlgorithm::suits(const DataList& data, const SharedImageSet*& set)
	{
		// Two items, or one of another type, leave `set` null with the data not empty, hence
		// false.
		set = data.size() == 1 ? dynamic_cast<const SharedImageSet*>(data.get(0)) : nullptr;
		return data.empty() || set;
	}

	std::vector<std::string> ItkImageIoAlgorithm::companionFiles(const std::string& path, std::optional<bool> compressed) const
	{
		// A detached NRRD header keeps its pixels in "name.raw", gzip-compressed in "name.raw.gz".
		if (m_format != ItkImageFile::Format::Nrrd)
			return {};
		return pixelFiles(path, "nhdr", "raw", "raw.gz", compressed);
	}

	std::optional<std::string> ItkImageIoAlgorithm::companionProblem(const std::string& path, std::optional<bool> compressed) const
	{
		return ImageIo::dataFileProblem(companionFiles(path, compressed), ImageIo::DataFileHeader::Nrrd);
	}

	std::optional<std::string> ItkImageIoAlgorithm::saveProblem(const std::string& path) const
	{
		(void)path;
		return m_input ? ItkImageFile::saveProblem(*m_input, m_format) : std::nullopt;
	}

	std::optional<std::string> ItkImageIoAlgorithm::sizeProblem(const std::string& path, const ImageSizes& sizes) const
	{
		(void)path;
		return ItkImageFile::saveProblem(sizes, m_format);
	}

	std::optional<ImageSizes> ItkImageIoAlgorithm::headerSizes(const std::string& path) const
	{
		return ItkImageFile::headerSizes(path, m_format);
	}

	void ItkImageIoAlgorithm::compute()
	{
		// Set first, so that an early return reports failure and hands out no set of an earlier
		// run.
		m_status = Error;
		m_output.clear();
		const std::string category = "Imaging.ItkImageIoAlgorithm";
		if (location().empty())
			return reportFailure(category, "No file location given");
		if (m_ioMode == SAVE)
		{
			// No error text is requested: ItkImageFile logs its failures itself.
			if (ItkImageFile::save(*m_input, location(), m_format, nullptr, compressed()))
				m_status = Success;
			return;
		}
		auto set = ItkImageFile::load(location(), m_format);
		if (!set)
			return;
		m_output = OwningDataList(std::move(set));
		m_status = Success;
		// Emitted last, so that receivers find output and status in place.
		signalOutputChanged.emitSignal();
	}
} // namespace Quorvane
