#pragma once

#include "host/core/Progress.h"
#include "ml/DataItem.h"
#include "ml/inference/ModelConfiguration.h"
#include "ml/inference/SamplingConfiguration.h"
#include "ml/patching/PatchLayout.h"
#include "ml/support/Enums.h"
#include "ml/support/Status.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace Quorvane
{
	class Progress;
	class SharedImageSet;
} // namespace Quorvane

namespace Quorvane::ML
{
	class Engine;
	class OperationsSequence;

	/// Turns a model configuration file into a runnable model and predicts with it.
	///
	/// A version-8 file names its patching as entries of its operation lists: the first "SplitIntoPatches" entry
	/// of the pre-processing gives the patch grid and the first "RecombinePatches" entry of the post-processing the
	/// recombination, both read into typed settings; the entries before and after them become sequences run on
	/// the whole item, those between them run on every patch. The engine is created by name at once or at the
	/// first prediction. A prediction runs in batches when every image field's frames are alike and nothing must
	/// be split; otherwise frame by frame, each frame padded or split (below version 8 into the sub-images of the
	/// sampling settings, at version 8 into the patch grid), with the patch predictions recombined by
	/// ml/patching as they arrive.
	///
	/// One prediction at a time; everything, engine calls included, runs on the caller's thread.
	class MachineLearningModel
	{
	public:
		MachineLearningModel();
		/// Throws MLModelException with the reason when initialisation fails.
		MachineLearningModel(const std::string& configPath, PredictionOutput output = PredictionOutput::Unknown,
		                     bool deferEngineCreation = false);
		virtual ~MachineLearningModel();
		MachineLearningModel(const MachineLearningModel&) = delete;
		MachineLearningModel& operator=(const MachineLearningModel&) = delete;

		/// Reads the configuration and builds sequences, the patch grid and recombination, the sub-image rules and
		/// (unless deferred, when it is only checked to be registered) the engine. `output` is the default of
		/// the file's "PredictionOutput"; `readElsewhere` names the keys of the file that the caller reads itself (see
		/// ModelConfiguration).
		Status init(const std::string& configPath, PredictionOutput output, bool deferEngineCreation,
		            const std::vector<std::string>& readElsewhere = {});
		/// Null, after logging the reason, when initialisation fails.
		static std::unique_ptr<MachineLearningModel> create(const std::string& configPath,
		                                                    PredictionOutput output = PredictionOutput::Unknown);
		/// The model (null on failure) and the outcome of init; nothing is logged.
		static std::pair<std::unique_ptr<MachineLearningModel>, Status>
		createWithStatus(const std::string& configPath, PredictionOutput output = PredictionOutput::Unknown);
		/// Creates the engine named by the configuration, replacing the current one; whether one exists now.
		bool createEngine();

		ModelConfiguration* config() { return m_config.get(); }
		const ModelConfiguration* config() const { return m_config.get(); }
		Engine* engine() { return m_engine.get(); }
		const Engine* engine() const { return m_engine.get(); }
		OperationsSequence* preprocessingSequence() { return m_preprocessing.get(); }
		const OperationsSequence* preprocessingSequence() const { return m_preprocessing.get(); }
		OperationsSequence* postprocessingSequence() { return m_postprocessing.get(); }
		const OperationsSequence* postprocessingSequence() const { return m_postprocessing.get(); }
		/// The patch grid of the "SplitIntoPatches" entry; nothing without one.
		const std::optional<Patching::PatchGridSettings>& patchGrid() const { return m_patchGrid; }
		/// The recombination of the "RecombinePatches" entry; nothing without one.
		const std::optional<PatchRecombination>& patchRecombination() const { return m_patchRecombination; }
		const OperationsSequence* patchPreprocessingSequence() const { return m_patchPreprocessing.get(); }
		const OperationsSequence* patchPostprocessingSequence() const { return m_patchPostprocessing.get(); }

		/// Predictions report their stages as tasks under this progress and stop when it is cancelled. Not owned.
		void setProgress(Progress* progress) { m_progress = progress; }
		Progress* progress() const { return m_progress; }

