#pragma once

#include "ml/framework/InvertibleOperation.h"

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Quorvane::ML
{
	class PadDimsOperation;

	/// Pads every frame of an image set evenly so that each dimension becomes a multiple of a divisor given
	/// per axis (registered as "PadDimsToNextMultiple"). An owned PadDimsOperation does the work; with a record
	/// identifier one padding record with an entry per frame is stored for "UndoPadding".
	class PadDimsToNextMultipleOperation : public InvertibleOperation
	{
	public:
		explicit PadDimsToNextMultipleOperation(const Eigen::Vector3i& dimensionDivisor = Eigen::Vector3i::Ones(),
		                                        PaddingMode paddingMode = PaddingMode::Mirror,
		                                        std::optional<double> paddingValue = std::nullopt,
		                                        std::optional<PaddingMode> labelPaddingMode = std::nullopt,
		                                        std::optional<uint8_t> labelPaddingValue = std::nullopt, bool allowDimensionChange = true);
		~PadDimsToNextMultipleOperation() override;

		bool configure(const Properties& properties) override;
		/// Throws "Dimension divisors must be strictly positive." for a divisor below one.
		void checkParams() const;
		/// The smallest multiples of the divisors that are not below the dimensions.
		Eigen::Vector3i calculateTargetDims(const Eigen::Vector3i& dimensions) const;
		void setRecordIdentifier(const std::string& identifier) override;
		bool doesNotModifyInput() const override { return true; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

		OperationParameter<Eigen::Vector3i> p_dimensionDivisor{"dimension_divisor", Eigen::Vector3i::Ones(), this, ParamRequired::Yes};
		OperationParameter<PaddingMode> p_paddingMode{"padding_mode", PaddingMode::Mirror, this};
		OperationParameter<std::optional<double>> p_paddingValue{"padding_value", std::nullopt, this};
		OperationParameter<std::optional<std::string>> p_labelPaddingMode{"label_padding_mode", std::nullopt, this};
		OperationParameter<std::optional<uint8_t>> p_labelPaddingValue{"label_padding_value", std::nullopt, this};
		OperationParameter<bool> p_allowDimensionChange{"allow_dimension_change", true, this};

	protected:
		Specs getInverseSpecsImpl() const override;

	private:
		std::unique_ptr<PadDimsOperation> m_padDims;
	};
} // namespace Quorvane::ML
