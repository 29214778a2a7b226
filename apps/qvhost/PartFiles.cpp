/*
 * Splits one compound object into a file per child when no writer takes it whole. The child's
 * name, cleaned for use in a file name, and an extension chosen for that child alone form each
 * path. Nothing is written here: the caller gets paths paired with data, or a CommandError before
 * any pair is returned.
 */
#include "apps/qvhost/PartFiles.h"

#include "apps/qvhost/Host.h"
#include "host/core/StringUtils.h"
#include "host/imaging/Data.h"
#include "host/imaging/io/IoAlgorithmRegistry.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace fs = std::filesystem;

namespace Quorvane::QvHost
{
	namespace
	{
		std::string fileNamePart(const std::string& name)
		{
			std::string out = name;
			// The cast matters: std::isalnum is undefined for a negative char, which bytes beyond
			// ASCII can be.
			for (char& c : out)
				if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.')
					c = '_';
			return out;
		}

		/// The extension (without the dot) a part is written with: the target's, whole, when a writer saves the part
		/// so, else the part's own format.
		std::string partExtension(const DataList& part, const std::string& target, const std::string& partName)
		{
			const auto& registry = IoAlgorithmRegistry::instance();
			if (!registry.compatibleSavers(target, part).empty())
				return registry.extensionOf(target);
			const std::vector<std::string> extensions = registry.saveExtensions(part);
			if (extensions.empty())
				throw CommandError("no writer saves the part '" + partName + "' (" + part.get(0)->describe() + ")");
			// With "qvx" and "json" on offer this gives "json", whatever their order.
			const auto own = std::find_if(extensions.begin(), extensions.end(), [](const std::string& e) { return String::toLower(e) != "qvx"; });
			return own != extensions.end() ? *own : extensions.front();
		}
	} // namespace

	std::vector<PartFile> partFiles(const DataList& data, const std::string& path)
	{
		const auto* compound = data.size() == 1 ? dynamic_cast<const CompoundData*>(data.get(0)) : nullptr;
		// A path without an extension also gives an empty result.
		if (!compound || !IoAlgorithmRegistry::instance().compatibleSavers(path, data).empty() || !fs::path(path).has_extension())
			return {};
		std::vector<PartFile> files;
		const DataList parts = compound->children();
		for (int i = 0; i < parts.size(); ++i)
		{
			Data* part = parts.get(i);
			if (!part)
				continue;
			// Null children still count in the position: an unnamed part after one null child is
			// named "1".
			const std::string name = part->name().empty() ? std::to_string(i) : part->name();
			const DataList single(part);
			const std::string file =
			    IoAlgorithmRegistry::instance().derivedPath(path, "_" + fileNamePart(name), partExtension(single, path, name));
			// Different names can meet here once cleaned: "a b" and "a_b" both give "a_b".
			for (const PartFile& f : files)
				if (f.path == file)
					throw CommandError("two parts of " + data.get(0)->describe() + " would both be written to '" + file + "'");
			files.push_back({file, single});
		}
		// Throwing keeps an empty result from also meaning a compound without usable children.
		if (files.empty())
			throw CommandError(data.get(0)->describe() + " has no parts to write to '" + path + "'");
		return files;
	}
} // namespace Quorvane::QvHost
