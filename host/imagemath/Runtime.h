#pragma once

#include "host/imagemath/Assignment.h"
#include "host/imagemath/Nodes.h"
#include "host/imagemath/Scalar.h"

#include <memory>
#include <optional>
#include <vector>

namespace Quorvane
{
	namespace ImageMath
	{
		class ExprBase;

		namespace internal
		{
			/// One node of the CPU program of a run-time expression. A node computes a whole chunk per call, so
			/// the virtual call is paid once per chunk and every loop inside vectorises.
			class RuntimeCpuNode
			{
			public:
				virtual ~RuntimeCpuNode() = default;
				/// The chunk's values (`pixels` × `channels`, channels interleaved): written to `out`, or the
				/// buffer the node reads them from, which is then returned instead.
				virtual const double* evaluate(const Frame& frame, double* out, size_t pixels, int channels) const = 0;
				/// The value of a node that is the same in every element.
				virtual std::optional<double> constant() const { return std::nullopt; }
				/// Whether the node is `operand op constant` (op a RuntimeOp), which a store can apply on the fly.
				virtual bool constantOnTheRight(const RuntimeCpuNode*&, int&, double&) const { return false; }
			};

			/// The CPU form of a run-time expression at the top of a loop: its program and a buffer of its own.
			/// It has no per-element eval: a run-time expression is composed of run-time nodes only (compiled
			/// expressions enter it through sharedPolyWrapper), and the loop calls it through the kernels below.
			struct RuntimeCpu
			{
				const RuntimeCpuNode* root = nullptr;
				size_t slot = 0;
				/// When the root is `operand op constant`, stores compute the operand and apply the last step as they
				/// store (the same operations in the same order, one pass fewer).
				const RuntimeCpuNode* operand = nullptr;
				int op = -1;
				double constant = 0.0;
			};
			/// Its loops are compiled once, in Runtime.cpp, so every use gets all of them.
			template <> ChunkKernels chunkKernels<RuntimeCpu, KernelUse::Evaluate>();
			template <> ChunkKernels chunkKernels<RuntimeCpu, KernelUse::Store>();
			template <> ChunkKernels chunkKernels<RuntimeCpu, KernelUse::Reduce>();

			/// The per-thread buffer behind a scratch slot of a chunk.
			inline double* scratchBuffer(const Frame& frame, size_t slot)
			{
				// The frame's block belongs to the calling thread; loads only see it as const.
				return const_cast<double*>(frame.scratch) + slot * frame.stride;
			}

			template <typename F> std::optional<double> constantOf(const F&)
			{
				return std::nullopt;
			}
			inline std::optional<double> constantOf(const ConstCpu& f)
			{
				return f.value;
			}
			template <typename A> std::optional<double> constantOf(const SwizzleCpu<A>& f)
			{
				return constantOf(f.a);
			}

			/// A compiled expression inside a run-time one: its own chunk loop.
			template <typename F> class CompiledCpuNode final : public RuntimeCpuNode
			{
			public:
				explicit CompiledCpuNode(const F& form)
				    : m_form(form)
				{
				}
				const double* evaluate(const Frame& frame, double* out, size_t pixels, int channels) const override
				{
					if constexpr (std::is_same_v<F, LeafCpu>)
						return scratchBuffer(frame, m_form.slot); // loaded already, in the loop's channel layout
					else
					{
						evalChunk<F>(&m_form, frame, out, pixels, channels);
						return out;
					}
				}
				std::optional<double> constant() const override { return constantOf(m_form); }

			private:
				F m_form;
			};

			/// The CPU program of an operator node: `slot` is a buffer for its right operand.
			std::unique_ptr<RuntimeCpuNode> binaryCpuNode(int op, std::unique_ptr<RuntimeCpuNode> lhs, std::unique_ptr<RuntimeCpuNode> rhs,
			                                              size_t slot);
			std::unique_ptr<RuntimeCpuNode> negationCpuNode(std::unique_ptr<RuntimeCpuNode> operand);

			/// Operators of run-time nodes, in the order of binaryCpuNode's codes.
			enum RuntimeOp : int
			{
				Add = 0,
				Subtract = 1,
				Multiply = 2,
				Divide = 3
			};
		} // namespace internal

		/// A node of an expression composed at run time (by a parser, from a user's formula), held through
		/// std::shared_ptr<ExprBase>. It is the same image math as the compiled expressions: their leaves and
		/// nodes enter through sharedPolyWrapper, the operators below combine them, and assignments, the GPU
		/// evaluator and the intensity conventions are the library's own. On the CPU each node computes a chunk
		/// of values at a time.
		class ExprBase : public std::enable_shared_from_this<ExprBase>
		{
		public:
			virtual ~ExprBase();

