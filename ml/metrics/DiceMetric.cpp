#include "ml/metrics/DiceMetric.h"

#include "host/imaging/SharedImageSet.h"
#include "ml/DataItem.h"
#include "ml/framework/ImageResampler.h"
#include "ml/metrics/LabelMasks.h"

namespace Quorvane::ML
{
	namespace
	{
		constexpr double kSmoothing = 1e-6;
	}

	DiceMetric::DiceMetric(bool ignoreBackground)
	    : m_resampler(std::make_unique<ImageResampler>())
	{
		p_ignoreBackground.setValue(ignoreBackground);
	}

	DiceMetric::~DiceMetric() = default;

	Metric::Scheme DiceMetric::dataScheme() const
	{
		return {{"prediction", ElementType::Image}, {"target", ElementType::Image}};
	}

	std::vector<Metric::FrameResults> DiceMetric::compute(const DataItem& item) const
	{
		assertValidDataScheme(item);
		const auto prediction = imageSet(item, "prediction");
		const auto target = imageSet(item, "target");
		const LabelTable table = labelTable(*target);
		std::vector<FrameResults> out;
		for (const auto& frame : computeDice(*prediction, *target))
		{
			FrameResults results;
			for (const auto& [label, dice] : frame)
				results[labelResultName("dice", label, table)] = Eigen::MatrixXd::Constant(1, 1, dice);
			out.push_back(std::move(results));
		}
		return out;
	}

	std::vector<std::map<int, double>> DiceMetric::computeDice(const SharedImageSet& prediction, const SharedImageSet& target) const
	{
		if (prediction.size() != target.size())
			throwMetricError("Incompatible number of frames");
		for (int i = 0; i < target.size(); ++i)
		{
			const SharedImage &p = *prediction.get(i), &t = *target.get(i);
			if (p.modality() != Data::LABEL || t.modality() != Data::LABEL)
				throwMetricError("Both images must be label maps.");
			if (p.descriptor().pixelType != PixelType::UByte || t.descriptor().pixelType != PixelType::UByte)
				throwMetricError("Both images must be unsigned char.");
		}

		std::vector<std::map<int, double>> out;
		for (int i = 0; i < target.size(); ++i)
		{
			FrameOverlap overlap = labelOverlap(*this, prediction, target, i, *m_resampler);
			if (p_ignoreBackground.value())
				overlap.labels.erase(0);
			std::map<int, double> frame;
			for (const auto& [label, c] : overlap.labels)
				frame[label] = (2.0 * c.both + kSmoothing) / (kSmoothing + c.predicted + c.actual);
			out.push_back(std::move(frame));
		}
		return out;
	}
} // namespace Quorvane::ML
