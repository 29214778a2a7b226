#include "host/imaging/io/Dicom.h"

#include "host/core/Log.h"
#include "host/core/StringUtils.h"
#include "host/files/Filesystem.h"
#include "host/imaging/DataList.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/io/detail/DicomAttributes.h"
#include "host/imaging/io/detail/DicomDcmtk.h"
#include "host/imaging/io/detail/DicomDecoding.h"
#include "host/imaging/io/detail/DicomFile.h"
#include "host/imaging/io/detail/DicomStack.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>

#include <fmt/core.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>
#include <fstream>
#include <map>
#include <optional>

// A file's path through the reader: its data set loaded (detail/DicomLoading), its pixel format read and set against
// the pixel data it holds (detail/DicomPixelChecks), compressed data decoded and each frame's place and rescale read
// (detail/DicomFile); a folder's files grouped by series (here); the frames of a series stacked, decoded into place
// and handed over as one image (detail/DicomStack).
namespace Quorvane::DicomReader
{
	namespace
	{
		/// Places frames that have no places of their own one after the other along the normal of their plane, from
		/// the position they share, by the file's slice spacing (1 mm where it gives none).
		void placeInStack(const DicomFile& f, std::vector<Slice>& slices)
		{
			const FrameGeometry& first = slices.front().geometry;
			double spacing = f.sliceSpacing.value_or(1.0);
			if (!(spacing > 0.0))
			{
				QV_LOG_WARN(kDicomCategory, "DICOM '{}': the slice spacing {} mm given by {} is not positive; 1 mm is assumed", f.path,
				            spacing, f.sliceSpacingSource);
				spacing = 1.0;
			}
			// An orientation that gives no plane is refused when the frames are stacked.
			const Eigen::Vector3d normal =
			    first.orientation ? Eigen::Vector3d(first.orientation->first.normalized().cross(first.orientation->second.normalized()))
			                      : Eigen::Vector3d::UnitZ();
			const Eigen::Vector3d origin = first.position.value_or(Eigen::Vector3d::Zero());
			for (size_t k = 0; k < slices.size(); ++k)
				slices[k].geometry.position = origin + double(k) * spacing * normal;
		}

		/// The images of a file: one of all its frames, stacked by their places (or one after the other where they have
		/// none); a 2-D image a frame where the file gives their times; of a segmentation of several segments, an image
		/// of each segment's frames, in the order of the segments' numbers.
		std::unique_ptr<SharedImageSet> imagesOf(const DicomFile& f)
		{
			std::vector<Slice> slices = slicesOf(f);
			std::vector<StackedVolume> volumes;
			if (!f.frameTimes.empty())
				for (const Slice& frame : slices)
					volumes.push_back(stack(f, {frame}, f.path));
			else
			{
				if (f.frames > 1 && !f.perFramePositions)
					placeInStack(f, slices);
				std::vector<int> segments = f.segments;
				std::sort(segments.begin(), segments.end());
				segments.erase(std::unique(segments.begin(), segments.end()), segments.end());
				if (segments.size() < 2)
					volumes.push_back(stack(f, std::move(slices), f.path));
				else
					for (int segment : segments)
					{
						std::vector<Slice> own;
						for (size_t i = 0; i < slices.size(); ++i)
							if (f.segments[i] == segment)
								own.push_back(slices[i]);
						try
						{
							volumes.push_back(stack(f, std::move(own), f.path));
						}
						catch (const DicomError& e)
						{
							throw DicomError(fmt::format("{} (the frames of its segment {})", e.what(), segment));
						}
					}
			}
			auto set = std::make_unique<SharedImageSet>();
			set->setName(Filesystem::Path(f.path).baseName());
			for (std::shared_ptr<SharedImage>& image : handOver(std::move(volumes), f.modality))
				set->add(std::move(image));
			for (size_t i = 0; i < f.frameTimes.size(); ++i)
				set->setTimestamp(f.frameTimes[i], int(i));
			set->setModality(f.modality);
			return set;
		}

		void report(const std::string& message, std::string* error)
		{
			QV_LOG_ERROR(kDicomCategory, "{}", message);
			if (error)
				*error = message;
		}

		// What loadFolder records of a set's series, in the set's free-form properties (which no file keeps).
		const char* const kSeriesUid = "dicomSeriesUid";
		const char* const kSeriesDescription = "dicomSeriesDescription";
		const char* const kSeriesSlices = "dicomSeriesSlices";
		const char* const kSeriesFile = "dicomSeriesFile";
		/// The series of the same folder that could not be read, each as seriesText says it and why.
		const char* const kSeriesNotRead = "dicomSeriesNotRead";

