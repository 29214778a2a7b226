/*
 * Adapts MetaImage's static load and save calls to the IoAlgorithm interface. The constructor
 * fixes the direction: without a set the object loads, with one it saves. compute() then works on
 * location(), and a loaded set stays in m_output until takeOutput() moves it out.
 */
#include "host/imaging/io/MetaImageIoAlgorithm.h"

#include "host/imaging/io/ImageIoUtils.h"
#include "host/imaging/io/MetaImage.h"
#include "host/imaging/SharedImageSet.h"

namespace Quorvane
{
	namespace
	{
		const char* const kMetaImageIoAlgorithmCategory = "Imaging.MetaImageIoAlgorithm";
	}

	MetaImageIoAlgorithm::MetaImageIoAlgorithm()
	    : IoAlgorithm(LOAD)
	{
	}

	MetaImageIoAlgorithm::MetaImageIoAlgorithm(const SharedImageSet* set)
	    : IoAlgorithm(SAVE)
	    , m_input(set)
	{
	}

	bool MetaImageIoAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		if (data.empty())
		{
			// With a null `out` the call only answers whether the data fits, and creates nothing.
			if (out)
				*out = new MetaImageIoAlgorithm();
			return true;
		}
		// Two sets, or one item of another type, leave `set` null and are refused with `out`
		// untouched.
		auto* set = data.size() == 1 ? dynamic_cast<SharedImageSet*>(data.get(0)) : nullptr;
		if (!set)
			return false;
		if (out)
			*out = new MetaImageIoAlgorithm(set);
		return true;
	}

	void MetaImageIoAlgorithm::compute()
	{
		// Set first, so that a return before Success is assigned leaves the run marked as failed.
		m_status = Error;
		if (location().empty())
			return reportFailure(kMetaImageIoAlgorithmCategory, "No file location given");
		if (m_ioMode == SAVE)
		{
			if (!m_input)
				return reportFailure(kMetaImageIoAlgorithmCategory, "No image set to save");
			if (MetaImage::save(*m_input, location(), nullptr,
			                    p_compress.value() ? MetaImage::Compression::Zlib : MetaImage::Compression::None))
				m_status = Success;
			return;
		}
		auto set = MetaImage::load(location());
		// MetaImage::load has already logged the reason.
		if (!set)
			return;
		m_output = OwningDataList(std::move(set));
		m_status = Success;
		// Emitted last, so that listeners find the output and status in place.
		signalOutputChanged.emitSignal();
	}

	std::vector<std::string> MetaImageIoAlgorithm::companionFiles(const std::string& path, std::optional<bool> compressed) const
	{
		// ".mhd" keeps its pixels in "name.raw", compressed in "name.zraw".
		return pixelFiles(path, "mhd", "raw", "zraw", compressed);
	}

	std::optional<std::string> MetaImageIoAlgorithm::companionProblem(const std::string& path, std::optional<bool> compressed) const
	{
		return ImageIo::dataFileProblem(companionFiles(path, compressed), ImageIo::DataFileHeader::MetaImage);
	}

	std::optional<ImageSizes> MetaImageIoAlgorithm::headerSizes(const std::string& path) const
	{
		return MetaImage::headerSizes(path);
	}

	OwningDataList MetaImageIoAlgorithm::takeOutput()
	{
		return std::move(m_output);
	}
} // namespace Quorvane
