#pragma once

#include "host/core/Parameter.h"
#include "host/imaging/algorithms/Algorithm.h"
#include "ml/metrics/Metric.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Quorvane::ML
{
	/// Scores data selected in the host with a metric chosen by name and writes every frame's results to the log
	/// ("Frame <i> - <result>: <value>", under "ML.MetricAlgorithm"); it makes no data (registered as "Metric",
	/// "Machine Learning;Compute Metric"). "Data Mapping" names the datum of each metric field; by default the
	/// data in list order fill the fields in scheme order ("prediction", then "target").
	class MetricAlgorithm : public Algorithm
	{
	public:
		explicit MetricAlgorithm(const DataList& data);
		~MetricAlgorithm() override;

		/// Two or more data, all image sets.
		static bool createCompatible(const DataList& data, Algorithm** out);

		/// Creates the metric by name from the properties and resets the mapping to the default; without a
		/// metric (logged) the mapping stays.
		void initMetric(const std::string& name, const Properties& properties);
		/// The item the metric scores: each field the datum its mapping names, or its default input where that
		/// name is not unique.
		DataItem metricItem() const;
		/// The data that fill the metric's fields.
		DataList inputsRead() override;
		/// The metric's refusal of images that are no label maps, for a metric that scores label maps only.
		std::string inputRefusal() override;

		/// The parameters, then a new metric from the whole block, then the "Data Mapping" entries.
		void configure(const Properties* p) override;
		/// The parameters, the metric's own, and the "Data Mapping" block.
		void configuration(Properties* p) const override;

		/// Status Success after logging every result, also when no frame had a label to score (an empty result, with
		/// a warning); Error (after logging why) without a metric or when the metric, or anything it calls, fails;
		/// the results of the last successful run then stay.
		void compute() override;

		const Metric* metric() const { return m_metric.get(); }
		const std::map<std::string, std::string>& dataMapping() const { return m_mapping; }
		const std::vector<Metric::FrameResults>& results() const { return m_results; }
		/// results() for the host, which shows or saves them.
		std::vector<ResultValue> resultValues() const override;
		/// Scores, even when a run had none to give.
		bool computesValues() const override { return true; }

		Parameter<std::string> p_metricName{"metricName", "DiceMetric", this};

	private:
		/// The input position that fills each field of the mapping; -1 where its name matches no input.
		std::map<std::string, int> fieldPositions() const;

		DataList m_input;
		std::unique_ptr<Metric> m_metric;
		/// Why the last metric could not be made, for the failure of compute().
		std::string m_metricProblem;
		std::map<std::string, std::string> m_mapping;
		/// The input position each field took by default: where several inputs share a name, the name alone
		/// would give every such field the first of them (a prediction scored against itself).
		std::map<std::string, int> m_defaultPositions;
		std::vector<Metric::FrameResults> m_results;
	};
} // namespace Quorvane::ML