		void record(SharedImageSet& set, const Dicom::Series& series, const std::vector<std::string>& notRead)
		{
			Properties& p = set.properties();
			p.setParam(kSeriesUid, series.uid);
			p.setParam(kSeriesDescription, series.description);
			p.setParam(kSeriesSlices, series.slices);
			p.setParam(kSeriesFile, series.file);
			p.setParam(kSeriesNotRead, notRead);
		}

		/// A series as messages name it: "series 1.2.3 "CT abdomen" of 10 slices", "series 1.2.4 of 3 frames in
		/// 'cine.dcm'"; `unit` counts the files of a series of single files.
		std::string seriesText(const Dicom::Series& series, const char* unit = "slice")
		{
			std::string text = series.uid.empty() ? "a series without UID" : "series " + String::printable(series.uid, 80);
			if (!series.description.empty())
				text += " \"" + String::printable(series.description, 64) + "\"";
			if (series.file.empty())
				text += fmt::format(" of {} {}{}", series.slices, unit, series.slices == 1 ? "" : "s");
			else
				text += fmt::format(" of {} frames in '{}'", series.slices, Filesystem::Path(series.file).filename());
			return text;
		}

		/// The folder's own name, also for "." or "scans/": what the user calls it.
		std::string folderName(const std::string& path)
		{
			std::string name = Filesystem::Path(path).filename();
			if (name.empty() || name == "." || name == "..")
				name = Filesystem::Path(path).makeAbsolute().filename();
			return name;
		}

		/// "a, b and c", up to a line's worth of them.
		std::string listed(const std::vector<std::string>& items)
		{
			constexpr size_t shown = 8;
			std::string text;
			for (size_t i = 0; i < items.size() && i < shown; ++i)
			{
				if (i > 0)
					text += i + 1 == items.size() ? " and " : ", ";
				text += items[i];
			}
			if (items.size() > shown)
				text += fmt::format(" and {} more", items.size() - shown);
			return text;
		}

		/// "'a', 'b' and 'c'" of file names.
		std::string quotedNames(const std::vector<std::string>& names)
		{
			std::vector<std::string> quoted;
			for (const std::string& name : names)
				quoted.push_back("'" + String::printable(name, 80) + "'");
			return listed(quoted);
		}

		/// What kind of DICOM object a SOP class makes: "RT Structure Set Storage".
		std::string objectKind(const std::string& sopClassUid)
		{
			if (const char* name = dcmFindNameOfUID(sopClassUid.c_str(), nullptr))
				return name;
			return sopClassUid.empty() ? std::string("no SOPClassUID") : "SOP class " + String::printable(sopClassUid, 80);
		}

		/// A reader's message said after the series it fails: without "Cannot read DICOM '<folder>': " where it is the
		/// folder's (the series cannot be stacked), else naming the file it is about.
		std::string reasonOf(const std::string& message, const std::string& folder)
		{
			const std::string prefix = "Cannot read DICOM ", own = prefix + "'" + folder + "': ";
			if (String::startsWith(message, own))
				return message.substr(own.size());
			return String::startsWith(message, prefix) ? message.substr(prefix.size()) : message;
		}

		/// One series of a folder: single-frame files to stack, or a multi-frame file by itself.
		struct FolderSeries
		{
			Dicom::Series series;
			std::vector<DicomFile*> slices;
			DicomFile* multiFrame = nullptr;
			/// Files of the series that could not be read: each path and the reader's message.
			std::vector<std::pair<std::string, std::string>> failed;
			std::unique_ptr<SharedImageSet> set;
			/// Why the series cannot be read, as the reader says it (naming a file, or the folder).
			std::string error;
		};

