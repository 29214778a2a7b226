#include "host/imaging/algorithms/LabelToMeshAlgorithm.h"

#include "host/core/Log.h"
#include "host/imaging/Mesh.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/AlgorithmUtils.h"
#include "host/imaging/algorithms/DistanceMaps.h"
#include "host/imaging/algorithms/detail/ItkBuffers.h"

#include <itkBinaryMask3DMeshSource.h>
#include <itkMesh.h>

#include <vector>

namespace Quorvane
{
	namespace
	{
		const char* const kLabelToMeshAlgorithmCategory = "LabelToMeshAlgorithm";

		using MaskVolume = detail::ItkVolume<uint8_t>;
		using ItkMesh = itk::Mesh<double, 3>;
	} // namespace

	LabelToMeshAlgorithm::LabelToMeshAlgorithm(const SharedImageSet* input)
	    : m_input(input)
	{
	}

	LabelToMeshAlgorithm::~LabelToMeshAlgorithm() = default;

	bool LabelToMeshAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		const auto sets = AlgorithmUtils::imageSetsOnly(data, 1);
		if (sets.empty())
			return false;
		if (out)
			*out = new LabelToMeshAlgorithm(sets.front());
		return true;
	}

	void LabelToMeshAlgorithm::compute()
	{
		m_output.reset();
		setStatus(Unknown);
		if (!m_input || m_input->empty())
		{
			QV_LOG_ERROR(kLabelToMeshAlgorithmCategory, "No input image set");
			setStatus(IncompatibleInput);
			return;
		}
		const SharedImage& frame = *m_input->get(-1);
		const MemImage& in = *frame.mem();
		const ImageDescriptor& d = in.descriptor();

		// Only the box around the mask is meshed; one voxel of background around it closes the surface where the
		// mask meets the frame's border, and keeps it from reaching the box's border elsewhere, so the surface
		// and the order of its vertices are those of the whole frame. A second voxel before it along x keeps the
		// first cube of every slice empty: ITK's mesh source, meeting a cell there after a slice without cells,
		// frees its table of the previous slice's vertices but keeps the table's length, and at the next slice
		// writes entries that the table no longer has.
		const DistanceMaps::VoxelBox box = DistanceMaps::foregroundBox(in);
		const bool any = !box.empty();
		const Eigen::Vector3i size = box.size(), before(2, 1, 1);
		const int W = size[0] + before[0] + 1, H = size[1] + before[1] + 1, D = size[2] + before[2] + 1;
		std::vector<uint8_t> padded;
		if (any)
		{
			padded.assign(size_t(W) * size_t(H) * size_t(D), 0);
			dispatchPixelType(d.pixelType,
			                  [&](auto tag)
			                  {
				                  using T = decltype(tag);
				                  const T* px = static_cast<const T*>(in.data());
				                  for (int z = 0; z < size[2]; ++z)
					                  for (int y = 0; y < size[1]; ++y)
					                  {
						                  uint8_t* row = padded.data() +
						                                 (size_t(z + before[2]) * size_t(H) + size_t(y + before[1])) * size_t(W) +
						                                 size_t(before[0]);
						                  for (int x = 0; x < size[0]; ++x)
							                  row[x] = px[d.index(box.lo[0] + x, box.lo[1] + y, box.lo[2] + z)] != T(0);
					                  }
			                  });
		}

		auto mesh = std::make_unique<Mesh>();
		if (any)
		{
			auto image = detail::wrapBuffer(padded.data(), W, H, D);
			auto source = itk::BinaryMask3DMeshSource<MaskVolume, ItkMesh>::New();
			source->SetInput(image);
			source->SetObjectValue(1);
			source->Update();
			const ItkMesh* out = source->GetOutput();
			// Unit spacing and zero origin: ITK's points are pixel coordinates in the padded box (exact halves).
			std::vector<Eigen::Vector3d> vertices(out->GetNumberOfPoints());
			const Eigen::Matrix4d toWorld = frame.pixelToWorldMatrix();
			const Eigen::Vector3d origin = (box.lo - before).cast<double>();
			for (auto it = out->GetPoints()->Begin(); it != out->GetPoints()->End(); ++it)
			{
				const auto& p = it.Value();
				const Eigen::Vector3d pixel(p[0] + origin[0], p[1] + origin[1], p[2] + origin[2]);
				vertices[it.Index()] = (toWorld * pixel.homogeneous()).head<3>();
			}
			std::vector<Eigen::Vector3i> faces;
			faces.reserve(out->GetNumberOfCells());
			for (auto it = out->GetCells()->Begin(); it != out->GetCells()->End(); ++it)
			{
				const auto* cell = it.Value();
				if (cell->GetNumberOfPoints() != 3)
					continue;
				const auto* ids = cell->PointIdsBegin();
				faces.emplace_back(int(ids[0]), int(ids[1]), int(ids[2]));
			}
			mesh = std::make_unique<Mesh>(std::move(vertices), std::move(faces));
		}
		m_output = std::move(mesh);
		setStatus(Success);
		signalOutputChanged.emitSignal();
	}

	OwningDataList LabelToMeshAlgorithm::takeOutput()
	{
		OwningDataList out;
		if (m_output)
			out.add(std::move(m_output));
		return out;
	}
} // namespace Quorvane
