#include "ml/metrics/MarkovChain.h"

#include "host/core/Log.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Quorvane::ML
{
	namespace
	{
		const char* const kMarkovChainCategory = "ML.MarkovChain";
		constexpr double kAllZero = 1e-12;
		/// Below this many candidates per step a parallel loop costs more than it saves.
		constexpr long kParallelCandidates = 1L << 16;

		template <typename Column> void normalise(Column&& column)
		{
			const double squares = column.squaredNorm();
			if (squares > 0.0)
				column /= std::sqrt(squares);
		}

		/// δ(j) and ψ(j) of one step: the largest candidate(i, j) over the source states i and the first i that
		/// gives it (a later one must be strictly greater; a NaN never is).
		template <typename Candidate> void maximise(int N, double* delta, int* psi, const Candidate& candidate)
		{
#pragma omp parallel for schedule(static) if (long(N) * long(N) >= kParallelCandidates)
			for (int j = 0; j < N; ++j)
			{
				double best = candidate(0, j);
				int arg = 0;
				for (int i = 1; i < N; ++i)
				{
					const double c = candidate(i, j);
					if (c > best)
					{
						best = c;
						arg = i;
					}
				}
				delta[j] = best;
				psi[j] = arg;
			}
		}

		/// The path through ψ from the best state of step L-1 back to step 0, then -1 up to T steps; the mean of
		/// f over the path's scores goes to meanScore.
		template <typename F>
		std::vector<int> backtrack(const Eigen::MatrixXd& delta, const Eigen::MatrixXi& psi, int L, int T, double* meanScore, F f)
		{
			const int N = int(delta.rows());
			int s = N > 0 ? 0 : -1;
			for (int i = 1; i < N; ++i)
				if (delta(i, L - 1) > delta(s, L - 1))
					s = i;
			std::vector<int> path{s};
			double sum = 0.0;
			for (int c = L - 1; c >= 1; --c)
			{
				sum += f(delta(s, c));
				s = psi(s, c);
				path.push_back(s);
			}
			if (meanScore)
				*meanScore = (sum + f(delta(s, 0))) / double(L);
			std::reverse(path.begin(), path.end());
			path.resize(size_t(T), -1);
			return path;
		}

		bool longEnough(int T)
		{
			if (T > 1)
				return true;
			QV_LOG_ERROR(kMarkovChainCategory, "Time Sequence not long enough: less than two steps");
			return false;
		}

		bool fitsStates(const Eigen::MatrixXd* S, int N, int T)
		{
			if (!S || (S->rows() == N && S->cols() == T))
				return true;
			QV_LOG_ERROR(kMarkovChainCategory, "Optional State probabilities given don't match number number of states / observations: {} {} vs {} {}",
			             S->rows(), S->cols(), N, T);
			return false;
		}
	} // namespace

	Eigen::MatrixXd MarkovChain::storedTransition() const
	{
		const int N = states();
		return m_transition.rows() == N && m_transition.cols() == N ? m_transition : Eigen::MatrixXd::Zero(N, N);
	}

	Eigen::MatrixXd MarkovChain::fillTransitionProbabilities(int fromStep, int toStep) const
	{
		const int N = states();
		Eigen::MatrixXd R = Eigen::MatrixXd::Zero(N, N);
		if (m_callback)
		{
			for (int i = 0; i < N; ++i)
				for (int j = 0; j < N; ++j)
					R(j, i) = m_callback(i, j, fromStep, toStep);
		}
		else
			R = storedTransition();
		return R;
	}

	namespace
	{
		/// Shapes that the products need: some states, and observation probabilities of M x N. Eigen does not
		/// check them in release builds, so a mismatch would read out of bounds.
		bool fitsChain(const Eigen::MatrixXd& B, const Eigen::MatrixXd& X, int N)
		{
			if (N == 0)
			{
				QV_LOG_ERROR(kMarkovChainCategory, "The chain has no states: the initial probabilities are empty");
				return false;
			}
			if (B.rows() != X.rows() || B.cols() != N)
			{
				QV_LOG_ERROR(kMarkovChainCategory, "Observation probabilities of {} x {} do not match {} observation components and {} states",
				             B.rows(), B.cols(), X.rows(), N);
				return false;
			}
			return true;
		}
	} // namespace

	Eigen::MatrixXd MarkovChain::estimate(const Eigen::MatrixXd& X, const Eigen::MatrixXd* S) const
	{
		const int T = int(X.cols()), N = states();
		if (!longEnough(T) || !fitsStates(S, N, T) || !fitsChain(m_observation, X, N))
			return {};

		const Eigen::MatrixXd E = m_observation.transpose() * X; // state likelihoods per step
		Eigen::MatrixXd alpha = Eigen::MatrixXd::Zero(N, T), beta = Eigen::MatrixXd::Zero(N, T);
		Eigen::MatrixXd A = storedTransition();

		alpha.col(0) = m_initial.cwiseProduct(E.col(0));
		if (S)
			alpha.col(0) = alpha.col(0).cwiseProduct(S->col(0));
		normalise(alpha.col(0));
		for (int t = 1; t < T; ++t)
		{
			if (m_callback)
				A = fillTransitionProbabilities(t - 1, t);
			alpha.col(t) = (A * alpha.col(t - 1)).cwiseProduct(E.col(t));
			if (S)
				alpha.col(t) = alpha.col(t).cwiseProduct(S->col(t));
			normalise(alpha.col(t));
		}

		beta.col(T - 1) = E.col(T - 1);
		if (S)
			beta.col(T - 1) = beta.col(T - 1).cwiseProduct(S->col(T - 1));
		normalise(beta.col(T - 1));
		for (int t = T - 2; t >= 0; --t)
		{
			if (m_callback)
				A = fillTransitionProbabilities(t, t + 1);
			beta.col(t) = (A.transpose() * beta.col(t + 1)).cwiseProduct(E.col(t));
			if (S)
				beta.col(t) = beta.col(t).cwiseProduct(S->col(t));
			normalise(beta.col(t));
		}

		Eigen::MatrixXd result = alpha.cwiseProduct(beta);
		for (int t = 0; t < T; ++t)
			normalise(result.col(t));
		return result;
	}

	std::vector<int> MarkovChain::viterbi(const Eigen::MatrixXd& X, const Eigen::MatrixXd* S, double* meanScore, Eigen::MatrixXd* scores,
	                                      bool normaliseScores, bool logDomain) const
	{
		const int T = int(X.cols()), N = states();
		if (!longEnough(T) || !fitsStates(S, N, T) || !fitsChain(m_observation, X, N))
			return {};
		if (scores && (scores->rows() != N || scores->cols() != T))
		{
			QV_LOG_ERROR(kMarkovChainCategory, "Transition matrix does not have shape states x time steps");
			return {};
		}

		Eigen::MatrixXd delta = Eigen::MatrixXd::Zero(N, T);
		Eigen::MatrixXi psi = Eigen::MatrixXi::Zero(N, T);
		const bool constant = !m_callback;
		Eigen::MatrixXd A = storedTransition();
		// Column j of the step matrix holds what every source state contributes to target j, read in a row:
		// log A(j, i) in the log domain, A(j, i) in the probability domain.
		const auto stepMatrix = [&]() -> Eigen::MatrixXd { return logDomain ? Eigen::MatrixXd(A.array().log().matrix().transpose()) : Eigen::MatrixXd(A.transpose()); };
		Eigen::MatrixXd M = stepMatrix();
		const Eigen::MatrixXd E = m_observation.transpose() * X;
		// In the log domain every likelihood's logarithm is taken once, not once per source state.
		const Eigen::MatrixXd logE = logDomain ? Eigen::MatrixXd(E.array().log()) : Eigen::MatrixXd();

		if (logDomain)
			delta.col(0) = m_initial.array().log() + E.col(0).array().log();
		else
			delta.col(0) = m_initial.cwiseProduct(E.col(0));
		if (S)
		{
			if (logDomain)
				delta.col(0).array() += S->col(0).array().log();
			else
				delta.col(0) = delta.col(0).cwiseProduct(S->col(0));
		}
		if (normaliseScores && !logDomain)
			normalise(delta.col(0));

		int decoded = T;
		for (int t = 1; t < T; ++t)
		{
			if (!constant)
			{
				A = fillTransitionProbabilities(t - 1, t);
				M = stepMatrix();
			}
			if (E.col(t).cwiseAbs().maxCoeff() <= kAllZero)
				QV_LOG_ERROR(kMarkovChainCategory, "Observation probabilities all zero for time step {}", t);

			const double* prev = delta.col(t - 1).data();
			const double* e = logDomain ? logE.col(t).data() : E.col(t).data();
			const double* m = M.data();
			const long n = N;
			if (logDomain)
			{
				// log 0 is -infinity: a state that cannot explain the step scores -infinity, never NaN.
				maximise(N, delta.col(t).data(), psi.col(t).data(), [=](int i, int j) { return m[j * n + i] + (e[j] + prev[i]); });
			}
			else
				maximise(N, delta.col(t).data(), psi.col(t).data(), [=](int i, int j) { return e[j] * (m[j * n + i] * prev[i]); });

			// No way on: every score is -infinity in the log domain, (nearly) 0 in the probability domain.
			const bool stuck = logDomain ? (delta.col(t).array() == -std::numeric_limits<double>::infinity()).all()
			                             : delta.col(t).cwiseAbs().maxCoeff() <= kAllZero;
			if (stuck)
			{
				QV_LOG_ERROR(kMarkovChainCategory, "Transition matrix all zero for time step {}", t);
				decoded = t;
				break;
			}
			if (S)
			{
				if (logDomain)
					delta.col(t).array() += S->col(t).array().log();
				else
					delta.col(t) = delta.col(t).cwiseProduct(S->col(t));
			}
			if (normaliseScores && !logDomain)
				normalise(delta.col(t));
		}

		if (scores)
			*scores = delta;
		if (logDomain)
			return backtrack(delta, psi, decoded, T, meanScore, [](double v) { return v; });
		return backtrack(delta, psi, decoded, T, meanScore, [](double v) { return std::log(v); });
	}

	std::vector<int> MarkovChain::logViterbi(double* meanScore) const
	{
		const Eigen::MatrixXd& B = m_observation;
		const int T = int(B.rows()), N = int(B.cols());
		if (T == 0 || N == 0 || m_transition.rows() != N || m_transition.cols() != N || m_initial.size() != N)
		{
			QV_LOG_ERROR(kMarkovChainCategory,
			             "Emission likelihoods of {} x {}, transition probabilities of {} x {} and {} initial probabilities do not fit",
			             B.rows(), B.cols(), m_transition.rows(), m_transition.cols(), m_initial.size());
			return {};
		}
		Eigen::MatrixXd delta = Eigen::MatrixXd::Zero(N, T);
		Eigen::MatrixXi psi = Eigen::MatrixXi::Zero(N, T);
		delta.col(0) = m_initial.array().log() + B.row(0).transpose().array().log();
		const Eigen::MatrixXd M = m_transition.array().log().matrix().transpose();
		const Eigen::MatrixXd logB = (B.transpose().array() + 1e-10).log();
		for (int t = 1; t < T; ++t)
		{
			const double* prev = delta.col(t - 1).data();
			const double* e = logB.col(t).data();
			const double* m = M.data();
			const long n = N;
			maximise(N, delta.col(t).data(), psi.col(t).data(), [=](int i, int j) { return m[j * n + i] + (e[j] + prev[i]); });
		}
		return backtrack(delta, psi, T, T, meanScore, [](double v) { return v; });
	}
} // namespace Quorvane::ML
