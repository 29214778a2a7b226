/*
 * Segments an image in two passes, so that the second model sees only the part of the input where
 * the first one found something. compute() sets the status and passes the input to
 * localizeAndSegment(), which predicts on the whole image, lets findBoundingBox() turn the mass of
 * that prediction into a box on the input's pixel grid, crops a copy to it and predicts again on
 * the crop. The first stage that yields nothing ends the run with null, and the status then stays
 * Error. Between runs only the parameters and an output not yet taken remain.
 */
#include "ml/algorithms/LocalizeSegmentAlgorithm.h"

#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/Operation.h"
#include "ml/framework/OperationFactory.h"
#include "ml/inference/MachineLearningModel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>
#include <vector>

namespace Quorvane::ML
{
	namespace
	{
		const char* const kLocalizeSegmentAlgorithmCategory = "ML.LocalizeSegmentAlgorithm";

		// The bounds are written as std::to_string prints them, so 1.0 becomes "1.000000"; the
		// step is passed as text and keeps its own form.
		void setRange(ParameterBase& p, double min, double max, const std::string& step, const std::string& tooltip)
		{
			p.setAttribute("min", std::to_string(min));
			p.setAttribute("max", std::to_string(max));
			p.setAttribute("step", step);
			p.setAttribute("tooltip", tooltip);
		}

		/// The running sums of the projection, divided by its total (plus a little, so that no mass divides by 0).
		void cumulate(std::vector<double>& v)
		{
			// Works in place and must run upwards, since each entry adds the finished sum before
			// it: {1, 2, 1} becomes {1, 3, 4} and then shares of about 0.25, 0.75 and 1.
			for (size_t i = 1; i < v.size(); ++i)
				v[i] += v[i - 1];
			const double total = v.empty() ? 0.0 : v.back() + 1e-11;
			for (double& x : v)
				x /= total;
		}

		/// The first index whose cumulative share is not below p; the length when there is none.
		int firstNotBelow(const std::vector<double>& c, double p)
		{
			// The negated comparison also stops at a NaN share, which an infinite sum over an
			// infinite total would give.
			for (size_t i = 0; i < c.size(); ++i)
				if (!(c[i] < p))
					return int(i);
			return int(c.size());
		}

		std::string rowVector(const Eigen::Vector3i& v)
		{
			std::ostringstream s;
			s << v.transpose();
			return s.str();
		}
	} // namespace

	LocalizeSegmentAlgorithm::LocalizeSegmentAlgorithm(SharedImageSet* input)
	    : m_input(input)
	{
		p_lowResNetPath.setLabel("Low Res Path");
		p_lowResNetPath.setType(PropertiesDetail::Path);
		p_highResNetPath.setLabel("High Res Path");
		p_highResNetPath.setType(PropertiesDetail::Path);
		p_percentile.setLabel("Percentile");
		setRange(p_percentile, 0.0, 1.0, "0.001", "Percentile for selecting bounding box");
		p_marginFactor.setLabel("Margin Factor");
		setRange(p_marginFactor, 0.0, 2.0, "0.01", "Margin factor around selected bounding box");
	}

	LocalizeSegmentAlgorithm::~LocalizeSegmentAlgorithm() = default;

