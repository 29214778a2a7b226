#include "ml/loaders/PipelineRunner.h"

#include "host/files/Filesystem.h"
#include "host/core/Progress.h"
#include "host/core/Properties.h"
#include "host/files/Staging.h"
#include "host/core/StringUtils.h"
#include "ml/framework/RunSupport.h"
#include "ml/support/PropertiesYAML.h"

#include <fmt/core.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>

namespace Quorvane::ML
{
	namespace
	{
		const char* const DataListStage = "datalist";
		const char* const FileReaderStage = "filesystem";
		const char* const DiskCacheStage = "disk_cache";

		bool isReader(const std::string& name)
		{
			return readerFactoryFor(name) != nullptr;
		}

		/// A relative path of the pipeline file is taken from the file's folder.
		std::string besideFile(const Filesystem::Path& folder, const std::string& path)
		{
			return path.empty() ? path : (folder / Filesystem::Path(path)).str();
		}

		/// The stages to build: copies with the data list given on the command line and relative paths resolved.
		Properties prepareStages(const Properties& list, const std::string& pipelinePath, const std::string& dataList)
		{
			const Filesystem::Path folder = Filesystem::Path(pipelinePath).parentDirectory();
			std::vector<Properties> stages;
			for (const Properties* stage : list.subProperties())
			{
				Properties copy(*stage);
				std::string path;
				if (copy.name() == DataListStage && copy.param("path", path))
					copy.setParam("path", besideFile(folder, path));
				if (copy.name() == DiskCacheStage && copy.param("location", path))
					copy.setParam("location", besideFile(folder, path));
				if (copy.name() == FileReaderStage)
					if (const Properties* sources = copy.subProperties("sources"))
						for (Properties* column : sources->subProperties())
						{
							std::vector<std::string> files;
							if (column->param("files", files))
							{
								for (std::string& file : files)
									file = besideFile(folder, file);
								column->setParam("files", files);
							}
						}
				stages.push_back(std::move(copy));
			}
			if (!dataList.empty())
			{
				if (!stages.empty() && stages.front().name() == DataListStage)
					stages.front().setParam("path", dataList);
				else if (stages.empty() || !isReader(stages.front().name()))
				{
					Properties reader(DataListStage);
					reader.setParam("path", dataList);
					stages.insert(stages.begin(), std::move(reader));
				}
				else
					throw DataLoaderException(
					    fmt::format("The pipeline starts with the reader '{}'; a data list can replace only a '{}' reader",
					                stages.front().name(), DataListStage));
			}
			Properties prepared;
			for (const Properties& stage : stages)
				prepared.addSubProperties(stage);
			return prepared;
		}

		/// Items go into a staging folder beside the target, which takes the target's place only when every item
		/// was written; a failed or stopped run leaves nothing behind.
		class StagedFolder
		{
		public:
			explicit StagedFolder(const std::string& target)
			    : m_target(Staging::folderTarget(target))
			    , m_shown(target)
			{
				const Filesystem::Path path(m_target);
				// Each reason says "it ...": "it exists and is not an empty folder", "it belongs to user ...".
				if (const std::optional<std::string> why = Staging::refusal(m_target, true))
					throw std::runtime_error(fmt::format("'{}' {}", target, why->compare(0, 3, "it ") == 0 ? why->substr(3) : *why));
				const Filesystem::Path parent = path.parentDirectory().empty() ? Filesystem::Path(".") : path.parentDirectory();
				if (!parent.isDirectory())
					throw std::runtime_error(fmt::format("the folder of '{}' does not exist", target));
				std::string why;
				m_staging = Staging::Area::create(parent.str(), &why);
				if (!m_staging)
					throw std::runtime_error(fmt::format("cannot create a folder beside '{}': {}", target, why));
				m_flushedByMoves.emplace(m_staging->path());
				m_name = path.filename();
				m_items = (Filesystem::Path(m_staging->path()) / Filesystem::Path(m_name)).str();
				if (!Filesystem::createDirectories(m_items))
					throw std::runtime_error(fmt::format("cannot create a folder beside '{}'", target));
			}
			~StagedFolder() { m_flushedByMoves.reset(); }
			StagedFolder(const StagedFolder&) = delete;
			StagedFolder& operator=(const StagedFolder&) = delete;

			std::string file(const std::string& name) const { return (Filesystem::Path(m_items) / Filesystem::Path(name)).str(); }
			/// The text with the staging folder named as the target: messages speak of the folder the user gave.
			std::string unstaged(const std::string& text) const
			{
				// Writers write through the run's own path to the staging folder; a library may name it by its own name.
				const std::string made = (Filesystem::Path(m_staging->madePath()) / Filesystem::Path(m_name)).str();
				return String::replaceAll(String::replaceAll(text, m_items, m_shown), made, m_shown);
			}

			void commit()
			{
				// The rename replaces an empty target folder.
				std::string reason;
				if (!Staging::moveIntoPlace({{m_staging.get(), m_name, m_shown}}, &reason))
					throw std::runtime_error(reason);
			}

