/*
 * Resamples the frames of an image set onto new grids. compute pairs input frames with target
 * grids, taken from stored descriptors or else worked out per frame by targetGrid, checks all
 * pairs, and then resamples them one by one. The finished frames are collected aside and only at
 * the end replace the input's frames or go into a new set for takeOutput. The outcome is reported
 * through the status, and the signal is sent on success only.
 */
#include "host/imaging/algorithms/ImageResamplingAlgorithm.h"

#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "host/imaging/ImageAllocation.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/AlgorithmUtils.h"
#include "host/imaging/algorithms/ResamplingKernels.h"

#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <new>

namespace Quorvane
{
	namespace
	{
		const char* const kImageResamplingAlgorithmCategory = "ImageResamplingAlgorithm";
	} // namespace

	ImageResamplingAlgorithm::ImageResamplingAlgorithm(SharedImageSet* input, const SharedImageSet* reference)
	    : m_input(input)
	{
		setReference(reference);
	}

	ImageResamplingAlgorithm::~ImageResamplingAlgorithm() = default;

	bool ImageResamplingAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		return AlgorithmUtils::createOnImageSets<ImageResamplingAlgorithm>(data, out);
	}

	void ImageResamplingAlgorithm::setInput(SharedImageSet* input, std::vector<ImageDescriptorWorld> targets, bool inPlace)
	{
		// The pointer is kept without ownership, so the set must outlive its use here. The targets
		// are replaced even when left at their empty default, so setReference has to come after
		// this call, not before.
		m_input = input;
		m_targets = std::move(targets);
		m_inPlace = inPlace;
	}

	void ImageResamplingAlgorithm::setReference(const SharedImageSet* reference)
	{
		m_targets.clear();
		if (!reference)
			return;
		// Descriptors are stored rather than the reference itself, so frames added to it later
		// have no effect.
		for (const auto& img : reference->images())
			m_targets.push_back(img->descriptorWorld());
	}

	void ImageResamplingAlgorithm::setTargetSpacing(const Eigen::Vector3d& spacing)
	{
		// Has an effect only while there are no target descriptors, since compute asks targetGrid
		// for a grid only then.
		p_targetSpacing = spacing;
		p_resamplingMode = TargetSpacing;
	}

	void ImageResamplingAlgorithm::setTargetDimensions(const Eigen::Vector3i& dimensions)
	{
		p_targetDimensions = dimensions;
		p_resamplingMode = TargetDimensions;
	}

	void ImageResamplingAlgorithm::setTargetPercent(const Eigen::Vector3d& percent)
	{
		p_targetPercent = percent;
		p_resamplingMode = TargetPercent;
	}

	ImageDescriptorWorld ImageResamplingAlgorithm::targetGrid(const SharedImage& frame) const
	{
		ImageDescriptor d = frame.descriptor();
		const Eigen::Vector3d extent = d.extent();
		// Sizes in floating point until checked: a fine spacing asks for more pixels than an int holds.
		Eigen::Vector3d dims = d.dimensions().cast<double>();
		Eigen::Vector3d spacing = d.spacing;
		// A 2-D image stays 2-D whatever a z spacing or percentage says; target dimensions are taken as they
		// stand, so that a plane can become a volume (its one slice spread over the new slices) and back.
		const int axes = d.slices == 1 && p_resamplingMode.value() != TargetDimensions ? 2 : 3;
		for (int i = 0; i < axes; ++i)
		{
			switch (p_resamplingMode.value())
			{
			case TargetSpacing:
			{
				// The negated comparison also catches NaN. The continue moves on to the next axis,
				// so this one keeps the input's size and spacing.
				const double ts = p_targetSpacing.value()[i];
				if (!(ts > 0.0) || !std::isfinite(ts))
					continue;
				// An extent of 100 at spacing 3 gives 33 pixels. Preserving the extent then
				// stretches the spacing to about 3.03; otherwise it stays 3 and the grid covers
				// 99. The lower bound of 1 keeps a very coarse spacing from rounding to no pixels.
				dims[i] = std::max(1.0, std::round(extent[i] / ts));
				spacing[i] = p_preserveExtent ? extent[i] / dims[i] : ts;
				break;
			}
			case TargetDimensions:
			{
				const int td = p_targetDimensions.value()[i];
				if (td <= 0)
					continue;
				dims[i] = td;
				if (p_preserveExtent)
					spacing[i] = extent[i] / td;
				break;
			}
			case TargetPercent:
			default:
			{
				const double pct = p_targetPercent.value()[i];
				if (!(pct > 0.0) || !std::isfinite(pct))
					continue;
				// 50 percent of 512 pixels is 256. The spacing doubles if the extent is preserved;
				// otherwise it stays and the grid covers half the length.
				dims[i] = std::max(1.0, std::round(dims[i] * pct / 100.0));
				if (p_preserveExtent)
					spacing[i] = extent[i] / dims[i];
				break;
			}
			}
		}
		d.setDimensions(checkedDimensions(dims, d));
		d.spacing = spacing;
		// The new grid is centred where the old one was, so the image matrix stays.
		return {d, frame.matrixToWorld()};
	}

	std::unique_ptr<SharedImage> ImageResamplingAlgorithm::resample(const SharedImage& in, const ImageDescriptorWorld& target,
	                                                                InterpolationMode mode, ReductionMode reduction)
	{
		// Starting from the input's descriptor carries over pixel type, channels and intensity
		// mapping; only the geometry comes from the target.
		ImageDescriptor d = in.descriptor();
		d.setDimensions(target.descriptor.dimensions());
		d.spacing = target.descriptor.spacing;
		d.isMetric = target.descriptor.isMetric;
		auto out = std::make_unique<SharedImage>(MemImage::create(d, MemImage::Fill::Uninitialized));
		out->setMatrixToWorld(target.matrixToWorld);
		out->setModality(in.modality());

		// Read from right to left: output pixel to world, then world to input pixel. The kernel
		// needs this direction because it looks up a source position for each output pixel.
		const Eigen::Matrix4d a = in.pixelToWorldMatrix().inverse() * ImageDescriptorWorld(d, target.matrixToWorld).pixelToWorldMatrix();
		ResamplingKernels::resample(*in.mem(), *out->mem(), a, mode == InterpolationMode::Linear, reduction == Average);
		out->setDirtyMem();
		return out;
	}

	void ImageResamplingAlgorithm::outOfMemory(const std::bad_alloc& failure)
	{
		// An image that can never be had is refused before its pixels are allocated, naming its size.
		const std::string detail = allocationDetail(failure);
		QV_LOG_ERROR(kImageResamplingAlgorithmCategory, "Not enough memory to resample the images{}", detail.empty() ? "." : ": " + detail);
		setStatus(OutOfMemory);
	}

	void ImageResamplingAlgorithm::compute()
	{
		// Dropping the old result first means that a run which fails or is canceled leaves nothing
		// stale for takeOutput.
		m_output.reset();
		setStatus(Unknown);
		if (!m_input || m_input->empty())
		{
			QV_LOG_ERROR(kImageResamplingAlgorithmCategory, "No input image set to resample.");
			setStatus(IncompatibleInput);
			return;
		}
		const int n = m_input->size();
		const int k = static_cast<int>(m_targets.size());
		// One entry per output frame: the index of the input frame and its grid. Four frames with
		// one target all go onto that grid, one frame with three targets gives three outputs, and
		// four frames with three targets are refused.
		std::vector<std::pair<int, ImageDescriptorWorld>> jobs;
		if (k == 0)
		{
			try
			{
				for (int i = 0; i < n; ++i)
					jobs.emplace_back(i, targetGrid(*m_input->get(i)));
			}
			catch (const std::bad_alloc& e)
			{
				outOfMemory(e);
				return;
			}
		}
		else if (k == n || k == 1 || n == 1)
			for (int i = 0; i < std::max(n, k); ++i)
				jobs.emplace_back(n == 1 ? 0 : i, m_targets[size_t(k == 1 ? 0 : i)]);
		else
		{
			QV_LOG_ERROR(kImageResamplingAlgorithmCategory, "Cannot resample {} frames onto {} target descriptors.", n, k);
			setStatus(IncompatibleInput);
			return;
		}
		for (const auto& [i, t] : jobs)
		{
			const ImageDescriptor& d = t.descriptor;
			// All grids are checked before any pixel work. The negated spacing test also refuses
			// NaN, and the determinant test refuses a placement that flattens the grid.
			if (d.width <= 0 || d.height <= 0 || d.slices <= 0 || !(d.spacing.array() > 0.0).all() || !d.spacing.allFinite() ||
			    !t.matrixToWorld.allFinite() || std::abs(t.matrixToWorld.topLeftCorner<3, 3>().determinant()) < 1e-12)
			{
				QV_LOG_ERROR(kImageResamplingAlgorithmCategory, "Invalid target grid: dimensions {} {} {}, spacing {} {} {}.", d.width, d.height, d.slices,
				             d.spacing.x(), d.spacing.y(), d.spacing.z());
				setStatus(InvalidParameters);
				return;
			}
		}

		// Label values must never be blended.
		const bool label = m_input->modality() == Data::LABEL;
		// Averaging labels 1 and 3 would give 2, a different label, so both parameters are
		// overridden here.
		const InterpolationMode mode = label ? InterpolationMode::Nearest : p_interpolationMode.value();
		const ReductionMode reduction = label ? Lookup : p_reductionMode.value();

		std::unique_ptr<Progress::Task> task;
		if (m_progress)
			task = std::make_unique<Progress::Task>(m_progress, static_cast<int>(jobs.size()), "Resampling images");
		// Results gather here while the input set stays unchanged, so cancellation or lack of
		// memory leaves it whole even in place.
		std::vector<std::shared_ptr<SharedImage>> frames;
		try
		{
			for (const auto& [i, t] : jobs)
			{
				if (task && task->wasCanceled())
				{
					setStatus(Canceled);
					return;
				}
				const std::shared_ptr<SharedImage> in = m_input->getShared(i);
				// A shared frame is the same object in both sets, so a later change to its pixels
				// shows in both. With sharing off, a matching frame still gets its own resampled
				// copy.
				if (p_shareUnchangedFrames && in->descriptorWorld().isSpatiallyCompatible(t, 1e-9))
					frames.push_back(in);
				else
					frames.push_back(resample(*in, t, mode, reduction));
				if (task)
					task->incrementStep();
			}
		}
		catch (const std::bad_alloc& e)
		{
			outOfMemory(e);
			return;
		}

		if (m_inPlace)
		{
			// Frames shared with the result survive the removal because the vector holds
			// references to them.
			while (!m_input->empty())
				m_input->remove(m_input->size() - 1);
			for (auto& f : frames)
				m_input->add(std::move(f));
		}
		else
		{
			m_output = p_copyComponents ? m_input->clone(SharedImageSet::CloneWithoutFrames) : std::make_unique<SharedImageSet>();
			m_output->setName(m_input->name());
			for (auto& f : frames)
				m_output->add(std::move(f));
			m_output->setModality(m_input->modality());
		}
		// The status and result must be in place before the signal, as a listener may read them at
		// once.
		setStatus(Success);
		signalOutputChanged.emitSignal();
	}

	OwningDataList ImageResamplingAlgorithm::takeOutput()
	{
		OwningDataList out;
		// Moving leaves m_output null, so the result can be taken once.
		out.add(std::move(m_output));
		return out;
	}
} // namespace Quorvane
