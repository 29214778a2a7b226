#include "apps/qvhost/DataFiles.h"

#include "host/core/Filesystem.h"
#include "host/imaging/algorithms/Algorithm.h"
#include "host/imaging/io/IoAlgorithmRegistry.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <stdlib.h>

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
		std::error_code ec;
		for (const Staged& s : m_staged)
			fs::remove_all(s.folder, ec);
	}

	std::string StagedWriter::targetFolder(const std::string& path)
	{
		const fs::path target(path);
		if (target.filename().empty())
			throw CommandError("cannot write '" + path + "': not a file name");
		std::error_code ec;
		const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
		if (!fs::is_directory(folder, ec))
			throw CommandError("cannot write '" + path + "': the folder '" + folder.string() + "' does not exist");
		return folder.string();
	}

	void StagedWriter::check(const std::string& path, const DataList& data) const
	{
		targetFolder(path);
		std::error_code ec;
		if (fs::is_directory(fs::path(path), ec))
			throw CommandError("cannot write '" + path + "': it is a folder");
		if (IoAlgorithmRegistry::instance().compatibleSavers(path, data).empty())
			throw CommandError("no writer saves " + describeData(data) + " as " + extensionOf(path) + " ('" + path + "')");
	}

	std::string StagedWriter::stagedPath(const std::string& path)
	{
		const fs::path target(path);
		const fs::path folder(targetFolder(path));
		std::string pattern = (folder / ".qvhost-XXXXXX").string();
		if (!::mkdtemp(pattern.data()))
			throw CommandError("cannot write '" + path + "': cannot create a staging folder in '" + folder.string() + "'");
		m_staged.push_back({pattern, folder.string()});
		return (fs::path(pattern) / target.filename()).string();
	}

	void StagedWriter::stage(const std::string& path, const DataList& data)
	{
		check(path, data);
		const std::string staged = stagedPath(path);
		m_host.markLog();
		auto io = IoAlgorithmRegistry::instance().createSaver(staged, data);
		if (!io)
			throw CommandError("no writer saves " + describeData(data) + " as " + extensionOf(path));
		io->compute();
		if (io->status() != Algorithm::Success && io->status() != Algorithm::Unknown)
			throw CommandError(withReason("cannot write '" + path + "'", m_host.lastError()));
	}

	std::vector<std::string> StagedWriter::commit()
	{
		std::vector<std::string> moved;
		for (const Staged& s : m_staged)
		{
			std::error_code ec;
			std::vector<fs::path> files;
			for (fs::directory_iterator it(s.folder, ec), end; !ec && it != end; it.increment(ec))
				files.push_back(it->path());
			if (ec)
				throw CommandError("cannot read the staging folder '" + s.folder + "': " + ec.message());
			std::sort(files.begin(), files.end());
			for (const fs::path& file : files)
			{
				const fs::path destination = fs::path(s.targetFolder) / file.filename();
				std::string reason;
				if (!Filesystem::replaceByRename(file.string(), destination.string(), &reason))
					throw CommandError(reason);
				moved.push_back(destination.string());
			}
		}
		return moved;
	}
} // namespace Quorvane::QvHost
