#pragma once

// Grids of values for the host algorithms that work on a coarser copy of an image; no public header includes
// this file.

#include <cstddef>
#include <vector>

namespace Quorvane::detail
{
	/// Extents of a grid of pixels, each holding `values` interleaved numbers.
	struct Grid
	{
		int n[3];

		size_t size() const { return size_t(n[0]) * size_t(n[1]) * size_t(n[2]); }
		size_t index(int x, int y, int z) const { return (size_t(z) * size_t(n[1]) + size_t(y)) * size_t(n[0]) + size_t(x); }
		size_t stride(int axis) const { return axis == 0 ? 1 : axis == 1 ? size_t(n[0]) : size_t(n[0]) * size_t(n[1]); }
		/// The grid of blocks of factor³ pixels (partial blocks at the far borders count).
		Grid coarsened(int factor) const
		{
			Grid c;
			for (int a = 0; a < 3; ++a)
				c.n[a] = (n[a] + factor - 1) / factor;
			return c;
		}
		/// The block of `coarse` (made with the factor) holding pixel (x, y, z).
		size_t blockOf(const Grid& coarse, int factor, int x, int y, int z) const
		{
			return coarse.index(x / factor, y / factor, z / factor);
		}
	};

	/// The mean of every block of factor³ pixels, per value.
	inline std::vector<double> blockMeans(const std::vector<double>& v, int values, const Grid& g, int factor)
	{
		const Grid c = g.coarsened(factor);
		const size_t V = size_t(values);
		std::vector<double> sum(c.size() * V, 0.0), count(c.size(), 0.0);
		size_t i = 0;
		for (int z = 0; z < g.n[2]; ++z)
			for (int y = 0; y < g.n[1]; ++y)
				for (int x = 0; x < g.n[0]; ++x, ++i)
				{
					const size_t j = g.blockOf(c, factor, x, y, z);
					for (size_t k = 0; k < V; ++k)
						sum[j * V + k] += v[i * V + k];
					count[j] += 1.0;
				}
		for (size_t j = 0; j < c.size(); ++j)
			for (size_t k = 0; k < V; ++k)
				sum[j * V + k] /= count[j];
		return sum;
	}

	/// Every pixel of the grid takes the value of its block (one value per pixel).
	inline std::vector<double> spreadBack(const std::vector<double>& coarse, const Grid& g, int factor)
	{
		const Grid c = g.coarsened(factor);
		std::vector<double> out(g.size());
		size_t i = 0;
		for (int z = 0; z < g.n[2]; ++z)
			for (int y = 0; y < g.n[1]; ++y)
				for (int x = 0; x < g.n[0]; ++x, ++i)
					out[i] = coarse[g.blockOf(c, factor, x, y, z)];
		return out;
	}
} // namespace Quorvane::detail
