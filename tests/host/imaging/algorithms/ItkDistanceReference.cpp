/*
 * Computes reference distances and meshes with ITK from plain byte masks. The signed map is put
 * together from two one-sided runs, one with the mask as sites and one with its complement. Each
 * run fills just the voxels the other leaves alone, so one shared buffer ends up complete before
 * the sign and the half-voxel shift are applied. The mesh is made from a padded copy of the mask,
 * and its vertices are shifted back by the padding.
 */
#include "ItkDistanceReference.h"

#include "host/imaging/algorithms/detail/ItkBuffers.h"

#include <itkBinaryMask3DMeshSource.h>
#include <itkMesh.h>
#include <itkSignedMaurerDistanceMapImageFilter.h>

namespace Quorvane
{
	namespace
	{
		/// Maurer's distance of every voxel where `sites` is 0 to the nearest voxel where it is 1, into `out` there.
		void maurerOutside(std::vector<uint8_t>& sites, const Eigen::Vector3i& dims, const Eigen::Vector3d& spacing,
		                   std::vector<float>& out)
		{
			auto image = detail::wrapBuffer(sites.data(), dims[0], dims[1], dims[2]);
			detail::ItkVolume<uint8_t>::SpacingType s;
			for (int a = 0; a < 3; ++a)
				s[a] = spacing[a];
			image->SetSpacing(s);
			auto filter = itk::SignedMaurerDistanceMapImageFilter<detail::ItkVolume<uint8_t>, detail::ItkVolume<float>>::New();
			filter->SetInput(image);
			filter->SetBackgroundValue(0);
			// Voxels outside the sites have to come out positive, as those are the ones read
			// below.
			filter->SetInsideIsPositive(false);
			filter->SetSquaredDistance(false);
			filter->SetUseImageSpacing(true);
			filter->Update();
			const float* distance = filter->GetOutput()->GetBufferPointer();
			// Site voxels are skipped, so the second call keeps what the first one wrote.
			for (size_t i = 0; i < sites.size(); ++i)
				if (!sites[i])
					out[i] = distance[i];
		}
	} // namespace

	std::vector<float> itkSignedWorldDistances(const std::vector<uint8_t>& mask, const Eigen::Vector3i& dims,
	                                           const Eigen::Vector3d& spacing)
	{
		std::vector<uint8_t> inside(mask), outside(mask.size());
		for (size_t i = 0; i < mask.size(); ++i)
			outside[i] = !mask[i];
		std::vector<float> out(mask.size());
		maurerOutside(inside, dims, spacing, out);
		maurerOutside(outside, dims, spacing, out);
		// The shift puts the zero level between two voxel centres. With spacing 1 along x,
		// neighbours of different kind both have distance 1 and become -0.5 and 0.5.
		const float half = float(0.5 * spacing.minCoeff());
		for (size_t i = 0; i < out.size(); ++i)
			out[i] = mask[i] ? -(out[i] - half) : out[i] - half;
		return out;
	}

	ItkMaskMesh itkMaskMesh(const std::vector<uint8_t>& mask, const Eigen::Vector3i& dims)
	{
		// The border gives mask voxels at the image's edge a background neighbour. For dims 2, 2,
		// 2 the padded size is 4 in each direction, and voxel (0, 0, 0) lands at index (1 * 4 + 1)
		// * 4 + 1 = 21.
		const int W = dims[0] + 2, H = dims[1] + 2, D = dims[2] + 2;
		std::vector<uint8_t> padded(size_t(W) * size_t(H) * size_t(D), 0);
		for (int z = 0; z < dims[2]; ++z)
			for (int y = 0; y < dims[1]; ++y)
				for (int x = 0; x < dims[0]; ++x)
					padded[(size_t(z + 1) * size_t(H) + size_t(y + 1)) * size_t(W) + size_t(x + 1)] =
					    mask[(size_t(z) * size_t(dims[1]) + size_t(y)) * size_t(dims[0]) + size_t(x)];
		using Mesh = itk::Mesh<double, 3>;
		auto source = itk::BinaryMask3DMeshSource<detail::ItkVolume<uint8_t>, Mesh>::New();
		source->SetInput(detail::wrapBuffer(padded.data(), W, H, D));
		source->SetObjectValue(1);
		source->Update();
		const Mesh* out = source->GetOutput();
		ItkMaskMesh mesh;
		mesh.vertices.resize(out->GetNumberOfPoints());
		// Points are stored under their ITK identifiers, because the faces below refer to vertices
		// by those numbers. Subtracting 1 undoes the padding.
		for (auto it = out->GetPoints()->Begin(); it != out->GetPoints()->End(); ++it)
			mesh.vertices[it.Index()] = Eigen::Vector3d(it.Value()[0] - 1.0, it.Value()[1] - 1.0, it.Value()[2] - 1.0);
		for (auto it = out->GetCells()->Begin(); it != out->GetCells()->End(); ++it)
			if (it.Value()->GetNumberOfPoints() == 3)
			{
				const auto* ids = it.Value()->PointIdsBegin();
				mesh.faces.emplace_back(int(ids[0]), int(ids[1]), int(ids[2]));
			}
		return mesh;
	}
} // namespace Quorvane