	bool LocalizeSegmentAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		const std::vector<SharedImageSet*> sets = data.getImages();
		// The size of the list is tested as well as the number of image sets, so other data beside
		// the image rule it out. The order of the tests keeps front() from being called on an
		// empty vector.
		if (data.size() != 1 || sets.size() != 1 || sets.front()->size() != 1)
			return false;
		if (out)
			*out = new LocalizeSegmentAlgorithm(sets.front());
		return true;
	}

	void LocalizeSegmentAlgorithm::compute()
	{
		setStatus(Error);
		if (!m_input)
		{
			setStatus(IncompatibleInput);
			return;
		}
		// Released before the run, so that a stage that throws cannot leave the result of an
		// earlier run to be taken.
		m_output.reset();
		m_output = localizeAndSegment(*m_input);
		if (m_output)
			setStatus(Success);
	}

	OwningDataList LocalizeSegmentAlgorithm::takeOutput()
	{
		return OwningDataList(std::unique_ptr<Data>(std::move(m_output)));
	}

	std::unique_ptr<SharedImageSet> LocalizeSegmentAlgorithm::localizeAndSegment(SharedImageSet& input)
	{
		// The first step covers the coarse prediction and the crop, the second the fine
		// prediction.
		Progress::Task task(progress(), 2, "Running Localize & Segment...");
		const std::unique_ptr<MachineLearningModel> coarseModel =
		    MachineLearningModel::create(p_lowResNetPath.value(), PredictionOutput::Image);
		if (!coarseModel)
			return nullptr;
		task.setDescription("Localization");
		coarseModel->setProgress(progress());
		Log::ErrorTrail trail;
		const std::unique_ptr<SharedImageSet> coarse = coarseModel->predict(input);
		if (!coarse)
		{
			QV_LOG_ERROR(kLocalizeSegmentAlgorithmCategory, "Coarse segmentation failed{}", trail.cause());
			return nullptr;
		}
		const std::optional<BoundingBox> box = findBoundingBox(coarse->get(-1), input.get(-1));
		if (!box)
		{
			QV_LOG_ERROR(kLocalizeSegmentAlgorithmCategory, "Could not extract bounding box");
			return nullptr;
		}

		Properties cropSettings;
		cropSettings.setParam("size", box->size);
		cropSettings.setParam("offset", box->offset);
		const std::unique_ptr<Operation> crop = createOperationSafely(*getCppOperationFactory(), "Crop", cropSettings);
		if (!crop)
			return nullptr;
		// The crop works on a deep clone, so the caller's image set keeps its full extent and its
		// pixels.
		const std::unique_ptr<SharedImageSet> cropped = crop->process(input.clone(SharedImageSet::CloneDeep));
		if (!cropped)
			return nullptr;
		task.incrementStep();

		// Loaded only once there is a crop, so a failed localisation costs no second load. The
		// coarse model lives until the method returns, which means both are held during the fine
		// pass.
		const std::unique_ptr<MachineLearningModel> fineModel =
		    MachineLearningModel::create(p_highResNetPath.value(), PredictionOutput::Image);
		if (!fineModel)
			return nullptr;
		fineModel->setProgress(progress());
		task.setDescription("Segmentation");
		Log::ErrorTrail fineTrail;
		std::unique_ptr<SharedImageSet> fine = fineModel->predict(*cropped);
		task.incrementStep();
		if (!fine)
			QV_LOG_ERROR(kLocalizeSegmentAlgorithmCategory, "Fine segmentation failed{}", fineTrail.cause());
		return fine;
	}

	std::optional<LocalizeSegmentAlgorithm::BoundingBox> LocalizeSegmentAlgorithm::findBoundingBox(const SharedImage* coarse,
	                                                                                               const SharedImage* input) const
	{
		if (!coarse || !input)
			return std::nullopt;
		const ImageDescriptor& d = coarse->descriptor();
		if (d.channels >= 2)
			QV_LOG_WARN(kLocalizeSegmentAlgorithmCategory, "Low-res prediction has multiple channels - only the first one will be considered");

		// The projections of channel 0 on the three axes, read as intensities of whatever type the prediction has.
		std::array<std::vector<double>, 3> sums = {std::vector<double>(size_t(d.width)), std::vector<double>(size_t(d.height)),
		                                           std::vector<double>(size_t(d.slices))};
		double total = 0.0;
		dispatchPixelType(d.pixelType,
		                  [&](auto tag)
		                  {
			                  using T = decltype(tag);
			                  const T* px = static_cast<const T*>(coarse->mem()->data());
			                  for (int z = 0; z < d.slices; ++z)
				                  for (int y = 0; y < d.height; ++y)
					                  for (int x = 0; x < d.width; ++x)
					                  {
						                  // Undoes the stored mapping: with scale 2 and shift 1, a
						                  // stored 10 counts as 10 / 2 - 1 = 4. Negative
						                  // intensities lower the sums and the total.
						                  const double v = double(px[d.index(x, y, z)]) / d.scale - d.shift;
						                  sums[0][size_t(x)] += v;
						                  sums[1][size_t(y)] += v;
						                  sums[2][size_t(z)] += v;
						                  total += v;
					                  }
		                  });
		// Without mass there is nothing to localise: percentiles of nothing would make up a box at the border.
		if (!(total > 0.0))
			return std::nullopt;

		const double p = p_percentile.value();
		Eigen::Vector3d low, high;
		for (int a = 0; a < 3; ++a)
		{
			cumulate(sums[size_t(a)]);
			const int n = int(sums[size_t(a)].size());
			// With p = 0.05, projections {0, 0, 5, 5, 0, 0} have shares of about {0, 0, 0.5, 1, 1,
			// 1}: first is 2 and last is 3, which the next two lines open to 1 and 4.
			const int first = firstNotBelow(sums[size_t(a)], p), last = firstNotBelow(sums[size_t(a)], 1.0 - p);
			// One coarse pixel is added at each end where the grid has one, because the true edge
			// may lie anywhere within a coarse pixel.
			low[a] = first > 0 ? first - 1 : first;
			high[a] = last < n - 1 ? last + 1 : last;
		}

		// Coarse pixels to input pixels through the world, truncated toward zero.
		const Eigen::Vector3i a = input->worldToPixel(coarse->pixelToWorld(low)).cast<int>();
		const Eigen::Vector3i b = input->worldToPixel(coarse->pixelToWorld(high)).cast<int>();
		// Where an axis of the two grids runs in opposite directions, the low corner lands above
		// the high one, so the ends are sorted anew on each axis.
		Eigen::Vector3i lo = a.cwiseMin(b), hi = a.cwiseMax(b);
		const Eigen::Vector3i size = input->descriptor().dimensions();
		const double m = p_marginFactor.value();
		for (int i = 0; i < 3; ++i)
		{
			// Taken from the extent before either end moves, so both sides get the same margin.
			// With a factor of 0.3, ends 20 and 65 give int(13.5) = 13 and widen to 7 and 78.
			const int margin = int(m * (hi[i] - lo[i]));
			// Both ends stay on the grid, also when the coarse box lies partly or wholly outside the input.
			hi[i] = std::clamp(hi[i] + margin, 0, size[i] - 1);
			lo[i] = std::clamp(lo[i] - margin, 0, size[i] - 1);
		}
		QV_LOG_DEBUG(kLocalizeSegmentAlgorithmCategory, "Bounds from low-res detection:{} / {}", rowVector(lo), rowVector(hi));
		// Both ends belong to the box, hence the added one: 7 to 78 are 72 pixels. A box wholly
		// outside the input has both ends clamped to the same border pixel and keeps a size of 1
		// on that axis.
		return BoundingBox{hi - lo + Eigen::Vector3i::Ones(), lo};
	}
} // namespace Quorvane::ML
