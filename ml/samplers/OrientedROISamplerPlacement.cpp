// Placement of the oriented patches: centres and placement matrices.

#include "host/imaging/SharedImageSet.h"
#include "ml/data/KeypointSet.h"
#include "ml/samplers/OrientedROISampler.h"

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <fmt/core.h>

#include <algorithm>
#include <cmath>

namespace Quorvane::ML
{
	namespace
	{
		// Turns an image set into world-to-patch matrices, one per patch centre, and leaves them
		// in m_sampleMatrices. The centres come from the fixed list if there is one, otherwise
		// from a random split between guided and uniform drawing. Guided drawing follows keypoints
		// or pixel values and falls back to uniform drawing when it finds nothing. Each centre
		// then becomes a matrix by multiplying the random steps on from the left. Random numbers
		// are taken in code order, so adding, moving or skipping a draw changes the results after
		// it for the same seed.
		Eigen::Matrix4d linear(const Eigen::Matrix3d& m)
		{
			Eigen::Matrix4d r = Eigen::Matrix4d::Identity();
			r.topLeftCorner<3, 3>() = m;
			return r;
		}

		Eigen::Matrix4d diagonal(double x, double y, double z)
		{
			return linear(Eigen::Vector3d(x, y, z).asDiagonal());
		}

		/// Positive values of a label map, in buffer order.
		template <typename T> std::vector<uint64_t> positiveIndices(const MemImage& mem)
		{
			const T* p = static_cast<const T*>(mem.data());
			const uint64_t n = mem.numberOfElements();
			std::vector<uint64_t> found;
			found.reserve(n / 8);
			// The test is strictly greater than zero, so background zeros, negative values and NaN
			// are left out. The indices count single channel values, not voxels.
			for (uint64_t i = 0; i < n; ++i)
				if (p[i] > T(0))
					found.push_back(i);
			return found;
		}

		/// Draws sorted ascending, each picking the non-zero value whose running count first exceeds it.
		template <typename T> std::vector<uint64_t> weightedPicks(const MemImage& mem, std::vector<float> draws)
		{
			const T* p = static_cast<const T*>(mem.data());
			const uint64_t n = mem.numberOfElements();
			std::vector<uint64_t> picks;
			picks.reserve(draws.size());
			uint64_t cursor = 0;
			// Each non-zero value adds exactly 1 whatever its size, so all of them are equally
			// likely. The sum is a double because a float would stop growing at 2^24 when 1 is
			// added.
			double total = 0.0;
			for (float u : draws)
			{
				// The cursor never moves back, so one pass serves all draws, but only if they are
				// sorted. With values {0, 3, 0, 5} and draws {0.4, 1.2}, the count reaches 1 at
				// index 1 and 2 at index 3, so the picks are 1 and 3. Draws 0.4 and 0.6 would both
				// pick index 1.
				while (static_cast<float>(total) <= u && cursor < n)
				{
					total += p[cursor] != T(0) ? 1.0 : 0.0;
					++cursor;
				}
				// A draw that the full count does not exceed gets no pick, so the result can be
				// shorter than the list of draws.
				if (static_cast<float>(total) > u)
					picks.push_back(cursor - 1);
			}
			return picks;
		}

		// Must use the same non-zero test as weightedPicks, since this count is the upper end of
		// the draws made for it. The sum is an integer, so the result does not depend on how the
		// threads share the loop.
		template <typename T> double nonZeroCount(const MemImage& mem)
		{
			const T* p = static_cast<const T*>(mem.data());
			const int64_t n = static_cast<int64_t>(mem.numberOfElements());
			int64_t count = 0;
#pragma omp parallel for reduction(+ : count) schedule(static) if (n > (int64_t(1) << 20))
			for (int64_t i = 0; i < n; ++i)
				count += p[i] != T(0) ? 1 : 0;
			return double(count);
		}

		Eigen::Matrix3d checkedInverse(const Eigen::Matrix3d& m, const char* what)
		{
			const Eigen::FullPivLU<Eigen::Matrix3d> lu(m);
			if (!m.allFinite() || !lu.isInvertible())
				throw ImageSamplersException(fmt::format("The {} cannot be inverted.", what));
			return lu.inverse();
		}
	} // namespace

