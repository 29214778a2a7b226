#pragma once

#include "host/core/ThreadPool.h"
#include "host/imagemath/Array.h"
#include "host/imagemath/GpuEvaluator.h"

#include <fmt/core.h>

#include <limits>
#include <memory>

namespace Quorvane
{
	namespace ImageMath
	{
		namespace internal
		{
			/// The CPU form of an expression with the sources it reads, validated against a loop shape.
			/// It points into the expression, which must stay where it is until the job is done.
			template <typename E> class CpuJob
			{
			public:
				using Form = CpuFormOf<E>;

				CpuJob(const E& e, const LoopShape& shape, int channels)
				    : m_ctx(shape)
				    , m_channels(channels)
				    , m_form(e.toCpu(m_ctx, m_channels))
				{
				}
				CpuJob(const CpuJob&) = delete;
				CpuJob& operator=(const CpuJob&) = delete;

				void assign(const StoreTarget& target, int maxThreads)
				{
					int copySource = -1;
					if constexpr (std::is_same_v<Form, LeafCpu>)
						copySource = static_cast<int>(m_form.slot);
					runAssignment(m_ctx, target, m_channels, chunkKernels<Form, KernelUse::Store>(), &m_form, maxThreads, copySource);
				}
				Eigen::VectorXd reduce(ReduceOp op, std::vector<Eigen::Vector4i>* locations)
				{
					return runReduction(m_ctx, m_channels, op, chunkKernels<Form, KernelUse::Reduce>(), &m_form, locations);
				}
				/// Stores the values only where the mask job (of this job's channels) is non-zero.
				template <typename M> void assignWhere(CpuJob<M>& mask, const StoreTarget& target, int maxThreads)
				{
					runMaskedAssignment(mask.m_ctx, chunkKernels<typename CpuJob<M>::Form, KernelUse::Evaluate>(), &mask.m_form, m_ctx, target, m_channels,
					                    chunkKernels<Form, KernelUse::Evaluate>(), &m_form, maxThreads);
				}
				double at(int x, int y, int z, int c) { return evaluateOne(m_ctx, m_channels, chunkKernels<Form, KernelUse::Evaluate>(), &m_form, x, y, z, c); }
				void scan(ValueScan& scan, int frame, int64_t unitBegin, int64_t unitEnd)
				{
					runScan(m_ctx, m_channels, chunkKernels<Form, KernelUse::Evaluate>(), &m_form, scan, frame, unitBegin, unitEnd);
				}
				int channels() const { return m_channels; }
				const std::vector<LeafSource>& sources() const { return m_ctx.sources(); }

			private:
				template <typename> friend class CpuJob;

				PrepareContext m_ctx;
				int m_channels;
				Form m_form;
			};

			/// Where an assignment into CPU memory stores, its channels and block checked against the image; returns
			/// the loop's shape (the block's, or the image's).
			LoopShape prepareStoreTarget(StoreTarget& target, MemImage& mem, bool raw, const std::vector<int>& channels,
			                             const BlockGeometry* block);

			/// An assignment into CPU memory, validated and ready to run.
			template <typename E> class PreparedAssignment
			{
			public:
				PreparedAssignment(MemImage& mem, bool raw, const std::vector<int>& channels, const BlockGeometry* block, const E& e)
				{
					const LoopShape shape = prepareStoreTarget(m_target, mem, raw, channels, block);
					m_job = std::make_unique<CpuJob<E>>(e, shape, channels.empty() ? mem.descriptor().channels : static_cast<int>(channels.size()));
				}

				void run(int maxThreads = 0) { m_job->assign(m_target, maxThreads); }
				const std::vector<LeafSource>& sources() const { return m_job->sources(); }

			private:
				StoreTarget m_target;
				std::unique_ptr<CpuJob<E>> m_job;
			};

			template <typename E> void assignToMemory(MemImage& mem, bool raw, const std::vector<int>& channels, const E& e)
			{
				PreparedAssignment<E>(mem, raw, channels, nullptr, e).run();
			}

