#include "ml/patching/FrameKernels.h"

#include "host/core/ParallelFor.h"
#include "host/gl/GlImage.h"
#include "host/imagemath/ImageMath.h"
#include "host/imaging/SharedImage.h"
#include "host/imaging/algorithms/ImageProcessing.h"
#include "ml/support/Exceptions.h"

#include <fmt/core.h>

#include <algorithm>

namespace Quorvane::ML::Patching
{
	namespace
	{
		/// The voxel a margin voxel i mirrors, for a valid run of s voxels starting at b: reflected about the
		/// edge voxel without repeating it, back and forth with period 2 (s - 1) when the margin is wider.
		int reflectedIndex(int i, int b, int s)
		{
			const int p = s - 1;
			if (p == 0)
				return b;
			const int d = std::abs(i - b);
			const int t = d % p;
			return b + ((d / p) % 2 == 0 ? t : p - t);
		}

		/// Fills the margins around the valid box (size s at b, margins a after it) of a GPU image by copies of
		/// columns, then rows over the full width, then slices, so that edges and corners come out right.
		void reflectMargins(SharedImage& image, const Eigen::Vector3i& s, const Eigen::Vector3i& b, const Eigen::Vector3i& a)
		{
			ImageMath::Array<SharedImage> t(image, true);
			const Eigen::Vector3i n = image.descriptor().dimensions();
			for (int axis = 0; axis < 3; ++axis)
			{
				// The extent copied per margin step: valid on the axes still to come, full on those done.
				Eigen::Vector3i size = s;
				Eigen::Vector3i at = b;
				for (int done = 0; done < axis; ++done)
				{
					size[done] = n[done];
					at[done] = 0;
				}
				size[axis] = 1;
				auto copy = [&](int i)
				{
					Eigen::Vector3i to = at, from = at;
					to[axis] = i;
					from[axis] = reflectedIndex(i, b[axis], s[axis]);
					t.block(to, size) = t.block(from, size);
				};
				for (int i = 0; i < b[axis]; ++i)
					copy(i);
				for (int i = b[axis] + s[axis]; i < b[axis] + s[axis] + a[axis]; ++i)
					copy(i);
			}
		}

		std::shared_ptr<SharedImage> newGpuImage(const ImageDescriptor& d)
		{
			return std::make_shared<SharedImage>(std::shared_ptr<GpuImage>(std::make_shared<GlImage>(d)));
		}

		/// The GPU form of the padding: one block read for Zero (the constant as border) and Clamp, the
		/// reflections for Mirror (of the uncropped source when an amount is negative).
		std::shared_ptr<SharedImage> padOnGpu(const SharedImage& frame, const ImageDescriptor& d, const Eigen::Vector3i& before,
		                                      const Eigen::Vector3i& after, PaddingMode mode, double storedConstant)
		{
			using namespace ImageMath;
			const Eigen::Vector3i n = frame.descriptor().dimensions();
			const Eigen::Vector3i dims = d.dimensions();
			auto padded = newGpuImage(d);
			Array<SharedImage> target(*padded, true);
			if (mode != PaddingMode::Mirror)
			{
				const Wrap wrap = mode == PaddingMode::Zero ? Wrap::ClampToBorder : Wrap::ClampToEdge;
				const Array<const SharedImage> source(frame, true, MagFilter::Nearest, wrap,
				                                      Eigen::Vector4f::Constant(float(storedConstant)));
				target.block(Eigen::Vector3i::Zero(), dims) = source.block(-before, dims);
				return padded;
			}
			const Eigen::Vector3i pb = before.cwiseMax(0), pa = after.cwiseMax(0);
			const Array<const SharedImage> source(frame, true);
			if ((before.array() >= 0).all() && (after.array() >= 0).all())
			{
				target.block(pb, n) = source.block(Eigen::Vector3i::Zero(), n);
				reflectMargins(*padded, n, pb, pa);
				return padded;
			}
			ImageDescriptor whole = d;
			whole.setDimensions(n + pb + pa);
			auto uncropped = newGpuImage(whole);
			Array<SharedImage> temp(*uncropped, true);
			temp.block(pb, n) = source.block(Eigen::Vector3i::Zero(), n);
			reflectMargins(*uncropped, n, pb, pa);
			target.block(Eigen::Vector3i::Zero(), dims) = temp.block((-before).cwiseMax(0), dims);
			return padded;
		}

