#include "ml/metrics/SurfaceDistancesMetric.h"

#include "host/imagemath/ImageMath.h"
#include "host/imaging/FactoryRegistry.h"
#include "host/imaging/Mesh.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/DistanceMaps.h"
#include "ml/DataItem.h"
#include "ml/metrics/LabelMasks.h"

#include <omp.h>

#include <cmath>
#include <exception>
#include <limits>

namespace Quorvane::ML
{
	namespace
	{
		/// Trilinear interpolation of a float volume of `dims` pixels at a pixel position inside it, reading the
		/// values of `box` (x fastest), which holds every pixel read. A corner whose weight is exactly 0 is not
		/// read, so a position on the last pixel of an axis stays inside the image.
		double interpolate(const float* data, const DistanceMaps::VoxelBox& box, const Eigen::Vector3i& dims, const Eigen::Vector3d& p)
		{
			const Eigen::Vector3i size = box.size();
			int base[3];
			double frac[3];
			for (int a = 0; a < 3; ++a)
			{
				const double b = std::floor(p[a]);
				base[a] = int(b);
				frac[a] = p[a] - b;
			}
			double value = 0.0;
			for (int corner = 0; corner < 8; ++corner)
			{
				double w = 1.0;
				int at[3];
				for (int a = 0; a < 3; ++a)
				{
					const bool upper = (corner >> a) & 1;
					w *= upper ? frac[a] : 1.0 - frac[a];
					at[a] = std::min(base[a] + int(upper), dims[a] - 1) - box.lo[a];
				}
				if (w != 0.0)
					value += w * double(data[(size_t(at[2]) * size_t(size[1]) + size_t(at[1])) * size_t(size[0]) + size_t(at[0])]);
			}
			return value;
		}

		/// Masks of one label in both maps take this much memory at most across the labels measured at once.
		constexpr double kMaskBytes = double(1 << 30);
	} // namespace

	struct SurfaceDistancesMetric::Scratch
	{
		DistanceMaps::Workspace transform;
		std::vector<float> distances;
	};

	SurfaceDistancesMetric::SurfaceDistancesMetric(bool symmetric, int cropMargin)
	{
		p_symmetric.setValue(symmetric);
		if (cropMargin >= 0)
			p_cropMargin.setValue(cropMargin);
	}

	SurfaceDistancesMetric::~SurfaceDistancesMetric() = default;

	Metric::Scheme SurfaceDistancesMetric::dataScheme() const
	{
		return {{"prediction", ElementType::Image}, {"target", ElementType::Image}};
	}

	std::vector<Metric::FrameResults> SurfaceDistancesMetric::compute(const DataItem& item) const
	{
		return labelResults(
		    item, [this](const SharedImageSet& p, const SharedImageSet& t) { return computeDistances(p, t); },
		    [](const std::map<int, Results>& frame, const auto& put)
		    {
			    for (const auto& [label, r] : frame)
			    {
				    put("surface_error_avg", label, Eigen::MatrixXd::Constant(1, 1, r.errorAvg));
				    put("surface_error_abs_avg", label, Eigen::MatrixXd::Constant(1, 1, r.errorAbsAvg));
				    put("surface_error_max", label, Eigen::MatrixXd::Constant(1, 1, r.errorMax));
				    put("surface_errors", label, Eigen::Map<const Eigen::MatrixXd>(r.errors.data(), Eigen::Index(r.errors.size()), 1));
			    }
		    });
	}

	std::vector<std::map<int, SurfaceDistancesMetric::Results>> SurfaceDistancesMetric::computeDistances(const SharedImageSet& prediction,
	                                                                                                     const SharedImageSet& target) const
	{
		std::vector<int> labelCounts;
		checkLabelMapFrames(prediction, target, "Incompatible input size",
		                    [&](const SharedImage& p, const SharedImage& t)
		                    {
			                    if (!p.descriptor().isApprox(t.descriptor(), ImageDescriptor::CompareIsMetric))
				                    throwMetricError("Images must have compatible descriptors.");
			                    if (p.descriptor().slices <= 1)
				                    throwMetricError("Input must be three dimensional");
			                    // Labels are scored as the byte values of the masks; larger ones would wrap onto other labels.
			                    const double largest =
			                        t.descriptor().numberOfElements() ? ImageMath::Array<const SharedImage>(t, true).max().maxCoeff() : 0.0;
			                    if (largest > 255.0)
				                    throwMetricError("Label values above 255 are not supported.");
			                    labelCounts.push_back(int(largest));
		                    });
		if (p_cropMargin.value() && *p_cropMargin.value() < 0)
			throwMetricError("The crop margin must not be negative.");

		// Labels 1 to the target's largest are measured: one that a map lacks has no surface there, and one of the
		// prediction beyond them is not measured at all.
		std::vector<FrameLabels> measured(size_t(target.size())), beyond(size_t(target.size()));
		for (int i = 0; i < target.size(); ++i)
		{
			const int largest = labelCounts[size_t(i)];
			for (int label : storedLabels(*prediction.get(i)))
				if (label > 0)
					(label <= largest ? measured : beyond)[size_t(i)].predicted.insert(label);
			for (int label : storedLabels(*target.get(i)))
				if (label > 0)
					measured[size_t(i)].actual.insert(label);
		}
		warnOfMissingLabels(*this, prediction, target, measured, "no surface to measure, surface distances NaN (null in JSON)");
		warnOfMissingLabels(*this, prediction, target, beyond, "not measured, as only the labels 1 to the target's largest are");

		std::vector<std::map<int, Results>> out;
		for (int i = 0; i < target.size(); ++i)
		{
			// Labels are measured side by side, each on its own masks; the first failing label's error is the
			// call's, as if they ran in order.
			const int labels = labelCounts[size_t(i)];
			std::vector<Results> results(size_t(std::max(labels, 0)));
			std::vector<std::exception_ptr> failures(results.size());
			const double maskBytes = 2.0 * double(target.get(i)->descriptor().numberOfPixels());
			const int threads = std::max(1, std::min({omp_get_max_threads(), labels, int(kMaskBytes / std::max(maskBytes, 1.0))}));
#pragma omp parallel num_threads(threads)
			{
				Scratch scratch;
#pragma omp for schedule(dynamic, 1)
				for (int label = 1; label <= labels; ++label)
				{
					try
					{
						results[size_t(label - 1)] = labelDistances(prediction, target, i, label, scratch);
					}
					catch (...)
					{
						failures[size_t(label - 1)] = std::current_exception();
					}
				}
			}
			for (const std::exception_ptr& failure : failures)
				if (failure)
					std::rethrow_exception(failure);
			std::map<int, Results> frame;
			for (int label = 1; label <= labels; ++label)
				frame.emplace(label, std::move(results[size_t(label - 1)]));
			out.push_back(std::move(frame));
		}
		return out;
	}

