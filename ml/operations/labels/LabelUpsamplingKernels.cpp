#include "ml/operations/labels/LabelUpsamplingKernels.h"

#include "host/core/CpuDispatch.h"
#include "host/imagemath/ImageMath.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <utility>
#include <vector>

namespace Quorvane::ML::LabelUpsampling
{
	using ImageMath::Array;
	using ImageMath::DeviceStrategy;

	namespace
	{
		using Image = Array<const SharedImage>;
		using Images = Array<const SharedImageSet>;

		/// Where a mask marks a voxel whose score beats the best so far and is positive.
		auto updateCondition(const SharedImageSet& masks, const SharedImageSet& scores, const SharedImageSet& best)
		{
			const Images p(scores);
			return (Images(masks).cast<bool>() && (p > Images(best))) && (p > 0);
		}
	} // namespace

	namespace
	{
		// Fast paths on the CPU for 8-bit label maps and masks that store their intensities as they are: the
		// kernels' expressions read every operand as doubles, which costs many times the bytes' traffic. Each
		// path stores what the expression stores; anything else goes to the expression, which also refuses what
		// does not fit.

		/// Whether an image keeps its intensities as stored values of `type` (no shift, no scale).
		bool storedAsIs(const ImageDescriptor& d, PixelType type)
		{
			return d.pixelType == type && d.storesValues();
		}

		/// Whether an operand stored as it is in `type` has the target's extents and channels.
		bool fitsAsStored(const ImageDescriptor& d, PixelType type, const ImageDescriptor& target)
		{
			return storedAsIs(d, type) && d.dimensions() == target.dimensions() && d.channels == target.channels;
		}

		/// A label as a byte stores it: saturated, by the store rule.
		uint8_t labelByte(int label)
		{
			return uint8_t(std::clamp(label, 0, 255));
		}

		/// Runs body(begin, end) over the elements [0, n) in blocks, on all threads when there are enough.
		template <typename Body> void overElements(size_t n, const Body& body)
		{
			constexpr size_t kBlock = size_t(1) << 15;
			const int64_t blocks = int64_t((n + kBlock - 1) / kBlock);
#pragma omp parallel for schedule(static) if (n >= (size_t(1) << 17))
			for (int64_t b = 0; b < blocks; ++b)
				body(size_t(b) * kBlock, std::min(n, size_t(b + 1) * kBlock));
		}

		/// An operand set of a set kernel's fast path and the pixel type its frames must store as they are.
		struct Operand
		{
			const SharedImageSet& set;
			PixelType type;
		};

		/// The memory of a target frame and of each operand's frame that serves it.
		template <size_t N> struct FrameMemory
		{
			SharedImage* image;
			void* target;
			std::array<const void*, N> operands;
			size_t elements;
		};

		/// The frames of a set kernel's fast path: every frame of the target (none deselected) and each operand's
		/// frame that serves it (its own index, or the only frame) stored as they are in their types, with the
		/// target frame's extents and channels, and no operand frame being another target frame. Empty when
		/// anything differs.
		template <size_t N>
		std::vector<FrameMemory<N>> framesAsStored(SharedImageSet& target, PixelType type, const std::array<Operand, N>& operands)
		{
			const int n = target.size();
			if (n == 0 || !target.selection().isEmpty())
				return {};
			const auto serving = [](const SharedImageSet& set, int i) -> const SharedImage*
			{ return set.size() == 1 ? set.get(0) : (i < set.size() ? set.get(i) : nullptr); };
			std::vector<const MemImage*> written;
			for (int i = 0; i < n; ++i)
			{
				const ImageDescriptor& d = target.get(i)->descriptor();
				if (!storedAsIs(d, type))
					return {};
				for (const Operand& o : operands)
				{
					const SharedImage* f = serving(o.set, i);
					if (!f || !fitsAsStored(f->descriptor(), o.type, d))
						return {};
				}
				written.push_back(std::as_const(*target.get(i)).mem());
			}
			for (int i = 0; i < n; ++i)
				for (const Operand& o : operands)
					for (int j = 0; j < n; ++j)
						if (j != i && serving(o.set, i)->mem() == written[size_t(j)])
							return {};
			std::vector<FrameMemory<N>> frames;
			for (int i = 0; i < n; ++i)
			{
				SharedImage* img = target.get(i);
				FrameMemory<N> f{img, img->mem()->data(), {}, size_t(img->mem()->numberOfElements())};
				for (size_t k = 0; k < N; ++k)
					f.operands[k] = serving(operands[k].set, i)->mem()->data();
				frames.push_back(f);
			}
			return frames;
		}

