/*
 * Rewrites a parsed model configuration tree in place, one format version per step, so a version 2
 * tree passes through the steps in ascending order to reach version 8. The tree is the only state
 * handed from step to step, and later steps build on earlier ones: the padding mode settled by
 * V4toV5 and the Sampling block ensured by V6toV7 are what V7toV8 reads. Within a step, every
 * check that can fail comes before the first change, which is how a failure leaves the tree as it
 * was. Keep that order when adding checks.
 */
#include "ml/inference/ModelConfigurationUpgrades.h"

#include "host/core/Log.h"
#include "host/imaging/PaddingMode.h"
#include "ml/inference/SamplingConfiguration.h"
#include "ml/support/Enums.h"
#include "ml/support/Exceptions.h"
#include "ml/support/PropertiesYAML.h"

#include <fmt/core.h>

#include <memory>
#include <vector>

namespace Quorvane::ML::Elevator
{
	namespace
	{
		const char* const kModelConfigurationUpgradesCategory = "ML.ModelConfiguration";

		// Code 1 marks a failed step; the plain `return {}` in the steps is the success answer.
		Status failure(std::string message)
		{
			return Status{1, std::move(message)};
		}

		/// Puts a copy of the block in front of the parent's children.
		void insertAtFront(Properties& parent, const Properties& block)
		{
			// The children are copied out first because the pointers refer to blocks that the
			// clear below removes.
			std::vector<Properties> children;
			for (const Properties* child : parent.subProperties())
				children.push_back(*child);
			parent.clearSubProperties();
			parent.addSubProperties(block);
			for (const Properties& child : children)
				parent.addSubProperties(child);
		}

		// Without `create` the result may be null, so such callers must test it before use.
		Properties* subBlock(Properties& parent, const std::string& name, bool create)
		{
			if (Properties* found = parent.subProperties(name))
				return found;
			return create ? parent.addSubProperties(name) : nullptr;
		}

		// Moves one value between two different blocks, renaming it on the way. A key that is
		// absent or cannot be read as T leaves both blocks as they are. With `from` and `to` the
		// same block and equal keys, the final removal would delete the value just written.
		template <typename T> void moveParam(Properties& from, Properties& to, const std::string& oldKey, const std::string& newKey)
		{
			T value;
			if (!from.param(oldKey, value))
				return;
			to.setParam(newKey, value);
			from.removeParam(oldKey);
		}

		/// An operation list of bare names, or the empty "[]", arrives as a parameter: it becomes the block of its
		/// entries. Any other text in its place counts as an empty list.
		Properties* operationList(Properties& tree, const std::string& name, bool create)
		{
			if (Properties* found = tree.subProperties(name))
				return found;
			if (tree.contains(name))
			{
				// The entries are read before the parameter is removed, since they are parsed out
				// of it. The removal then keeps one name from standing for both a parameter and a
				// block.
				const std::optional<Properties> list = PropertiesYAML::entryList(tree, name);
				tree.removeParam(name);
				return tree.addSubProperties(list ? *list : Properties(name));
			}
			return create ? tree.addSubProperties(name) : nullptr;
		}
	} // namespace

	Status V2toV3(Properties& tree)
	{
		std::string type;
		if (!tree.param("Type", type))
			return {};
		try
		{
			// Called only for its exception: a text that names a model type returns normally and
			// the tree stays as it is.
			stringToModelType(type);
			return {};
		}
		catch (const ParamException& e)
		{
			QV_LOG_WARN(kModelConfigurationUpgradesCategory, "{}", e.what());
			QV_LOG_WARN(kModelConfigurationUpgradesCategory, "Interpreting 'Type' as 'PredictionType', please update your config file.");
		}
		tree.setParam("Type", std::string("NeuralNetwork"));
		tree.setParam("PredictionType", std::vector<std::string>{type});
		return {};
	}

	Status V3toV4(Properties& tree)
	{
		// A file with no list at all gets no conversion, while an empty "[]" becomes a block and
		// ends up with MakeFloat as its single entry.
		Properties* pre = operationList(tree, "PreProcessing", false);
		if (!pre)
			return {};
		QV_LOG_DEBUG(kModelConfigurationUpgradesCategory, "File with version < 4.0: adding an automatic float conversion");
		Properties makeFloat("MakeFloat");
		makeFloat.setParam("phase", phaseToString(Phase::Always));
		insertAtFront(*pre, makeFloat);
		return {};
	}

