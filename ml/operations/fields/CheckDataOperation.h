#pragma once

#include "host/imaging/PixelType.h"
#include "ml/Operation.h"

#include <Eigen/Core>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quorvane::ML
{
	/// Checks the image sets and label maps of an item against expected properties and changes nothing
	/// (registered as "CheckData"): frame count, dimensionality, channels, pixel type, size, spacing, rotation,
	/// deformation, intensity shift and scale, label values and the spatial match of each label frame with the
	/// input frame of the same index. Every check is off by default. A failed check throws (fail_on_error, after
	/// saving the offending set under a fresh name when save_path_on_error is given) or is logged as an error.
	class CheckDataOperation : public Operation
	{
	public:
		CheckDataOperation(int numDimensions = 0, int numImages = 0, int numChannels = 0, std::string dataType = "",
		                   const Eigen::Vector3i& dimensions = Eigen::Vector3i::Zero(),
		                   const Eigen::Vector3d& spacing = Eigen::Vector3d::Zero(), bool labelMatchInput = false,
		                   std::string labelType = "", std::vector<int> labelValues = {},
		                   const Eigen::Vector3i& labelDimensions = Eigen::Vector3i::Zero(), int labelChannels = 0,
		                   bool checkRotationMatrix = false, bool checkDeformation = false, bool checkShiftScale = false,
		                   bool failOnError = true, std::string savePathOnError = "", bool checkLabelValuesAreSubset = false);

		using Operation::process;
		void process(DataItem& item) override;
		bool doesNotModifyInput() const override { return true; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

		/// Reports the message when the check failed (see the class comment).
		void checkCondition(const std::string& message, bool passed, const std::shared_ptr<SharedImageSet>& images) const;
		/// "image type is '<name>'" (or "image has unknown type") when the expected type of the set's kind is
		/// given and differs; nothing otherwise.
		std::optional<std::string> checkType(PixelType type, bool isLabel) const;

		OperationParameter<int> p_numDimensions;
		OperationParameter<int> p_numImages;
		OperationParameter<int> p_numChannels;
		OperationParameter<std::string> p_dataType;
		OperationParameter<Eigen::Vector3i> p_dimensions;
		OperationParameter<Eigen::Vector3d> p_spacing;
		OperationParameter<bool> p_labelMatchInput;
		OperationParameter<std::string> p_labelType;
		OperationParameter<std::vector<int>> p_labelValues;
		OperationParameter<bool> p_checkLabelValuesAreSubset;
		OperationParameter<Eigen::Vector3i> p_labelDimensions;
		OperationParameter<int> p_labelChannels;
		OperationParameter<bool> p_checkRotationMatrix;
		OperationParameter<bool> p_checkDeformation;
		OperationParameter<bool> p_checkShiftScale;
		OperationParameter<bool> p_failOnError;
		OperationParameter<std::string> p_savePathOnError;

	private:
		void checkInput(const std::shared_ptr<SharedImageSet>& images) const;
		void checkLabel(const std::shared_ptr<SharedImageSet>& images) const;
		/// A path for a report that replaces no earlier one: the configured path, or it with "_<n>" before the
		/// extension.
		std::string freshReportPath() const;

		/// The first non-target image of the item being processed (label_match_input).
		std::shared_ptr<SharedImageSet> m_reference;
	};
} // namespace Quorvane::ML
