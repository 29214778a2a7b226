#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quorvane::ML
{
	/// The formula language of the "ImageMath" operation: `output = expression`, where the expression combines
	/// image fields of a data item and numbers with + - * / and parentheses. White space is dropped first. The
	/// expression is cut into pieces, loosest binding first:
	///
	///     a piece wholly inside one pair of parentheses      a group
	///     '+' and '-' outside parentheses                    a sum of terms (a '-' begins a negated term)
	///     '*' and '/' outside parentheses                    a product or quotient of factors, from the left
	///     a leading '-'                                      a negation
	///     anything else                                      a number or a variable
	///
	/// A number is a whole decimal (or 0x hexadecimal) floating-point literal with an optional exponent, whose sign
	/// belongs to it ("1e-3"), or one of the words inf, infinity and nan, in any case; it must fit a 32-bit float.
	/// Every other piece is a variable: the name of a field, taken as it stands. There are no functions, so
	/// "sqrt(a)", "2x" and "(a)(b)" are variables that no field is named after.
	namespace Formula
	{
		/// A node of a parsed expression.
		struct Node
		{
			enum class Kind
			{
				Number,
				Variable,
				Group,
				Sum,
				Product,
				Quotient,
				Negation
			};
			Kind kind = Kind::Number;
			double value = 0.0;
			std::string name;
			std::vector<Node> operands;
		};

		/// A formula that does not parse: the message and the index in the formula where the fault lies.
		class SyntaxError : public std::runtime_error
		{
		public:
			SyntaxError(const std::string& message, size_t position);
			size_t position() const { return m_position; }

		private:
			size_t m_position;
		};

		/// The formula split at its '=': the output field (white space removed) and where the expression starts.
		struct Split
		{
			std::string output;
			size_t expressionStart = 0;
		};
		/// Throws std::invalid_argument "Formula must contain exactly one '=' character" unless there is one '='.
		Split split(const std::string& formula);

		/// Parses the expression that starts at `start` in `formula` (the text after the '='); SyntaxError for
		/// anything but a complete expression.
		Node parse(const std::string& formula, size_t start);

		/// The variables of an expression, in the order they appear.
		std::vector<const Node*> variables(const Node& expression);

		/// The runs of the variables' names between operators and parentheses that are not numbers, in order: the
		/// field names the variables may have been meant to use ("sqrt(a)" gives sqrt and a).
		std::vector<std::string> namesWithinVariables(const Node& expression);
	} // namespace Formula
} // namespace Quorvane::ML
