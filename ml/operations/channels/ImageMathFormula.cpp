#include "ml/operations/channels/ImageMathFormula.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace Quorvane::ML::Formula
{
	namespace
	{
		struct Token
		{
			enum class Type
			{
				Number,
				Name,
				Plus,
				Minus,
				Times,
				Divide,
				Open,
				Close,
				End
			};
			Type type = Type::End;
			size_t begin = 0;
			size_t end = 0;
			double value = 0.0;
		};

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

		/// Characters that end a number or a name.
		bool isBreak(char c)
		{
			return isSpace(c) || c == '+' || c == '-' || c == '*' || c == '/' || c == '(' || c == ')' || c == '=';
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

		class Tokenizer
		{
		public:
			Tokenizer(const std::string& formula, size_t start)
			    : m_f(formula)
			    , m_at(start)
			{
			}

			std::vector<Token> tokens()
			{
				std::vector<Token> out;
				for (;;)
				{
					while (m_at < m_f.size() && isSpace(m_f[m_at]))
						++m_at;
					Token t;
					t.begin = m_at;
					if (m_at >= m_f.size())
					{
						t.end = m_at;
						out.push_back(t);
						return out;
					}
					const char c = m_f[m_at];
					const Token::Type single = c == '+'   ? Token::Type::Plus
					                           : c == '-' ? Token::Type::Minus
					                           : c == '*' ? Token::Type::Times
					                           : c == '/' ? Token::Type::Divide
					                           : c == '(' ? Token::Type::Open
					                           : c == ')' ? Token::Type::Close
					                                      : Token::Type::End;
					if (single != Token::Type::End)
					{
						t.type = single;
						t.end = ++m_at;
					}
					else if (c == '=')
						throw SyntaxError("At least 2 '=' signs found in the formula, please double check.", m_at, m_f);
					else
						word(t);
					out.push_back(t);
				}
			}

		private:
			/// A run of characters up to the next break: a number when all of it is one, else a name.
			void word(Token& t)
			{
				size_t end = runEnd(m_at);
				if (end + 1 < m_f.size() && (m_f[end] == '+' || m_f[end] == '-') && isDigit(m_f[end + 1]) &&
				    endsInExponentLetter(m_f.substr(m_at, end - m_at)))
					end = runEnd(end + 1);
				const std::string text = m_f.substr(m_at, end - m_at);
				t.end = end;
				m_at = end;
				if (isNumber(text, t.value, t.begin))
					t.type = Token::Type::Number;
				else
					t.type = Token::Type::Name;
			}

			size_t runEnd(size_t from) const
			{
				while (from < m_f.size() && !isBreak(m_f[from]))
					++from;
				return from;
			}

			bool isNumber(const std::string& text, double& value, size_t position) const
			{
				const std::string word = lower(text);
				const bool special = word == "inf" || word == "infinity" || word == "nan";
				if (!special && !isDigit(text[0]) && !(text[0] == '.' && text.size() > 1 && isDigit(text[1])))
					return false;
				const bool hex = word.size() > 2 && word[0] == '0' && word[1] == 'x';
				const char* first = text.data() + (hex ? 2 : 0);
				const char* last = text.data() + text.size();
				const auto [end, error] = std::from_chars(first, last, value, hex ? std::chars_format::hex : std::chars_format::general);
				if (end != last || (hex && first == last))
					return false; // "2x", "3d_image": names that begin with digits
				const bool outOfRange = error == std::errc::result_out_of_range ||
				                        (std::isfinite(value) && std::fabs(value) > double(std::numeric_limits<float>::max())) ||
				                        (value != 0.0 && static_cast<float>(value) == 0.0f);
				if (outOfRange)
					throw SyntaxError(fmt::format("The number '{}' lies outside the range of a 32-bit float.", text), position, m_f);
				if (error != std::errc())
					return false;
				return true;
			}

			const std::string& m_f;
			size_t m_at;
		};

		class Parser
		{
		public:
			Parser(const std::string& formula, size_t start)
			    : m_f(formula)
			    , m_tokens(Tokenizer(formula, start).tokens())
			{
				// Trees are walked recursively (here and by image math); their depth grows with the token count.
				if (m_tokens.size() > kMaxTokens + 1)
					fail(fmt::format("The formula is too long: it may hold at most {} numbers, names, operators and parentheses.",
					                 kMaxTokens),
					     m_tokens[kMaxTokens].begin);
			}

			Node parse()
			{
				Node sum = parseSum();
				if (current().type == Token::Type::Close)
					fail("The ')' has no matching '('.", current().begin);
				return sum;
			}

		private:
			using Type = Token::Type;

			const Token& current() const { return m_tokens[m_next]; }
			const Token& take() { return m_tokens[m_next++]; }
			bool isPrimaryStart(Type t) const { return t == Type::Number || t == Type::Name || t == Type::Open; }

			[[noreturn]] void fail(const std::string& message, size_t position) const { throw SyntaxError(message, position, m_f); }

			[[noreturn]] void failEmpty(size_t position) const { fail("Empty sub-equation. Double check formula: " + m_f, position); }

			/// The text of the term that starts with a '*' or '/' (white space dropped), up to its end.
			[[noreturn]] void failLeadingOperator() const
			{
				int depth = 0;
				size_t k = m_next;
				for (; m_tokens[k].type != Type::End; ++k)
				{
					const Type t = m_tokens[k].type;
					if (t == Type::Open)
						++depth;
					else if (t == Type::Close && --depth < 0)
						break;
					else if (depth == 0 && k > m_next && (t == Type::Plus || t == Type::Minus))
						break;
				}
				std::string piece;
				for (size_t i = m_next; i < k; ++i)
					piece += m_f.substr(m_tokens[i].begin, m_tokens[i].end - m_tokens[i].begin);
				fail("Invalide part of the formula: " + piece + " Do not start equation with * or /.", current().begin);
			}

			/// A term where one is expected; `signed` tells whether a '-' or '+' was just read.
			Node parseTermAfter(bool negated, bool signedTerm, size_t signPosition)
			{
				const Type t = current().type;
				if (t == Type::Times || t == Type::Divide)
				{
					if (signedTerm && negated)
						failEmpty(current().begin);
					failLeadingOperator();
				}
				if (!isPrimaryStart(t))
					failEmpty(current().begin);

				Node term = parsePrimary();
				if (negated)
				{
					Node negation;
					negation.kind = Node::Kind::Negation;
					negation.position = signPosition;
					negation.operands.push_back(std::move(term));
					term = std::move(negation);
				}
				while (current().type == Type::Times || current().type == Type::Divide)
				{
					const Token& op = take();
					if (!isPrimaryStart(current().type))
						failEmpty(current().begin);
					Node product;
					product.kind = op.type == Type::Times ? Node::Kind::Product : Node::Kind::Quotient;
					product.position = term.position;
					product.operands.push_back(std::move(term));
					product.operands.push_back(parsePrimary());
					term = std::move(product);
				}
				if (isPrimaryStart(current().type))
					fail("An operator is missing before '" + m_f.substr(current().begin, current().end - current().begin) +
					         "'. Make sure to only use variables without a white space in their data item field name and not to forget "
					         "the multiplicative symbol '*', i.e. 'y=ax+b' should be written 'y=a*x+b'.",
					     current().begin);
				return term;
			}

			Node parseSum()
			{
				bool negated = false, signedTerm = false;
				size_t signPosition = current().begin;
				if (current().type == Type::Plus || current().type == Type::Minus)
				{
					negated = take().type == Type::Minus;
					signedTerm = true;
					// One sign only: "--a" and "+-a" leave an empty term before the second sign.
					if (current().type == Type::Plus || current().type == Type::Minus)
						failEmpty(current().begin);
				}
				Node sum = parseTermAfter(negated, signedTerm, signPosition);
				while (current().type == Type::Plus || current().type == Type::Minus)
				{
					const Token& op = take();
					Node next;
					next.kind = Node::Kind::Sum;
					next.position = sum.position;
					next.operands.push_back(std::move(sum));
					next.operands.push_back(parseTermAfter(op.type == Type::Minus, true, op.begin));
					sum = std::move(next);
				}
				return sum;
			}

			Node parsePrimary()
			{
				const Token& t = take();
				Node node;
				node.position = t.begin;
				switch (t.type)
				{
				case Type::Number:
					node.kind = Node::Kind::Number;
					node.value = t.value;
					return node;
				case Type::Name:
					node.kind = Node::Kind::Variable;
					node.name = m_f.substr(t.begin, t.end - t.begin);
					return node;
				default:
				{
					// Recursion follows the nesting; a bound keeps hostile input from exhausting the stack.
					if (++m_depth > kMaxDepth)
						fail(fmt::format("The formula nests parentheses deeper than {} levels.", kMaxDepth), t.begin);
					node.kind = Node::Kind::Group;
					node.operands.push_back(parseSum());
					--m_depth;
					if (current().type != Type::Close)
						fail("The '(' is never closed.", t.begin);
					take();
					return node;
				}
				}
			}

			static constexpr int kMaxDepth = 256;
			static constexpr size_t kMaxTokens = 4096;

			const std::string& m_f;
			std::vector<Token> m_tokens;
			size_t m_next = 0;
			int m_depth = 0;
		};

		void collect(const Node& node, std::vector<const Node*>& out)
		{
			if (node.kind == Node::Kind::Variable)
				out.push_back(&node);
			for (const Node& o : node.operands)
				collect(o, out);
		}
	} // namespace

	SyntaxError::SyntaxError(const std::string& message, size_t position, const std::string& formula)
	    : std::runtime_error(message + positionSuffix(position, formula))
	    , m_message(message)
	    , m_position(position)
	{
	}

	std::string positionSuffix(size_t position, const std::string& formula)
	{
		return fmt::format(" (at character {} of '{}')", position + 1, formula);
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
} // namespace Quorvane::ML::Formula
