/*
 * Adds or removes configured amounts of voxels at both ends of each axis, frame by frame, into a
 * new set. processImages() has padImages() build the output and collect the applied amounts, then
 * storePaddingRecord() attaches them to the output. PadToTargetOperation calls these two steps
 * separately, so that many one-frame calls fill one record. The inverse is built from the
 * parameters and does not read that record.
 */
#include "ml/operations/padding/PadOperation.h"

#include "host/imaging/SharedImageSet.h"
#include "ml/components/InversionComponent.h"
#include "ml/framework/OperationFactory.h"
#include "ml/operations/padding/PaddingSettings.h"
#include "ml/patching/FrameKernels.h"

#include <fmt/core.h>

#include <algorithm>

namespace Quorvane::ML
{
	PadOperation::PadOperation(const Eigen::Vector2i& padX, const Eigen::Vector2i& padY, const Eigen::Vector2i& padZ,
	                           PaddingMode paddingMode, std::optional<double> paddingValue, std::optional<PaddingMode> labelPaddingMode,
	                           std::optional<uint8_t> labelPaddingValue, bool allowDimensionChange)
	    : InvertibleOperation("PadOperation", ProcessingPolicy::Everything)
	{
		p_padSizeX = padX;
		p_padSizeY = padY;
		p_padSizeZ = padZ;
		PaddingSettings::assign(*this, paddingMode, paddingValue, labelPaddingMode, labelPaddingValue, allowDimensionChange);
		checkParams();
	}

	bool PadOperation::configure(const Properties& properties)
	{
		const bool ok = Operation::configure(properties);
		// Must come before checkParams(), which converts the same text without catching the
		// converter's exception.
		if (!PaddingSettings::labelPaddingModeIsKnown(*this, logCategory()))
			return false;
		checkParams();
		return ok;
	}

	void PadOperation::checkParams() const
	{
		const bool zero = p_paddingMode.value() == PaddingMode::Zero;
		const bool hasValue = p_paddingValue.value().has_value();
		const bool hasLabelValue = p_labelPaddingValue.value().has_value();
		std::optional<PaddingMode> labelMode;
		if (p_labelPaddingMode.value())
			labelMode = stringToPaddingMode(*p_labelPaddingMode.value());

		// These checks report settings that will have no effect; they change nothing, and
		// padImages() ignores the values by its own choice of mode and constant.
		if (!zero && hasValue)
			warnOperationUnexpectedBehaviour(
			    "PaddingValue is used only when the specified PaddingMode is 'Zero' (i.e. Constant padding), otherwise ignored");
		if (labelMode && *labelMode != PaddingMode::Zero && hasLabelValue)
			warnOperationUnexpectedBehaviour("Label PaddingValue is used only when the specified Label PaddingMode is 'Zero' (i.e. "
			                                 "Constant padding), otherwise ignored");
		// Without a label mode, label maps are padded with the image mode and image value, so a
		// label value has nowhere to apply.
		if (!labelMode && hasLabelValue)
			warnOperationUnexpectedBehaviour(
			    "Label PaddingValue is used only if either PaddingMode is not 'Zero' or if Label PaddingMode is "
			    "specified and its value is 'Zero'.");
		// Example: mode Mirror, value 5 and label mode Zero without a label value. Images are
		// mirrored and label maps do not take the 5, so it is used nowhere.
		if (!zero && labelMode && *labelMode == PaddingMode::Zero && !hasLabelValue && hasValue)
			warnOperationUnexpectedBehaviour(
			    "PaddingValue is not used with Label PaddingMode. In case you wanted to specify a padding value "
			    "for labelmaps, set `label_padding_value` instead.");
	}

