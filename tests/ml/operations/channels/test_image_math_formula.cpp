// The formula language: a table of accepted formulas with the tree each gives, and a table of rejected ones
// with their messages and the position they point at.
#include "ml/operations/channels/ImageMathFormula.h"

#include <gtest/gtest.h>

#include <fmt/core.h>

using namespace Quorvane::ML;
using Formula::Node;

namespace
{
	/// A tree as text: (a + b) for sums, (a * b), (a / b), -x, [x] for groups, numbers in %g.
	std::string print(const Node& n)
	{
		switch (n.kind)
		{
		case Node::Kind::Number:
			return fmt::format("{:g}", n.value);
		case Node::Kind::Variable:
			return n.name;
		case Node::Kind::Group:
			return "[" + print(n.operands[0]) + "]";
		case Node::Kind::Sum:
			return "(" + print(n.operands[0]) + " + " + print(n.operands[1]) + ")";
		case Node::Kind::Product:
			return "(" + print(n.operands[0]) + " * " + print(n.operands[1]) + ")";
		case Node::Kind::Quotient:
			return "(" + print(n.operands[0]) + " / " + print(n.operands[1]) + ")";
		case Node::Kind::Negation:
		default:
			return "-" + print(n.operands[0]);
		}
	}

	std::string parsed(const std::string& formula)
	{
		const Formula::Split s = Formula::split(formula);
		return print(Formula::parse(formula, s.expressionStart));
	}
} // namespace

TEST(ImageMathFormula, AcceptedFormulas)
{
	const std::pair<const char*, const char*> cases[] = {
	    {"y=a+b", "(a + b)"},
	    {"y = a + b", "(a + b)"},
	    {"y=a-b-c", "((a + -b) + -c)"},
	    {"y=a/b/c", "((a / b) / c)"},
	    {"y=a*b/c*d", "(((a * b) / c) * d)"},
	    {"y=a-b*c", "(a + (-b * c))"},
	    {"y=-(a+b)", "-[(a + b)]"},
	    {"y=-a*b", "(-a * b)"},
	    {"y=+a*b", "(a * b)"},
	    {"y=a+b*c-d/e", "((a + (b * c)) + (-d / e))"},
	    {"y=(a+b)*(c+d)", "([(a + b)] * [(c + d)])"},
	    {"y=((a))", "[[a]]"},
	    {"y=a*(-b)", "(a * [-b])"},
	    {"y=(a - 3) * b + 1", "(([(a + -3)] * b) + 1)"},
	    // Numbers: scientific notation keeps its exponent's sign; a run that is not wholly a number is a name.
	    {"y=1e-3", "0.001"},
	    {"y=2.5E+2*a", "(250 * a)"},
	    {"y=.5+5.", "(0.5 + 5)"},
	    {"y=0x1p-2", "0.25"},
	    {"y=1e-3-1e+3", "(0.001 + -1000)"},
	    {"y=3d_image+1", "(3d_image + 1)"},
	    {"y=2x", "2x"},
	    {"y=1e", "1e"},
	    {"y=inf*a", "(inf * a)"},
	    {"y=NaN", "nan"},
	    {"y=infinity_map", "infinity_map"},
	    {"y=my.field_1+über", "(my.field_1 + über)"},
	    {"y=3.4e38", "3.4e+38"},
	    {"out\t=\ta\n*\r2", "(a * 2)"},
	    // White space goes first; then a piece that is no number is a variable, whatever its text: there are no
	    // functions and no implicit products.
	    {"y=a b", "ab"},
	    {"y=sqrt(a)", "sqrt(a)"},
	    {"y=2*exp(a+b)", "(2 * exp(a+b))"},
	    {"y=(a)(b)", "(a)(b)"},
	    {"y=2(a)-f(b)*c", "(2(a) + (-f(b) * c))"},
	    {"y=(a)+(b)", "([a] + [b])"},
	    {"y=+(a)", "[a]"},
	};
	for (const auto& [formula, tree] : cases)
	{
		try
		{
			EXPECT_EQ(parsed(formula), tree) << formula;
		}
		catch (const std::exception& e)
		{
			ADD_FAILURE() << formula << ": " << e.what();
		}
	}
}

