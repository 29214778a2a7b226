#pragma once

#include "host/imaging/SharedImageSet.h"
#include "ml/components/PaddingDoneDataComponent.h"
#include "ml/framework/InvertibleOperation.h"

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Quorvane::ML
{
	class PadOperation;

	/// What "PadDims" and "PadDimsToNextMultiple" share: each frame is brought to a target computed from its
	/// dimensions by padding evenly where it is smaller and cropping evenly where it is larger (an odd difference
	/// goes to the end of the axis). An owned PadOperation does the work per frame; with a record identifier the
	/// padding records of all frames, one per frame, are gathered into the set's inversion record for
	/// "UndoPadding". A subclass names the per-axis parameter the target comes from and checks it.
	class PadToTargetOperation : public InvertibleOperation
	{
	public:
		~PadToTargetOperation() override;

		bool configure(const Properties& properties) override;
		/// Throws the subclass's message for an unusable per-axis parameter.
		virtual void checkParams() const = 0;
		void setRecordIdentifier(const std::string& identifier) override;
		bool doesNotModifyInput() const override { return true; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

		/// Amounts (before, after) per axis that turn the dimensions into the target.
		static PaddingDoneInfo::PadSize amountsToTarget(const Eigen::Vector3i& dimensions, const Eigen::Vector3i& target);

		/// Brings every frame to the target given per frame; frames already there are kept as they are and
		/// recorded with zero amounts, so the record has one entry per frame.
		template <typename TargetOf>
		std::unique_ptr<SharedImageSet> padToTargets(const SharedImageSet& images, PaddingDoneInfo& record, TargetOf&& targetOf) const;

	protected:
		/// axesName and axes: the per-axis parameter that targetOf() reads, first among the parameters.
		PadToTargetOperation(const std::string& name, const std::string& axesName, const Eigen::Vector3i& axes, PaddingMode paddingMode,
		                     std::optional<double> paddingValue, std::optional<PaddingMode> labelPaddingMode,
		                     std::optional<uint8_t> labelPaddingValue, bool allowDimensionChange);

		/// The dimensions a frame of the given dimensions is brought to.
		virtual Eigen::Vector3i targetOf(const Eigen::Vector3i& dimensions) const = 0;
		Specs getInverseSpecsImpl() const override;

		OperationParameter<Eigen::Vector3i> p_axes;

	public:
		OperationParameter<PaddingMode> p_paddingMode{"padding_mode", PaddingMode::Mirror, this};
		OperationParameter<std::optional<double>> p_paddingValue{"padding_value", std::nullopt, this};
		OperationParameter<std::optional<std::string>> p_labelPaddingMode{"label_padding_mode", std::nullopt, this};
		OperationParameter<std::optional<uint8_t>> p_labelPaddingValue{"label_padding_value", std::nullopt, this};
		OperationParameter<bool> p_allowDimensionChange{"allow_dimension_change", true, this};

	private:
		/// Pads one frame to the target through the inner operation, with this operation's padding settings.
		std::shared_ptr<SharedImage> padFrameTo(const SharedImageSet& images, int index, const Eigen::Vector3i& target,
		                                        PaddingDoneInfo& record) const;

		std::unique_ptr<PadOperation> m_pad;
	};

	template <typename TargetOf>
	std::unique_ptr<SharedImageSet> PadToTargetOperation::padToTargets(const SharedImageSet& images, PaddingDoneInfo& record,
	                                                                   TargetOf&& targetOf) const
	{
		auto output = images.clone(SharedImageSet::CloneWithoutFrames);
		for (int i = 0; i < images.size(); ++i)
		{
			const std::shared_ptr<SharedImage> frame = images.getShared(i);
			const Eigen::Vector3i target = targetOf(frame->descriptor().dimensions());
			if (frame->descriptor().dimensions() == target)
			{
				// Recorded all the same, so that undoing finds one entry per frame.
				record.add(frame->descriptorWorld(), PaddingDoneInfo::PadSize());
				output->add(frame);
				continue;
			}
			output->add(padFrameTo(images, i, target, record));
		}
		return output;
	}
} // namespace Quorvane::ML