		/// The image set of a series of single-frame files: one pixel format, one frame of reference, one stack.
		std::unique_ptr<SharedImageSet> stackSeries(const FolderSeries& series, const std::string& folder)
		{
			if (!series.failed.empty())
				throw DicomError(series.failed.size() == 1 ? series.failed.front().second
				                                           : fmt::format("{} (and {} more of its files cannot be read)",
				                                                         series.failed.front().second, series.failed.size() - 1));
			const DicomFile& front = *series.slices.front();
			const std::string uid = String::printable(series.series.uid, 80);
			std::string frame;
			const DicomFile* framed = nullptr;
			std::vector<Slice> slices;
			for (const DicomFile* f : series.slices)
			{
				if (!(f->format == front.format))
					fail(f->path, fmt::format("its size or pixel format differs from the other slices of series '{}'", uid));
				// Positions in two frames of reference are in two coordinate systems: no one volume holds both. A
				// slice that names none is taken to share the others'.
				if (const std::string own = readText(f->file->getDataset(), DCM_FrameOfReferenceUID); !own.empty())
				{
					if (!framed)
						framed = f, frame = own;
					else if (own != frame)
						fail(folder,
						     fmt::format("its slices lie in different frames of reference (FrameOfReferenceUID): its slice '{}' in {}, "
						                 "its slice '{}' in {}, so that their positions do not place them in one volume",
						                 framed->path, String::printable(frame, 80), f->path, String::printable(own, 80)));
				}
				slices.push_back(slicesOf(*f).front());
			}
			auto set = std::make_unique<SharedImageSet>();
			set->setName(series.series.uid.empty() ? folderName(folder) : series.series.uid);
			std::vector<StackedVolume> volumes;
			volumes.push_back(stack(front, std::move(slices), folder));
			set->add(handOver(std::move(volumes), front.modality).front());
			set->setModality(front.modality);
			return set;
		}
		/// What a folder holds beside its series: files passed over, each kind named once.
		struct PassedOver
		{
			std::vector<std::string> notDicom, noImage, notCandidates, notRegular, folders;
		};

		/// The files of a folder, each read, grouped by series: single-frame files of one series UID together in the
		/// order of their first file, then each multi-frame file as a series of its own.
		struct FolderContents
		{
			std::deque<DicomFile> files;
			std::vector<FolderSeries> series;
			PassedOver passedOver;
		};

		/// What an entry of a folder is to the reader.
		enum class EntryKind
		{
			Folder,
			/// A file named .dcm or signed as DICOM, to be read.
			Candidate,
			/// A regular file neither named .dcm nor signed as DICOM.
			NotCandidate,
			NotRegular
		};

		/// An entry of a folder as its reading left it: what it is, and of a file to be read, the file or why it cannot
		/// be read, with what was logged meanwhile.
		struct EntryReading
		{
			EntryKind kind = EntryKind::NotRegular;
			std::optional<OpenedDicomFile> opened;
			std::optional<DicomFile> file;
			FileIdentity identity;
			std::exception_ptr failure;
			std::vector<Log::Entry> messages;
		};

		/// What the entry is, and of a file to be read, the file opened and our own pass over its elements made, which
		/// need nothing of DCMTK's dictionary.
		void openEntry(const Filesystem::Path& entry, EntryReading& r)
		{
			if (entry.isDirectory())
			{
				r.kind = EntryKind::Folder;
				return;
			}
			if (!entry.isFile())
				return;
			const bool named = String::toLower(entry.extension()) == "dcm";
			r.kind = named ? EntryKind::Candidate : EntryKind::NotCandidate;
			try
			{
				r.opened.emplace(openFile(entry.str()));
				// Read through the descriptor that reads the rest: the signature decides what is not named .dcm.
				if (!named && hasSignature(*r.opened->opened.input))
					r.kind = EntryKind::Candidate;
				if (r.kind == EntryKind::Candidate)
					walkElements(r.opened->opened);
				else
					r.opened.reset();
			}
			catch (...)
			{
				// Of a file that cannot be opened, only its name says whether it is DICOM.
				r.opened.reset();
				if (named)
					r.failure = std::current_exception();
			}
		}

		/// The file read by DCMTK from where openEntry left it.
		void readEntry(EntryReading& r)
		{
			const std::string path = r.opened->path;
			try
			{
				r.file.emplace(readFile(std::move(*r.opened), &r.identity));
			}
			catch (const std::bad_alloc& e)
			{
				r.failure = std::make_exception_ptr(DicomError(outOfMemory(path, e)));
			}
			catch (...)
			{
				r.failure = std::current_exception();
			}
			r.opened.reset();
		}

