#include "ml/algorithms/LocalConvolutionalNetworkAlgorithm.h"

#include "host/core/Log.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/ImageResamplingAlgorithm.h"
#include "ml/algorithms/MachineLearningModelAlgorithm.h"

#include <Eigen/Geometry>

#include <cmath>
#include <limits>

namespace Quorvane::ML
{
	namespace
	{
		const char* const kLocalConvolutionalNetworkAlgorithmCategory = "ML.LocalConvolutionalNetworkAlgorithm";

		bool isZero(const Eigen::Vector3d& v)
		{
			return (v.array().abs() <= 1e-12).all();
		}

		bool isZero(const Eigen::Vector3i& v)
		{
			return (v.array() == 0).all();
		}

		/// The vector divided by its length, unchanged when it has none.
		Eigen::Vector3d normalisedOrSame(const Eigen::Vector3d& v)
		{
			const double n2 = v.squaredNorm();
			return n2 > 0 ? Eigen::Vector3d(v / std::sqrt(n2)) : v;
		}
	} // namespace

	LocalConvolutionalNetworkAlgorithm::LocalConvolutionalNetworkAlgorithm(SharedImageSet* input)
	    : m_input(input)
	    , m_holder(std::make_unique<SharedImageSet>())
	{
		// The centre is where the user points, not a setting with a default.
		p_center.setDefault(std::nullopt);
		p_modelConfigFile.setType(PropertiesDetail::Path);
		configureDefaults();
	}

	LocalConvolutionalNetworkAlgorithm::~LocalConvolutionalNetworkAlgorithm() = default;

	bool LocalConvolutionalNetworkAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		const std::vector<SharedImageSet*> sets = data.getImages();
		if (sets.size() != 1)
			return false;
		if (out)
			*out = new LocalConvolutionalNetworkAlgorithm(sets.front());
		return true;
	}

	DataList LocalConvolutionalNetworkAlgorithm::inputsRead()
	{
		return DataList(m_input);
	}

	void LocalConvolutionalNetworkAlgorithm::configure(const Properties* p)
	{
		if (!p)
			return;
		Algorithm::configure(p);
		if (!p->contains(p_modelConfigFile.name()))
			p_modelConfigFile = std::string();
	}

	void LocalConvolutionalNetworkAlgorithm::compute()
	{
		setStatus(Error);
		if (isZero(p_roi.value()) && isZero(p_enforceSize.value()))
		{
			QV_LOG_ERROR(kLocalConvolutionalNetworkAlgorithmCategory, "Roi was not set!");
			return;
		}
		const std::unique_ptr<SharedImageSet> crop = cropImage();
		if (!crop)
			return;
		if (!m_holder)
			m_holder = std::make_unique<SharedImageSet>();
		if (!m_runner)
			m_runner = std::make_unique<MachineLearningModelAlgorithm>(DataList{m_holder.get()}, PredictionOutput::Unknown,
			                                                           PredictionType::Unknown);
		m_runner->p_configPath = p_modelConfigFile.value();
		m_runner->setProgress(progress());
		m_holder->clear();
		m_holder->setModality(crop->modality());
		m_holder->add(crop->getShared(-1));
		m_runner->compute();
		m_output = m_runner->takeOutput().extractFirstImage();
		if (m_output)
			setStatus(Success);
	}

	OwningDataList LocalConvolutionalNetworkAlgorithm::takeOutput()
	{
		return OwningDataList(std::unique_ptr<Data>(std::move(m_output)));
	}

	std::unique_ptr<SharedImageSet> LocalConvolutionalNetworkAlgorithm::cropImage()
	{
		if (!m_input || !m_input->get(-1))
			return nullptr;
		const std::shared_ptr<SharedImage> frame = m_input->getShared(-1);

		if (isZero(p_forwardVector.value()) || isZero(p_upVector.value()))
		{
			QV_LOG_DEBUG(kLocalConvolutionalNetworkAlgorithmCategory, "Setting forward and up vector to defaults");
			p_forwardVector = *p_forwardVector.defaultValue();
			p_upVector = *p_upVector.defaultValue();
		}
		const Eigen::Vector3d roi = p_roi.value();
		const Eigen::Vector3i enforced = p_enforceSize.value();
		if (isZero(roi) && isZero(enforced))
		{
			QV_LOG_DEBUG(kLocalConvolutionalNetworkAlgorithmCategory, "ROI not set");
			return nullptr;
		}

		// The crop's axes: w, u and f in this order.
		const Eigen::Vector3d up = p_upVector.value();
		const Eigen::Vector3d f = normalisedOrSame(-p_forwardVector.value());
		const Eigen::Vector3d uRaw = up - f.dot(up) * f;
		// An up vector along the forward one leaves no second axis: the crop's orientation would be singular.
		if (!(uRaw.squaredNorm() > 1e-12 * up.squaredNorm()))
		{
			QV_LOG_ERROR(kLocalConvolutionalNetworkAlgorithmCategory, "The up vector must not be parallel to the forward vector");
			return nullptr;
		}
		const Eigen::Vector3d u = normalisedOrSame(uRaw);
		const Eigen::Vector3d w = normalisedOrSame(f.cross(u));

		// A size enforced on some axes only gives the others neither a spacing nor an extent.
		if (!isZero(enforced) && (enforced.array() == 0).any())
		{
			QV_LOG_ERROR(kLocalConvolutionalNetworkAlgorithmCategory, "Enforce Size must be zero on every axis or on none, got [{}, {}, {}]", enforced[0], enforced[1],
			             enforced[2]);
			return nullptr;
		}
		Eigen::Vector3d spacing;
		if (!isZero(p_targetSpacing.value()))
			spacing = p_targetSpacing.value();
		else if (!isZero(enforced))
			spacing = roi.cwiseQuotient(enforced.cast<double>());
		else
		{
			// The image's spacing along each crop axis, whichever way it points: the world length of one image
			// pixel met along it. A crop axis along world z gets the image's z spacing, whichever crop axis it is,
			// and a turned image or crop keeps its spacing.
			const Eigen::Matrix3d toPixels = frame->pixelToWorldMatrix().topLeftCorner<3, 3>().inverse();
			const Eigen::Vector3d* cropAxes[] = {&w, &u, &f};
			for (int i = 0; i < 3; ++i)
				// The axis' own length over its length in pixels: what normalising left of it cancels.
				spacing[i] = cropAxes[i]->norm() / (toPixels * *cropAxes[i]).norm();
		}
		Eigen::Vector3i size = enforced;
		if (isZero(enforced))
		{
			Eigen::Vector3d pixels = Eigen::Vector3d::Zero();
			for (int i = 0; i < 3; ++i)
				if (spacing[i] > 0)
					pixels[i] = roi[i] / spacing[i];
			// A count beyond an int names no image; the allocation check below names those it can.
			if ((pixels.array().abs() >= double(std::numeric_limits<int>::max())).any())
			{
				QV_LOG_ERROR(kLocalConvolutionalNetworkAlgorithmCategory,
				             "Image resampling failed in LocalConvolutionalNetwork: a crop of {:.3g} x {:.3g} x {:.3g} pixels is larger than "
				             "any image",
				             pixels[0], pixels[1], pixels[2]);
				return nullptr;
			}
			size = pixels.cast<int>();
		}
		if (!(spacing.array() > 0).all() || !spacing.allFinite() || (size.array() < 1).any())
		{
			QV_LOG_ERROR(kLocalConvolutionalNetworkAlgorithmCategory, "The crop of [{}, {}, {}] pixels at spacing [{}, {}, {}] is empty", size[0], size[1], size[2],
			             spacing[0], spacing[1], spacing[2]);
			return nullptr;
		}

		ImageDescriptor grid(PixelType::Float, size, frame->descriptor().channels);
		grid.setSpacing(spacing, true);
		Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
		toWorld.block<3, 1>(0, 0) = w;
		toWorld.block<3, 1>(0, 1) = u;
		toWorld.block<3, 1>(0, 2) = f;
		toWorld.block<3, 1>(0, 3) = p_center.value();

		// Only the focus frame is cut; the target grid needs no pixels of its own.
		SharedImageSet source(frame);
		ImageResamplingAlgorithm resampling;
		resampling.setInput(&source, {ImageDescriptorWorld(grid, toWorld)});
		resampling.p_interpolationMode =
		    frame->modality() == Data::LABEL || m_input->modality() == Data::LABEL ? InterpolationMode::Nearest : InterpolationMode::Linear;
		Log::ErrorTrail trail;
		resampling.compute();
		std::unique_ptr<SharedImageSet> crop = resampling.takeOutput().extractFirstImage();
		if (!crop)
			QV_LOG_ERROR(kLocalConvolutionalNetworkAlgorithmCategory, "Image resampling failed in LocalConvolutionalNetwork{}",
			             trail.cause());
		return crop;
	}
} // namespace Quorvane::ML
