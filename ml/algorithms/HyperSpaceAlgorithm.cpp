/*
 * Turns a volume and a chosen spacing into a model prediction. compute() resamples a copy of the
 * input, packs it with the spacing into a DataItem, loads the model if needed, predicts, and on
 * request maps the result back onto the input's grid. A check that fails returns early with the
 * status set beforehand, and m_output is replaced only at the end. takeOutput() gives the result
 * away, while outputImage() copies it and so has to be called first.
 */
#include "ml/algorithms/HyperSpaceAlgorithm.h"

#include "host/core/Log.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/DataItem.h"
#include "ml/Operation.h"
#include "ml/elements/ImageElement.h"
#include "ml/framework/ImageResampler.h"
#include "ml/framework/OperationFactory.h"
#include "ml/inference/MachineLearningModel.h"

namespace Quorvane::ML
{
	namespace
	{
		// This algorithm's messages carry no category.
		const char* const kHyperSpaceAlgorithmCategory = "";
	} // namespace

	HyperSpaceAlgorithm::HyperSpaceAlgorithm(SharedImageSet* input)
	    : m_input(input)
	{
		for (Parameter<double>* spacing : {&p_spacingX, &p_spacingY, &p_spacingZ})
		{
			spacing->setAttribute("withSlider", "true");
			spacing->setAttribute("min", "1.0");
			spacing->setAttribute("max", "5.0");
			spacing->setAttribute("step", "0.1");
			spacing->setAttribute("decimals", "2");
		}
		p_modelPath.setType(PropertiesDetail::Path);
	}

	HyperSpaceAlgorithm::~HyperSpaceAlgorithm() = default;

	bool HyperSpaceAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		const std::vector<SharedImageSet*> volumes = data.getImages(Data::VOLUME);
		// Both tests are needed: a volume next to some other entry gives one volume but two
		// entries, and is refused.
		if (data.size() != 1 || volumes.size() != 1)
			return false;
		if (out)
			*out = new HyperSpaceAlgorithm(volumes.front());
		return true;
	}

	void HyperSpaceAlgorithm::compute()
	{
		// Set ahead of the checks, so each early return below reports it without setting a status
		// of its own.
		setStatus(IncompatibleInput);
		if (!m_input)
			return;
		if (m_input->size() != 1)
		{
			QV_LOG_ERROR(kHyperSpaceAlgorithmCategory, "Input image has more than one frame.");
			return;
		}
		// From here on the input is acceptable, so an early return means that a step failed.
		setStatus(Error);

		const Eigen::Vector3d spacing(p_spacingX.value(), p_spacingY.value(), p_spacingZ.value());
		Properties resampleSettings;
		resampleSettings.setParam("resolution", spacing);
		resampleSettings.setParam("preserve_extent", true);
		const std::unique_ptr<Operation> resample = createOperationSafely(*getCppOperationFactory(), "Resample", resampleSettings);
		if (!resample)
			return;
		const std::unique_ptr<SharedImageSet> resampled = resample->process(m_input->clone(SharedImageSet::CloneDeep));
		if (!resampled)
			return;

		// The spacing travels as a single pixel with three float channels in the order x, y, z;
		// the defaults give 1.5, 1.5, 1.5.
		auto spacingImage = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 1, 1, 1, 3));
		for (int c = 0; c < 3; ++c)
			static_cast<float*>(spacingImage->mem()->data())[c] = static_cast<float>(spacing[c]);
		const SharedImageSet spacingSet(spacingImage);

		// A model is kept for its path only: another path is another model.
		if (!m_model || m_modelLoadedFrom != p_modelPath.value())
		{
			m_model = MachineLearningModel::create(p_modelPath.value(), PredictionOutput::Image);
			// Recorded even if loading gave no model; the test for a null m_model then makes the
			// next run try again with the same path.
			m_modelLoadedFrom = p_modelPath.value();
		}
		if (!m_model)
			return;

		DataItem item;
		item.set("image", std::shared_ptr<SharedImageSet>(resampled->clone(SharedImageSet::CloneIndependent)));
		item.set("spacing", std::shared_ptr<SharedImageSet>(spacingSet.clone(SharedImageSet::CloneDeep)));
		const DataItem prediction = m_model->predict(item);
		const ImageElement* image = prediction.getIfOnly<ImageElement>();
		if (!image)
		{
			QV_LOG_ERROR(kHyperSpaceAlgorithmCategory, "Output did not contain an image");
			return;
		}
		std::shared_ptr<SharedImageSet> result = image->sis();
		if (!result || result->empty())
			return;
		if (p_resampleToOriginal.value())
		{
			ImageResampler resampler;
			std::shared_ptr<SharedImageSet> original(resampler.resample(*result, m_input, ImageMath::CPU));
			if (!original)
				return;
			result = std::move(original);
		}
		// The old output is given up only here, after the last step that can return early.
		m_output = result->clone(SharedImageSet::CloneIndependent);
		setStatus(Success);
	}

	OwningDataList HyperSpaceAlgorithm::takeOutput()
	{
		// Moves the result out, so outputImage() returns null until another run succeeds.
		return OwningDataList(std::unique_ptr<Data>(std::move(m_output)));
	}

	std::unique_ptr<SharedImageSet> HyperSpaceAlgorithm::outputImage() const
	{
		if (!m_output)
		{
			QV_LOG_ERROR(kHyperSpaceAlgorithmCategory, "Cannot retrieve output image: algorithm has not been computed succesfully.");
			return nullptr;
		}
		return m_output->clone(SharedImageSet::CloneIndependent);
	}
} // namespace Quorvane::ML
