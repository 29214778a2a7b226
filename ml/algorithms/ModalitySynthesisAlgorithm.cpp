#include "ml/algorithms/ModalitySynthesisAlgorithm.h"

#include "host/core/Log.h"
#include "host/core/ParamTraits.h"
#include "host/core/Progress.h"
#include "host/imagemath/ImageMath.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/framework/OperationsSequence.h"
#include "ml/inference/MachineLearningModel.h"
#include "ml/patching/PatchLayout.h"
#include "ml/support/OperationSpecs.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>

#include <fmt/format.h>

namespace Quorvane::ML
{
	namespace
	{
		const char* const kCategory = "ML.ModalitySynthesisAlgorithm";

		/// Patches of at most 256² pixels overlapping by 32, sides multiples of 8, blended with ramps.
		Patching::SubImageRules patchRules()
		{
			Patching::SubImageRules rules;
			rules.maxSize = Eigen::Vector3i(256, 256, -1);
			rules.overlap = 32;
			rules.divisor = Eigen::Vector3i(8, 8, 1);
			rules.weighted = true;
			return rules;
		}

		/// The set after the slice and volume conversion of that name along z; null after the sequence logged why.
		std::shared_ptr<SharedImageSet> convert(const std::string& operation, std::shared_ptr<SharedImageSet> images)
		{
			OperationSpecs specs;
			specs.name = operation;
			specs.properties.setParam("axis", std::string("z"));
			OperationsSequence sequence(false);
			if (!sequence.addOperation(specs).ok())
				return nullptr;
			return sequence.process(std::move(images), Phase::Always);
		}

		bool isAcceptedKind(const SharedImageSet& set)
		{
			return dataMatchesKind(set, Data::VOLUME) || dataMatchesKind(set, Data::IMAGE) || dataMatchesKind(set, Data::IMAGECOLLECTION);
		}
	} // namespace

	ModalitySynthesisAlgorithm::ModalitySynthesisAlgorithm(SharedImageSet* input)
	{
		p_numInterpolations.setLabel("Number of Interpolated Slices");
		p_encoderConfigPath.setLabel("Encoder Config File");
		p_encoderConfigPath.setType(PropertiesDetail::Path);
		p_decoderConfigPath.setLabel("Decoder Config File");
		p_decoderConfigPath.setType(PropertiesDetail::Path);
		setInput(input);
	}

	ModalitySynthesisAlgorithm::~ModalitySynthesisAlgorithm() = default;

