// Prediction of the model driver: pre-processing, the choice of execution path, the batch and frame-by-frame
// paths of configurations below version 8 (padding, splitting and recombination by the sub-image rules of
// ml/patching), engine calls and post-processing.
#include "ml/inference/MachineLearningModel.h"

#include "host/core/Log.h"
#include "host/core/StringUtils.h"
#include "host/core/Timer.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/components/ReferenceImageDataComponent.h"
#include "ml/elements/ImageElement.h"
#include "ml/elements/SISBasedElement.h"
#include "ml/elements/VectorElement.h"
#include "ml/framework/ImageSetUtils.h"
#include "ml/framework/OperationsSequence.h"
#include "ml/inference/Engine.h"
#include "ml/inference/PredictionItems.h"

#include <fmt/core.h>

#include <optional>

namespace Quorvane::ML
{
	using namespace PredictionItems;

	namespace
	{
		// Carries an item from input to finished prediction. The main routine pre-processes a
		// copy, decides between whole batches and single frames, lets the chosen path fill
		// prepared output containers, and then post-processes them in place. Both paths reach the
		// engine through one wrapper that turns exceptions and missing fields into an empty item,
		// so failures travel up as empty items or false, with the reason already logged. Two
		// reference images are shared through members during a run: they must be set before the
		// containers are built, since these copy their container type and records from them, and
		// they are released when the run ends.
		const char* const kMachineLearningModelPredictionCategory = "ML.MachineLearningModel";

		/// The operation at fault in the failure message of a sequence ("In OperationsSequence: [...]" and a line
		/// "Error at operation I: TEXT"): "operation I (NAME) failed: TEXT", the one line a user needs; the
		/// message as one line when it does not end so.
		std::string failedOperation(const std::string& message, const std::vector<std::string>& names)
		{
			static const std::string marker = "]\nError at operation ";
			// With the names {A, B}, a message ending in "]\nError at operation 1: bad size"
			// becomes "operation 1 (B) failed: bad size": the number counts from zero into the
			// names.
			const size_t at = message.find(marker);
			if (at == std::string::npos)
				return String::oneLine(message);
			const size_t first = at + marker.size();
			size_t end = first;
			while (end < message.size() && message[end] >= '0' && message[end] <= '9')
				++end;
			// At least one digit is needed, and at most nine keep the value within the range of
			// stoul, which would otherwise throw while an error is being reported.
			if (end == first || end - first > 9 || message.compare(end, 2, ": ") != 0)
				return String::oneLine(message);
			const size_t index = size_t(std::stoul(message.substr(first, end - first)));
			// A number beyond the list costs only the name; the rest of the message is still
			// rebuilt.
			const std::string name = index < names.size() ? " (" + names[index] + ")" : std::string();
			return "operation " + message.substr(first, end - first) + name + " failed: " + String::oneLine(message.substr(end + 2));
		}

		/// Frames of one image set that a single engine call can take together: same size, channels and type.
		bool framesAlike(const SharedImageSet& set)
		{
			// Comparing with frame 0 is enough to compare all frames; a set of one frame, or none,
			// counts as alike.
			for (int i = 1; i < set.size(); ++i)
				if (!set.get(i)->descriptor().isPixelBufferCompatible(set.get(0)->descriptor()))
					return false;
			return true;
		}

