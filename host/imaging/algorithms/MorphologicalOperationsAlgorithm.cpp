#include "host/imaging/algorithms/MorphologicalOperationsAlgorithm.h"

#include "host/core/CpuDispatch.h"
#include "host/core/Log.h"
#include "host/imaging/SharedImageSet.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace Quorvane
{
	namespace
	{
		// Both elements decompose into passes that each read a few neighbours of every element: the box of radius
		// s is a run of 2s + 1 pixels along each axis in turn, the L1 diamond of radius s is s unit crosses in a
		// row (a step of the diamond is a step along one axis). Outside the image is left out of every maximum
		// and minimum, which is what background for dilation and foreground for erosion come to, and a path
		// between two pixels of the image along the axes stays inside it, so that the passes give exactly the
		// one-step result. Values are compared as stored, in their own type: a mask of 0 and one other value
		// dilates and erodes as a binary mask would.

		/// Elements interleave channels: neighbours along x lie C elements apart, rows `row` apart, slices `slice`.
		struct Layout
		{
			int width = 0, height = 0, slices = 0;
			size_t channels = 1, row = 0, slice = 0;
			int64_t rows() const { return int64_t(height) * slices; }
		};

		/// Below this many elements threads cost more than they save.
		constexpr size_t kParallelElements = size_t(1) << 16;

		template <bool Dilate, typename T> inline T best(T a, T b)
		{
			if constexpr (Dilate)
				return a < b ? b : a;
			else
				return b < a ? b : a;
		}

		/// Calls rowPass(r) for every row, on several threads for large images.
		template <typename F> void forEachRow(const Layout& l, F&& rowPass)
		{
			const int64_t rows = l.rows();
#pragma omp parallel for schedule(static) if (size_t(rows) * l.row >= kParallelElements)
			for (int64_t r = 0; r < rows; ++r)
				rowPass(r);
		}

		/// The unit cross: every element with its neighbours along x and y, and along z in a volume.
		template <bool Dilate, typename T> QV_TARGET_CLONES void crossPass(const T* in, T* out, const Layout& l)
		{
			forEachRow(l,
			           [&](int64_t r)
			           {
				           const int y = int(r % l.height), z = int(r / l.height);
				           const T* c = in + size_t(r) * l.row;
				           // A missing neighbour row is the row itself, which changes no maximum or minimum.
				           const T* a = y > 0 ? c - l.row : c;
				           const T* b = y + 1 < l.height ? c + l.row : c;
				           const T* p = z > 0 ? c - l.slice : c;
				           const T* n = z + 1 < l.slices ? c + l.slice : c;
				           T* o = out + size_t(r) * l.row;
				           const size_t L = l.row, C = l.channels;
#pragma omp simd
				           for (size_t e = 0; e < L; ++e)
					           o[e] = best<Dilate>(best<Dilate>(best<Dilate>(c[e], a[e]), b[e]), best<Dilate>(p[e], n[e]));
				           if (L <= C)
					           return;
#pragma omp simd
				           for (size_t e = C; e < L; ++e)
					           o[e] = best<Dilate>(o[e], c[e - C]);
#pragma omp simd
				           for (size_t e = 0; e < L - C; ++e)
					           o[e] = best<Dilate>(o[e], c[e + C]);
			           });
		}

		/// The run of 2s + 1 elements along one axis (0: x, 1: y, 2: z) around every element, cut at the image.
		template <bool Dilate, typename T> QV_TARGET_CLONES void linePass(const T* in, T* out, const Layout& l, int axis, int s)
		{
			forEachRow(l,
			           [&](int64_t r)
			           {
				           const T* c = in + size_t(r) * l.row;
				           T* o = out + size_t(r) * l.row;
				           const size_t L = l.row, C = l.channels;
				           std::memcpy(o, c, L * sizeof(T));
				           if (axis == 0)
				           {
					           for (size_t k = 1; k <= size_t(s) && k * C < L; ++k)
					           {
						           const size_t d = k * C;
#pragma omp simd
						           for (size_t e = d; e < L; ++e)
							           o[e] = best<Dilate>(o[e], c[e - d]);
#pragma omp simd
						           for (size_t e = 0; e < L - d; ++e)
							           o[e] = best<Dilate>(o[e], c[e + d]);
					           }
					           return;
				           }
				           const int at = axis == 1 ? int(r % l.height) : int(r / l.height);
				           const int extent = axis == 1 ? l.height : l.slices;
				           const size_t stride = axis == 1 ? l.row : l.slice;
				           for (int k = std::max(0, at - s); k <= std::min(extent - 1, at + s); ++k)
				           {
					           if (k == at)
						           continue;
					           const T* other = c + (ptrdiff_t(k) - at) * ptrdiff_t(stride);
#pragma omp simd
					           for (size_t e = 0; e < L; ++e)
						           o[e] = best<Dilate>(o[e], other[e]);
				           }
			           });
		}

		/// One pass of an element: the unit cross (axis < 0) or the run along an axis.
		struct Pass
		{
			bool dilate;
			int axis;
		};

		/// The passes of a mode, in order.
		std::vector<Pass> passesOf(int mode, int size, int distance, bool volume)
		{
			using Mode = MorphologicalOperationsAlgorithm::Mode;
			std::vector<bool> steps;
			switch (mode)
			{
			case Mode::Dilation:
				steps = {true};
				break;
			case Mode::Erosion:
				steps = {false};
				break;
			case Mode::Opening:
				steps = {false, true};
				break;
			default:
				steps = {true, false};
				break;
			}
			std::vector<Pass> passes;
			for (bool dilate : steps)
			{
				if (distance == MorphologicalOperationsAlgorithm::L1)
					passes.insert(passes.end(), size_t(size), Pass{dilate, -1});
				else
					for (int axis = 0; axis < (volume ? 3 : 2); ++axis)
						passes.push_back(Pass{dilate, axis});
			}
			return passes;
		}

		/// Filters every channel of `in` into `out` (same descriptor) through the passes, by way of `scratch` when
		/// there are more than one; the passes alternate between the two so that the last one writes `out`.
		template <typename T>
		void filterImage(const MemImage& in, MemImage& out, std::unique_ptr<MemImage>& scratch, const std::vector<Pass>& passes, int size)
		{
			const ImageDescriptor& d = in.descriptor();
			Layout l;
			l.width = d.width;
			l.height = d.height;
			l.slices = d.slices;
			l.channels = size_t(d.channels);
			l.row = size_t(d.width) * l.channels;
			l.slice = l.row * size_t(d.height);
			const T* src = static_cast<const T*>(in.data());
			if (passes.empty())
			{
				std::memcpy(out.data(), src, d.byteSize());
				return;
			}
			if (passes.size() > 1 && !scratch)
				scratch = MemImage::create(d, MemImage::Fill::Uninitialized);
			for (size_t i = 0; i < passes.size(); ++i)
			{
				T* dst = static_cast<T*>((passes.size() - 1 - i) % 2 == 0 ? out.data() : scratch->data());
				const Pass& p = passes[i];
				if (p.axis < 0)
					p.dilate ? crossPass<true>(src, dst, l) : crossPass<false>(src, dst, l);
				else
					p.dilate ? linePass<true>(src, dst, l, p.axis, size) : linePass<false>(src, dst, l, p.axis, size);
				src = dst;
			}
		}
	} // namespace

	MorphologicalOperationsAlgorithm::MorphologicalOperationsAlgorithm(SharedImageSet* input)
	    : m_input(input)
	{
	}

	MorphologicalOperationsAlgorithm::~MorphologicalOperationsAlgorithm() = default;

	void MorphologicalOperationsAlgorithm::compute()
	{
		m_output.reset();
		if (!m_input || m_input->empty())
		{
			QV_LOG_ERROR("MorphologicalOperationsAlgorithm", "No input image set");
			m_status = IncompatibleInput;
			return;
		}
		if (m_opSize < 0 || m_mode < Dilation || m_mode > Closing || (m_distance != L1 && m_distance != Maximum))
		{
			QV_LOG_ERROR("MorphologicalOperationsAlgorithm", "Invalid settings: size {}, mode {}, distance {}", m_opSize, m_mode,
			             m_distance);
			m_status = InvalidParameters;
			return;
		}

		try
		{
			// Every frame is computed before any result is stored, so a failure leaves an in-place input as it was.
			std::vector<std::shared_ptr<SharedImage>> results;
			for (const auto& frame : m_input->images())
			{
				const MemImage& in = *static_cast<const SharedImage&>(*frame).mem();
				const ImageDescriptor& d = in.descriptor();
				auto out = std::make_shared<SharedImage>(MemImage::create(d, MemImage::Fill::Uninitialized));
				out->setMatrix(frame->matrix());
				out->setModality(frame->modality());
				// An element reaching past every pixel of the frame gives what one reaching just all of them gives: the
				// size is clamped to that reach, so a huge size costs no more passes or time than the frame's extent.
				const bool volume = d.slices > 1;
				const int64_t reach = m_distance == L1 ? int64_t(d.width - 1) + (d.height - 1) + (volume ? d.slices - 1 : 0)
				                                       : std::max({int64_t(d.width - 1), int64_t(d.height - 1), int64_t(volume ? d.slices - 1 : 0)});
				const int size = int(std::min<int64_t>(m_opSize, reach));
				const std::vector<Pass> passes = passesOf(m_mode, size, m_distance, volume);
				std::unique_ptr<MemImage> scratch;
				dispatchPixelType(d.pixelType, [&](auto tag)
				                  { filterImage<decltype(tag)>(in, *out->mem(), scratch, size > 0 ? passes : std::vector<Pass>(), size); });
				results.push_back(std::move(out));
			}

			if (m_inPlace)
			{
				for (size_t i = 0; i < results.size(); ++i)
					m_input->get(static_cast<int>(i))->setMem(results[i]->sharedMem());
			}
			else
			{
				m_output = m_input->clone(SharedImageSet::CloneWithoutFrames);
				for (auto& r : results)
					m_output->add(std::move(r));
			}
		}
		catch (const std::exception& e)
		{
			QV_LOG_ERROR("MorphologicalOperationsAlgorithm", "Morphological operation failed: {}", e.what());
			m_output.reset();
			m_status = Error;
			return;
		}
		m_status = Success;
	}

	OwningDataList MorphologicalOperationsAlgorithm::takeOutput()
	{
		return OwningDataList(std::move(m_output));
	}
} // namespace Quorvane
