#include "apps/qvhost/OutputPlan.h"

#include "apps/qvhost/DataFiles.h"
#include "host/files/Staging.h"
#include "host/files/TargetChecks.h"
#include "host/core/StringUtils.h"
#include "host/imaging/algorithms/Algorithm.h"
#include "host/imaging/io/IoAlgorithmRegistry.h"

#include <fmt/core.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Quorvane::QvHost
{
	namespace
	{
		/// The folder resolved (links, "." and ".."), so that two spellings of one folder compare equal.
		fs::path resolvedFolder(const fs::path& folder)
		{
			std::error_code ec;
			fs::path resolved = fs::weakly_canonical(fs::absolute(folder, ec), ec);
			return ec ? fs::absolute(folder).lexically_normal() : resolved;
		}

		/// Where a file lands: its folder resolved, then its name.
		std::string landing(const fs::path& path)
		{
			return (resolvedFolder(path.has_parent_path() ? path.parent_path() : fs::path(".")) / path.filename()).string();
		}

		std::string withoutTrailingSlash(std::string path)
		{
			while (path.size() > 1 && path.back() == '/')
				path.pop_back();
			return path;
		}

		/// Whether two landings name one file, or one lies inside the other (a file in an output folder).
		bool overlap(const std::string& a, const std::string& b)
		{
			auto inside = [](const std::string& inner, const std::string& outer)
			{ return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/'; };
			return a == b || inside(a, b) || inside(b, a);
		}

		/// The folder that the output given as `path` writes into, where it lands at `target` (the path, or what a link
		/// there names); throws CommandError unless that is a file (or, when allowed, an empty folder to replace) in an
		/// existing writable folder.
		std::string targetFolder(const std::string& path, const std::string& target, bool emptyFolderOk = false)
		{
			const fs::path given(path);
			std::error_code ec;
			if (fs::is_directory(given, ec) && !(emptyFolderOk && fs::is_empty(given, ec)))
				throw CommandError("cannot write '" + path + "': it is a folder");
			if (given.filename().empty() || given.filename() == "." || given.filename() == "..")
				throw CommandError("cannot write '" + path + "': not a file name");
			const fs::path landing(target);
			const fs::path folder = landing.has_parent_path() ? landing.parent_path() : fs::path(".");
			if (!fs::is_directory(folder, ec))
				throw CommandError("cannot write '" + path + "': the folder '" + folder.string() + "' does not exist");
			if (::access(folder.c_str(), W_OK | X_OK) != 0)
				throw CommandError("cannot write '" + path + "': the folder '" + folder.string() + "' is not writable");
			return folder.string();
		}

		/// The folder, held from now until the moves (Staging::HeldFolder), and checked again as held; throws
		/// CommandError, naming the output as `shown`.
		Staging::HeldFolder holdFolder(const std::string& folder, const std::string& shown)
		{
			std::string why;
			std::optional<Staging::HeldFolder> held = Staging::HeldFolder::open(folder, &why);
			if (!held)
				throw CommandError("cannot write '" + shown + "': " + why);
			if (::faccessat(held->fd(), ".", W_OK | X_OK, 0) != 0)
				throw CommandError("cannot write '" + shown + "': the folder '" + folder + "' is not writable");
			return std::move(*held);
		}

		/// Throws CommandError, naming the output as `shown`, when the folder held for it is no longer where its path
		/// leads: whatever the name leads to now is neither checked nor written.
		void refuseMoved(const Staging::HeldFolder& held, const std::string& shown)
		{
			if (const std::optional<std::string> why = held.moved())
				throw CommandError("cannot write '" + shown + "': " + *why + "; nothing was replaced");
		}

		/// The folder a file lands in.
		std::string folderOf(const std::string& file)
		{
			const fs::path path(file);
			return path.has_parent_path() ? path.parent_path().string() : std::string(".");
		}

		/// Where a file written at the path lands: the path, or, through a link, the file the link names (its folder
		/// resolved, so that the name shows where it is).
		std::string landedFile(const std::string& path)
		{
			const std::string target = Staging::fileTarget(path);
			return target == path ? path : landing(target);
		}

		/// Throws CommandError when the file cannot be replaced by what is written (a folder, a pipe or a device in its
		/// place).
		void refuseUnwritable(const std::string& file, const std::string& shown)
		{
			if (const std::optional<std::string> why = Staging::refusal(file, false))
				throw CommandError("cannot write '" + shown + "': " + *why);
		}

		/// Throws CommandError when the path of a file to be written, as it is used, is longer than the system takes.
		void refuseTooLong(const std::string& file, const std::string& shown)
		{
			if (file.size() >= PATH_MAX)
				throw CommandError(fmt::format("cannot write '{}': its path is {} characters long, and the system takes at most {}", shown,
				                               file.size(), PATH_MAX - 1));
		}

		/// Where a file written at the path lands (landedFile), a link there written through as an output is; throws
		/// CommandError, naming the file as `shown`, when a link of its chain is not followed (Staging::linkRefusal: a
		/// derived file, one named after an output, only through the user's own link) or it leads to nothing that
		/// exists.
		std::string followed(const std::string& file, const std::string& shown, Staging::Naming naming = Staging::Naming::Derived)
		{
			if (const std::optional<std::string> why = Staging::linkRefusal(file, naming))
				throw CommandError("cannot write '" + shown + "': " + *why);
			const std::string target = landedFile(file);
			std::error_code ec;
			// A link that leads nowhere (or round in a circle) is refused, as cp refuses to write through it: what it
			// names may be a folder not mounted now, or a name mistyped.
			if (fs::is_symlink(fs::symlink_status(file, ec)) && !fs::exists(fs::status(file, ec)))
				throw CommandError("cannot write '" + shown + "': it is a link that leads to nothing that exists");
			return target;
		}

		/// Whether the header names the file as its data file (a MetaImage's ElementDataFile, a detached NRRD header's
		/// "data file"). Only the header's text is read, as much as a MetaImage reader takes.
		bool namesDataFile(const std::string& header, const std::string& file)
		{
			std::error_code ec;
			if (!fs::is_regular_file(header, ec))
				return false;
			std::ifstream in(header, std::ios::binary);
			std::string text(size_t(std::min<uintmax_t>(fs::file_size(header, ec), uintmax_t(1) << 20)), '\0');
			in.read(text.data(), std::streamsize(text.size()));
			text.resize(size_t(in.gcount()));
			for (const std::string& raw : String::split(text, "\n"))
			{
				const std::string line = String::trim(raw);
				std::string named;
				const size_t eq = line.find('=');
				if (eq != std::string::npos && String::toLower(String::trim(line.substr(0, eq))) == "elementdatafile")
					named = String::trim(line.substr(eq + 1));
				else if ((String::startsWith(line, "data file:") || String::startsWith(line, "datafile:")) &&
				         line[line.find(':') + 1] != '=') // "data file:=" starts a key/value pair, not the field
					named = String::trim(line.substr(line.find(':') + 1));
				else
					continue;
				// Named from the header's folder, unless absolute.
				const fs::path path = fs::path(named).is_absolute() ? fs::path(named) : fs::path(header).parent_path() / named;
				return !named.empty() && landing(path) == landing(file);
			}
			return false;
		}

		/// Throws CommandError when the companion that the header at `header` is written with would replace a file that
		/// the header there now does not name: the pixels of another header (the ".mhd" of an ".nhdr"'s ".raw", or any
		/// header beside it that names it), or a file of the user's own. Names the files as `shownHeader` and
		/// `shownCompanion`; what is no file (a folder in its place) is refused elsewhere.
		void refuseForeignCompanion(const std::string& header, const std::string& companion, const std::string& shownHeader,
		                            const std::string& shownCompanion)
		{
			std::error_code ec;
			const fs::file_status status = fs::symlink_status(companion, ec);
			if (!fs::exists(status) || fs::is_directory(status) || namesDataFile(header, companion))
				return;
			// A header this user may not read may name it all the same: that cannot be told, and is said.
			struct stat info;
			const bool unreadable = ::stat(header.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
			                        Staging::Descriptor(::open(header.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == EACCES;
			if (unreadable)
				throw CommandError("cannot write '" + shownHeader + "': its pixels would go to '" + shownCompanion + "', and the header '" +
				                   shownHeader + "', a file of user " + Staging::userName(info.st_uid) +
				                   ", cannot be read by this user, so whether it names '" + shownCompanion +
				                   "' is unknown; nothing was replaced");
			// The header that keeps its pixels there, among the headers beside it, in name order.
			const auto& registry = IoAlgorithmRegistry::instance();
			const fs::path folder = fs::path(companion).has_parent_path() ? fs::path(companion).parent_path() : fs::path(".");
			std::vector<std::string> headers;
			for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
				if (!registry.companionFiles(it->path().string()).empty() && landing(it->path()) != landing(header))
					headers.push_back(it->path().filename().string());
			std::sort(headers.begin(), headers.end());
			const auto holder = std::find_if(headers.begin(), headers.end(),
			                                 [&](const std::string& name) { return namesDataFile((folder / name).string(), companion); });
			const fs::path shownFolder = fs::path(shownCompanion).parent_path();
			throw CommandError("cannot write '" + shownHeader + "': its pixels would go to '" + shownCompanion + "', which " +
			                   (holder == headers.end()
			                        ? "is a file of its own (no '" + (shownFolder / fs::path(header).filename()).string() + "' names it)"
			                        : "holds the pixels of '" + (shownFolder / *holder).string() + "'"));
		}

		std::vector<OutputFile> outputFilesOf(const std::string& path, const DataList& data)
		{
			try
			{
				return IoAlgorithmRegistry::instance().outputFiles(path, data);
			}
			catch (const std::invalid_argument& e)
			{
				throw CommandError(e.what());
			}
		}

		/// The names of the files written into the staging folder, sorted; throws CommandError when it cannot be read.
		std::vector<std::string> namesIn(const Staging::Area& staging)
		{
			std::error_code ec;
			std::vector<std::string> names;
			for (fs::directory_iterator it(staging.path(), ec), end; !ec && it != end; it.increment(ec))
				if (!staging.owns(it->path().filename().string()))
					names.push_back(it->path().filename().string());
			if (ec)
				throw CommandError("cannot read the staging folder '" + staging.madePath() + "': " + ec.message());
			std::sort(names.begin(), names.end());
			return names;
		}
		/// Whether the file name is the one of `path` or named after it: frames and parts ("x_0.mhd",
		/// "x_image.nii.gz"), companions ("x.raw").
		bool namedAfter(const std::string& name, const std::string& path, const std::vector<std::string>& known)
		{
			const std::string base = IoAlgorithm::baseName(path, known);
			return name == fs::path(path).filename().string() || (name.size() > base.size() && name.compare(0, base.size(), base) == 0 &&
			                                                      (name[base.size()] == '_' || name[base.size()] == '.'));
		}

		/// The names as the files were written (the fields of an item in order), each followed by the files named after
		/// it (its ".raw"); the rest by name.
		std::vector<std::string> inWrittenOrder(std::vector<std::string> names, const std::vector<std::string>& order,
		                                        const std::vector<std::string>& known)
		{
			std::vector<std::string> out;
			auto take = [&](const std::function<bool(const std::string&)>& which)
			{
				for (auto it = names.begin(); it != names.end();)
					if (which(*it))
					{
						out.push_back(*it);
						it = names.erase(it);
					}
					else
						++it;
			};
			for (const std::string& written : order)
			{
				take([&](const std::string& n) { return n == written; });
				take([&](const std::string& n)
				     { return std::find(order.begin(), order.end(), n) == order.end() && namedAfter(n, written, known); });
			}
			out.insert(out.end(), names.begin(), names.end());
			return out;
		}
	} // namespace

	OutputPlan::OutputPlan(Host& host)
	    : m_host(host)
	{
	}

	OutputPlan::~OutputPlan()
	{
		// Nothing is flushed by the moves any more once the staging folders go.
		m_flushedByMoves.clear();
		m_outputs.clear();
	}

	std::unique_ptr<Staging::Area> OutputPlan::madeStaging(const Staging::HeldFolder& folder, const std::string& shown)
	{
		std::string why;
		std::unique_ptr<Staging::Area> area = Staging::Area::create(folder, &why);
		if (!area)
			throw CommandError("cannot write '" + shown + "': cannot create a staging folder in '" + folder.path() + "': " + why);
		m_flushedByMoves.push_back(std::make_unique<Filesystem::FlushedByCaller>(area->path()));
		return area;
	}

	void OutputPlan::plan(const std::string& option, const std::string& given, Holds holds, const std::vector<std::string>& extensions,
	                      const std::vector<std::string>& parts)
	{
		// A folder is often named with a slash after it ("items/").
		const std::string path = holds == Holds::Folder ? withoutTrailingSlash(given) : given;
		const auto& registry = IoAlgorithmRegistry::instance();
		// A folder given as a link to an empty folder takes the items in the folder the link names; a file given as a
		// link is written through it.
		const std::string through = followed(path, path, Staging::Naming::Given);
		const std::string target = holds == Holds::Folder ? Staging::folderTarget(path) : through;
		// The folder is written whole in its staging place, then takes the place of an empty one that may be replaced.
		if (holds == Holds::Folder)
			if (const std::optional<std::string> why = Staging::refusal(target, true))
				throw CommandError("cannot write '" + path + "': " + *why);
		const std::string folder = targetFolder(path, target, holds == Holds::Folder);
		// Held from here on: what another user renames or links on its path during the work changes nothing of where
		// the files go.
		Output output{option, path, target, folder, holdFolder(folder, path), nullptr, {}, {}, {}};
		if (holds != Holds::Folder && !IoAlgorithm::hasExtension(path, extensions))
		{
			if (holds == Holds::OwnFile)
				throw CommandError(option + " writes ." + String::join(extensions, " or .") + " files, not '" + path + "'");
			if (!registry.savesExtension(path))
				throw CommandError("no writer saves files with " + std::string(registry.extensionOf(path).empty() ? "" : "the extension ") +
				                   extensionText(path) + " ('" + path + "')");
		}
		// The file through a link is written in the format of its own name, which readers of either name go by.
		if (holds != Holds::Folder && String::toLower(registry.extensionOf(target)) != String::toLower(registry.extensionOf(path)))
			throw CommandError("cannot write '" + path + "': it is a link to '" + target + "', a name of another format (" +
			                   extensionText(target) + ")");
		// A header whose data file it could not name so that it reads back is refused before the work.
		if (holds != Holds::Folder)
			if (const std::optional<std::string> why = registry.companionProblem(target, m_compress))
				throw CommandError("cannot write '" + path + "': " + *why);

		std::vector<Claim> claims{{landing(target), m_outputs.size(), "", path}};
		if (holds != Holds::Folder)
		{
			// Claimed in every variant, so that no other output names one; checked in the one this plan writes. A
			// companion that is a link is written through it, as the header is. Every file known now is checked now,
			// not once the first ones have been replaced.
			const auto shownFile = [&](const std::string& file) { return output.shown(fs::path(file).filename().string()); };
			refuseUnwritable(target, path);
			refuseTooLong(target, path);
			for (const std::string& companion : registry.companionFiles(target))
			{
				const std::string file = followed(companion, shownFile(companion));
				refuseUnwritable(file, shownFile(companion));
				claims.push_back({landing(file), m_outputs.size(), "its companion file", shownFile(companion)});
			}
			for (const std::string& companion : registry.companionFiles(target, m_compress))
			{
				const std::string file = followed(companion, shownFile(companion));
				refuseTooLong(file, shownFile(companion));
				refuseForeignCompanion(target, companion, path, shownFile(companion));
				// Where a link leads the companion into another folder, that folder is held from here on too.
				if (file != companion)
					heldFor(output, file, shownFile(companion));
			}
			const std::vector<std::string> known = registry.knownExtensions();
			for (const std::string& part : parts)
			{
				const std::string file = IoAlgorithm::derivedPath(target, known, "_" + IoAlgorithmRegistry::fileNamePart(part));
				refuseUnwritable(file, shownFile(file));
				refuseTooLong(file, shownFile(file));
				claims.push_back({landing(file), m_outputs.size(), "its part '" + part + "'", shownFile(file)});
			}
		}
		auto describe = [this](const Claim& c, const std::string& ownOption)
		{
			const std::string& option = c.output < m_outputs.size() ? m_outputs[c.output].option : ownOption;
			return c.role.empty() ? option : option + " (" + c.role + ")";
		};
		for (const Claim& mine : claims)
			for (const Claim& earlier : m_claims)
				if (overlap(mine.file, earlier.file))
					throw CommandError(fmt::format("{} and {} would both write '{}'; give each output a file of its own",
					                               describe(earlier, option), describe(mine, option),
					                               mine.file.size() >= earlier.file.size() ? mine.shown : earlier.shown));
		m_claims.insert(m_claims.end(), claims.begin(), claims.end());
		m_outputs.push_back(std::move(output));
	}

	const OutputPlan::Output* OutputPlan::find(const std::string& path) const
	{
		for (const Output& o : m_outputs)
			if (o.path == path || o.path == withoutTrailingSlash(path))
				return &o;
		return nullptr;
	}

	OutputPlan::Output& OutputPlan::planned(const std::string& path)
	{
		// Every write goes through a plan; a path that was not planned is a fault of the command, not the user's.
		if (const Output* o = find(path))
			return const_cast<Output&>(*o);
		throw std::logic_error("the output '" + path + "' was written without being planned");
	}

	std::string OutputPlan::Output::shownFolder() const
	{
		return fs::path(target == path ? path : target).parent_path().string();
	}

	std::string OutputPlan::Output::shown(const std::string& name) const
	{
		return name == fs::path(target).filename() ? path : (fs::path(shownFolder()) / name).string();
	}

	std::vector<OutputFile> OutputPlan::checked(const std::string& path, const DataList& data) const
	{
		// The files land beside the planned target, whose folder the plan checked.
		const auto& registry = IoAlgorithmRegistry::instance();
		const Output* output = find(path);
		// Checked by name, as the folder held still is.
		if (output)
			refuseMoved(*output->held, path);
		std::vector<OutputFile> files = outputFilesOf(output ? output->target : path, data);
		for (const OutputFile& f : files)
		{
			auto shown = [&](const std::string& file) { return output ? output->shown(fs::path(file).filename().string()) : file; };
			refuseUnwritable(f.path, shown(f.path));
			refuseTooLong(f.path, shown(f.path));
			if (const std::optional<std::string> why = registry.companionProblem(f.path, m_compress))
				throw CommandError("cannot write '" + shown(f.path) + "': " + *why);
			for (const std::string& companion : registry.companionFiles(f.path))
				refuseUnwritable(followed(companion, shown(companion)), shown(companion));
			for (const std::string& companion : registry.companionFiles(f.path, m_compress))
			{
				refuseTooLong(followed(companion, shown(companion)), shown(companion));
				refuseForeignCompanion(f.path, companion, shown(f.path), shown(companion));
			}
			if (!registry.compatibleSavers(f.path, f.data).empty())
			{
				// What the format cannot hold of the data is known from its sizes: refused before anything is written.
				if (const std::optional<std::string> why = registry.saveProblem(f.path, f.data))
					throw CommandError("cannot write '" + shown(f.path) + "': " + *why);
				continue;
			}
			std::string others;
			for (const std::string& e : registry.saveExtensions(f.data))
				others += (others.empty() ? "; it can be written as ." : ", .") + e;
			throw CommandError("no writer saves " + describeData(f.data) + " as " + extensionText(f.path) + " ('" + shown(f.path) + "')" +
			                   others);
		}
		return files;
	}

	void OutputPlan::refuseBeforeReading(const std::string& path, const std::string& input) const
	{
		const auto& registry = IoAlgorithmRegistry::instance();
		const Output* output = find(path);
		const std::string target = output ? output->target : path;
		// Only a format that cannot hold every size looks into the input (a DICOM file's attributes take DCMTK's pass).
		constexpr int64_t most = std::numeric_limits<int64_t>::max();
		if (!registry.sizeProblem(target, ImageSizes{{{most, most, most}}, most}))
			return;
		if (const std::optional<ImageSizes> sizes = registry.headerSizes(input))
			if (const std::optional<std::string> why = registry.sizeProblem(target, *sizes))
				throw CommandError("cannot write '" + path + "': " + *why);
	}

	std::string OutputPlan::stagedPath(const std::string& path)
	{
		Output& o = planned(path);
		if (!o.staging)
		{
			// From the first staged file on, a reader of standard output that goes away must not end the run before it
			// tells whether anything moved: a write to it then fails (EPIPE), which commit() and the host see.
			std::signal(SIGPIPE, SIG_IGN);
			// What a command writes here may be a folder of its own (run-pipeline's items), which takes an empty one's place.
			o.staging = madeStaging(*o.held, path);
		}
		return (fs::path(o.staging->path()) / fs::path(o.target).filename()).string();
	}

	std::vector<std::string> OutputPlan::stage(const std::string& path, const DataList& data)
	{
		const std::vector<OutputFile> files = checked(path, data);
		const fs::path staging = fs::path(stagedPath(path)).parent_path();
		Output& output = planned(path);
		std::vector<std::string> targets;
		for (const OutputFile& f : files)
		{
			const std::string name = fs::path(f.path).filename().string();
			output.order.push_back(name);
			m_host.markLog();
			auto io = IoAlgorithmRegistry::instance().createSaver((staging / name).string(), f.data);
			if (m_compress)
				IoAlgorithmRegistry::requestCompression(*io, f.path);
			io->compute();
			if (io->status() != Algorithm::Success && io->status() != Algorithm::Unknown)
				throw CommandError(withReason("cannot write '" + output.shown(name) + "'", unstaged(m_host.lastError())));
			targets.push_back(output.shown(name));
		}
		return targets;
	}

	void OutputPlan::stageText(const std::string& path, const std::string& text)
	{
		const std::string staged = stagedPath(path);
		std::ofstream out(staged, std::ios::binary);
		out << text;
		out.close();
		if (!out)
			throw CommandError("cannot write '" + path + "': " + std::strerror(errno));
	}

	std::vector<std::string> OutputPlan::stagedFiles(const std::string& path) const
	{
		const Output* o = find(path);
		std::vector<std::string> files;
		if (o && o->staging)
			for (const std::string& name : namesIn(*o->staging))
				files.push_back(o->shown(name));
		return files;
	}

	std::string OutputPlan::unstaged(std::string text) const
	{
		auto replace = [&text](const std::string& from, const std::string& to)
		{
			for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
				text.replace(at, from.size(), to);
		};
		for (const Output& o : m_outputs)
		{
			if (!o.staging)
				continue;
			// Writers write through the run's own path to the staging folder; a library may name it by its own name.
			for (const std::string& staging : {o.staging->path(), o.staging->madePath()})
			{
				// Through a link, the output's own file is the link; the others lie beside the file it names.
				const std::string name = fs::path(o.target).filename().string();
				if (o.target != o.path)
					replace(staging + "/" + name, o.path);
				const std::string folder = o.shownFolder();
				replace(staging + "/", folder.empty() ? std::string() : folder + "/");
			}
		}
		return text;
	}

	const Staging::HeldFolder& OutputPlan::heldFor(Output& output, const std::string& file, const std::string& shown)
	{
		const std::string folder = folderOf(file);
		const std::string key = resolvedFolder(folder).string();
		auto it = std::find_if(output.heldElsewhere.begin(), output.heldElsewhere.end(), [&](const auto& e) { return e.first == key; });
		if (it == output.heldElsewhere.end())
		{
			// A frame's companion is known only once its data is: its folder is held from that check on.
			it = output.heldElsewhere.emplace(output.heldElsewhere.end(), key, holdFolder(folder, shown));
		}
		return it->second;
	}

	Staging::Move OutputPlan::restaged(Output& output, const Staging::Move& move, const std::string& to)
	{
		const fs::path folder = folderOf(to);
		Staging::Area* area = output.staging.get();
		const std::string key = resolvedFolder(folder).string();
		if (key != resolvedFolder(output.folder).string())
		{
			auto it = std::find_if(output.elsewhere.begin(), output.elsewhere.end(), [&](const auto& e) { return e.first == key; });
			if (it == output.elsewhere.end())
				it = output.elsewhere.emplace(output.elsewhere.end(), key, madeStaging(heldFor(output, to, move.shown), move.shown));
			area = it->second.get();
		}
		const std::string name = fs::path(to).filename().string();
		const fs::path from = fs::path(move.area->path()) / move.name, into = fs::path(area->path()) / name;
		std::error_code ec;
		// The name is another file staged for the output (a link to its own header): it is never written over.
		if (fs::exists(fs::symlink_status(into, ec)))
			throw CommandError("cannot write '" + move.shown + "': it is a link to '" + to + "', which this output writes too");
		fs::rename(from, into, ec);
		// Another file system: copied, as cp writes through a link there.
		if (ec == std::errc::cross_device_link && fs::copy_file(from, into, ec))
			fs::remove(from, ec);
		if (ec)
			throw CommandError("cannot write '" + move.shown + "': cannot stage it beside the file its link names: " + ec.message());
		return {area, name, move.shown, move.group};
	}

	std::vector<std::string> OutputPlan::commit()
	{
		const auto& registry = IoAlgorithmRegistry::instance();
		const std::vector<std::string> known = registry.knownExtensions();
		// Every file is checked before any moves: what lands is what was planned, or nothing does.
		struct Move
		{
			Staging::Move move;
			std::string from;    ///< the staged file
			std::string to;      ///< where it lands
			std::string landing; ///< where it lands, to compare
			size_t output;
			std::string named; ///< where it lands before a link there is followed
		};
		std::vector<Move> moves;
		for (size_t i = 0; i < m_outputs.size(); ++i)
		{
			const Output& o = m_outputs[i];
			if (!o.staging)
				continue;
			// The checks below read the folder by its name: it must still lead to the folder held, which the moves go into.
			refuseMoved(*o.held, o.path);
			const std::vector<std::string> names = inWrittenOrder(namesIn(*o.staging), o.order, known);
			const fs::path landed = resolvedFolder(o.folder);
			if (names.empty())
				throw CommandError("cannot write '" + o.path + "': its writer wrote nothing");
			for (const std::string& n : names)
			{
				// A writer that renamed its file (ITK's NIfTI writer takes names such as "y.nii.nii" apart) would
				// otherwise put something the user never named in place.
				if (!namedAfter(n, o.target, known))
					throw CommandError("cannot write '" + o.path + "': its writer wrote '" + n + "' instead");
				const std::string to = (fs::path(o.folder) / n).string();
				moves.push_back({{o.staging.get(), n, o.shown(n)}, (fs::path(o.staging->path()) / n).string(), to, (landed / n).string(), i, to});
			}
		}

		// The companions of every header staged (frames' and parts' too, in the variant the writer chose): one that is a
		// link is written through it, as its header is.
		std::vector<std::pair<size_t, size_t>> companions; // a header's move, its companion's
		for (size_t h = 0; h < moves.size(); ++h)
			for (const std::string& companion : registry.companionFiles(moves[h].to))
				for (size_t c = 0; c < moves.size(); ++c)
					if (moves[c].output == moves[h].output && fs::path(moves[c].to).filename() == fs::path(companion).filename())
						companions.emplace_back(h, c);
		for (const auto& [h, c] : companions)
		{
			Move& m = moves[c];
			const std::string through = followed(m.named, m.move.shown);
			if (through != m.named)
			{
				m.to = through;
				m.landing = landing(through);
			}
		}
		for (size_t a = 0; a < moves.size(); ++a)
			for (size_t b = a + 1; b < moves.size(); ++b)
				if (moves[a].output != moves[b].output && moves[a].landing == moves[b].landing)
					throw CommandError(fmt::format("{} and {} both wrote '{}'; give each output a file of its own",
					                               m_outputs[moves[a].output].option, m_outputs[moves[b].output].option,
					                               moves[b].move.shown));

		// A folder in a file's place is named first; then each companion may replace only the file that the header it
		// replaces names.
		for (const Move& m : moves)
			if (const std::optional<std::string> why = Staging::refusal(m.to, fs::is_directory(m.from)))
				throw CommandError("cannot write '" + m.move.shown + "': " + *why);
		for (const auto& [h, c] : companions)
		{
			refuseForeignCompanion(moves[h].to, moves[c].named, moves[h].move.shown, moves[c].move.shown);
			// A header and its pixels move together or not at all.
			Staging::Move& header = moves[h].move;
			if (!header.group)
				header.group = uint32_t(h) + 1;
			moves[c].move.group = header.group;
		}

		// What the command printed reaches its reader before anything moves: a failure there leaves the old files.
		if (!moves.empty())
			if (const std::optional<int> error = Host::standardOutputError())
				throw CommandError("cannot write to standard output: " + Host::standardOutputReason(*error));

		// Every move lands in the folder its staging folder lies in: a companion written through a link into another
		// folder is staged there first.
		std::vector<bool> restagedAlready(moves.size(), false);
		for (const auto& [h, c] : companions)
		{
			Move& m = moves[c];
			if (m.to != m.named && !restagedAlready[c])
			{
				m.move = restaged(m_outputs[m.output], m.move, m.to);
				restagedAlready[c] = true;
			}
		}

		std::vector<Staging::Move> staged;
		std::vector<std::string> written;
		for (const Move& m : moves)
		{
			staged.push_back(m.move);
			written.push_back(m.move.shown);
		}
		std::string error;
		if (!Staging::moveIntoPlace(staged, &error))
			throw CommandError(error);
		m_host.wrote(written);
		return written;
	}
} // namespace Quorvane::QvHost