		/// The sub-images of every frame of the set, frame after frame, in a set like it; null (the reason logged)
		/// when a frame has no layout or cannot be cut.
		std::shared_ptr<SharedImageSet> splitIntoSubImages(const SharedImageSet& input, const Patching::SubImageRules& rules)
		{
			if (input.empty())
			{
				QV_LOG_ERROR(kMachineLearningModelPredictionCategory, "No input image set to split.");
				return nullptr;
			}
			std::shared_ptr<SharedImageSet> output = input.clone(SharedImageSet::CloneWithoutFrames);
			for (int i = 0; i < input.size(); ++i)
			{
				const std::shared_ptr<SharedImage> frame = input.getShared(i);
				std::string error;
				const std::optional<Patching::SubImageLayout> layout =
				    Patching::subImageLayout(frame->descriptor().dimensions(), rules, error);
				std::vector<std::shared_ptr<SharedImage>> parts;
				if (layout)
					parts = Patching::cutSubImages(frame, *layout, rules.paddingMode, error);
				// Covers both failures at once: without a layout nothing was cut, and a failed cut
				// gives no parts. In either case the text comes from the step that failed.
				if (parts.empty())
				{
					QV_LOG_ERROR(kMachineLearningModelPredictionCategory, "{}", error);
					return nullptr;
				}
				// Parts stay grouped by frame: two frames of four parts each give positions 0 to 3
				// and 4 to 7. With one part per frame, as in batch mode, output frame i is input
				// frame i.
				for (std::shared_ptr<SharedImage>& part : parts)
					output->add(std::move(part));
			}
			return output;
		}

		/// The parts of one frame recombined on the frame's grid; null (the reason logged) when they do not fit.
		std::shared_ptr<SharedImage> recombineSubImages(const SharedImageSet& parts, const ImageDescriptorWorld& original,
		                                                const Patching::SubImageRules& rules)
		{
			std::string error;
			std::shared_ptr<SharedImage> image = Patching::recombineSubImages(parts, original, rules, error);
			if (!image)
				QV_LOG_ERROR(kMachineLearningModelPredictionCategory, "{}", error);
			return image;
		}

		/// Whether an element of the prediction can take the place of the output container's content.
		bool fitsContainer(const DataElement& container, const DataElement& predicted)
		{
			// Two elements based on image sets can stand in for each other, since frames are moved
			// between them; other kinds must be of the same type.
			const bool images = dynamic_cast<const SISBasedElement*>(&container) && dynamic_cast<const SISBasedElement*>(&predicted);
			return images || container.type() == predicted.type();
		}

		/// Every prediction field that has a container becomes its content; false, after logging why, when a kind
		/// does not fit. Image-set containers take the predicted frames and keep their own records (the padding and
		/// other inversion records of the pre-processing), which the post-processing needs.
		bool adoptPrediction(DataItem& out, const DataItem& prediction)
		{
			// The kinds are all checked before anything is written, so a mismatch in the last
			// field does not leave the earlier containers filled.
			for (const auto& [name, element] : prediction.elements())
			{
				DataElement* container = out.get(name);
				if (container && !fitsContainer(*container, *element))
				{
					QV_LOG_ERROR(kMachineLearningModelPredictionCategory,
					             "The engine returned field `{}` as {} where the model configuration expects {}.", name,
					             elementTypeToString(element->type()), elementTypeToString(container->type()));
					return false;
				}
			}
			for (const auto& [name, element] : prediction.elements())
			{
				DataElement* container = out.get(name);
				// A field without a container, such as one the configuration ignores, is dropped.
				if (!container)
					continue;
				auto* images = dynamic_cast<SISBasedElement*>(container);
				const std::shared_ptr<SharedImageSet> target = images ? images->sis() : nullptr;
				// Without an image set to add frames to, the container takes over the predicted
				// content as a whole.
				if (!target)
				{
					container->setContent(element->content());
					continue;
				}
				// The cast to a reference would throw on another kind; the check in the first pass
				// has ruled that out.
				for (const std::shared_ptr<SharedImage>& frame : dynamic_cast<const SISBasedElement&>(*element).sis()->images())
					target->add(frame);
			}
			return true;
		}

		/// Empties the driver's reference images when a prediction ends, however it ends.
		struct ReferenceGuard
		{
			// References to the model's members, not copies: resetting them clears what the model
			// itself holds.
			std::shared_ptr<const SharedImageSet>& input;
			std::shared_ptr<const SharedImageSet>& preprocessed;
			~ReferenceGuard()
			{
				input.reset();
				preprocessed.reset();
			}
		};
	} // namespace

