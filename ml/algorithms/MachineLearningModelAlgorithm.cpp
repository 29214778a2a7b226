/*
 * Runs a configured model on a list of host data and turns its prediction into host data again. A
 * run first passes through init, which replaces the held driver when its configuration path or
 * file time has changed and then fits the field mapping to the input data. Only after that does
 * compute convert the data, predict and collect the outputs. The queries about inputs go through
 * the same init, so asking them can already create the driver and fill the mapping that the run
 * then reuses. The output preview is const and changes neither.
 */
#include "ml/algorithms/MachineLearningModelAlgorithm.h"

#include "host/files/Filesystem.h"
#include "host/core/Log.h"
#include "host/core/StringUtils.h"
#include "host/imaging/PointCloud.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/data/BoundingBoxSet.h"
#include "ml/data/TensorSet.h"
#include "ml/inference/MachineLearningModel.h"
#include "ml/inference/ModelConfiguration.h"
#include "ml/inference/ModelPaths.h"
#include "ml/io/Conversion.h"
#include "ml/support/Exceptions.h"

#include <fmt/core.h>

#include <algorithm>
#include <set>

namespace Quorvane::ML
{
	namespace
	{
		const char* const kMachineLearningModelAlgorithmCategory = "ML.MachineLearningModelAlgorithm";

		/// The configuration path as it will be opened, and its modification time (0 unless an existing absolute file).
		std::pair<std::string, int64_t> resolve(const std::string& configPath)
		{
			std::string resolved = modelPathToAbsoluteIfNotResource(configPath, "");
			const Filesystem::Path path(resolved);
			const Filesystem::File file(path);
			// The time stays 0 for a path that is not absolute or names no existing file, so for
			// these isModelUpToDate can notice a change of the path alone. The test for existence
			// comes first, so that no time is asked of a missing file.
			const int64_t modified = path.isAbsolute() && file.exists() ? file.lastModified() : 0;
			return {std::move(resolved), modified};
		}
	} // namespace

	// The driver together with the path and file time it was made from. The two stamps describe
	// the driver only while usable is true, since createModel writes them after a successful
	// set-up.
	struct MachineLearningModelAlgorithm::ModelImpl
	{
		std::unique_ptr<MachineLearningModel> model;
		// Kept apart from the pointer because a failed set-up leaves a driver object behind: model
		// is then not null, yet must not be run.
		bool usable = false;
		std::string resolvedPath;
		int64_t lastModified = 0;
	};

	MachineLearningModelAlgorithm::MachineLearningModelAlgorithm(DataList data, PredictionOutput output, PredictionType)
	    : m_inputData(std::move(data))
	    , m_predictionOutput(output)
	    , m_impl(std::make_unique<ModelImpl>())
	{
		p_configPath.setLabel("Model Config File");
		p_configPath.setAttribute("filter", "Model Configuration (*.yaml)");
		p_configPath.setType(PropertiesDetail::Path);
	}

	MachineLearningModelAlgorithm::~MachineLearningModelAlgorithm() = default;

