// The metric table: each metric under its class name, created by createMetric<T> (built with its defaults,
// then configured from the properties).
#include "ml/registration/Registration.h"

#include "ml/metrics/DiceMetric.h"
#include "ml/metrics/ImagewiseClassificationMetrics.h"
#include "ml/metrics/PixelwiseClassificationMetrics.h"
#include "ml/metrics/SurfaceDistancesMetric.h"

namespace Quorvane::ML::Registration
{
	namespace
	{
		// Pairs a name with a function pointer whose type is the same for every T, so different
		// metric classes fit in one list.
		struct MetricRow
		{
			const char* name;
			void (*registrar)(const char* name);
		};

		// T occurs only in the body, so each row must spell it out: &metric<DiceMetric> registers
		// DiceMetric.
		template <typename T> void metric(const char* name)
		{
			metricFactory().registerType<T>(name, MetricFactory::BuilderFunc<T>(&createMetric<T>));
		}

		const std::vector<MetricRow>& metricRows()
		{
			// Built on the first call and then shared, so registration and the name list follow
			// the same row order.
			static const std::vector<MetricRow> metricRows = {
			    {"ImagewiseClassificationMetrics", &metric<ImagewiseClassificationMetrics>},
			    {"DiceMetric", &metric<DiceMetric>},
			    {"SurfaceDistancesMetric", &metric<SurfaceDistancesMetric>},
			    {"PixelwiseClassificationMetrics", &metric<PixelwiseClassificationMetrics>},
			};
			return metricRows;
		}
	} // namespace

	void registerMetrics()
	{
		for (const MetricRow& r : metricRows())
			r.registrar(r.name);
	}

	// Reads the table alone, so it works before registerMetrics has run.
	std::vector<std::string> metricNames()
	{
		std::vector<std::string> out;
		for (const MetricRow& r : metricRows())
			out.emplace_back(r.name);
		return out;
	}
} // namespace Quorvane::ML::Registration
