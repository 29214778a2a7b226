#include "ml/io/Open.h"

#include "host/files/Filesystem.h"
#include "host/core/Log.h"
#include "host/core/StringUtils.h"
#include "host/imaging/io/Dicom.h"
#include "host/imaging/io/IoAlgorithmRegistry.h"
#include "ml/support/Exceptions.h"

#include <fmt/core.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace Quorvane::ML
{
	const char* const DicomFileIoAlgorithmId = "DICOM.DicomIOAlgorithmFile";
	const char* const DicomFolderIoAlgorithmId = "DICOM.DicomIOAlgorithmFolder";
	const char* const CustomTypeIoAlgorithmId = "CustomType";

	namespace
	{
		const char* const kOpenCategory = "ML.open";
		/// File lists naming file lists: deeper than this is taken for a mistake, not a layout.
		constexpr size_t kMaxFileListNesting = 16;
		/// The file lists being opened, outermost first, as canonical paths: a list met again is a cycle.
		using FileListChain = std::vector<std::string>;
	} // namespace

	static OwningDataList openListIn(const std::string& path, FileListChain& chain);

	OwningDataList open(const std::string& ioAlgorithm, const std::string& path)
	{
		std::unique_ptr<IoAlgorithm> algorithm = IoAlgorithmRegistry::instance().create(ioAlgorithm);
		if (!algorithm)
			throw IOError(fmt::format("Could not load '{}': Unsupported file type", path));
		algorithm->setLocation(path);
		Log::ErrorTrail trail;
		algorithm->compute();
		// The reader's own message says why (a file cut short, a header out of range).
		if (algorithm->status() != Algorithm::Success)
			throw IOError(fmt::format("Could not load '{}' as '{}' (Error: {}){}", path, ioAlgorithm, static_cast<int>(algorithm->status()),
			                          trail.cause()));
		return algorithm->takeOutput();
	}

	static OwningDataList openIn(const std::string& path, FileListChain& chain)
	{
		const Filesystem::Path location(path);
		if (!location.exists())
			throw FileNotFoundError(fmt::format("Could not open file: {}", path));

		const std::vector<std::string> ids = IoAlgorithmRegistry::instance().compatibleIoDescriptors(path);
		if (ids.empty())
		{
			QV_LOG_ERROR(kOpenCategory, "No compatible IO algorithm found for file extension {}", location.extension());
			return {};
		}
		if (ids.size() > 1)
		{
			QV_LOG_WARN(kOpenCategory, "Found following IO algorithms compatible with file extension {}:", location.extension());
			QV_LOG_WARN(kOpenCategory, "[{}]", String::join(ids, ", "));
			QV_LOG_WARN(kOpenCategory, "Using first one in the list.");
		}
		if (!ids.front().empty())
			return open(ids.front(), path);

		// The host leaves these kinds to the caller.
		const std::string extension = String::toLower(location.extension());
		if (extension == "list")
			return openListIn(path, chain);
		if (extension == "dcm")
			return open(DicomFileIoAlgorithmId, path);
		if (extension == "iws")
			throw IOError("Cannot open a Workspace");
		if (extension == "zip")
			throw IOError("Cannot open a Zip file");
		if (location.isFile() && String::toUpper(location.baseName()) == "DICOMDIR")
			throw IOError("Cannot open a DICOMDIR");
		if (location.isDirectory())
		{
			// A folder is read as every other road reads it (its DICOM files by extension or signature, grouped by
			// series); the reader names what the folder holds when it holds no DICOM image.
			if (!IoAlgorithmRegistry::instance().create(DicomFolderIoAlgorithmId))
				throw IOError("Cannot open a folder containing Dicom Files. Dicom Plugin is probably missing.");
			// A folder that fails to read is an error like any other file, never an empty success.
			return open(DicomFolderIoAlgorithmId, path);
		}
		if (location.isFile() && Dicom::hasSignature(path))
			return open(DicomFileIoAlgorithmId, path);
		return open(CustomTypeIoAlgorithmId, path);
	}

	OwningDataList open(const std::string& path)
	{
		FileListChain chain;
		return openIn(path, chain);
	}

	static OwningDataList openListIn(const std::string& path, FileListChain& chain)
	{
		std::error_code ec;
		const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ec);
		const std::string key = ec ? path : canonical.string();
		if (auto met = std::find(chain.begin(), chain.end(), key); met != chain.end())
		{
			std::string cycle;
			for (; met != chain.end(); ++met)
				cycle += *met + " -> ";
			throw IOError(fmt::format("The file list '{}' leads back to itself: {}", path, cycle + key));
		}
		if (chain.size() >= kMaxFileListNesting)
			throw IOError(
			    fmt::format("The file list '{}' is nested more than {} file lists deep, in '{}'", path, kMaxFileListNesting, chain.front()));

		std::ifstream in;
		std::string why;
		if (!Filesystem::File(path).openForReading(in, &why))
			throw FileNotFoundError(fmt::format("Could not open file: {}", path) + (Filesystem::Path(path).exists() ? ": " + why : ""));
		const Filesystem::Path folder = Filesystem::Path(path).parentDirectory();
		std::vector<std::string> files;
		for (std::string line; std::getline(in, line);)
		{
			if (line.empty())
				continue;
			// Entries name files beside the list, wherever the process runs.
			const std::string file = (folder / Filesystem::Path(line)).str();
			// A folder opens as a DICOM series; anything else must be a file that opens without waiting.
			std::ifstream probe;
			if (!Filesystem::Path(file).isDirectory() && !Filesystem::File(file).openForReading(probe, &why))
				throw FileNotFoundError(fmt::format("Could not open file '{}'", line) + (Filesystem::Path(file).exists() ? ": " + why : ""));
			files.push_back(file);
		}
		chain.push_back(key);
		OwningDataList data;
		for (const std::string& file : files)
			data.add(openIn(file, chain));
		chain.pop_back();
		return data;
	}

	OwningDataList openFileList(const std::string& path)
	{
		FileListChain chain;
		return openListIn(path, chain);
	}
} // namespace Quorvane::ML
