#include "ml/metrics/SurfaceDistancesMetric.h"

#include "host/imagemath/ImageMath.h"
#include "host/imaging/FactoryRegistry.h"
#include "host/imaging/Mesh.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/DistanceTransformAlgorithm.h"
#include "ml/DataItem.h"
#include "ml/metrics/LabelMasks.h"

#include <cmath>
#include <limits>

namespace Quorvane::ML
{
	namespace
	{
		/// Trilinear interpolation of channel 0 of a float volume at a pixel position inside it. A corner whose
		/// weight is exactly 0 is not read, so a position on the last pixel of an axis stays inside the image.
		double interpolate(const float* data, const ImageDescriptor& d, const Eigen::Vector3d& p)
		{
			const Eigen::Vector3i dims = d.dimensions();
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
					at[a] = std::min(base[a] + int(upper), dims[a] - 1);
				}
				if (w != 0.0)
					value += w * double(data[d.index(at[0], at[1], at[2])]);
			}
			return value;
		}
	} // namespace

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
		const std::optional<int> margin = p_cropMargin.value();
		if (margin && *margin < 0)
			throwMetricError("The crop margin must not be negative.");

		std::vector<std::map<int, Results>> out;
		for (int i = 0; i < target.size(); ++i)
		{
			std::map<int, Results> frame;
			for (int label = 1; label <= labelCounts[size_t(i)]; ++label)
			{
				const auto P = extractBinaryMaskFromLabelMap(prediction, i, label, margin);
				const auto T = extractBinaryMaskFromLabelMap(target, i, label, margin);
				Results forward = directedSurfaceDistances(*P, *T);
				if (!p_symmetric.value())
				{
					frame[label] = std::move(forward);
					continue;
				}
				const Results backward = directedSurfaceDistances(*T, *P);
				Results r;
				r.errorAvg = (forward.errorAvg - backward.errorAvg) / 2.0;
				r.errorAbsAvg = (forward.errorAbsAvg + backward.errorAbsAvg) / 2.0;
				r.errorMax = std::isnan(forward.errorMax) || std::isnan(backward.errorMax) ? std::numeric_limits<double>::quiet_NaN()
				                                                                             : std::max(forward.errorMax, backward.errorMax);
				r.errors = std::move(forward.errors);
				r.errors.insert(r.errors.end(), backward.errors.begin(), backward.errors.end());
				frame[label] = std::move(r);
			}
			out.push_back(std::move(frame));
		}
		return out;
	}

	SurfaceDistancesMetric::Results SurfaceDistancesMetric::directedSurfaceDistances(const SharedImageSet& from, const SharedImageSet& to) const
	{
		std::unique_ptr<Mesh> mesh;
		{
			std::unique_ptr<Algorithm> toMesh = FactoryRegistry::instance().createAlgorithm("Seg.LabelToMesh", DataList(const_cast<SharedImageSet*>(&from)));
			if (!toMesh)
				throwMetricError("createMeshFromLabelMap requires the QuorvaneSeg plugin");
			toMesh->compute();
			mesh = toMesh->takeOutput().extractFirst<Mesh>();
		}

		DistanceTransformAlgorithm transform(&to);
		transform.p_mode.setValue(DistanceTransformAlgorithm::SignedWorld);
		transform.compute();
		std::unique_ptr<SharedImageSet> distances = transform.takeOutput().extractFirstImage();
		if (!distances || distances->empty())
			throwMetricError("Error during distance transform computation.");

		Results r;
		const double nan = std::numeric_limits<double>::quiet_NaN();
		if (!mesh || mesh->numberOfVertices() == 0)
		{
			r.errorAvg = r.errorAbsAvg = r.errorMax = nan;
			return r;
		}
		const SharedImage& map = *distances->get(0);
		const ImageDescriptor& d = map.descriptor();
		if (d.pixelType != PixelType::Float)
			throwMetricError("Error during distance transform computation.");
		const float* data = static_cast<const float*>(map.mem()->data());
		const Eigen::Matrix4d toWorld = map.pixelToWorldMatrix();
		const Eigen::Matrix4d toPixel = toWorld.inverse();
		const Eigen::Vector3d last = (d.dimensions() - Eigen::Vector3i::Ones()).cast<double>();
		double sum = 0.0, absSum = 0.0, largest = 0.0;
		r.errors.reserve(size_t(mesh->numberOfVertices()));
		for (const Eigen::Vector3d& vertex : mesh->vertices())
		{
			const Eigen::Vector3d p = (toPixel * vertex.homogeneous()).head<3>();
			const Eigen::Vector3d clamped = p.cwiseMax(Eigen::Vector3d::Zero()).cwiseMin(last);
			// The way from the border to the vertex, in the map's own (world) unit.
			const double overshoot = (toWorld.topLeftCorner<3, 3>() * (p - clamped)).norm();
			const double sample = overshoot + interpolate(data, d, clamped);
			sum += sample;
			absSum += std::abs(sample);
			largest = std::max(largest, std::abs(sample)); // a NaN sample never raises it
			r.errors.push_back(sample);
		}
		const double n = double(mesh->numberOfVertices());
		r.errorAvg = sum / n;
		r.errorAbsAvg = absSum / n;
		r.errorMax = largest;
		return r;
	}
} // namespace Quorvane::ML
