/*
 * Checks Viterbi decoding, forward-backward estimation and error handling of MarkovChain against
 * plain reference computations. The reference decoder works in logarithms, so scores from the
 * probability domain are compared after taking the log. Transition matrices hold the source state
 * in the column and the target state in the row. A chain takes its transitions from the stored
 * matrix or from a callback, and the tests drive both ways. Dead ends and bad input are judged by
 * the returned path, the output arguments and the log entries together.
 */
#include "host/core/Log.h"
#include "ml/metrics/MarkovChain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <tuple>

using namespace Quorvane;
using namespace Quorvane::ML;

namespace
{
	const double NegInf = -std::numeric_limits<double>::infinity();

	/// The textbook Viterbi recursion over per-step state likelihoods L (N x T) and transitions per step
	/// (trans(t)(to, from)), in the log domain: δ₀ = log π + log L₀, δₜ(j) = max_i log A(j,i) + log Lₜ(j) + δₜ₋₁(i),
	/// the first best source kept; the path backtracked from the best last state.
	struct Textbook
	{
		std::vector<int> path;
		// Average over all T steps of the delta of the path's state. Each delta is already
		// cumulative, so this is not the final path score divided by T.
		double mean = 0.0;
		Eigen::MatrixXd delta;
	};
	template <typename Trans> Textbook textbookViterbi(const Eigen::VectorXd& pi, const Eigen::MatrixXd& L, Trans trans)
	{
		const int N = int(L.rows()), T = int(L.cols());
		Eigen::MatrixXd delta(N, T);
		Eigen::MatrixXi psi = Eigen::MatrixXi::Zero(N, T);
		for (int j = 0; j < N; ++j)
			delta(j, 0) = std::log(pi[j]) + std::log(L(j, 0));
		for (int t = 1; t < T; ++t)
		{
			const Eigen::MatrixXd A = trans(t);
			for (int j = 0; j < N; ++j)
			{
				double best = NegInf;
				int arg = 0;
				for (int i = 0; i < N; ++i)
				{
					const double c = std::log(A(j, i)) + std::log(L(j, t)) + delta(i, t - 1);
					// Strictly greater, so the lowest source wins a tie. If every candidate is
					// -infinity, nothing is stored and source 0 remains.
					if (c > best)
					{
						best = c;
						arg = i;
					}
				}
				delta(j, t) = best;
				psi(j, t) = arg;
			}
		}
		Textbook out;
		int s = 0;
		for (int j = 1; j < N; ++j)
			if (delta(j, T - 1) > delta(s, T - 1))
				s = j;
		out.path.assign(size_t(T), 0);
		for (int t = T - 1; t >= 0; --t)
		{
			out.path[size_t(t)] = s;
			out.mean += delta(s, t);
			if (t > 0)
				s = psi(s, t);
		}
		out.mean /= T;
		out.delta = delta;
		return out;
	}

	/// A chain of 3 states over one-hot observations of 2 symbols (the classic weather example).
	struct Weather
	{
		Eigen::MatrixXd A{{0.7, 0.4, 0.2}, {0.2, 0.5, 0.3}, {0.1, 0.1, 0.5}}; // columns: from
		Eigen::MatrixXd B{{0.9, 0.2, 0.5}, {0.1, 0.8, 0.5}};                 // rows: symbol, columns: state
		Eigen::VectorXd pi{{0.5, 0.3, 0.2}};
		std::vector<int> symbols{0, 0, 1, 1, 0, 1, 1, 1, 0};

		Eigen::MatrixXd observations() const
		{
			// One column per step with a single 1 in the row of its symbol, so B.transpose() * X
			// picks the row of B that belongs to the symbol: symbol 0 gives the likelihoods 0.9,
			// 0.2 and 0.5 for the three states.
			Eigen::MatrixXd X = Eigen::MatrixXd::Zero(2, Eigen::Index(symbols.size()));
			for (size_t t = 0; t < symbols.size(); ++t)
				X(symbols[t], Eigen::Index(t)) = 1.0;
			return X;
		}
		MarkovChain chain() const
		{
			MarkovChain c;
			c.setTransitionProbabilities(A);
			c.setObservationProbabilities(B);
			c.setInitialProbabilities(pi);
			return c;
		}
	};

