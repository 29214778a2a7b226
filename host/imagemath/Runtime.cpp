/*
 * Builds and evaluates expressions whose shape is known at run time. The operators create a tree
 * of shared nodes that answer questions of shape, device strategy and GLSL text by asking their
 * operands. For the CPU, toCpuNode turns that tree into RuntimeCpuNode objects, folding constants
 * on the way, and these compute one chunk of doubles at a time. An evaluate call gets a buffer it
 * may use and returns where the values really are, so callers must read the returned pointer. The
 * root functions connect such a tree to the library's store and reduce loops, and a scratch slot
 * per operator keeps operands from overwriting one another.
 */
#include "host/imagemath/Runtime.h"

#include "host/imaging/GpuImage.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace Quorvane
{
	namespace ImageMath
	{
		namespace internal
		{
			namespace
			{
				/// A chunk already computed, read as a CPU form so that the library's loops store and reduce it.
				struct BufferCpu
				{
					// Borrowed from the chunk just evaluated, so the form is valid until that
					// buffer is reused. The index e counts elements, with channels interleaved.
					const double* values;
					double eval(const Frame&, size_t e, size_t, int) const { return values[e]; }
				};

				/// A computed chunk with one more step: `values op constant`.
				template <typename Op> struct ConstantStepCpu
				{
					// Operand values before the last step; applying the constant inside the store
					// loop saves a separate pass over the chunk.
					const double* values;
					double constant;
					double eval(const Frame&, size_t e, size_t, int) const { return Op()(values[e], constant); }
				};

				// Maps an operator type to its run-time code, the reverse of the switch in
				// binaryCpuNode. A type that is not add, minus or mult is reported as Divide, so a
				// new operator needs a branch of its own.
				template <typename Op> constexpr int runtimeOpCode()
				{
					if constexpr (std::is_same_v<Op, ImgOps::add>)
						return Add;
					else if constexpr (std::is_same_v<Op, ImgOps::minus>)
						return Subtract;
					else if constexpr (std::is_same_v<Op, ImgOps::mult>)
						return Multiply;
					else
						return Divide;
				}

				// The element loops of operator nodes over whole chunks. The operand shapes are fixed when the
				// program is built, so each loop is a plain vectorised pass.
				template <typename Op> QV_IMAGEMATH_CLONES void applyUnary(const double* a, double* out, size_t n)
				{
					// Here and in the loops below, an input may be the same buffer as out: element
					// i is read before it is written and no other element depends on it.
					const Op op;
#pragma omp simd
					for (size_t i = 0; i < n; ++i)
						out[i] = op(a[i]);
				}
				template <typename Op> QV_IMAGEMATH_CLONES void applyBoth(const double* a, const double* b, double* out, size_t n)
				{
					const Op op;
#pragma omp simd
					for (size_t i = 0; i < n; ++i)
						out[i] = op(a[i], b[i]);
				}
				template <typename Op> QV_IMAGEMATH_CLONES void applyLeftConstant(double a, const double* b, double* out, size_t n)
				{
					// The constant stays on the left, which matters for subtraction and division:
					// 3 - x is not x - 3.
					const Op op;
#pragma omp simd
					for (size_t i = 0; i < n; ++i)
						out[i] = op(a, b[i]);
				}
				template <typename Op> QV_IMAGEMATH_CLONES void applyRightConstant(const double* a, double b, double* out, size_t n)
				{
					const Op op;
#pragma omp simd
					for (size_t i = 0; i < n; ++i)
						out[i] = op(a[i], b);
				}

				/// out = op(step(a, k), b): a left operand's last step with a constant, applied on the fly.
				template <typename Op, typename Step>
				QV_IMAGEMATH_CLONES void applySteppedBoth(const double* a, double k, const double* b, double* out, size_t n)
				{
					// With step = mult, k = 2 and op = add, an element a = 5 and b = 1 gives 5 * 2
					// + 1 = 11 without storing the intermediate 10.
					const Op op;
					const Step step;
#pragma omp simd
					for (size_t i = 0; i < n; ++i)
						out[i] = op(step(a[i], k), b[i]);
				}

				using SteppedFn = void (*)(const double*, double, const double*, double*, size_t);
				// Turns the run-time step code into a function pointer once, while the node is
				// built, so the element loop has no branch on it. Codes other than the first three
				// select division.
				template <typename Op> SteppedFn steppedFor(int step)
				{
					switch (step)
					{
					case Add:
						return &applySteppedBoth<Op, ImgOps::add>;
					case Subtract:
						return &applySteppedBoth<Op, ImgOps::minus>;
					case Multiply:
						return &applySteppedBoth<Op, ImgOps::mult>;
					default:
						return &applySteppedBoth<Op, ImgOps::divide>;
					}
				}

				/// A node of two operands, with a buffer of its own for the right one.
				class OperatorCpuNode : public RuntimeCpuNode
				{
				protected:
					OperatorCpuNode(std::unique_ptr<RuntimeCpuNode> lhs, std::unique_ptr<RuntimeCpuNode> rhs, size_t slot)
					    : m_lhs(std::move(lhs))
					    , m_rhs(std::move(rhs))
					    , m_slot(slot)
					{
					}
					std::unique_ptr<RuntimeCpuNode> m_lhs;
					std::unique_ptr<RuntimeCpuNode> m_rhs;
					// Scratch slot for the right operand, separate for each operator. In a - (b -
					// c), a lies in out while the inner node computes b into the outer slot and c
					// into its own; with a shared slot c would overwrite b.
					size_t m_slot;
				};

				/// op(x step k, y) in one pass; keeps the node of `x step k`, which owns x.
				template <typename Op> class SteppedBinaryCpuNode final : public OperatorCpuNode
				{
				public:
					SteppedBinaryCpuNode(std::unique_ptr<RuntimeCpuNode> lhs, std::unique_ptr<RuntimeCpuNode> rhs, size_t slot)
					    : OperatorCpuNode(std::move(lhs), std::move(rhs), slot)
					{
						// The base class has already taken both operands, so the query goes to
						// m_lhs and not to the moved-from parameter. makeBinary has checked that
						// the query succeeds, and m_operand then points into the tree that m_lhs
						// owns.
						int step = -1;
						m_lhs->constantOnTheRight(m_operand, step, m_constant);
						m_apply = steppedFor<Op>(step);
					}
					const double* evaluate(const Frame& frame, double* out, size_t pixels, int channels) const override
					{
						// Goes straight to x and bypasses the node of `x step k`, whose step
						// m_apply performs.
						const double* a = m_operand->evaluate(frame, out, pixels, channels);
						const double* b = m_rhs->evaluate(frame, scratchBuffer(frame, m_slot), pixels, channels);
						// A channel count of 0 is treated as 1, so an expression without a channel
						// count still has one value per pixel.
						m_apply(a, m_constant, b, out, pixels * size_t(std::max(channels, 1)));
						return out;
					}

				private:
					const RuntimeCpuNode* m_operand = nullptr;
					double m_constant = 0.0;
					SteppedFn m_apply = nullptr;
				};

				class ConstantCpuNode final : public RuntimeCpuNode
				{
				public:
					explicit ConstantCpuNode(double value)
					    : m_value(value)
					{
					}
					const double* evaluate(const Frame&, double* out, size_t pixels, int channels) const override
					{
						// Reached when the constant is needed as a buffer, for instance as the
						// whole expression; operator nodes read constant() instead.
						std::fill(out, out + pixels * size_t(std::max(channels, 1)), m_value);
						return out;
					}
					std::optional<double> constant() const override { return m_value; }

				private:
					double m_value;
				};

				template <typename Op> class BinaryCpuNode final : public OperatorCpuNode
				{
				public:
					// The constants are read from the base's members, because lhs and rhs have
					// been moved from by then.
					BinaryCpuNode(std::unique_ptr<RuntimeCpuNode> lhs, std::unique_ptr<RuntimeCpuNode> rhs, size_t slot)
					    : OperatorCpuNode(std::move(lhs), std::move(rhs), slot)
					    , m_left(m_lhs->constant())
					    , m_right(m_rhs->constant())
					{
					}
					bool constantOnTheRight(const RuntimeCpuNode*& operand, int& op, double& constant) const override
					{
						// A step has the form `values op constant`, so x - 3 qualifies and 3 - x
						// does not.
						if (!m_right)
							return false;
						operand = m_lhs.get();
						op = runtimeOpCode<Op>();
						constant = *m_right;
						return true;
					}
					const double* evaluate(const Frame& frame, double* out, size_t pixels, int channels) const override
					{
						// With one constant operand the other can be computed into out, and no
						// scratch buffer is touched. Two constants do not arrive here from
						// makeBinary, which folds them first.
						const size_t n = pixels * size_t(std::max(channels, 1));
						if (m_right)
							applyRightConstant<Op>(m_lhs->evaluate(frame, out, pixels, channels), *m_right, out, n);
						else if (m_left)
							applyLeftConstant<Op>(*m_left, m_rhs->evaluate(frame, out, pixels, channels), out, n);
						else
						{
							// The left operand may be computed into `out`; the right one goes to this node's buffer.
							const double* a = m_lhs->evaluate(frame, out, pixels, channels);
							const double* b = m_rhs->evaluate(frame, scratchBuffer(frame, m_slot), pixels, channels);
							applyBoth<Op>(a, b, out, n);
						}
						return out;
					}

				private:
					std::optional<double> m_left;
					std::optional<double> m_right;
				};

				class NegationCpuNode final : public RuntimeCpuNode
				{
				public:
					explicit NegationCpuNode(std::unique_ptr<RuntimeCpuNode> operand)
					    : m_operand(std::move(operand))
					{
					}
					const double* evaluate(const Frame& frame, double* out, size_t pixels, int channels) const override
					{
						// The operand may return memory of its own instead of out; the result is
						// written to out either way.
						applyUnary<ImgOps::unaryMinus>(m_operand->evaluate(frame, out, pixels, channels), out,
						                               pixels * size_t(std::max(channels, 1)));
						return out;
					}

				private:
					std::unique_ptr<RuntimeCpuNode> m_operand;
				};

				template <typename Op>
				std::unique_ptr<RuntimeCpuNode> makeBinary(std::unique_ptr<RuntimeCpuNode> lhs, std::unique_ptr<RuntimeCpuNode> rhs,
				                                           size_t slot)
				{
					// Read before either operand is moved into a new node. Two constants collapse
					// at once, so 6 / 4 becomes a single node holding 1.5.
					const std::optional<double> a = lhs->constant(), b = rhs->constant();
					if (a && b)
						return std::make_unique<ConstantCpuNode>(Op()(*a, *b));
					// x · 1, 1 · x and x / 1 are x exactly, whatever x is: the product of a group is skipped.
					constexpr bool isProduct = std::is_same_v<Op, ImgOps::mult>;
					constexpr bool isQuotient = std::is_same_v<Op, ImgOps::divide>;
					// The identity is dropped together with its node. Adding 0 is not skipped in
					// the same way: -0.0 + 0.0 is +0.0, so that sum can change its operand.
					if ((isProduct || isQuotient) && b && *b == 1.0)
						return lhs;
					if (isProduct && a && *a == 1.0)
						return rhs;
					const RuntimeCpuNode* operand = nullptr;
					int step = -1;
					double k = 0.0;
					// (x * 2) + y takes this path and runs in one pass. (x * 2) + 3 does not,
					// since its right side is constant: it becomes a BinaryCpuNode, which can
					// offer the + 3 as a step to its own parent.
					if (!a && !b && lhs->constantOnTheRight(operand, step, k))
						return std::make_unique<SteppedBinaryCpuNode<Op>>(std::move(lhs), std::move(rhs), slot);
					return std::make_unique<BinaryCpuNode<Op>>(std::move(lhs), std::move(rhs), slot);
				}

				// The result may lie in the root's scratch slot or in memory of a node, and is
				// meant for use within the same chunk.
				const double* evaluateRoot(const void* form, const Frame& frame, size_t pixels, int channels)
				{
					const auto& r = *static_cast<const RuntimeCpu*>(form);
					return r.root->evaluate(frame, scratchBuffer(frame, r.slot), pixels, channels);
				}

				void evalRoot(const void* form, const Frame& frame, double* out, size_t pixels, int channels)
				{
					const auto& r = *static_cast<const RuntimeCpu*>(form);
					const double* values = r.root->evaluate(frame, out, pixels, channels);
					// A root that returns its own memory has not written to out, so the values are
					// copied; an operator node returns out and skips this.
					if (values != out)
						std::memcpy(out, values, pixels * size_t(std::max(channels, 1)) * sizeof(double));
				}

				template <typename Op, typename T>
				void storeStep(const double* values, double constant, const Frame& frame, T* out, size_t pixels, int channels, double shift,
				               double scale)
				{
					const ConstantStepCpu<Op> step{values, constant};
					storeChunk<ConstantStepCpu<Op>, T>(&step, frame, out, pixels, channels, shift, scale);
				}

				template <typename T>
				void storeRoot(const void* form, const Frame& frame, T* out, size_t pixels, int channels, double shift, double scale)
				{
					const auto& r = *static_cast<const RuntimeCpu*>(form);
					// Without a separated last step, the whole tree is evaluated and the buffer
					// stored as it is.
					if (!r.operand)
					{
						const BufferCpu values{evaluateRoot(form, frame, pixels, channels)};
						storeChunk<BufferCpu, T>(&values, frame, out, pixels, channels, shift, scale);
						return;
					}
					// The root itself is not evaluated here: its operand is, and the final
					// constant step runs in the same loop that applies shift and scale and
					// converts to T.
					const double* values = r.operand->evaluate(frame, scratchBuffer(frame, r.slot), pixels, channels);
					switch (r.op)
					{
					case Add:
						return storeStep<ImgOps::add>(values, r.constant, frame, out, pixels, channels, shift, scale);
					case Subtract:
						return storeStep<ImgOps::minus>(values, r.constant, frame, out, pixels, channels, shift, scale);
					case Multiply:
						return storeStep<ImgOps::mult>(values, r.constant, frame, out, pixels, channels, shift, scale);
					default:
						return storeStep<ImgOps::divide>(values, r.constant, frame, out, pixels, channels, shift, scale);
					}
				}

				void reduceRoot(const void* form, const Frame& frame, size_t pixels, ReduceOp op, double* acc)
				{
					// Evaluated with one channel, so the buffer holds exactly `pixels` values for
					// the reduction.
					const BufferCpu values{evaluateRoot(form, frame, pixels, 1)};
					reduceChunkEntry<BufferCpu>(&values, frame, pixels, op, acc);
				}

				// One table serves evaluating, storing and reducing, because the shape of the
				// expression lives in the nodes and not in a template type. The specialisations
				// below return it for each use.
				ChunkKernels rootKernels()
				{
					ChunkKernels k;
					k.eval = &evalRoot;
					k.storeFloat = &storeRoot<float>;
					k.storeDouble = &storeRoot<double>;
					k.reduce = &reduceRoot;
					return k;
				}
			} // namespace

			template <> ChunkKernels chunkKernels<RuntimeCpu, KernelUse::Evaluate>()
			{
				return rootKernels();
			}
			template <> ChunkKernels chunkKernels<RuntimeCpu, KernelUse::Store>()
			{
				return rootKernels();
			}
			template <> ChunkKernels chunkKernels<RuntimeCpu, KernelUse::Reduce>()
			{
				return rootKernels();
			}

			std::unique_ptr<RuntimeCpuNode> binaryCpuNode(int op, std::unique_ptr<RuntimeCpuNode> lhs, std::unique_ptr<RuntimeCpuNode> rhs,
			                                              size_t slot)
			{
				// Goes back from the code to an operator type; after this the operator is part of
				// the node's type and the loops no longer test it.
				switch (op)
				{
				case Add:
					return makeBinary<ImgOps::add>(std::move(lhs), std::move(rhs), slot);
				case Subtract:
					return makeBinary<ImgOps::minus>(std::move(lhs), std::move(rhs), slot);
				case Multiply:
					return makeBinary<ImgOps::mult>(std::move(lhs), std::move(rhs), slot);
				case Divide:
					return makeBinary<ImgOps::divide>(std::move(lhs), std::move(rhs), slot);
				default:
					throw std::invalid_argument("ImageMath: unknown operator of a run-time expression");
				}
			}

			std::unique_ptr<RuntimeCpuNode> negationCpuNode(std::unique_ptr<RuntimeCpuNode> operand)
			{
				// A negated constant stays a constant, so -(2) * x still reaches the constant
				// paths of makeBinary.
				if (const std::optional<double> v = operand->constant())
					return std::make_unique<ConstantCpuNode>(-*v);
				return std::make_unique<NegationCpuNode>(std::move(operand));
			}
		} // namespace internal

		namespace
		{
			/// Shared behaviour of the operator nodes: shape, strategy and GLSL members over the operands.
			class RuntimeInner : public ExprBase
			{
			public:
				explicit RuntimeInner(std::vector<std::shared_ptr<ExprBase>> operands)
				    : m_operands(std::move(operands))
				{
					// Checked once here so that the other members can dereference operands freely.
					// Missing operands of the binary operators are caught here as well.
					for (const auto& o : m_operands)
						if (!o)
							throw std::invalid_argument("ImageMath: an operand of a run-time expression is missing");
				}

				int numImgs() const override
				{
					// The longest operand decides: one of 1 frame and one of 5 give 5.
					int n = 0;
					for (const auto& o : m_operands)
						n = std::max(n, o->numImgs());
					return n;
				}
				DeviceStrategy deviceStrategy() const override
				{
					// The lowest enum value wins, so one operand restricted to a device restricts
					// the whole tree. This relies on Any being the largest value.
					int s = Any;
					for (const auto& o : m_operands)
						s = std::min(s, int(o->deviceStrategy()));
					return DeviceStrategy(s);
				}
				bool isSetLevel() const override
				{
					return std::any_of(m_operands.begin(), m_operands.end(), [](const auto& o) { return o->isSetLevel(); });
				}
				std::vector<std::shared_ptr<ExprBase>> children() const override { return m_operands; }

				std::string evalString(bool tagNames = false) const override
				{
					// Names are assigned from the node on which the caller asks for them. Operands
					// are then printed with tagNames false, so that they keep those names instead
					// of starting over.
					if (tagNames)
						internal::tagAndAssignNamesHelper(*this, "");
					return glText();
				}
				// A run-time tree may hold one node in several places. Its leaves are visited once each, so that a
				// shared leaf is named, declared and bound once; the text names it wherever it stands.
				void tagAndAssignNames(internal::GlNames& names, internal::GlCounters& counters, const std::string& prefix) const override
				{
					forEachLeaf([&](const ExprBase& leaf) { leaf.tagAndAssignNames(names, counters, prefix); });
				}
				void getUniformDefinitionList(std::string& out) const override
				{
					forEachLeaf([&](const ExprBase& leaf) { leaf.getUniformDefinitionList(out); });
				}
				void getVariableDefinitionList(std::string& out) const override
				{
					forEachLeaf([&](const ExprBase& leaf) { leaf.getVariableDefinitionList(out); });
				}
				bool setArguments(UniformSink& sink, const std::string& prefix) const override
				{
					bool any = false;
					// The leaf is called before `any` is looked at; the other order would stop
					// setting arguments after the first success.
					forEachLeaf([&](const ExprBase& leaf) { any = leaf.setArguments(sink, prefix) || any; });
					return any;
				}
				void collectImages(std::vector<internal::GlImageBinding>& out) const override
				{
					forEachLeaf([&](const ExprBase& leaf) { leaf.collectImages(out); });
				}

			protected:
				virtual std::string glText() const = 0;
				const ExprBase& operand(size_t k) const { return *m_operands[k]; }

				/// The pixel type of an arithmetic node's value (as valuePixelType gives it), from the operand's
				/// descriptor already at hand: asking for it anew at every level would cost twice per level of a deep tree.
				static PixelType valueType(const ExprBase& operand, const ImageDescriptor& d)
				{
					// An operand without images, such as a plain number, has no pixel type worth
					// keeping and counts as Double.
					return operand.numImgs() > 0 ? d.pixelType : PixelType::Double;
				}

				/// Every distinct leaf below this node (nodes without operands), first occurrence first.
				template <typename F> void forEachLeaf(F&& f) const
				{
					// Inner nodes are recorded as well as leaves. Without that, a tree made by
					// repeating x = x + x thirty times would be walked about 2^30 times instead of
					// thirty.
					std::unordered_set<const ExprBase*> seen;
					std::vector<const ExprBase*> stack;
					// Operands are pushed in reverse so that the leftmost is popped first: (a + b)
					// * a visits a, then b. The explicit stack keeps deep trees from exhausting
					// the call stack during this walk.
					for (auto it = m_operands.rbegin(); it != m_operands.rend(); ++it)
						stack.push_back(it->get());
					while (!stack.empty())
					{
						const ExprBase* node = stack.back();
						stack.pop_back();
						if (!seen.insert(node).second)
							continue;
						// This copy ends with the iteration; the raw pointers pushed from it stay
						// valid because the nodes keep their operands in m_operands.
						const std::vector<std::shared_ptr<ExprBase>> operands = node->children();
						if (operands.empty())
							f(*node);
						for (auto it = operands.rbegin(); it != operands.rend(); ++it)
							stack.push_back(it->get());
					}
				}

			private:
				std::vector<std::shared_ptr<ExprBase>> m_operands;
			};

			template <typename Op> class RuntimeBinary final : public RuntimeInner
			{
			public:
				RuntimeBinary(std::shared_ptr<ExprBase> lhs, std::shared_ptr<ExprBase> rhs)
				    : RuntimeInner({std::move(lhs), std::move(rhs)})
				{
				}

				ImageDescriptor imgDesc() const override
				{
					const ImageDescriptor lhs = operand(0).imgDesc();
					return internal::combineImageDescriptors({lhs, operand(1).imgDesc()}, false, valueType(operand(0), lhs));
				}
				std::shared_ptr<ExprBase> convertToSharedImgExpr(size_t i) const override
				{
					// Builds a new tree for frame i and leaves this one as it is. An operator node
					// that stood in two places becomes two nodes.
					return std::make_shared<RuntimeBinary>(operand(0).convertToSharedImgExpr(i), operand(1).convertToSharedImgExpr(i));
				}
				std::unique_ptr<internal::RuntimeCpuNode> toCpuNode(internal::PrepareContext& ctx, int& channels) const override
				{
					// Separate statements fix the order: both operands share the channels
					// reference, and the left one may set it before the right one sees it. The
					// scratch buffer comes last because its size depends on the settled count.
					auto lhs = operand(0).toCpuNode(ctx, channels);
					auto rhs = operand(1).toCpuNode(ctx, channels);
					const size_t slot = ctx.addScratch(std::max(channels, 1));
					return internal::binaryCpuNode(internal::runtimeOpCode<Op>(), std::move(lhs), std::move(rhs), slot);
				}

			protected:
				std::string glText() const override { return Op().evalString(operand(0).evalString(false), operand(1).evalString(false)); }
			};

			class RuntimeNegation final : public RuntimeInner
			{
			public:
				explicit RuntimeNegation(std::shared_ptr<ExprBase> operand)
				    : RuntimeInner({std::move(operand)})
				{
				}

				ImageDescriptor imgDesc() const override
				{
					ImageDescriptor d = operand(0).imgDesc();
					// The geometry, shift and scale of the operand are kept; just the pixel type
					// is adjusted.
					d.pixelType = valueType(operand(0), d);
					return d;
				}
				std::shared_ptr<ExprBase> convertToSharedImgExpr(size_t i) const override
				{
					return std::make_shared<RuntimeNegation>(operand(0).convertToSharedImgExpr(i));
				}
				std::unique_ptr<internal::RuntimeCpuNode> toCpuNode(internal::PrepareContext& ctx, int& channels) const override
				{
					return internal::negationCpuNode(operand(0).toCpuNode(ctx, channels));
				}

			protected:
				std::string glText() const override { return ImgOps::unaryMinus().evalString(operand(0).evalString(false)); }
			};

			// Passes values, shape and text of its operand through unchanged and lowers the device
			// strategy alone. On the CPU it leaves no node behind.
			class RuntimeStrategyCap final : public RuntimeInner
			{
			public:
				RuntimeStrategyCap(std::shared_ptr<ExprBase> operand, DeviceStrategy cap)
				    : RuntimeInner({std::move(operand)})
				    , m_cap(cap)
				{
				}

				ImageDescriptor imgDesc() const override { return operand(0).imgDesc(); }
				// Taking the minimum means that a cap can restrict the operand further but not
				// lift a restriction it already has.
				DeviceStrategy deviceStrategy() const override { return std::min(RuntimeInner::deviceStrategy(), m_cap); }
				std::shared_ptr<ExprBase> convertToSharedImgExpr(size_t i) const override
				{
					// The cap is put on again for the single frame, which would otherwise fall
					// back to the operand's own strategy.
					return std::make_shared<RuntimeStrategyCap>(operand(0).convertToSharedImgExpr(i), m_cap);
				}
				std::unique_ptr<internal::RuntimeCpuNode> toCpuNode(internal::PrepareContext& ctx, int& channels) const override
				{
					return operand(0).toCpuNode(ctx, channels);
				}

			protected:
				std::string glText() const override { return operand(0).evalString(false); }

			private:
				DeviceStrategy m_cap;
			};

			template <typename Op> std::shared_ptr<ExprBase> binary(const std::shared_ptr<ExprBase>& a, const std::shared_ptr<ExprBase>& b)
			{
				return std::make_shared<RuntimeBinary<Op>>(a, b);
			}
		} // namespace

		ExprBase::~ExprBase() = default;

		std::shared_ptr<ExprBase> ExprBase::unaryMinus() const
		{
			// shared_from_this needs this node to be owned by a shared_ptr already, and throws
			// std::bad_weak_ptr otherwise. The cast drops const because operands are stored as
			// pointers to non-const nodes.
			return std::make_shared<RuntimeNegation>(std::const_pointer_cast<ExprBase>(shared_from_this()));
		}

		std::shared_ptr<ExprBase> ExprBase::capStrategy(DeviceStrategy cap) const
		{
			return std::make_shared<RuntimeStrategyCap>(std::const_pointer_cast<ExprBase>(shared_from_this()), cap);
		}

		void ExprBase::eval(SharedImageSet& target, bool raw) const
		{
			// The target is wrapped as an assignable leaf, and the assignment on the next line
			// does the work.
			Array<SharedImageSet> leaf(target, raw);
			leaf = setExpr(shared_from_this());
		}

		std::unique_ptr<SharedImageSet> ExprBase::evaluateIntoImageSet(PixelType type, bool resetShiftScale) const
		{
			auto set = std::make_unique<SharedImageSet>();
			// Zero frames give an empty set, and the evaluation at the end is skipped.
			const int frames = numImgs();
			for (int i = 0; i < frames; ++i)
			{
				// The per-frame expression serves to find the descriptor and the device; the
				// pixels are computed later by one eval over the whole set.
				const std::shared_ptr<ExprBase> frame = convertToSharedImgExpr(size_t(i));
				ImageDescriptor d = frame->imgDesc();
				d.pixelType = type;
				// Otherwise the target keeps the shift and scale of the expression's descriptor,
				// whatever the new pixel type is.
				if (resetShiftScale)
				{
					d.shift = 0.0;
					d.scale = 1.0;
				}
				// Made where the assignment will run, so that neither side needs a transfer.
				const bool onGpu =
				    frame->deviceStrategy() != CPU && internal::leafStrategy(d) != CPU && isGlContextCurrent() && GpuImage::hasFactory();
				set->add(onGpu ? std::make_shared<SharedImage>(GpuImage::create(d)) : std::make_shared<SharedImage>(d));
			}
			// The set must hold all its target images before this call, which writes into them.
			if (frames > 0)
				eval(*set);
			return set;
		}

		std::shared_ptr<ExprBase> operator+(const std::shared_ptr<ExprBase>& a, const std::shared_ptr<ExprBase>& b)
		{
			return binary<ImgOps::add>(a, b);
		}
		std::shared_ptr<ExprBase> operator-(const std::shared_ptr<ExprBase>& a, const std::shared_ptr<ExprBase>& b)
		{
			return binary<ImgOps::minus>(a, b);
		}
		std::shared_ptr<ExprBase> operator*(const std::shared_ptr<ExprBase>& a, const std::shared_ptr<ExprBase>& b)
		{
			return binary<ImgOps::mult>(a, b);
		}
		std::shared_ptr<ExprBase> operator/(const std::shared_ptr<ExprBase>& a, const std::shared_ptr<ExprBase>& b)
		{
			return binary<ImgOps::divide>(a, b);
		}
		std::shared_ptr<ExprBase> operator-(const std::shared_ptr<ExprBase>& a)
		{
			// Needed here because the call below goes through the pointer before any node
			// constructor could check it.
			if (!a)
				throw std::invalid_argument("ImageMath: an operand of a run-time expression is missing");
			return a->unaryMinus();
		}
	} // namespace ImageMath
} // namespace Quorvane