	Status V4toV5(Properties& tree)
	{
		Properties* sampling = tree.subProperties("Sampling");
		if (!sampling)
			return {};
		// Taken once, before the loop, so that a PaddingMode written by the first pass is not
		// mistaken for one the user gave.
		const bool modeGiven = sampling->subProperties("PaddingMode") || sampling->subProperties("paddingMode") ||
		                       sampling->contains("PaddingMode") || sampling->contains("paddingMode");
		const char* const conflict = "Both MirrorPadding and PaddingMode parameters were specified, please pick only one.";

		for (const char* old : {"mirrorPadding", "MirrorPadding"})
		{
			Properties* oldBlock = sampling->subProperties(old);
			if (!oldBlock && !sampling->contains(old))
				continue;
			if (modeGiven)
				return failure(conflict);
			QV_LOG_WARN(kModelConfigurationUpgradesCategory,
			            "`{}` parameter was specified, this is deprecated. Please replace with 'PaddingMode: [Mirror (default), Clamp "
			            "(MirrorPadding: false), Zero]'",
			            old);
			bool mirror = false;
			// The flag may be a parameter of Sampling or a block holding a parameter of its own
			// name. A value that cannot be read counts as false, so "MirrorPadding: true" gives
			// Mirror and everything else gives Clamp.
			const bool read = (oldBlock ? *oldBlock : *sampling).param(old, mirror);
			const std::string mode = read && mirror ? "Mirror" : "Clamp";
			if (oldBlock)
			{
				// The replacement keeps the form of the old flag: a block becomes a block, a plain
				// parameter becomes a plain parameter.
				sampling->removeSubProperties(oldBlock);
				sampling->addSubProperties("PaddingMode")->setParam("PaddingMode", mode);
				QV_LOG_DEBUG(kModelConfigurationUpgradesCategory, "Automatically converting {} to PaddingMode: {}", old, mode);
			}
			else
			{
				sampling->setParam("PaddingMode", mode);
				sampling->removeParam(old);
			}
		}
		return {};
	}

	Status V5toV6(Properties& tree)
	{
		Properties* existing = tree.subProperties("Engine");
		if (!tree.contains("Engine") && !existing)
			return failure("Missing Engine");
		// A file that already holds an Engine block keeps it; the top-level keys join it.
		Properties* engineBlock = existing;
		// The older form is a plain "Engine: name" parameter. Its text is saved and the parameter
		// removed before a block of the same name is added.
		if (!engineBlock)
		{
			std::string name;
			tree.param("Engine", name);
			tree.removeParam("Engine");
			engineBlock = tree.addSubProperties("Engine");
			engineBlock->setParam("Name", name);
		}
		Properties& engine = *engineBlock;

		moveParam<std::string>(tree, engine, "ModelFile", "ModelFile");
		moveParam<std::string>(tree, engine, "ForceCPU", "ForceCPU");
		moveParam<std::string>(tree, engine, "EngineVersion", "Version");
		moveParam<std::vector<std::string>>(tree, engine, "EngineInputFields", "InputFields");
		moveParam<std::vector<std::string>>(tree, engine, "EngineOutputFields", "OutputFields");
		moveParam<std::vector<std::string>>(tree, engine, "EngineOutputFieldsToIgnore", "OutputFieldsToIgnore");
		moveParam<bool>(tree, engine, "HalfPrecision", "HalfPrecision");
		if (Properties* parameters = tree.subProperties("EngineParameters"))
		{
			// Copied before the removal, because `parameters` points into the block being removed.
			engine.copyFrom(*parameters);
			tree.removeSubProperties(parameters);
		}
		moveParam<bool>(tree, engine, "EngineSqueezeInput", "EngineSqueezeInput");
		moveParam<bool>(tree, engine, "DisableJITRecompile", "DisableJITRecompile");
		// Copied rather than moved: ModelConfiguration still reads MaxBatchSize at the top level.
		int maxBatchSize = 0;
		if (tree.param("MaxBatchSize", maxBatchSize))
			engine.setParam("MaxBatchSize", maxBatchSize);
		return {};
	}