	/// Per-step transitions: a different matrix for every step (columns sum to 1).
	Eigen::MatrixXd stepTransition(int from, int to)
	{
		Eigen::MatrixXd A(3, 3);
		for (int i = 0; i < 3; ++i)
			for (int j = 0; j < 3; ++j)
				A(j, i) = 1.0 + double((i + 2 * j + from * 3 + to) % 5);
		// For from = 0 and to = 1 the first column starts as 2, 4, 1 and becomes 2/7, 4/7, 1/7.
		// Entries start between 1 and 5, so no transition is impossible.
		for (int i = 0; i < 3; ++i)
			A.col(i) /= A.col(i).sum();
		return A;
	}
} // namespace

TEST(MarkovChain, ViterbiMatchesTheTextbookInBothDomains)
{
	const Weather w;
	const MarkovChain chain = w.chain();
	const Eigen::MatrixXd X = w.observations();
	const Textbook expected = textbookViterbi(w.pi, w.B.transpose() * X, [&](int) { return w.A; });

	for (bool logDomain : {false, true})
	{
		SCOPED_TRACE(logDomain ? "log domain" : "probability domain");
		double mean = 0.0;
		Eigen::MatrixXd scores = Eigen::MatrixXd::Zero(3, X.cols());
		EXPECT_EQ(chain.viterbi(X, nullptr, &mean, &scores, false, logDomain), expected.path);
		EXPECT_NEAR(mean, expected.mean, 1e-12);
		// Probability scores are running products and the reference adds logarithms, so the log
		// makes the two comparable.
		const Eigen::MatrixXd logScores = logDomain ? scores : Eigen::MatrixXd(scores.array().log());
		EXPECT_LT((logScores - expected.delta).cwiseAbs().maxCoeff(), 1e-12);
	}
	// The normalised probability domain decodes the same path; its score columns have unit length.
	Eigen::MatrixXd scores = Eigen::MatrixXd::Zero(3, X.cols());
	// Scaling a whole column multiplies every candidate of the next step by the same factor, which
	// leaves the best sources unchanged.
	EXPECT_EQ(chain.viterbi(X, nullptr, nullptr, &scores, true, false), expected.path);
	for (Eigen::Index t = 0; t < scores.cols(); ++t)
		EXPECT_NEAR(scores.col(t).norm(), 1.0, 1e-12);
}

TEST(MarkovChain, PerStepTransitionsComeFromTheCallback)
{
	const Weather w;
	MarkovChain chain = w.chain();
	std::vector<std::tuple<int, int, int, int>> calls;
	// The callback gets source state, target state, source step and target step, and gives one
	// matrix entry per call.
	chain.setTransitionProbabilitiesCallback(
	    [&](int from, int to, int a, int b)
	    {
		    calls.emplace_back(from, to, a, b);
		    return stepTransition(a, b)(to, from);
	    });
	const Eigen::MatrixXd X = w.observations();
	const int T = int(X.cols());
	const Textbook expected = textbookViterbi(w.pi, w.B.transpose() * X, [&](int t) { return stepTransition(t - 1, t); });
	for (bool logDomain : {false, true})
	{
		calls.clear();
		double mean = 0.0;
		EXPECT_EQ(chain.viterbi(X, nullptr, &mean, nullptr, false, logDomain), expected.path);
		EXPECT_NEAR(mean, expected.mean, 1e-12);
		// 3 * 3 state pairs over 8 transitions make 72 calls; the list is cleared for each domain
		// so the rounds do not add up.
		ASSERT_EQ(calls.size(), size_t(9 * (T - 1))) << "N² calls per step after the first";
		EXPECT_EQ(calls[0], std::make_tuple(0, 0, 0, 1));
		EXPECT_EQ(calls[1], std::make_tuple(0, 1, 0, 1)) << "the source state is the outer loop";
	}
	// fillTransitionProbabilities without a callback: the stored matrix when N x N, else zeros.
	MarkovChain plain = w.chain();
	EXPECT_EQ(plain.fillTransitionProbabilities(0, 1), w.A);
	// The number of states comes from the initial probabilities, so a 2 x 3 matrix does not fit
	// and 3 x 3 zeros come back. Decoding with such a matrix runs into the dead end tested further
	// below.
	plain.setTransitionProbabilities(Eigen::MatrixXd::Ones(2, 3));
	EXPECT_EQ(plain.fillTransitionProbabilities(0, 1), Eigen::MatrixXd::Zero(3, 3));
}