		/// Runs run(frame, begin, end) over the elements of every frame of a set kernel's fast path, in blocks on all
		/// threads. False, with nothing done, when the sets do not fit it (see framesAsStored).
		template <size_t N, typename Run>
		bool byteLoopsOnFrames(SharedImageSet& target, PixelType type, const std::array<Operand, N>& operands, const Run& run)
		{
			const std::vector<FrameMemory<N>> frames = framesAsStored(target, type, operands);
			for (const FrameMemory<N>& f : frames)
			{
				overElements(f.elements, [&](size_t b, size_t e) { run(f, b, e); });
				f.image->setDirtyMem();
			}
			return !frames.empty();
		}

		/// Element i of a frame's memory of pixel type T.
		template <typename T> T* at(void* data, size_t i)
		{
			return static_cast<T*>(data) + i;
		}
		template <typename T> const T* at(const void* data, size_t i)
		{
			return static_cast<const T*>(data) + i;
		}

		// The loops of the fast paths. An element may be read and written at the same address (a kernel updating
		// its own operand), never at overlapping ones. All but the boundary rows are compiled for AVX2 as well;
		// the rows' AVX2 variant measured no faster.

		void markRow(uint8_t* out, const uint8_t* c, const uint8_t* up, const uint8_t* down, const uint8_t* front, const uint8_t* back,
		             int w)
		{
			const auto mark = [=](int x, uint8_t left, uint8_t right)
			{
				const uint8_t v = c[x];
				// A neighbour makes no boundary when it is background or holds the same label.
				const auto none = [v](uint8_t n) { return uint8_t(-uint8_t(n == 0) | -uint8_t(n == v)); };
				const uint8_t all = none(left) & none(right) & none(up[x]) & none(down[x]) & none(front[x]) & none(back[x]);
				return uint8_t(unsigned(v != 0) & unsigned(all == 0));
			};
#pragma omp simd
			for (int x = 1; x < w - 1; ++x)
				out[x] = mark(x, c[x - 1], c[x + 1]);
			out[0] = mark(0, 0, w > 1 ? c[1] : 0);
			if (w > 1)
				out[w - 1] = mark(w - 1, c[w - 2], 0);
		}

		QV_TARGET_CLONES void protectRun(uint8_t* mask, const uint8_t* protectedLabels, size_t n)
		{
#pragma omp simd
			for (size_t i = 0; i < n; ++i)
				mask[i] = uint8_t(unsigned(mask[i] != 0) & unsigned(protectedLabels[i] == 0));
		}

		QV_TARGET_CLONES void releaseRun(uint8_t* labels, const uint8_t* mask, const uint8_t* previous, size_t n)
		{
#pragma omp simd
			for (size_t i = 0; i < n; ++i)
				labels[i] = uint8_t(previous[i] & -unsigned(mask[i] == 0));
		}

		// Marks are sparse: groups of elements without one are skipped, so that their scores are not read.
		constexpr size_t kGroup = 16;

		/// Whether a group of kGroup mask bytes holds a mark.
		inline bool groupMarked(const uint8_t* mask)
		{
			uint64_t a, b;
			std::memcpy(&a, mask, sizeof a);
			std::memcpy(&b, mask + sizeof a, sizeof b);
			return (a | b) != 0;
		}

		/// The update condition of takeLabel and raiseBest at element i, as a mask of all ones or zeros.
		inline uint32_t updates(const uint8_t* mask, const float* score, const float* best, size_t i)
		{
			return -uint32_t((mask[i] != 0) & (score[i] > best[i]) & (score[i] > 0.0f));
		}