		/// The model's prediction on the item; empty, after logging the reason, on any failure or cancellation.
		DataItem predict(const DataItem& input);
		/// The set as the field "Input"; a copy of the first output when it is an image set, else null.
		std::unique_ptr<SharedImageSet> predict(const SharedImageSet& input);
		/// One engine call (creating a deferred engine first). Empty, after logging why, when the engine fails,
		/// throws, or leaves out an output field that the configuration does not allow it to ignore.
		DataItem runEngine(const DataItem& item);

		/// A copy of the input after the pre-processing sequence; empty on failure.
		DataItem applyPreProcessing(const DataItem& input) const;
		/// One empty container per engine output field that is not ignored, of the configured output kind.
		DataItem setupOutputItemContainers() const;

		/// The engine on whole batches of frames: below version 8 padded to the divisor of the sub-image rules
		/// and unpadded again, at version 8 as they are.
		bool executeBatch(const DataItem& pre, DataItem& out, Progress::Task& task);
		/// The engine frame by frame, each frame cut into patches (below version 8 the sub-images of the rules,
		/// at version 8 the grid of the split entry) whose predictions are recombined as they arrive.
		bool executeFrameByFrame(const DataItem& pre, DataItem& out, Progress::Task& task);

	private:
		/// What sets the prediction paths of model files below version 8 apart from those at version 8.
		struct PathStyle
		{
			/// Frames are padded and cut into the sub-images of the sampling block's rules (below 8); otherwise the
			/// split entry lays the patches, and the per-patch sequences run on them.
			bool subImages = false;
			/// Batch predictions are appended to the containers (below 8, where their kinds must be equal), or
			/// adopted by containers of any image-set kind after a check of the kinds (at 8).
			bool appendBatches = false;
			/// Whether a last partial chunk counts when deciding if batches report to the model's progress.
			bool countPartialChunk = false;
			/// The batch path announces its preparation and finalisation as steps of the prediction.
			bool batchStages = false;
			/// The name of the frame-by-frame path in verbose timing lines.
			const char* frameTimingName = "";
		};
		PathStyle pathStyle() const;
		/// One frame's patches, predicted and put back together: appended to `out`. False after a logged failure
		/// or a cancellation.
		bool predictFrame(const DataItem& frame, int index, const PathStyle& style, DataItem& out);

		/// Engine calls over `input` in chunks of at most MaxBatchSize frames, joined again; one call when the
		/// pre-processed item has fewer frames than that (or MaxBatchSize is negative). Nothing on failure or
		/// cancellation. The chunk sub-task reports to the model's progress when there are two chunks or more
		/// (counting a last partial chunk only with parentForRemainder).
		std::optional<DataItem> runEngineInBatches(const DataItem& pre, const DataItem& input, bool parentForRemainder);
		/// Whether, below version 8, the sub-image rules cut some image field into several sub-images.
		bool splitAlgorithmSplits(const DataItem& pre) const;

		// Released in reverse order: the configuration last.
		std::unique_ptr<ModelConfiguration> m_config;
		std::unique_ptr<OperationsSequence> m_preprocessing;
		std::unique_ptr<OperationsSequence> m_postprocessing;
		std::unique_ptr<Engine> m_engine;
		/// The sampling settings as sub-image rules; set once everything else was built.
		std::optional<Patching::SubImageRules> m_subImageRules;
		std::unique_ptr<OperationsSequence> m_patchPreprocessing;
		std::unique_ptr<OperationsSequence> m_patchPostprocessing;
		std::optional<Patching::PatchGridSettings> m_patchGrid;
		std::optional<PatchRecombination> m_patchRecombination;

		/// The images the running prediction refers to; held only while predict runs.
		std::shared_ptr<const SharedImageSet> m_inputReferenceImage;
		std::shared_ptr<const SharedImageSet> m_preprocessedReferenceImage;
		Progress* m_progress = nullptr;
	};
} // namespace Quorvane::ML