TEST(ImageMathFormula, RejectedFormulas)
{
	struct Case
	{
		const char* formula;
		std::string message;
		size_t position; // counted from 1
	};
	const std::string empty = "Empty sub-equation. Double check formula: ";
	const Case cases[] = {
	    {"y=a+", empty + "y=a+", 5},
	    {"y=a*", empty + "y=a*", 5},
	    {"y=()", empty + "y=()", 4},
	    {"y=a+-b", empty + "y=a+-b", 5},
	    {"y=a*-b", empty + "y=a*-b", 5},
	    {"y=--a", empty + "y=--a", 4},
	    {"y=+-a", empty + "y=+-a", 4},
	    {"y=a**b", empty + "y=a**b", 5},
	    {"y=-*a", empty + "y=-*a", 4},
	    {"y=a-*b", empty + "y=a-*b", 5},
	    {"y=*a", "Invalide part of the formula: *a Do not start equation with * or /.", 3},
	    {"y=a+ * b-c", "Invalide part of the formula: *b Do not start equation with * or /.", 6},
	    {"y=(/a*(b+c))", "Invalide part of the formula: /a*(b+c) Do not start equation with * or /.", 4},
	    {"y=(a", "The '(' at character 3 is never closed.", 3},
	    {"y=(a+(b)", "The '(' at character 3 is never closed.", 3},
	    {"y=((a", "The '(' at character 3 is never closed.", 3},
	    {"y=a)", "The ')' at character 4 has no matching '('.", 4},
	    {"y=a)(", "The ')' at character 4 has no matching '('.", 4},
	    {"y=1e39", "The number '1e39' lies outside the range of a 32-bit float.", 3},
	    {"y=a*1e-50", "The number '1e-50' lies outside the range of a 32-bit float.", 5},
	    {"y=1e400", "The number '1e400' lies outside the range of a 32-bit float.", 3},
	};
	for (const Case& c : cases)
	{
		const std::string formula = c.formula;
		try
		{
			parsed(formula);
			ADD_FAILURE() << formula << " was accepted";
		}
		catch (const Formula::SyntaxError& e)
		{
			EXPECT_EQ(std::string(e.what()), c.message) << formula;
			EXPECT_EQ(e.position() + 1, c.position) << formula;
		}
	}

	// Only one '=': the split says so before anything is parsed.
	for (const char* formula : {"y=a=b", "ya+b", ""})
		EXPECT_THROW(Formula::split(formula), std::invalid_argument) << formula;
	EXPECT_EQ(Formula::split(" out put =a").output, "output");
	EXPECT_EQ(Formula::split("=a").output, "");

	// Hostile sizes end in errors, not in a stack overflow.
	const std::string deep = "y=" + std::string(300, '(') + "a" + std::string(300, ')');
	EXPECT_THROW(Formula::parse(deep, 2), Formula::SyntaxError);
	std::string longSum = "y=a";
	for (int i = 0; i < 3000; ++i)
		longSum += "+a";
	EXPECT_THROW(Formula::parse(longSum, 2), Formula::SyntaxError);
	std::string fine = "y=a";
	for (int i = 0; i < 1000; ++i)
		fine += "+a";
	EXPECT_EQ(Formula::variables(Formula::parse(fine, 2)).size(), 1001u);
}

TEST(ImageMathFormula, NamesWithinVariables)
{
	// The names a variable's text holds between operators and parentheses, numbers left out, in order.
	const std::pair<const char*, std::vector<std::string>> cases[] = {
	    {"y=sqrt(a)*2+exp(b-1e-3)", {"sqrt", "a", "exp", "b"}},
	    {"y=3d_image+2x*0.5", {"3d_image", "2x"}},
	    {"y=(a)(2)", {"a"}},
	    {"y=1+2", {}},
	};
	for (const auto& [formula, names] : cases)
		EXPECT_EQ(Formula::namesWithinVariables(Formula::parse(formula, 2)), names) << formula;
}
