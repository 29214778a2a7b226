#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quorvane::ML
{
	/// The formula language of the "ImageMath" operation: `output = expression`, where the expression combines
	/// image fields of a data item and numbers with + - * / and parentheses.
	///
	///     sum     := [ '+' | '-' ] term { ( '+' | '-' ) term }
	///     term    := primary { ( '*' | '/' ) primary }     (a '-' before a term negates its first factor)
	///     primary := number | name | '(' sum ')'
	///
	/// A number is a whole decimal (or 0x hexadecimal) floating-point literal with an optional exponent, whose sign
	/// belongs to it ("1e-3"), or one of the words inf, infinity and nan; it must fit a 32-bit float. Any other
	/// run of characters between operators, parentheses and white space is a name ("3d_image", "2x"). Signs only
	/// begin a sum: "a*-b" is written "a*(-b)".
	namespace Formula
	{
		/// A node of a parsed expression. `position` is the index in the whole formula where its text begins.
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
			size_t position = 0;
			std::vector<Node> operands;
		};

		/// A formula that does not parse: the message and the index in the formula where the fault lies.
		class SyntaxError : public std::runtime_error
		{
		public:
			SyntaxError(const std::string& message, size_t position, const std::string& formula);
			const std::string& message() const { return m_message; }
			size_t position() const { return m_position; }

		private:
			std::string m_message;
			size_t m_position;
		};

		/// " (at character N of 'formula')", counted from 1, for messages that point at a fault.
		std::string positionSuffix(size_t position, const std::string& formula);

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
	} // namespace Formula
} // namespace Quorvane::ML
