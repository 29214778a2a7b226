#pragma once

#include "host/imaging/algorithms/AlgorithmFactory.h"
#include "host/imaging/DataList.h"
#include "host/imaging/io/IoAlgorithm.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quorvane
{
	/// One file that saving data gives, and the data that goes there.
	struct OutputFile
	{
		std::string path;
		DataList data;
	};

	/// Picks the IO algorithm for a file by its extension. It asks the host's own IO algorithms first
	/// ("QuorvaneFileIo" for ".qvx", "MetaImageIo" for ".mhd" and ".mha", "DICOM.DicomIOAlgorithmFile" for ".dcm";
	/// "DICOM.DicomIOAlgorithmFolder" has no extension and reads folders; "NiftiIo" for ".nii" and ".nii.gz",
	/// "NrrdIo" for ".nrrd" and ".nhdr", "MeshIo" for meshes in ".obj" and ".vtk"), then every IO algorithm of the
	/// factories in the FactoryRegistry, so a plug-in's readers and writers join by registering there.
	/// An algorithm matches when the file name ends in one of its supportedFileExtensions() whole (letter case
	/// ignored; IoAlgorithm::hasExtension): a loader is created on an empty data list, a saver on the data to save.
	class IoAlgorithmRegistry
	{
	public:
		static IoAlgorithmRegistry& instance();

		IoAlgorithmRegistry();
		IoAlgorithmRegistry(const IoAlgorithmRegistry&) = delete;
		IoAlgorithmRegistry& operator=(const IoAlgorithmRegistry&) = delete;

		/// The host's own IO algorithms.
		const AlgorithmFactory& builtins() const { return m_builtins; }

		/// The path's extension as the registry matches it: the longest extension of a registered IO algorithm that the
		/// file name ends in ("nii.gz" of "vol.nii.gz"), else the part after the last dot; empty without a dot.
		std::string extensionOf(const std::string& path) const;
		/// A file beside the path named after it, as every name derived from an output path is made (the fields and
		/// parts of data written part by part, frames): the name without its extension as extensionOf() matches it,
		/// `suffix`, and the path's own extension unless `extension` gives another ("out/x_image.nii.gz" of
		/// "out/x.nii.gz" and "_image"). See IoAlgorithm::derivedPath.
		std::string derivedPath(const std::string& path, const std::string& suffix,
		                        const std::optional<std::string>& extension = std::nullopt) const;
		/// The extensions of every registered IO algorithm (each call asks them all): what a caller deriving many
		/// names fetches once for IoAlgorithm::derivedPath.
		std::vector<std::string> knownExtensions() const;
		/// Identifiers of the IO algorithms that load files with the path's extension, in asking order.
		std::vector<std::string> compatibleLoaders(const std::string& path) const;
		/// What the host offers for opening the path: compatibleLoaders(), or, when none loads it but the path is
		/// of a kind the caller opens itself, one entry with an empty identifier. Those kinds are folders, files
		/// without extension (bare DICOM files, DICOMDIR) and the extensions "list", "dcm", "iws" and "zip" in any
		/// letter case. Nothing for anything else.
		std::vector<std::string> compatibleIoDescriptors(const std::string& path) const;
		/// Identifiers of the IO algorithms that save the data into files with the path's extension.
		std::vector<std::string> compatibleSavers(const std::string& path, const DataList& data) const;
		/// The extensions (without the dot) the data can be saved as: the first extension of every saver that takes
		/// the data, in asking order, each once.
		std::vector<std::string> saveExtensions(const DataList& data) const;
		/// Whether some IO algorithm writes files with the path's extension, whatever the data: what a caller can
		/// check before it has the data to save.
		bool savesExtension(const std::string& path) const;

		/// The files beside the path that saving there may also write (IoAlgorithm::companionFiles of every writer of
		/// its extension): the ".raw" and ".zraw" of a ".mhd", the ".raw" and ".raw.gz" of a ".nhdr". With `compressed`,
		/// only those that a save written compressed, or not, gives.
		std::vector<std::string> companionFiles(const std::string& path, std::optional<bool> compressed = std::nullopt) const;
		/// Why a header saved at the path could not name its companion files so that they read back
		/// (IoAlgorithm::companionProblem of the writers of its extension); nothing when it can.
		std::optional<std::string> companionProblem(const std::string& path, std::optional<bool> compressed = std::nullopt) const;
		/// Why the writers of the path's extension cannot save the data there (IoAlgorithm::saveProblem of the first
		/// that takes it); nothing when they can.
		std::optional<std::string> saveProblem(const std::string& path, const DataList& data) const;
		/// Why the writers of the path's extension cannot save an image set of these sizes (IoAlgorithm::sizeProblem of
		/// the first that finds one); nothing when they can.
		std::optional<std::string> sizeProblem(const std::string& path, const ImageSizes& sizes) const;
		/// The sizes of the image set that load() gives of the path, from its header alone (IoAlgorithm::headerSizes of
		/// the first of loadersFor(path), the one load() tries first); nothing when it cannot tell them so.
		std::optional<ImageSizes> headerSizes(const std::string& path) const;
		/// The files that saving the data to the path gives: the path itself when a writer saves the data whole (or the
		/// path has no extension, which no writer takes). Compound data (a data item) that no writer of the path's
		/// format saves whole goes part by part: each part to "<folder>/<name>_<part name>.<extension>" (derivedPath),
		/// in the path's format when a writer saves the part so, else in the part's own (the first writer other than
		/// the native data file that takes it, such as ".json" for keypoints and boxes; ".qvx" when no other does).
		/// Parts go by their names in the compound (CompoundData::childNames: an item's field names), keeping letters,
		/// digits, '-', '_' and '.' (everything else becomes '_'); a part without a name is named by its position.
		/// Throws std::invalid_argument when two parts would share a file, the data has no parts or a part has no
		/// writer at all.
		std::vector<OutputFile> outputFiles(const std::string& path, const DataList& data) const;
		/// A part's name as outputFiles() puts it into a file name.
		static std::string fileNamePart(std::string name);

		/// The IO algorithm of the identifier on the data (empty: a loader), or null.
		std::unique_ptr<IoAlgorithm> create(const std::string& id, const DataList& data = {}) const;
		/// The first matching loader or saver, with the path set as its location; null when none matches.
		std::unique_ptr<IoAlgorithm> createLoader(const std::string& path) const;
		std::unique_ptr<IoAlgorithm> createSaver(const std::string& path, const DataList& data) const;

		/// The IO algorithms that open the path, in the order to try them: for a folder those that read folders (a
		/// DICOM series); for a file the loaders of its extension, or, when none takes it, the DICOM file reader if
		/// the file carries the DICOM signature.
		std::vector<std::string> loadersFor(const std::string& path) const;
		/// Whether one of loadersFor(path) reads images (IoAlgorithm::loadsImages), judged without reading the path.
		bool loadsImages(const std::string& path) const;
		/// How much of a file a caller takes: what its reader reads, or the file whole.
		enum class Reading
		{
			AsRead,
			Whole
		};
		/// Opens a file or folder with loadersFor(path), each in turn until one yields data (".json" holds keypoints
		/// or boxes); nothing, with the reasons logged as errors, when none does. What the loaders before the one
		/// that reads the file logged is logged at debug level only, and so is what a loader that found the file to
		/// be of another kind (IncompatibleInput) logged, once a loader of its kind failed. Read Whole, a file whose
		/// loader passed over part of it (IoAlgorithm::passedOver) gives nothing, with an error naming each part.
		/// Every command that reads an input file opens it here, so a file that one command reads, every command
		/// reads.
		std::optional<OwningDataList> load(const std::string& path, Reading reading = Reading::AsRead) const;
		/// Saves the data with the first matching saver, compressed when asked and the format can (see
		/// requestCompression); false (and an error logged) on failure.
		bool save(const std::string& path, const DataList& data, bool compress = false) const;
		/// Saves the data into the files outputFiles() names, each with save(); false (an error logged) when a file
		/// cannot be written, leaving those written before it.
		bool saveFiles(const std::string& path, const DataList& data, bool compress = false) const;
		/// Sets a saver to write compressed: MetaImage's "compress", the native file's "compression" (zstd); a name
		/// that compresses by itself (".nii.gz") needs nothing. False, with a warning that names the path, when the
		/// format has no compression; it then writes plainly.
		static bool requestCompression(IoAlgorithm& saver, const std::string& path);

	private:
		std::vector<const AlgorithmFactory*> factories() const;
		std::vector<std::string> matching(const DataList& data, int mode, const std::function<bool(const IoAlgorithm&)>& accepts) const;
		/// The first problem that `problemOf` finds of the writers of the path's extension (each asked as a loader).
		std::optional<std::string> writersProblem(const std::string& path,
		                                          const std::function<std::optional<std::string>(const IoAlgorithm&)>& problemOf) const;

		AlgorithmFactory m_builtins;
	};
} // namespace Quorvane
