#include "ml/operations/geometry/CropOperation.h"

#include "host/gl/GlImage.h"
#include "host/imagemath/ImageMath.h"
#include "host/imaging/SharedImageSet.h"

#include <fmt/format.h>

namespace Quorvane::ML
{
	CropOperation::CropOperation(const Eigen::Vector3i& size, const Eigen::Vector3i& offset)
	    : Operation("CropOperation", ProcessingPolicy::Everything)
	{
		p_size = size;
		p_offset = offset;
	}

	void CropOperation::resolve(const Eigen::Vector3i& dims, Eigen::Vector3i& n, Eigen::Vector3i& o) const
	{
		n = p_size.value();
		o = p_offset.value();
		for (int a = 0; a < 3; ++a)
			if (o[a] < 0)
				o[a] += dims[a];
		if ((o.array() < 0).any())
			throwOperationError(fmt::format("Resolved offset is negative. Crop offset: [{}, {}, {}]", o[0], o[1], o[2]));
		if ((o.array() > dims.array()).any())
			throwOperationError(fmt::format("Offset exceeds image dimensions. Image size: [{}, {}, {}], Crop offset: [{}, {}, {}]", dims[0],
			                                dims[1], dims[2], o[0], o[1], o[2]));
		for (int a = 0; a < 3; ++a)
			if (n[a] == -1)
				n[a] = dims[a] - o[a];
		if ((n.array() < 1).any())
			throwOperationError(fmt::format("Resolved size is equal to zero. Crop size: [{}, {}, {}]", n[0], n[1], n[2]));
		const Eigen::Vector3i end = o + n;
		if ((end.array() > dims.array()).any())
			throwOperationError(fmt::format("Offset + size exceeds image dimensions. Image size: [{}, {}, {}], Offset + size: [{}, {}, {}]",
			                                dims[0], dims[1], dims[2], end[0], end[1], end[2]));
	}

	std::shared_ptr<SharedImage> CropOperation::cropFrame(const SharedImage& frame, const Eigen::Vector3i& n, const Eigen::Vector3i& o,
	                                                      ImageMath::DeviceStrategy device)
	{
		const ImageDescriptor& d = frame.descriptor();
		ImageDescriptor cut = d;
		cut.setDimensions(n);
		// On the GPU the cut-out is made there (the evaluator works where its target lives); cut-outs of one
		// dimension stay on the CPU.
		const bool onGpu = device == ImageMath::GPU && (n.array() == 1).count() <= 1 && GlImage::supports(cut.pixelType, cut.channels) &&
		                   ImageMath::isGlContextCurrent();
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

	std::shared_ptr<SharedImageSet> CropOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (!images)
			return nullptr;
		return cropImages(*images);
	}

	std::unique_ptr<SharedImageSet> CropOperation::cropImages(const SharedImageSet& images) const
	{
		// Every frame is validated before the first is cut, so a bad frame leaves no partial result.
		std::vector<std::pair<Eigen::Vector3i, Eigen::Vector3i>> boxes;
		for (const auto& frame : images.images())
		{
			Eigen::Vector3i n, o;
			resolve(frame->descriptor().dimensions(), n, o);
			boxes.emplace_back(n, o);
		}

		auto output = images.clone(SharedImageSet::CloneWithoutFrames);
		const ImageMath::DeviceStrategy device = deviceFor(&images);
		if (device == ImageMath::GPU)
			requireOpenGl();
		for (int i = 0; i < images.size(); ++i)
		{
			const auto& [n, o] = boxes[size_t(i)];
			output->add(cropFrame(*images.get(i), n, o, device));
		}
		return output;
	}
} // namespace Quorvane::ML
