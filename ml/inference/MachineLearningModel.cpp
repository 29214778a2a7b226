// Construction, initialisation and engine creation of the model driver; predictions are in
// MachineLearningModelPrediction.cpp and MachineLearningModelPatches.cpp.
#include "ml/inference/MachineLearningModel.h"

#include "host/core/Log.h"
#include "ml/framework/OperationsSequence.h"
#include "ml/inference/Engine.h"
#include "ml/support/Exceptions.h"

#include <algorithm>

namespace Quorvane::ML
{
	namespace
	{
		// Turns a configuration into a model that can predict. One routine, init, does the work:
		// it reads the settings, cuts the two operation lists at the split and recombine entries
		// into up to four sequences, creates the engine or checks its name, and stores the
		// sub-image rules last. The throwing constructor and the two factories run it and differ
		// in how they report a failure. Predictions refuse to start until those rules are set, so
		// a step that can fail belongs before them.
		const char* const kMachineLearningModelCategory = "ML.MachineLearningModel";

		using Specs = std::vector<Operation::Specs>;

		/// Position of the first entry of exactly that name, or the list's end.
		Specs::const_iterator firstEntry(const Specs& specs, const std::string& name)
		{
			// The whole name must match and the first match wins: a second entry of that name
			// stays in the list and goes to a sequence like an ordinary operation.
			return std::find_if(specs.begin(), specs.end(), [&name](const Operation::Specs& s) { return s.name == name; });
		}

		Status failure(std::string message)
		{
			return Status{1, std::move(message)};
		}
	} // namespace

	MachineLearningModel::MachineLearningModel() = default;

	MachineLearningModel::MachineLearningModel(const std::string& configPath, PredictionOutput output, bool deferEngineCreation)
	{
		const Status status = init(configPath, output, deferEngineCreation);
		if (!status.ok())
			throw MLModelException(status.message.value_or("Could not instantiate ML model"));
	}

	// Defined here, where Engine and OperationsSequence are complete types: the header
	// forward-declares them, and unique_ptr needs the full type to delete its object.
	MachineLearningModel::~MachineLearningModel() = default;

