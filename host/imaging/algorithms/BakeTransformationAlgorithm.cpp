#include "host/imaging/algorithms/BakeTransformationAlgorithm.h"

#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/ImageProcessing.h"
#include "host/imaging/algorithms/ImageWarping.h"

#include <Eigen/LU>

#include <cmath>
#include <new>

namespace Quorvane
{
	namespace
	{
		const char* const kCategory = "BakeTransformationAlgorithm";

		bool invertible(const Eigen::Matrix4d& m)
		{
			return m.allFinite() && std::abs(m.topLeftCorner<3, 3>().determinant()) > 1e-12;
		}

		/// When output pixel i reads input pixel a·i exactly, with a a signed axis permutation that maps the
		/// output grid onto the input grid, the pixels are only moved: the permutation copy does it exactly.
		std::unique_ptr<MemImage> movedExactly(const MemImage& input, const Eigen::Vector3i& outDims, const Eigen::Matrix4d& a)
		{
			const Eigen::Vector3i inDims = input.descriptor().dimensions();
			std::array<int, 3> sourceAxis = {-1, -1, -1};
			std::array<bool, 3> reversed = {false, false, false};
			for (int r = 0; r < 3; ++r)
				for (int c = 0; c < 3; ++c)
				{
					const double v = a(r, c);
					if (std::abs(v) < 1e-9)
						continue;
					if (std::abs(std::abs(v) - 1.0) > 1e-9 || sourceAxis[size_t(c)] >= 0 || outDims[c] != inDims[r])
						return nullptr;
					sourceAxis[size_t(c)] = r;
					reversed[size_t(c)] = v < 0;
					// Output index 0 along c must land on the first (or, reversed, the last) input pixel.
					if (std::abs(a(r, 3) - (v < 0 ? inDims[r] - 1 : 0)) > 1e-6)
						return nullptr;
				}
			if (sourceAxis[0] < 0 || sourceAxis[1] < 0 || sourceAxis[2] < 0)
				return nullptr;
			return ImageProcessing::createPermuted(input, sourceAxis, reversed);
		}
	} // namespace

	BakeTransformationAlgorithm::BakeTransformationAlgorithm(SharedImageSet* input)
	    : m_input(input)
	{
	}

	BakeTransformationAlgorithm::~BakeTransformationAlgorithm() = default;