	Eigen::Matrix3d OrientedROISampler::alignmentRotation(const SharedImageSet& images) const
	{
		// The image matrix maps world to image, so the columns of its inverse are the image axes
		// seen in world space.
		const Eigen::Matrix3d K = checkedInverse(images.matrix().topLeftCorner<3, 3>(), "image matrix");
		Eigen::Matrix3d Q = Eigen::Matrix3d::Identity();
		for (const Eigen::Vector3d& axis : {Eigen::Vector3d::UnitX().eval(), Eigen::Vector3d::UnitY().eval()})
		{
			const Eigen::Vector3d v = Q * axis;
			const Eigen::Vector3d candidates[6] = {K.col(0), -K.col(0), K.col(1), -K.col(1), K.col(2), -K.col(2)};
			// 0.7071 is the cosine of 45 degrees, and the first image axis at least that close to
			// v is taken. For an image turned by 30 degrees about z, x matches at 0.866 and Q
			// becomes that turn; y then already lies on its axis and stays put. An axis with no
			// match is left as it is.
			for (const Eigen::Vector3d& c : candidates)
				if (c.dot(v) >= 0.7071067811865475)
				{
					Q = Eigen::Quaterniond::FromTwoVectors(v, c).toRotationMatrix() * Q;
					break;
				}
		}
		return Q;
	}

	double OrientedROISampler::jitterDeviate() const
	{
		Random::Pcg64Engine& engine = randomEngine();
		double u, v, s;
		do
		{
			// Scaling the 64-bit number by 2^-64 and stretching it gives a value from -1 to 1.
			// Points outside the unit circle are drawn again, and so is the exact centre, where
			// the logarithm and the division by s would break down. The number of engine calls
			// therefore varies.
			u = 2.0 * (double(engine()) * 0x1.0p-64) - 1.0;
			v = 2.0 * (double(engine()) * 0x1.0p-64) - 1.0;
			s = u * u + v * v;
		} while (s > 1.0 || s == 0.0);
		// For u = 0.6 and v = 0, s is 0.36 and the result is about 1.43. The method could give a
		// second deviate from v, but it is dropped, so nothing is carried over to the next call.
		return u * std::sqrt(-2.0 * std::log(s) / s);
	}