	DataItem MachineLearningModel::predict(const DataItem& input)
	{
		if (input.empty())
		{
			QV_LOG_ERROR(kMachineLearningModelPredictionCategory, "Empty input.");
			return DataItem();
		}
		// The rules are the last thing init sets, so testing them also rejects a model whose
		// initialisation stopped halfway.
		if (!m_config || !m_config->status.ok() || !m_preprocessing || !m_postprocessing || !m_subImageRules)
		{
			QV_LOG_ERROR(kMachineLearningModelPredictionCategory, "The model is not initialised; it cannot predict.");
			return DataItem();
		}
		// Declared before either member is filled, so that every return below, and an exception
		// too, releases the images. Otherwise the model would keep them alive between predictions.
		const ReferenceGuard guard{m_inputReferenceImage, m_preprocessedReferenceImage};
		Progress::Task task(m_progress, 6, "Pre-processing input...");
		task.incrementStep(1);
		m_inputReferenceImage = maybeGetSharedReferenceImage(input);

		// Held in an optional so that it can end before this function logs its own line and before
		// the trail of the execution step begins.
		std::optional<Log::ErrorTrail> preprocessingTrail(std::in_place);
		DataItem pre = applyPreProcessing(input);
		if (pre.empty())
		{
			// The last error is the one a failure line shows: it names the operation at fault and why.
			const std::string cause = preprocessingTrail->first();
			// Must match the text that applyPreProcessing logs, word for word; if the two drift
			// apart, the failing operation is no longer named and the plain branch is taken.
			static const std::string during = "Error during pre-processing of the input: ";
			preprocessingTrail.reset();
			if (cause.rfind(during, 0) == 0)
				QV_LOG_ERROR(kMachineLearningModelPredictionCategory, "Empty preprocessed input. The pre-processing {}",
				             failedOperation(cause.substr(during.size()), m_preprocessing->getOperationNames()));
			else
				QV_LOG_ERROR(kMachineLearningModelPredictionCategory, "Empty preprocessed input.{}",
				             cause.empty() ? std::string() : " " + String::oneLine(cause));
			return DataItem();
		}
		preprocessingTrail.reset();
		// Taken from the pre-processed item because predictions are on its grid: unpadding and
		// recombination use the geometry of its frames.
		m_preprocessedReferenceImage = maybeGetSharedReferenceImage(pre);
		if (m_config->skipUnpadding() && m_config->verbose())
			QV_LOG_INFO(kMachineLearningModelPredictionCategory, "Unpadding will be skipped");

		// A patch grid cuts every frame into patches, which only the frame-by-frame path does.
		bool batch = !m_config->mustSplitImage() && !m_patchGrid;
		for (const auto& [name, set] : imageFields(pre))
		{
			if (!framesAlike(*set))
				batch = false;
			// A limit below 2 includes -1, so volumes go frame by frame unless the configuration
			// sets a limit of at least 2. Images of two dimensions may still go as a batch.
			if (m_config->maxBatchSize() < 2 && set->get(-1) && set->get(-1)->descriptor().dimension() > 2)
				batch = false;
		}
		// Batch mode can pad but not split: a frame that the split algorithm would cut goes frame by frame.
		if (m_config->targetVersion <= ModelConfiguration::DefaultTargetVersion && splitAlgorithmSplits(pre))
			batch = false;
		QV_LOG_DEBUG(kMachineLearningModelPredictionCategory, "Batch mode: {}", batch ? "true" : "false");

		// Must come after both reference images are set, because the image containers are cloned
		// from them.
		DataItem out = setupOutputItemContainers();
		// The step that failed logged why (an engine's own reason among them): the failure line names it too, so
		// that it shows where only the last error does.
		Log::ErrorTrail trail;
		const bool ok = batch ? executeBatch(pre, out, task) : executeFrameByFrame(pre, out, task);
		// The paths announce different numbers of stages: counting the step above, the batch path
		// stands at 4 below version 8 but at 2 at version 8. Setting 4 brings them level, and the
		// two steps that follow complete the six.
		task.setProgress(4);
		// A cancellation inside a path also arrives here as false, in which case the trail may
		// hold no reason.
		if (!ok)
		{
			QV_LOG_ERROR(kMachineLearningModelPredictionCategory, "No prediction was returned.{}",
			             trail.first().empty() ? std::string() : " " + trail.first());
			return DataItem();
		}

		// Attached before post-processing, so that its operations can find the original input from
		// the item or from each image set.
		if (m_inputReferenceImage)
		{
			out.components().add(std::make_unique<ReferenceImageDataComponent>(m_inputReferenceImage));
			for (const auto& [name, set] : imageFields(out))
			{
				// With other frame counts a selected index would mean a different frame, or none:
				// three frames kept as four patches each give twelve.
				if (set->size() == m_inputReferenceImage->size())
					set->setSelection(m_inputReferenceImage->selection());
				// A set never refers to itself: that would keep it alive forever.
				if (set != m_inputReferenceImage)
					set->components().add(std::make_unique<ReferenceImageDataComponent>(m_inputReferenceImage));
			}
		}

		task.incrementStep(1);
		task.setDescription("Post-processing prediction...");
		const Status post = m_postprocessing->process(out, Phase::Always);
		if (!post.ok())
		{
			QV_LOG_ERROR(kMachineLearningModelPredictionCategory, "Error during post-processing of the output: {}",
			             post.message.value_or(""));
			return DataItem();
		}
		// The prediction of each frame belongs to the time of its frame; the engine and the recombination know no times.
		if (m_inputReferenceImage)
			for (const auto& [name, set] : imageFields(out))
				if (!set->hasTimestamps())
					set->takeTimestampsFrom(*m_inputReferenceImage);

		if (!m_config->mustCloneInputContainer())
			for (auto& [name, element] : out.elements())
			{
				const auto* images = dynamic_cast<const SISBasedElement*>(element.get());
				const std::shared_ptr<SharedImageSet> set = images ? images->sis() : nullptr;
				// The typeid comparison is exact, so a set of a derived class goes on to be
				// converted while a plain one is left alone. Vector outputs keep their container.
				if (!set || element->type() != ElementType::Image || typeid(*set) == typeid(SharedImageSet))
					continue;
				// Derived container types (tracked sets, ...) become plain sets holding the same frames.
				const SharedImageSet& source = *set;
				std::shared_ptr<SharedImageSet> plain = source.clone(SharedImageSet::CloneWithoutFrames);
				for (int i = 0; i < source.size(); ++i)
				{
					// The frame is added before its time is set, since the time is addressed by
					// the frame's index. The frames themselves are shared, not copied.
					plain->add(source.getShared(i));
					if (source.hasTimestamps())
						plain->setTimestamp(source.timestamp(i), i);
				}
				// Selected after the loop, when the frames that the selection refers to are
				// present.
				plain->setSelection(source.selection());
				element->setContent(plain);
			}

		task.incrementStep(1);
		// The last check for cancellation: a request that came during post-processing still
		// discards the finished result.
		if (task.wasCanceled())
		{
			QV_LOG_ERROR(kMachineLearningModelPredictionCategory, "Prediction was cancelled.");
			return DataItem();
		}
		return out;
	}

