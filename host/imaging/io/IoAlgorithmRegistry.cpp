/*
 * Finds the IO algorithm that reads or writes a given path, and runs it. At the centre is
 * matching(), which creates a short-lived algorithm from each IO descriptor and puts a question to
 * it, so extensions and limits come from the algorithms and not from a table here. Loading goes
 * from loadersFor() through create() to compute(), one reader after another until one gives data.
 * Saving goes from outputFiles(), which may split compound data, through createSaver() to
 * compute(), once for each file. Where several algorithms fit, the order of factories() decides
 * which comes first.
 */
#include "host/imaging/io/IoAlgorithmRegistry.h"

#include "host/core/Properties.h"
#include "host/imaging/io/QuorvaneFile.h"

#include "host/files/Filesystem.h"
#include "host/core/Log.h"
#include "host/core/StringUtils.h"
#include "host/imaging/io/Dicom.h"
#include "host/imaging/io/DicomIoAlgorithm.h"
#include "host/imaging/FactoryRegistry.h"
#include "host/imaging/io/ItkImageIoAlgorithm.h"
#include "host/imaging/io/MeshIoAlgorithm.h"
#include "host/imaging/io/MetaImageIoAlgorithm.h"
#include "host/imaging/io/QuorvaneFileIoAlgorithm.h"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace Quorvane
{
	namespace
	{
		const char* const kIoAlgorithmRegistryCategory = "Imaging.IoAlgorithmRegistry";
		const char* const DicomFileId = "DICOM.DicomIOAlgorithmFile";

		std::unique_ptr<IoAlgorithm> asIo(std::unique_ptr<Algorithm> a)
		{
			// Ownership moves only once the cast has succeeded; otherwise `a` still owns the
			// algorithm and destroys it on return.
			if (auto* io = dynamic_cast<IoAlgorithm*>(a.get()))
			{
				a.release();
				return std::unique_ptr<IoAlgorithm>(io);
			}
			return nullptr;
		}

		/// What a caller that takes a file whole says of the parts its reader passed over: each, up to a line's worth.
		std::string passedOverText(const std::string& path, const std::vector<std::string>& parts)
		{
			// With 12 parts the text says "12 entries", names the first ten and ends in "; and 2
			// more".
			constexpr size_t listed = 10;
			const std::vector<std::string> named(parts.begin(), parts.begin() + long(std::min(parts.size(), listed)));
			std::string text = fmt::format("'{}' holds {} entr{} that cannot be read: {}", path, parts.size(),
			                               parts.size() == 1 ? "y" : "ies", String::join(named, "; "));
			if (parts.size() > listed)
				text += fmt::format("; and {} more", parts.size() - listed);
			return text;
		}
	} // namespace

	IoAlgorithmRegistry& IoAlgorithmRegistry::instance()
	{
		static IoAlgorithmRegistry r;
		return r;
	}

	IoAlgorithmRegistry::IoAlgorithmRegistry()
	{
		// The host's own file formats, in the order they are asked.
		m_builtins.registerAlgorithm<QuorvaneFileIoAlgorithm>("QuorvaneFileIo", "IO;Native data file");
		m_builtins.registerAlgorithm<MetaImageIoAlgorithm>("MetaImageIo", "IO;MetaImage");
		// loadersFor() uses the same id to name this reader for files it recognises by content.
		m_builtins.registerAlgorithm<DicomFileIoAlgorithm>(DicomFileId, "IO;DICOM;File");
		m_builtins.registerAlgorithm<DicomFolderIoAlgorithm>("DICOM.DicomIOAlgorithmFolder", "IO;DICOM;Folder");
		m_builtins.registerAlgorithm<NiftiIoAlgorithm>("NiftiIo", "IO;NIfTI");
		m_builtins.registerAlgorithm<NrrdIoAlgorithm>("NrrdIo", "IO;NRRD");
		m_builtins.registerAlgorithm<MeshIoAlgorithm>("MeshIo", "IO;Mesh");
	}

	std::vector<const AlgorithmFactory*> IoAlgorithmRegistry::factories() const
	{
		// Built anew on each call, so it follows FactoryRegistry as it stands at that moment. The
		// built-in formats come first, and so lead the ids of matching() and the lookup in
		// create().
		std::vector<const AlgorithmFactory*> out{&m_builtins};
		for (const AlgorithmFactory* f : FactoryRegistry::instance().algorithmFactories())
			out.push_back(f);
		return out;
	}

	std::vector<std::string> IoAlgorithmRegistry::matching(const DataList& data, int mode,
	                                                      const std::function<bool(const IoAlgorithm&)>& accepts) const
	{
		// Some callers want no ids: their `accepts` gathers what it needs, returns false, and the
		// empty result is dropped. The algorithm lives for one turn of the loop, so `accepts` must
		// copy whatever it keeps.
		std::vector<std::string> ids;
		for (const AlgorithmFactory* f : factories())
			for (const auto& d : f->descriptors())
			{
				if (!d.isIo || !d.create)
					continue;
				// Null when nothing was created for this data, or something that is no
				// IoAlgorithm; both are passed over.
				auto io = asIo(d.create(data));
				if (io && io->ioMode() == mode && accepts(*io))
					ids.push_back(d.id);
			}
		return ids;
	}

	std::vector<std::string> IoAlgorithmRegistry::knownExtensions() const
	{
		// Covers formats that are only read as well, and may list an extension twice. The list is
		// used for matching names only, where repeats change nothing.
		std::vector<std::string> known;
		for (const AlgorithmFactory* f : factories())
			for (const auto& d : f->descriptors())
				if (d.isIo && d.create)
					if (auto io = asIo(d.create({})))
						for (const std::string& e : io->supportedFileExtensions())
							known.push_back(e);
		return known;
	}

	std::string IoAlgorithmRegistry::extensionOf(const std::string& path) const
	{
		const std::string matched = IoAlgorithm::matchedExtension(path, knownExtensions());
		return matched.empty() ? Filesystem::Path(path).extension() : matched;
	}

	std::string IoAlgorithmRegistry::derivedPath(const std::string& path, const std::string& suffix,
	                                             const std::optional<std::string>& extension) const
	{
		return IoAlgorithm::derivedPath(path, knownExtensions(), suffix, extension);
	}

	// Goes by the name alone, without touching the disk; loadersFor() is the one that looks at
	// what is there.
	std::vector<std::string> IoAlgorithmRegistry::compatibleLoaders(const std::string& path) const
	{
		return matching({}, IoAlgorithm::LOAD,
		                [&](const IoAlgorithm& io) { return IoAlgorithm::hasExtension(path, io.supportedFileExtensions()); });
	}

	std::vector<std::string> IoAlgorithmRegistry::loadersFor(const std::string& path) const
	{
		const Filesystem::Path p(path);
		if (p.isDirectory())
			return matching({}, IoAlgorithm::LOAD,
			                [](const IoAlgorithm& io) { return (io.supportedLocations() & IoAlgorithm::FolderLocation) != 0; });
		std::vector<std::string> ids = compatibleLoaders(path);
		// The signature is looked for only when no reader claims the extension, so a DICOM file
		// without a known extension is still found, and one with a claimed extension is left to
		// its readers.
		if (ids.empty() && p.isFile() && Dicom::hasSignature(path))
			ids.emplace_back(DicomFileId);
		return ids;
	}

	bool IoAlgorithmRegistry::loadsImages(const std::string& path) const
	{
		// One image reader among the candidates is enough, although load() may end with another of
		// them.
		for (const std::string& id : loadersFor(path))
			if (auto io = create(id); io && io->loadsImages())
				return true;
		return false;
	}

	std::vector<std::string> IoAlgorithmRegistry::compatibleIoDescriptors(const std::string& path) const
	{
		std::vector<std::string> ids = compatibleLoaders(path);
		if (!ids.empty())
			return ids;
		const Filesystem::Path p(path);
		const std::string extension = String::toLower(p.extension());
		// These are locations that no reader claims by extension but that the caller may open
		// itself. They are answered with a single empty id, so a result that is not empty need not
		// name an algorithm.
		const bool callerOpens = p.isDirectory() || (p.isFile() && extension.empty()) || extension == "list" || extension == "dcm" ||
		                         extension == "iws" || extension == "zip";
		if (callerOpens)
			ids.emplace_back();
		return ids;
	}

	std::vector<std::string> IoAlgorithmRegistry::compatibleSavers(const std::string& path, const DataList& data) const
	{
		if (data.empty())
			return {};
		return matching(data, IoAlgorithm::SAVE,
		                [&](const IoAlgorithm& io) { return IoAlgorithm::hasExtension(path, io.supportedFileExtensions()); });
	}

	std::vector<std::string> IoAlgorithmRegistry::saveExtensions(const DataList& data) const
	{
		std::vector<std::string> extensions;
		if (data.empty())
			return extensions;
		matching(data, IoAlgorithm::SAVE,
		         [&](const IoAlgorithm& io)
		         {
			         const std::vector<std::string> own = io.supportedFileExtensions();
			         // Takes one extension from each writer, its first, and lists it once. The
			         // order is that of the registry, which outputFiles() relies on when it picks
			         // the first.
			         if (!own.empty() && std::find(extensions.begin(), extensions.end(), own.front()) == extensions.end())
				         extensions.push_back(own.front());
			         return false;
		         });
		return extensions;
	}

	bool IoAlgorithmRegistry::savesExtension(const std::string& path) const
	{
		// Every IO algorithm comes as a loader on an empty list; the loader tells the extensions of its format.
		return !matching({}, IoAlgorithm::LOAD, [&](const IoAlgorithm& io)
		                 { return io.savesFiles() && IoAlgorithm::hasExtension(path, io.supportedFileExtensions()); })
		            .empty();
	}

	std::vector<std::string> IoAlgorithmRegistry::companionFiles(const std::string& path, std::optional<bool> compressed) const
	{
		std::vector<std::string> files;
		matching({}, IoAlgorithm::LOAD,
		         [&](const IoAlgorithm& io)
		         {
			         // Writers that share the extension all add their files; a name that two of
			         // them give is listed once.
			         if (io.savesFiles() && IoAlgorithm::hasExtension(path, io.supportedFileExtensions()))
				         for (const std::string& f : io.companionFiles(path, compressed))
					         if (std::find(files.begin(), files.end(), f) == files.end())
						         files.push_back(f);
			         return false;
		         });
		return files;
	}

	std::optional<std::string>
	IoAlgorithmRegistry::writersProblem(const std::string& path,
	                                    const std::function<std::optional<std::string>(const IoAlgorithm&)>& problemOf) const
	{
		std::optional<std::string> problem;
		matching({}, IoAlgorithm::LOAD,
		         [&](const IoAlgorithm& io)
		         {
			         // The first problem found stands and later writers are not asked. One writer
			         // with a problem is enough, even where another of the same extension has
			         // none.
			         if (!problem && io.savesFiles() && IoAlgorithm::hasExtension(path, io.supportedFileExtensions()))
				         problem = problemOf(io);
			         return false;
		         });
		return problem;
	}

	std::optional<std::string> IoAlgorithmRegistry::companionProblem(const std::string& path, std::optional<bool> compressed) const
	{
		return writersProblem(path, [&](const IoAlgorithm& io) { return io.companionProblem(path, compressed); });
	}

	std::optional<std::string> IoAlgorithmRegistry::saveProblem(const std::string& path, const DataList& data) const
	{
		std::optional<std::string> problem;
		if (data.empty())
			return problem;
		// Asks algorithms created on the data itself, since IoAlgorithm::saveProblem() judges its
		// input; the loaders that writersProblem() asks have none.
		matching(data, IoAlgorithm::SAVE,
		         [&](const IoAlgorithm& io)
		         {
			         if (!problem && IoAlgorithm::hasExtension(path, io.supportedFileExtensions()))
				         problem = io.saveProblem(path);
			         return false;
		         });
		return problem;
	}

	std::optional<std::string> IoAlgorithmRegistry::sizeProblem(const std::string& path, const ImageSizes& sizes) const
	{
		return writersProblem(path, [&](const IoAlgorithm& io) { return io.sizeProblem(path, sizes); });
	}

	std::optional<ImageSizes> IoAlgorithmRegistry::headerSizes(const std::string& path) const
	{
		const std::vector<std::string> ids = loadersFor(path);
		// Only the first candidate is asked. Its answer is final, even where load() would go on to
		// another reader.
		const std::unique_ptr<IoAlgorithm> first = ids.empty() ? nullptr : create(ids.front());
		return first ? first->headerSizes(path) : std::nullopt;
	}

	std::string IoAlgorithmRegistry::fileNamePart(std::string name)
	{
		// Works byte by byte: "left lung/1" becomes "left_lung_1". The cast is needed because
		// std::isalnum is undefined for the negative values a plain char can have.
		for (char& c : name)
			if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.')
				c = '_';
		return name;
	}

	std::vector<OutputFile> IoAlgorithmRegistry::outputFiles(const std::string& path, const DataList& data) const
	{
		const auto* compound = data.size() == 1 ? dynamic_cast<const CompoundData*>(data.get(0)) : nullptr;
		// Data stays in one piece when it is not a single compound, when a writer takes the
		// compound whole, or when the path has no extension. It is then returned unchecked, and
		// save() reports it if no writer fits.
		if (!compound || !compatibleSavers(path, data).empty() || Filesystem::Path(path).extension().empty())
			return {{path, data}};
		const std::vector<std::string> known = knownExtensions();
		std::vector<OutputFile> files;
		const DataList parts = compound->children();
		const std::vector<std::string> names = compound->childNames();
		for (int i = 0; i < parts.size(); ++i)
		{
			Data* part = parts.get(i);
			if (!part)
				continue;
			// The index stands in for a missing or empty name: parts "a", "" and "b" get the names
			// "a", "1" and "b". Null parts are skipped but still count in the index.
			const std::string given = size_t(i) < names.size() ? names[size_t(i)] : std::string();
			const std::string name = given.empty() ? std::to_string(i) : given;
			const DataList single(part);
			// The path's format when it holds the part, else the part's own.
			std::string extension = extensionOf(path);
			if (compatibleSavers(path, single).empty())
			{
				const std::vector<std::string> own = saveExtensions(single);
				if (own.empty())
					throw std::invalid_argument("no writer saves the part '" + name + "' (" + part->describe() + ")");
				// Takes the first extension other than "qvx", and "qvx" only when the part has no
				// other: "qvx", "stl" gives "stl".
				const auto first = std::find_if(own.begin(), own.end(), [](const std::string& e) { return String::toLower(e) != "qvx"; });
				extension = first != own.end() ? *first : own.front();
			}
			// For "out/scan.nii.gz" and the part "left lung" this gives
			// "out/scan_left_lung.nii.gz", provided "nii.gz" is among the known extensions: it
			// then comes off whole before the suffix goes on.
			const std::string file = IoAlgorithm::derivedPath(path, known, "_" + fileNamePart(name), extension);
			// Different names can meet once cleaned, as "a b" and "a/b" both become "a_b".
			// Throwing here keeps one part from overwriting the other.
			for (const OutputFile& f : files)
				if (f.path == file)
					throw std::invalid_argument("two parts of " + data.get(0)->describe() + " would both be written to '" + file + "'");
			files.push_back({file, single});
		}
		if (files.empty())
			throw std::invalid_argument(data.get(0)->describe() + " has no parts to write to '" + path + "'");
		return files;
	}

	bool IoAlgorithmRegistry::saveFiles(const std::string& path, const DataList& data, bool compress) const
	{
		std::vector<OutputFile> files;
		try
		{
			// All names are settled before the first write, so a part without a writer or a clash
			// of names leaves no file behind.
			files = outputFiles(path, data);
		}
		catch (const std::invalid_argument& e)
		{
			QV_LOG_ERROR(kIoAlgorithmRegistryCategory, "Cannot save to '{}': {}", path, e.what());
			return false;
		}
		// Stops at the first failure; files written before it stay on disk.
		for (const OutputFile& f : files)
			if (!save(f.path, f.data, compress))
				return false;
		return true;
	}

	bool IoAlgorithmRegistry::requestCompression(IoAlgorithm& saver, const std::string& path)
	{
		// Each format names its compression its own way; some compress by the file's name alone.
		if (saver.compressesByName(path))
			return true;
		Properties known;
		// The saver's own configuration tells which parameter it knows, and only that one is set.
		// "compress" is taken first where both exist.
		saver.configuration(&known);
		Properties settings;
		if (known.hasParam("compress"))
			settings.setParam("compress", true);
		else if (known.hasParam("compression"))
			settings.setParam("compression", int(QuorvaneFile::CompressionZstd));
		else
		{
			// This does not stop a save: save() goes on to write the file uncompressed.
			QV_LOG_WARN(kIoAlgorithmRegistryCategory, "'{}' is written uncompressed: its format has no compression", path);
			return false;
		}
		saver.configure(&settings);
		return true;
	}

	std::unique_ptr<IoAlgorithm> IoAlgorithmRegistry::create(const std::string& id, const DataList& data) const
	{
		// The first IO descriptor with this id settles it, so a later factory cannot replace a
		// built-in format by reusing its id. If that factory gives no IoAlgorithm, the result is
		// null and no other is tried.
		for (const AlgorithmFactory* f : factories())
			if (const auto* d = f->descriptor(id); d && d->isIo)
				return asIo(f->create(id, data));
		return nullptr;
	}

	std::unique_ptr<IoAlgorithm> IoAlgorithmRegistry::createLoader(const std::string& path) const
	{
		// Chooses by extension only: a DICOM file known just by its signature gives null here,
		// while load() finds its reader.
		const auto ids = compatibleLoaders(path);
		auto io = ids.empty() ? nullptr : create(ids.front());
		if (io)
			io->setLocation(path);
		return io;
	}

	std::unique_ptr<IoAlgorithm> IoAlgorithmRegistry::createSaver(const std::string& path, const DataList& data) const
	{
		// Takes the first writer that fits and gives it the location; the file is written only
		// when the caller runs compute().
		const auto ids = compatibleSavers(path, data);
		auto io = ids.empty() ? nullptr : create(ids.front(), data);
		if (io)
			io->setLocation(path);
		return io;
	}

	std::optional<OwningDataList> IoAlgorithmRegistry::load(const std::string& path, Reading reading) const
	{
		const std::vector<std::string> ids = loadersFor(path);
		if (ids.empty())
		{
			QV_LOG_ERROR(kIoAlgorithmRegistryCategory, "No IO algorithm loads '{}'", path);
			return std::nullopt;
		}
		// Readers that share an extension (keypoint and box files) are tried in turn: what those that could not read
		// the file logged is its cause only when none can, and no error once a later one reads it. Of those, a reader
		// of the file's kind names the cause, rather than one that found a file of another kind.
		std::vector<Log::Entry> failures, otherKind;
		auto keep = [](Log::HeldMessages& held, std::vector<Log::Entry>& into)
		{
			for (Log::Entry& e : held.take())
				into.push_back(std::move(e));
		};
		for (const std::string& id : ids)
		{
			// Set up before create(), so that messages from the creation are held too. Each reader
			// has its own, which keeps its messages apart from those of the others.
			Log::HeldMessages held;
			auto io = create(id);
			if (!io)
			{
				keep(held, failures);
				continue;
			}
			io->setLocation(path);
			io->compute();
			if (!io->fail())
			{
				OwningDataList data = io->takeOutput();
				// Running without failure is not enough: a reader that puts out nothing is logged
				// as an error below, joins the failures, and the next one is tried.
				if (!data.empty())
				{
					// In the order they came: the readers that failed before the one that read the file.
					std::vector<Log::Entry> own = held.take();
					Log::pass(otherKind, Log::Debug);
					Log::pass(failures, Log::Debug);
					// A caller that wants the file whole gets nothing if parts were passed over,
					// and no further reader is tried. Under another reading the data is returned,
					// along with the reader's own messages.
					if (reading == Reading::Whole && !io->passedOver().empty())
					{
						// What the reader said of each part it passed over is in the error.
						Log::pass(own, Log::Debug);
						QV_LOG_ERROR(kIoAlgorithmRegistryCategory, "{}", passedOverText(path, io->passedOver()));
						return std::nullopt;
					}
					Log::pass(own);
					return data;
				}
				QV_LOG_ERROR(kIoAlgorithmRegistryCategory, "'{}' holds no data for {}", path, id);
			}
			keep(held, io->status() == Algorithm::IncompatibleInput ? otherKind : failures);
		}
		// If one reader found another kind of file and a second failed on a file of its own kind,
		// the first one's messages drop to debug and the second's name the cause. If all found
		// another kind, their messages are the only cause there is and are passed on.
		if (!failures.empty())
			Log::pass(otherKind, Log::Debug);
		else
			Log::pass(otherKind);
		Log::pass(failures);
		return std::nullopt;
	}

	bool IoAlgorithmRegistry::save(const std::string& path, const DataList& data, bool compress) const
	{
		auto io = createSaver(path, data);
		if (!io)
		{
			QV_LOG_ERROR(kIoAlgorithmRegistryCategory, "No IO algorithm saves this data to '{}'", path);
			return false;
		}
		// Compression has to be set before compute(), which does the writing.
		if (compress)
			requestCompression(*io, path);
		io->compute();
		// Stricter than !fail(), which also holds while the status is Unknown: a run that set no
		// status does not count as saved.
		return io->status() == Algorithm::Success;
	}
} // namespace Quorvane