		/// Calls marked(i) for every element of each whole group of kGroup elements that holds a mark, unmarked(g) for
		/// the other groups (g: their first element), and marked(i) for the elements after the last whole group.
		template <typename Marked, typename Unmarked>
		__attribute__((always_inline)) inline void byGroups(const uint8_t* mask, size_t n, const Marked& marked, const Unmarked& unmarked)
		{
			size_t g = 0;
			for (; g + kGroup <= n; g += kGroup)
				if (groupMarked(mask + g))
				{
#pragma omp simd
					for (size_t i = g; i < g + kGroup; ++i)
						marked(i);
				}
				else
					unmarked(g);
			for (size_t i = g; i < n; ++i)
				marked(i);
		}

		QV_TARGET_CLONES void takeRun(uint8_t* labels, const uint8_t* mask, const float* score, const float* best, uint8_t label, size_t n)
		{
			byGroups(
			    mask, n,
			    [=](size_t i)
			    {
				    const uint32_t u = updates(mask, score, best, i);
				    labels[i] = uint8_t((label & u) | (labels[i] & ~u));
			    },
			    [](size_t) {});
		}

		QV_TARGET_CLONES void raiseRun(float* best, const uint8_t* mask, const float* score, size_t n)
		{
			// Every value is stored again, which makes -0 +0 and quiets a signalling NaN: best + 0 does both. An
			// unmarked group is written only where that changes a bit.
			const auto bits = [](float v)
			{
				uint32_t b;
				std::memcpy(&b, &v, sizeof b);
				return b;
			};
			byGroups(
			    mask, n,
			    [=](size_t i)
			    {
				    const uint32_t u = updates(mask, score, best, i);
				    const uint32_t b = (bits(score[i]) & u) | (bits(best[i] + 0.0f) & ~u);
				    std::memcpy(best + i, &b, sizeof b);
			    },
			    [=](size_t g)
			    {
				    uint32_t changed = 0;
#pragma omp simd reduction(| : changed)
				    for (size_t i = g; i < g + kGroup; ++i)
					    changed |= bits(best[i] + 0.0f) ^ bits(best[i]);
				    if (changed)
					    for (size_t i = g; i < g + kGroup; ++i)
						    best[i] = best[i] + 0.0f;
			    });
		}

		QV_TARGET_CLONES void argMaxRun(uint8_t* labels, float* best, const float* gate, uint8_t label, size_t n)
		{
			// Both updates in one pass; the label compares against the best before this channel.
#pragma omp simd
			for (size_t i = 0; i < n; ++i)
			{
				const float g = gate[i], m = best[i];
				const uint32_t u = -uint32_t(g > m);
				labels[i] = uint8_t((label & u) | (labels[i] & ~u));
				best[i] = (g < m ? m : g) + 0.0f;
			}
		}

		/// The boundary marks of an unsigned 8-bit label map into an unsigned 8-bit mask, both stored as they are,
		/// in byte loops over rows. False (nothing done) for any other map or mask.
		bool markByteBoundaries(SharedImage& mask, const SharedImage& labels)
		{
			const ImageDescriptor &dl = labels.descriptor(), &dm = mask.descriptor();
			if (dl.channels != 1 || !storedAsIs(dl, PixelType::UByte) || !fitsAsStored(dm, PixelType::UByte, dl) || &mask == &labels)
				return false;
			const auto* l = static_cast<const uint8_t*>(labels.mem()->data());
			auto* m = static_cast<uint8_t*>(mask.mem()->data());
			const int w = dl.width, h = dl.height, d = dl.slices;
			const size_t slice = size_t(w) * size_t(h);
			// Rows outside the image read as background, which is never a label.
			const std::vector<uint8_t> background(size_t(w), 0);
			const int64_t rows = int64_t(h) * d;
#pragma omp parallel for schedule(static) if (int64_t(slice) * d >= (int64_t(1) << 17))
			for (int64_t r = 0; r < rows; ++r)
			{
				const int y = int(r % h), z = int(r / h);
				const uint8_t* c = l + size_t(r) * size_t(w);
				markRow(m + size_t(r) * size_t(w), c, y > 0 ? c - w : background.data(), y + 1 < h ? c + w : background.data(),
				        z > 0 ? c - slice : background.data(), z + 1 < d ? c + slice : background.data(), w);
			}
			mask.setDirtyMem();
			return true;
		}
	} // namespace

