/*
 * Binds the host's selected inputs to the fields a metric expects, runs the metric on copies of
 * them and keeps its per-frame matrices. A mapping from field to input name, reset whenever a
 * metric is made and then overridden by the configuration, is turned into input positions by one
 * routine. Scoring, the refusal check and the list of inputs read all start from those positions,
 * so they agree on which datum fills which field. A metric must exist before a run; if making one
 * failed, the stored reason is reported by the run instead.
 */
#include "ml/algorithms/MetricAlgorithm.h"

#include "host/core/Log.h"
#include "host/core/ParamTraits.h"
#include "host/core/StringUtils.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/DataItem.h"

#include <algorithm>
#include <exception>
#include <sstream>

namespace Quorvane::ML
{
	namespace
	{
		const char* const kMetricAlgorithmCategory = "ML.MetricAlgorithm";
		// Read by configure and written by configuration, so a saved block restores the same
		// mapping.
		const char* const kMapping = "Data Mapping";

		std::string joined(const std::vector<std::string>& names)
		{
			std::string out;
			for (const std::string& n : names)
				out += (out.empty() ? "" : ",") + n;
			return out;
		}

		/// What the log shows of a result: the size of a matrix or list, a single value as Eigen prints it.
		std::string valueText(const Eigen::MatrixXd& m)
		{
			// Columns are tested first: a 1 x 5 row is shown as a matrix, 5 x 1 as a vector of
			// size 5, and 1 x 1 falls through to its plain value.
			if (m.cols() >= 2)
				return "[Matrix of size " + std::to_string(m.rows()) + " x " + std::to_string(m.cols()) + "]";
			if (m.rows() >= 2)
				return "[Vector of size " + std::to_string(m.rows()) + "]";
			std::ostringstream s;
			s << m;
			return s.str();
		}
	} // namespace

	MetricAlgorithm::MetricAlgorithm(const DataList& data)
	    : m_input(data)
	{
		p_metricName.setLabel("Metric");
		p_metricName.setType(PropertiesDetail::EnumString);
		p_metricName.setAttribute("values", joined(metricFactory().availableTypes()));
		// A metric is made at once so that the mapping already has its fields when the host asks
		// for the configuration before setting one.
		initMetric("DiceMetric", Properties());
	}

	MetricAlgorithm::~MetricAlgorithm() = default;

