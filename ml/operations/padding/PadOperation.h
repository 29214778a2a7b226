#pragma once

#include "ml/components/PaddingDoneDataComponent.h"
#include "ml/framework/InvertibleOperation.h"

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Quorvane
{
	class SharedImage;
}

namespace Quorvane::ML
{
	/// Pads (or, for negative amounts, crops) every image of a set by separate amounts before and after each
	/// axis (registered as "Pad"). Margins are filled by the padding mode; voxels keep their world positions.
	/// With a record identifier the applied amounts are stored as a padding record in the set's inversion
	/// record, which "UndoPadding" reads back. Its inverse is another "Pad" with the amounts negated.
	class PadOperation : public InvertibleOperation
	{
	public:
		explicit PadOperation(const Eigen::Vector2i& padX = Eigen::Vector2i::Zero(), const Eigen::Vector2i& padY = Eigen::Vector2i::Zero(),
		                      const Eigen::Vector2i& padZ = Eigen::Vector2i::Zero(), PaddingMode paddingMode = PaddingMode::Mirror,
		                      std::optional<double> paddingValue = std::nullopt, std::optional<PaddingMode> labelPaddingMode = std::nullopt,
		                      std::optional<uint8_t> labelPaddingValue = std::nullopt, bool allowDimensionChange = true);

		/// Always reports success; questionable combinations only warn (see checkParams).
		bool configure(const Properties& properties) override;
		/// Warns about padding values that the modes ignore; never throws by itself.
		void checkParams() const;
		bool doesNotModifyInput() const override { return true; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

		/// Pads every image of the set with the current settings into a new set (the set's attributes and
		/// components kept) and appends one entry per image to `record`. No record is stored anywhere.
		std::unique_ptr<SharedImageSet> padImages(const SharedImageSet& images, PaddingDoneInfo& record) const;

		/// Stores the padding record as the context of the newest inversion record of the identifier on the set;
		/// nothing when the identifier is empty or the set holds no such inversion record.
		static void storePaddingRecord(SharedImageSet& images, const std::string& identifier, const PaddingDoneInfo& record);

		OperationParameter<Eigen::Vector2i> p_padSizeX{"pad_size_x", Eigen::Vector2i::Zero(), this};
		OperationParameter<Eigen::Vector2i> p_padSizeY{"pad_size_y", Eigen::Vector2i::Zero(), this};
		OperationParameter<Eigen::Vector2i> p_padSizeZ{"pad_size_z", Eigen::Vector2i::Zero(), this};
		OperationParameter<PaddingMode> p_paddingMode{"padding_mode", PaddingMode::Mirror, this};
		OperationParameter<std::optional<double>> p_paddingValue{"padding_value", std::nullopt, this};
		OperationParameter<std::optional<std::string>> p_labelPaddingMode{"label_padding_mode", std::nullopt, this};
		OperationParameter<std::optional<uint8_t>> p_labelPaddingValue{"label_padding_value", std::nullopt, this};
		OperationParameter<bool> p_allowDimensionChange{"allow_dimension_change", true, this};

	protected:
		Specs getInverseSpecsImpl() const override;
	};
} // namespace Quorvane::ML
