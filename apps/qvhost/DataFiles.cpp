#include "apps/qvhost/DataFiles.h"

#include "host/core/Filesystem.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/Algorithm.h"
#include "host/imaging/io/IoAlgorithmRegistry.h"

#include "apps/qvhost/Staging.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <unistd.h>

namespace fs = std::filesystem;

namespace Quorvane::QvHost
{
	namespace
	{
		std::string extensionOf(const std::string& path)
		{
			const std::string ext = IoAlgorithmRegistry::instance().extensionOf(path);
			return ext.empty() ? "(none)" : "." + ext;
		}

		std::string withReason(std::string message, const std::string& reason)
		{
			return reason.empty() ? message : message + ": " + reason;
		}
	} // namespace

	OwningDataList loadDataFile(Host& host, const std::string& path)
	{
		std::error_code ec;
		if (!fs::exists(path, ec))
			throw CommandError("cannot read '" + path + "': no such file");
		const auto& registry = IoAlgorithmRegistry::instance();
		if (registry.loadersFor(path).empty())
			throw CommandError("no reader for '" + path + "' (extension " + extensionOf(path) + ")");
		host.markLog();
		if (std::optional<OwningDataList> data = registry.load(path))
			return std::move(*data);
		throw CommandError(withReason("cannot read '" + path + "'", host.lastError()));
	}

	std::string describeData(const DataList& data)
	{
		if (data.empty())
			return "no data";
		std::string text;
		for (int i = 0; i < data.size(); ++i)
		{
			if (i > 0)
				text += i + 1 == data.size() ? " and " : ", ";
			text += data.get(i) ? data.get(i)->describe() : std::string("nothing");
		}
		return text;
	}

	StagedWriter::StagedWriter(Host& host)
	    : m_host(host)
	{
	}

	StagedWriter::~StagedWriter()
	{
		for (const Staged& s : m_staged)
			Staging::remove(s.folder);
	}

	std::string StagedWriter::targetFolder(const std::string& path, bool emptyFolderOk)
	{
		const fs::path target(path);
		std::error_code ec;
		if (fs::is_directory(target, ec) && !(emptyFolderOk && fs::is_empty(target, ec)))
			throw CommandError("cannot write '" + path + "': it is a folder");
		if (target.filename().empty() || target.filename() == "." || target.filename() == "..")
			throw CommandError("cannot write '" + path + "': not a file name");
		// A link that leads nowhere (or to itself) cannot be replaced by what is written.
		if (fs::is_symlink(fs::symlink_status(target, ec)) && !fs::exists(fs::status(target, ec)))
			throw CommandError("cannot write '" + path + "': it is a link that leads to nothing that exists");
		const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
		if (!fs::is_directory(folder, ec))
			throw CommandError("cannot write '" + path + "': the folder '" + folder.string() + "' does not exist");
		if (::access(folder.c_str(), W_OK | X_OK) != 0)
			throw CommandError("cannot write '" + path + "': the folder '" + folder.string() + "' is not writable");
		return folder.string();
	}

	void StagedWriter::checkTarget(const std::string& path, const std::vector<std::string>& extensions)
	{
		targetFolder(path);
		if (IoAlgorithm::hasExtension(path, extensions))
			return;
		if (!IoAlgorithmRegistry::instance().savesExtension(path))
			throw CommandError("no writer saves files with the extension " + extensionOf(path) + " ('" + path + "')");
	}

	void StagedWriter::check(const std::string& path, const DataList& data) const
	{
		targetFolder(path);
		const auto& registry = IoAlgorithmRegistry::instance();
		if (!registry.compatibleSavers(path, data).empty())
			return;
		std::string others;
		for (const std::string& e : registry.saveExtensions(data))
			others += (others.empty() ? "; it can be written as ." : ", .") + e;
		throw CommandError("no writer saves " + describeData(data) + " as " + extensionOf(path) + " ('" + path + "')" + others);
	}

	std::string StagedWriter::stagedPath(const std::string& path)
	{
		const fs::path target(path);
		// What a command writes here may be a folder of its own (run-pipeline's items), which takes an empty one's place.
		const std::string folder = targetFolder(path, true);
		const std::string staging = Staging::create(folder);
		if (staging.empty())
			throw CommandError("cannot write '" + path + "': cannot create a staging folder in '" + folder + "': " + std::strerror(errno));
		m_staged.push_back({staging, folder, path});
		return (fs::path(staging) / target.filename()).string();
	}

	void StagedWriter::stage(const std::string& path, const DataList& data)
	{
		check(path, data);
		const std::string staged = stagedPath(path);
		m_host.markLog();
		auto io = IoAlgorithmRegistry::instance().createSaver(staged, data);
		if (!io)
			throw CommandError("no writer saves " + describeData(data) + " as " + extensionOf(path));
		if (m_compress)
			IoAlgorithmRegistry::requestCompression(*io, path);
		io->compute();
		if (io->status() != Algorithm::Success && io->status() != Algorithm::Unknown)
			throw CommandError(withReason("cannot write '" + path + "'", m_host.lastError()));
	}

	void StagedWriter::stageText(const std::string& path, const std::string& text)
	{
		const std::string staged = stagedPath(path);
		std::ofstream out(staged, std::ios::binary);
		out << text;
		out.close();
		if (!out)
			throw CommandError("cannot write '" + path + "': " + std::strerror(errno));
	}

	std::vector<std::string> StagedWriter::stagedFiles(const std::string& path) const
	{
		std::vector<std::string> names;
		for (const Staged& s : m_staged)
		{
			if (s.target != path)
				continue;
			std::error_code ec;
			for (fs::directory_iterator it(s.folder, ec), end; !ec && it != end; it.increment(ec))
				names.push_back((fs::path(path).parent_path() / it->path().filename()).string());
		}
		std::sort(names.begin(), names.end());
		return names;
	}

	std::vector<std::string> StagedWriter::commit()
	{
		std::vector<std::string> written;
		for (const Staged& s : m_staged)
		{
			std::error_code ec;
			std::vector<fs::path> files;
			for (fs::directory_iterator it(s.folder, ec), end; !ec && it != end; it.increment(ec))
				files.push_back(it->path());
			if (ec)
				throw CommandError("cannot read the staging folder '" + s.folder + "': " + ec.message());
			std::sort(files.begin(), files.end());
			// The path as given names the main file; companion files (".raw", one file per frame) sit beside it.
			const fs::path given = fs::path(s.target).parent_path();
			for (const fs::path& file : files)
			{
				const fs::path destination = fs::path(s.targetFolder) / file.filename();
				std::error_code statusError;
				if (fs::is_directory(destination, statusError) && !fs::is_directory(file, statusError))
					throw CommandError("cannot write '" + (given / file.filename()).string() + "': it is a folder");
				std::string reason;
				if (!Filesystem::replaceByRename(file.string(), destination.string(), &reason))
					throw CommandError("cannot write '" + (given / file.filename()).string() + "': " + reason);
				written.push_back((given / file.filename()).string());
			}
		}
		return written;
	}
} // namespace Quorvane::QvHost