	std::unique_ptr<SharedImageSet> MachineLearningModel::predict(const SharedImageSet& input)
	{
		DataItem item;
		// The item needs shared ownership of a set, which a const reference cannot give, so it
		// gets an independent copy and the caller's images are not touched.
		item.set(EngineConfiguration::p_defaultInputName, std::shared_ptr<SharedImageSet>(input.clone(SharedImageSet::CloneIndependent)));
		DataItem result = predict(item);
		if (result.empty())
			return nullptr;
		if (result.elements().size() > 1)
			QV_LOG_WARN(kMachineLearningModelPredictionCategory,
			            "The model has multiple output but the ::predict overload that uses SharedImageSet only supports one "
			            "output - will only return one of the output images.");
		// Which output is first depends on the order of the item's element container, not on the
		// order of the fields in the configuration.
		const auto* first = dynamic_cast<const SISBasedElement*>(result.elements().begin()->second.get());
		if (!first || !first->sis())
			return nullptr;
		// The element shares ownership of its set, which cannot be handed over as a unique_ptr;
		// the caller gets a copy of its own.
		return first->sis()->clone(SharedImageSet::CloneIndependent);
	}

	DataItem MachineLearningModel::applyPreProcessing(const DataItem& input) const
	{
		Timer timer;
		DataItem copy = input.clone(DataElement::CloneOptions::ContainerOnly);
		// The result then refers to the caller's own elements, so code that receives it must treat
		// it as read-only. This is why both execution paths take it as const.
		if (m_preprocessing->operationsWithPhases().empty())
		{
			// Nothing will change the item: share the elements instead of copying every pixel.
			for (const auto& [name, element] : input.elements())
				copy.elements().insert({name, element});
			return copy;
		}
		// Operations work in place, so they get a deep copy; the container clone above would leave
		// them without the elements' data.
		copy = input.clone(DataElement::CloneOptions::DeepCopy);
		const Status status = m_preprocessing->process(copy, Phase::Always);
		if (!status.ok())
		{
			// predict looks for the beginning of this message to name the failing operation;
			// change both together.
			QV_LOG_ERROR(kMachineLearningModelPredictionCategory, "Error during pre-processing of the input: {}",
			             status.message.value_or(""));
			return DataItem();
		}
		if (m_config->verbose())
			QV_LOG_INFO(kMachineLearningModelPredictionCategory, "Time spent in applyPreProcessing:{}", timer.formatPassedAndReset());
		return copy;
	}

