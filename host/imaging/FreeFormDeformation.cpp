/*
 * Bends an image through a lattice of control-point displacements blended with Bernstein
 * polynomials. World points are taken into image coordinates, where the displacement is evaluated,
 * and then back. sourceOf() adds the displacement directly, mapPoint() inverts that step
 * numerically with the slopes from displacementAt(), and sourceRow() speeds up rows that run along
 * the lattice's x axis. The polynomial degree on an axis equals its subdivisions, so each control
 * point influences the whole image. The base class's destructor and its point-by-point sourceRow()
 * are defined here too.
 */
#include "host/imaging/FreeFormDeformation.h"

#include "host/imaging/SharedImage.h"

#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Quorvane
{
	namespace
	{
		/// The Bernstein polynomials of degree n at t, and their derivatives when asked.
		void bernstein(int n, double t, double* b, double* db)
		{
			// b_i = C(n, i) t^i (1 - t)^(n - i), built up degree by degree (de Casteljau), which stays exact at 0 and 1.
			b[0] = 1.0;
			// For n = 2 and t = 0.5 the values go from 1 to 0.5, 0.5 and then to 0.25, 0.5, 0.25.
			// Both b and a non-null db need room for n + 1 values.
			for (int m = 1; m <= n; ++m)
			{
				// Has to run before this last pass overwrites the values of degree n - 1. In the
				// example above they are 0.5, 0.5, which gives the derivatives -1, 0, 1.
				if (m == n && db)
				{
					// The derivative comes from degree n - 1: n (b_{i-1} - b_i).
					for (int i = 0; i <= n; ++i)
						db[i] = n * ((i > 0 ? b[i - 1] : 0.0) - (i < n ? b[i] : 0.0));
				}
				b[m] = t * b[m - 1];
				// Runs downwards because b[i - 1] must still hold the value of the lower degree.
				for (int i = m - 1; i > 0; --i)
					b[i] = (1.0 - t) * b[i] + t * b[i - 1];
				b[0] *= (1.0 - t);
			}
			// The loop does not run for degree 0, so the slope of the constant is set here.
			if (n == 0 && db)
				db[0] = 0.0;
		}

		/// Room for the basis of one axis: on the stack for usual lattices.
		struct Basis
		{
			// One buffer serves both arrays, values first and derivatives behind them. Up to 31
			// subdivisions (32 values) fit on the stack. As b and db point into the object's own
			// storage, a Basis must be used where it was built and not copied.
			explicit Basis(int n)
			    : size(n + 1)
			{
				if (size > kStack)
					heap.resize(size_t(size) * 2);
				b = size > kStack ? heap.data() : stack;
				db = b + size;
			}
			static constexpr int kStack = 32;
			int size;
			double stack[2 * kStack];
			std::vector<double> heap;
			double* b;
			double* db;
		};
	} // namespace

	Deformation::~Deformation() = default;

	// Only the upper three rows of `into` are applied, so it has to be affine. `out` must have
	// room for n points.
	void Deformation::sourceRow(const Eigen::Vector3d& start, const Eigen::Vector3d& step, int n, const Eigen::Matrix4d& into,
	                            Eigen::Vector3d* out) const
	{
		for (int k = 0; k < n; ++k)
			out[k] = into.topLeftCorner<3, 3>() * sourceOf(start + k * step) + into.topRightCorner<3, 1>();
	}

	FreeFormDeformation::FreeFormDeformation(const SharedImage& image)
	    : FreeFormDeformation(image.descriptor(), image.matrix())
	{
	}

	FreeFormDeformation::FreeFormDeformation(const ImageDescriptor& descriptor, const Eigen::Matrix4d& worldToImage)
	    : m_extent(descriptor.extent())
	    , m_worldToImage(worldToImage)
	    , m_imageToWorld(worldToImage.inverse())
	{
		// Starts with two control points per axis and zero displacements, which changes nothing. A
		// single slice gets degree 0 in z, a constant 1, so its displacement does not vary with
		// depth.
		setSubdivisions(Eigen::Vector3i(1, 1, descriptor.slices > 1 ? 1 : 0));
	}

	std::unique_ptr<Deformation> FreeFormDeformation::clone() const
	{
		return std::make_unique<FreeFormDeformation>(*this);
	}

	// x runs fastest, then y, then z. In a grid of 3 x 2 x 2, the point (1, 1, 1) is at (1 * 2 +
	// 1) * 3 + 1 = 10.
	size_t FreeFormDeformation::offsetOf(int ix, int iy, int iz) const
	{
		const Eigen::Vector3i g = gridSize();
		return (size_t(iz) * size_t(g.y()) + size_t(iy)) * size_t(g.x()) + size_t(ix);
	}

	void FreeFormDeformation::setSubdivisions(const Eigen::Vector3i& subdivisions, bool resetDisplacements)
	{
		if ((subdivisions.array() < 0).any())
			throw std::invalid_argument("FreeFormDeformation: subdivisions must not be negative");
		// Taken before m_subdivisions changes, since the old array can be indexed only with the
		// old grid size. The check above throws first, so a rejected call leaves the lattice
		// untouched.
		const Eigen::Vector3i oldGrid = gridSize();
		const std::vector<Eigen::Vector3d> old = std::move(m_displacements);
		m_subdivisions = subdivisions;
		const Eigen::Vector3i g = gridSize();
		m_displacements.assign(size_t(g.x()) * size_t(g.y()) * size_t(g.z()), Eigen::Vector3d::Zero());
		if (resetDisplacements || old.empty())
			return;
		// Displacements are carried over by index, not refitted to the old shape. Going from 1 to
		// 2 subdivisions, index 1 moves from the far face to the middle, so the deformation
		// changes. Points outside the common range are dropped or stay zero.
		for (int z = 0; z < std::min(g.z(), oldGrid.z()); ++z)
			for (int y = 0; y < std::min(g.y(), oldGrid.y()); ++y)
				for (int x = 0; x < std::min(g.x(), oldGrid.x()); ++x)
					m_displacements[offsetOf(x, y, z)] =
					    old[(size_t(z) * size_t(oldGrid.y()) + size_t(y)) * size_t(oldGrid.x()) + size_t(x)];
	}

	void FreeFormDeformation::setDisplacement(const Eigen::Vector3i& index, const Eigen::Vector3d& displacement)
	{
		if ((index.array() < 0).any() || (index.array() >= gridSize().array()).any())
			throw std::out_of_range("FreeFormDeformation: control point outside the lattice");
		m_displacements[offsetOf(index.x(), index.y(), index.z())] = displacement;
	}

	const Eigen::Vector3d& FreeFormDeformation::displacement(const Eigen::Vector3i& index) const
	{
		if ((index.array() < 0).any() || (index.array() >= gridSize().array()).any())
			throw std::out_of_range("FreeFormDeformation: control point outside the lattice");
		return m_displacements[offsetOf(index.x(), index.y(), index.z())];
	}

	// Image coordinates have their origin at the image centre. With an extent of 200, the
	// positions -100, 0 and 100 become 0, 0.5 and 1.
	Eigen::Vector3d FreeFormDeformation::lattice(const Eigen::Vector3d& p) const
	{
		return ((p + 0.5 * m_extent).array() / m_extent.array()).matrix();
	}

	Eigen::Vector3d FreeFormDeformation::displacementAt(const Eigen::Vector3d& imagePoint) const
	{
		return displacementAt(imagePoint, nullptr);
	}

	// Sums the control displacements, weighted by the product of the three axis bases. These
	// weights add up to 1, so equal displacements everywhere give exactly that shift. A null
	// `jacobian` skips the slope sums.
	Eigen::Vector3d FreeFormDeformation::displacementAt(const Eigen::Vector3d& imagePoint, Eigen::Matrix3d* jacobian) const
	{
		const Eigen::Vector3d t = lattice(imagePoint);
		Basis bx(m_subdivisions.x()), by(m_subdivisions.y()), bz(m_subdivisions.z());
		Basis* basis[3] = {&bx, &by, &bz};
		bool inside[3];
		for (int a = 0; a < 3; ++a)
		{
			// Beyond the lattice the displacement stays what it is at its face, so it has no slope there.
			inside[a] = t[a] >= 0.0 && t[a] <= 1.0;
			bernstein(m_subdivisions[a], std::clamp(t[a], 0.0, 1.0), basis[a]->b, basis[a]->db);
		}
		Eigen::Vector3d u = Eigen::Vector3d::Zero();
		Eigen::Matrix3d dt = Eigen::Matrix3d::Zero(); // column a: du/dt_a
		for (int k = 0; k < bz.size; ++k)
			for (int j = 0; j < by.size; ++j)
				for (int i = 0; i < bx.size; ++i)
				{
					const Eigen::Vector3d& d = m_displacements[offsetOf(i, j, k)];
					u += bx.b[i] * by.b[j] * bz.b[k] * d;
					if (jacobian)
					{
						dt.col(0) += bx.db[i] * by.b[j] * bz.b[k] * d;
						dt.col(1) += bx.b[i] * by.db[j] * bz.b[k] * d;
						dt.col(2) += bx.b[i] * by.b[j] * bz.db[k] * d;
					}
				}
		// The slopes so far are per lattice unit. Dividing by the extent turns them into slopes
		// per image unit, because t grows by 1 over the whole extent.
		if (jacobian)
			for (int a = 0; a < 3; ++a)
				jacobian->col(a) = inside[a] ? Eigen::Vector3d(dt.col(a) / m_extent[a]) : Eigen::Vector3d::Zero();
		return u;
	}

	Eigen::Vector3d FreeFormDeformation::sourceOf(const Eigen::Vector3d& p) const
	{
		const Eigen::Vector3d q = m_worldToImage.topLeftCorner<3, 3>() * p + m_worldToImage.topRightCorner<3, 1>();
		const Eigen::Vector3d s = q + displacementAt(q);
		return m_imageToWorld.topLeftCorner<3, 3>() * s + m_imageToWorld.topRightCorner<3, 1>();
	}

	// Solves x + displacementAt(x) = target for x by Newton's method, as the blend has no simple
	// closed inverse.
	Eigen::Vector3d FreeFormDeformation::mapPoint(const Eigen::Vector3d& p) const
	{
		const Eigen::Vector3d target = m_worldToImage.topLeftCorner<3, 3>() * p + m_worldToImage.topRightCorner<3, 1>();
		// Scales with the image size: an extent norm of 100 allows an error of about 1e-8.
		const double tolerance = 1e-10 * (1.0 + m_extent.norm());
		// Already exact for a constant shift: with a displacement of 5 and a target of 20, x
		// starts at 15 and the first check ends the loop.
		Eigen::Vector3d x = target - displacementAt(target);
		// The limit guarantees an end. If it is reached, the last estimate is returned without any
		// sign that the tolerance was missed.
		for (int iteration = 0; iteration < 100; ++iteration)
		{
			Eigen::Matrix3d j;
			const Eigen::Vector3d f = x + displacementAt(x, &j) - target;
			if (f.norm() <= tolerance)
				break;
			// The derivative of x + u(x) is the identity plus the slope of u.
			j += Eigen::Matrix3d::Identity();
			// Where the map folds (singular slope) a plain fixed-point step still moves towards a solution.
			x -= std::abs(j.determinant()) > 1e-12 ? Eigen::Vector3d(j.partialPivLu().solve(f)) : f;
		}
		return m_imageToWorld.topLeftCorner<3, 3>() * x + m_imageToWorld.topRightCorner<3, 1>();
	}

	void FreeFormDeformation::sourceRow(const Eigen::Vector3d& start, const Eigen::Vector3d& step, int n, const Eigen::Matrix4d& into,
	                                    Eigen::Vector3d* out) const
	{
		const Eigen::Matrix3d a = m_worldToImage.topLeftCorner<3, 3>();
		const Eigen::Vector3d q0 = a * start + m_worldToImage.topRightCorner<3, 1>();
		const Eigen::Vector3d dq = a * step;
		// The shortcut holds only if y and z stay constant in image coordinates. The limits are
		// relative to the extent, so rounding in the matrix product does not rule out a straight
		// row.
		if (std::abs(dq.y()) > 1e-12 * m_extent.y() || std::abs(dq.z()) > 1e-12 * m_extent.z())
		{
			Deformation::sourceRow(start, step, n, into, out);
			return;
		}
		// A row along the lattice's x axis: the y and z blends are the same for the whole row, so they are
		// folded into one displacement per lattice column first.
		const Eigen::Vector3d t = lattice(q0);
		Basis bx(m_subdivisions.x()), by(m_subdivisions.y()), bz(m_subdivisions.z());
		bernstein(m_subdivisions.y(), std::clamp(t.y(), 0.0, 1.0), by.b, nullptr);
		bernstein(m_subdivisions.z(), std::clamp(t.z(), 0.0, 1.0), bz.b, nullptr);
		// After this folding, a point costs one sum over the x control points instead of a sum
		// over the whole lattice.
		std::vector<Eigen::Vector3d> column(size_t(bx.size), Eigen::Vector3d::Zero());
		for (int k = 0; k < bz.size; ++k)
			for (int j = 0; j < by.size; ++j)
			{
				const double w = by.b[j] * bz.b[k];
				for (int i = 0; i < bx.size; ++i)
					column[size_t(i)] += w * m_displacements[offsetOf(i, j, k)];
			}
		// Back to the world and on by `into` in one affine map.
		const Eigen::Matrix4d back4 = into * m_imageToWorld;
		const Eigen::Matrix3d back = back4.topLeftCorner<3, 3>();
		const Eigen::Vector3d backT = back4.topRightCorner<3, 1>();
		for (int k = 0; k < n; ++k)
		{
			// Computed from the row's start each time, so rounding errors do not build up along
			// the row.
			const Eigen::Vector3d q = q0 + k * dq;
			// Clamped as in displacementAt(), so both paths hold the face displacement beyond the
			// lattice.
			bernstein(m_subdivisions.x(), std::clamp((q.x() + 0.5 * m_extent.x()) / m_extent.x(), 0.0, 1.0), bx.b, nullptr);
			Eigen::Vector3d u = Eigen::Vector3d::Zero();
			for (int i = 0; i < bx.size; ++i)
				u += bx.b[i] * column[size_t(i)];
			out[k] = back * (q + u) + backT;
		}
	}
} // namespace Quorvane