	void OrientedROISampler::computeSampleMatrices(const SharedImageSet& images, const KeypointSet* keypoints) const
	{
		// Cleared before any check, so a call that throws early does not leave the placements of
		// the previous item behind.
		m_sampleMatrices.clear();
		if (const auto problem = roiSpacingProblem())
			throw ImageSamplersException(*problem);
		const SharedImage* focus = images.img(-1);
		if (!focus)
			throw ImageSamplersException("Got empty image.");

		std::vector<Eigen::Vector3d> centres;
		if (m_centers)
		{
			// A fixed list overrides the number of samples and the label proportion: every centre
			// in it gives one placement, in list order.
			if (m_centers->empty())
				throw ImageSamplersException("Empty list of centers was given.");
			centres = *m_centers;
		}
		else
		{
			const double p = p_sampleFromLabelsProportion.value();
			// Written as a negated range test so that NaN is rejected too.
			if (!(p >= 0.0 && p <= 1.0))
				throw ImageSamplersException("Invalid value, m_sampleFromLabelsProportion should be a probability in the range of [0,1]");
			const int total = p_numSamples.value();
			Random::Generator& random = randomGenerator();
			// The split itself is random: with 10 samples and a proportion of 0.3, the guided
			// count is 3 on average but differs from item to item.
			const int guided = random.getVariate(Random::BinomialDistribution<int>(total, p));
			if (guided > 0)
			{
				std::vector<Eigen::Vector3d> g = sampleWeightedRandom(*focus, guided, keypoints);
				if (g.empty())
					g = sampleRandom(*focus, guided);
				centres.insert(centres.end(), g.begin(), g.end());
			}
			if (total - guided > 0)
			{
				const std::vector<Eigen::Vector3d> u = sampleRandom(*focus, total - guided);
				centres.insert(centres.end(), u.begin(), u.end());
			}
		}

		const bool align = p_alignCrop.value();
		const Eigen::Matrix3d Qinv = align ? alignmentRotation(images).transpose().eval() : Eigen::Matrix3d::Identity();
		const Eigen::Vector3d rotationRange = p_rotationRange.value();
		const Eigen::Vector3d flipping = p_flippingProbability.value();
		const Eigen::Vector3d scaling = p_scalingRange.value();
		const Eigen::Vector3d shearing = p_shearingRange.value();
		Random::Generator& random = randomGenerator();

		for (const Eigen::Vector3d& c : centres)
		{
			// Maps the world point x to Qinv * (x - c), which puts the centre at the patch origin.
			// The steps below are purely linear and multiplied from the left, so they act in patch
			// coordinates and keep the centre at the origin.
			Eigen::Matrix4d S = Eigen::Matrix4d::Identity();
			S.topLeftCorner<3, 3>() = Qinv;
			S.block<3, 1>(0, 3) = -(Qinv * c);

			if (random.getUniformReal<double>(0.0, 1.0) < p_rotationProbability.value())
			{
				Eigen::Vector3d n;
				for (int a = 0; a < 3; ++a)
					n[a] = random.getNormal<double>(0.0, 1.0);
				Eigen::Vector3d q;
				// The range is in degrees and acts as a standard deviation; dividing by 360
				// instead of 180 gives the half angle a quaternion needs. With a range of 30 on x
				// only and n = 1, q is sin(15°) = 0.259 and w is 0.966, a turn of 30 degrees. If
				// the three parts together reach length 1, w becomes 0 and the turn is 180
				// degrees.
				for (int a = 0; a < 3; ++a)
					q[a] = std::sin(n[a] * rotationRange[a] * M_PI / 360.0);
				const double squared = q.squaredNorm();
				Eigen::Quaterniond quaternion(squared < 1.0 ? std::sqrt(1.0 - squared) : 0.0, q[0], q[1], q[2]);
				if (quaternion.norm() > 0.0)
					quaternion.normalize();
				S = linear(quaternion.toRotationMatrix()) * S;
			}
			if (p_yAxisDown.value())
				S = diagonal(1.0, -1.0, 1.0) * S;
			if (!flipping.isZero(0.0))
			{
				Eigen::Vector3d f;
				for (int a = 0; a < 3; ++a)
					f[a] = flipping[a] > double(random.getUniformReal<float>(0.0f, 1.0f)) ? -1.0 : 1.0;
				S = diagonal(f[0], f[1], f[2]) * S;
			}
			if (!scaling.isZero(0.0) && random.getUniformReal<double>(0.0, 1.0) < p_scalingProbability.value())
			{
				Eigen::Vector3d s = Eigen::Vector3d::Ones();
				for (int a = 0; a < 3; ++a)
				{
					// A logarithmic range of 2 gives factors from 0.5 to 2, and ranges up to 1
					// leave the axis alone. Otherwise the range is a standard deviation around 1:
					// r = 0.1 with n = -2 gives 0.8. The absolute value and the floor of 0.001
					// prevent mirroring and collapse. As the matrix maps world to patch, a factor
					// of 2 makes the patch cover half the world length.
					const double r = scaling[a];
					if (p_scalingLogarithmic.value())
					{
						if (r > 1.0)
							s[a] = std::exp(random.getUniformReal<double>(-std::log(r), std::log(r)));
					}
					else if (r > 0.0)
						s[a] = std::max(std::abs(1.0 + r * random.getNormal<double>(0.0, 1.0)), 0.001);
				}
				S = diagonal(s[0], s[1], s[2]) * S;
			}
			if (!shearing.isZero(0.0) && random.getUniformReal<double>(0.0, 1.0) < p_shearingProbability.value())
			{
				Eigen::Vector3d n;
				for (int a = 0; a < 3; ++a)
					n[a] = random.getNormal<double>(0.0, 1.0);
				// Each shear fills the off-diagonal places of one column, so a carries x into both
				// y and z. Large values can make H singular, for example a = b = 1, which gives
				// two equal rows; the check below then throws.
				const double a = n[0] * shearing[0], b = n[1] * shearing[1], cz = n[2] * shearing[2];
				Eigen::Matrix3d H;
				H << 1.0, b, cz, a, 1.0, cz, a, b, 1.0;
				S = linear(H) * S;
			}
			// A singular placement would give the patch a geometry of NaNs.
			checkedInverse(S.topLeftCorner<3, 3>(), "placement matrix");
			m_sampleMatrices.push_back(S);
		}
	}

	std::vector<Eigen::Vector3d> OrientedROISampler::sampleRandom(const SharedImage& image, int count) const
	{
		const ImageDescriptor& d = image.descriptor();
		const uint64_t W = uint64_t(std::max(d.width, 0)), H = uint64_t(std::max(d.height, 0)), D = uint64_t(std::max(d.slices, 0));
		const uint64_t C = uint64_t(std::max(d.channels, 0));
		if (W * H * D * C == 0)
			throw ImageSamplersException(
			    fmt::format("Cannot place patches on an empty image of size {}x{}x{}", d.width, d.height, d.slices));
		const Eigen::Vector3i roiSize = p_roiSize.value();
		if (roiSize.minCoeff() < 1)
			throw ImageSamplersException(fmt::format("ROI size {}x{}x{} must be positive.", roiSize[0], roiSize[1], roiSize[2]));

		const Eigen::Vector3d extent = roiSize.cast<double>().cwiseProduct(p_roiSpacing.value());
		// The patch extent in image axes, counted in voxels. A 64 mm patch on 2 mm voxels with an
		// unrotated image gives 32, hence a margin of 16.
		const Eigen::Vector3d t = (image.matrix().topLeftCorner<3, 3>() * extent).cwiseQuotient(d.spacing);
		const int64_t dims[3] = {int64_t(W), int64_t(H), int64_t(D)};
		int64_t margin[3];
		// Clamped in floating point first: a patch far larger than the image must not overflow the cast.
		for (int a = 0; a < 3; ++a)
			margin[a] = static_cast<int64_t>(std::isnan(t[a]) ? double(dims[a]) : std::clamp(std::trunc(t[a]), -double(dims[a]), double(dims[a]))) / 2;

		std::vector<Eigen::Vector3d> centres;
		centres.reserve(size_t(std::max(count, 0)));
		Random::Generator& random = randomGenerator();
		for (int i = 0; i < count; ++i)
		{
			// The draw covers all channel values, and dividing by C gives the voxel. With W = 4, H
			// = 3 and C = 2, value 35 is voxel 17, which is x = 1, y = 1, z = 1.
			const uint64_t voxel = random.getUniformInteger<uint64_t>(0, W * H * D * C - 1) / C;
			int64_t p[3] = {int64_t(voxel % W), int64_t((voxel / W) % H), int64_t(voxel / (W * H))};
			if (p_avoidBorders.value())
				for (int a = 0; a < 3; ++a)
					if (margin[a] > 0)
						p[a] = std::min(dims[a] - margin[a], std::max(p[a], margin[a]));
			centres.push_back(image.pixelToWorld(Eigen::Vector3d(double(p[0]), double(p[1]), double(p[2]))));
		}
		return centres;
	}

