/*
 * Fills the wrapped deformation's control points with random displacements, and flattens its
 * lattice for references of at most two dimensions. process remembers the configured subdivisions
 * around the base class's call, because randomizeOperation may set the z subdivisions to 0. Called
 * outside process, randomizeOperation leaves that change in the twin.
 */
#include "ml/operations/random/RandomDeformationOperation.h"

#include "ml/elements/DataElement.h"
#include "ml/framework/OperationFactory.h"

#include <algorithm>
#include <vector>

namespace Quorvane::ML
{
	RandomDeformationOperation::RandomDeformationOperation(const Eigen::Vector3i& numSubdivisions, float maxAbsDisplacement,
	                                                       PaddingMode paddingMode, float probability, bool adjustSize)
	    : RandomOperation("RandomDeformationOperation",
	                      std::make_unique<DeformationOperation>(numSubdivisions, std::vector<Eigen::Vector3f>(), paddingMode, adjustSize),
	                      probability)
	{
		// Starts with one zero displacement per control point; the clamp keeps a negative count
		// from wrapping to a huge size_t.
		twin().p_displacements = std::vector<Eigen::Vector3f>(size_t(std::max(0, twin().numControlPoints())), Eigen::Vector3f::Zero());
		p_maxAbsDisplacement = maxAbsDisplacement;
		setRandomizedParameters({&twin().p_displacements});
	}

	void RandomDeformationOperation::process(DataItem& item)
	{
		// Holds a copy of the subdivisions, not a reference, and puts it back in the destructor,
		// so the configured lattice returns even when the call below throws.
		struct Restore
		{
			RandomDeformationOperation& self;
			const Eigen::Vector3i subdivisions;
			~Restore() { setQuietly(self.twin().p_numSubdivisions, subdivisions); }
		} restore{*this, twin().p_numSubdivisions.value()};
		RandomOperation::process(item);
	}

	void RandomDeformationOperation::randomizeOperation(const DataElement* reference)
	{
		if (!reference)
			return;
		const bool planar = reference->dimension() <= 2;
		if (planar)
		{
			Eigen::Vector3i subdivisions = twin().p_numSubdivisions.value();
			subdivisions.z() = 0;
			// Has to precede the sizing of the displacement list, which asks the twin for its
			// number of control points.
			setQuietly(twin().p_numSubdivisions, subdivisions);
		}
		const float a = p_maxAbsDisplacement.value();
		std::vector<Eigen::Vector3f> displacements(size_t(twin().numControlPoints()));
		for (Eigen::Vector3f& d : displacements)
		{
			d.x() = randomGenerator().getUniformReal(-a, a);
			d.y() = randomGenerator().getUniformReal(-a, a);
			d.z() = planar ? 0.0f : randomGenerator().getUniformReal(-a, a);
		}
		twin().p_displacements = std::move(displacements);
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(RandomDeformationOperation);
