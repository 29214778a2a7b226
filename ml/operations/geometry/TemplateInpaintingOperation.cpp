#include "ml/operations/geometry/TemplateInpaintingOperation.h"

#include "host/imagemath/ImageMath.h"
#include "host/imaging/Pose.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/BakeTransformationAlgorithm.h"
#include "ml/framework/OperationFactory.h"
#include "ml/support/ComputingDevice.h"
#include "ml/framework/ImageResampler.h"
#include "ml/io/Open.h"

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <cmath>
#include <limits>
#include <optional>

namespace Quorvane::ML
{
	namespace
	{
		/// The box of frame voxels that a template placed in world can reach, and its grid.
		struct Footprint
		{
			Eigen::Vector3i offset;
			Eigen::Vector3i size;
			ImageDescriptorWorld grid;
		};

		/// The frame voxels around the template's extent, one wider on each side for interpolation and averaging,
		/// clipped to the frame; none when the template lies beside the frame.
		std::optional<Footprint> footprint(const SharedImage& templ, const ImageDescriptor& frame, const Eigen::Matrix4d& frameToWorld)
		{
			const Eigen::Matrix4d toFramePixel = (frameToWorld * pixelToImageMatrix(frame)).inverse() * templ.pixelToWorldMatrix();
			const Eigen::Vector3i n = templ.descriptor().dimensions();
			const Eigen::Vector3i dims = frame.dimensions();
			// Linear sampling reaches one voxel beyond the template's outer voxel centres.
			Eigen::Vector3d lo = Eigen::Vector3d::Constant(std::numeric_limits<double>::infinity()), hi = -lo;
			for (int corner = 0; corner < 8; ++corner)
			{
				Eigen::Vector3d p;
				for (int a = 0; a < 3; ++a)
					p[a] = (corner >> a) & 1 ? double(n[a]) : -1.0;
				const Eigen::Vector3d f = (toFramePixel * p.homogeneous()).head<3>();
				lo = lo.cwiseMin(f);
				hi = hi.cwiseMax(f);
			}
			Footprint fp;
			for (int a = 0; a < 3; ++a)
			{
				const double first = std::max(std::floor(lo[a]) - 1.0, 0.0);
				const double last = std::min(std::ceil(hi[a]) + 1.0, double(dims[a] - 1));
				if (!(first <= last))
					return std::nullopt;
				fp.offset[a] = int(first);
				fp.size[a] = int(last - first) + 1;
			}
			ImageDescriptor d = frame;
			d.width = fp.size.x();
			d.height = fp.size.y();
			d.slices = fp.size.z();
			// Image coordinates measure from the centre of the extent: the box's centre lies off the frame's.
			const Eigen::Vector3d centreShift =
			    (fp.offset.cast<double>() + 0.5 * (fp.size - dims).cast<double>()).cwiseProduct(frame.spacing);
			fp.grid = ImageDescriptorWorld(d, frameToWorld * Eigen::Affine3d(Eigen::Translation3d(centreShift)).matrix());
			return fp;
		}
	} // namespace

	void inpaintTemplate(SharedImage& frame, const SharedImage& templ, const Eigen::Vector3i& offset, bool addValuesToExisting,
	                     float factor, ImageMath::DeviceStrategy strategy)
	{
		const ImageMath::Array<const SharedImage> t(templ);
		const auto kernels = [&](auto f)
		{
			if (!addValuesToExisting)
				f -= (f * (t > 0)).capStrategy(strategy);
			if (factor != 0.0f)
				f += (t * factor).capStrategy(strategy);
		};
		const Eigen::Vector3i size = templ.descriptor().dimensions();
		ImageMath::Array<SharedImage> whole(frame);
		if (offset.isZero() && size == frame.descriptor().dimensions())
			kernels(whole);
		else
			kernels(whole.block(offset, size));
	}