			/// Size, channels, spacing and intensity mapping of the value (of the focus frame for sets).
			virtual ImageDescriptor imgDesc() const = 0;
			/// Frames the expression has: the largest count of its image sets, 1 over images, 0 for constants.
			virtual int numImgs() const = 0;
			virtual DeviceStrategy deviceStrategy() const = 0;
			/// Whether it reads image sets and so is evaluated frame by frame.
			virtual bool isSetLevel() const = 0;
			/// The expression of frame i: image i of every set it reads (the only image of a one-image set).
			virtual std::shared_ptr<ExprBase> convertToSharedImgExpr(size_t i) const = 0;
			/// The CPU program of an image-level expression; `channels` as in the compiled forms.
			virtual std::unique_ptr<internal::RuntimeCpuNode> toCpuNode(internal::PrepareContext& ctx, int& channels) const = 0;
			/// The operands of an operator node.
			virtual std::vector<std::shared_ptr<ExprBase>> children() const { return {}; }

			// GLSL text, as the compiled nodes give it.
			virtual std::string evalString(bool tagNames = false) const = 0;
			virtual void tagAndAssignNames(internal::GlNames& names, internal::GlCounters& counters, const std::string& prefix) const = 0;
			virtual void getUniformDefinitionList(std::string& out) const = 0;
			virtual void getVariableDefinitionList(std::string& out) const = 0;
			virtual bool setArguments(UniformSink& sink, const std::string& prefix) const = 0;
			virtual void collectImages(std::vector<internal::GlImageBinding>& out) const = 0;

			std::shared_ptr<ExprBase> unaryMinus() const;
			/// Lowers the device strategy to at most `cap` (CPU keeps the evaluation on the CPU).
			std::shared_ptr<ExprBase> capStrategy(DeviceStrategy cap) const;

			/// Writes frame i of the expression into every selected frame i of the set, as a compiled
			/// expression assigned to an image-set leaf does.
			void eval(SharedImageSet& target, bool raw = false) const;

			/// A new image set with one image of pixel type `type` per frame of the expression, holding its
			/// values: the frame's descriptor (with shift 0 and scale 1 when `resetShiftScale`), made on the GPU
			/// when a GL context is current and the frame may be evaluated there, else in CPU memory. An
			/// expression without images gives a set without frames.
			std::unique_ptr<SharedImageSet> evaluateIntoImageSet(PixelType type, bool resetShiftScale = true) const;
			template <typename Img, typename T> std::unique_ptr<Img> evaluateIntoImage(bool resetShiftScale = true) const
			{
				static_assert(std::is_same_v<Img, SharedImageSet>, "a run-time expression is evaluated into an image set");
				return evaluateIntoImageSet(PixelTypeOf<T>::value, resetShiftScale);
			}

		protected:
			ExprBase() = default;
			ExprBase(const ExprBase&) = default;
		};

		/// A compiled expression as a run-time node.
		template <typename E> class PolyWrapper final : public ExprBase
		{
		public:
			explicit PolyWrapper(const E& e)
			    : m_e(e)
			{
			}

			const E& expression() const { return m_e; }
			ImageDescriptor imgDesc() const override { return m_e.imgDesc(); }
			int numImgs() const override { return m_e.numImgs(); }
			DeviceStrategy deviceStrategy() const override { return m_e.deviceStrategy(); }
			bool isSetLevel() const override { return E::isSetLevel; }
			std::shared_ptr<ExprBase> convertToSharedImgExpr(size_t i) const override
			{
				auto frame = m_e.convertToSharedImgExpr(i);
				return std::make_shared<PolyWrapper<decltype(frame)>>(frame);
			}
			std::unique_ptr<internal::RuntimeCpuNode> toCpuNode(internal::PrepareContext& ctx, int& channels) const override
			{
				if constexpr (E::isSetLevel)
					throw std::invalid_argument("ImageMath: an image-set expression is evaluated frame by frame");
				else
				{
					auto form = m_e.toCpu(ctx, channels);
					return std::make_unique<internal::CompiledCpuNode<decltype(form)>>(form);
				}
			}

			std::string evalString(bool tagNames = false) const override { return m_e.evalString(tagNames); }
			void tagAndAssignNames(internal::GlNames& names, internal::GlCounters& counters, const std::string& prefix) const override
			{
				m_e.tagAndAssignNames(names, counters, prefix);
			}
			void getUniformDefinitionList(std::string& out) const override { m_e.getUniformDefinitionList(out); }
			void getVariableDefinitionList(std::string& out) const override { m_e.getVariableDefinitionList(out); }
			bool setArguments(UniformSink& sink, const std::string& prefix) const override { return m_e.setArguments(sink, prefix); }
			void collectImages(std::vector<internal::GlImageBinding>& out) const override { m_e.collectImages(out); }

		private:
			E m_e;
		};