		Eigen::Matrix4d translation(const Eigen::Vector3i& t)
		{
			Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
			m.block<3, 1>(0, 3) = t.cast<double>();
			return m;
		}
	} // namespace

	Eigen::Matrix4d placedMatrix(const ImageDescriptorWorld& frame, const Eigen::Vector3i& origin, const ImageDescriptor& grid)
	{
		return frame.pixelToWorldMatrix() * translation(origin) * pixelToImageMatrix(grid).inverse();
	}

	std::string resolveBox(const Eigen::Vector3i& dims, const Eigen::Vector3i& size, const Eigen::Vector3i& offset, Eigen::Vector3i& n,
	                       Eigen::Vector3i& o)
	{
		n = size;
		o = offset;
		for (int a = 0; a < 3; ++a)
			if (o[a] < 0)
				o[a] += dims[a];
		if ((o.array() < 0).any())
			return fmt::format("Resolved offset is negative. Crop offset: [{}, {}, {}]", o[0], o[1], o[2]);
		if ((o.array() > dims.array()).any())
			return fmt::format("Offset exceeds image dimensions. Image size: [{}, {}, {}], Crop offset: [{}, {}, {}]", dims[0], dims[1],
			                   dims[2], o[0], o[1], o[2]);
		for (int a = 0; a < 3; ++a)
			if (n[a] == -1)
				n[a] = dims[a] - o[a];
		if ((n.array() < 1).any())
			return fmt::format("Resolved size is equal to zero. Crop size: [{}, {}, {}]", n[0], n[1], n[2]);
		const Eigen::Vector3i end = o + n;
		if ((end.array() > dims.array()).any())
			return fmt::format("Offset + size exceeds image dimensions. Image size: [{}, {}, {}], Offset + size: [{}, {}, {}]", dims[0],
			                   dims[1], dims[2], end[0], end[1], end[2]);
		return {};
	}

	std::shared_ptr<SharedImage> cropFrame(const SharedImage& frame, const Eigen::Vector3i& n, const Eigen::Vector3i& o,
	                                       ImageMath::DeviceStrategy device)
	{
		const ImageDescriptor& d = frame.descriptor();
		ImageDescriptor cut = d;
		cut.setDimensions(n);
		// On the GPU the cut-out is made there (the evaluator works where its target lives); cut-outs of one
		// dimension stay on the CPU.
		const bool onGpu =
		    device == ImageMath::GPU && (n.array() == 1).count() <= 1 && GlImage::supports(cut.pixelType, cut.channels) && ImageMath::isGlContextCurrent();
		auto result = onGpu ? std::make_shared<SharedImage>(std::shared_ptr<GpuImage>(std::make_shared<GlImage>(cut)))
		                    : std::make_shared<SharedImage>(cut, MemImage::Fill::Uninitialized);
		// The crop kernel: the stored values of the box, unchanged. Both sides are block views so that they
		// lay out unit axes alike.
		auto target = ImageMath::Array<SharedImage>(*result, true).block(Eigen::Vector3i::Zero(), n);
		const auto source = ImageMath::Array<const SharedImage>(frame, true).block(o, n);
		if (onGpu)
			target = source;
		else
			target = source.forceCPU();

		result->setSpacing(d.spacing, d.isMetric);
		Eigen::Matrix4d m = frame.matrix();
		const Eigen::Vector3d extent = d.extent();
		for (int a = 0; a < 3; ++a)
			m(a, 3) -= d.spacing[a] * (o[a] + 0.5 * n[a]) - 0.5 * extent[a];
		result->setMatrix(m);
		result->setModality(frame.modality());
		return result;
	}

	std::vector<std::shared_ptr<SharedImage>> cropRegions(const SharedImage& frame, const std::vector<RegionOfInterest>& regions,
	                                                      ImageMath::DeviceStrategy device)
	{
		const Eigen::Vector3i dims = frame.descriptor().dimensions();
		for (const RegionOfInterest& roi : regions)
			if ((roi.size.array() < 1).any() || (roi.offset.array() < 0).any() || ((roi.offset + roi.size).array() > dims.array()).any())
				throw ImageSamplersException(
				    fmt::format("The region at ({}, {}, {}) of size {}x{}x{} does not lie inside the {}x{}x{} image", roi.offset[0],
				                roi.offset[1], roi.offset[2], roi.size[0], roi.size[1], roi.size[2], dims[0], dims[1], dims[2]));

		std::vector<std::shared_ptr<SharedImage>> patches(regions.size());
		if (!regions.empty() && device == ImageMath::GPU)
		{
			for (size_t i = 0; i < regions.size(); ++i)
				patches[i] = cropFrame(frame, regions[i].size, regions[i].offset, ImageMath::GPU);
			return patches;
		}
		// The work is the number of patches: each thread cuts whole patches. The pixels are brought to the CPU
		// here first, on the thread that may hold the GL context.
		frame.mem();
		Threading::parallelForEach(int64_t(regions.size()),
		                           [&](int64_t i)
		                           {
			                           const RegionOfInterest& roi = regions[size_t(i)];
			                           patches[size_t(i)] = cropFrame(frame, roi.size, roi.offset, ImageMath::CPU);
		                           });
		return patches;
	}