		private:
			std::string m_target;
			std::string m_shown;
			std::unique_ptr<Staging::Area> m_staging;
			std::optional<Filesystem::FlushedByCaller> m_flushedByMoves; ///< the items are flushed at once by the move
			std::string m_name; ///< the items folder's name, in the staging folder and where it lands
			std::string m_items;
		};

		void writeMermaid(const DataLoader& chain, const std::function<void(const std::string&)>& writeLine)
		{
			std::ostringstream text;
			debugMermaidOutput(chain, text);
			for (const std::string& line : String::split(text.str(), "\n"))
				writeLine(line);
		}

	} // namespace

	std::optional<Properties> findLoaderStages(const Properties& file)
	{
		const char* const key = "loaders_configuration";
		if (file.name() == key)
			return file;
		const Properties* data = file.name() == "data" ? &file : file.subProperties("data");
		if (data)
			if (std::optional<Properties> stages = PropertiesYAML::entryList(*data, key))
				return stages;
		if (std::optional<Properties> stages = PropertiesYAML::entryList(file, key))
			return stages;
		// A file that only lists stages.
		if (file.name().empty() && !file.hasParams() && file.numSubProperties() > 0)
			return file;
		return std::nullopt;
	}

	std::unique_ptr<Dataset> buildDataset(const Properties& stages, Phase phase, bool verbose, std::optional<unsigned> seed)
	{
		for (const Properties* stage : stages.subProperties())
			if (!loaderFactoryFor(stage->name()) && !readerFactoryFor(stage->name()))
				throw DataLoaderException(fmt::format("'{}' is neither a registered reader nor a registered loader", stage->name()));
		auto dataset = std::make_unique<Dataset>(verbose);
		dataset->buildPipeline(Dataset::propertyListToDataLoaderSpecs(stages.subProperties()), phase, seed);
		return dataset;
	}

	Status runPipeline(const std::string& pipelinePath, const PipelineRunOptions& options,
	                   const std::function<void(const std::string&)>& writeLine, Progress* progress)
	{
		// Caches below may fill while the pipeline is built or pulled: they report here too.
		LoaderProgressScope progressScope(progress);
		std::unique_ptr<Dataset> dataset;
		{
			ErrorCollector errors;
			std::string reason;
			const std::unique_ptr<Properties> file = readRunFile(pipelinePath, "pipeline", reason);
			if (!file)
				return Status{1, reason};
			const std::optional<Properties> list = findLoaderStages(*file);
			if (!list)
				return Status{1, "'" + pipelinePath + "' has no 'loaders_configuration' list of stages"};
			try
			{
				dataset = buildDataset(prepareStages(*list, pipelinePath, options.dataList), options.phase, options.verbose, options.seed);
			}
			catch (const std::exception& e)
			{
				return Status{1, withReason(e.what(), errors.firstError())};
			}
		}
		if (options.mermaid)
			writeMermaid(*dataset->head(), writeLine);

		// Writing every item of a pipeline that never ends would fill the disk.
		if (!options.outFolder.empty() && !options.limit && dataset->cardinality() == Cardinality::Infinite)
			return Status{3, "the pipeline never ends (a stage repeats without end), so writing its items would not stop; "
			                 "give --limit N to write the first N items"};

		std::optional<StagedFolder> staged;
		try
		{
			if (!options.outFolder.empty())
				staged.emplace(options.outFolder);
		}
		catch (const std::exception& e)
		{
			return Status{3, e.what()};
		}

		std::optional<uint64_t> expected = dataset->size();
		if (options.limit && (!expected || *expected > *options.limit))
			expected = options.limit;
		Progress::Task task(progress, expected ? static_cast<int>(std::min<uint64_t>(*expected, INT32_MAX)) : 0, "Running the pipeline");
		uint64_t count = 0;
		while (!options.limit || count < *options.limit)
		{
			if (task.wasCanceled())
				return Status{4, fmt::format("canceled after {} items", count)};
			std::optional<DataItem> item;
			try
			{
				item = dataset->next();
			}
			catch (const std::exception& e)
			{
				return Status{2, fmt::format("item {} failed: {}", count, e.what())};
			}
			if (!item)
				break;
			if (staged)
			{
				if (std::optional<std::string> reason =
				        saveRunItem(*item, staged->file(fmt::format("{}.qvx", count)), fmt::format("cannot write item {}", count),
				                    options.compress))
					return Status{3, staged->unstaged(*reason)};
			}
			else
				writeLine(fmt::format("item {}: {}", count, describeFields(*item)));
			++count;
			task.incrementStep();
		}
		if (staged)
		{
			try
			{
				staged->commit();
			}
			catch (const std::exception& e)
			{
				return Status{3, e.what()};
			}
		}
		return Status{0, fmt::format("{} item{}", count, count == 1 ? "" : "s")};
	}
} // namespace Quorvane::ML