		template <typename E, typename = std::enable_if_t<internal::isExpr<E>>> std::shared_ptr<ExprBase> sharedPolyWrapper(const E& e)
		{
			return std::make_shared<PolyWrapper<E>>(e);
		}

		// Operators of run-time expressions; a null operand is std::invalid_argument.
		std::shared_ptr<ExprBase> operator+(const std::shared_ptr<ExprBase>& a, const std::shared_ptr<ExprBase>& b);
		std::shared_ptr<ExprBase> operator-(const std::shared_ptr<ExprBase>& a, const std::shared_ptr<ExprBase>& b);
		std::shared_ptr<ExprBase> operator*(const std::shared_ptr<ExprBase>& a, const std::shared_ptr<ExprBase>& b);
		std::shared_ptr<ExprBase> operator/(const std::shared_ptr<ExprBase>& a, const std::shared_ptr<ExprBase>& b);
		std::shared_ptr<ExprBase> operator-(const std::shared_ptr<ExprBase>& a);

		/// A run-time expression where the library takes a compiled one: assigned to leaves, reduced, offered
		/// to the GPU. SetLevel says whether it may read image sets (then it is assigned to image-set leaves).
		template <bool SetLevel> class RuntimeExpr : public ExprBaseTpl<RuntimeExpr<SetLevel>>
		{
		public:
			static constexpr bool isSetLevel = SetLevel;

			explicit RuntimeExpr(std::shared_ptr<const ExprBase> root)
			    : m_root(std::move(root))
			{
				if (!m_root)
					throw std::invalid_argument("ImageMath: an expression without a node");
			}

			const ExprBase& root() const { return *m_root; }
			ImageDescriptor imgDesc() const { return m_root->imgDesc(); }
			int numImgs() const { return m_root->numImgs(); }
			DeviceStrategy deviceStrategy() const { return m_root->deviceStrategy(); }
			RuntimeExpr<false> convertToSharedImgExpr(size_t i) const { return RuntimeExpr<false>(m_root->convertToSharedImgExpr(i)); }
			internal::RuntimeCpu toCpu(internal::PrepareContext& ctx, int& channels) const
			{
				if (m_root->isSetLevel())
					throw std::invalid_argument("ImageMath: an image-set expression is evaluated frame by frame");
				std::shared_ptr<const internal::RuntimeCpuNode> program = m_root->toCpuNode(ctx, channels);
				ctx.keepAlive(program);
				internal::RuntimeCpu form;
				form.root = program.get();
				form.slot = ctx.addScratch(std::max(channels, 1));
				program->constantOnTheRight(form.operand, form.op, form.constant);
				return form;
			}

			std::string evalString(bool tagNames = false) const { return m_root->evalString(tagNames); }
			void tagAndAssignNames(internal::GlNames& names, internal::GlCounters& counters, const std::string& prefix) const
			{
				m_root->tagAndAssignNames(names, counters, prefix);
			}
			void getUniformDefinitionList(std::string& out) const { m_root->getUniformDefinitionList(out); }
			void getVariableDefinitionList(std::string& out) const { m_root->getVariableDefinitionList(out); }
			bool setArguments(UniformSink& sink, const std::string& prefix) const { return m_root->setArguments(sink, prefix); }
			void collectImages(std::vector<internal::GlImageBinding>& out) const { m_root->collectImages(out); }

		private:
			std::shared_ptr<const ExprBase> m_root;
		};

		/// The expression of an image (not a set), for assignment to image leaves and reductions.
		inline RuntimeExpr<false> frameExpr(const std::shared_ptr<const ExprBase>& e)
		{
			return RuntimeExpr<false>(e);
		}
		inline RuntimeExpr<true> setExpr(const std::shared_ptr<const ExprBase>& e)
		{
			return RuntimeExpr<true>(e);
		}
	} // namespace ImageMath
} // namespace Quorvane