	bool BakeTransformationAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		if (data.size() != 1)
			return false;
		SharedImageSet* set = data.getImage();
		if (!set || set->empty())
			return false;
		if (out)
			*out = new BakeTransformationAlgorithm(set);
		return true;
	}

	bool BakeTransformationAlgorithm::canBakeTransformation(const SharedImageSet& images)
	{
		bool turned = false;
		for (const auto& frame : images.images())
		{
			const Eigen::Matrix4d m = frame->matrix();
			if (!invertible(m))
				return false;
			turned = turned || !m.topLeftCorner<3, 3>().isApprox(Eigen::Matrix3d::Identity(), 1e-12);
		}
		return turned;
	}

	ImageDescriptorWorld BakeTransformationAlgorithm::bakedGrid(const SharedImage& frame, bool adjustSize)
	{
		const ImageDescriptor& d = frame.descriptor();
		const Eigen::Matrix4d toWorld = frame.matrixToWorld();
		const Eigen::Matrix3d l = toWorld.topLeftCorner<3, 3>();
		ImageDescriptor grid = d;
		if (adjustSize)
		{
			const Eigen::Vector3d extent = d.extent();
			Eigen::Vector3i dims;
			for (int a = 0; a < 3; ++a)
			{
				int nearest = 0;
				double width = 0.0;
				for (int b = 0; b < 3; ++b)
				{
					width += std::abs(l(a, b)) * extent[b];
					if (std::abs(l(a, b)) > std::abs(l(a, nearest)))
						nearest = b;
				}
				grid.spacing[a] = d.spacing[nearest];
				dims[a] = std::max(1, static_cast<int>(std::ceil(width / grid.spacing[a] - 1e-6)));
			}
			grid.setDimensions(dims);
		}
		Eigen::Matrix4d placed = Eigen::Matrix4d::Identity();
		placed.topRightCorner<3, 1>() = toWorld.topRightCorner<3, 1>();
		return {grid, placed};
	}

	void BakeTransformationAlgorithm::compute()
	{
		m_output.reset();
		setStatus(Unknown);
		if (!m_input || m_input->empty())
		{
			QV_LOG_ERROR(kCategory, "No input image set to bake.");
			setStatus(IncompatibleInput);
			return;
		}
		for (const auto& frame : m_input->images())
			if (!invertible(frame->matrix()))
			{
				QV_LOG_ERROR(kCategory, "A frame's matrix cannot be inverted; nothing was baked.");
				setStatus(InvalidParameters);
				return;
			}

		ImageWarping::Sampling sampling;
		sampling.nearest = p_nearest;
		sampling.wrap = p_wrap;
		sampling.border = p_borderColor.value().cast<double>();

		std::unique_ptr<Progress::Task> task;
		if (m_progress)
			task = std::make_unique<Progress::Task>(m_progress, m_input->size(), "Baking transformations");
		std::vector<std::pair<std::unique_ptr<MemImage>, ImageDescriptorWorld>> baked;
		try
		{
			for (const auto& frame : m_input->images())
			{
				if (task && task->wasCanceled())
				{
					setStatus(Canceled);
					return;
				}
				const ImageDescriptorWorld grid = bakedGrid(*frame, p_adjustSize);
				// Output pixel index to input pixel index.
				const Eigen::Matrix4d a = frame->pixelToWorldMatrix().inverse() * grid.pixelToWorldMatrix();
				std::unique_ptr<MemImage> pixels = movedExactly(*frame->mem(), grid.descriptor.dimensions(), a);
				if (!pixels)
				{
					const int width = grid.descriptor.width;
					pixels = ImageWarping::warp(
					    *frame->mem(), grid.descriptor,
					    [&a, width](int y, int z, Eigen::Vector3d* out)
					    {
						    const Eigen::Vector3d start = a.block<3, 1>(0, 1) * y + a.block<3, 1>(0, 2) * z + a.block<3, 1>(0, 3);
						    const Eigen::Vector3d step = a.block<3, 1>(0, 0);
						    for (int x = 0; x < width; ++x)
							    out[x] = start + double(x) * step;
					    },
					    sampling);
				}
				ImageDescriptor d = pixels->descriptor();
				d.spacing = grid.descriptor.spacing;
				pixels->setDescriptor(d);
				baked.emplace_back(std::move(pixels), grid);
				if (task)
					task->incrementStep();
			}
		}
		catch (const std::bad_alloc&)
		{
			QV_LOG_ERROR(kCategory, "Not enough memory to bake the transformations.");
			setStatus(OutOfMemory);
			return;
		}

		if (!p_createNew)
		{
			for (size_t i = 0; i < baked.size(); ++i)
			{
				SharedImage& frame = *m_input->get(static_cast<int>(i));
				frame.setMem(std::move(baked[i].first));
				frame.setMatrixToWorld(baked[i].second.matrixToWorld);
			}
		}
		else
		{
			m_output = m_input->clone(SharedImageSet::CloneWithoutFrames);
			for (size_t i = 0; i < baked.size(); ++i)
			{
				auto frame = std::make_shared<SharedImage>(std::move(baked[i].first));
				frame->setMatrixToWorld(baked[i].second.matrixToWorld);
				frame->setModality(m_input->get(static_cast<int>(i))->modality());
				m_output->add(std::move(frame));
			}
		}
		setStatus(Success);
		signalOutputChanged.emitSignal();
	}

	OwningDataList BakeTransformationAlgorithm::takeOutput()
	{
		OwningDataList out;
		out.add(std::move(m_output));
		return out;
	}
} // namespace Quorvane
