#include "ml/framework/SequenceRunner.h"

#include "host/core/CommandLine.h"
#include "host/core/Log.h"
#include "host/core/StringUtils.h"
#include "host/imagemath/LabelMaps.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/io/Dicom.h"
#include "host/imaging/io/IoAlgorithmRegistry.h"
#include "ml/DataItem.h"
#include "ml/data/BoundingBoxSet.h"
#include "ml/data/KeypointSet.h"
#include "ml/framework/OperationFactory.h"
#include "ml/framework/OperationsSequence.h"
#include "ml/framework/RunSupport.h"
#include "ml/support/Exceptions.h"
#include "ml/support/PropertiesYAML.h"
#include "ml/support/SubFactory.h"

#include <fmt/core.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace Quorvane::ML
{
	namespace
	{
		Status failure(int code, std::string message)
		{
			return Status{code, std::move(message)};
		}

		/// Puts the first data of the file into the field; false with a reason otherwise.
		bool loadInto(DataItem& item, const SequenceInput& input, std::string& reason)
		{
			ErrorCollector errors;
			// A field is the file whole: entries its reader would pass over fail the run, naming them.
			std::optional<OwningDataList> data = IoAlgorithmRegistry::instance().load(input.path, IoAlgorithmRegistry::Reading::Whole);
			if (!data || data->empty())
			{
				reason = withReason("cannot read '" + input.path + "'", errors.firstError());
				return false;
			}
			// A field is one datum: a file of several (the series of a DICOM folder, also those that could not be read) is
			// never read as its first.
			reason = Dicom::severalSeriesRefusal(input.path, data->dataListView());
			if (!reason.empty() || data->size() > 1)
			{
				const std::string option = std::string(input.target ? "--target " : "--field ") + input.field + "=";
				if (reason.empty())
				{
					std::vector<std::string> held;
					for (int i = 0; i < data->size(); ++i)
						held.push_back(data->get(i)->describe() + " '" + data->get(i)->name() + "'");
					reason = fmt::format("'{}' holds {} data ({}), where one is expected; give a file of one", input.path, data->size(),
					                     String::join(held, ", "));
				}
				reason = option + reason;
				return false;
			}
			std::unique_ptr<Data> first = data->extractItem(0);
			if (auto* images = dynamic_cast<SharedImageSet*>(first.get()))
			{
				// A target image is a label map: label operations (one-hot, cropping around labels) look for LABEL.
				// Its values are kept, for operations that take 16-bit, signed or float maps as well.
				if (input.target)
				{
					try
					{
						takeAsLabelMaps(DataList(images), input.path, LabelMapValues::Kept);
					}
					catch (const std::invalid_argument& e)
					{
						reason = e.what();
						return false;
					}
				}
				item.set(input.field, std::shared_ptr<SharedImageSet>(static_cast<SharedImageSet*>(first.release())));
			}
			else if (auto* points = dynamic_cast<KeypointSet*>(first.get()))
				item.set(input.field, std::move(*points));
			else if (auto* boxes = dynamic_cast<BoundingBoxSet*>(first.get()))
				item.set(input.field, std::move(*boxes));
			else
			{
				reason = "'" + input.path + "' holds no image set, keypoints or boxes";
				return false;
			}
			if (!item.contains(input.field))
			{
				reason = withReason("cannot use '" + input.path + "'", errors.firstError());
				return false;
			}
			if (input.target && !item.get(input.field)->isTarget())
				item.get(input.field)->tagAsTarget();
			return true;
		}

		/// A failure naming a field that a file was read into names the file too: the user knows the field by it.
		std::string withInputFiles(const std::string& message, const std::vector<SequenceInput>& inputs)
		{
			std::vector<std::pair<std::string, std::string>> origins;
			for (const SequenceInput& input : inputs)
				origins.emplace_back(input.field, std::string(input.target ? "--target" : "--field") + " '" + input.path + "'");
			return CommandLine::withFieldOrigins(message, origins);
		}

		/// The data item of a native data file; false with a reason when the file holds none.
		bool loadItem(DataItem& item, const std::string& path, std::string& reason)
		{
			ErrorCollector errors;
			std::optional<OwningDataList> data = IoAlgorithmRegistry::instance().load(path);
			if (!data || data->empty())
			{
				reason = withReason("cannot read the item file '" + path + "'", errors.firstError());
				return false;
			}
			for (int i = 0; i < data->size(); ++i)
				if (dynamic_cast<DataItem*>(data->get(i)))
				{
					std::unique_ptr<Data> found = data->extractItem(i);
					item = std::move(static_cast<DataItem&>(*found));
					return true;
				}
			std::vector<std::string> held;
			for (int i = 0; i < data->size(); ++i)
				held.push_back(data->get(i)->describe());
			reason = "'" + path + "' holds no data item (it holds " + String::join(held, ", ") + ")";
			return false;
		}
	} // namespace

	std::optional<Properties> findOperationList(const Properties& file, const std::string& section)
	{
		if (!section.empty())
			return PropertiesYAML::fileSection(file, section);
		auto isProcessing = [](const std::string& name) { return String::toLower(name).find("processing") != std::string::npos; };
		if (isProcessing(file.name()))
			return file;
		for (const Properties* child : file.subProperties())
			if (isProcessing(child->name()))
				return *child;
		// A section of bare operation names reads as a list of texts (its place among the sections is not kept).
		for (const auto& [name, param] : file.params())
			if (isProcessing(name))
				if (std::optional<Properties> list = PropertiesYAML::entryList(file, name))
					return list;
		// A file that lists the operations directly; one of named lists of operations (sections, none chosen) is none.
		if (file.name().empty() && !file.hasParams() && !holdsSections(file))
			return file;
		return std::nullopt;
	}

	bool holdsSections(const Properties& file)
	{
		auto isOperation = [](const std::string& name) { return findSubFactoryFor<OperationFactory>(name) != nullptr; };
		for (const Properties* child : file.subProperties())
		{
			if (child->hasParams() || isOperation(child->name()))
				continue;
			const auto entries = child->subProperties();
			if (std::any_of(entries.begin(), entries.end(), [&](const Properties* entry) { return isOperation(entry->name()); }))
				return true;
		}
		return false;
	}

	std::vector<std::string> sectionNames(const Properties& file)
	{
		// A file of one key reads as a block of that name.
		if (!file.name().empty())
			return {file.name()};
		std::vector<std::string> names;
		for (const Properties* child : file.subProperties())
			names.push_back(child->name());
		for (const auto& [name, param] : file.params())
			names.push_back(name);
		return names;
	}

	namespace
	{
		/// The run itself; `stage` follows it (1 reading, 2 processing, 3 writing) so that an exception from
		/// any step is reported with the code of the step that threw.
		Status runOnFiles(const std::string& sequencePath, const std::vector<SequenceInput>& inputs,
		                  const std::map<std::string, std::string>& outputs, const SequenceRunOptions& options, int& stage)
		{
			stage = 1;
			std::unique_ptr<OperationsSequence> sequence;
			{
				ErrorCollector errors;
				std::string reason;
				const std::unique_ptr<Properties> file = readRunFile(sequencePath, "sequence", reason);
				if (!file)
					return failure(1, reason);
				const std::optional<Properties> list = findOperationList(*file, options.section);
				if (!list)
				{
					const std::vector<std::string> names = sectionNames(*file);
					const std::string sections = names.empty() ? std::string() : " (its sections: " + String::join(names, ", ") + ")";
					return failure(1, options.section.empty()
					                      ? "'" + sequencePath + "' has no section whose name contains 'processing'" + sections +
					                            "; choose one with --section NAME"
					                      : "'" + sequencePath + "' has no section '" + options.section + "'" + sections);
				}
				std::vector<Operation::Specs> specs;
				try
				{
					specs = operationListToProcessingSpecs(*list);
				}
				catch (const ParamException& e)
				{
					return failure(1, "the sequence in '" + sequencePath + "': " + e.what());
				}
				if (specs.empty())
					return failure(1, "the sequence in '" + sequencePath + "' lists no operation");
				sequence = std::make_unique<OperationsSequence>(specs, options.verbose);
				if (sequence->status().code != 0)
					return failure(1, withReason("Could not create the operation sequence", errors.firstError()));
			}
			if (options.device)
				sequence->setOperationsComputingDevice(*options.device);
			if (options.seed)
				sequence->setOperationSeeds(*options.seed);

			DataItem item;
			if (!options.itemPath.empty())
			{
				std::string reason;
				if (!loadItem(item, options.itemPath, reason))
					return failure(1, reason);
			}
			for (const SequenceInput& input : inputs)
			{
				std::string reason;
				if (!loadInto(item, input, reason))
					return failure(1, reason);
			}

			stage = 2;
			const Status status = sequence->process(item, options.phase);
			stage = 3;
			if (status.code != 0)
				return failure(2, withInputFiles(status.message.value_or("the sequence failed"), inputs));

			for (const auto& [field, path] : outputs)
				if (!item.contains(field))
					return failure(3, "the sequence left no field '" + field + "' (fields: " + describeFields(item) + ")");
			for (const auto& [field, path] : outputs)
			{
				ErrorCollector errors;
				if (!IoAlgorithmRegistry::instance().saveFiles(path, DataList(item.get(field)->content().get()), options.compress))
					return failure(3, withReason("cannot write field '" + field + "' to '" + path + "'", errors.firstError()));
			}
			if (!options.outItemPath.empty())
				if (std::optional<std::string> reason =
				        saveRunItem(item, options.outItemPath, "cannot write the item to '" + options.outItemPath + "'", options.compress))
					return failure(3, *reason);
			return Status{0, describeFields(item)};
		}
	} // namespace

	Status runSequenceOnFiles(const std::string& sequencePath, const std::vector<SequenceInput>& inputs,
	                          const std::map<std::string, std::string>& outputs, const SequenceRunOptions& options)
	{
		int stage = 1;
		try
		{
			return runOnFiles(sequencePath, inputs, outputs, options, stage);
		}
		catch (const std::exception& e)
		{
			return failure(stage, e.what());
		}
		catch (...)
		{
			return failure(stage, "an unknown error occurred");
		}
	}
} // namespace Quorvane::ML