	void ungatedProbability(SharedImage& gate, const SharedImage& probability, DeviceStrategy device)
	{
		Array<SharedImage> target(gate);
		target = Image(probability).capStrategy(device);
	}

	void guidedGate(SharedImage& gate, const SharedImage& sigmoid, const SharedImage& background, const SharedImage& probability,
	                float guidanceWeight, DeviceStrategy device)
	{
		// Both weights in single precision, the sigmoid's derived from the background's.
		const float b = 1.0f - guidanceWeight;
		const float a = 1.0f - b;
		const auto foreground = a * Image(sigmoid) + b * (1.0f - Image(background)) >= 0.5f;
		Array<SharedImage> target(gate);
		target = foreground.select(Image(probability), 0.0f).capStrategy(device);
	}

	void sigmoidGate(SharedImage& gate, const SharedImage& sigmoid, const SharedImage& probability, DeviceStrategy device)
	{
		Array<SharedImage> target(gate);
		target = (Image(sigmoid) >= 0.5f).select(Image(probability), 0.0f).capStrategy(device);
	}

	void argMaxUpdate(SharedImage& labels, SharedImage& best, const SharedImage& gate, int label, DeviceStrategy device)
	{
		const ImageDescriptor& d = labels.descriptor();
		if (device == ImageMath::CPU && storedAsIs(d, PixelType::UByte) && fitsAsStored(best.descriptor(), PixelType::Float, d) &&
		    fitsAsStored(gate.descriptor(), PixelType::Float, d))
		{
			const uint8_t stored = labelByte(label);
			const auto* g = static_cast<const float*>(gate.mem()->data());
			auto* m = static_cast<float*>(best.mem()->data());
			auto* l = static_cast<uint8_t*>(labels.mem()->data());
			overElements(size_t(labels.mem()->numberOfElements()),
			             [&](size_t b, size_t e) { argMaxRun(l + b, m + b, g + b, stored, e - b); });
			labels.setDirtyMem();
			best.setDirtyMem();
			return;
		}
		// The label first: it compares against the best of the earlier channels.
		const Image g(gate), m(best);
		Array<SharedImage> labelTarget(labels), bestTarget(best);
		labelTarget = (g > m).select(label, Image(labels)).capStrategy(device);
		bestTarget = ImageMath::max(g, m).capStrategy(device);
	}

	void markBoundaries(SharedImage& mask, const SharedImage& labels, DeviceStrategy device)
	{
		if (device == ImageMath::CPU && markByteBoundaries(mask, labels))
			return;
		// A neighbour term min(max(|L − N|, 0), 1), taken where L > 0 and N > 0, is positive exactly where N > 0 and
		// N differs from L (NaN never counts), so the sum of the terms is positive where one of these holds.
		// Outside the image a neighbour reads 0, which is never a label: the border makes no boundary.
		const Image l(labels, false, ImageMath::MagFilter::Nearest, ImageMath::Wrap::ClampToBorder);
		const auto other = [&](int x, int y, int z)
		{
			const auto n = l.shifted({x, y, z});
			return (n > 0) && (n != l);
		};
		Array<SharedImage> target(mask);
		if (labels.descriptor().slices > 1)
			target =
			    ((l > 0) && (other(-1, 0, 0) + other(0, -1, 0) + other(0, 0, -1) + other(1, 0, 0) + other(0, 1, 0) + other(0, 0, 1) > 0))
			        .capStrategy(device);
		else
			target = ((l > 0) && (other(-1, 0, 0) + other(0, -1, 0) + other(1, 0, 0) + other(0, 1, 0) > 0)).capStrategy(device);
	}

	void protectLabels(SharedImage& mask, const SharedImage& protectedLabels, DeviceStrategy device)
	{
		const ImageDescriptor& d = mask.descriptor();
		if (device == ImageMath::CPU && storedAsIs(d, PixelType::UByte) && fitsAsStored(protectedLabels.descriptor(), PixelType::UByte, d))
		{
			const auto* p = static_cast<const uint8_t*>(protectedLabels.mem()->data());
			auto* m = static_cast<uint8_t*>(mask.mem()->data());
			overElements(size_t(mask.mem()->numberOfElements()), [&](size_t b, size_t e) { protectRun(m + b, p + b, e - b); });
			mask.setDirtyMem();
			return;
		}
		Array<SharedImage> m(mask);
		m = ((m > 0) && (Image(protectedLabels) == 0)).capStrategy(device);
	}