	DataItem MachineLearningModel::setupOutputItemContainers() const
	{
		DataItem out;
		const auto& fields = m_config->engineOutputFields();
		const auto& ignored = m_config->engineOutputFieldsToIgnore();
		const auto& kinds = m_config->predictionOutputTypes();
		// Fields and kinds are matched by position and the shorter list ends the loop. Skipping an
		// ignored field does not shift the others: for fields {A, B, C} with B ignored, C still
		// takes the third kind.
		for (size_t i = 0; i < fields.size() && i < kinds.size(); ++i)
		{
			if (std::find(ignored.begin(), ignored.end(), fields[i]) != ignored.end())
				continue;
			switch (kinds[i])
			{
			case PredictionOutput::Vector:
				out.set(fields[i], std::make_shared<VectorElement>(std::make_shared<SharedImageSet>()));
				break;
			case PredictionOutput::Image:
			{
				// Cloning the input's set carries over its container type, which predict later
				// turns into a plain set unless the configuration asks to keep it.
				std::shared_ptr<SharedImageSet> set = m_inputReferenceImage
				                                          ? m_inputReferenceImage->clone(SharedImageSet::CloneWithoutFrames)
				                                          : std::make_unique<SharedImageSet>();
				// Replaces the components cloned from the input with those of the pre-processed
				// set, which hold the inversion records that post-processing needs.
				if (m_preprocessedReferenceImage)
					set->components().assign(m_preprocessedReferenceImage->components());
				out.set(fields[i], std::make_shared<ImageElement>(std::move(set)));
				break;
			}
			case PredictionOutput::Keypoints:
				out.set(fields[i], KeypointSet());
				break;
			case PredictionOutput::BoundingBoxes:
				out.set(fields[i], BoundingBoxSet());
				break;
			case PredictionOutput::Tensor:
				out.set(fields[i], TensorSet());
				break;
			// A field of another kind gets no container, and adoptPrediction then passes over its
			// prediction.
			default:
				break;
			}
		}
		return out;
	}