			template <typename E>
			void assignToImage(SharedImage& img, const LeafSettings& s, DeviceStrategy strategy, const std::vector<int>& channels,
			                   const BlockGeometry* block, const E& e, MemImage* (*check)(SharedImage&))
			{
				static_assert(!E::isSetLevel, "an image-set expression is assigned to an image-set leaf");
				GlTarget target;
				target.image = &img;
				target.strategy = strategy;
				target.raw = s.raw;
				target.channels = channels;
				if (block)
				{
					target.block = true;
					target.offset = Eigen::Vector3i(block->offset[0], block->offset[1], block->offset[2]);
					target.size = Eigen::Vector3i(block->size[0], block->size[1], block->size[2]);
				}
				const GlExprAdapter<E> face(e);
				if (offerAssignGl(target, strategy, face))
					return;
				MemImage* mem = check(img);
				if (!mem)
					return;
				PreparedAssignment<E>(*mem, s.raw, channels, block, e).run();
				img.setDirtyMem();
			}

			/// One frame of a set-level assignment as the frame loop sees it: checked against its frame, given to
			/// the GPU, or prepared (a CPU job kept) and run.
			class FrameWork
			{
			public:
				explicit FrameWork(SharedImage& frame)
				    : image(&frame)
				{
				}
				virtual ~FrameWork() = default;
				virtual void validate(const ImageDescriptor& d) const = 0;
				virtual DeviceStrategy strategy() const = 0;
				virtual void assignOnImage(DeviceStrategy targetStrategy) = 0;
				virtual void prepare(MemImage& mem) = 0;
				/// What the prepared job reads.
				virtual std::vector<LeafSource> sources() const = 0;
				virtual void run(int threads) = 0;

				SharedImage* image;
			};

			/// The work of frame i of a set-level assignment, from the assignment's own context.
			using MakeFrameWork = std::unique_ptr<FrameWork> (*)(const void* context, size_t i, SharedImage& frame);

			/// The frame loop of set-level assignments: every selected frame (all when the selection is empty) gets
			/// the work that make(context, i, image) gives. Frames the GPU may take go to it at once; the others are
			/// computed as tasks of the host's thread pool, all finished before this returns. One function for every
			/// expression: only the work of a frame depends on the expression.
			void assignFrames(SharedImageSet& set, MemImage* (*check)(SharedImage&), MakeFrameWork make, const void* context);

			/// The frame work of a set-level assignment: frame i of the expression into the frame.
			template <typename FrameExpr> class AssignFrameWork final : public FrameWork
			{
			public:
				AssignFrameWork(FrameExpr e, SharedImage& frame, const LeafSettings& s, const std::vector<int>& channels,
				                MemImage* (*check)(SharedImage&))
				    : FrameWork(frame)
				    , m_expr(std::move(e))
				    , m_settings(s)
				    , m_channels(channels)
				    , m_check(check)
				{
				}

				void validate(const ImageDescriptor& d) const override
				{
					GlExprAdapter<FrameExpr>(m_expr).validate(LoopShape{d.width, d.height, d.slices},
					                                          m_channels.empty() ? d.channels : static_cast<int>(m_channels.size()));
				}
				DeviceStrategy strategy() const override { return m_expr.deviceStrategy(); }
				void assignOnImage(DeviceStrategy target) override
				{
					assignToImage(*image, m_settings, target, m_channels, nullptr, m_expr, m_check);
				}
				void prepare(MemImage& mem) override
				{
					m_job = std::make_unique<PreparedAssignment<FrameExpr>>(mem, m_settings.raw, m_channels, nullptr, m_expr);
				}
				std::vector<LeafSource> sources() const override { return m_job->sources(); }
				void run(int threads) override { m_job->run(threads); }

			private:
				FrameExpr m_expr;
				const LeafSettings& m_settings;
				const std::vector<int>& m_channels;
				MemImage* (*m_check)(SharedImage&);
				std::unique_ptr<PreparedAssignment<FrameExpr>> m_job;
			};

			/// Set-level assignment: every selected frame gets frame i of the expression.
			template <typename E>
			void assignToSet(SharedImageSet& set, const LeafSettings& s, const std::vector<int>& channels, const E& e,
			                 MemImage* (*check)(SharedImage&))
			{
				using FrameExpr = decltype(e.convertToSharedImgExpr(0));
				struct Context
				{
					const E& e;
					const LeafSettings& settings;
					const std::vector<int>& channels;
					MemImage* (*check)(SharedImage&);
				};
				const Context context{e, s, channels, check};
				assignFrames(
				    set, check,
				    [](const void* c, size_t i, SharedImage& frame) -> std::unique_ptr<FrameWork>
				    {
					    const Context& x = *static_cast<const Context*>(c);
					    return std::make_unique<AssignFrameWork<FrameExpr>>(x.e.convertToSharedImgExpr(i), frame, x.settings, x.channels,
					                                                        x.check);
				    },
				    &context);
			}