	bool MachineLearningModelAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		for (Data* d : data)
			if (!d || (!dynamic_cast<SharedImageSet*>(d) && !dynamic_cast<PointCloud*>(d)))
				return false;
		if (out)
			*out = new MachineLearningModelAlgorithm(data, PredictionOutput::Unknown, PredictionType::Unknown);
		return true;
	}

	void MachineLearningModelAlgorithm::configure(const Properties* properties)
	{
		if (!properties)
			return;
		Algorithm::configure(properties);
		// Entries are merged into the present mapping, so fields not named here keep their data.
		// Whether the result fits the model is decided later, in setInputDataMapping, as the
		// model's fields may not be known yet.
		if (const Properties* mapping = properties->subProperties("Data Mapping"))
			for (const auto& [field, param] : mapping->params())
				m_dataMapping[field] = param.value;
	}

	void MachineLearningModelAlgorithm::configuration(Properties* properties) const
	{
		if (!properties)
			return;
		Algorithm::configuration(properties);
		// With fewer than two data there is nothing to choose between, so no mapping is written.
		if (m_inputData.size() < 2)
			return;
		Properties* mapping = properties->subProperties("Data Mapping");
		if (!mapping)
			mapping = properties->addSubProperties("Data Mapping");
		std::vector<std::string> names;
		for (const Data* d : m_inputData)
			names.push_back(d ? d->name() : std::string());
		for (const auto& [field, dataName] : m_dataMapping)
		{
			mapping->setParam(field, dataName);
			mapping->setParamType(field, PropertiesDetail::EnumString);
			// Offers the names of all input data as choices for the field: for data named CT and
			// MR the attribute reads values:'CT,MR'.
			mapping->setParamAttributes(field, "values:'" + String::join(names, ",") + "'");
		}
	}

	void MachineLearningModelAlgorithm::configureDefaults()
	{
		// An empty mapping makes the next run, which passes m_dataMapping.empty() to init, assign
		// the data by position again.
		m_dataMapping.clear();
		Algorithm::configureDefaults();
	}

	bool MachineLearningModelAlgorithm::isModelUpToDate() const
	{
		if (!m_impl->model || !m_impl->usable)
			return false;
		// The path is resolved afresh at each call, so that an edited configuration file is
		// noticed although the parameter is unchanged. Comparing for inequality, not for a later
		// time, also catches a file replaced by an older one.
		const auto [path, modified] = resolve(p_configPath.value());
		return path == m_impl->resolvedPath && modified == m_impl->lastModified;
	}

	ML::Status MachineLearningModelAlgorithm::init(bool resetDataMapping)
	{
		if (!isModelUpToDate())
		{
			const ML::Status created = createModel();
			if (!created.ok())
				return created;
		}
		// The mapping is checked on every run, so that missing inputs are reported as such each time.
		try
		{
			setInputDataMapping(resetDataMapping);
		}
		catch (const std::exception& e)
		{
			return ML::Status{1, e.what()};
		}
		return ML::Status{0, std::nullopt};
	}

	ML::Status MachineLearningModelAlgorithm::createModel()
	{
		// The time is taken before the file is read. If the file changes during loading, the
		// stored time is the older one and the next check creates the driver again; taken
		// afterwards, it would hide that change.
		const auto [path, modified] = resolve(p_configPath.value());
		QV_LOG_TRACE(kMachineLearningModelAlgorithmCategory, "Creating the model...");
		m_impl->model = std::make_unique<MachineLearningModel>();
		// Cleared before the set-up, so that either way of failing, a bad status or an exception,
		// leaves a driver that isModelUpToDate rejects and the next init replaces.
		m_impl->usable = false;
		ML::Status status;
		try
		{
			status = m_impl->model->init(path, m_predictionOutput, true);
		}
		catch (const std::exception& e)
		{
			// Nothing escapes to the host: an exception while reading the model is a failed set-up.
			status = ML::Status{1, e.what()};
		}
		if (!status.ok())
			return status;
		m_impl->usable = true;
		m_impl->resolvedPath = path;
		m_impl->lastModified = modified;
		return ML::Status{0, std::nullopt};
	}

	void MachineLearningModelAlgorithm::setInputDataMapping(bool resetDataMapping)
	{
		std::vector<std::string> names;
		for (const Data* d : m_inputData)
			names.push_back(d ? d->name() : std::string());
		const std::vector<std::string>& fields = m_impl->model->config()->preprocessingInputFields();
		// Surplus data are accepted. The test comes before the mapping is touched, so a throw
		// leaves the old mapping as it was, and it guarantees that names[i] below exists for each
		// field.
		if (names.size() < fields.size())
			throw MLModelException(fmt::format("Model expects {} inputs, only {} were given", fields.size(), names.size()));

		std::set<std::string> keys;
		for (const auto& [field, dataName] : m_dataMapping)
			keys.insert(field);
		// A mapping is kept when its keys are exactly the model's fields; one left from another
		// model has different keys and is rebuilt. The comparison of sizes fails when the model
		// lists a field twice: for fields a, a the sets are equal, but 1 differs from 2.
		if (!resetDataMapping && keys == std::set<std::string>(fields.begin(), fields.end()) && keys.size() == fields.size())
			return;
		m_dataMapping.clear();
		// By position: fields image and mask with data CT, Seg and MR give image → CT and mask →
		// Seg, while MR stays unmapped.
		for (size_t i = 0; i < fields.size(); ++i)
			m_dataMapping[fields[i]] = names[i];
	}

	DataList MachineLearningModelAlgorithm::inputsRead()
	{
		if (!init(m_dataMapping.empty()).ok())
			return m_inputData;
		DataList read;
		std::set<std::string> names;
		for (Data* datum : m_inputData)
		{
			// A field takes the first datum of its name.
			if (!datum || !names.insert(datum->name()).second)
				continue;
			if (std::any_of(m_dataMapping.begin(), m_dataMapping.end(), [&](const auto& entry) { return entry.second == datum->name(); }))
				read.add(datum);
		}
		return read;
	}

	std::string MachineLearningModelAlgorithm::inputRefusal()
	{
		if (!p_configPath.value().empty())
		{
			// The status alone cannot tell a model that failed to load from data that do not fit
			// it. A driver that is up to date afterwards means the configuration was read, so a
			// failure then comes from the mapping and its message concerns the input.
			const ML::Status status = init(m_dataMapping.empty());
			// A configuration that cannot be read says nothing of the input.
			if (isModelUpToDate())
				return status.ok() ? std::string() : status.message.value_or(std::string());
		}
		return m_inputData.empty() ? "Model expects at least 1 input, none was given" : std::string();
	}

	void MachineLearningModelAlgorithm::compute()
	{
		setStatus(Unknown);
		const ML::Status status = init(m_dataMapping.empty());
		if (!status.ok())
		{
			if (status.message)
				QV_LOG_ERROR(kMachineLearningModelAlgorithmCategory, "{}", *status.message);
			setStatus(Error);
			return;
		}
		m_outputs.clear();
		MachineLearningModel& model = *m_impl->model;
		// Set for each run, because the driver outlives a run.
		model.setProgress(m_progress);
		try
		{
			// The model only reads its input (pre-processing works on a copy of its own): the host's frames are
			// shared, not copied.
			DataItem item = Conversion::dataListToDataItem(m_inputData, m_dataMapping, Conversion::ImagePixels::Share);
			DataItem prediction = model.predict(item);
			// Without post-processing the output is exactly the engine's fields, those it may leave out excepted;
			// otherwise every field in the item's order. Named fields are taken out of the prediction, so that the
			// frames it alone holds become the outputs without a copy.
			std::vector<std::string> ordering;
			if (model.config()->getPostProcessingOptions().empty())
			{
				const auto& ignored = model.config()->engineOutputFieldsToIgnore();
				for (const std::string& field : model.config()->engineOutputFields())
					if (std::find(ignored.begin(), ignored.end(), field) == ignored.end())
						ordering.push_back(field);
			}
			else
				for (const auto& entry : prediction.elements())
					ordering.push_back(entry.first);
			if (!prediction.empty())
				m_outputs = Conversion::dataItemToDataList(std::move(prediction), ordering);
		}
		catch (const std::runtime_error& e)
		{
			QV_LOG_ERROR(kMachineLearningModelAlgorithmCategory, "{}", e.what());
		}
		catch (...)
		{
			QV_LOG_ERROR(kMachineLearningModelAlgorithmCategory, "Error during prediction.");
		}
		// Success is judged by the outputs alone: they were cleared before the prediction, so an
		// exception and an empty prediction both end here as Error. The signal is sent in these
		// cases too, whereas a failed init has returned before it.
		setStatus(m_outputs.empty() ? Error : Success);
		signalOutputChanged.emitSignal();
	}

	OwningDataList MachineLearningModelAlgorithm::takeOutput()
	{
		return std::move(m_outputs);
	}

	OwningDataList MachineLearningModelAlgorithm::outputPreview() const
	{
		// The configuration of the model made for the run (inputsRead makes it), else the file's.
		std::unique_ptr<ModelConfiguration> read;
		const ModelConfiguration* config = isModelUpToDate() ? m_impl->model->config() : nullptr;
		if (!config && !p_configPath.value().empty())
		{
			// Reads the configuration without making a driver, which keeps this method const and
			// the preview cheap.
			read = std::make_unique<ModelConfiguration>(resolve(p_configPath.value()).first, m_predictionOutput);
			config = read->status.ok() ? read.get() : nullptr;
		}
		if (!config)
			return {};
		const std::vector<std::string>& fields = config->engineOutputFields();
		const std::vector<std::string>& ignored = config->engineOutputFieldsToIgnore();
		const std::vector<PredictionOutput>& kinds = config->predictionOutputTypes();
		OwningDataList out;
		for (size_t i = 0; i < fields.size(); ++i)
		{
			if (std::find(ignored.begin(), ignored.end(), fields[i]) != ignored.end())
				continue;
			// A field beyond the end of the kinds counts as Unknown, which discards the whole
			// preview, including what was collected so far: with three fields and two kinds the
			// result is empty. Ignored fields were skipped before this, so a missing kind of
			// theirs does no harm.
			switch (i < kinds.size() ? kinds[i] : PredictionOutput::Unknown)
			{
			case PredictionOutput::Image:
			case PredictionOutput::Vector:
			{
				auto set = std::make_unique<SharedImageSet>();
				set->setName(fields[i]);
				out.add(std::move(set));
				break;
			}
			case PredictionOutput::Keypoints:
			{
				// Labelled, as the clouds of a prediction's keypoints are: the writers of keypoint files ask.
				auto cloud = std::make_unique<PointCloud>(std::vector<Eigen::Vector3d>{Eigen::Vector3d::Zero()}, 0, 0, fields[i]);
				cloud->setLabels({1});
				out.add(std::move(cloud));
				break;
			}
			case PredictionOutput::BoundingBoxes:
				out.add(std::make_unique<BoundingBoxSet>());
				break;
			case PredictionOutput::Tensor:
				out.add(std::make_unique<TensorSet>());
				break;
			default:
				return {};
			}
		}
		return out;
	}

	MachineLearningModel* MachineLearningModelAlgorithm::model() const
	{
		return m_impl->model.get();
	}
} // namespace Quorvane::ML