	Status MachineLearningModel::init(const std::string& configPath, PredictionOutput output, bool deferEngineCreation,
	                                  const std::vector<std::string>& readElsewhere)
	{
		// Stored before its status is checked, so after a failed init config() still gives the
		// configuration and its reason.
		m_config = std::make_unique<ModelConfiguration>(configPath, output, readElsewhere);
		if (!m_config->status.ok())
			return failure("Could not configure the model: " + m_config->status.message.value_or(""));

		// A split or recombine entry that does not configure is reported with its reason: left out, the model
		// would predict on whole images, or hand back its patches unjoined. The entries are read into typed
		// settings; the driver cuts and recombines with ml/patching itself.
		std::string splitError, recombineError;
		const Specs& pre = m_config->getPreProcessingOptions();
		const auto split = firstEntry(pre, "SplitIntoPatches");
		// Without a split entry the iterator is the list's end and the whole list goes here. With
		// [A, SplitIntoPatches, B, C], A runs on the whole item and B and C on each patch.
		m_preprocessing = std::make_unique<OperationsSequence>(Specs(pre.begin(), split), false);
		if (split != pre.end())
		{
			m_patchGrid = SamplingConfiguration::readSplitEntry(split->properties, splitError);
			if (split + 1 != pre.end())
				m_patchPreprocessing = std::make_unique<OperationsSequence>(Specs(split + 1, pre.end()), false);
		}

		const Specs& post = m_config->getPostProcessingOptions();
		const auto recombine = firstEntry(post, "RecombinePatches");
		// The mirror image of the pre-processing: with [X, RecombinePatches, Y], X runs on each
		// patch and Y on the joined result. The end is tested first because recombine + 1 must not
		// step past it.
		m_postprocessing = std::make_unique<OperationsSequence>(recombine == post.end() ? post : Specs(recombine + 1, post.end()), false);
		if (recombine != post.end())
		{
			m_patchRecombination = SamplingConfiguration::readRecombineEntry(recombine->properties, recombineError);
			if (recombine != post.begin())
				m_patchPostprocessing = std::make_unique<OperationsSequence>(Specs(post.begin(), recombine), false);
		}

		// The operations on patches (after the split, before the recombination) are as much the model's as the others.
		for (const auto& [sequence, what] : {std::pair(m_preprocessing.get(), "pre"), std::pair(m_patchPreprocessing.get(), "pre"),
		                                     std::pair(m_postprocessing.get(), "post"), std::pair(m_patchPostprocessing.get(), "post")})
			if (sequence && !sequence->status().ok())
				return failure(std::string("Could not create the ") + what + "-processing sequence: " + sequence->status().message.value_or(""));
		if (!splitError.empty())
			return failure("The pre-processing operation 'SplitIntoPatches' could not be configured: " + splitError);
		if (!recombineError.empty())
			return failure("The post-processing operation 'RecombinePatches' could not be configured: " + recombineError);
		// The reverse is allowed: a split without recombination keeps each patch's prediction as a
		// frame of its own.
		if (m_patchRecombination && !m_patchGrid)
			return failure("Recombination was specified in the post-processing, but no splitting was defined in the pre-processing.");

		const bool verbose = m_config->verbose();
		for (OperationsSequence* sequence :
		     {m_preprocessing.get(), m_postprocessing.get(), m_patchPreprocessing.get(), m_patchPostprocessing.get()})
			if (sequence)
				sequence->setVerbose(verbose);

		const std::string& engineName = m_config->engine();
		if (deferEngineCreation)
		{
			// runEngine creates a deferred engine at its first call; checking the name here
			// reports an unknown engine at load time instead of in the middle of a prediction.
			if (!Engine::isRegistered(engineName, false))
				return failure("Engine '" + engineName +
				               "' is not a registered type.\nPlease check that your C++ plugins are properly loaded or Python packages are "
				               "installed in your current environment.");
		}
		else if (!createEngine())
			return failure("Could not create engine '" + engineName + "'.");

		const Patching::SubImageRules rules = m_config->samplingConfiguration().subImageRules();
		if (const std::string reason = Patching::rulesError(rules); !reason.empty())
			return failure("Could not create SplitImagesAlgorithm from invalid samplingParameters. " + reason);
		// Its presence marks a completed init: predict tests it before it does any work.
		m_subImageRules = rules;
		return Status{0, std::nullopt};
	}

	std::unique_ptr<MachineLearningModel> MachineLearningModel::create(const std::string& configPath, PredictionOutput output)
	{
		auto model = std::make_unique<MachineLearningModel>();
		const Status status = model->init(configPath, output, false);
		if (status.ok())
			return model;
		QV_LOG_ERROR(kMachineLearningModelCategory, "{}", status.message.value_or("Could not instantiate ML model"));
		return nullptr;
	}

	std::pair<std::unique_ptr<MachineLearningModel>, Status> MachineLearningModel::createWithStatus(const std::string& configPath,
	                                                                                                PredictionOutput output)
	{
		auto model = std::make_unique<MachineLearningModel>();
		Status status = model->init(configPath, output, false);
		// A half-built model is dropped, so the caller gets either a usable model or null with the
		// reason.
		if (!status.ok())
			model.reset();
		return {std::move(model), std::move(status)};
	}

	bool MachineLearningModel::createEngine()
	{
		if (!m_config)
			return false;
		// The assignment releases the previous engine even when creation fails, which leaves null;
		// runEngine then tries again at its next call.
		m_engine = Engine::create(m_config->engine(), m_config->getEngineProperties());
		if (m_engine)
			return true;
		QV_LOG_ERROR(kMachineLearningModelCategory, "Could not create engine '{}'.", m_config->engine());
		return false;
	}
} // namespace Quorvane::ML
