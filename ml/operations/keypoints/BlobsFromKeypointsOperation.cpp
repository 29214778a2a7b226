/*
 * Draws one blob frame for each frame of an image set from the keypoints that belong to it.
 * configure refuses a bad radius or unit early; process finds the image and keypoint fields,
 * checks that their batch sizes agree, calls createBlobs and stores its result. createBlobs maps
 * the world positions onto a drawing grid, lets LandmarksToImageAlgorithm draw there and then
 * gives the drawn frame the spacing and matrix of the source frame. The item is changed by the
 * last step alone, so a failure before it leaves the fields as they were.
 */
#include "ml/operations/keypoints/BlobsFromKeypointsOperation.h"

#include "host/core/Log.h"
#include "host/imaging/DisplayOptions.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/AlgorithmUtils.h"
#include "host/imaging/algorithms/LandmarksToImageAlgorithm.h"
#include "ml/DataItem.h"
#include "ml/components/ProcessingRecordComponent.h"
#include "ml/elements/ImageElement.h"
#include "ml/elements/KeypointsElement.h"
#include "ml/framework/OperationFactory.h"

#include <Eigen/LU>
#include <cmath>
#include <fmt/core.h>

namespace Quorvane::ML
{
	BlobsFromKeypointsOperation::BlobsFromKeypointsOperation(double blobRadius, std::string imageFieldName, std::string blobsFieldName,
	                                                         bool labelMapMode, bool sharpBlobs, ParamUnit blobRadiusUnits)
	    : ItemLevelOperation("BlobsFromKeypointsOperation", ProcessingPolicy::OnlyLabels)
	    , p_blobRadius("blob_radius", blobRadius, this, ParamRequired::Yes)
	    , p_imageFieldName("image_field_name", imageFieldName, this)
	    , p_blobsFieldName("blobs_field_name", blobsFieldName, this)
	    , p_labelMapMode("label_map_mode", labelMapMode, this)
	    , p_sharpBlobs("sharp_blobs", sharpBlobs, this)
	    , p_blobRadiusUnits("blob_radius_units", blobRadiusUnits, this)
	{
	}

	namespace
	{
		const char* const kUnitsRefusal = "BlobsFromKeypointsOperation only supports blob radius units of Voxel or MM";
	}

	bool BlobsFromKeypointsOperation::configure(const Properties& properties)
	{
		if (!ItemLevelOperation::configure(properties))
			return false;
		// The drawing fails on such a radius only once the item is read.
		const double radius = p_blobRadius.value();
		// NaN needs the isfinite test, since NaN <= 0 is false; positive infinity would pass the
		// comparison too.
		if (!std::isfinite(radius) || radius <= 0.0)
		{
			QV_LOG_ERROR(logCategory(), "Parameter 'blob_radius' must be a finite number above 0, got {}", radius);
			return false;
		}
		const ParamUnit units = p_blobRadiusUnits.value();
		if (units == ParamUnit::MM || units == ParamUnit::Voxel)
			return true;
		QV_LOG_ERROR(logCategory(), "Parameter 'blob_radius_units': {}, got {}", kUnitsRefusal, paramUnitToString(units));
		return false;
	}

	void BlobsFromKeypointsOperation::process(DataItem& item)
	{
		// Units set from code are held to what configure takes.
		const ParamUnit units = p_blobRadiusUnits.value();
		if (units != ParamUnit::MM && units != ParamUnit::Voxel)
			throwOperationError(kUnitsRefusal);

		std::shared_ptr<SharedImageSet> images;
		const KeypointsElement* keypoints = nullptr;
		// The fields are sought in three steps: the two active fields by type, then the named
		// image field and "keypoints", then the sole two elements of the item. A later step runs
		// only while something is still missing.
		if (activeFields() && !activeFields()->empty())
		{
			if (activeFields()->size() != 2)
				throwOperationError("Active fields should have only two items: one image and one keypoints");
			for (const std::string& name : *activeFields())
			{
				const DataElement* element = item.get(name);
				if (!element)
					throwOperationError("Field '" + name + "' not found in DataItem.");
				if (auto* image = dynamic_cast<const ImageElement*>(element))
					images = image->sis();
				else if (auto* points = dynamic_cast<const KeypointsElement*>(element))
					keypoints = points;
				else
					throwOperationError("Field '" + name + "' should be an ImageElement or KeypointsElement");
			}
		}
		// A missing field gives null here, and the cast of null stays null, so the search just
		// goes on to the next step.
		if (!images)
			if (auto* image = dynamic_cast<const ImageElement*>(item.get(p_imageFieldName.value())))
				images = image->sis();
		if (!keypoints)
			keypoints = dynamic_cast<const KeypointsElement*>(item.get("keypoints"));
		if (!images || !keypoints)
		{
			if (item.elements().size() != 2)
				throwOperationError("Data item should have only two items: one image and one keypoints");
			// The order of the two elements follows the container, not their types, so they are
			// swapped if the keypoints come first.
			const DataElement* first = item.elements().begin()->second.get();
			const DataElement* second = std::next(item.elements().begin())->second.get();
			if (dynamic_cast<const KeypointsElement*>(first))
				std::swap(first, second);
			auto* image = dynamic_cast<const ImageElement*>(first);
			auto* points = dynamic_cast<const KeypointsElement*>(second);
			if (image && points)
			{
				images = image->sis();
				keypoints = points;
			}
		}
		if (!images || !keypoints)
			throwOperationError("Could not assign images and keypoints fields.");
		// createBlobs indexes the keypoint sets by frame number, so a shorter list would be read
		// past its end.
		if (size_t(images->size()) != keypoints->batchSize())
			throwOperationError(
			    fmt::format("ImageElement and KeypointsElement batch index must be the same. Found {} images and {} keypoint sets",
			                images->size(), keypoints->batchSize()));

		// Runs before item.set because keypoints points into the item, and set may replace that
		// very field if the output has its name.
		std::unique_ptr<SharedImageSet> blobs = createBlobs(*images, *keypoints);
		if (!blobs)
			throwOperationError("Blob image generation failed");
		const std::string& name = p_blobsFieldName.value();
		if (item.contains(name))
			warnOperationUnexpectedBehaviour(fmt::format("Field '{}' already present, replacing content.", name));
		item.set(name, std::shared_ptr<SharedImageSet>(std::move(blobs)));
	}

