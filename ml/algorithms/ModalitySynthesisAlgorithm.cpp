#include "ml/algorithms/ModalitySynthesisAlgorithm.h"

#include "host/core/Log.h"
#include "host/core/ParamTraits.h"
#include "host/core/Progress.h"
#include "host/imagemath/ImageMath.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/CombineImagesAsVolumeAlgorithm.h"
#include "ml/elements/ImageElement.h"
#include "ml/elements/SISBasedElement.h"
#include "ml/framework/OperationsSequence.h"
#include "ml/inference/EngineConfiguration.h"
#include "ml/inference/MachineLearningModel.h"
#include "ml/patching/PatchLayout.h"
#include "ml/support/OperationSpecs.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/core.h>

namespace Quorvane::ML
{
	namespace
	{
		const char* const kModalitySynthesisAlgorithmCategory = "ML.ModalitySynthesisAlgorithm";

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

		/// A set of the same properties holding the same images (not copies).
		std::shared_ptr<SharedImageSet> sharingFrames(const SharedImageSet& set)
		{
			std::shared_ptr<SharedImageSet> out = set.clone(SharedImageSet::CloneWithoutFrames);
			for (int i = 0; i < set.size(); ++i)
				out->add(set.getShared(i));
			return out;
		}

		/// The model's prediction of the images (not copied: the model's pre-processing copies what it changes), the
		/// image set of its first output; null after the model logged why.
		std::shared_ptr<SharedImageSet> predict(MachineLearningModel& model, std::shared_ptr<SharedImageSet> images)
		{
			DataItem item;
			item.set(EngineConfiguration::p_defaultInputName, std::make_shared<ImageElement>(std::move(images)));
			const DataItem result = model.predict(item);
			const auto* first = result.empty() ? nullptr : dynamic_cast<const SISBasedElement*>(result.elements().begin()->second.get());
			return first ? first->sis() : nullptr;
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
			QV_LOG_ERROR(kModalitySynthesisAlgorithmCategory, "Input must be a volume, single image or collection of images.");
			return false;
		}
		m_input = input;
		return true;
	}

