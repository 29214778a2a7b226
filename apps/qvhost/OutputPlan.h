#pragma once

#include "apps/qvhost/Host.h"
#include "host/core/Filesystem.h"
#include "host/imaging/DataList.h"
#include "host/imaging/io/IoAlgorithmRegistry.h"

#include <memory>
#include <string>
#include <vector>

namespace Quorvane::QvHost
{
	/// Every file a command writes, planned before its work and kept while it writes: the one place that decides
	/// where outputs land. Each output is planned with the option that named it; a plan refuses, before any work,
	/// an output it cannot write (no such folder, a folder in its place, no writer for its extension) and two outputs
	/// that would share a file, companion files (the ".raw" of a ".mhd") and the files named after an output for its
	/// parts included.
	///
	/// Every file an output will give is checked as soon as it is known: the path, its companions and its parts'
	/// files when it is planned, the files of the data before it is written, the frames before anything moves.
	///
	/// Files are written into a hidden staging folder beside each target (Staging::create) and moved into place by
	/// commit() only when everything was written. Before moving anything, commit() checks that each writer wrote the
	/// file it was given or files named after it (frames, parts, companions) and nothing else, and that no two
	/// outputs produced the same file; then all files move as one step (Staging::moveIntoPlace): against other runs,
	/// under signals, keeping the modes of the files they replace. Staging folders are removed when the plan goes,
	/// when the process is interrupted or terminated (SIGINT, SIGTERM, SIGHUP), and, for a process killed outright,
	/// by the next writer into the same folder.
	class OutputPlan
	{
	public:
		/// What an output holds, which decides the names it may have.
		enum class Holds
		{
			Data,    ///< data the host's writers write: some writer takes the extension, or it is one of `extensions`
			OwnFile, ///< a file the command writes itself in a format of its own: the extension is one of `extensions`
			Folder,  ///< a folder of files: it must not exist, or be empty (or a link to an empty folder, which takes them)
		};

		explicit OutputPlan(Host& host);
		~OutputPlan();
		OutputPlan(const OutputPlan&) = delete;
		OutputPlan& operator=(const OutputPlan&) = delete;

		/// Whether formats that can compress (MetaImage, NRRD, native data files) write compressed.
		void setCompress(bool compress) { m_compress = compress; }

		/// Plans an output: `option` names it in messages as the user gave it ("--out image=a.nii.gz"); `parts` are
		/// the names of parts it will be written as, when its data is written part by part ("image" of an item whose
		/// fields go to "x_image.nii.gz"), as far as they are known. Throws CommandError when the output cannot be
		/// written or shares a file with an output planned before, naming both options.
		void plan(const std::string& option, const std::string& path, Holds holds = Holds::Data,
		          const std::vector<std::string>& extensions = {}, const std::vector<std::string>& parts = {});

		/// Checks that the output can hold the data: a writer saves it, or each of its parts, in the format of the
		/// path. Returns the files it goes to (IoAlgorithmRegistry::outputFiles). Throws CommandError.
		std::vector<OutputFile> checked(const std::string& path, const DataList& data) const;
		/// Writes the data to the planned output (part by part when its format cannot hold it whole) into its staging
		/// folder; returns the files it goes to, named beside the path as given. Throws CommandError.
		std::vector<std::string> stage(const std::string& path, const DataList& data);
		/// Writes the text as the content of the planned output. Throws CommandError.
		void stageText(const std::string& path, const std::string& text);
		/// Where the planned output is written, for writers outside qvhost (the plug-in's runners): a path in a new
		/// staging folder beside it. Throws CommandError.
		std::string stagedPath(const std::string& path);
		/// The files staged for the planned output, named beside it as it was given, in name order.
		std::vector<std::string> stagedFiles(const std::string& path) const;

		/// The text with the staging places of the outputs named as the user named the outputs: what writers in the
		/// staging folders report is said of the files the user gave.
		std::string unstaged(std::string text) const;

		/// Moves every staged file into place; returns the paths written, companion files and the one file per frame
		/// or part of some formats included, in the order planned. Throws CommandError, moving nothing, when a writer
		/// wrote other files than those of its output or two outputs produced the same file.
		std::vector<std::string> commit();
		/// Whether anything was staged.
		bool empty() const;

	private:
		struct Output
		{
			std::string option;
			std::string path;               ///< as the user gave it
			std::string target;             ///< where it lands: the path, or the folder that a link given as a folder names
			std::string folder;             ///< the folder it lands in
			std::string staging;            ///< its staging folder, once one was made
			std::vector<std::string> order; ///< the names of the files staged for it, in the order written
		};

		Output& planned(const std::string& path);
		const Output* find(const std::string& path) const;

		Host& m_host;
		std::vector<Output> m_outputs;
		/// Every file an output claims (its path, its companions, its parts' files), by where it lands, with the
		/// output and what the file is to it ("" for the path itself).
		struct Claim
		{
			std::string file;
			size_t output;
			std::string role;
			std::string shown; ///< the file as named from the output's path
		};
		std::vector<Claim> m_claims;
		bool m_compress = false;
		/// What is written into the staging folders is flushed at once by the moves into place, not file by file.
		std::vector<std::unique_ptr<Filesystem::FlushedByCaller>> m_flushedByMoves;
	};
} // namespace Quorvane::QvHost