	SurfaceDistancesMetric::Results SurfaceDistancesMetric::labelDistances(const SharedImageSet& prediction, const SharedImageSet& target,
	                                                                       int frame, int label, Scratch& scratch) const
	{
		const std::optional<int> margin = p_cropMargin.value();
		const auto P = extractBinaryMaskFromLabelMap(prediction, frame, label, margin);
		const auto T = extractBinaryMaskFromLabelMap(target, frame, label, margin);
		Results forward = directedSurfaceDistances(*P, *T, scratch);
		if (!p_symmetric.value())
			return forward;
		const Results backward = directedSurfaceDistances(*T, *P, scratch);
		Results r;
		r.errorAvg = (forward.errorAvg - backward.errorAvg) / 2.0;
		r.errorAbsAvg = (forward.errorAbsAvg + backward.errorAbsAvg) / 2.0;
		r.errorMax = std::isnan(forward.errorMax) || std::isnan(backward.errorMax) ? std::numeric_limits<double>::quiet_NaN()
		                                                                             : std::max(forward.errorMax, backward.errorMax);
		r.errors = std::move(forward.errors);
		r.errors.insert(r.errors.end(), backward.errors.begin(), backward.errors.end());
		return r;
	}

	SurfaceDistancesMetric::Results SurfaceDistancesMetric::directedSurfaceDistances(const SharedImageSet& from, const SharedImageSet& to,
	                                                                                 Scratch& scratch) const
	{
		std::unique_ptr<Mesh> mesh;
		{
			std::unique_ptr<Algorithm> toMesh = FactoryRegistry::instance().createAlgorithm("Seg.LabelToMesh", DataList(const_cast<SharedImageSet*>(&from)));
			if (!toMesh)
				throwMetricError("createMeshFromLabelMap requires the QuorvaneSeg plugin");
			toMesh->compute();
			mesh = toMesh->takeOutput().extractFirst<Mesh>();
		}

		if (to.empty())
			throwMetricError("Error during distance transform computation.");

		Results r;
		const double nan = std::numeric_limits<double>::quiet_NaN();
		if (!mesh || mesh->numberOfVertices() == 0)
		{
			r.errorAvg = r.errorAbsAvg = r.errorMax = nan;
			return r;
		}
		// The vertices in pixels of `to`, and the box of the pixels their interpolation reads: the distance map is
		// computed there only, with the values of the whole map.
		const SharedImage& map = *to.get(0);
		const Eigen::Vector3i dims = map.descriptor().dimensions();
		const Eigen::Matrix4d toWorld = map.pixelToWorldMatrix();
		const Eigen::Matrix4d toPixel = toWorld.inverse();
		const Eigen::Vector3d last = (dims - Eigen::Vector3i::Ones()).cast<double>();
		std::vector<Eigen::Vector3d> positions;
		positions.reserve(size_t(mesh->numberOfVertices()));
		DistanceMaps::VoxelBox reads;
		for (const Eigen::Vector3d& vertex : mesh->vertices())
		{
			positions.push_back((toPixel * vertex.homogeneous()).head<3>());
			const Eigen::Vector3i base = positions.back().cwiseMax(Eigen::Vector3d::Zero()).cwiseMin(last).array().floor().cast<int>();
			reads = reads.united({base, (base + Eigen::Vector3i::Ones()).cwiseMin(dims - Eigen::Vector3i::Ones()) + Eigen::Vector3i::Ones()});
		}
		std::vector<float>& distances = scratch.distances;
		if (distances.size() < size_t(reads.voxels()))
			distances.resize(size_t(reads.voxels()));
		DistanceMaps::signedWorldDistances(*map.mem(), reads, distances.data(), &scratch.transform);

		double sum = 0.0, absSum = 0.0, largest = 0.0;
		r.errors.reserve(positions.size());
		for (const Eigen::Vector3d& p : positions)
		{
			const Eigen::Vector3d clamped = p.cwiseMax(Eigen::Vector3d::Zero()).cwiseMin(last);
			// The way from the border to the vertex, in the map's own (world) unit.
			const double overshoot = (toWorld.topLeftCorner<3, 3>() * (p - clamped)).norm();
			const double sample = overshoot + interpolate(distances.data(), reads, dims, clamped);
			sum += sample;
			absSum += std::abs(sample);
			largest = std::max(largest, std::abs(sample)); // a NaN sample never raises it
			r.errors.push_back(sample);
		}
		const double n = double(positions.size());
		r.errorAvg = sum / n;
		r.errorAbsAvg = absSum / n;
		r.errorMax = largest;
		return r;
	}
} // namespace Quorvane::ML
