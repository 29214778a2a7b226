#pragma once

#include "host/imagemath/Types.h"
#include "ml/Operation.h"

#include <Eigen/Core>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace Quorvane
{
	class MemImage;
	class SharedImage;
}

namespace Quorvane::ML
{
	/// The two pixel kernels of template inpainting, on a frame and a template on the frame's grid whose first
	/// voxel lies at `offset` of the frame: unless `addValuesToExisting`, frame -= frame * (template > 0), which
	/// sets the frame to intensity 0 where the template's intensity is positive; then, unless `factor` is 0,
	/// frame += template * factor. Values are intensities and stores follow the image-math rules (rounded,
	/// saturated). `strategy` caps the device.
	void inpaintTemplate(SharedImage& frame, const SharedImage& templ, const Eigen::Vector3i& offset, bool addValuesToExisting,
	                     float factor, ImageMath::DeviceStrategy strategy = ImageMath::Any);

	/// Pastes a template image read from a file into every frame of a set, in place (registered as
	/// "TemplateInpainting"). The template is image 0 of the file's first image set. A copy of it is turned about
	/// its world centre by "template_rotation" (Euler angles in degrees, as a rotation turns) and resampled back
	/// onto the template's own grid, so that without a turn its pixels stay as they are. Each frame then lays that copy
	/// on its own grid, centre on centre along the frame's axes, with "template_translation" on the world side of
	/// the template's world-to-image matrix (the template reads world point x at x + translation), resamples it
	/// onto the part of its pixels the template can reach and runs the kernels of inpaintTemplate there with
	/// "add_values_to_existing" and "template_mult_factor". The rest of the frame is not touched.
	///
	/// Each path is read once per operation object, in any format the host's file opening reads, and kept; so is
	/// the last turned copy of each path's template with its rotation and device, which calls with the same path
	/// and rotation reuse. One object may run on several threads at once.
	class TemplateInpaintingOperation : public Operation
	{
	public:
		explicit TemplateInpaintingOperation(const std::string& templatePath = "",
		                                     const Eigen::Vector3d& templateRotation = Eigen::Vector3d::Zero(),
		                                     const Eigen::Vector3d& templateTranslation = Eigen::Vector3d::Zero(),
		                                     bool addValuesToExisting = false, float templateMultFactor = 1.0f);
		~TemplateInpaintingOperation() override;

		bool doesNotModifyInput() const override { return false; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

		OperationParameter<std::string> p_templatePath{"template_path", "", this, ParamRequired::Yes};
		OperationParameter<Eigen::Vector3d> p_templateRotation{"template_rotation", Eigen::Vector3d::Zero(), this, ParamRequired::Yes};
		OperationParameter<Eigen::Vector3d> p_templateTranslation{"template_translation", Eigen::Vector3d::Zero(), this,
		                                                          ParamRequired::Yes};
		OperationParameter<bool> p_addValuesToExisting{"add_values_to_existing", false, this};
		OperationParameter<float> p_templateMultFactor{"template_mult_factor", 1.0f, this};

	private:
		/// A turned copy of image 0 of a template, baked onto an axis-aligned grid of the same size.
		struct TurnedTemplate
		{
			Eigen::Vector3d rotation;
			ImageMath::DeviceStrategy device;
			/// The baked set; its pixels are only ever read (every call places an image of its own over them).
			std::shared_ptr<const SharedImageSet> set;
			std::shared_ptr<MemImage> pixels;
		};
		struct CachedTemplate
		{
			std::shared_ptr<const SharedImageSet> file;
			std::shared_ptr<const TurnedTemplate> turned;
		};

		/// The image set of the file, read on the first request for the path.
		std::shared_ptr<const SharedImageSet> templateSet(const std::string& path) const;
		/// The template of the path turned by "template_rotation", baked on `device`, ready to be placed: made
		/// on the first request for the path, rotation and device, then taken from the cache.
		std::unique_ptr<SharedImageSet> rotatedTemplate(const std::string& path, const SharedImageSet& templ,
		                                                ImageMath::DeviceStrategy device) const;
		/// A turned copy of the template baked back onto the template's own grid (`grid`, its image-to-world matrix).
		std::shared_ptr<const TurnedTemplate> bakeTurned(SharedImageSet& turned, const Eigen::Matrix4d& grid,
		                                                 const Eigen::Vector3d& rotation, ImageMath::DeviceStrategy device) const;

		mutable std::mutex m_cacheMutex;
		mutable std::unordered_map<std::string, CachedTemplate> m_templateCache;
	};
} // namespace Quorvane::ML
