#pragma once

#include "host/imagemath/Nodes.h"

#include <fmt/core.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace Quorvane
{
	namespace ImageMath
	{
		namespace internal
		{
			/// Where channel c of a stack comes from: channel `channel` of operand `operand`, which has `channels`.
			struct StackPart
			{
				int operand;
				int channel;
				int channels;
			};

			template <typename A> struct ChannelStackCpu
			{
				static constexpr bool channelRuns = true;
				const A* operands;
				const StackPart* parts;
				double eval(const Frame& f, size_t, size_t p, int c) const
				{
					const StackPart& q = parts[c];
					return operands[q.operand].eval(f, p * size_t(q.channels) + size_t(q.channel), p, q.channel);
				}
				void evalChannel(const Frame& f, double* __restrict out, size_t p0, size_t n, int, int c) const
				{
					const StackPart q = parts[c];
					evalChannelOf(operands[q.operand], f, out, p0, n, q.channels, q.channel);
				}
			};

			template <typename Op, typename A> struct FoldCpu
			{
				static constexpr bool channelRuns = true;
				const A* operands;
				int count;
				Op op;
				double eval(const Frame& f, size_t e, size_t p, int c) const
				{
					double acc = operands[0].eval(f, e, p, c);
					for (int k = 1; k < count; ++k)
						acc = op(acc, operands[k].eval(f, e, p, c));
					return acc;
				}
				/// Operand by operand over the run of pixels.
				void evalChannel(const Frame& f, double* __restrict out, size_t p0, size_t n, int channels, int c) const
				{
					double next[kChannelRun];
					evalChannelOf(operands[0], f, out, p0, n, channels, c);
					for (int k = 1; k < count; ++k)
					{
						evalChannelOf(operands[k], f, next, p0, n, channels, c);
#pragma omp simd
						for (size_t j = 0; j < n; ++j)
							out[j] = op(out[j], next[j]);
					}
				}
			};

			/// Counter key of the GLSL variables of folds.
			struct FoldKind
			{
			};

			template <typename E> void requireOperands(const std::vector<E>& operands, const char* what)
			{
				if (operands.empty())
					throw std::invalid_argument(fmt::format("ImageMath: {} needs at least one operand", what));
			}

			/// The operands of frame i of an image-set expression.
			template <typename E> auto frameOperands(const std::vector<E>& operands, size_t i)
			{
				std::vector<decltype(std::declval<const E&>().convertToSharedImgExpr(0))> frames;
				frames.reserve(operands.size());
				for (const E& o : operands)
					frames.push_back(o.convertToSharedImgExpr(i));
				return frames;
			}

			/// The CPU forms of a list of operands, kept alive by the context of the loop that reads them.
			template <typename E> const CpuFormOf<E>* listForms(PrepareContext& ctx, std::vector<CpuFormOf<E>>&& forms)
			{
				auto kept = std::make_shared<std::vector<CpuFormOf<E>>>(std::move(forms));
				ctx.keepAlive(kept);
				return kept->data();
			}

			/// The channels of every operand, one operand after the other: a channel combination over a number
			/// of operands known only at run time (they share one expression type).
			template <typename E> class ChannelStackTpl : public InnerNode<ChannelStackTpl<E>>
			{
			public:
				static constexpr bool isSetLevel = E::isSetLevel;

				explicit ChannelStackTpl(std::vector<E> operands)
				    : m_operands(std::move(operands))
				{
					requireOperands(m_operands, "a channel stack");
				}

				const std::vector<E>& operands() const { return m_operands; }

				ImageDescriptor imgDesc() const
				{
					std::vector<ImageDescriptor> d;
					for (const E& o : m_operands)
						d.push_back(o.imgDesc());
					return combineImageDescriptors(d, true);
				}
				/// The GPU writes at most four channels at a time.
				DeviceStrategy deviceStrategy() const
				{
					int channels = 0;
					for (const E& o : m_operands)
						channels += o.imgDesc().channels;
					return channels > 4 ? CPU : InnerNode<ChannelStackTpl>::deviceStrategy();
				}
				auto convertToSharedImgExpr(size_t i) const
				{
					auto frames = frameOperands(m_operands, i);
					return ChannelStackTpl<typename decltype(frames)::value_type>(std::move(frames));
				}
				auto toCpu(PrepareContext& ctx, int& channels) const
				{
					std::vector<CpuFormOf<E>> forms;
					auto parts = std::make_shared<std::vector<StackPart>>();
					for (size_t k = 0; k < m_operands.size(); ++k)
					{
						int ck = -1;
						forms.push_back(m_operands[k].toCpu(ctx, ck));
						ck = std::max(ck, 1);
						for (int j = 0; j < ck; ++j)
							parts->push_back({static_cast<int>(k), j, ck});
					}
					PrepareContext::matchChannels(channels, static_cast<int>(parts->size()), "a channel stack");
					ctx.keepAlive(parts);
					return ChannelStackCpu<CpuFormOf<E>>{listForms<E>(ctx, std::move(forms)), parts->data()};
				}

				template <typename F> void forEachOperand(F&& f) const
				{
					for (const E& o : m_operands)
						f(o);
				}
				std::string glText() const
				{
					std::string text = "vec4(";
					int total = 0;
					for (const E& o : m_operands)
					{
						const int n = std::min(o.imgDesc().channels, 4 - total);
						if (n <= 0)
							continue;
						text += (total ? ", (" : "(") + o.evalString(false) + ")." + firstChannelLetters(n);
						total += n;
					}
					for (; total < 4; ++total)
						text += total ? ", 0.0" : "0.0";
					return text + ")";
				}

			private:
				std::vector<E> m_operands;
			};

			/// op(...op(op(e0, e1), e2)..., en-1) per element, over a number of operands known only at run time
			/// (they share one expression type and their channel count). On the GPU the running value is a
			/// variable, so the text grows with the operands, not with their combinations.
			template <typename Op, typename E> class FoldTpl : public InnerNode<FoldTpl<Op, E>>
			{
			public:
				static constexpr bool isSetLevel = E::isSetLevel;

				explicit FoldTpl(std::vector<E> operands, const Op& op = Op())
				    : m_operands(std::move(operands))
				    , m_op(op)
				{
					requireOperands(m_operands, "a fold");
				}

				const std::vector<E>& operands() const { return m_operands; }
				const Op& op() const { return m_op; }

				ImageDescriptor imgDesc() const
				{
					std::vector<ImageDescriptor> d;
					for (const E& o : m_operands)
						d.push_back(o.imgDesc());
					return combineImageDescriptors(d, false, valuePixelType(m_operands.front(), false));
				}
				auto convertToSharedImgExpr(size_t i) const
				{
					auto frames = frameOperands(m_operands, i);
					return FoldTpl<Op, typename decltype(frames)::value_type>(std::move(frames), m_op);
				}
				auto toCpu(PrepareContext& ctx, int& channels) const
				{
					std::vector<CpuFormOf<E>> forms;
					for (const E& o : m_operands)
						forms.push_back(o.toCpu(ctx, channels));
					const int count = static_cast<int>(forms.size());
					return FoldCpu<Op, CpuFormOf<E>>{listForms<E>(ctx, std::move(forms)), count, m_op};
				}

				template <typename F> void forEachOperand(F&& f) const
				{
					for (const E& o : m_operands)
						f(o);
				}
				void tagAndAssignNames(GlNames& names, GlCounters& counters, const std::string& prefix) const
				{
					InnerNode<FoldTpl>::tagAndAssignNames(names, counters, prefix);
					m_gl.assign(this, names, counters, typeid(FoldKind), prefix, "fold");
				}
				void getVariableDefinitionList(std::string& out) const
				{
					InnerNode<FoldTpl>::getVariableDefinitionList(out);
					if (!m_gl.declares)
						return;
					const std::string& n = m_gl.name;
					out += "vec4 " + n + " = " + m_operands.front().evalString(false) + ";\n";
					for (size_t k = 1; k < m_operands.size(); ++k)
						out += n + " = " + m_op.evalString(n, m_operands[k].evalString(false)) + ";\n";
				}
				std::string glText() const { return m_gl.name; }

			private:
				std::vector<E> m_operands;
				Op m_op;
				mutable LeafGlName m_gl;
			};
		} // namespace internal

		/// The channels of every expression of the list, one expression after the other.
		template <typename E, typename = std::enable_if_t<internal::isExpr<E>>> auto stackChannels(std::vector<E> operands)
		{
			return internal::ChannelStackTpl<E>(std::move(operands));
		}

		/// Op applied from left to right over the list: op(op(e0, e1), e2) ... for every element.
		template <typename Op, typename E, typename = std::enable_if_t<internal::isExpr<E>>>
		auto fold(std::vector<E> operands, const Op& op = Op())
		{
			return internal::FoldTpl<Op, E>(std::move(operands), op);
		}

		/// The sum of the list, added from left to right.
		template <typename E, typename = std::enable_if_t<internal::isExpr<E>>> auto sumOf(std::vector<E> operands)
		{
			return fold<ImgOps::add>(std::move(operands));
		}
	} // namespace ImageMath
} // namespace Quorvane
