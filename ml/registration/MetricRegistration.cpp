// The metric table. Rows join with their classes, each registered under its class name with createMetric<T>:
//   "ImagewiseClassificationMetrics", "DiceMetric", "SurfaceDistancesMetric", "PixelwiseClassificationMetrics"
#include "ml/registration/Registration.h"

namespace Quorvane::ML::Registration
{
	namespace
	{
		struct Row
		{
			const char* name;
			void (*registrar)(const char* name);
		};

		// No metric exists yet.
		const std::vector<Row>& metricRows()
		{
			static const std::vector<Row> rows;
			return rows;
		}
	} // namespace

	void registerMetrics()
	{
		for (const Row& r : metricRows())
			r.registrar(r.name);
	}

	std::vector<std::string> metricNames()
	{
		std::vector<std::string> out;
		for (const Row& r : metricRows())
			out.emplace_back(r.name);
		return out;
	}
} // namespace Quorvane::ML::Registration