	DataItem MachineLearningModel::runEngine(const DataItem& item)
	{
		// Creates a deferred engine at the first call. The return value can be ignored because the
		// pointer is tested next; after a failure it stays null and the next call tries again.
		if (!m_engine)
			createEngine();
		if (!m_engine)
		{
			QV_LOG_ERROR(kMachineLearningModelPredictionCategory, "Model cannot be run due to engine not being initialized");
			return DataItem();
		}
		DataItem result;
		// Plugins may throw anything, so both handlers turn an exception into the empty item that
		// callers already test for.
		try
		{
			result = m_engine->predict(item);
		}
		catch (const std::exception& e)
		{
			QV_LOG_ERROR(kMachineLearningModelPredictionCategory, "Prediction failed: {}", e.what());
			return DataItem();
		}
		catch (...)
		{
			QV_LOG_ERROR(kMachineLearningModelPredictionCategory, "Prediction failed");
			return DataItem();
		}
		// An engine that leaves out an output field would otherwise pass as a prediction with empty outputs.
		const std::string missing = missingFields(result, m_config->engineOutputFields(), m_config->engineOutputFieldsToIgnore());
		// An empty result is passed on as it is: callers treat it as a failure, and listing every
		// field as missing would hide the real cause.
		if (!result.empty() && !missing.empty())
		{
			QV_LOG_ERROR(kMachineLearningModelPredictionCategory,
			             "The engine's prediction lacks the output field(s) {} listed in 'OutputFields'.", missing);
			return DataItem();
		}
		return result;
	}

	std::optional<DataItem> MachineLearningModel::runEngineInBatches(const DataItem& pre, const DataItem& input, bool parentForRemainder)
	{
		const int m = m_config->maxBatchSize();
		const auto preBatch = pre.batchSize();
		// The size of the pre-processed item decides, not that of the padded input. With a limit
		// of 4, three frames go in one call, and so does everything when the limit is -1. Four
		// frames take the loop below, with a single chunk.
		if (m < 0 || !preBatch || *preBatch < static_cast<size_t>(m))
			return runEngine(input);
		// A zero limit would never advance the loop below.
		if (m == 0)
		{
			QV_LOG_ERROR(kMachineLearningModelPredictionCategory, "Max batch size must be positive or -1 (no maximum batch size).");
			return std::nullopt;
		}
		const auto batch = input.batchSize();
		if (!batch)
		{
			QV_LOG_ERROR(kMachineLearningModelPredictionCategory, "Input has an inconsistent batch size.");
			return std::nullopt;
		}
		const int n = static_cast<int>(*batch);
		// Six frames with a limit of 4 count as two chunks when rounded up but as one when rounded
		// down; only in the first case does the sub-task report to the model's progress.
		const int chunks = parentForRemainder ? (n + m - 1) / m : n / m;
		Progress::Task sub(chunks >= 2 ? m_progress : nullptr, n, "Processing batches ...");
		std::vector<DataItem> frames;
		frames.reserve(size_t(n));
		for (int start = 0; start < n; start += m)
		{
			sub.incrementStep(m);
			if (sub.wasCanceled())
				return std::nullopt;
			// The last chunk may be shorter: ten frames with a limit of 4 run as 0 to 3, 4 to 7
			// and 8 to 9.
			const int end = std::min(start + m, n);
			if (m_config->verbose())
				QV_LOG_INFO(kMachineLearningModelPredictionCategory, "Processing batch with frames {} to {}", start, end - 1);
			std::vector<DataItem> chunk;
			for (int f = start; f < end; ++f)
				chunk.push_back(getSingleFrameInCustomContainer(input, f));
			DataItem result = runEngine(DataItem::stack(std::move(chunk)));
			if (result.empty())
				return std::nullopt;
			const auto returned = result.batchSize();
			// Frames are matched to inputs purely by position, so one frame too few or too many
			// would shift the predictions of the chunks that follow.
			if (!returned || *returned != static_cast<size_t>(end - start))
			{
				QV_LOG_ERROR(kMachineLearningModelPredictionCategory, "The engine returned {} frames for {} input frames.",
				             returned ? std::to_string(*returned) : std::string("an inconsistent number of"), end - start);
				return std::nullopt;
			}
			// Taken apart again so that the frames of all chunks can be stacked in one go at the
			// end, in input order.
			for (DataItem& frame : DataItem::split(std::move(result)))
				frames.push_back(std::move(frame));
		}
		return DataItem::stack(std::move(frames));
	}

