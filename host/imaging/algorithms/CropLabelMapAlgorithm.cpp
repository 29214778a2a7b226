#include "host/imaging/algorithms/CropLabelMapAlgorithm.h"

#include "host/core/Log.h"
#include "host/imaging/MemImage.h"
#include "host/imaging/PixelCast.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/ImageProcessing.h"

#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>
#include <limits>
#include <optional>
#include <type_traits>

namespace Quorvane
{
	namespace
	{
		const char* const kCropLabelMapAlgorithmCategory = "CropLabelMapAlgorithm";

		/// A pixel box [lo, hi).
		struct Box
		{
			Eigen::Vector3i lo = Eigen::Vector3i::Constant(INT32_MAX);
			Eigen::Vector3i hi = Eigen::Vector3i::Constant(INT32_MIN);
			bool empty() const { return (hi.array() <= lo.array()).any(); }
			void unite(const Box& o)
			{
				lo = lo.cwiseMin(o.lo);
				hi = hi.cwiseMax(o.hi);
			}
		};

		/// Index of the value in the list, or -1.
		int indexOf(const std::vector<int>& values, long long v)
		{
			const auto it = std::find(values.begin(), values.end(), v);
			return it == values.end() ? -1 : static_cast<int>(it - values.begin());
		}

		constexpr int64_t kParallelLabelPixels = 1 << 16;

		/// The place in the list of the label value a stored element of type T stands for (its intensity, stored /
		/// scale - shift, rounded half away from zero), or -1. Read in the stored type: an 8- or 16-bit type looks
		/// every value up in a table made with that very rule, an integer without intensity mapping compares its
		/// value itself, anything else rounds its intensity as the rule says.
		template <typename T> class LabelIndex
		{
		public:
			LabelIndex(const std::vector<int>& values, double scale, double shift)
			    : m_values(values)
			    , m_scale(scale)
			    , m_shift(shift)
			    , m_plain(std::is_integral_v<T> && scale == 1.0 && shift == 0.0)
			{
				if constexpr (kTabled)
				{
					m_table.resize(size_t(1) << (8 * sizeof(T)));
					for (size_t i = 0; i < m_table.size(); ++i)
						m_table[i] = int32_t(rounded(T(std::numeric_limits<T>::lowest() + int64_t(i))));
				}
			}

			int operator()(T v) const
			{
				if constexpr (kTabled)
					return m_table[size_t(int64_t(v) - int64_t(std::numeric_limits<T>::lowest()))];
				else
					return m_plain ? indexOf(m_values, static_cast<long long>(v)) : rounded(v);
			}

		private:
			static constexpr bool kTabled = std::is_integral_v<T> && sizeof(T) <= 2;

			int rounded(T v) const { return indexOf(m_values, std::llround(static_cast<double>(v) / m_scale - m_shift)); }

			const std::vector<int>& m_values;
			double m_scale, m_shift;
			bool m_plain;
			std::vector<int32_t> m_table;
		};

		/// The pixels of a frame whose label (channel 0) is one of the values; empty when there are none. The rows are
		/// scanned in parallel in the stored type, each from both ends up to its first and last label pixel; the
		/// box of the pixels is one whatever the order the rows are united in.
		Box labelBox(const SharedImage& frame, const std::vector<int>& values)
		{
			const MemImage& image = *frame.mem();
			const ImageDescriptor& d = image.descriptor();
			return dispatchPixelType(d.pixelType,
			                         [&](auto tag)
			                         {
				                         using T = decltype(tag);
				                         const LabelIndex<T> index(values, d.scale, d.shift);
				                         const T* px = static_cast<const T*>(image.data());
				                         const int64_t c = d.channels, w = d.width, rows = int64_t(d.height) * d.slices;
				                         Box box;
#pragma omp parallel if (int64_t(d.numberOfPixels()) > kParallelLabelPixels)
				                         {
					                         Box own;
#pragma omp for schedule(static) nowait
					                         for (int64_t r = 0; r < rows; ++r)
					                         {
						                         const T* row = px + r * w * c;
						                         int64_t first = 0;
						                         while (first < w && index(row[first * c]) < 0)
							                         ++first;
						                         if (first == w)
							                         continue;
						                         int64_t last = w - 1;
						                         while (index(row[last * c]) < 0)
							                         --last;
						                         const int y = int(r % d.height), z = int(r / d.height);
						                         own.lo = own.lo.cwiseMin(Eigen::Vector3i(int(first), y, z));
						                         own.hi = own.hi.cwiseMax(Eigen::Vector3i(int(last) + 1, y + 1, z + 1));
					                         }
#pragma omp critical(qvCropLabelBox)
					                         box.unite(own);
				                         }
				                         return box;
			                         });
		}

