#include "ml/operations/intensity/NormalizeMADOperation.h"

#include "host/imagemath/ImageMath.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/framework/OperationFactory.h"

#include <cmath>
#include <set>

namespace Quorvane::ML
{
	NormalizeMADOperation::NormalizeMADOperation(const std::vector<int>& selectedChannels)
	    : IntensityOperation("NormalizeMADOperation", ProcessingPolicy::EverythingButLabels)
	{
		p_selectedChannels = selectedChannels;
	}

	bool NormalizeMADOperation::configure(const Properties& properties)
	{
		std::vector<int> channels;
		if (properties.param("channels", channels))
		{
			logDeprecatedParam("channels", "selected_channels");
			p_selectedChannels = channels;
		}
		return IntensityOperation::configure(properties);
	}

	std::optional<std::pair<std::vector<double>, std::vector<double>>> NormalizeMADOperation::countedMedians(const SharedImage& frame) const
	{
		const auto counted = countValues(frame);
		if (!counted)
			return std::nullopt;
		const int C = int(counted->counts.size());
		std::vector<double> median(size_t(C), 0.0), mad(size_t(C), 0.0);
		std::vector<std::pair<double, uint64_t>> values;
		for (int c = 0; c < C; ++c)
		{
			const auto& counts = counted->counts[size_t(c)];
			uint64_t n = 0;
			values.clear();
			// The values as the float frame holds them: integers beyond 2^24 round.
			for (size_t v = 0; v < counts.size(); ++v)
				if (counts[v] > 0)
				{
					values.emplace_back(double(float(counted->values[v])), counts[v]);
					n += counts[v];
				}
			const uint64_t rank = quantileRank(0.5, n);
			if (!p_fixMedian.value())
				median[size_t(c)] = valueAtRank(values, rank);
			// The deviations as the float frame gives them: |x − median| in single precision.
			for (auto& value : values)
				value.first = double(float(std::abs(value.first - median[size_t(c)])));
			mad[size_t(c)] = valueAtRank(values, rank);
		}
		return std::make_pair(median, mad);
	}

	std::shared_ptr<SharedImageSet> NormalizeMADOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images;
		prepareInputForDevice(*images);
		// Integer frames are counted before their conversion to float.
		std::vector<std::optional<std::pair<std::vector<double>, std::vector<double>>>> counted;
		for (const auto& frame : images->images())
			counted.push_back(countedMedians(*frame));
		images = floatInput(std::move(images));
		const std::set<int> selected(p_selectedChannels.value().begin(), p_selectedChannels.value().end());
		for (size_t i = 0; i < images->images().size(); ++i)
		{
			const auto& frame = images->images()[i];
			// The stored floats as they are: the frame's shift and scale take no part.
			ImageMath::Array<SharedImage> x(*frame, true);
			const int C = frame->descriptor().channels;
			// Channels that are not normalised get the identity: (x − 0) / 1.
			Eigen::VectorXd m = Eigen::VectorXd::Zero(C), s = Eigen::VectorXd::Ones(C);
			Eigen::VectorXd median, mad;
			if (counted[i])
			{
				median = Eigen::Map<const Eigen::VectorXd>(counted[i]->first.data(), C);
				mad = Eigen::Map<const Eigen::VectorXd>(counted[i]->second.data(), C);
			}
			else
			{
				median = p_fixMedian.value() ? Eigen::VectorXd::Zero(C) : x.median();
				mad = (x - median).abs().median();
			}
			bool any = false;
			for (int c = 0; c < C; ++c)
				if ((selected.empty() || selected.count(c)) && std::isfinite(median[c]) && std::isfinite(mad[c]))
				{
					m[c] = median[c];
					s[c] = double(std::fma(float(mad[c]), 1.4826f, epsilon));
					any = true;
				}
			// (v − m) / s in single precision: the difference rounds to float before the division, which divides
			// (a multiplication by 1 / s, or the difference kept in double, would move a sixth of the values by
			// one unit in the last place). Each double operation on floats rounded to float gives the float
			// operation's result.
			if (any)
				x = (x - m).cast<float>() / s;
		}
		setWindowLevel(*images, 4.0, 0.0);
		return images;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(NormalizeMADOperation);