			template <typename E> Eigen::VectorXd reduceImage(const E& e, ReduceOp op, std::vector<Eigen::Vector4i>* locations)
			{
				Eigen::VectorXd result;
				const GlExprAdapter<E> face(e);
				const ImageDescriptor d = e.imgDesc();
				if (op == ReduceOp::MinMax)
				{
					// The GPU is offered the two reductions as min() and max() offer them; what it declines
					// runs on the CPU, both in one pass.
					Eigen::VectorXd lo, hi;
					const bool gpuLo = offerReduceGl(face, ReduceOp::Min, lo, nullptr);
					const bool gpuHi = offerReduceGl(face, ReduceOp::Max, hi, nullptr);
					if (!gpuLo || !gpuHi)
					{
						CpuJob<E> job(e, LoopShape{d.width, d.height, d.slices}, -1);
						if (!gpuLo && !gpuHi)
							return job.reduce(op, nullptr);
						(gpuLo ? hi : lo) = job.reduce(gpuLo ? ReduceOp::Max : ReduceOp::Min, nullptr);
					}
					result.resize(lo.size() + hi.size());
					result << lo, hi;
					return result;
				}
				if (offerReduceGl(face, op, result, locations))
					return result;
				CpuJob<E> job(e, LoopShape{d.width, d.height, d.slices}, -1);
				return job.reduce(op, locations);
			}

			template <typename E> Eigen::VectorXd reduceExpression(const E& e, ReduceOp op, std::vector<Eigen::Vector4i>* locations)
			{
				if constexpr (!E::isSetLevel)
					return reduceImage(e, op, locations);
				else
				{
					// Every frame is checked before the first is reduced (frame counts, extents, channels), so that a
					// set that does not fit fails with the library's message rather than half-way or with frames
					// of other channel counts quietly cut to the first one's.
					const int n = e.numImgs();
					int channels = -1;
					for (int i = 0; i < n; ++i)
					{
						const auto frame = e.convertToSharedImgExpr(size_t(i));
						const ImageDescriptor d = frame.imgDesc();
						const int c = GlExprAdapter<decltype(frame)>(frame).validate(LoopShape{d.width, d.height, d.slices}, -1);
						if (channels >= 0 && c != channels)
							throw std::invalid_argument(
							    fmt::format("ImageMath: frame {} of the reduction has {} channels where frame 0 has {}", i, c, channels));
						channels = c;
					}
					// Frames reduce one by one and combine in frame order; a location carries its frame.
					Eigen::VectorXd result;
					std::vector<Eigen::Vector4i> best;
					for (int i = 0; i < n; ++i)
					{
						std::vector<Eigen::Vector4i> at;
						const Eigen::VectorXd r = reduceImage(e.convertToSharedImgExpr(size_t(i)), op, locations ? &at : nullptr);
						for (auto& l : at)
							if (l[0] >= 0)
								l[3] = i;
						if (i == 0)
						{
							result = r;
							best = at;
							continue;
						}
						for (int c = 0; c < std::min<int>(int(result.size()), int(r.size())); ++c)
						{
							const ReduceOp part = reductionPart(op, c, channels);
							const bool better = (part == ReduceOp::Min && r[c] < result[c]) || (part == ReduceOp::Max && r[c] > result[c]);
							if (part == ReduceOp::Sum || part == ReduceOp::CountNonZero)
								result[c] += r[c];
							else if (better)
							{
								result[c] = r[c];
								if (locations)
									best[size_t(c)] = at[size_t(c)];
							}
						}
					}
					if (locations)
						locations->insert(locations->end(), best.begin(), best.end());
					return result;
				}
			}

			/// The pixels an expression is evaluated over, counted in 64 bits: of every frame of an image-set expression.
			template <typename E> int64_t pixelCountOf(const E& e)
			{
				const auto pixels = [](const ImageDescriptor& d) { return int64_t(d.width) * d.height * d.slices; };
				if constexpr (!E::isSetLevel)
					return pixels(e.imgDesc());
				else
				{
					int64_t n = 0;
					for (int i = 0; i < e.numImgs(); ++i)
						n += pixels(e.convertToSharedImgExpr(size_t(i)).imgDesc());
					return n;
				}
			}

