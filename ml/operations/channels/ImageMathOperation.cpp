#include "ml/operations/channels/ImageMathOperation.h"

#include "host/core/Log.h"
#include "host/imagemath/ImageMath.h"
#include "host/imaging/Deformation.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/DataItem.h"
#include "ml/elements/SISBasedElement.h"
#include "ml/framework/FieldGrids.h"
#include "ml/framework/OperationFactory.h"
#include "ml/support/Exceptions.h"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>

namespace Quorvane::ML
{
	namespace
	{
		const char* const MissingVariableHint =
		    "Incorrect equation specified. Make sure to only use variables without a white space in their data item field name and not "
		    "to forget the multiplicative symbol '*', i.e. 'y=ax+b' should be written 'y=a*x+b'.";

		/// The image set of a field, or null when the field holds no images.
		std::shared_ptr<SharedImageSet> imagesOf(DataItem& item, const std::string& name)
		{
			auto* element = item.get<SISBasedElement>(name);
			std::shared_ptr<SharedImageSet> set = element ? element->sis() : nullptr;
			return set && !set->empty() ? set : nullptr;
		}
		bool isSpace(char c)
		{
			return std::isspace(static_cast<unsigned char>(c)) != 0;
		}

		/// What removing the blanks does to the formula: whether a blank joins two pieces into one name (the user's
		/// name held one) or only stands between terms, so that the warning tells which.
		std::string blanksRead(const std::string& formula)
		{
			const std::string separators = "+-*/()=";
			std::string stripped;
			for (char c : formula)
				if (!isSpace(c))
					stripped += c;
			for (size_t i = 0; i < formula.size(); ++i)
			{
				if (!isSpace(formula[i]) || i == 0 || isSpace(formula[i - 1]))
					continue;
				size_t end = i;
				while (end < formula.size() && isSpace(formula[end]))
					++end;
				if (end == formula.size() || separators.find(formula[i - 1]) != std::string::npos ||
				    separators.find(formula[end]) != std::string::npos)
					continue;
				size_t begin = i - 1, last = end;
				while (begin > 0 && !isSpace(formula[begin - 1]) && separators.find(formula[begin - 1]) == std::string::npos)
					--begin;
				while (last + 1 < formula.size() && !isSpace(formula[last + 1]) && separators.find(formula[last + 1]) == std::string::npos)
					++last;
				std::string joined;
				for (size_t k = begin; k <= last; ++k)
					if (!isSpace(formula[k]))
						joined += formula[k];
				return "Blanks are removed before the formula is read: '" + formula.substr(begin, last + 1 - begin) +
				       "' becomes the name '" + joined + "'.";
			}
			return "Here the blanks only separate terms and are removed: the formula reads '" + stripped + "'.";
		}
	} // namespace

	ImageMathOperation::ImageMathOperation(std::string formula, std::string metaDataFrom)
	    : Operation("ImageMathOperation", ProcessingPolicy::Everything)
	{
		p_metaDataFrom.signalValueChanged.connect(
		    [this]
		    {
			    if (p_metaDataFrom.value().empty())
				    QV_LOG_WARN("", "meta_data_from not specified, the output won't have a matrix or spacing information.");
		    });
		p_formula.signalValueChanged.connect([this] { parseOutputFieldAndEquation(); });
		p_formula = formula;
		p_metaDataFrom = metaDataFrom;
	}

	ImageMathOperation::~ImageMathOperation() = default;

	std::string ImageMathOperation::equation() const
	{
		std::string out;
		if (!m_hasEquation)
			return out;
		for (size_t i = m_equationStart; i < m_formula.size(); ++i)
			if (!std::isspace(static_cast<unsigned char>(m_formula[i])))
				out += m_formula[i];
		return out;
	}