	std::unique_ptr<SharedImageSet> BlobsFromKeypointsOperation::createBlobs(const SharedImageSet& images,
	                                                                         const KeypointsElement& keypoints) const
	{
		auto output = images.clone(SharedImageSet::CloneWithoutFrames);
		// The processing record of the keypoints is carried over as a clone, and this operation
		// adds its own entry once the frames are drawn.
		const auto* record = keypoints.components().get<ProcessingRecordComponent>();
		output->components().add(record ? record->clone() : std::make_unique<ProcessingRecordComponent>());

		const KeypointSet points = *keypoints.keypoints();
		const bool voxels = p_blobRadiusUnits.value() == ParamUnit::Voxel;
		for (int g = 0; g < images.size(); ++g)
		{
			const SharedImage& frame = *images.get(g);
			ImageDescriptorWorld grid = frame.descriptorWorld();
			if (voxels)
			{
				// Drawn on a grid of unit spacing at the origin: voxel positions, radius in voxels.
				grid.descriptor.setSpacing(Eigen::Vector3d::Ones(), false);
				grid.matrixToWorld = Eigen::Matrix4d::Identity();
			}
			// In millimetres the grid is the frame's own and this is the identity up to rounding.
			// In voxels it takes a world point to its pixel position and on to the unit grid: at a
			// spacing of 0.5 mm, points 5 mm apart land 10 units apart, and a radius of 5 covers 5
			// voxels, or 2.5 mm of the frame.
			const Eigen::Matrix4d toGrid = grid.pixelToWorldMatrix() * frame.pixelToWorldMatrix().inverse();
			std::vector<PointCloud> clouds;
			for (const auto& channel : points.points[size_t(g)])
			{
				std::vector<Eigen::Vector3d> mapped;
				mapped.reserve(channel.size());
				for (const Eigen::Vector3d& p : channel)
					mapped.push_back(toGrid.block<3, 3>(0, 0) * p + toGrid.block<3, 1>(0, 3));
				clouds.emplace_back(std::move(mapped), 0, 0, "");
			}
			LandmarksToImageAlgorithm draw(grid.descriptor, grid.matrixToWorld.inverse(), std::move(clouds));
			draw.p_mode = p_labelMapMode.value() ? LandmarksToImageAlgorithm::LabelMap : LandmarksToImageAlgorithm::Blobs;
			draw.p_radius = p_blobRadius.value();
			draw.p_sharpBlobs = p_sharpBlobs.value();
			auto drawn = AlgorithmUtils::run(draw, Properties(), nullptr);
			std::unique_ptr<SharedImageSet> set = drawn ? drawn->extractFirstImage() : nullptr;
			if (!set || set->empty())
			{
				QV_LOG_ERROR("", "Blob image generation failed");
				return nullptr;
			}
			std::shared_ptr<SharedImage> blob = set->getShared(-1);
			// In voxel units the drawing was made on the unit grid at the origin, so spacing and
			// matrix are taken from the source frame; without this the blobs would not lie over
			// the image.
			blob->setSpacing(frame.descriptor().spacing, frame.descriptor().isMetric);
			blob->setMatrix(frame.matrix());
			output->add(blob);
		}
		output->components().getOrCreate<ProcessingRecordComponent>().recordProcessing(name(), configuration());
		// A label map is marked by its modality; a blob image gets a window of 1 around 0.5
		// instead, which shows [0, 1].
		if (p_labelMapMode.value())
			output->setModality(Data::LABEL);
		else
		{
			output->components().getOrCreate<DisplayOptions2d>().setWindowLevel(1.0, 0.5);
			output->components().getOrCreate<DisplayOptions3d>().setWindowLevel(1.0, 0.5);
		}
		return output;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(BlobsFromKeypointsOperation);
