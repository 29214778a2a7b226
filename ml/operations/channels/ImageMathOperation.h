#pragma once

#include "ml/Operation.h"
#include "ml/operations/channels/ImageMathFormula.h"

#include <Eigen/Core>

#include <memory>
#include <string>
#include <vector>

namespace Quorvane
{
	class ImageDescriptor;
	namespace ImageMath
	{
		class ExprBase;
	}
} // namespace Quorvane

namespace Quorvane::ML
{
	/// Computes a new image field from a formula over the item's image fields (registered as "ImageMath"), such
	/// as "y = (a - 3) * b + 1" (the language is described in ImageMathFormula.h). The expression becomes one
	/// run-time image-math expression, evaluated frame by frame into float images on the GPU or the CPU; variables
	/// of any pixel type are read as intensities. Constants have the channel count of "meta_data_from", or of the
	/// first variable. The result takes the matrix of "meta_data_from", or the variables' matrix when they agree,
	/// and is stored under the output name, replacing a field of that name; an error leaves the item as it was.
	class ImageMathOperation : public Operation
	{
	public:
		explicit ImageMathOperation(std::string formula = "", std::string metaDataFrom = "");
		~ImageMathOperation() override;

		using Operation::process;
		void process(DataItem& item) override;
		bool doesNotModifyInput() const override { return true; }

		/// The left-hand side and the text of the right-hand side of the formula; empty until a formula is given.
		const std::string& outputField() const { return m_outputField; }
		std::string equation() const;

		OperationParameter<std::string> p_formula{"formula", "", this, ParamRequired::Yes};
		OperationParameter<std::string> p_metaDataFrom{"meta_data_from", "", this, ParamRequired::Yes};

	private:
		/// Splits the formula at its '=' into the output field and the expression; throws for a formula without
		/// exactly one '='.
		void parseOutputFieldAndEquation();
		/// The channel count given to constants when "meta_data_from" is empty: that of the first field named.
		int parseNChannels(const DataItem& item, const Formula::Node& expression) const;
		/// The image-math expression of a parsed node, with the checks of every variable.
		std::shared_ptr<ImageMath::ExprBase> build(const Formula::Node& node, DataItem& item);
		std::shared_ptr<ImageMath::ExprBase> variable(const Formula::Node& node, DataItem& item);

		std::string m_outputField;
		std::string m_formula;      ///< the formula the split was made from
		size_t m_equationStart = 0; ///< where the expression begins in it
		bool m_hasEquation = false;

		// State of one processing.
		std::unique_ptr<ImageDescriptor> m_reference;
		Eigen::Matrix4d m_commonMatrix = Eigen::Matrix4d::Zero();
		bool m_matricesAgree = false;
		/// GPU while every variable resolved to the GPU.
		ImageMath::DeviceStrategy m_device = ImageMath::GPU;
		int m_channels = -1;
		/// The variables' sets, held while the expression points at them.
		std::vector<std::shared_ptr<SharedImageSet>> m_sets;
		/// The field of the first variable, whose grid the others' are compared with.
		std::string m_firstVariable;
	};
} // namespace Quorvane::ML