	void ImageMathOperation::parseOutputFieldAndEquation()
	{
		m_outputField.clear();
		m_hasEquation = false;
		m_formula = p_formula.value();
		if (m_formula.find(' ') != std::string::npos)
			QV_LOG_WARN("", "ImageMathOperation does not support data item fields with white spaces for variables. {}",
			            blanksRead(m_formula));
		if (std::all_of(m_formula.begin(), m_formula.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }))
			return;
		Formula::Split split;
		try
		{
			split = Formula::split(m_formula);
		}
		catch (const std::invalid_argument& e)
		{
			throwOperationError(e.what());
		}
		m_outputField = split.output;
		m_equationStart = split.expressionStart;
		m_hasEquation = true;
	}

	int ImageMathOperation::parseNChannels(const DataItem& item, const Formula::Node& expression) const
	{
		// The first name within the variables that is a field gives the count. Names that are no field are passed
		// over here, so that a variable like sqrt(a) is reported as such by the parse when a is a field.
		const std::vector<std::string> names = Formula::namesWithinVariables(expression);
		if (names.empty())
			throwOperationError("Can't determine number of channels. Please specify meta_data_from.");
		const auto field = std::find_if(names.begin(), names.end(), [&item](const std::string& name) { return item.contains(name); });
		if (field == names.end())
			throwOperationError("Item does not contain element: " + names.front() +
			                    ". Can't determine number of channels. Please specify meta_data_from.");
		const std::shared_ptr<SharedImageSet> set = imagesOf(const_cast<DataItem&>(item), *field);
		if (!set)
			throwOperationError("The field '" + *field + "' holds no images; a formula can only use image fields.");
		return set->get(-1)->descriptor().channels;
	}

	std::shared_ptr<ImageMath::ExprBase> ImageMathOperation::variable(const Formula::Node& node, DataItem& item)
	{
		using namespace ImageMath;
		const std::string& name = node.name;
		if (!item.contains(name))
			throwOperationError("Item does not contain element: " + name + "\n" + MissingVariableHint);
		std::shared_ptr<SharedImageSet> set = imagesOf(item, name);
		if (!set)
			throwOperationError("The field '" + name + "' holds no images; a formula can only use image fields.");

		const ImageDescriptor& d = set->get(-1)->descriptor();
		if (!m_reference)
			m_reference = std::make_unique<ImageDescriptor>(d);
		else if (d.dimensions() != m_reference->dimensions())
			throwOperationError(fmt::format("All variables need to have the same size. Got at least one image with size: ({}, {}, {}), and "
			                                "at least one image with size: ({}, {}, {}).",
			                                m_reference->width, m_reference->height, m_reference->slices, d.width, d.height, d.slices));
		else if (d.channels != m_reference->channels)
			throwOperationError(fmt::format("All variables need to have the same number of channels. Got at least one image with {} "
			                                "channels and at least one image with {} channels.",
			                                m_reference->channels, d.channels));

		const Eigen::Matrix4d matrix = set->matrix();
		if (!p_metaDataFrom.value().empty())
		{
			if (matrix != m_commonMatrix)
				QV_LOG_WARN("", "Non-matching matrices between variables.");
		}
		else if (m_commonMatrix.isZero(0.0))
		{
			m_commonMatrix = matrix;
			m_matricesAgree = true;
		}
		else if (matrix != m_commonMatrix)
			m_matricesAgree = false;

		if (set->get(-1)->deformation())
			warnOperationUnexpectedBehaviour("Image " + name + "has a deformation attached. Deformations will be ignored.");

		if (m_sets.empty())
			m_firstVariable = name;
		else
			warnOfFieldsOnOtherGrids(*this, "combined voxel by voxel by the formula", {m_firstVariable, m_sets.front().get()},
			                         {{name, set.get()}});
		m_device = std::min(m_device, prepareInputForDevice(*set));
		m_sets.push_back(set);
		// Read through the library's conversion, whatever the pixel type: intensities, never reinterpreted bits.
		return sharedPolyWrapper(Array<const SharedImageSet>(*set, false, MagFilter::Nearest, Wrap::ClampToEdge, Eigen::Vector4f::Zero()));
	}

	std::shared_ptr<ImageMath::ExprBase> ImageMathOperation::build(const Formula::Node& node, DataItem& item)
	{
		using namespace ImageMath;
		using Kind = Formula::Node::Kind;
		if (node.kind == Kind::Number)
			return sharedPolyWrapper(Scalar<float>(static_cast<float>(node.value)).streamChannels(m_channels));
		if (node.kind == Kind::Variable)
			return variable(node, item);
		// Operands are built left to right, so that checks and messages follow the text.
		const std::shared_ptr<ExprBase> first = build(node.operands[0], item);
		switch (node.kind)
		{
		case Kind::Group:
			return first * sharedPolyWrapper(Scalar<double>(1.0).streamChannels(m_channels));
		case Kind::Sum:
			return first + build(node.operands[1], item);
		case Kind::Product:
			return first * build(node.operands[1], item);
		case Kind::Quotient:
			return first / build(node.operands[1], item);
		case Kind::Negation:
		default:
			return first->unaryMinus();
		}
	}

	void ImageMathOperation::process(DataItem& item)
	{
		m_reference.reset();
		m_commonMatrix.setZero();
		m_matricesAgree = false;
		m_device = ImageMath::GPU;
		struct Release
		{
			std::vector<std::shared_ptr<SharedImageSet>>& sets;
			~Release() { sets.clear(); }
		} release{m_sets};

		const std::string rhs = equation();
		if (rhs.empty())
			throwOperationError("No '=' sign found in the formula, specify which field should the resulting image be added to on the left "
			                    "hand side of the equation.");
		if (rhs.find('=') != std::string::npos)
			throwOperationError("At least 2 '=' signs found in the formula, please double check.");
		if (m_outputField.empty())
			throwOperationError("The formula names no field on the left of its '=' to store the result in.");

		Formula::Node expression;
		try
		{
			expression = Formula::parse(m_formula, m_equationStart);
		}
		catch (const Formula::SyntaxError& e)
		{
			throwOperationError(e.what());
		}

		const std::string& meta = p_metaDataFrom.value();
		if (!meta.empty())
		{
			if (!item.contains(meta))
				throwOperationError("Item does not contain element: " + meta + ". Can't retrieve metadata.");
			const std::shared_ptr<SharedImageSet> set = imagesOf(item, meta);
			if (!set)
				throwOperationError("The field '" + meta + "' holds no images to take the metadata from.");
			m_commonMatrix = set->matrix();
			m_channels = set->get(-1)->descriptor().channels;
		}
		else
			m_channels = parseNChannels(item, expression);
		if (Formula::variables(expression).empty())
			throwOperationError("The right-hand side of the formula holds no image field, so it gives no image.");

		std::shared_ptr<ImageMath::ExprBase> tree = build(expression, item);
		if (m_device == ImageMath::CPU)
			tree = tree->capStrategy(ImageMath::CPU);
		std::unique_ptr<SharedImageSet> result;
		try
		{
			result = tree->evaluateIntoImage<SharedImageSet, float>(false);
		}
		catch (const OperationException&)
		{
			throw;
		}
		catch (const std::exception& e)
		{
			throwOperationError(std::string("The formula cannot be evaluated: ") + e.what());
		}
		tree.reset();

		result->setName(m_outputField);
		if (!meta.empty() || m_matricesAgree)
			result->setMatrixAll(m_commonMatrix);
		item.set(m_outputField, std::shared_ptr<SharedImageSet>(std::move(result)));
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(ImageMathOperation);