		/// Renumbers every element of the image: the listed label values become 1, 2, ... in list order, any other
		/// value 0, stored by the host's pixel rule; in the stored type, in parallel.
		void renumber(MemImage& image, const std::vector<int>& values)
		{
			const ImageDescriptor& d = image.descriptor();
			dispatchPixelType(d.pixelType,
			                  [&](auto tag)
			                  {
				                  using T = decltype(tag);
				                  const LabelIndex<T> index(values, d.scale, d.shift);
				                  // The stored element of each new number (0 for none, then 1, 2, ...), made once.
				                  std::vector<T> stored(values.size() + 1);
				                  for (size_t k = 0; k < stored.size(); ++k)
					                  stored[k] = pixelCast<T>((double(k) + d.shift) * d.scale);
				                  T* px = static_cast<T*>(image.data());
				                  const int64_t n = int64_t(d.numberOfElements());
#pragma omp parallel for schedule(static) if (n > kParallelLabelPixels)
				                  for (int64_t i = 0; i < n; ++i)
					                  px[i] = stored[size_t(index(px[i]) + 1)];
			                  });
		}

		void clampTo(Box& box, const Eigen::Vector3i& dims)
		{
			box.lo = box.lo.cwiseMax(Eigen::Vector3i::Zero());
			box.hi = box.hi.cwiseMin(dims);
		}

		/// The box of `target` holding every pixel centre of the world region of `box` in `source`.
		Box mapBox(const Box& box, const SharedImage& source, const SharedImage& target)
		{
			const Eigen::Matrix4d toTarget = target.pixelToWorldMatrix().inverse() * source.pixelToWorldMatrix();
			Eigen::Vector3d lo = Eigen::Vector3d::Constant(INFINITY), hi = Eigen::Vector3d::Constant(-INFINITY);
			for (int corner = 0; corner < 8; ++corner)
			{
				Eigen::Vector3d p;
				for (int a = 0; a < 3; ++a)
					p[a] = ((corner >> a) & 1 ? box.hi[a] : box.lo[a]) - 0.5;
				const Eigen::Vector3d q = (toTarget * p.homogeneous()).head<3>();
				lo = lo.cwiseMin(q);
				hi = hi.cwiseMax(q);
			}
			constexpr double eps = 1e-6;
			Box out;
			for (int a = 0; a < 3; ++a)
			{
				out.lo[a] = static_cast<int>(std::ceil(lo[a] - eps));
				out.hi[a] = static_cast<int>(std::floor(hi[a] + eps)) + 1;
			}
			return out;
		}
	} // namespace

	CropLabelMapAlgorithm::CropLabelMapAlgorithm(const SharedImageSet* labels, const SharedImageSet* image)
	    : m_labels(labels)
	    , m_image(image)
	{
	}

	CropLabelMapAlgorithm::~CropLabelMapAlgorithm() = default;

