#pragma once

#include "apps/qvhost/Host.h"
#include "host/files/Filesystem.h"
#include "host/files/Staging.h"
#include "host/imaging/DataList.h"
#include "host/imaging/io/IoAlgorithmRegistry.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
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
	/// files when it is planned, the files of the data before it is written, the frames before anything moves. A
	/// folder, a pipe, a device or a socket in a file's place is refused, and so is a path longer than the system
	/// takes and a header that could not name its data file so that it reads back (IoAlgorithm::companionProblem). A
	/// companion (the ".raw" of a ".mhd") replaces a file only when the header it is written with replaces the header
	/// that names that file.
	///
	/// An output that is a link to a file (through any chain of links) is written through it: its files are staged
	/// beside the file the link names and replace that file, its companions and parts land beside it, and the link
	/// stays. A companion that is a link of the user's own is written through it the same way, staged beside the file
	/// it names. A link is followed only as Staging::linkRefusal allows: another user's link in a folder others may
	/// change is refused, and a companion through another user's link always is.
	/// Messages name the output as the user gave it.
	///
	/// Files are written into a hidden staging folder beside each target (Staging::Area) and moved into place by
	/// commit() only when everything was written. Before moving anything, commit() checks that each writer wrote the
	/// file it was given or files named after it (frames, parts, companions) and nothing else, and that no two
	/// outputs produced the same file; then all files move as one step (Staging::moveIntoPlace): against other runs,
	/// under signals, keeping the modes of the user's own files they replace. Staging folders are removed when the plan goes,
	/// when the process is interrupted or terminated (SIGINT, SIGTERM, SIGHUP), and, for a process killed outright,
	/// by the next writer into the same folder.
	///
	/// What a command printed reaches standard output before anything moves: a failure to write it fails the command
	/// and moves nothing. Only the closing line that names the files written comes after the moves.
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

		/// Whether formats that can compress (MetaImage, NRRD, native data files) write compressed; said before the
		/// outputs are planned, since their companion files depend on it.
		void setCompress(bool compress) { m_compress = compress; }

		/// Plans an output: `option` names it in messages as the user gave it ("--out image=a.nii.gz"); `parts` are
		/// the names of parts it will be written as, when its data is written part by part ("image" of an item whose
		/// fields go to "x_image.nii.gz"), as far as they are known. Throws CommandError when the output cannot be
		/// written or shares a file with an output planned before, naming both options.
		void plan(const std::string& option, const std::string& path, Holds holds = Holds::Data,
		          const std::vector<std::string>& extensions = {}, const std::vector<std::string>& parts = {});

		/// Checks that the output can hold the data: a writer saves it, or each of its parts, in the format of the
		/// path. Returns the files it goes to (IoAlgorithmRegistry::outputFiles), named where they land. Throws
		/// CommandError.
		std::vector<OutputFile> checked(const std::string& path, const DataList& data) const;
		/// Refuses the planned output before `input` is read when its format cannot hold the image set the input's
		/// header says it holds (IoAlgorithmRegistry::headerSizes), as checked() refuses the data once read, so that an
		/// input the output cannot take is not read at all. Nothing where the header tells nothing. Throws CommandError.
		void refuseBeforeReading(const std::string& path, const std::string& input) const;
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

		/// Flushes what the command printed to standard output, then moves every staged file into place; returns the
		/// paths written, companion files and the one file per frame or part of some formats included, in the order
		/// planned, and tells the host of them. Throws CommandError, moving nothing, when standard output could not be
		/// written, a writer wrote other files than those of its output, two outputs produced the same file, or a
		/// companion would replace a file that the header it replaces does not name.
		std::vector<std::string> commit();

	private:
		struct Output
		{
			std::string option;
			std::string path;               ///< as the user gave it
			std::string target;             ///< where it lands: the path, or the file or folder that a link there names
			std::string folder;             ///< the folder it lands in
			std::optional<Staging::HeldFolder> held; ///< that folder, held from its check on
			std::unique_ptr<Staging::Area> staging; ///< its staging folder, once one was made
			std::vector<std::string> order; ///< the names of the files staged for it, in the order written
			/// Staging folders in other folders, by the folder resolved: for companions written through links there.
			std::vector<std::pair<std::string, std::unique_ptr<Staging::Area>>> elsewhere;
			/// The folders those land in, by the folder resolved, each held from the check of its link on.
			std::vector<std::pair<std::string, Staging::HeldFolder>> heldElsewhere;

			/// The file of that name where the output lands, named as the user named the output: the path itself for
			/// its own name, else in shownFolder().
			std::string shown(const std::string& name) const;
			/// The folder where the output lands, named as the user named it: the path's, or through a link the
			/// folder of what the link names.
			std::string shownFolder() const;
		};

		Output& planned(const std::string& path);
		const Output* find(const std::string& path) const;
		/// A new staging folder in the folder held. Throws CommandError, naming the output as `shown`.
		std::unique_ptr<Staging::Area> madeStaging(const Staging::HeldFolder& folder, const std::string& shown);
		/// The folder held where a companion of the output lands through a link (`file`, named `shown`): the one held
		/// since its check, or held from now on. Throws CommandError.
		const Staging::HeldFolder& heldFor(Output& output, const std::string& file, const std::string& shown);
		/// The staged file moved to where its move lands at `to` (a companion written through a link): into the
		/// output's staging folder in that folder (made when it has none), under the name there. Throws CommandError.
		Staging::Move restaged(Output& output, const Staging::Move& move, const std::string& to);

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
