#include "host/imaging/io/IoAlgorithm.h"

#include "host/core/Filesystem.h"
#include "host/core/Log.h"
#include "host/core/StringUtils.h"

namespace Quorvane
{
	IoAlgorithm::IoAlgorithm(int ioMode, int supportedLocations)
	    : m_ioMode(ioMode)
	    , m_supportedLocations(supportedLocations)
	{
	}

	IoAlgorithm::~IoAlgorithm() = default;

	std::string IoAlgorithm::suggestedSaveFileName() const
	{
		const auto extensions = supportedFileExtensions();
		const Data* first = m_factoryInfo.data.get(0);
		if (extensions.empty() || !first || first->name().empty())
			return {};
		return first->name() + "." + extensions.front();
	}

	bool IoAlgorithm::canLoad(const std::string& path) const
	{
		return hasExtension(path, supportedFileExtensions());
	}

	bool IoAlgorithm::hasExtension(const std::string& path, const std::vector<std::string>& extensions)
	{
		const std::string ext = String::toLower(Filesystem::Path(path).extension());
		if (ext.empty())
			return false;
		for (const auto& e : extensions)
			if (String::toLower(e) == ext)
				return true;
		return false;
	}

	void IoAlgorithm::reportFailure(const std::string& category, const std::string& message)
	{
		m_status = Error;
		Log::log(Log::Error, category, message);
	}
} // namespace Quorvane