		/// Each entry looked at and each file read on the cores given, as the files are independent of each other. While
		/// one of the cores loads DCMTK's dictionary, which nothing before needs, the others open the first files (as
		/// many as the reader may hold open at once) and make our own pass over them; then each file is read by DCMTK,
		/// opened first where it was not. What each logs is held and handed on in the folder's order, so that the log
		/// reads as if they were read one after the other.
		std::vector<EntryReading> readEach(const std::vector<Filesystem::Path>& entries)
		{
			std::vector<EntryReading> read(entries.size());
			const int64_t n = int64_t(entries.size()), ahead = std::min<int64_t>(n, DicomInput::heldAtMost());
			auto stage = [&](int64_t i, auto&& work)
			{
				Log::HeldMessages held;
				work(read[size_t(i)]);
				const std::vector<Log::Entry> messages = held.take();
				read[size_t(i)].messages.insert(read[size_t(i)].messages.end(), messages.begin(), messages.end());
			};
#pragma omp parallel if (n > 1)
			{
#pragma omp single nowait
				loadDcmtkDictionary();
#pragma omp for schedule(dynamic, 1)
				for (int64_t i = 0; i < ahead; ++i)
					stage(i, [&](EntryReading& r) { openEntry(entries[size_t(i)], r); });
#pragma omp for schedule(dynamic, 1)
				for (int64_t i = 0; i < n; ++i)
					stage(i,
					      [&](EntryReading& r)
					      {
						      if (i >= ahead)
							      openEntry(entries[size_t(i)], r);
						      if (r.opened)
							      readEntry(r);
					      });
			}
			return read;
		}

		FolderContents readFolderFiles(const std::string& path)
		{
			FolderContents c;
			std::map<std::string, size_t> seriesByUid;
			std::vector<DicomFile*> multiFrames;
			PassedOver& o = c.passedOver;
			auto seriesOfFile = [&](const std::string& uid, const std::string& description) -> FolderSeries&
			{
				const auto [at, added] = seriesByUid.emplace(uid, c.series.size());
				if (added)
					c.series.push_back({{uid, description, 0, {}}, {}, nullptr, {}, nullptr, {}});
				return c.series[at->second];
			};
			const std::vector<Filesystem::Path> entries = Filesystem::Directory::scan(path);
			std::vector<EntryReading> read = readEach(entries);
			for (size_t i = 0; i < entries.size(); ++i)
			{
				EntryReading& r = read[i];
				const std::string name = entries[i].filename();
				Log::pass(r.messages);
				if (r.kind == EntryKind::Folder)
					o.folders.push_back(name);
				// Hidden files (a desktop's folder settings) are nothing the user put there.
				else if (r.kind != EntryKind::Candidate && !String::startsWith(name, "."))
					(r.kind == EntryKind::NotCandidate ? o.notCandidates : o.notRegular).push_back(name);
				if (r.kind != EntryKind::Candidate)
					continue;
				try
				{
					if (r.failure)
						std::rethrow_exception(r.failure);
					DicomFile& f = c.files.emplace_back(std::move(*r.file));
					if (f.frames > 1)
						multiFrames.push_back(&f);
					else
						seriesOfFile(f.seriesUid, f.seriesDescription).slices.push_back(&f);
				}
				catch (const NotDicom& e)
				{
					// Nothing of a series (an empty file, notes named .dcm).
					QV_LOG_WARN(kDicomCategory, "{}; it is passed over", e.what());
					o.notDicom.push_back(name);
				}
				catch (const NoImage&)
				{
					o.noImage.push_back(fmt::format("'{}' ({})", String::printable(name, 80), objectKind(r.identity.sopClassUid)));
				}
				catch (const DicomError& e)
				{
					// A damaged file may be a slice of any series when it does not say which: it fails the folder.
					if (r.identity.seriesUid.empty())
						throw;
					seriesOfFile(r.identity.seriesUid, r.identity.seriesDescription).failed.emplace_back(entries[i].str(), e.what());
				}
			}
			for (DicomFile* f : multiFrames)
				c.series.push_back({{f->seriesUid, f->seriesDescription, f->frames, f->path}, {}, f, {}, nullptr, {}});
			return c;
		}

		/// Why a folder without a series holds none, with what it holds instead.
		[[noreturn]] void failWithoutSeries(const std::string& path, const PassedOver& o)
		{
			std::vector<std::string> notes;
			if (!o.notDicom.empty())
				notes.push_back(quotedNames(o.notDicom) + " passed over");
			if (!o.noImage.empty())
				notes.push_back(listed(o.noImage) + (o.noImage.size() == 1 ? " holds" : " hold") + " no image");
			if (!o.notCandidates.empty())
				notes.push_back(quotedNames(o.notCandidates) + (o.notCandidates.size() == 1 ? " is" : " are") +
				                " neither named .dcm nor signed as DICOM");
			if (!o.notRegular.empty())
				notes.push_back(quotedNames(o.notRegular) + (o.notRegular.size() == 1 ? " is" : " are") + " no regular file");
			if (!o.folders.empty())
				notes.push_back("sub-folders are not entered: " + quotedNames(o.folders));
			fail(path, fmt::format("the folder holds no DICOM {}{}", o.noImage.empty() ? "file" : "image",
			                       notes.empty() ? "" : " (" + String::join(notes, "; ") + ")"));
		}