	bool MetricAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		// The two counts are equal only if every datum is an image set; one point cloud among
		// three data gives 2 against 3 and refuses them all.
		if (data.size() < 2 || int(data.getImages().size()) != data.size())
			return false;
		if (out)
			*out = new MetricAlgorithm(data);
		return true;
	}

	void MetricAlgorithm::initMetric(const std::string& name, const Properties& properties)
	{
		// Opened before the factory is called, so that an error logged while the metric is made
		// can be quoted as the cause.
		Log::ErrorTrail trail;
		// The old metric is replaced even when the new one fails, so a wrong name leaves none and
		// compute stops with m_metricProblem.
		m_metric = metricFactory().create(name, properties);
		if (!m_metric)
		{
			const std::string cause = trail.first();
			m_metricProblem = (cause.empty() ? "metric '" + name + "' could not be made" : cause) +
			                  " (metrics: " + String::join(metricFactory().availableTypes(), ", ") + ")";
			QV_LOG_ERROR(kMetricAlgorithmCategory, "Could not instantiate metric with name '{}': {}", name, m_metricProblem);
			return;
		}
		m_metricProblem.clear();
		m_mapping.clear();
		m_defaultPositions.clear();
		size_t i = 0;
		for (const auto& entry : m_metric->dataScheme())
		{
			// With more fields than inputs the last input is used again: three fields over two
			// inputs take 0, 1, 1. Without inputs the index is -1 and the field is mapped to an
			// empty name.
			const int index = std::min(int(i++), m_input.size() - 1);
			const Data* datum = index >= 0 ? m_input.get(index) : nullptr;
			m_mapping[entry.first] = datum ? datum->name() : std::string();
			if (datum)
				m_defaultPositions[entry.first] = index;
		}
	}

	std::map<std::string, int> MetricAlgorithm::fieldPositions() const
	{
		std::map<std::string, int> named;
		for (int i = 0; i < m_input.size(); ++i)
			if (const Data* datum = m_input.get(i))
				++named[datum->name()];
		std::map<std::string, int> positions;
		for (const auto& [field, name] : m_mapping)
		{
			const auto position = m_defaultPositions.find(field);
			const Data* datum = position != m_defaultPositions.end() ? m_input.get(position->second) : nullptr;
			// The default position counts only while the mapping still gives that input's name and
			// the name is shared. Two inputs both named "ct" thus fill the two fields from 0 and
			// 1, where a search by name would give 0 twice.
			if (datum && named[name] > 1 && datum->name() == name)
				positions[field] = position->second;
			else
			{
				// The first of the name, as the conversion of data to an item takes it.
				int first = -1;
				for (int i = 0; i < m_input.size() && first < 0; ++i)
					if (m_input.get(i) && m_input.get(i)->name() == name)
						first = i;
				positions[field] = first;
			}
		}
		return positions;
	}

	DataItem MetricAlgorithm::metricItem() const
	{
		DataItem item;
		for (const auto& [field, position] : fieldPositions())
		{
			if (position < 0)
			{
				QV_LOG_WARN(kMetricAlgorithmCategory, "No input named '{}' for the field '{}'", m_mapping.at(field), field);
				continue;
			}
			// Deep copies go to the metric, so what it does to the images while scoring does not
			// reach the host's data.
			if (const auto* set = dynamic_cast<const SharedImageSet*>(m_input.get(position)))
				item.set(field, std::shared_ptr<SharedImageSet>(set->clone(SharedImageSet::CloneDeep)));
			else
				QV_LOG_WARN(kMetricAlgorithmCategory, "The input named '{}' for the field '{}' is not an image set", m_mapping.at(field),
				            field);
		}
		return item;
	}

	DataList MetricAlgorithm::inputsRead()
	{
		DataList read;
		const auto positions = fieldPositions();
		// Inputs form the outer loop and the inner one stops at the first match, so the list keeps
		// input order and holds a datum once even if two fields use it.
		for (int i = 0; i < m_input.size(); ++i)
			for (const auto& [field, position] : positions)
				if (position == i)
				{
					read.add(m_input.get(i));
					break;
				}
		return read;
	}

	std::string MetricAlgorithm::inputRefusal()
	{
		// Nothing is refused here without a metric; compute reports that case with its stored
		// reason.
		if (!m_metric)
			return {};
		// Image sets become the elements the metric scores by their size: say so before the run, and what to give.
		std::map<std::string, const SharedImageSet*> given;
		for (const auto& [field, position] : fieldPositions())
			given[field] = position >= 0 ? dynamic_cast<const SharedImageSet*>(m_input.get(position)) : nullptr;
		if (std::string refusal = m_metric->schemeRefusal(given); !refusal.empty())
			return refusal;
		if (!m_metric->scoresLabelMaps())
			return {};
		for (const auto& [field, position] : fieldPositions())
			if (const auto* set = position >= 0 ? dynamic_cast<const SharedImageSet*>(m_input.get(position)) : nullptr)
				for (int i = 0; i < set->size(); ++i)
					if (set->get(i)->modality() != Data::LABEL)
						return m_metric->errorText(Metric::LabelMapsRequired);
		return {};
	}

	void MetricAlgorithm::configure(const Properties* p)
	{
		if (!p)
			return;
		Algorithm::configure(p);
		// The order matters: the base class has just read the metric name used here, and
		// initMetric resets the mapping, so the configured entries must be applied after it or
		// they would be lost.
		initMetric(p_metricName.value(), *p);
		if (const Properties* mapping = p->subProperties(kMapping))
			for (const auto& [field, entry] : mapping->params())
				m_mapping[field] = entry.value;
	}

	void MetricAlgorithm::configuration(Properties* p) const
	{
		if (!p)
			return;
		Algorithm::configuration(p);
		if (m_metric)
			m_metric->configuration(p);
		Properties* mapping = p->subProperties(kMapping);
		if (!mapping)
			mapping = p->addSubProperties(kMapping);
		std::vector<std::string> names;
		for (int i = 0; i < m_input.size(); ++i)
			names.push_back(m_input.get(i) ? m_input.get(i)->name() : std::string());
		for (const auto& [field, name] : m_mapping)
		{
			mapping->setParam(field, name);
			mapping->setParamType(field, PropertiesDetail::EnumString);
			mapping->setParamAttributes(field, {{"values", joined(names)}});
		}
	}

	std::vector<Algorithm::ResultValue> MetricAlgorithm::resultValues() const
	{
		std::vector<ResultValue> out;
		for (size_t i = 0; i < m_results.size(); ++i)
			for (const auto& [key, matrix] : m_results[i])
			{
				// Values are flattened row by row whatever Eigen's storage order: rows (1, 2) and
				// (3, 4) give 1, 2, 3, 4, and the row and column counts let the reader rebuild the
				// matrix.
				ResultValue v{int(i), key, int(matrix.rows()), int(matrix.cols()), {}};
				for (Eigen::Index r = 0; r < matrix.rows(); ++r)
					for (Eigen::Index c = 0; c < matrix.cols(); ++c)
						v.values.push_back(matrix(r, c));
				out.push_back(std::move(v));
			}
		return out;
	}

	void MetricAlgorithm::compute()
	{
		// Set first so that each early return below reports a failure; only the last line turns it
		// into Success.
		setStatus(Error);
		if (!m_metric)
		{
			QV_LOG_ERROR(kMetricAlgorithmCategory, "Metric was not properly configured: {}", m_metricProblem);
			return;
		}
		std::vector<Metric::FrameResults> results;
		try
		{
			const DataItem item = metricItem();
			results = m_metric->compute(item);
		}
		catch (const std::exception& e)
		{
			// Whatever fails, the metric or the relabelling, cropping and resampling it runs, ends the run here:
			// the host gets a failed status, never an exception.
			QV_LOG_ERROR(kMetricAlgorithmCategory, "{}", e.what());
			return;
		}
		// Maps holding no label but the background score nothing: an empty result is the true answer (a healthy case
		// among many scored), so the run succeeds; the warning tells it from a result that was lost.
		if (std::all_of(results.begin(), results.end(), [](const Metric::FrameResults& frame) { return frame.empty(); }))
			QV_LOG_WARN(kMetricAlgorithmCategory, "No label to score: {}",
			            results.empty() ? "the images hold no frame" : "the prediction and the target hold no label but the background (0)");
		// Stored only after the metric has returned without throwing, which is why a failed run
		// leaves the earlier results in place.
		m_results = std::move(results);
		if (Log::isAccepted(Log::Info, kMetricAlgorithmCategory))
			for (size_t i = 0; i < m_results.size(); ++i)
				for (const auto& [key, matrix] : m_results[i])
					Log::log(Log::Info, kMetricAlgorithmCategory, "Frame " + std::to_string(i) + " - " + key + ": " + valueText(matrix));
		setStatus(Success);
	}
} // namespace Quorvane::ML