TEST(MarkovChain, EstimateIsForwardBackwardWithEachStepCountedTwice)
{
	const Weather w;
	MarkovChain chain = w.chain();
	std::mt19937 rng(5);
	std::uniform_real_distribution<double> u(0.1, 1.0);
	Eigen::MatrixXd X = w.observations();
	Eigen::MatrixXd S(3, X.cols());
	for (Eigen::Index k = 0; k < S.size(); ++k)
		S.data()[k] = u(rng);

	// The callback stays set once it is installed, so the constant case has to run first.
	for (const bool withCallback : {false, true})
	{
		SCOPED_TRACE(withCallback ? "per-step transitions" : "constant transitions");
		std::vector<std::pair<int, int>> steps;
		if (withCallback)
			chain.setTransitionProbabilitiesCallback(
			    [&](int from, int to, int a, int b)
			    {
				    // One record per matrix instead of nine, enough to check the order of the
				    // steps.
				    if (from == 0 && to == 0)
					    steps.emplace_back(a, b);
				    return stepTransition(a, b)(to, from);
			    });
		const auto trans = [&](int a, int b) { return withCallback ? stepTransition(a, b) : w.A; };
		// Unscaled textbook passes: α_t = (A α_{t-1}) ∘ l_t ∘ s_t, β_{T-1} = l ∘ s, β_t = (Aᵀ β_{t+1}) ∘ l_t ∘ s_t.
		const Eigen::MatrixXd L = w.B.transpose() * X;
		const int T = int(X.cols());
		Eigen::MatrixXd alpha(3, T), beta(3, T);
		alpha.col(0) = w.pi.cwiseProduct(L.col(0)).cwiseProduct(S.col(0));
		for (int t = 1; t < T; ++t)
			alpha.col(t) = (trans(t - 1, t) * alpha.col(t - 1)).cwiseProduct(L.col(t)).cwiseProduct(S.col(t));
		// The usual backward pass starts with ones. Here the last step's own evidence goes in, so
		// the product of alpha and beta contains l and s of each step squared.
		beta.col(T - 1) = L.col(T - 1).cwiseProduct(S.col(T - 1));
		for (int t = T - 2; t >= 0; --t)
			beta.col(t) = (trans(t, t + 1).transpose() * beta.col(t + 1)).cwiseProduct(L.col(t)).cwiseProduct(S.col(t));
		const Eigen::MatrixXd result = chain.estimate(X, &S);
		ASSERT_EQ(result.rows(), 3);
		ASSERT_EQ(result.cols(), T);
		for (int t = 0; t < T; ++t)
		{
			// Unit Euclidean length, not a sum of 1. The division also cancels any scaling of a
			// column, which is why the unscaled passes can serve as reference.
			const Eigen::VectorXd expected = alpha.col(t).cwiseProduct(beta.col(t)).normalized();
			EXPECT_LT((result.col(t) - expected).cwiseAbs().maxCoeff(), 1e-12) << "step " << t;
		}
		if (withCallback)
		{
			std::vector<std::pair<int, int>> order;
			for (int t = 1; t < T; ++t)
				order.emplace_back(t - 1, t);
			for (int t = T - 2; t >= 0; --t)
				order.emplace_back(t, t + 1);
			EXPECT_EQ(steps, order);
		}
	}
}