		/// The image set of each series that can be read, each recorded with those that cannot; the folder fails when
		/// none can.
		std::vector<std::unique_ptr<SharedImageSet>> readEachSeries(std::vector<FolderSeries>& series, const std::string& path)
		{
			std::vector<std::unique_ptr<SharedImageSet>> sets;
			std::vector<std::string> notRead;
			for (FolderSeries& s : series)
			{
				try
				{
					if (s.multiFrame)
						s.set = imagesOf(*s.multiFrame);
					else
					{
						s.series.slices = int(s.slices.size() + s.failed.size());
						s.set = stackSeries(s, path);
					}
				}
				catch (const DicomError& e)
				{
					s.error = e.what();
					notRead.push_back(seriesText(s.series, s.failed.empty() ? "slice" : "file") +
					                  " cannot be read: " + reasonOf(s.error, path));
				}
				// What DCMTK holds of the series' files (decoded compressed data among it), and what was decoded here, is
				// no longer needed.
				for (DicomFile* f : s.slices)
					*f = DicomFile();
				if (s.multiFrame)
					*s.multiFrame = DicomFile();
			}
			if (series.size() == 1 && !series.front().set)
				throw DicomError(series.front().error);
			if (notRead.size() == series.size())
				fail(path, fmt::format("none of its {} DICOM series can be read: {}", series.size(), String::join(notRead, "; ")));
			for (FolderSeries& s : series)
				if (s.set)
				{
					record(*s.set, s.series, notRead);
					sets.push_back(std::move(s.set));
				}
			// A folder of one image is the image the user gave, and named so, as every file is.
			if (series.size() == 1)
				sets.front()->setName(folderName(path));
			return sets;
		}

		/// What the folder holds that was passed over beside its series, each kind said once.
		void warnOfPassedOver(const std::string& path, const PassedOver& o)
		{
			if (!o.noImage.empty())
				QV_LOG_WARN(kDicomCategory, "DICOM folder '{}': {} {} no image; {} passed over", path, listed(o.noImage),
				            o.noImage.size() == 1 ? "holds" : "hold", o.noImage.size() == 1 ? "it is" : "they are");
			if (!o.notCandidates.empty())
				QV_LOG_WARN(
				    kDicomCategory,
				    "DICOM folder '{}': {} {} neither named .dcm nor signed as DICOM (\"DICM\" after a 128-byte preamble); {} passed over",
				    path, quotedNames(o.notCandidates), o.notCandidates.size() == 1 ? "is" : "are",
				    o.notCandidates.size() == 1 ? "it is" : "they are");
			if (!o.notRegular.empty())
				QV_LOG_WARN(kDicomCategory, "DICOM folder '{}': {} {} no regular file; {} passed over", path, quotedNames(o.notRegular),
				            o.notRegular.size() == 1 ? "is" : "are", o.notRegular.size() == 1 ? "it is" : "they are");
		}
	} // namespace
} // namespace Quorvane::DicomReader

namespace Quorvane
{
	bool Dicom::hasSignature(const std::string& path)
	{
		const Filesystem::File file(path);
		if (!file.exists() || file.size() < 133)
			return false;
		std::ifstream in(path, std::ios::binary);
		char prefix[4] = {};
		in.seekg(128);
		return in.read(prefix, 4) && std::memcmp(prefix, "DICM", 4) == 0;
	}

	std::optional<Dicom::Series> Dicom::seriesOf(const SharedImageSet& set)
	{
		const Properties& p = set.properties();
		Series series;
		if (!p.param(DicomReader::kSeriesUid, series.uid) || !p.param(DicomReader::kSeriesSlices, series.slices))
			return std::nullopt;
		p.param(DicomReader::kSeriesDescription, series.description);
		p.param(DicomReader::kSeriesFile, series.file);
		return series;
	}

	std::vector<std::string> Dicom::seriesNotRead(const DataList& data)
	{
		std::vector<std::string> notRead;
		for (const Data* datum : data)
			if (const auto* set = dynamic_cast<const SharedImageSet*>(datum); set && seriesOf(*set))
			{
				set->properties().param(DicomReader::kSeriesNotRead, notRead);
				break;
			}
		return notRead;
	}