	// Stops at the first frame that is cut into more than one part. A frame without a layout does
	// not count as split and its error text is dropped. The version is not tested here; predict
	// does that first.
	bool MachineLearningModel::splitAlgorithmSplits(const DataItem& pre) const
	{
		for (const auto& [name, set] : imageFields(pre))
			for (int i = 0; i < set->size(); ++i)
			{
				std::string error;
				const auto l = Patching::subImageLayout(set->get(i)->descriptor().dimensions(), *m_subImageRules, error);
				if (l && l->offsets.size() > 1)
					return true;
			}
		return false;
	}

	bool MachineLearningModel::executeBatch(const DataItem& pre, DataItem& out, Progress::Task& task)
	{
		const PathStyle style = pathStyle();
		task.incrementStep(1);
		task.setDescription(style.batchStages ? "Preparing network input..." : "Running prediction...");
		Timer timer;
		const bool skipUnpadding = m_config->skipUnpadding();
		// Unpadding puts each prediction back on the grid of one reference image, which requires
		// the image fields to agree. With unpadding skipped the fields may differ.
		if (style.subImages && !skipUnpadding && !imageFieldsAgree(pre))
		{
			QV_LOG_ERROR(kMachineLearningModelPredictionCategory,
			             "Image elements in input are not compatible, cannot unpad the network results. Please set SkipUnpadding "
			             "to true in your model configuration.");
			return false;
		}

		const Eigen::Vector3i divisor = m_config->samplingConfiguration().p_dimensionDivisor.value();
		// Tested before the remainders below, where a zero divisor would be a division by zero.
		if (style.subImages && (divisor.array() < 1).any())
		{
			QV_LOG_ERROR(kMachineLearningModelPredictionCategory, "DimensionDivisor must be at least 1 on every axis, got [{}, {}, {}].",
			             divisor[0], divisor[1], divisor[2]);
			return false;
		}
		// Version-8 files pad and unpad through operations of their own.
		bool padding = false;
		if (style.subImages && (divisor.array() != 1).any())
			for (const auto& [name, set] : imageFields(pre))
			{
				// Frame 0 stands for its set, as predict chooses the batch path only for sets
				// whose frames are alike.
				const ImageDescriptor& d = set->get(0)->descriptor();
				// The depth counts only for volumes: a 2-D image has one slice whatever the divisor.
				const int depthDivisor = d.slices > 1 ? divisor[2] : 1;
				// A width of 250 with a divisor of 16 leaves 10 and needs padding; 256 leaves 0
				// and does not. One field that does not fit is enough to send all image fields
				// through the padding step.
				if (d.width % divisor[0] || d.height % divisor[1] || d.slices % depthDivisor)
				{
					padding = true;
					break;
				}
			}

		DataItem padded;
		if (padding)
		{
			padded = pre.clone(DataElement::CloneOptions::ContainerOnly);
			for (const auto& [name, element] : pre.elements())
			{
				const auto* images = dynamic_cast<const ImageElement*>(element.get());
				if (!images)
				{
					padded.set(name, std::shared_ptr<DataElement>(element->clone(DataElement::CloneOptions::DeepCopy)));
					continue;
				}
				const SharedImageSet& set = *images->sis();
				// Checked again here because this method is public and can be called without the
				// choice made in predict.
				if (!framesAlike(set))
				{
					QV_LOG_ERROR(kMachineLearningModelPredictionCategory,
					             "All network inputs (after preprocessing) must be compatible to run in batch mode - please "
					             "deactivate the batch mode.");
					return false;
				}
				std::unique_ptr<SharedImageSet> container = customContainerClone(set);
				for (int i = 0; i < set.size(); ++i)
					container->add(set.getShared(i));
				// Splitting serves as padding: predict sends frames with several sub-images down
				// the other path, so each frame comes back here as one padded part.
				std::shared_ptr<SharedImageSet> result = splitIntoSubImages(*container, *m_subImageRules);
				if (!result)
				{
					QV_LOG_ERROR(kMachineLearningModelPredictionCategory, "Could not pad input image elements");
					return false;
				}
				padded.set(name, std::make_shared<ImageElement>(std::move(result)));
			}
		}
		// A reference, so that an item that needs no padding reaches the engine without being
		// copied.
		const DataItem& engineInput = padding ? padded : pre;

		if (style.batchStages)
		{
			task.incrementStep(1);
			task.setDescription("Running prediction...");
		}
		std::optional<DataItem> result = runEngineInBatches(pre, engineInput, style.countPartialChunk);
		// Both tests are needed: a single engine call reports failure as an empty item, the
		// chunked loop as no item.
		if (!result || result->empty())
			return false;
		DataItem& prediction = *result;

		if (style.batchStages)
		{
			task.incrementStep(1);
			task.setDescription("Finalizing prediction...");
		}
		// Nothing was padded, or the padded grid is to stay: the prediction goes into the
		// containers as it is.
		if (!padding || skipUnpadding)
		{
			if (!(style.appendBatches ? out.append(prediction) : adoptPrediction(out, prediction)))
				return false;
			if (!style.subImages && m_config->verbose())
				QV_LOG_INFO(kMachineLearningModelPredictionCategory, "Time spent in executeBatchV2: {}", timer.formatPassedAndReset());
			return true;
		}

		if (!m_preprocessedReferenceImage)
		{
			QV_LOG_ERROR(kMachineLearningModelPredictionCategory, "A reference image is needed to unpad the predictions.");
			return false;
		}
		for (const auto& [name, element] : prediction.elements())
		{
			DataElement* target = out.get(name);
			if (!target)
				continue;
			const auto* images = dynamic_cast<const ImageElement*>(element.get());
			auto* targetImages = dynamic_cast<SISBasedElement*>(target);
			// A field that is not an image has no padding to remove, so the engine's element
			// replaces the container.
			if (!images || !targetImages)
			{
				out.set(name, element);
				continue;
			}
			const SharedImageSet& set = *images->sis();
			// Each predicted frame looks up the reference frame of the same index below, so there
			// must not be more of them than reference frames.
			if (set.size() > m_preprocessedReferenceImage->size())
			{
				QV_LOG_ERROR(kMachineLearningModelPredictionCategory, "The prediction has {} frames but the reference image only {}.",
				             set.size(), m_preprocessedReferenceImage->size());
				return false;
			}
			for (int i = 0; i < set.size(); ++i)
			{
				// The recombination expects the parts of one frame, so each prediction is wrapped
				// in a set of its own. With a single part it amounts to cutting the margins off: a
				// frame padded from 250 to 256 is brought back to 250.
				std::unique_ptr<SharedImageSet> frame = customContainerClone(set);
				frame->add(set.getShared(i));
				std::shared_ptr<SharedImage> image =
				    recombineSubImages(*frame, m_preprocessedReferenceImage->get(i)->descriptorWorld(), *m_subImageRules);
				// Containers filled so far stay filled, but predict throws the whole item away on
				// false.
				if (!image)
					return false;
				// Added to the container's own set rather than replacing it, so the records copied
				// from the pre-processed image remain for post-processing.
				targetImages->sis()->add(std::move(image));
			}
		}
		return true;
	}

} // namespace Quorvane::ML
