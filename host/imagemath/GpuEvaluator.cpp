/*
 * Holds the process-wide GPU evaluator and offers assignments and reductions to it. An offer
 * returns false when a CPU strategy, a missing current context or the evaluator itself turns it
 * down.
 */
#include "host/imagemath/GpuEvaluator.h"

#include <mutex>

namespace Quorvane
{
	namespace ImageMath
	{
		namespace
		{
			std::mutex& evaluatorMutex()
			{
				static std::mutex m;
				return m;
			}

			// Access the slot only with evaluatorMutex held; the returned reference itself carries
			// no lock.
			std::shared_ptr<GpuEvaluator>& evaluatorSlot()
			{
				static std::shared_ptr<GpuEvaluator> slot = std::make_shared<CpuOnlyGpuEvaluator>();
				return slot;
			}
		} // namespace

		std::shared_ptr<GpuEvaluator> GpuEvaluator::current()
		{
			std::lock_guard<std::mutex> lock(evaluatorMutex());
			// The copy is made under the lock and keeps the evaluator alive for the caller even if
			// another is installed meanwhile.
			return evaluatorSlot();
		}

		std::shared_ptr<GpuEvaluator> GpuEvaluator::install(std::shared_ptr<GpuEvaluator> evaluator)
		{
			// Null installs the CPU-only evaluator, so the slot is never empty and callers
			// dereference it unchecked.
			if (!evaluator)
				evaluator = std::make_shared<CpuOnlyGpuEvaluator>();
			std::lock_guard<std::mutex> lock(evaluatorMutex());
			// After the swap the parameter holds the previous evaluator, which goes back to the
			// caller.
			std::swap(evaluator, evaluatorSlot());
			return evaluator;
		}

		bool isGlContextCurrent()
		{
			return GpuEvaluator::current()->isContextCurrent();
		}

		namespace internal
		{
			bool offerAssignGl(const GlTarget& target, DeviceStrategy targetStrategy, const GlExprInterface& expr)
			{
				if (targetStrategy == CPU || expr.deviceStrategy() == CPU)
					return false;
				auto evaluator = GpuEvaluator::current();
				return evaluator->isContextCurrent() && evaluator->assignGl(target, expr);
			}

			bool offerReduceGl(const GlExprInterface& expr, ReduceOp op, Eigen::VectorXd& result, std::vector<Eigen::Vector4i>* locations)
			{
				if (expr.deviceStrategy() == CPU)
					return false;
				auto evaluator = GpuEvaluator::current();
				return evaluator->isContextCurrent() && evaluator->reduceGl(expr, op, result, locations);
			}
		} // namespace internal
	}     // namespace ImageMath
} // namespace Quorvane