	std::shared_ptr<SharedImage> padFrame(const SharedImage& frame, const PaddingDoneInfo::PadSize& amounts, PaddingMode mode,
	                                      std::optional<double> constant, ImageMath::DeviceStrategy device)
	{
		const Eigen::Vector3i before(amounts.x[0], amounts.y[0], amounts.z[0]);
		const Eigen::Vector3i after(amounts.x[1], amounts.y[1], amounts.z[1]);
		const ImageDescriptorWorld source = frame.descriptorWorld();
		const Eigen::Vector3i dims = source.descriptor.dimensions() + before + after;
		if ((dims.array() < 1).any())
			return nullptr;

		ImageDescriptor d = source.descriptor;
		d.setDimensions(dims);
		std::shared_ptr<SharedImage> result;
		// Images that become one-dimensional are padded on the CPU.
		if (device == ImageMath::GPU && (dims.array() == 1).count() <= 1)
			result = padOnGpu(frame, d, before, after, mode, ImageProcessing::fillValue(d.pixelType, constant.value_or(0.0)));
		else
		{
			auto padded = MemImage::create(d);
			if (mode == PaddingMode::Zero && constant && *constant != 0.0)
				ImageProcessing::fill(*padded, *constant);
			if (!ImageProcessing::computePadded(*frame.mem(), *padded, mode, before, after))
				return nullptr;
			result = std::make_shared<SharedImage>(std::move(padded));
		}

		// Half the difference of the two margins, in world units along the image axes, moves the centre so
		// that the old voxels stay where they were.
		Eigen::Matrix4d toWorld = source.matrixToWorld;
		const Eigen::Vector3d shift = 0.5 * (frame.pixelToWorld(after.cast<double>()) - frame.pixelToWorld(before.cast<double>()));
		toWorld.block<3, 1>(0, 3) += shift;

		result->setMatrixToWorld(toWorld);
		result->setModality(frame.modality());
		return result;
	}

	PaddingDoneInfo::PadSize amountsToTarget(const Eigen::Vector3i& dims, const Eigen::Vector3i& target)
	{
		PaddingDoneInfo::PadSize amounts;
		Eigen::Vector2i* axes[3] = {&amounts.x, &amounts.y, &amounts.z};
		for (int a = 0; a < 3; ++a)
		{
			const int d = target[a] - dims[a];
			const int before = d / 2; // toward zero: the odd voxel goes to the end either way
			*axes[a] = Eigen::Vector2i(before, d - before);
		}
		return amounts;
	}

	std::shared_ptr<SharedImage> cutPatch(const std::shared_ptr<SharedImage>& frame, const Eigen::Vector3i& origin,
	                                      const Eigen::Vector3i& size, PaddingMode mode)
	{
		const Eigen::Vector3i frameSize = frame->descriptor().dimensions();
		if (origin.isZero() && size == frameSize)
			return frame;
		ImageDescriptor d = frame->descriptor();
		d.setDimensions(size);
		// Every voxel is copied but the margins the Zero mode leaves as they are: only those need a cleared buffer.
		const bool inside = (origin.array() >= 0).all() && ((origin + size).array() <= frameSize.array()).all();
		const bool written = inside || mode == PaddingMode::Mirror || mode == PaddingMode::Clamp;
		auto patch = std::make_shared<SharedImage>(MemImage::create(d, written ? MemImage::Fill::Uninitialized : MemImage::Fill::Zeros));
		if (!ImageProcessing::computePadded(*frame->mem(), *patch->mem(), mode, -origin, origin + size - frameSize, true))
			return nullptr;
		patch->setMatrixToWorld(placedMatrix(frame->descriptorWorld(), origin, d));
		patch->setModality(frame->modality());
		patch->setDirtyMem();
		return patch;
	}
} // namespace Quorvane::ML::Patching