	std::vector<Eigen::Vector3d> OrientedROISampler::sampleWeightedRandom(const SharedImage& image, int count,
	                                                                      const KeypointSet* keypoints) const
	{
		std::vector<Eigen::Vector3d> centres;
		if (keypoints)
		{
			std::vector<Eigen::Vector3d> pool;
			for (const auto& frame : keypoints->points)
				for (const auto& channel : frame)
					pool.insert(pool.end(), channel.begin(), channel.end());
			// A keypoint set without points does not fall back to the pixel values here; the empty
			// result makes computeSampleMatrices draw uniformly.
			if (pool.empty())
				return {};
			// Drawn with replacement from all frames and channels together, so a channel with more
			// points is followed more often. The points are used directly as world centres.
			for (int i = 0; i < count; ++i)
				centres.push_back(pool[size_t(randomGenerator().getUniformInteger<uint64_t>(0, pool.size() - 1))]);
		}
		else
		{
			const std::vector<uint64_t> indices = sampleIndices(image, count);
			const ImageDescriptor& d = image.descriptor();
			const uint64_t W = uint64_t(d.width), H = uint64_t(d.height), C = uint64_t(d.channels);
			const Eigen::Matrix4d toWorld = image.pixelToWorldMatrix();
			for (uint64_t f : indices)
			{
				const uint64_t voxel = f / C;
				const Eigen::Vector4d pixel(double(voxel % W), double((voxel / W) % H), double(voxel / (W * H)), 1.0);
				centres.push_back((toWorld * pixel).head<3>());
			}
		}

		const Eigen::Vector3d jitter = p_jitterRange.value();
		// The jitter is a standard deviation per world axis, applied to keypoint and pixel centres
		// alike. Without jitter the engine is not touched.
		if ((jitter.array().abs() > 1e-12).any())
			for (Eigen::Vector3d& c : centres)
				for (int a = 0; a < 3; ++a)
					c[a] += jitter[a] * jitterDeviate();
		return centres;
	}

	std::vector<uint64_t> OrientedROISampler::sampleIndices(const SharedImage& image, int count) const
	{
		const MemImage& mem = *image.mem();
		Random::Generator& random = randomGenerator();
		if (image.modality() == Data::LABEL)
		{
			const std::vector<uint64_t> found =
			    dispatchPixelType(mem.descriptor().pixelType, [&](auto t) { return positiveIndices<decltype(t)>(mem); });
			if (found.empty() || count < 1)
				return {};
			std::vector<uint64_t> picks;
			picks.reserve(size_t(count));
			for (int i = 0; i < count; ++i)
				picks.push_back(found[size_t(random.getUniformInteger<int>(0, int(found.size()) - 1))]);
			return picks;
		}

		return dispatchPixelType(mem.descriptor().pixelType,
		                         [&](auto t)
		                         {
			                         using T = decltype(t);
			                         const double total = nonZeroCount<T>(mem);
			                         if (total == 0.0)
				                         return std::vector<uint64_t>();
			                         std::vector<float> draws;
			                         for (int i = 0; i < count; ++i)
				                         draws.push_back(random.getUniformReal<float>(0.0f, float(total)));
			                         // weightedPicks needs ascending draws. The picks come out in
			                         // buffer order as a result.
			                         std::sort(draws.begin(), draws.end());
			                         return weightedPicks<T>(mem, std::move(draws));
		                         });
	}
} // namespace Quorvane::ML