	bool CropLabelMapAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		const auto sets = data.getImages();
		if (sets.empty() || int(sets.size()) != data.size() || sets.front()->empty())
			return false;
		if (out)
		{
			auto* a = new CropLabelMapAlgorithm(sets.front());
			a->setAdditionalImages(std::vector<const SharedImageSet*>(sets.begin() + 1, sets.end()));
			*out = a;
		}
		return true;
	}

	void CropLabelMapAlgorithm::setAdditionalImages(std::vector<const SharedImageSet*> images)
	{
		m_additional = std::move(images);
	}

	std::shared_ptr<SharedImage> CropLabelMapAlgorithm::cropFrame(const SharedImage& frame, const Eigen::Vector3i& offset,
	                                                              const Eigen::Vector3i& size)
	{
		const ImageDescriptor& d = frame.descriptor();
		ImageDescriptor cut = d;
		cut.setDimensions(size);
		const Eigen::Vector3i before = -offset;
		const Eigen::Vector3i after = offset + size - d.dimensions();
		// A box inside the image has every pixel copied: only one reaching beyond it needs the zeros first.
		const bool inside = (before.array() <= 0).all() && (after.array() <= 0).all();
		auto out = MemImage::create(cut, inside ? MemImage::Fill::Uninitialized : MemImage::Fill::Zeros);
		// A box beside the image leaves nothing to copy: the result stays 0.
		ImageProcessing::computePadded(*frame.mem(), *out, PaddingMode::Zero, before, after);
		auto result = std::make_shared<SharedImage>(std::move(out));
		Eigen::Matrix4d m = frame.matrix();
		const Eigen::Vector3d extent = d.extent();
		for (int a = 0; a < 3; ++a)
			m(a, 3) -= d.spacing[a] * (offset[a] + 0.5 * size[a]) - 0.5 * extent[a];
		result->setMatrix(m);
		result->setModality(frame.modality());
		return result;
	}

	void CropLabelMapAlgorithm::compute()
	{
		m_status = Error;
		m_output.clear();
		if (!m_labels || m_labels->empty())
		{
			QV_LOG_ERROR(kCropLabelMapAlgorithmCategory, "No label map given");
			m_status = IncompatibleInput;
			return;
		}
		const std::vector<int> values = p_labelValues.value();
		const int margin = p_margin.value();
		if (values.empty() || margin < 0)
		{
			QV_LOG_ERROR(kCropLabelMapAlgorithmCategory, "Label values are needed and the margin must not be negative");
			m_status = InvalidParameters;
			return;
		}
		std::vector<const SharedImageSet*> images = m_additional;
		if (m_image)
			images.insert(images.begin(), m_image);
		const int frames = m_labels->size();
		for (const SharedImageSet* set : images)
			if (!set || set->size() != frames)
			{
				QV_LOG_ERROR(kCropLabelMapAlgorithmCategory, "Every image set to crop needs one frame per label frame ({})", frames);
				m_status = IncompatibleInput;
				return;
			}

		// The box of every label frame, in that frame's pixels.
		std::vector<Box> boxes;
		Box common;
		for (int f = 0; f < frames; ++f)
		{
			boxes.push_back(labelBox(*m_labels->get(f), values));
			if (!boxes.back().empty())
				common.unite(boxes.back());
			else if (p_perFrame.value())
			{
				QV_LOG_ERROR(kCropLabelMapAlgorithmCategory, "Frame {} holds none of the label values", f);
				return;
			}
		}
		if (common.empty())
		{
			QV_LOG_ERROR(kCropLabelMapAlgorithmCategory, "The label map holds none of the label values");
			return;
		}
		for (int f = 0; f < frames; ++f)
		{
			Box& box = boxes[size_t(f)];
			if (!p_perFrame.value())
				box = common;
			// A single slice (or row) is not widened into a volume.
			const Eigen::Vector3i dims = m_labels->get(f)->descriptor().dimensions();
			for (int a = 0; a < 3; ++a)
				if (dims[a] > 1)
				{
					box.lo[a] -= margin;
					box.hi[a] += margin;
				}
			if (p_clampToImage.value())
				clampTo(box, m_labels->get(f)->descriptor().dimensions());
		}

		// Every box is known before anything is cut, so a failure leaves no partial output.
		std::vector<std::vector<Box>> imageBoxes(images.size());
		for (size_t k = 0; k < images.size(); ++k)
			for (int f = 0; f < frames; ++f)
			{
				Box b = mapBox(boxes[size_t(f)], *m_labels->get(f), *images[k]->get(f));
				if (p_clampToImage.value())
					clampTo(b, images[k]->get(f)->descriptor().dimensions());
				if (b.empty())
				{
					QV_LOG_ERROR(kCropLabelMapAlgorithmCategory, "The crop region misses frame {} of image set {}", f, k + 1);
					m_status = IncompatibleInput;
					return;
				}
				imageBoxes[k].push_back(b);
			}

		auto labels = m_labels->clone(SharedImageSet::CloneWithoutFrames);
		for (int f = 0; f < frames; ++f)
		{
			const Box& b = boxes[size_t(f)];
			auto cut = cropFrame(*m_labels->get(f), b.lo, b.hi - b.lo);
			if (p_reorder.value())
			{
				renumber(*cut->mem(), values);
			}
			labels->add(cut);
		}
		m_output.push_back(std::move(labels));
		for (size_t k = 0; k < images.size(); ++k)
		{
			auto set = images[k]->clone(SharedImageSet::CloneWithoutFrames);
			for (int f = 0; f < frames; ++f)
			{
				const Box& b = imageBoxes[k][size_t(f)];
				set->add(cropFrame(*images[k]->get(f), b.lo, b.hi - b.lo));
			}
			m_output.push_back(std::move(set));
		}
		m_status = Success;
	}

	OwningDataList CropLabelMapAlgorithm::takeOutput()
	{
		return OwningDataList::taking(m_output);
	}
} // namespace Quorvane
