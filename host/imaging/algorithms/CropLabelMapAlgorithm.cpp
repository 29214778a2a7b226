#include "host/imaging/algorithms/CropLabelMapAlgorithm.h"

#include "host/core/Log.h"
#include "host/imaging/ChannelValues.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/ImageProcessing.h"

#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <optional>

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

		/// The pixels of a frame whose label is one of the values; empty when there are none.
		Box labelBox(const SharedImage& frame, const std::vector<int>& values)
		{
			const ImageDescriptor& d = frame.descriptor();
			const std::vector<double> labels = ChannelValues::readDouble(*frame.mem(), 0);
			Box box;
			size_t i = 0;
			for (int z = 0; z < d.slices; ++z)
				for (int y = 0; y < d.height; ++y)
					for (int x = 0; x < d.width; ++x, ++i)
						if (indexOf(values, std::llround(labels[i])) >= 0)
						{
							box.lo = box.lo.cwiseMin(Eigen::Vector3i(x, y, z));
							box.hi = box.hi.cwiseMax(Eigen::Vector3i(x + 1, y + 1, z + 1));
						}
			return box;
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
		auto out = MemImage::create(cut);
		const Eigen::Vector3i before = -offset;
		const Eigen::Vector3i after = offset + size - d.dimensions();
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
				MemImage& mem = *cut->mem();
				for (int c = 0; c < mem.descriptor().channels; ++c)
				{
					std::vector<double> v = ChannelValues::readDouble(mem, c);
					for (double& x : v)
						x = indexOf(values, std::llround(x)) + 1;
					ChannelValues::write(mem, c, v.data());
				}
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
