/*
 * Draws random world positions for each frame and stores them as one keypoint field. process sorts
 * the image elements into at most one image and one label map, takes the image as reference if
 * there is one, and fills frames, channels and points in nested loops. The draws come from one
 * generator in that order, so a change in their number or order changes the points that follow for
 * the same generator state.
 */
#include "ml/operations/keypoints/GenerateRandomKeypointsOperation.h"

#include "host/core/Log.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/DataItem.h"
#include "ml/elements/ImageElement.h"
#include "ml/framework/ImageSetUtils.h"
#include "ml/framework/OperationFactory.h"

namespace Quorvane::ML
{
	GenerateRandomKeypointsOperation::GenerateRandomKeypointsOperation(int numPoints, int numChannels, bool sampleFromLabel,
	                                                                   std::string outputFieldName)
	    : Operation("GenerateRandomKeypointsOperation", ProcessingPolicy::Everything)
	    , p_numPoints("num_points", numPoints, this)
	    , p_numChannels("num_channels", numChannels, this)
	    , p_outputFieldName("output_field_name", outputFieldName, this)
	    , p_sampleFromLabel("sample_from_label", sampleFromLabel, this)
	{
	}

	bool GenerateRandomKeypointsOperation::configure(const Properties& properties)
	{
		if (!Operation::configure(properties))
			return false;
		if (p_numChannels.value() < 1)
		{
			QV_LOG_ERROR(logCategory(), "Parameter 'num_channels' must be at least 1, got {}", p_numChannels.value());
			return false;
		}
		if (p_numPoints.value() < 0)
		{
			QV_LOG_ERROR(logCategory(), "Parameter 'num_points' must not be negative, got {}", p_numPoints.value());
			return false;
		}
		return true;
	}

	void GenerateRandomKeypointsOperation::process(DataItem& item)
	{
		// Values given to the constructor or set in code have not been through configure, so the
		// limits are tested again. Zero points are allowed and give empty channels.
		const int channels = p_numChannels.value();
		const int points = p_numPoints.value();
		if (channels < 1)
			throwOperationError("Number of channels must be positive");
		if (points < 0)
			throwOperationError("Number of points must not be negative");

		const auto& fields = activeFields();
		ImageElement* image = nullptr;
		ImageElement* label = nullptr;
		for (const auto& [name, element] : item.elements())
		{
			if (fields && !fields->count(name))
				continue;
			auto* e = dynamic_cast<ImageElement*>(element.get());
			if (!e)
				continue;
			// The content decides what counts as a label map, not the field name; an element
			// without a set counts as an image.
			const bool isLabel = e->sis() && isSemanticSegmentationMap(*e->sis());
			if (isLabel && label)
				throwOperationError("Invalid number of input label elements, expected only one.");
			if (!isLabel && image)
				throwOperationError("Invalid number of input image elements, expected only one.");
			(isLabel ? label : image) = e;
		}
		// A label map on its own serves as reference and, with sample_from_label, as the source of
		// candidates too.
		ImageElement* reference = image ? image : label;
		if (!reference)
			throwOperationError("No input image element found");
		const int frames = static_cast<int>(reference->batchSize());
		if (frames < 1)
			throwOperationError("No frames in input image element");

		Random::Generator& rng = randomGenerator();
		KeypointSet::Points content(static_cast<size_t>(frames));
		for (int f = 0; f < frames; ++f)
		{
			const SharedImage& frame = *reference->sis()->get(f);
			const Eigen::Matrix4d imageToWorld = frame.matrixToWorld();
			const Eigen::Vector3d extent = frame.descriptor().extent();
			// A 2-D frame keeps its points in its own plane, wherever its matrix puts that plane.
			const bool planar = frame.descriptor().dimension() < 3;

			// Stays empty when sampling is off or the label frame is all zero; both cases then
			// take the uniform draw below.
			std::vector<uint64_t> candidates;
			const SharedImage* labelFrame = nullptr;
			if (p_sampleFromLabel.value())
			{
				if (!label || !label->sis())
					throwOperationError("No label element found but sample_from_label is true.");
				if (label->sis()->get(-1)->descriptor().pixelType != PixelType::UByte)
					throwOperationError("Label element must have pixel type UByte");
				if (label->batchSize() != reference->batchSize())
					throwOperationError("Label element must have the same number of frames as the image element.");
				labelFrame = label->sis()->get(f);
				const ImageDescriptor& d = labelFrame->descriptor();
				// The raw bytes are tested below, so a stored zero must also mean the value zero.
				if (d.shift != 0.0 || d.scale != 1.0)
					throwOperationError("Label element must have no shift or scale.");
				if (d.pixelType != PixelType::UByte)
					throwOperationError("Label element must have pixel type UByte");
				const auto* px = static_cast<const uint8_t*>(labelFrame->mem()->data());
				for (uint64_t i = 0; i < d.numberOfElements(); ++i)
					if (px[i])
						candidates.push_back(i);
			}

			auto& frameChannels = content[size_t(f)];
			frameChannels.resize(static_cast<size_t>(channels));
			for (auto& channel : frameChannels)
				for (int k = 0; k < points; ++k)
				{
					if (!candidates.empty())
					{
						const ImageDescriptor& d = labelFrame->descriptor();
						// The choice is made with replacement, so a voxel can come up more than
						// once.
						const uint64_t i = candidates[size_t(rng.getUniformInteger<int64_t>(0, int64_t(candidates.size()) - 1))];
						// i counts channel values, with the channels of a voxel side by side. With
						// 2 channels, width 4 and height 3, i = 35 gives voxel 17 and pixel (17 %
						// 4, 4 % 3, 17 / 12) = (1, 1, 1).
						const uint64_t voxel = i / uint64_t(d.channels);
						const Eigen::Vector3d pixel(double(voxel % uint64_t(d.width)),
						                            double((voxel / uint64_t(d.width)) % uint64_t(d.height)),
						                            double(voxel / (uint64_t(d.width) * uint64_t(d.height))));
						channel.push_back(labelFrame->pixelToWorld(pixel));
					}
					else
					{
						// Fractions of the extent measured from the frame's centre: 0.25 along an
						// extent of 200 mm is 50 mm off it. uz is drawn for a planar frame as
						// well, so a point of this branch takes three draws in either case.
						const double ux = rng.getUniformReal(-0.5, 0.5);
						const double uy = rng.getUniformReal(-0.5, 0.5);
						const double uz = rng.getUniformReal(-0.5, 0.5);
						const Eigen::Vector4d local(extent.x() * ux, extent.y() * uy, planar ? 0.0 : extent.z() * uz, 1.0);
						channel.push_back((imageToWorld * local).head<3>());
					}
				}
		}
		item.set(p_outputFieldName.value(), KeypointSet(std::move(content)));
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(GenerateRandomKeypointsOperation);
