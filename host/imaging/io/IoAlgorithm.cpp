/*
 * Splits file names into base and extension and builds neighbouring names from the pieces.
 * matchedExtension() holds the one matching rule, and hasExtension(), baseName() and derivedPath()
 * rest on it, so they agree on where a name ends. These functions work on the text of the path,
 * with the list of extensions given by the caller.
 */
#include "host/imaging/io/IoAlgorithm.h"

#include "host/files/Filesystem.h"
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
		return !matchedExtension(path, extensions).empty();
	}

	std::string IoAlgorithm::matchedExtension(const std::string& path, const std::vector<std::string>& extensions)
	{
		const std::string name = Filesystem::Path(path).filename();
		const std::string lower = String::toLower(name);
		size_t best = 0;
		for (const auto& e : extensions)
		{
			const std::string suffix = "." + String::toLower(e);
			// Lengths are compared without the dot: for "vol.nii.gz" with "gz" and "nii.gz", best
			// ends at 6 in whichever order they come. The name must be longer than the suffix,
			// which also keeps the subtraction below from wrapping.
			if (!e.empty() && e.size() > best && lower.size() > suffix.size() &&
			    lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0)
				best = e.size();
		}
		// Cut from the name, not from its lower-case copy, so "A.NII" gives "NII".
		return best ? name.substr(name.size() - best) : std::string();
	}

	std::string IoAlgorithm::baseName(const std::string& path, const std::vector<std::string>& extensions)
	{
		const std::string name = Filesystem::Path(path).filename();
		const std::string ext = matchedExtension(path, extensions);
		// The extra 1 is the dot: "vol.nii.gz" has 10 characters, less 6 and 1 leaves "vol".
		return ext.empty() ? Filesystem::Path(path).baseName() : name.substr(0, name.size() - ext.size() - 1);
	}

	std::vector<std::string> IoAlgorithm::pixelFiles(const std::string& path, const std::string& header, const std::string& plain,
	                                                 const std::string& packed, std::optional<bool> compressed)
	{
		std::vector<std::string> files;
		if (!hasExtension(path, {header}))
			return files;
		// An unset value is unequal to both true and false, so both names are listed; a set one
		// leaves one.
		if (compressed != true)
			files.push_back(derivedPath(path, {header}, "", plain));
		if (compressed != false)
			files.push_back(derivedPath(path, {header}, "", packed));
		return files;
	}

	std::string IoAlgorithm::derivedPath(const std::string& path, const std::vector<std::string>& extensions, const std::string& suffix,
	                                     const std::optional<std::string>& extension)
	{
		const Filesystem::Path p(path);
		std::string own = matchedExtension(path, extensions);
		if (own.empty())
			own = p.extension();
		const std::string ext = extension.value_or(own);
		return (p.parentDirectory() / Filesystem::Path(baseName(path, extensions) + suffix + (ext.empty() ? "" : "." + ext))).str();
	}

	void IoAlgorithm::reportFailure(const std::string& category, const std::string& message)
	{
		m_status = Error;
		Log::log(Log::Error, category, message);
	}
} // namespace Quorvane
