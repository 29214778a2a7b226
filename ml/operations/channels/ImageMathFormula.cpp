#include "ml/operations/channels/ImageMathFormula.h"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace Quorvane::ML::Formula
{
	namespace
	{
		bool isSpace(char c)
		{
			return std::isspace(static_cast<unsigned char>(c)) != 0;
		}

		bool isDigit(char c)
		{
			return c >= '0' && c <= '9';
		}

		bool isHexDigit(char c)
		{
			return std::isxdigit(static_cast<unsigned char>(c)) != 0;
		}

		/// Characters that cut the expression into pieces.
		bool isSeparator(char c)
		{
			return c == '+' || c == '-' || c == '*' || c == '/' || c == '(' || c == ')';
		}

		std::string lower(std::string text)
		{
			for (char& c : text)
				c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
			return text;
		}

		/// Whether `text` is a literal's mantissa followed by its exponent letter ("1.5e", "0x1.8p"), so that a
		/// following sign belongs to the literal.
		bool endsInExponentLetter(const std::string& text)
		{
			if (text.size() < 2)
				return false;
			const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
			const char letter = text.back();
			if (hex ? (letter != 'p' && letter != 'P') : (letter != 'e' && letter != 'E'))
				return false;
			bool digits = false, point = false;
			for (size_t i = hex ? 2 : 0; i + 1 < text.size(); ++i)
			{
				const char c = text[i];
				if (c == '.' && !point)
					point = true;
				else if (hex ? isHexDigit(c) : isDigit(c))
					digits = true;
				else
					return false;
			}
			return digits;
		}

		/// Whether the '+' or '-' at `i` of `text` is the sign of an exponent: it follows a mantissa and its
		/// exponent letter (back to `from` or the previous separator) and a digit follows it.
		bool isExponentSign(const std::string& text, size_t i, size_t from)
		{
			if (i + 1 >= text.size() || !isDigit(text[i + 1]))
				return false;
			size_t start = i;
			while (start > from && !isSeparator(text[start - 1]))
				--start;
			return endsInExponentLetter(text.substr(start, i - start));
		}

		enum class Literal
		{
			None,
			Number,
			OutOfRange
		};

		/// Whether all of `text` is a number literal, and its value.
		Literal literal(const std::string& text, double& value)
		{
			const std::string word = lower(text);
			const bool special = word == "inf" || word == "infinity" || word == "nan";
			if (text.empty() || (!special && !isDigit(text[0]) && !(text[0] == '.' && text.size() > 1 && isDigit(text[1]))))
				return Literal::None;
			const bool hex = word.size() > 2 && word[0] == '0' && word[1] == 'x';
			const char* first = text.data() + (hex ? 2 : 0);
			const char* last = text.data() + text.size();
			const auto [end, error] = std::from_chars(first, last, value, hex ? std::chars_format::hex : std::chars_format::general);
			if (end != last || (hex && first == last))
				return Literal::None; // "2x", "3d_image": names that begin with digits
			const bool outOfRange = error == std::errc::result_out_of_range ||
			                        (std::isfinite(value) && std::fabs(value) > double(std::numeric_limits<float>::max())) ||
			                        (value != 0.0 && static_cast<float>(value) == 0.0f);
			if (outOfRange)
				return Literal::OutOfRange;
			return error == std::errc() ? Literal::Number : Literal::None;
		}

		/// The maximal runs of `text` between separators, a sign that belongs to an exponent kept in its run.
		std::vector<std::string> runs(const std::string& text)
		{
			std::vector<std::string> out;
			size_t start = 0;
			for (size_t i = 0; i <= text.size(); ++i)
			{
				if (i < text.size() && (!isSeparator(text[i]) || ((text[i] == '+' || text[i] == '-') && isExponentSign(text, i, 0))))
					continue;
				if (i > start)
					out.push_back(text.substr(start, i - start));
				start = i + 1;
			}
			return out;
		}

		/// Recursive descent over pieces of the expression, each given by its range [b, e) in the text without
		/// white space. Every piece handed on is balanced: the parentheses are matched once beforehand.
		class Parser
		{
		public:
			Parser(const std::string& formula, size_t start)
			    : m_formula(formula)
			{
				for (size_t i = start; i < formula.size(); ++i)
					if (!isSpace(formula[i]))
					{
						m_text += formula[i];
						m_at.push_back(i);
					}
				matchParentheses();
				// Trees are walked recursively (here and by image math); their depth grows with the piece count.
				size_t pieces = 0;
				for (size_t i = 0; i < m_text.size(); ++i)
					if ((isSeparator(m_text[i]) || i == 0 || isSeparator(m_text[i - 1])) && ++pieces > kMaxPieces)
						fail(fmt::format("The formula is too long: it may hold at most {} numbers, names, operators and parentheses.",
						                 kMaxPieces),
						     i);
			}

			Node parse() { return parseString(0, m_text.size()); }

		private:
			/// Where character i of the text stands in the formula (its end for the end of the text).
			size_t where(size_t i) const { return i < m_at.size() ? m_at[i] : m_formula.size(); }

			[[noreturn]] void fail(const std::string& message, size_t i) const { throw SyntaxError(message, where(i)); }

			void matchParentheses()
			{
				m_match.assign(m_text.size(), 0);
				std::vector<size_t> open;
				for (size_t i = 0; i < m_text.size(); ++i)
					if (m_text[i] == '(')
					{
						// Recursion follows the nesting; a bound keeps hostile input from exhausting the stack.
						if (open.size() >= kMaxDepth)
							fail(fmt::format("The formula nests parentheses deeper than {} levels.", kMaxDepth), i);
						open.push_back(i);
					}
					else if (m_text[i] == ')')
					{
						if (open.empty())
							fail(fmt::format("The ')' at character {} has no matching '('.", where(i) + 1), i);
						m_match[open.back()] = i;
						open.pop_back();
					}
				if (!open.empty())
					fail(fmt::format("The '(' at character {} is never closed.", where(open.front()) + 1), open.front());
			}

			Node parseString(size_t b, size_t e)
			{
				if (b >= e)
					fail("Empty sub-equation. Double check formula: " + m_formula, b);
				return parseParenthesis(b, e);
			}

			Node parseParenthesis(size_t b, size_t e)
			{
				if (m_text[b] != '(' || m_match[b] != e - 1)
					return parseSum(b, e);
				Node group;
				group.kind = Node::Kind::Group;
				group.operands.push_back(parseString(b + 1, e - 1));
				return group;
			}

			/// Terms end at a '+' or '-' outside parentheses, from the second character on; a '-' stays as the sign
			/// of the next term, a leading '+' is dropped.
			Node parseSum(size_t b, size_t e)
			{
				std::vector<std::pair<size_t, size_t>> terms;
				const bool plus = m_text[b] == '+';
				size_t termStart = plus ? b + 1 : b;
				for (size_t i = b; i < e; ++i)
				{
					const char c = m_text[i];
					if (c == '(')
						i = m_match[i];
					else if (i > b && (c == '+' || c == '-') && !isExponentSign(m_text, i, b))
					{
						terms.emplace_back(termStart, i);
						termStart = c == '+' ? i + 1 : i;
					}
				}
				terms.emplace_back(termStart, e);
				if (terms.size() == 1)
					return plus ? parseString(b + 1, e) : parseProduct(b, e);
				Node sum = parseString(terms[0].first, terms[0].second);
				for (size_t k = 1; k < terms.size(); ++k)
				{
					Node next;
					next.kind = Node::Kind::Sum;
					next.operands.push_back(std::move(sum));
					next.operands.push_back(parseString(terms[k].first, terms[k].second));
					sum = std::move(next);
				}
				return sum;
			}

			/// Factors end at a '*' or '/' outside parentheses and combine from the left.
			Node parseProduct(size_t b, size_t e)
			{
				std::vector<size_t> operators;
				for (size_t i = b; i < e; ++i)
				{
					const char c = m_text[i];
					if (c == '(')
						i = m_match[i];
					else if (c == '*' || c == '/')
					{
						if (i == b)
							fail("Invalide part of the formula: " + m_text.substr(b, e - b) + " Do not start equation with * or /.", i);
						operators.push_back(i);
					}
				}
				if (operators.empty())
					return parseUnary(b, e);
				Node product = parseString(b, operators[0]);
				for (size_t k = 0; k < operators.size(); ++k)
				{
					Node next;
					next.kind = m_text[operators[k]] == '*' ? Node::Kind::Product : Node::Kind::Quotient;
					next.operands.push_back(std::move(product));
					next.operands.push_back(parseString(operators[k] + 1, k + 1 < operators.size() ? operators[k + 1] : e));
					product = std::move(next);
				}
				return product;
			}

			Node parseUnary(size_t b, size_t e)
			{
				if (m_text[b] != '-')
					return parseElement(b, e);
				Node negation;
				negation.kind = Node::Kind::Negation;
				negation.operands.push_back(parseString(b + 1, e));
				return negation;
			}

			Node parseElement(size_t b, size_t e)
			{
				Node node;
				const std::string text = m_text.substr(b, e - b);
				switch (literal(text, node.value))
				{
				case Literal::Number:
					node.kind = Node::Kind::Number;
					return node;
				case Literal::OutOfRange:
					fail(fmt::format("The number '{}' lies outside the range of a 32-bit float.", text), b);
				case Literal::None:
				default:
					node.kind = Node::Kind::Variable;
					node.name = text;
					return node;
				}
			}

			static constexpr size_t kMaxDepth = 256;
			static constexpr size_t kMaxPieces = 4096;

			const std::string& m_formula;
			std::string m_text;          ///< the expression without white space
			std::vector<size_t> m_at;    ///< where each of its characters stands in the formula
			std::vector<size_t> m_match; ///< for each '(', its ')'
		};

		void collect(const Node& node, std::vector<const Node*>& out)
		{
			if (node.kind == Node::Kind::Variable)
				out.push_back(&node);
			for (const Node& o : node.operands)
				collect(o, out);
		}
	} // namespace

	SyntaxError::SyntaxError(const std::string& message, size_t position)
	    : std::runtime_error(message)
	    , m_position(position)
	{
	}

	Split split(const std::string& formula)
	{
		const size_t at = formula.find('=');
		if (at == std::string::npos || formula.find('=', at + 1) != std::string::npos)
			throw std::invalid_argument("Formula must contain exactly one '=' character");
		Split s;
		for (size_t i = 0; i < at; ++i)
			if (!isSpace(formula[i]))
				s.output += formula[i];
		s.expressionStart = at + 1;
		return s;
	}

	Node parse(const std::string& formula, size_t start)
	{
		return Parser(formula, std::min(start, formula.size())).parse();
	}

	std::vector<const Node*> variables(const Node& expression)
	{
		std::vector<const Node*> out;
		collect(expression, out);
		return out;
	}

	std::vector<std::string> namesWithinVariables(const Node& expression)
	{
		std::vector<std::string> names;
		for (const Node* variable : variables(expression))
			for (std::string& run : runs(variable->name))
				if (double value = 0.0; literal(run, value) == Literal::None)
					names.push_back(std::move(run));
		return names;
	}
} // namespace Quorvane::ML::Formula