	Status V6toV7(Properties& tree)
	{
		Properties& sampling = *subBlock(tree, "Sampling", true);
		bool ensure = false;
		// Only a missing or unreadable setting is filled in, so an explicit false survives.
		if (!sampling.param("EnsureInputImageMultipleOfDivisor", ensure))
			sampling.setParam("EnsureInputImageMultipleOfDivisor", true);
		return {};
	}

	Status V7toV8(Properties& tree)
	{
		Properties* samplingBlock = tree.subProperties("Sampling");
		if (!samplingBlock)
			return {};
		int version = 0;
		if (!tree.param("Version", version))
			return failure("Missing required configure parameter 'Version'");

		// The Sampling block is read through the regular configuration class, so defaults and
		// value parsing match a normal load. Its exceptions are turned into a failed status below.
		auto sampling = std::make_unique<SamplingConfiguration>(version);
		try
		{
			sampling->configure(samplingBlock);
		}
		catch (const ParamException& e)
		{
			return failure(e.what());
		}
		const Eigen::Vector3i maxSize = sampling->p_maxSizeSubdivision.value();
		const Eigen::Vector3i divisor = sampling->p_dimensionDivisor.value();
		const std::string paddingMode = paddingModeToString(sampling->p_paddingMode.value());
		// One positive axis is enough to split, and one divisor above 1 is enough to pad. A size
		// of [0, 0, 0] with divisor [16, 16, 1] pads only; if both hold, splitting wins and no
		// padding operation is added.
		const bool splits = (maxSize.array() > 0).any();
		const bool pads = (divisor.array() > 1).any();

		// A divisor below one has no meaning and would divide by zero further on.
		if ((splits || pads) && (divisor.array() < 1).any())
			return failure(
			    fmt::format("DimensionDivisor must be strictly positive, got [{}, {}, {}].", divisor[0], divisor[1], divisor[2]));

		if (splits)
		{
			// A size of 128 with divisor 16 passes (remainder 0), 100 fails (remainder 4), and an
			// axis of 0 always passes. The divisor check above must come first, as a zero divisor
			// would make this remainder undefined.
			for (int a = 0; a < 3; ++a)
				if (maxSize[a] % divisor[a] != 0)
					return failure("MaxSizeSubdivision is not a multiple of DimensionDivisor.");
			Properties split("SplitIntoPatches");
			split.setParam("patch_size", maxSize);
			split.setParam("patch_step_size", 0.8);
			split.setParam("padding_mode", paddingMode);
			split.setParamType("padding_mode", PropertiesDetail::EnumString);
			// Splitting goes last in pre-processing and recombination first in post-processing, so
			// the user's own operations on either side are listed outside the patch stage.
			operationList(tree, "PreProcessing", true)->addSubProperties(split);

			Properties recombine("RecombinePatches");
			recombine.setParam("mode", std::string(sampling->p_recombineWeighted.value() ? "Weighted" : "Default"));
			recombine.setParamType("mode", PropertiesDetail::EnumString);
			// Only the exact text "CPU" forces the CPU; any other device text selects GPUIfOpenGl.
			recombine.setParam("device", deviceToString(sampling->p_recombineDevice.value() == "CPU" ? ComputingDevice::ForceCPU
			                                                                                         : ComputingDevice::GPUIfOpenGl));
			recombine.setParamType("device", PropertiesDetail::EnumString);
			insertAtFront(*operationList(tree, "PostProcessing", true), recombine);
		}
		else if (pads)
		{
			// Links the two operations: the Inverse entry targets the padding through this same
			// text, so both must use it unchanged.
			const char* const identifier = "pad_to_next_dim_ev7to8_1";
			Properties pad("PadDimsToNextMultiple");
			pad.setParam("dimension_divisor", divisor);
			pad.setParam("padding_mode", paddingMode);
			pad.setParamType("padding_mode", PropertiesDetail::EnumString);
			pad.setParam("allow_dimension_change", false);
			pad.setParam("record_identifier", std::string(identifier));
			operationList(tree, "PreProcessing", true)->addSubProperties(pad);
			// With unpadding skipped, the padding stands alone and no Inverse entry is added.
			if (!sampling->p_skipUnpadding.value())
			{
				Properties inverse("Inverse");
				inverse.setParam("target_identifier", std::string(identifier));
				insertAtFront(*operationList(tree, "PostProcessing", true), inverse);
			}
		}
		return {};
	}
} // namespace Quorvane::ML::Elevator
