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
	/// beside its target and moved into place by commit(). Abandoned staging folders are removed.
	class StagedWriter
	{
	public:
		explicit StagedWriter(Host& host);
		~StagedWriter();
		StagedWriter(const StagedWriter&) = delete;
		StagedWriter& operator=(const StagedWriter&) = delete;

		/// Checks that the data can be written to the path (a writer exists, the folder exists) without writing.
		void check(const std::string& path, const DataList& data) const;
		/// Writes the data into the staging folder of the path. Throws CommandError.
		void stage(const std::string& path, const DataList& data);
		/// A path in a new staging folder beside the target, for writers outside qvhost (the plug-in's sequence
		/// runner); whatever is written there moves into place with commit(). Throws CommandError.
		std::string stagedPath(const std::string& path);
		/// Moves every staged file into place; the paths they now have, in staging order.
		std::vector<std::string> commit();

	private:
		/// The folder the path writes into; throws CommandError unless the path names a file in an existing folder.
		static std::string targetFolder(const std::string& path);

		struct Staged
		{
			std::string folder; ///< staging folder beside the target
			std::string targetFolder;
		};

		Host& m_host;
		std::vector<Staged> m_staged;
	};

	/// "a KeypointSet and an image set", for messages.
	std::string describeData(const DataList& data);
} // namespace Quorvane::QvHost