	TemplateInpaintingOperation::TemplateInpaintingOperation(const std::string& templatePath, const Eigen::Vector3d& templateRotation,
	                                                         const Eigen::Vector3d& templateTranslation, bool addValuesToExisting,
	                                                         float templateMultFactor)
	    : Operation("TemplateInpainingOperation", ProcessingPolicy::EverythingButLabels)
	{
		p_templatePath.setType(PropertiesDetail::Path);
		p_templatePath = templatePath;
		p_templateRotation = templateRotation;
		p_templateTranslation = templateTranslation;
		p_addValuesToExisting = addValuesToExisting;
		p_templateMultFactor = templateMultFactor;
	}

	TemplateInpaintingOperation::~TemplateInpaintingOperation() = default;

	std::shared_ptr<const SharedImageSet> TemplateInpaintingOperation::templateSet(const std::string& path) const
	{
		// Held while loading, so that threads asking for the same path read the file once.
		std::lock_guard<std::mutex> lock(m_cacheMutex);
		if (auto it = m_templateCache.find(path); it != m_templateCache.end())
			return it->second.file;
		std::unique_ptr<SharedImageSet> loaded;
		try
		{
			loaded = open(path).extractFirstImage();
		}
		catch (const std::exception&)
		{
		}
		// A file without an image set is refused like an unreadable one, and nothing is kept for it.
		if (!loaded || loaded->empty())
			throwOperationError("Could not load: " + path);
		std::shared_ptr<const SharedImageSet> set(std::move(loaded));
		m_templateCache.emplace(path, CachedTemplate{set, nullptr});
		return set;
	}

	std::shared_ptr<const TemplateInpaintingOperation::TurnedTemplate>
	TemplateInpaintingOperation::bakeTurned(SharedImageSet& turned, const Eigen::Matrix4d& grid, const Eigen::Vector3d& rotation,
	                                        ImageMath::DeviceStrategy device) const
	{
		BakeTransformationAlgorithm bake(&turned);
		bake.setNearestInterpolation(turned.modality() == Data::LABEL);
		bake.setCreateNew(true);
		bake.setAdjustSize(false);
		// Back onto the template's own grid, as a rotation resamples: a turn by 0 keeps the pixels as they are.
		bake.setTargetGrids({ImageDescriptorWorld(turned.get(0)->descriptor(), grid)});
		bake.setDevice(device);
		bake.compute();
		std::unique_ptr<SharedImageSet> baked = bake.takeOutput().extractFirstImage();
		if (!baked || baked->empty())
			throwOperationError("Impossible to apply the rotation to this input image.");
		auto result = std::make_shared<TurnedTemplate>();
		result->rotation = rotation;
		result->device = device;
		// Taken once, while the set is this call's alone; a GPU bake comes to CPU memory here, so that any thread
		// can read the pixels later.
		result->pixels = baked->get(0)->sharedMem();
		result->set = std::move(baked);
		return result;
	}

	std::unique_ptr<SharedImageSet> TemplateInpaintingOperation::rotatedTemplate(const std::string& path, const SharedImageSet& templ,
	                                                                             ImageMath::DeviceStrategy device) const
	{
		const Eigen::Vector3d rotation = p_templateRotation.value();
		std::shared_ptr<const TurnedTemplate> turned;
		{
			std::lock_guard<std::mutex> lock(m_cacheMutex);
			const std::shared_ptr<const TurnedTemplate>& last = m_templateCache[path].turned;
			if (last && last->rotation == rotation && last->device == device)
				turned = last;
		}
		if (!turned)
		{
			auto copy = std::make_unique<SharedImageSet>(std::shared_ptr<SharedImage>(templ.get(0)->clone()));
			copy->setModality(templ.modality());
			// The image origin is the centre of the extent: turning about the world centre c makes the world-to-image
			// matrix A · T(c) · R · T(-c).
			const Eigen::Matrix4d a = templ.matrix(0);
			const Eigen::Vector3d c = (a.inverse() * Eigen::Vector4d(0.0, 0.0, 0.0, 1.0)).head<3>();
			Eigen::Affine3d turn = Eigen::Affine3d::Identity();
			turn.linear() = Pose::eulerToMat(rotation);
			turn = Eigen::Translation3d(c) * turn * Eigen::Translation3d(-c);
			// No turn: the template as it is.
			if (rotation.isZero())
				return copy;
			copy->setMatrix(a * turn.matrix(), 0);
			// Baked outside the lock: calls with other paths or rotations need not wait for it.
			turned = bakeTurned(*copy, templ.get(0)->matrixToWorld(), rotation, device);
			std::lock_guard<std::mutex> lock(m_cacheMutex);
			m_templateCache[path].turned = turned;
		}
		// The frames move the image's matrix, so each call places an image of its own over the shared pixels.
		std::unique_ptr<SharedImageSet> placed = turned->set->clone(SharedImageSet::CloneWithoutFrames);
		const SharedImage& baked = *turned->set->get(0);
		auto image = std::make_shared<SharedImage>(turned->pixels);
		image->setMatrix(baked.matrix());
		image->setModality(baked.modality());
		placed->add(std::move(image));
		return placed;
	}

