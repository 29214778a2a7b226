#include "ml/operations/intensity/NormalizeMADOperation.h"

#include "host/imagemath/ImageMath.h"
#include "host/imaging/SharedImageSet.h"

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

	std::shared_ptr<SharedImageSet> NormalizeMADOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images;
		prepareInputForDevice(*images);
		images = floatInput(std::move(images));
		const std::set<int> selected(p_selectedChannels.value().begin(), p_selectedChannels.value().end());
		for (const auto& frame : images->images())
		{
			ImageMath::Array<SharedImage> x(*frame);
			const int C = frame->descriptor().channels;
			// Channels that are not normalised get the identity: (x − 0) / 1.
			Eigen::VectorXd m = Eigen::VectorXd::Zero(C), s = Eigen::VectorXd::Ones(C);
			const Eigen::VectorXd median = p_fixMedian.value() ? Eigen::VectorXd::Zero(C) : x.median();
			const Eigen::VectorXd mad = (x - median).abs().median();
			bool any = false;
			for (int c = 0; c < C; ++c)
				if ((selected.empty() || selected.count(c)) && std::isfinite(median[c]) && std::isfinite(mad[c]))
				{
					m[c] = median[c];
					s[c] = double(std::fma(float(mad[c]), 1.4826f, epsilon));
					any = true;
				}
			if (any)
				x = (x - m) / s;
		}
		setWindowLevel(*images, 4.0, 0.0);
		return images;
	}
} // namespace Quorvane::ML