	void releaseBoundaries(SharedImageSet& labels, const SharedImageSet& masks, const SharedImageSet& previous, DeviceStrategy device)
	{
		if (device == ImageMath::CPU &&
		    byteLoopsOnFrames<2>(labels, PixelType::UByte, {{{masks, PixelType::UByte}, {previous, PixelType::UByte}}},
		                         [](const auto& f, size_t b, size_t e) {
			                         releaseRun(at<uint8_t>(f.target, b), at<uint8_t>(f.operands[0], b), at<uint8_t>(f.operands[1], b),
			                                    e - b);
		                         }))
			return;
		Array<SharedImageSet> target(labels);
		target = Images(masks).cast<bool>().select(0, Images(previous)).capStrategy(device);
	}

	void labelIndicator(SharedImageSet& scores, const SharedImageSet& labels, int label, DeviceStrategy device)
	{
		Array<SharedImageSet> target(scores);
		target = (Images(labels) == label).capStrategy(device);
	}

	void takeLabel(SharedImageSet& labels, const SharedImageSet& masks, const SharedImageSet& scores, const SharedImageSet& best, int label,
	               DeviceStrategy device)
	{
		const uint8_t stored = labelByte(label);
		if (device == ImageMath::CPU &&
		    byteLoopsOnFrames<3>(labels, PixelType::UByte,
		                         {{{masks, PixelType::UByte}, {scores, PixelType::Float}, {best, PixelType::Float}}},
		                         [stored](const auto& f, size_t b, size_t e)
		                         {
			                         takeRun(at<uint8_t>(f.target, b), at<uint8_t>(f.operands[0], b), at<float>(f.operands[1], b),
			                                 at<float>(f.operands[2], b), stored, e - b);
		                         }))
			return;
		Array<SharedImageSet> target(labels);
		target = updateCondition(masks, scores, best).select(label, Images(labels)).capStrategy(device);
	}

	void raiseBest(SharedImageSet& best, const SharedImageSet& masks, const SharedImageSet& scores, DeviceStrategy device)
	{
		if (device == ImageMath::CPU &&
		    byteLoopsOnFrames<2>(best, PixelType::Float, {{{masks, PixelType::UByte}, {scores, PixelType::Float}}},
		                         [](const auto& f, size_t b, size_t e)
		                         { raiseRun(at<float>(f.target, b), at<uint8_t>(f.operands[0], b), at<float>(f.operands[1], b), e - b); }))
			return;
		Array<SharedImageSet> target(best);
		target = updateCondition(masks, scores, best).select(Images(scores), Images(best)).capStrategy(device);
	}

	bool labelsUnchanged(const SharedImageSet& previous, const SharedImageSet& current)
	{
		// Bytes stored as they are hold equal intensities exactly where they are equal.
		bool bytes = previous.size() > 0 && previous.size() == current.size();
		for (int i = 0; bytes && i < previous.size(); ++i)
		{
			const ImageDescriptor& d = previous.get(i)->descriptor();
			bytes = storedAsIs(d, PixelType::UByte) && fitsAsStored(current.get(i)->descriptor(), PixelType::UByte, d) &&
			        d.numberOfElements() > 0;
		}
		if (bytes)
		{
			for (int i = 0; i < previous.size(); ++i)
			{
				const auto* a = static_cast<const uint8_t*>(previous.get(i)->mem()->data());
				const auto* b = static_cast<const uint8_t*>(current.get(i)->mem()->data());
				std::atomic<bool> differ{false};
				overElements(size_t(previous.get(i)->mem()->numberOfElements()),
				             [&](size_t s, size_t e)
				             {
					             if (!differ.load(std::memory_order_relaxed) && std::memcmp(a + s, b + s, e - s) != 0)
						             differ.store(true, std::memory_order_relaxed);
				             });
				if (differ)
					return false;
			}
			return true;
		}
		const Eigen::VectorXd equal = (Images(previous) == Images(current)).min();
		return equal.size() > 0 && equal.minCoeff() == 1.0;
	}
} // namespace Quorvane::ML::LabelUpsampling