	std::unique_ptr<SharedImageSet> PadOperation::padImages(const SharedImageSet& images, PaddingDoneInfo& record) const
	{
		PaddingMode mode = p_paddingMode.value();
		std::optional<double> constant = p_paddingValue.value();
		if (images.modality() == Data::LABEL && p_labelPaddingMode.value())
		{
			mode = stringToPaddingMode(*p_labelPaddingMode.value());
			// The image constant must not leak into label maps: with an image value of 7 and no
			// label value, the constant is left unset rather than 7.
			constant.reset();
			if (p_labelPaddingValue.value())
				constant = double(*p_labelPaddingValue.value());
		}

		const ImageMath::DeviceStrategy device = deviceFor(&images);
		auto output = images.clone(SharedImageSet::CloneWithoutFrames);
		for (const auto& frame : images.images())
		{
			const Eigen::Vector3i n = frame->descriptor().dimensions();
			PaddingDoneInfo::PadSize amounts;
			amounts.x = p_padSizeX.value();
			amounts.y = p_padSizeY.value();
			amounts.z = p_padSizeZ.value();
			// An axis of a single voxel is left alone, so a flat frame stays flat: 64 x 64 x 1
			// with (2, 2) on z keeps its one slice. This is decided per frame, which is why the
			// amounts are copied inside the loop.
			if (!p_allowDimensionChange.value())
			{
				if (n[0] == 1)
					amounts.x.setZero();
				if (n[1] == 1)
					amounts.y.setZero();
				if (n[2] == 1)
					amounts.z.setZero();
			}
			const Eigen::Vector2i* configured[3] = {&p_padSizeX.value(), &p_padSizeY.value(), &p_padSizeZ.value()};
			const Eigen::Vector2i* applied[3] = {&amounts.x, &amounts.y, &amounts.z};
			// At least one original voxel must survive on each axis, and padding at one end does
			// not make up for cropping at the other. For size 10, (-6, -3) leaves 1 and passes;
			// (-10, 5) leaves 0 and throws, although the result would have 5 voxels. The applied
			// amounts are tested, while the message shows the configured ones.
			for (int a = 0; a < 3; ++a)
				if (n[a] - std::max(-(*applied[a])[0], 0) - std::max(-(*applied[a])[1], 0) < 1)
					throwOperationError(
					    fmt::format("Negative padding is larger than image size. Got padding [({}, {}), ({}, {}), ({}, {})] for "
					                "image size [{}, {}, {}]",
					                (*configured[0])[0], (*configured[0])[1], (*configured[1])[0], (*configured[1])[1], (*configured[2])[0],
					                (*configured[2])[1], n[0], n[1], n[2]));

			auto padded = Patching::padFrame(*frame, amounts, mode, constant, device);
			if (!padded)
				throwOperationError("Could not compute padded image");
			// Takes the geometry from before padding and the applied amounts, not the configured
			// ones. Entries follow the order of the output frames.
			record.add(frame->descriptorWorld(), amounts);
			output->add(std::move(padded));
		}
		return output;
	}

	void PadOperation::storePaddingRecord(SharedImageSet& images, const std::string& identifier, const PaddingDoneInfo& record)
	{
		if (identifier.empty())
			return;
		InversionComponent::InversionInfo* info = images.components().getOrCreate<InversionComponent>().getInversionInfo(identifier);
		if (!info)
			return;
		Properties context;
		// The record travels as properties, the form in which an inversion record keeps its
		// context; any earlier context is replaced.
		PaddingDoneDataComponent(std::vector<PaddingDoneInfo>{record}).configuration(&context);
		info->context = std::move(context);
	}

	std::shared_ptr<SharedImageSet> PadOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images;
		// With nothing to pad, the input set itself is returned, not a copy, and no record is
		// stored.
		if (p_padSizeX.value().isZero() && p_padSizeY.value().isZero() && p_padSizeZ.value().isZero())
			return images;
		prepareInputForDevice(*images);
		PaddingDoneInfo record;
		std::shared_ptr<SharedImageSet> output = padImages(*images, record);
		storePaddingRecord(*output, recordIdentifier(), record);
		return output;
	}

	Operation::Specs PadOperation::getInverseSpecsImpl() const
	{
		Specs specs;
		specs.name = "Pad";
		specs.phase = Phase::Always;
		for (const OperationParameter<Eigen::Vector2i>* pad : {&p_padSizeX, &p_padSizeY, &p_padSizeZ})
		{
			// Negates a copy, which still writes under the parameter's own name, so this
			// operation's amounts stay as they are. Amounts (3, 5) become (-3, -5) and crop what
			// was added. Where this operation cropped, the inverse pads: the size returns, but the
			// margin is filled by the padding mode.
			OperationParameter<Eigen::Vector2i> negated(*pad);
			negated.setValue(-pad->value());
			negated.configuration(&specs.properties);
		}
		p_paddingMode.configuration(&specs.properties);
		// Optional settings are written when they hold a value; otherwise the inverse keeps its
		// own unset default.
		if (p_paddingValue.value())
			p_paddingValue.configuration(&specs.properties);
		if (p_labelPaddingMode.value())
			p_labelPaddingMode.configuration(&specs.properties);
		if (p_labelPaddingValue.value())
			p_labelPaddingValue.configuration(&specs.properties);
		p_allowDimensionChange.configuration(&specs.properties);
		return specs;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(PadOperation);
