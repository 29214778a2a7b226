#include "ml/operations/padding/PadOperation.h"

#include "host/gl/GlImage.h"
#include "host/imagemath/ImageMath.h"
#include "host/imaging/algorithms/ImageProcessing.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/components/InversionComponent.h"
#include "ml/operations/padding/PaddingSettings.h"

#include <fmt/format.h>

#include <algorithm>

namespace Quorvane::ML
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
				const Array<const SharedImage> source(frame, true, MagFilter::Nearest, wrap, Eigen::Vector4f::Constant(float(storedConstant)));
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
	} // namespace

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
		// Success whatever the base configuration met, except an enumeration text that names no value: that is
		// never replaced by a default in silence.
		Operation::configure(properties);
		if (!PaddingSettings::labelPaddingModeIsKnown(*this, logCategory()))
			return false;
		checkParams();
		return rejectedEnumerationTexts().empty();
	}

	void PadOperation::checkParams() const
	{
		const bool zero = p_paddingMode.value() == PaddingMode::Zero;
		const bool hasValue = p_paddingValue.value().has_value();
		const bool hasLabelValue = p_labelPaddingValue.value().has_value();
		std::optional<PaddingMode> labelMode;
		if (p_labelPaddingMode.value())
			labelMode = stringToPaddingMode(*p_labelPaddingMode.value());

		if (!zero && hasValue)
			warnOperationUnexpectedBehaviour(
			    "PaddingValue is used only when the specified PaddingMode is 'Zero' (i.e. Constant padding), otherwise ignored");
		if (labelMode && *labelMode != PaddingMode::Zero && hasLabelValue)
			warnOperationUnexpectedBehaviour("Label PaddingValue is used only when the specified Label PaddingMode is 'Zero' (i.e. "
			                                 "Constant padding), otherwise ignored");
		if (!labelMode && hasLabelValue)
			warnOperationUnexpectedBehaviour(
			    "Label PaddingValue is used only if either PaddingMode is not 'Zero' or if Label PaddingMode is "
			    "specified and its value is 'Zero'.");
		if (!zero && labelMode && *labelMode == PaddingMode::Zero && !hasLabelValue && hasValue)
			warnOperationUnexpectedBehaviour(
			    "PaddingValue is not used with Label PaddingMode. In case you wanted to specify a padding value "
			    "for labelmaps, set `label_padding_value` instead.");
	}

	std::shared_ptr<SharedImage> PadOperation::padFrame(const SharedImage& frame, const PaddingDoneInfo::PadSize& amounts, PaddingMode mode,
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
		if (device == ImageMath::GPU)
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

	std::unique_ptr<SharedImageSet> PadOperation::padImages(const SharedImageSet& images, PaddingDoneInfo& record) const
	{
		PaddingMode mode = p_paddingMode.value();
		std::optional<double> constant = p_paddingValue.value();
		if (images.modality() == Data::LABEL && p_labelPaddingMode.value())
		{
			mode = stringToPaddingMode(*p_labelPaddingMode.value());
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
			for (int a = 0; a < 3; ++a)
				if (n[a] - std::max(-(*applied[a])[0], 0) - std::max(-(*applied[a])[1], 0) < 1)
					throwOperationError(
					    fmt::format("Negative padding is larger than image size. Got padding [({}, {}), ({}, {}), ({}, {})] for "
					                "image size [{}, {}, {}]",
					                (*configured[0])[0], (*configured[0])[1], (*configured[1])[0], (*configured[1])[1], (*configured[2])[0],
					                (*configured[2])[1], n[0], n[1], n[2]));

			// Images that become one-dimensional are padded on the CPU.
			const Eigen::Vector3i padded3 = n + Eigen::Vector3i(amounts.x[0] + amounts.x[1], amounts.y[0] + amounts.y[1],
			                                                     amounts.z[0] + amounts.z[1]);
			const bool oneDimensional = (padded3.array() == 1).count() > 1;
			auto padded = padFrame(*frame, amounts, mode, constant, oneDimensional ? ImageMath::CPU : device);
			if (!padded)
				throwOperationError("Could not compute padded image");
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
		PaddingDoneDataComponent(std::vector<PaddingDoneInfo>{record}).configuration(&context);
		info->context = std::move(context);
	}

	std::shared_ptr<SharedImageSet> PadOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images;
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
			OperationParameter<Eigen::Vector2i> negated(*pad);
			negated.setValue(-pad->value());
			negated.configuration(&specs.properties);
		}
		p_paddingMode.configuration(&specs.properties);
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