			template <typename E> Eigen::VectorXd meanExpression(const E& e)
			{
				const Eigen::VectorXd sum = reduceExpression(e, ReduceOp::Sum, nullptr);
				return sum / double(pixelCountOf(e));
			}

			/// An expression streamed frame by frame into the statistics; it must outlive the source.
			template <typename E> class ExpressionScanSource final : public ScanSource
			{
			public:
				explicit ExpressionScanSource(const E& e)
				    : m_e(e)
				{
				}

				int frames() const override
				{
					if constexpr (E::isSetLevel)
						return m_e.numImgs();
					else
						return 1;
				}
				int channels() const override
				{
					return frames() > 0 ? withFrame(0, [](auto& job) { return job.channels(); }) : 0;
				}
				void run(ValueScan& scan, int frame, int64_t unitBegin, int64_t unitEnd) const override
				{
					withFrame(frame,
					          [&](auto& job)
					          {
						          job.scan(scan, frame, unitBegin, unitEnd);
						          return 0;
					          });
				}

			private:
				template <typename F> int withFrame(int frame, F&& f) const
				{
					if constexpr (E::isSetLevel)
						return onJob(m_e.convertToSharedImgExpr(size_t(frame)), f);
					else
						return onJob(m_e, f);
				}
				template <typename X, typename F> static int onJob(const X& x, F& f)
				{
					const ImageDescriptor d = x.imgDesc();
					CpuJob<X> job(x, LoopShape{d.width, d.height, d.slices}, -1);
					return f(job);
				}

				const E& m_e;
			};

			template <typename E> std::vector<Histogram> histogramExpression(const E& e, int bins, double lo, double hi)
			{
				return histogramOf(ExpressionScanSource<E>(e), bins, lo, hi);
			}
			template <typename E> Eigen::MatrixXd quantilesExpression(const E& e, const std::vector<double>& fractions)
			{
				return quantilesOf(ExpressionScanSource<E>(e), fractions);
			}
			template <typename E> Eigen::VectorXd pooledQuantilesExpression(const E& e, const std::vector<double>& fractions)
			{
				const ExpressionScanSource<E> source(e);
				const Eigen::MatrixXd q = quantilesOf(PooledChannels(source), fractions);
				return q.rows() > 0 ? Eigen::VectorXd(q.row(0).transpose())
				                    : Eigen::VectorXd::Constant(Eigen::Index(fractions.size()), std::numeric_limits<double>::quiet_NaN());
			}
			template <typename E> std::optional<ElementLocation> nthNonZeroExpression(const E& e, uint64_t k)
			{
				return nthNonZeroOf(ExpressionScanSource<E>(e), k);
			}

			template <typename E> double valueAt(const E& e, int x, int y, int z, int c)
			{
				static_assert(!E::isSetLevel, "take one frame of an image-set expression first (convertToSharedImgExpr)");
				const ImageDescriptor d = e.imgDesc();
				return CpuJob<E>(e, LoopShape{d.width, d.height, d.slices}, -1).at(x, y, z, c);
			}

			template <typename E> std::unique_ptr<SharedImage> evaluateIntoImage(const E& e, PixelType type, bool resetShiftScale)
			{
				static_assert(!E::isSetLevel, "take one frame of an image-set expression first (convertToSharedImgExpr)");
				ImageDescriptor d = e.imgDesc();
				d.pixelType = type;
				if (resetShiftScale)
				{
					d.shift = 0.0;
					d.scale = 1.0;
				}
				// The assignment writes every element: the buffer need not be cleared first.
				auto img = std::make_unique<SharedImage>(d, MemImage::Fill::Uninitialized);
				// The new image lies where the expression's first image does.
				std::vector<GlImageBinding> leaves;
				e.collectImages(leaves);
				if (!leaves.empty() && leaves.front().image)
					img->setMatrix(leaves.front().image->matrix());
				Array<SharedImage> target(*img);
				target = e;
				return img;
			}
		} // namespace internal
	}     // namespace ImageMath
} // namespace Quorvane