	std::shared_ptr<SharedImageSet> TemplateInpaintingOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images;
		const bool addValues = p_addValuesToExisting.value();
		const float factor = p_templateMultFactor.value();
		if (!std::isfinite(factor))
			throwOperationError("template_mult_factor must be a finite number.");
		// The reason a set falls back to the CPU is no news here: the kernels choose their device themselves.
		const ImageMath::DeviceStrategy device = deviceFor(images.get());

		// Every frame is checked before the first one changes.
		const std::string path = p_templatePath.value();
		const std::shared_ptr<const SharedImageSet> templ = templateSet(path);
		const ImageDescriptor& t = templ->get(0)->descriptor();
		for (const auto& frame : images->images())
			if (frame->descriptor().dimension() != t.dimension())
				throwOperationError("Input and template have different dimensions.");
		for (const auto& frame : images->images())
			if (frame->descriptor().channels != t.channels)
				throwOperationError("Input and template have different numbers of channels.");
		if (templ->size() > 1)
		{
			// The record of warnings given is the operation's; threads take turns with it.
			std::lock_guard<std::mutex> lock(m_cacheMutex);
			warnOperationUnexpectedBehaviour("Loaded template has more than 1 image. All beside the first one will be ignored.");
		}

		if (device == ImageMath::GPU)
		{
			requireOpenGl();
			for (const auto& frame : images->images())
				frame->gl();
		}
		// On the GPU side each kernel runs where its data live.
		const ImageMath::DeviceStrategy cap = device == ImageMath::CPU ? ImageMath::CPU : ImageMath::Any;
		// Every frame starts from the same turned template, so nothing of one frame's placement reaches the next.
		const std::unique_ptr<SharedImageSet> placed = rotatedTemplate(path, *templ, cap);
		const Eigen::Matrix4d shift = Eigen::Affine3d(Eigen::Translation3d(p_templateTranslation.value())).matrix();
		// One per call: a resampler serves one call at a time, and calls may run side by side.
		ImageResampler resampler;
		for (int i = 0; i < images->size(); ++i)
		{
			SharedImage& frame = *images->get(i);
			// Both grids are centred on their image origin, so under the frame's matrix the template's centre
			// lies on the frame's.
			const Eigen::Matrix4d m = images->matrix(i);
			placed->setMatrix(m * shift, 0);
			const std::optional<Footprint> box = footprint(*placed->get(0), frame.descriptor(), m.inverse());
			if (!box)
				continue;
			const std::unique_ptr<SharedImageSet> resampled = resampler.resample(*placed, {box->grid}, cap);
			if (!resampled || resampled->empty())
				throwOperationError("Could not resample the template onto the input image.");
			inpaintTemplate(frame, *resampled->get(0), box->offset, addValues, factor, cap);
		}
		return images;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(TemplateInpaintingOperation);
