#include "host/imaging/algorithms/DistanceMaps.h"

#include "host/imaging/MemImage.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace Quorvane::DistanceMaps
{
	namespace
	{
		constexpr double kFar = std::numeric_limits<double>::infinity();
		/// Below this many voxels a volume is not worth starting threads for.
		constexpr size_t kThreadedVoxels = size_t(1) << 16;

		/// Threads for the loops of a volume: not for small ones, nor inside a parallel region of the caller.
		bool threadsFor(size_t voxels)
		{
			return voxels >= kThreadedVoxels && !omp_in_parallel();
		}

		/// Scratch of one thread: a line in and out and the envelope's sites and starts.
		struct LineScratch
		{
			std::vector<double> in, out, start;
			std::vector<int> site;

			void reserve(int n)
			{
				in.resize(size_t(n));
				out.resize(size_t(n));
				start.resize(size_t(n));
				site.resize(size_t(n));
			}
		};

		/// out[p] = min over q with finite in[q] of in[q] + (s·(p − q))², +infinity when no q is finite. Each
		/// parabola's start is kept relative to its own site, so only offsets between voxels enter the arithmetic.
		void lowerEnvelope(int n, double s, LineScratch& l)
		{
			const double* f = l.in.data();
			double* z = l.start.data();
			int* v = l.site.data();
			const double twiceSquared = 2.0 * s * s;
			int k = -1;
			for (int q = 0; q < n; ++q)
			{
				if (f[q] == kFar)
					continue;
				double start = -kFar;
				while (k >= 0)
				{
					const int gap = q - v[k];
					// Where parabola q starts to lie below the top one, from the top's site on.
					const double meet = 0.5 * gap + (f[q] - f[v[k]]) / (twiceSquared * gap);
					if (k > 0 && meet <= z[k])
					{
						--k; // the top one is below q nowhere
						continue;
					}
					start = meet - gap;
					break;
				}
				v[++k] = q;
				z[k] = start;
			}
			double* d = l.out.data();
			if (k < 0)
			{
				std::fill(d, d + n, kFar);
				return;
			}
			const int top = k;
			k = 0;
			for (int p = 0; p < n; ++p)
			{
				while (k < top && z[k + 1] < double(p - v[k + 1]))
					++k;
				const double t = s * double(p - v[k]);
				d[p] = f[v[k]] + t * t;
			}
		}

		/// Grows a buffer to hold n values; what it held is not kept.
		template <typename T> void reserveValues(std::vector<T>& v, size_t n)
		{
			if (v.size() < n)
			{
				v.clear();
				v.resize(n);
			}
		}

		/// Squared world distances of every voxel of a box (dims) to the nearest voxel whose `inside` equals
		/// `site`: along x from the mask, then the envelopes along y and z. `out` holds at least the box.
		void squaredDistances(const std::vector<uint8_t>& inside, uint8_t site, const Eigen::Vector3i& dims, const Eigen::Vector3d& spacing,
		                      std::vector<double>& out)
		{
			const int nx = dims[0], ny = dims[1], nz = dims[2];
			const size_t plane = size_t(nx) * size_t(ny);
			reserveValues(out, plane * size_t(nz));
			const bool threads = threadsFor(plane * size_t(nz));

#pragma omp parallel if (threads)
			{
				LineScratch l;
				l.reserve(std::max({nx, ny, nz}));
#pragma omp for schedule(static)
				for (int z = 0; z < nz; ++z)
				{
					for (int y = 0; y < ny; ++y)
					{
						const size_t row = size_t(z) * plane + size_t(y) * size_t(nx);
						for (int x = 0; x < nx; ++x)
							l.in[size_t(x)] = inside[row + size_t(x)] == site ? 0.0 : kFar;
						lowerEnvelope(nx, spacing[0], l);
						std::copy_n(l.out.begin(), nx, out.begin() + std::ptrdiff_t(row));
					}
					for (int x = 0; x < nx; ++x)
					{
						double* column = out.data() + size_t(z) * plane + size_t(x);
						for (int y = 0; y < ny; ++y)
							l.in[size_t(y)] = column[size_t(y) * size_t(nx)];
						lowerEnvelope(ny, spacing[1], l);
						for (int y = 0; y < ny; ++y)
							column[size_t(y) * size_t(nx)] = l.out[size_t(y)];
					}
				}
				// Along z a plane y at a time, gathered by rows so that the reads stay contiguous.
				std::vector<double> tile(size_t(nx) * size_t(nz));
#pragma omp for schedule(static)
				for (int y = 0; y < ny; ++y)
				{
					for (int z = 0; z < nz; ++z)
						std::copy_n(out.begin() + std::ptrdiff_t(size_t(z) * plane + size_t(y) * size_t(nx)), nx,
						            tile.begin() + std::ptrdiff_t(size_t(z) * size_t(nx)));
					for (int x = 0; x < nx; ++x)
					{
						for (int z = 0; z < nz; ++z)
							l.in[size_t(z)] = tile[size_t(z) * size_t(nx) + size_t(x)];
						lowerEnvelope(nz, spacing[2], l);
						for (int z = 0; z < nz; ++z)
							tile[size_t(z) * size_t(nx) + size_t(x)] = l.out[size_t(z)];
					}
					for (int z = 0; z < nz; ++z)
						std::copy_n(tile.begin() + std::ptrdiff_t(size_t(z) * size_t(nx)), nx,
						            out.begin() + std::ptrdiff_t(size_t(z) * plane + size_t(y) * size_t(nx)));
				}
			}
		}

		/// Calls f(first element of the volume, channels) with the volume's C++ pixel type.
		template <typename F> void withPixels(const MemImage& image, F&& f)
		{
			const ImageDescriptor& d = image.descriptor();
			dispatchPixelType(d.pixelType, [&](auto tag) { f(static_cast<const decltype(tag)*>(image.data()), size_t(d.channels)); });
		}
	} // namespace

	VoxelBox VoxelBox::united(const VoxelBox& other) const
	{
		if (other.empty())
			return *this;
		if (empty())
			return other;
		return {lo.cwiseMin(other.lo), hi.cwiseMax(other.hi)};
	}

	VoxelBox VoxelBox::grown(int margin, const Eigen::Vector3i& dims) const
	{
		if (empty())
			return *this;
		return {(lo.array() - margin).max(0).matrix(), (hi.array() + margin).min(dims.array()).matrix()};
	}

	VoxelBox foregroundBox(const MemImage& mask)
	{
		const ImageDescriptor& d = mask.descriptor();
		const int W = d.width, H = d.height, S = d.slices;
		std::vector<VoxelBox> slices(size_t(std::max(S, 0)));
		const bool threads = threadsFor(size_t(d.numberOfPixels()));
		withPixels(mask,
		           [&](const auto* px, size_t channels)
		           {
			           using T = std::remove_const_t<std::remove_pointer_t<decltype(px)>>;
#pragma omp parallel for schedule(static) if (threads)
			           for (int z = 0; z < S; ++z)
			           {
				           VoxelBox box;
				           for (int y = 0; y < H; ++y)
				           {
					           const T* row = px + (size_t(z) * size_t(H) + size_t(y)) * size_t(W) * channels;
					           int first = 0;
					           while (first < W && row[size_t(first) * channels] == T(0))
						           ++first;
					           if (first == W)
						           continue;
					           int last = W - 1;
					           while (row[size_t(last) * channels] == T(0))
						           --last;
					           box = box.united({{first, y, z}, {last + 1, y + 1, z + 1}});
				           }
				           slices[size_t(z)] = box;
			           }
		           });
		VoxelBox box;
		for (const VoxelBox& b : slices)
			box = box.united(b);
		return box;
	}

	void signedWorldDistances(const MemImage& mask, const VoxelBox& region, float* out, Workspace* workspace)
	{
		const ImageDescriptor& d = mask.descriptor();
		const Eigen::Vector3i dims = d.dimensions();
		const size_t n = size_t(region.voxels());
		const float inf = std::numeric_limits<float>::infinity();
		const VoxelBox objects = foregroundBox(mask);
		if (objects.empty())
		{
			std::fill(out, out + n, inf);
			return;
		}
		// Every voxel of the region finds its nearest voxel of the other kind in this box (see the header).
		const VoxelBox work = region.united(objects.grown(1, dims));
		const Eigen::Vector3i size = work.size();
		Workspace own;
		Workspace& w = workspace ? *workspace : own;
		reserveValues(w.inside, size_t(work.voxels()));
		std::vector<uint8_t>& inside = w.inside;
		bool anyOutside = false;
		withPixels(mask,
		           [&](const auto* px, size_t channels)
		           {
			           using T = std::remove_const_t<std::remove_pointer_t<decltype(px)>>;
			           size_t i = 0;
			           for (int z = work.lo[2]; z < work.hi[2]; ++z)
				           for (int y = work.lo[1]; y < work.hi[1]; ++y)
				           {
					           const T* row = px + (size_t(z) * size_t(dims[1]) + size_t(y)) * size_t(dims[0]) * channels;
					           for (int x = work.lo[0]; x < work.hi[0]; ++x, ++i)
					           {
						           inside[i] = row[size_t(x) * channels] != T(0);
						           anyOutside = anyOutside || !inside[i];
					           }
				           }
		           });
		if (!anyOutside)
		{
			std::fill(out, out + n, -inf);
			return;
		}

		const std::vector<double>&toInside = w.toInside, &toOutside = w.toOutside;
		squaredDistances(inside, 1, size, d.spacing, w.toInside);
		squaredDistances(inside, 0, size, d.spacing, w.toOutside);
		const float half = float(0.5 * d.spacing.minCoeff());
		const Eigen::Vector3i offset = region.lo - work.lo;
		const Eigen::Vector3i r = region.size();
		size_t o = 0;
		for (int z = 0; z < r[2]; ++z)
			for (int y = 0; y < r[1]; ++y)
			{
				size_t i = (size_t(z + offset[2]) * size_t(size[1]) + size_t(y + offset[1])) * size_t(size[0]) + size_t(offset[0]);
				for (int x = 0; x < r[0]; ++x, ++i, ++o)
				{
					if (inside[i])
						out[o] = -(float(std::sqrt(toOutside[i])) - half);
					else
						out[o] = float(std::sqrt(toInside[i])) - half;
				}
			}
	}
} // namespace Quorvane::DistanceMaps