TEST(MarkovChain, LogViterbiDecodesStoredEmissions)
{
	const Weather w;
	// Emission likelihoods per step (T x N) with one exact zero: later steps add 1e-10 before the logarithm.
	Eigen::MatrixXd emissions = (w.B.transpose() * w.observations()).transpose();
	// Step 3 shows symbol 1, for which state 1 is otherwise the likeliest at 0.8. With 1e-10 in
	// its place the log is about -23 and not -infinity.
	emissions(3, 1) = 0.0;
	MarkovChain chain = w.chain();
	chain.setObservationProbabilities(emissions);
	// logViterbi reads the observation probabilities as steps by states, while the reference takes
	// states by steps.
	Eigen::MatrixXd shifted = emissions.transpose();
	shifted.rightCols(shifted.cols() - 1).array() += 1e-10;
	const Textbook expected = textbookViterbi(w.pi, shifted, [&](int) { return w.A; });
	double mean = 0.0;
	EXPECT_EQ(chain.logViterbi(&mean), expected.path);
	EXPECT_NEAR(mean, expected.mean, 1e-12);

	// One step: the best state of step 0.
	chain.setObservationProbabilities(Eigen::MatrixXd{{0.1, 0.2, 0.7}});
	// Initial times emission gives 0.05, 0.06 and 0.14, so state 2 wins.
	EXPECT_EQ(chain.logViterbi(), (std::vector<int>{2}));
}

TEST(MarkovChain, TiesKeepTheLowestState)
{
	MarkovChain chain;
	chain.setInitialProbabilities(Eigen::VectorXd::Constant(3, 1.0 / 3));
	chain.setTransitionProbabilities(Eigen::MatrixXd::Constant(3, 3, 1.0 / 3));
	chain.setObservationProbabilities(Eigen::MatrixXd::Ones(1, 3));
	// All paths score the same here, so only the rule for ties decides, with the default arguments
	// as well as in the log domain.
	EXPECT_EQ(chain.viterbi(Eigen::MatrixXd::Ones(1, 4)), (std::vector<int>{0, 0, 0, 0}));
	EXPECT_EQ(chain.viterbi(Eigen::MatrixXd::Ones(1, 4), nullptr, nullptr, nullptr, false, true), (std::vector<int>{0, 0, 0, 0}));
}

TEST(MarkovChain, DeadEndsStopTheForwardPass)
{
	const Weather w;
	// Without usable transitions every step-1 score is 0: the path is the best first state, then -1.
	MarkovChain chain = w.chain();
	chain.setTransitionProbabilities(Eigen::MatrixXd::Ones(2, 2));
	Log::ScopedCapture capture;
	double mean = 0.0;
	const Eigen::MatrixXd X = w.observations();
	// -1 marks the steps that were not decoded; the path keeps its full length.
	std::vector<int> expected(X.cols(), -1);
	expected[0] = 0; // 0.5 · 0.9 is the best first score
	EXPECT_EQ(chain.viterbi(X, nullptr, &mean), expected);
	// The mean covers only the decoded steps: there is one, so log 0.45 is not divided by 9.
	EXPECT_DOUBLE_EQ(mean, std::log(0.45));
	EXPECT_TRUE(capture->contains("Transition matrix all zero for time step 1", Log::Error));

	// A step that no state explains: logged; the log domain stops on -infinity, with no NaN anywhere.
	for (bool logDomain : {false, true})
	{
		SCOPED_TRACE(logDomain ? "log domain" : "probability domain");
		capture->clear();
		MarkovChain blind = w.chain();
		Eigen::MatrixXd B = w.B;
		B.row(1).setZero(); // symbol 1 (step 2 on) cannot be observed
		blind.setObservationProbabilities(B);
		Eigen::MatrixXd scores = Eigen::MatrixXd::Zero(3, X.cols());
		const std::vector<int> path = blind.viterbi(X, nullptr, &mean, &scores, false, logDomain);
		EXPECT_TRUE(capture->contains("Observation probabilities all zero for time step 2", Log::Error));
		EXPECT_TRUE(capture->contains("Transition matrix all zero for time step 2", Log::Error));
		// Symbol 0 decodes as usual: at step 1 state 0 has 0.45 * 0.7 * 0.9 = 0.2835, ahead of
		// 0.018 and 0.025. From step 2 on no state has a score above zero, so the forward pass
		// stops there.
		EXPECT_EQ(path, (std::vector<int>{0, 0, -1, -1, -1, -1, -1, -1, -1}));
		EXPECT_FALSE(scores.array().isNaN().any());
		EXPECT_FALSE(std::isnan(mean));
		if (logDomain)
		{
			EXPECT_TRUE((scores.col(2).array() == NegInf).all());
		}
	}

	// An exactly zero likelihood of one state in the log domain scores -infinity there and decoding goes on.
	capture->clear();
	MarkovChain partial = w.chain();
	Eigen::MatrixXd B = w.B;
	B(1, 0) = 0.0; // state 0 never emits symbol 1
	partial.setObservationProbabilities(B);
	Eigen::MatrixXd scores = Eigen::MatrixXd::Zero(3, X.cols());
	const Textbook expected2 = textbookViterbi(w.pi, B.transpose() * X, [&](int) { return w.A; });
	EXPECT_EQ(partial.viterbi(X, nullptr, &mean, &scores, false, true), expected2.path);
	EXPECT_FALSE(scores.array().isNaN().any());
	// Step 2 is the first with symbol 1, which state 0 cannot emit; states 1 and 2 stay finite, so
	// no dead end is logged.
	EXPECT_EQ(scores(0, 2), NegInf);
	EXPECT_FALSE(capture->contains("all zero"));
}