	bool ModalitySynthesisAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		if (data.size() != 1)
			return false;
		SharedImageSet* images = data.getImage(Data::VOLUME);
		if (!images)
			images = data.getImage(Data::IMAGE);
		if (!images)
			images = data.getImage(Data::IMAGECOLLECTION);
		if (images && out)
			*out = new ModalitySynthesisAlgorithm(images);
		return images != nullptr;
	}

	bool ModalitySynthesisAlgorithm::setInput(SharedImageSet* input)
	{
		if (!input || !isAcceptedKind(*input))
		{
			QV_LOG_ERROR(kCategory, "Input must be a volume, single image or collection of images.");
			return false;
		}
		m_input = input;
		return true;
	}

	void ModalitySynthesisAlgorithm::compute()
	{
		setStatus(Unknown);
		if (!m_input)
		{
			QV_LOG_ERROR(kCategory, "Invalid input.");
			setStatus(IncompatibleInput);
			return;
		}
		try
		{
			if (!synthesise())
				return;
		}
		catch (const std::exception& e)
		{
			// A failed operation or model ends the run like any other failure, never leaving it "running".
			QV_LOG_ERROR(kCategory, "Modality synthesis failed: {}", e.what());
			setStatus(Error);
			return;
		}
		setStatus(Success);
		signalOutputChanged.emitSignal();
	}

	int ModalitySynthesisAlgorithm::interpolationCount(const SharedImageSet& work) const
	{
		if (p_numInterpolations.value() >= 0)
			return p_numInterpolations.value();
		if (!dataMatchesKind(work, Data::VOLUME))
		{
			QV_LOG_WARN(kCategory,
			            "Number of needed interpolations can only be calculated for volumes. Setting number of interpolations to 0.");
			return 0;
		}
		// As many slices as make the slice distance the finer in-plane spacing: (T - n + 1) / (n - 1) inserted ones,
		// T the whole slice extent in in-plane pixels. Slices closer than that pixel would give -1: none are inserted.
		const ImageDescriptor& d = work.get(-1)->descriptor();
		const int n = d.slices;
		double count = 0.0;
		if (n > 1)
		{
			const double finer = d.spacing.y() < d.spacing.x() ? d.spacing.y() : d.spacing.x();
			const double extent = std::trunc(d.spacing.z() * (n - 1) / finer);
			count = std::trunc((extent - n + 1) / (n - 1));
		}
		const int inferred = std::isfinite(count) ? int(std::clamp(count, 0.0, double(std::numeric_limits<int>::max()))) : 0;
		QV_LOG_INFO(kCategory, "Automatically inferred number of interpolations: {}", inferred);
		return inferred;
	}

	bool ModalitySynthesisAlgorithm::synthesise()
	{
		const auto fail = [this](const std::string& message)
		{
			QV_LOG_ERROR(kCategory, "{}", message);
			setStatus(Error);
			return false;
		};
		m_encoder = MachineLearningModel::create(p_encoderConfigPath.value(), PredictionOutput::Image);
		if (!m_encoder)
			return fail("Failed to load encoder model.");
		m_decoder = MachineLearningModel::create(p_decoderConfigPath.value(), PredictionOutput::Image);
		if (!m_decoder)
			return fail("Failed to load decoder model.");

		std::shared_ptr<SharedImageSet> work(m_input->clone(SharedImageSet::CloneDeep));
		const int inserted = interpolationCount(*work);
		if (dataMatchesKind(*work, Data::VOLUME))
		{
			work = convert("ConvertVolumeToSlices", std::move(work));
			if (!work)
				return fail("Cutting the volume into slices failed.");
		}
		const int slices = work->size();

		// Patches slice by slice; patch p of slice s is patch s · P + p, so every slice must be cut alike.
		const Patching::SubImageRules rules = patchRules();
		std::string error;
		const std::optional<Patching::SubImageLayout> layout = Patching::subImageLayout(work->get(0)->descriptor().dimensions(), rules, error);
		if (!layout)
			return fail("The slices cannot be cut into patches: " + error);
		auto patches = std::make_unique<SharedImageSet>();
		for (int s = 0; s < slices; ++s)
		{
			if (work->get(s)->descriptor().dimensions() != layout->size)
				return fail(fmt::format("The slices must be of one size to be cut into the same patches; slice {} differs from slice 0.", s));
			for (auto& patch : Patching::cutSubImages(work->getShared(s), *layout, rules.paddingMode, error))
				patches->add(std::move(patch));
			if (!error.empty())
				return fail("The slices cannot be cut into patches: " + error);
		}
		const int perSlice = static_cast<int>(layout->offsets.size());
		if (perSlice < 1 || patches->size() != perSlice * slices)
			return fail(fmt::format("{} patches were cut from {} slices.", patches->size(), slices));

		m_encoder->setProgress(m_progress);
		std::unique_ptr<SharedImageSet> encoded = m_encoder->predict(*patches);
		if (!encoded)
			return fail("Prediction with the encoder model failed");
		const int latents = encoded->size();
		if (latents != patches->size())
			return fail(fmt::format("The encoder returned {} latent images for {} patches.", latents, patches->size()));
		patches.reset();

		// Latent images patch position by patch position: slice 0, the images inserted after it, slice 1, ...
		auto latent = work->clone(SharedImageSet::CloneWithoutFrames);
		{
			Progress::Task task(m_progress, (inserted + 1) * (latents - 1), "Interpolating...");
			for (int p = 0; p < perSlice; ++p)
			{
				latent->add(encoded->getShared(p));
				for (int j = p; j + perSlice < latents; j += perSlice)
				{
					const SharedImage& x = *encoded->get(j);
					const SharedImage& y = *encoded->get(j + perSlice);
					for (int k = 1; k <= inserted; ++k)
					{
						const float t = float(k) / float(inserted + 1);
						auto blend = std::make_shared<SharedImage>(x.descriptor(), MemImage::Fill::Uninitialized);
						blend->setMatrix(x.matrix());
						blend->setModality(x.modality());
						ImageMath::makeArray(*blend) = ImageMath::makeArray(x) * (1.0f - t) + ImageMath::makeArray(y) * t;
						latent->add(std::move(blend));
						task.incrementStep();
						if (task.wasCanceled())
						{
							setStatus(Canceled);
							return false;
						}
					}
					latent->add(encoded->getShared(j + perSlice));
					task.incrementStep();
				}
			}
		}
		encoded.reset();

		m_decoder->setProgress(m_progress);
		std::unique_ptr<SharedImageSet> decoded = m_decoder->predict(*latent);
		if (!decoded)
			return fail("Prediction with the decoder model failed");
		if (decoded->size() != latent->size())
			return fail(fmt::format("The decoder returned {} images for {} latent images.", decoded->size(), latent->size()));

		// Output slice i is made of decoded images i, i + I, i + 2·I, ... (one per patch position).
		const int outputSlices = latent->size() / perSlice;
		latent.reset();
		const ImageDescriptorWorld sliceGeometry = work->get(-1)->descriptorWorld();
		std::shared_ptr<SharedImageSet> stacked = work->clone(SharedImageSet::CloneWithoutFrames);
		{
			Progress::Task task(m_progress, outputSlices, "Recombining...");
			for (int i = 0; i < outputSlices; ++i)
			{
				auto group = decoded->clone(SharedImageSet::CloneWithoutFrames);
				for (int p = 0; p < perSlice; ++p)
					group->add(decoded->getShared(i + p * outputSlices));
				std::shared_ptr<SharedImage> slice = Patching::recombineSubImages(*group, sliceGeometry, rules, error);
				if (!slice)
					return fail("Recombining the patches failed: " + error);
				stacked->add(std::move(slice));
				task.incrementStep();
				if (task.wasCanceled())
				{
					setStatus(Canceled);
					return false;
				}
			}
		}
		decoded.reset();
		work.reset();

		stacked = convert("ConvertSlicesToVolume", std::move(stacked));
		if (!stacked || stacked->empty())
			return fail("Stacking the slices into a volume failed.");
		const Eigen::Vector3d spacing = m_input->get(0)->descriptor().spacing;
		stacked->get(0)->setSpacing(Eigen::Vector3d(spacing.x(), spacing.y(), spacing.z() / double(inserted + 1)),
		                            m_input->get(0)->descriptor().isMetric);
		m_output = stacked->clone(SharedImageSet::CloneIndependent);
		return true;
	}

	OwningDataList ModalitySynthesisAlgorithm::takeOutput()
	{
		OwningDataList out;
		if (m_output)
			out.add(std::move(m_output));
		return out;
	}
} // namespace Quorvane::ML
