#pragma once

#include "host/imagemath/GlExpr.h"
#include "host/imagemath/Types.h"

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace Quorvane
{
	class SharedImage;

	namespace ImageMath
	{
		/// Where a GPU assignment writes: an image, optionally only some of its channels or a block of it.
		struct GlTarget
		{
			SharedImage* image = nullptr;
			/// device strategy of the target leaf
			DeviceStrategy strategy = Any;
			bool raw = false;
			/// expression channel c goes to image channel channels[c]; empty: all channels in order
			std::vector<int> channels;
			bool block = false;
			Eigen::Vector3i offset = Eigen::Vector3i::Zero();
			Eigen::Vector3i size = Eigen::Vector3i::Zero();
		};

		/// The seam to a GPU backend. Assignments and reductions are offered here first; a declined offer
		/// (false) leaves everything unchanged and the CPU computes the result. A backend takes an expression of
		/// strategy Any only where its data already live on the GPU, and one of strategy GPU wherever it can.
		class GpuEvaluator
		{
		public:
			virtual ~GpuEvaluator() = default;
			/// Whether a GL context is current on the calling thread.
			virtual bool isContextCurrent() const = 0;
			virtual bool assignGl(const GlTarget& target, const GlExprInterface& expr) = 0;
			/// Fills one value per channel (and one location per channel when asked).
			virtual bool reduceGl(const GlExprInterface& expr, ReduceOp op, Eigen::VectorXd& result,
			                      std::vector<Eigen::Vector4i>* locations) = 0;

			/// The evaluator in use; the CPU-only one unless a backend installed another.
			static std::shared_ptr<GpuEvaluator> current();
			/// Installs an evaluator (null restores the CPU-only one) and returns the previous one.
			static std::shared_ptr<GpuEvaluator> install(std::shared_ptr<GpuEvaluator> evaluator);
		};

		/// The evaluator of a host without GL: it has no context and declines everything.
		class CpuOnlyGpuEvaluator final : public GpuEvaluator
		{
		public:
			bool isContextCurrent() const override { return false; }
			bool assignGl(const GlTarget&, const GlExprInterface&) override { return false; }
			bool reduceGl(const GlExprInterface&, ReduceOp, Eigen::VectorXd&, std::vector<Eigen::Vector4i>*) override { return false; }
		};

		/// Whether the installed evaluator has a current GL context (never in the CPU-only host).
		bool isGlContextCurrent();

		namespace internal
		{
			/// Offers an assignment: only with a current context and when neither the target leaf nor the
			/// expression is restricted to the CPU.
			bool offerAssignGl(const GlTarget& target, DeviceStrategy targetStrategy, const GlExprInterface& expr);
			bool offerReduceGl(const GlExprInterface& expr, ReduceOp op, Eigen::VectorXd& result, std::vector<Eigen::Vector4i>* locations);
		} // namespace internal
	}     // namespace ImageMath
} // namespace Quorvane
