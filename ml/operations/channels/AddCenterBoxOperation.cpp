/*
 * Adds a box mask as an extra channel, either with a fragment shader or with ImageMath on the CPU.
 * processImages picks one path for the whole set: more than three channels or an intensity mapping
 * in a single frame sends all frames to the CPU. Both paths take the box from centerBox, build new
 * images rather than write into the input, and return the frames in input order.
 */
#include "ml/operations/channels/AddCenterBoxOperation.h"

#include "host/gl/GlImage.h"
#include "host/imagemath/ImageMath.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/MergeChannelsAlgorithm.h"
#include "ml/framework/OperationFactory.h"
#include "ml/operations/ShaderUtils.h"

#include <algorithm>

namespace Quorvane::ML
{
	AddCenterBoxOperation::AddCenterBoxOperation(int boxHalfWidth)
	    : Operation("AddCenterBoxOperation", ProcessingPolicy::EverythingButLabels)
	{
		p_boxHalfWidth = boxHalfWidth;
	}

	// With n = 7 and a half width of 2, m is 3 and the box runs from 1 to 5, so pixels 1 to 4 are
	// inside; with n = 3 and a half width of 4 it is cut to 0 and 3. An axis of one slice gives 0
	// to 1 for any half width from 1 up, so flat images keep their box. A half width of 0 gives an
	// empty box.
	AddCenterBoxOperation::Box AddCenterBoxOperation::centerBox(const Eigen::Vector3i& dimensions, int halfWidth)
	{
		Box box;
		for (int a = 0; a < 3; ++a)
		{
			const int n = dimensions[a];
			const int m = n / 2;
			box.lower[a] = std::max(m - halfWidth, 0);
			box.upper[a] = std::min(m + halfWidth, n);
		}
		return box;
	}

	std::shared_ptr<SharedImageSet> AddCenterBoxOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images;
		ImageMath::DeviceStrategy device = ImageMath::GPU;
		// The mask adds one channel and a GL image holds at most four, so three input channels are
		// the limit for the GPU path.
		for (const auto& frame : images->images())
			if (frame->descriptor().channels > 3)
				device = ImageMath::CPU;
		if (device == ImageMath::CPU)
			warnOperationUnexpectedBehaviour("uses fallback to CPU. This is perhaps due to more than 3 channels in the output.");
		else
			device = deviceFor(images.get());
		// The shader copies stored values; they are the intensities only without an intensity mapping.
		for (const auto& frame : images->images())
			if (frame->descriptor().shift != 0.0 || frame->descriptor().scale != 1.0)
				device = ImageMath::CPU;
		return device == ImageMath::GPU ? addOnGpu(*images) : addOnCpu(*images);
	}

	std::shared_ptr<SharedImageSet> AddCenterBoxOperation::addOnGpu(const SharedImageSet& images) const
	{
		requireOpenGl();
		auto output = images.clone(SharedImageSet::CloneWithoutFrames);
		// Frames of one size share one draw call; each size gets its own box.
		std::vector<std::pair<Eigen::Vector3i, std::unique_ptr<SharedImageSet>>> runs;
		// Only neighbouring frames are grouped: sizes A, A, B, A make three runs, not two. This
		// keeps the input order when the runs are appended one after another.
		for (const auto& frame : images.images())
		{
			const Eigen::Vector3i dims = frame->descriptor().dimensions();
			if (runs.empty() || runs.back().first != dims)
				runs.emplace_back(dims, images.clone(SharedImageSet::CloneWithoutFrames));
			runs.back().second->add(frame);
		}
		for (const auto& [dims, run] : runs)
		{
			auto drawn = run->clone(SharedImageSet::CloneWithoutFrames);
			for (const auto& frame : run->images())
			{
				const ImageDescriptor& d = frame->descriptor();
				auto image = std::make_shared<SharedImage>(
				    std::shared_ptr<GpuImage>(std::make_shared<GlImage>(PixelType::Float, d.width, d.height, d.slices, d.channels + 1)));
				// The shader call passes on matrix and spacing but not the modality, so it is set
				// here.
				image->setModality(frame->modality());
				drawn->add(std::move(image));
			}
			const Box box = centerBox(dims, p_boxHalfWidth.value());
			Eigen::Vector3d lower, upper;
			for (int a = 0; a < 3; ++a)
			{
				// The box is passed as fractions of the frame size: for n = 7 and a box from 1 to
				// 5 these are 1/7 and 5/7, rounded to float before being widened.
				lower[a] = double(float(box.lower[a]) / float(dims[a]));
				upper[a] = double(float(box.upper[a]) / float(dims[a]));
			}
			drawn = ShaderUtils::invokeGLShader(*run, std::move(drawn), "QuorvaneML/AddCenterBoxOperation.frag", "",
			                                    std::make_pair(std::string("u_minCoord"), lower),
			                                    std::make_pair(std::string("u_maxCoord"), upper));
			if (!drawn)
				throwOperationError("The center-box shader produced no images");
			for (const auto& image : drawn->images())
				output->add(image);
		}
		return output;
	}

	std::shared_ptr<SharedImageSet> AddCenterBoxOperation::addOnCpu(const SharedImageSet& images) const
	{
		using namespace ImageMath;
		auto output = images.clone(SharedImageSet::CloneWithoutFrames);
		for (const auto& frame : images.images())
		{
			// Serves only to let mergedPixelType choose a type for the frame together with a float
			// mask; no mask image is made from it.
			ImageDescriptor mask(PixelType::Float, frame->descriptor().dimensions(), 1);
			ImageDescriptor d = frame->descriptor();
			d.pixelType = MergeChannelsAlgorithm::mergedPixelType({d, mask});
			d.channels += 1;
			// The target receives intensities, so keeping the input's shift and scale would apply
			// the mapping a second time.
			d.shift = 0.0;
			d.scale = 1.0;
			auto merged = std::make_shared<SharedImage>(d);
			merged->setMatrix(frame->matrix());
			merged->setModality(frame->modality());

			const Box box = centerBox(d.dimensions(), p_boxHalfWidth.value());
			const Coordinates p = makeCoordinates(*frame, CoordinateType::Pixel);
			// Lower bounds count as inside and upper ones do not, matching the exclusive upper end
			// of centerBox; an empty box therefore gives a mask of zeros.
			const auto inside = (p.channel(0) >= double(box.lower[0])) && (p.channel(0) < double(box.upper[0])) &&
			                    (p.channel(1) >= double(box.lower[1])) && (p.channel(1) < double(box.upper[1])) &&
			                    (p.channel(2) >= double(box.lower[2])) && (p.channel(2) < double(box.upper[2]));
			// The array writes into merged, so the assignment must come before merged is moved
			// into the output.
			Array<SharedImage> target(*merged);
			target = combineChannels(Array<const SharedImage>(*frame), inside).forceCPU();
			output->add(std::move(merged));
		}
		return output;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(AddCenterBoxOperation);