	std::string Dicom::severalSeriesRefusal(const std::string& path, const DataList& data)
	{
		if (data.empty() || !Filesystem::Path(path).isDirectory())
			return {};
		std::vector<std::string> listed;
		bool multiFrame = false;
		for (int i = 0; i < data.size(); ++i)
		{
			const auto* set = dynamic_cast<const SharedImageSet*>(data.get(i));
			const std::optional<Series> series = set ? seriesOf(*set) : std::nullopt;
			if (!series)
				return {};
			multiFrame = multiFrame || !series->file.empty();
			// Numbered as --select counts them.
			listed.push_back(fmt::format("{}: {}", i + 1, DicomReader::seriesText(*series)));
		}
		const std::vector<std::string> notRead = seriesNotRead(data);
		const size_t total = listed.size() + notRead.size();
		if (total < 2)
			return {};
		// A single file of a stack is one slice: the folder of the series alone is the way to give it.
		return fmt::format("'{}' holds {} DICOM series, where one image is expected: {}{}; give one series as a folder holding its files "
		                   "alone{} (one file of a series of slices reads as that slice alone), or {} written alone by convert --select {}",
		                   path, total, String::join(listed, ", "), notRead.empty() ? "" : "; " + String::join(notRead, "; "),
		                   multiFrame ? ", or a multi-frame file by itself" : "",
		                   listed.size() == 1 ? "the one that can be read" : "the N-th",
		                   listed.size() == 1 ? std::string("1") : fmt::format("N (N from 1 to {})", listed.size()));
	}

	std::unique_ptr<SharedImageSet> Dicom::loadFile(const std::string& path, std::string* error)
	{
		try
		{
			return DicomReader::imagesOf(DicomReader::readFile(path));
		}
		catch (const std::bad_alloc& e)
		{
			DicomReader::report(DicomReader::outOfMemory(path, e), error);
		}
		catch (const std::exception& e)
		{
			DicomReader::report(e.what(), error);
		}
		return nullptr;
	}

	std::optional<ImageSizes> Dicom::headerSizes(const std::string& path)
	{
		using namespace DicomReader;
		setUpDcmtk();
		// What loading the data set says of the file, the read says again where it matters.
		Log::HeldMessages held;
		const QuietDcmtk quiet;
		std::optional<ImageSizes> sizes;
		try
		{
			// What is no regular file is never opened (a FIFO would hold DCMTK until a writer comes).
			OpenedFile opened{DicomInput::open(path), std::nullopt};
			walkElements(opened);
			const std::unique_ptr<DcmFileFormat> file = loadDataSet(opened, nullptr);
			DcmDataset* ds = file->getDataset();
			const int rows = readInteger(ds, DCM_Rows, 0, path), columns = readInteger(ds, DCM_Columns, 0, path);
			const int frames = readFrameCount(ds, path);
			const bool ownLayout = frames > 1 && (ds->tagExists(DCM_FrameTime) || ds->tagExists(DCM_FrameTimeVector) ||
			                                      ds->tagExists(DCM_PerFrameFunctionalGroupsSequence));
			if (rows > 0 && columns > 0 && frames > 0 && ds->tagExists(DCM_PixelData) && !ownLayout)
				sizes = ImageSizes{{{columns, rows, frames}}, 1};
		}
		catch (const std::exception&)
		{
			// The read says why it cannot read the file.
		}
		held.take();
		return sizes;
	}

	std::vector<std::unique_ptr<SharedImageSet>> Dicom::loadFolder(const std::string& path, std::string* error)
	{
		try
		{
			if (!Filesystem::Path(path).isDirectory())
				DicomReader::fail(path, "it is no folder");
			// Each file read, then grouped by series: a series that cannot be read is named with why, and the others are
			// read all the same.
			DicomReader::FolderContents folder = DicomReader::readFolderFiles(path);
			if (folder.series.empty())
				DicomReader::failWithoutSeries(path, folder.passedOver);
			std::vector<std::unique_ptr<SharedImageSet>> sets = DicomReader::readEachSeries(folder.series, path);
			DicomReader::warnOfPassedOver(path, folder.passedOver);
			return sets;
		}
		catch (const std::bad_alloc& e)
		{
			DicomReader::report(DicomReader::outOfMemory(path, e), error);
		}
		catch (const std::exception& e)
		{
			DicomReader::report(e.what(), error);
		}
		return {};
	}
} // namespace Quorvane
