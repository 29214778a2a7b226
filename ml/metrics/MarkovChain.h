#pragma once

#include <Eigen/Core>

#include <functional>
#include <vector>

namespace Quorvane::ML
{
	/// A hidden Markov chain over N states: transition probabilities A (N x N, A(to, from)), observation
	/// probabilities B (M x N: component m in state j; for logViterbi T x N emission likelihoods), initial
	/// probabilities π (N), or a callback giving the transition probability per step. Offers forward-backward
	/// state weights (estimate) and Viterbi decoding in the probability or the log domain.
	///
	/// Normalising a column scales it to unit Euclidean length (a zero column stays). Input errors are logged
	/// under "ML.MarkovChain" and give an empty result. The setters copy; a chain must not be set up while a
	/// computation on it runs.
	class MarkovChain
	{
	public:
		/// (from-state, to-state, from-step, to-step) → probability.
		using TransitionCallback = std::function<double(int, int, int, int)>;

		void setTransitionProbabilities(const Eigen::MatrixXd& a) { m_transition = a; }
		void setObservationProbabilities(const Eigen::MatrixXd& b) { m_observation = b; }
		void setInitialProbabilities(const Eigen::VectorXd& pi) { m_initial = pi; }
		/// An empty function removes the callback.
		void setTransitionProbabilitiesCallback(TransitionCallback callback) { m_callback = std::move(callback); }

		/// The N x N transition matrix from step a to step b: the callback's values (called with the source
		/// state outermost), else the stored matrix when it is N x N, else zeros.
		Eigen::MatrixXd fillTransitionProbabilities(int fromStep, int toStep) const;

		/// Forward-backward weights of every state at every step of the observations X (M x T), optionally
		/// multiplied by state probabilities S (N x T); N x T with unit columns, 0 x 0 on errors.
		Eigen::MatrixXd estimate(const Eigen::MatrixXd& observations, const Eigen::MatrixXd* stateProbabilities = nullptr) const;

		/// The most likely state per step (-1 for steps after the recursion found no way on), the mean score of
		/// the path (log of the scores in the probability domain) and the score matrix δ (N x T). Empty on errors,
		/// leaving both outputs untouched.
		std::vector<int> viterbi(const Eigen::MatrixXd& observations, const Eigen::MatrixXd* stateProbabilities = nullptr,
		                         double* meanScore = nullptr, Eigen::MatrixXd* scores = nullptr, bool normalise = false,
		                         bool logDomain = false) const;

		/// Log-domain decoding over the stored T x N emission likelihoods with the stored transitions (N x N) and
		/// initial probabilities (N); the callback is not used. Empty, after logging, when the shapes do not fit.
		std::vector<int> logViterbi(double* meanScore = nullptr) const;

	private:
		int states() const { return int(m_initial.size()); }
		/// The stored transitions when they are N x N, else zeros.
		Eigen::MatrixXd storedTransition() const;

		Eigen::MatrixXd m_transition;
		Eigen::MatrixXd m_observation;
		Eigen::VectorXd m_initial;
		TransitionCallback m_callback;
	};
} // namespace Quorvane::ML