TEST(MarkovChain, InputErrorsAreLoggedWithAnEmptyResult)
{
	const Weather w;
	const MarkovChain chain = w.chain();
	const Eigen::MatrixXd X = w.observations();
	const Eigen::MatrixXd wrongS = Eigen::MatrixXd::Ones(3, 4);
	MarkovChain noStates = w.chain();
	noStates.setInitialProbabilities(Eigen::VectorXd());
	MarkovChain wrongB = w.chain();
	wrongB.setObservationProbabilities(Eigen::MatrixXd::Ones(3, 3));
	// The chains and S are held by reference and pointer, so they must outlive the table.
	const struct
	{
		const char* name;
		const MarkovChain& chain;
		Eigen::MatrixXd X;
		const Eigen::MatrixXd* S;
		std::string message;
	} cases[] = {
	    {"one step", chain, X.leftCols(1), nullptr, "Time Sequence not long enough: less than two steps"},
	    {"state probabilities", chain, X, &wrongS,
	     "Optional State probabilities given don't match number number of states / observations: 3 4 vs 3 9"},
	    {"no states", noStates, X, nullptr, "The chain has no states"},
	    {"observation shape", wrongB, X, nullptr, "Observation probabilities of 3 x 3 do not match 2 observation components and 3 states"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		Log::ScopedCapture capture;
		// 42 and 7 are marks that show whether a refused call leaves both outputs untouched.
		double mean = 42.0;
		Eigen::MatrixXd scores = Eigen::MatrixXd::Constant(3, c.X.cols(), 7.0);
		const Eigen::MatrixXd before = scores;
		EXPECT_TRUE(c.chain.viterbi(c.X, c.S, &mean, &scores).empty());
		EXPECT_EQ(mean, 42.0);
		EXPECT_EQ(scores, before);
		EXPECT_EQ(c.chain.estimate(c.X, c.S).size(), 0);
		// Once from viterbi and once from estimate, which share the message.
		EXPECT_EQ(capture->count(c.message), 2);
		for (const auto& e : capture->entries())
			EXPECT_EQ(e.category, "ML.MarkovChain");
	}
	Log::ScopedCapture capture;
	// Two rows for three states. The transition matrix named in the expected message is in this
	// case the score output.
	Eigen::MatrixXd scores = Eigen::MatrixXd::Zero(2, X.cols());
	EXPECT_TRUE(chain.viterbi(X, nullptr, nullptr, &scores).empty());
	EXPECT_TRUE(capture->contains("Transition matrix does not have shape states x time steps", Log::Error));

	// logViterbi reads its shapes from the stored fields and refuses those that do not fit.
	MarkovChain stored = w.chain();
	// Two columns for three states here and no steps at all in the next case; each call logs a
	// message of its own.
	stored.setObservationProbabilities(Eigen::MatrixXd::Ones(4, 2));
	EXPECT_TRUE(stored.logViterbi().empty());
	stored.setObservationProbabilities(Eigen::MatrixXd(0, 3));
	EXPECT_TRUE(stored.logViterbi().empty());
	EXPECT_EQ(capture->count("do not fit"), 2);
}
