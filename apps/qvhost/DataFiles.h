#pragma once

#include "apps/qvhost/Host.h"
#include "host/imaging/DataList.h"

#include <string>
#include <vector>

namespace Quorvane::QvHost
{
	/// Loads a data file or a DICOM folder as the host's registry opens it (IoAlgorithmRegistry::load), the one way
	/// every command and the plug-in's runners read their inputs. Throws CommandError.
	OwningDataList loadDataFile(Host& host, const std::string& path);

	/// Writes data files so that nothing appears unless every file could be written: each file (with any
	/// companion file its format writes, such as the ".raw" of a ".mhd") is written into a hidden staging folder
	/// beside its target, ".qvhost-<pid>-XXXXXX", and moved into place by commit(). Staging folders are removed
	/// when the writer goes, when the process is interrupted or terminated (SIGINT, SIGTERM, SIGHUP), and, for a
	/// process killed outright, by the next writer into the same folder once their process no longer exists.
	class StagedWriter
	{
	public:
		explicit StagedWriter(Host& host);
		~StagedWriter();
		StagedWriter(const StagedWriter&) = delete;
		StagedWriter& operator=(const StagedWriter&) = delete;

		/// Whether formats that can compress (MetaImage, NRRD, native data files) write compressed.
		void setCompress(bool compress) { m_compress = compress; }

		/// Checks, before any work, that a file can be written at the path: it names a file (not a folder) in an
		/// existing writable folder, and, unless `extensions` lists the path's own (results files written by
		/// qvhost), some writer takes its extension. Throws CommandError.
		static void checkTarget(const std::string& path, const std::vector<std::string>& extensions = {});
		/// Checks that the data can be written to the path (a writer exists, the folder exists) without writing.
		void check(const std::string& path, const DataList& data) const;
		/// Writes the data into the staging folder of the path. Throws CommandError.
		void stage(const std::string& path, const DataList& data);
		/// Writes the text as the file's content into the staging folder of the path. Throws CommandError.
		void stageText(const std::string& path, const std::string& text);
		/// A path in a new staging folder beside the target, for writers outside qvhost (the plug-in's sequence
		/// runner); whatever is written there moves into place with commit(). Throws CommandError.
		std::string stagedPath(const std::string& path);
		/// The files staged for the path, named beside it as it was given, in name order.
		std::vector<std::string> stagedFiles(const std::string& path) const;
		/// Moves every staged file into place; returns the paths written, companion files and the one file per
		/// frame of some formats included, in the order staged.
		std::vector<std::string> commit();
		/// Whether anything was staged.
		bool empty() const { return m_staged.empty(); }

	private:
		/// The folder the path writes into; throws CommandError unless the path names a file (or, when allowed, an
		/// empty folder to replace) in an existing writable folder.
		static std::string targetFolder(const std::string& path, bool emptyFolderOk = false);

		struct Staged
		{
			std::string folder; ///< staging folder beside the target
			std::string targetFolder;
			std::string target; ///< the path as the user gave it
		};

		Host& m_host;
		std::vector<Staged> m_staged;
		bool m_compress = false;
	};

	/// "a KeypointSet and an image set", for messages.
	std::string describeData(const DataList& data);
} // namespace Quorvane::QvHost