	void ModalitySynthesisAlgorithm::compute()
	{
		setStatus(Unknown);
		// The set may have lost its images since it was accepted.
		if (!m_input || m_input->empty())
		{
			QV_LOG_ERROR(kModalitySynthesisAlgorithmCategory, "Invalid input.");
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
			QV_LOG_ERROR(kModalitySynthesisAlgorithmCategory, "Modality synthesis failed: {}", e.what());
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
			QV_LOG_WARN(kModalitySynthesisAlgorithmCategory,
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
		QV_LOG_INFO(kModalitySynthesisAlgorithmCategory, "Automatically inferred number of interpolations: {}", inferred);
		return inferred;
	}

	bool ModalitySynthesisAlgorithm::synthesise()
	{
		const auto fail = [this](const std::string& message)
		{
			QV_LOG_ERROR(kModalitySynthesisAlgorithmCategory, "{}", message);
			setStatus(Error);
			return false;
		};
		m_encoder = MachineLearningModel::create(p_encoderConfigPath.value(), PredictionOutput::Image);
		if (!m_encoder)
			return fail("Failed to load encoder model.");
		m_decoder = MachineLearningModel::create(p_decoderConfigPath.value(), PredictionOutput::Image);
		if (!m_decoder)
			return fail("Failed to load decoder model.");
		m_encoder->setProgress(m_progress);
		m_decoder->setProgress(m_progress);

		// The input's images are only read: the work set shares them, or holds the slices of the volume.
		std::shared_ptr<SharedImageSet> work = sharingFrames(*m_input);
		// N + 1 divides and counts below.
		const int inserted = std::min(interpolationCount(*work), std::numeric_limits<int>::max() - 1);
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
		auto patches = std::make_shared<SharedImageSet>();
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

		std::shared_ptr<SharedImageSet> encoded = predict(*m_encoder, patches);
		if (!encoded)
			return fail("Prediction with the encoder model failed");
		const int latents = encoded->size();
		if (latents != patches->size())
			return fail(fmt::format("The encoder returned {} latent images for {} patches.", latents, patches->size()));
		patches.reset();

		// The neighbouring latent images (x, y): the same patch position in consecutive slices, position by position.
		std::vector<std::pair<int, int>> pairs;
		for (int p = 0; p < perSlice; ++p)
			for (int j = p; j + perSlice < latents; j += perSlice)
				pairs.emplace_back(j, j + perSlice);
		// Blend k of every pair at once: (1 - t) · x + t · y with t = k / (N + 1) in single precision, each frame a task
		// of the image maths' thread pool.
		std::vector<std::unique_ptr<SharedImageSet>> blends;
		{
			SharedImageSet xs, ys;
			for (const auto& [x, y] : pairs)
			{
				xs.add(encoded->getShared(x));
				ys.add(encoded->getShared(y));
			}
			const int64_t steps = int64_t(inserted + 1) * int64_t(pairs.size());
			Progress::Task task(m_progress, int(std::min<int64_t>(steps, std::numeric_limits<int>::max())), "Interpolating...");
			for (int k = 1; k <= inserted; ++k)
			{
				const float t = float(k) / float(inserted + 1);
				auto blend = std::make_unique<SharedImageSet>();
				for (const auto& [x, y] : pairs)
				{
					const SharedImage& like = *encoded->get(x);
					auto image = std::make_shared<SharedImage>(like.descriptor(), MemImage::Fill::Uninitialized);
					image->setMatrix(like.matrix());
					image->setModality(like.modality());
					blend->add(std::move(image));
				}
				ImageMath::makeArray(*blend) = ImageMath::makeArray(std::as_const(xs)) * (1.0f - t) + ImageMath::makeArray(std::as_const(ys)) * t;
				blends.push_back(std::move(blend));
				task.incrementStep(int(pairs.size()));
				if (task.wasCanceled())
				{
					setStatus(Canceled);
					return false;
				}
			}
			task.incrementStep(int(pairs.size()));
		}

		// Latent images patch position by patch position: slice 0, the images inserted after it, slice 1, ...
		auto latent = std::shared_ptr<SharedImageSet>(work->clone(SharedImageSet::CloneWithoutFrames));
		for (int p = 0, pair = 0; p < perSlice; ++p)
		{
			latent->add(encoded->getShared(p));
			for (; pair < int(pairs.size()) && pairs[size_t(pair)].first % perSlice == p; ++pair)
			{
				for (const auto& blend : blends)
					latent->add(blend->getShared(pair));
				latent->add(encoded->getShared(pairs[size_t(pair)].second));
			}
		}
		blends.clear();
		encoded.reset();

		std::shared_ptr<SharedImageSet> decoded = predict(*m_decoder, latent);
		if (!decoded)
			return fail("Prediction with the decoder model failed");
		if (decoded->size() != latent->size())
			return fail(fmt::format("The decoder returned {} images for {} latent images.", decoded->size(), latent->size()));

		// Output slice i is made of decoded images i, i + I, i + 2·I, ... (one per patch position).
		const int outputSlices = latent->size() / perSlice;
		latent.reset();
		const ImageDescriptorWorld sliceGeometry = work->get(-1)->descriptorWorld();
		std::unique_ptr<SharedImageSet> stacked = work->clone(SharedImageSet::CloneWithoutFrames);
		{
			Progress::Task task(m_progress, outputSlices, "Recombining...");
			for (int i = 0; i < outputSlices; ++i)
			{
				SharedImageSet group;
				for (int p = 0; p < perSlice; ++p)
					group.add(decoded->getShared(i + p * outputSlices));
				std::shared_ptr<SharedImage> slice = Patching::recombineSubImages(group, sliceGeometry, rules, error);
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

		// Restacked by the host's combine algorithm, as the slices-to-volume conversion does, so that the volume is
		// owned here without a further copy.
		if (stacked->size() > 1)
		{
			CombineImagesAsVolumeAlgorithm combine(stacked.get(), stacked->get(0)->descriptor().spacing.z());
			combine.p_axis = 2;
			combine.compute();
			OwningDataList output = combine.takeOutput();
			stacked = combine.status() == Algorithm::Success ? output.extractFirstImage() : nullptr;
			if (!stacked || stacked->empty())
				return fail("Stacking the slices into a volume failed.");
		}
		const Eigen::Vector3d spacing = m_input->get(0)->descriptor().spacing;
		stacked->get(0)->setSpacing(Eigen::Vector3d(spacing.x(), spacing.y(), spacing.z() / double(inserted + 1)),
		                            m_input->get(0)->descriptor().isMetric);
		m_output = std::move(stacked);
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
