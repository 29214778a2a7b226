/*
 * Implements the common behaviour of operations: reading a configuration, choosing the fields of a
 * data item, and running the matching process function on each chosen element. configure() checks
 * and applies the keys shared by all operations first and then lets the registered parameters read
 * theirs; configuration() writes the state back out. process() on an item selects fields, then for
 * each one runs the hooks before, the function for the element's kind, and the hooks after. The
 * overloads for single sets wrap their input in a one-field item and take the same path.
 * Unexpected but tolerable situations go through one warning function, which throws instead of
 * going on when the error flag is set.
 */
#include "ml/Operation.h"

#include "host/core/EnumText.h"
#include "host/core/Log.h"
#include "host/core/StringUtils.h"
#include "host/gl/ContextManager.h"
#include "host/imaging/ImageAllocation.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/DataItem.h"
#include "ml/components/ProcessingRecordComponent.h"
#include "ml/components/TargetTag.h"
#include "ml/data/BoundingBoxSet.h"
#include "ml/data/KeypointSet.h"
#include "ml/data/TensorSet.h"
#include "ml/elements/BoundingBoxElement.h"
#include "ml/elements/ImageElement.h"
#include "ml/elements/KeypointsElement.h"
#include "ml/elements/TensorSetElement.h"
#include "ml/elements/VectorElement.h"
#include "ml/support/ComputingDevice.h"
#include "ml/support/Exceptions.h"
#include "ml/support/Seed.h"

#include <fmt/core.h>
#include <fmt/format.h>

#include <algorithm>
#include <new>

namespace Quorvane::ML
{
	namespace
	{
		const char* const baseCategory = "ML.Operation";
		/// The processing policy is stored as its number: its names in the order of their numbers.
		const char* const processingPolicyNumbers = "EverythingButLabels, Everything, OnlyLabels";

		// The set is sorted, so the joined text does not depend on the order in which the names
		// were added.
		std::string joinNames(const std::set<std::string>& names, const std::string& separator)
		{
			return String::join(std::vector<std::string>(names.begin(), names.end()), separator);
		}

		// Installed by the constructor as a post-process hook, so it stores the configuration on
		// the element whose content was just set.
		void recordProcessingHook(Operation& operation, DataElement* element)
		{
			element->components().getOrCreate<ProcessingRecordComponent>().recordProcessing(operation.name(), operation.configuration());
		}

		template <typename Hooks> void runHooks(const Hooks& hooks, Operation& operation, DataElement* element)
		{
			for (const auto& hook : hooks)
				hook(operation, element);
		}

		/// The keys every operation reads itself, with what each holds.
		const std::map<std::string, std::string>& baseKeys()
		{
			// The texts on the right complete the refusal messages, and the keys on the left also
			// form the list of known keys in configure(). A key added here is therefore no longer
			// reported as unused, and configure() has to read it.
			static const std::map<std::string, std::string> keys = {
			    {"device", "one of " + String::join(deviceNames(), ", ")},
			    {"seed", ParameterCheck::typeName<unsigned>()},
			    {"apply_to", "a list of field names"},
			    {"apply_to_label", ParameterCheck::typeName<bool>()},
			    {"processing_policy", std::string("one of ") + processingPolicyNumbers},
			    {"process_label", std::string("one of ") + processingPolicyNumbers},
			    {"error_on_unexpected_behaviour", ParameterCheck::typeName<bool>()},
			    {"phase", "phase names (training, validation, inference, always)"},
			    {"record_identifier", "a text"}};
			return keys;
		}
	} // namespace

	// The policy is kept twice: the second copy stays as constructed, so that configuration() can
	// give it as the default beside the current value.
	Operation::Operation(std::string name, ProcessingPolicy policy)
	    : m_name(std::move(name))
	    , m_processingPolicy(policy)
	    , m_defaultProcessingPolicy(policy)
	{
		// Runs ahead of the post-process hooks a derived class adds, since the base constructor
		// finishes first.
		m_postProcessHooks.emplace_back(&recordProcessingHook);
	}

	Operation::~Operation() = default;

	// ---- configuration -------------------------------------------------------------------------------------

	void Operation::setProcessingPolicy(ProcessingPolicy policy)
	{
		m_processingPolicy = policy;
	}

	void Operation::seedRandomEngine(unsigned seed)
	{
		// Remembered beside the reseeding, because configuration() writes a seed only when one was
		// set.
		m_seed = seed;
		m_random.reseed(seed);
	}

	void Operation::setComputingDevice(ComputingDevice device)
	{
		m_computingDevice = device;
	}

	void Operation::setErrorOnUnexpectedBehaviour(bool error)
	{
		m_errorOnUnexpectedBehaviour = error;
	}

	bool Operation::doesNotModifyInput() const
	{
		return false;
	}

	bool Operation::supportsInversion() const
	{
		return false;
	}

	void Operation::setRecordIdentifier(const std::string& identifier)
	{
		m_recordIdentifier = identifier;
	}

	void Operation::registerParameter(ParameterBase* parameter)
	{
		m_parameters.push_back(parameter);
	}

	void Operation::setManuallyConfiguredParameters(const std::vector<ParameterBase*>& parameters)
	{
		m_manuallyConfiguredParameters = parameters;
	}

	// Works in stages: misplaced blocks, lists where one value belongs, the base keys, unused
	// keys, and last the parameters. A refusal in an earlier stage returns at once, so the
	// parameters are then not read, and base keys applied before the refusal keep their new
	// values.
	bool Operation::configure(const Properties& properties)
	{
		// Refusals belong to one configuration, so those of an earlier call must not count against
		// this one.
		m_rejectedValues.clear();
		// A base key whose value is refused fails the configuration with one line naming the key and the value.
		const auto refuse = [&](const std::string& message)
		{
			QV_LOG_ERROR(baseCategory, "{}", message);
			rejectedValue(message);
			return false;
		};
		// A map where a value belongs reads as a block of that name (see AdvancedParameter): a base key given so, or
		// a block that the operation reads nothing of (an operation written inside another's block), would be
		// dropped without a word.
		for (const Properties* block : properties.subProperties())
		{
			const std::string& key = block->name();
			// A key that also exists as a plain value, or that the operation declared as a block
			// of its own, is legitimate and needs no further test.
			if (properties.contains(key) || m_blocks.count(key))
				continue;
			if (const auto base = baseKeys().find(key); base != baseKeys().end())
				return refuse(detail::unparsedMessage(key, ParameterCheck::blockValue(*block, base->second, false, {})));
			// Old names count as well, so a block written under a parameter's deprecated name
			// still reaches that parameter.
			const auto isParameter = [&](const ParameterBase* p)
			{
				const auto& old = p->deprecatedNames();
				return p->name() == key || std::find(old.begin(), old.end(), key) != old.end();
			};
			if (std::none_of(m_parameters.begin(), m_parameters.end(), isParameter) &&
			    std::none_of(m_manuallyConfiguredParameters.begin(), m_manuallyConfiguredParameters.end(), isParameter))
			{
				// The message names the enclosing block as the user wrote it and falls back to the
				// operation's name when the properties carry none.
				const std::string owner = properties.name().empty() ? m_name : properties.name();
				return refuse(fmt::format("'{}' is written inside '{}', which reads no block of that name: an operation of its own "
				                          "is an entry of the list, beside '{}'",
				                          key, owner, owner));
			}
		}

		// The base keys but the two that list names hold one value: a list in its place, even of one, is refused as
		// a parameter refuses it.
		for (const auto& [key, holds] : baseKeys())
			if (key != "apply_to" && key != "phase")
				if (const std::string why = ParameterCheck::listGivenForOneValue(properties, key, holds, key == "record_identifier"); !why.empty())
					return refuse(detail::unparsedMessage(key, why));

		// Read as text because the value may be a device name or a number; stringToDevice takes
		// both.
		std::string deviceText;
		if (properties.param("device", deviceText))
		{
			try
			{
				// A number is taken as it stands by stringToDevice; configured, it must name a device.
				const ComputingDevice device = stringToDevice(deviceText);
				if (deviceToString(device).empty())
					return refuse("Parameter 'device': " + ParameterCheck::notOneOf(String::trim(deviceText), deviceNumbers()));
				setComputingDevice(device);
			}
			catch (const std::exception& e)
			{
				return refuse(std::string("Parameter 'device': ") + e.what());
			}
		}

		// From here on, problems may surface as exceptions, including warnings that the error flag
		// turns into them. Both handlers below change them into a logged failure and a false
		// result.
		try
		{
			// A seed outside the generators' 32-bit range would be wrapped or dropped: refused like --seed.
			if (properties.contains("seed"))
			{
				// Taken as text so that the range check sees what was written, before any
				// conversion to a number could alter it.
				const std::string text = properties.paramText("seed");
				const std::optional<unsigned> seed = seedFromText(text);
				if (!seed)
					throwOperationError(seedRefusal(text));
				seedRandomEngine(*seed);
			}

			// The list becomes a set, so repeated names collapse and their order is lost: "b, a,
			// b" selects a and b. Without the key, an earlier selection stays.
			std::vector<std::string> applyTo;
			if (properties.param("apply_to", applyTo))
				m_activeFields = std::set<std::string>(applyTo.begin(), applyTo.end());

			// Files written by hand name the policy, others give its number; neither may be dropped silently.
			for (const char* key : {"processing_policy", "process_label"})
			{
				if (!properties.contains(key))
					continue;
				// A value that reads as an integer is checked against the three policy numbers
				// before the cast: 1 gives Everything, 7 is refused. Other text, such as
				// "only_labels", is looked up by name in the else branch.
				int number = 0;
				if (properties.param(key, number))
				{
					const std::string why =
					    ParameterCheck::numberProblem(key, number, std::to_string(number), true, {{"values", processingPolicyNumbers}});
					if (!why.empty())
						return refuse(why);
					setProcessingPolicy(static_cast<ProcessingPolicy>(number));
				}
				else
					try
					{
						setProcessingPolicy(stringToProcessingPolicy(properties.paramText(key)));
					}
					catch (const std::exception& e)
					{
						return refuse("Parameter '" + std::string(key) + "': " + e.what());
					}
				if (std::string(key) == "process_label")
					warnOperationUnexpectedBehaviour("'process_label' is deprecated. Please use 'processing_policy'");
				// The current key is tried first, so when both are present "process_label" is not
				// looked at. It is still a known key and is not reported as unused.
				break;
			}

			// Read ahead of the search for unused keys, so that a flag set in this configuration
			// already makes an unused key fail it.
			bool error = false;
			if (properties.param("error_on_unexpected_behaviour", error))
				setErrorOnUnexpectedBehaviour(error);

			std::string identifier;
			if (properties.param("record_identifier", identifier))
				m_recordIdentifier = identifier;

			// Built once, on the first configuration of any operation, and shared from then on.
			static const std::set<std::string> known = []
			{
				std::set<std::string> keys;
				for (const auto& [key, holds] : baseKeys())
					keys.insert(key);
				return keys;
			}();
			// Manually configured parameters are included because their keys are legitimate here,
			// although configureOnly() will not read them.
			std::vector<ParameterBase*> parameters = m_parameters;
			parameters.insert(parameters.end(), m_manuallyConfiguredParameters.begin(), m_manuallyConfiguredParameters.end());
			for (const std::string& key : ParameterCheck::unusedKeys(properties.paramNames(), parameters, known))
				warnOperationUnexpectedBehaviour(ParameterCheck::unusedKeyMessage(key, "operation"));
		}
		catch (const OperationException& e)
		{
			QV_LOG_ERROR(baseCategory, "Could not configure operation: {}", e.what());
			return false;
		}
		catch (const std::exception& e)
		{
			QV_LOG_ERROR(baseCategory, "Unexpected error: {}", e.what());
			return false;
		}

		// The full list is passed on; configureOnly() itself leaves out the parameters that are
		// configured manually.
		std::vector<ParameterBase*> toConfigure;
		for (ParameterBase* parameter : m_parameters)
			toConfigure.push_back(parameter);
		return configureOnly(properties, toConfigure);
	}

	// An empty text stands for "no problem", the same convention negativeValueError() follows, so
	// its result can be passed straight in.
	bool Operation::valuesAccepted(const std::string& problem) const
	{
		if (problem.empty())
			return true;
		QV_LOG_ERROR(logCategory(), "{}", problem);
		return false;
	}

	// Tries every given parameter even after a failure and returns false if one of them refused
	// its value. Parameters read before or after the refused one keep what they read.
	bool Operation::configureOnly(const Properties& properties, const std::vector<ParameterBase*>& parameters)
	{
		bool ok = true;
		for (ParameterBase* parameter : parameters)
		{
			// These are left to the derived operation, so a parameter listed as manual is skipped
			// even if it is passed in here.
			if (std::find(m_manuallyConfiguredParameters.begin(), m_manuallyConfiguredParameters.end(), parameter) !=
			    m_manuallyConfiguredParameters.end())
				continue;
			// One bad key must not hide the problems of the others: the reason is logged, we go on. The refusal is
			// kept, so that the configuration fails also where an operation goes on after a failed base configure.
			try
			{
				parameter->configure(&properties);
			}
			catch (const ParamException& e)
			{
				ok = false; // the parameter has logged it
				rejectedValue(e.what());
			}
			catch (const OperationException& e)
			{
				// What a parameter's change handler refused is said with the parameter's key.
				const std::string message = "Parameter '" + parameter->name() + "': " + e.what();
				QV_LOG_ERROR(baseCategory, "Could not configure operation: {}", message);
				ok = false;
				rejectedValue(message);
			}
			catch (const std::exception& e)
			{
				const std::string message = "Parameter '" + parameter->name() + "': " + e.what();
				QV_LOG_ERROR(baseCategory, "Unexpected error: {}", message);
				ok = false;
				rejectedValue(message);
			}
		}
		return ok;
	}

	namespace
	{
		// The first table gives the text written for a policy, the second the spellings read, so
		// "only_labels" and "onlylabels" both give OnlyLabels. Being a local static, the object is
		// built on first use and needs no order among global initialisers.
		const EnumText<Operation::ProcessingPolicy>& processingPolicies()
		{
			using P = Operation::ProcessingPolicy;
			static const EnumText<P> t(
			    "processing_policy",
			    {{P::EverythingButLabels, "EVERYTHING_BUT_LABELS"}, {P::Everything, "EVERYTHING"}, {P::OnlyLabels, "ONLY_LABELS"}},
			    {{P::EverythingButLabels, "everything_but_labels"},
			     {P::EverythingButLabels, "everythingbutlabels"},
			     {P::EverythingButLabels, "0"},
			     {P::Everything, "everything"},
			     {P::Everything, "1"},
			     {P::OnlyLabels, "only_labels"},
			     {P::OnlyLabels, "onlylabels"}},
			    {"EVERYTHING", "EVERYTHING_BUT_LABELS", "ONLY_LABELS"});
			return t;
		}
	} // namespace

	// The counterpart of configure(), also used by the processing record. Values that were never
	// set, such as a seed or a field selection, are left out, so that reading the result back does
	// not turn an absence into a setting.
	Properties Operation::configuration() const
	{
		Properties p;
		// Both enumerations list names their tables read; the policy is stored as its number, so its names are listed
		// in the order of their numbers.
		p.setParam("device", deviceToString(m_computingDevice), deviceToString(DefaultDevice));
		p.setParamType("device", PropertiesDetail::EnumString);
		p.setParamAttribute("device", "values", String::join(deviceNames(), ", "));
		// The current and the constructed policy are both given as numbers, matching the
		// EnumNumber type set next; the names go along only as an attribute.
		p.setParam("processing_policy", static_cast<int>(m_processingPolicy), static_cast<int>(m_defaultProcessingPolicy));
		p.setParamType("processing_policy", PropertiesDetail::EnumNumber);
		p.setParamAttribute("processing_policy", "values", processingPolicyNumbers);
		if (m_seed)
			p.setParam("seed", *m_seed);
		if (m_activeFields)
			p.setParam("apply_to", std::vector<std::string>(m_activeFields->begin(), m_activeFields->end()));
		p.setParam("error_on_unexpected_behaviour", m_errorOnUnexpectedBehaviour);
		p.setParam("record_identifier", m_recordIdentifier);
		// An empty identifier is marked "hidden: 1", a set one "hidden: 0", so the key is present
		// in both cases.
		p.setParamAttributes("record_identifier", std::string("hidden: ") + (m_recordIdentifier.empty() ? "1" : "0"));
		for (const ParameterBase* parameter : m_parameters)
			parameter->configuration(&p);
		return p;
	}

	// ---- reporting -------------------------------------------------------------------------------------------

	void Operation::configFailed(const std::string& key) const
	{
		QV_LOG_ERROR(logCategory(),
		             "Wrong value for parameter '{}' - either it was missing while required, or it was present but wrongly formatted.",
		             key);
	}

	void Operation::logDeprecatedParam(const std::string& oldKey, const std::string& newKey) const
	{
		QV_LOG_WARN(logCategory(), "Using deprecated parameter '{}'. Please use: '{}' instead.", oldKey, newKey);
	}

	// Logs each distinct text once per operation object, but the error flag is tested on every
	// call: a repeated problem stays quiet in the log and still throws.
	void Operation::warnOperationUnexpectedBehaviour(const std::string& text) const
	{
		if (m_warnedMessages.insert(text).second)
			QV_LOG_WARN(logCategory(), "{}", text);
		if (m_errorOnUnexpectedBehaviour)
			throwOperationError(text);
	}

	// Here the key decides what counts as a repeat, for messages whose text varies, for example by
	// a size or an index. Only the first text under a key is logged.
	void Operation::warnOperationUnexpectedBehaviourOnce(const std::string& key, const std::string& text) const
	{
		if (m_warnedKeys.insert(key).second)
			QV_LOG_WARN(logCategory(), "{}", text);
		if (m_errorOnUnexpectedBehaviour)
			throwOperationError(text);
	}

	// The prefix tells which operation failed: with the name "Resample" the text starts with
	// "[ML.Resample] ".
	void Operation::throwOperationError(const std::string& text) const
	{
		throw OperationException("[ML." + m_name + "] " + text);
	}

	std::string Operation::pixelTypeRefusal(const std::string& text, PixelType type)
	{
		const std::string pixels = pixelTypeDescription(type) + " pixels";
		// Joins the pixel type to either style of sentence: "Cannot filter." becomes "Cannot
		// filter. Got ... pixels", and "Cannot filter" becomes "Cannot filter: got ... pixels".
		// The test for empty text comes first because back() on an empty string is undefined.
		return !text.empty() && text.back() == '.' ? text + " Got " + pixels : text + ": got " + pixels;
	}

	std::string Operation::negativeValueError(const std::string& key, const std::vector<double>& values)
	{
		// Finds the first negative value but the message shows the whole list: for "sigma" with
		// 0.5 and -2.5 it says "got -2.5 in [0.5, -2.5]". An empty list, zeros and NaN pass, as
		// none of them compares below zero.
		const auto negative = std::find_if(values.begin(), values.end(), [](double v) { return v < 0.0; });
		if (negative == values.end())
			return {};
		return fmt::format("Parameter '{}' must not be negative, got {} in [{}]", key, *negative, fmt::join(values, ", "));
	}

	// Uses its own exception type so that process() can recognise it and add the field name, which
	// is not known at this point.
	void Operation::throwPixelTypeError(const std::string& text, PixelType type) const
	{
		throw PixelTypeException(pixelTypeRefusal("[ML." + m_name + "] " + text, type));
	}

	std::string Operation::processingPolicyToString(ProcessingPolicy policy)
	{
		return processingPolicies().toText(policy);
	}

	Operation::ProcessingPolicy Operation::stringToProcessingPolicy(const std::string& text)
	{
		// Unknown text throws std::runtime_error; configure() catches it and turns it into a
		// refusal naming the key.
		return processingPolicies().fromText<std::runtime_error>(text);
	}

	// ---- processing ------------------------------------------------------------------------------------------

	std::optional<std::set<std::string>> Operation::selectedFields(const DataItem& item) const
	{
		// An explicit field list overrides the policy. The result has two distinct "empty" forms:
		// no value means that every field is processed, an empty set means that none is.
		if (m_activeFields)
			return m_activeFields;
		if (m_processingPolicy == ProcessingPolicy::Everything)
			return std::nullopt;
		// With an untagged "image" and a target "mask", EverythingButLabels selects "image" and
		// OnlyLabels selects "mask". Null elements are in neither selection.
		const bool wantTargets = m_processingPolicy == ProcessingPolicy::OnlyLabels;
		std::set<std::string> selected;
		for (const auto& [name, element] : item.elements())
			if (element && element->isTarget() == wantTargets)
				selected.insert(name);
		return selected;
	}

	// Stops at the first violation, so only one problem is logged per call. Nothing of the item
	// has been changed by then, since process() asks before it starts.
	bool Operation::checkRequiredItemsTypes(const DataItem& item) const
	{
		for (const auto& [field, type] : m_requiredItemsTypes)
		{
			const DataElement* element = item.get(field);
			if (!element)
			{
				QV_LOG_ERROR(logCategory(), "Required field '{}' missing.", field);
				return false;
			}
			if (element->type() != type)
			{
				QV_LOG_ERROR(logCategory(), "Required field '{}' must be of type '{}', but found '{}' instead.", field,
				             static_cast<int>(type), static_cast<int>(element->type()));
				return false;
			}
		}
		return true;
	}

	// Permanent hooks run before the one-shot ones, and each group in the order of its list. The
	// post-process side keeps the same order.
	void Operation::applyPreProcessHooks(DataElement* element)
	{
		runHooks(m_preProcessHooks, *this, element);
		runHooks(m_oneShotPreProcessHooks, *this, element);
	}

	void Operation::applyPostProcessHooks(DataElement* element)
	{
		runHooks(m_postProcessHooks, *this, element);
		runHooks(m_oneShotPostProcessHooks, *this, element);
	}

	void Operation::clearOneShotHooks()
	{
		m_oneShotPreProcessHooks.clear();
		m_oneShotPostProcessHooks.clear();
	}

	namespace
	{
		/// What an operation makes of each frame belongs to the time of its frame: most build their output frame by
		/// frame into a new set, which knows no times.
		std::shared_ptr<SharedImageSet> keepingTimes(const std::shared_ptr<SharedImageSet>& input, std::shared_ptr<SharedImageSet> output)
		{
			// Times are copied only into a different set that has none. An operation that returns
			// its input already has them, and one that sets times of its own keeps those.
			if (input && output && output != input && !output->hasTimestamps())
				output->takeTimestampsFrom(*input);
			return output;
		}
	} // namespace

	void Operation::warnOfMissingFields(const DataItem& item, const std::set<std::string>& named) const
	{
		// Only an explicit field list can name something the item lacks, because a selection made
		// by policy is drawn from the item's own fields.
		std::set<std::string> missing;
		for (const std::string& name : named)
			if (!item.contains(name))
				missing.insert(name);
		if (missing.empty())
			return;
		// The item's fields in its own order, as its columns came, so that the text is the same on every run.
		std::vector<std::string> fields;
		for (const auto& [name, element] : item.elements())
			fields.push_back(name);
		warnOperationUnexpectedBehaviour(
		    fmt::format("Cannot execute operation on fields '{}' because they do not exist in input data item. Input fields are [{}].",
		                joinNames(missing, ","), String::join(fields, ",")));
	}

	// The main path, which the overloads for single sets reach too. Elements are replaced one
	// after another, so when a later field throws, the fields before it already hold their new
	// content.
	void Operation::process(DataItem& item)
	{
		if (!checkRequiredItemsTypes(item))
			throw OperationException("Input data item does not have the required types");

		// Fixed once before the walk, so target tags that change while elements are processed do
		// not alter which fields are visited.
		const std::optional<std::set<std::string>> selection = selectedFields(item);
		if (selection)
		{
			// An empty selection is not an error by itself: after the warning the walk below
			// visits nothing and the item stays as it is, unless the error flag makes the warning
			// throw.
			if (selection->empty())
				warnOperationUnexpectedBehaviour("Operation will not be applied to any field. Probably the operation expects a field to be "
				                                 "tagged as Label but it's not. If that's the case, please use MarkAsLabelOperation on "
				                                 "the field of interest.");
			else
				warnOfMissingFields(item, *selection);
			// Asked first so that the line is put together only when trace output is wanted.
			if (Log::isAccepted(Log::Trace, logCategory()))
			{
				std::string line = "Selected fields: [";
				for (const std::string& name : *selection)
					line += name + ", ";
				Log::log(Log::Trace, logCategory(), line + "]");
			}
		}

		// Elements are visited through a snapshot so that a hook replacing fields cannot invalidate the walk.
		std::vector<std::pair<std::string, std::shared_ptr<DataElement>>> elements(item.elements().begin(), item.elements().end());
		for (const auto& [name, element] : elements)
		{
			if (selection && !selection->count(name))
				continue;
			DataElement* e = element.get();
			// Stands outside the try block, so an exception from a hook passes on without the
			// field name being added.
			applyPreProcessHooks(e);
			// Memory running out anywhere in an operation reaches the caller naming the operation and the field;
			// an image allocation also names the size it asked for.
			try
			{
				// The kind of the element picks the process function, and the result replaces the
				// element's content. Only images and vectors go through keepingTimes(), as these
				// two carry image sets.
				if (auto* images = dynamic_cast<ImageElement*>(e))
					e->setContent(keepingTimes(images->sis(), processImages(images->sis())));
				else if (auto* vectors = dynamic_cast<VectorElement*>(e))
					e->setContent(keepingTimes(vectors->sis(), processVectors(vectors->sis())));
				else if (auto* boxes = dynamic_cast<BoundingBoxElement*>(e))
					e->setContent(processBoxes(boxes->boxes()));
				else if (auto* points = dynamic_cast<KeypointsElement*>(e))
					e->setContent(processPoints(points->keypoints()));
				else if (auto* tensors = dynamic_cast<TensorSetElement*>(e))
					e->setContent(processTensors(tensors->tensorSet()));
				else
					throw OperationException("Element Type not supported");
			}
			catch (const PixelTypeException& refusal)
			{
				// Only here is the field known that the refused frames came from.
				throw OperationException(fmt::format("{} in field '{}'", refusal.what(), name));
			}
			catch (const std::bad_alloc& failure)
			{
				// May be empty, in which case the message ends after the field name instead of
				// with a dangling colon.
				const std::string detail = allocationDetail(failure);
				throw OperationException(
				    fmt::format("{} ran out of memory on field '{}'{}", this->name(), name, detail.empty() ? detail : ": " + detail));
			}
			applyPostProcessHooks(e);
		}
		// Cleared after the walk and not inside it, so that one-shot hooks meet every selected
		// field of this call.
		clearOneShotHooks();
	}

	namespace
	{
		/// Runs the operation on a one-field item with exactly that field active, restoring the selection after.
		void processSingleField(Operation& operation, DataItem& item, const std::string& field)
		{
			// The explicit selection overrides the policy, so a set passed alone is processed even
			// if the policy would pass it over, such as an untagged image under OnlyLabels. The
			// selection is state of the operation for the length of the call, so one operation
			// object must not run such calls concurrently.
			const auto saved = operation.activeFields();
			operation.setActiveFields(std::set<std::string>{field});
			try
			{
				operation.process(item);
			}
			catch (...)
			{
				// The caller's selection has to come back on failure too; otherwise later calls
				// would look only for this temporary field.
				operation.setActiveFields(saved);
				throw;
			}
			operation.setActiveFields(saved);
		}

		/// Runs the operation on an item holding only the content under the field; the element of kind E left
		/// in that field afterwards, or null when the field is gone or holds another kind.
		template <typename E, typename Content>
		std::shared_ptr<E> processAlone(Operation& operation, const std::string& field, Content&& content)
		{
			DataItem item;
			item.set(field, std::forward<Content>(content));
			processSingleField(operation, item, field);
			// An operation may remove the field it was given, and then there is nothing to take
			// out.
			if (item.empty())
				return nullptr;
			// The cast gives null when the operation left an element of another kind in the field.
			return std::dynamic_pointer_cast<E>(item.pop(field));
		}

		/// The keypoint and box overloads: the set is copied into the item, so the caller's stays as it was.
		template <typename E, typename Set, typename Get>
		std::shared_ptr<Set> processCopyAlone(Operation& operation, const std::string& field, const std::shared_ptr<Set>& set, Get get)
		{
			if (!set)
			{
				QV_LOG_ERROR(baseCategory, "Invalid input");
				return nullptr;
			}
			// The const reference selects copying of the set instead of sharing the caller's
			// pointer.
			const std::shared_ptr<E> element = processAlone<E>(operation, field, static_cast<const Set&>(*set));
			return element ? ((*element).*get)() : nullptr;
		}
	} // namespace

	std::shared_ptr<SharedImageSet> Operation::process(std::shared_ptr<SharedImageSet> images)
	{
		// Hands the input back as it came, null or empty, so a caller cannot tell this case from
		// the result alone; the log has the message.
		if (!images || images->size() <= 0)
		{
			QV_LOG_ERROR(baseCategory, "Invalid or empty input");
			return images;
		}
		// Images and vectors both answer sis().
		const std::shared_ptr<SISBasedElement> element = processAlone<SISBasedElement>(*this, "sis", std::move(images));
		return element ? element->sis() : nullptr;
	}

	std::shared_ptr<KeypointSet> Operation::process(std::shared_ptr<KeypointSet> points)
	{
		// The name "kpts" lives only inside the temporary item, but hooks and messages of the run
		// see it.
		return processCopyAlone<KeypointsElement>(*this, "kpts", points, &KeypointsElement::keypoints);
	}

	std::shared_ptr<BoundingBoxSet> Operation::process(std::shared_ptr<BoundingBoxSet> boxes)
	{
		return processCopyAlone<BoundingBoxElement>(*this, "boxes", boxes, &BoundingBoxElement::boxes);
	}

	std::unique_ptr<SharedImageSet> Operation::process(std::unique_ptr<SharedImageSet> images)
	{
		if (!images)
			return nullptr;
		std::shared_ptr<SharedImageSet> result = process(std::shared_ptr<SharedImageSet>(std::move(images)));
		if (!result)
			return nullptr;
		// A shared_ptr cannot give up its object, so the exclusive pointer the caller expects has
		// to be a clone of the result.
		return result->clone(SharedImageSet::CloneIndependent);
	}

	// This default and the four below return their argument, so an element kind that an operation
	// does not override passes through unchanged. keepingTimes() then sees the same set on both
	// sides and leaves it alone.
	std::shared_ptr<SharedImageSet> Operation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		QV_LOG_TRACE(baseCategory, "Not implemented for image data elements");
		return images;
	}

	std::shared_ptr<BoundingBoxSet> Operation::processBoxes(std::shared_ptr<BoundingBoxSet> boxes) const
	{
		QV_LOG_TRACE(baseCategory, "Not implemented for boxes data elements");
		return boxes;
	}

	std::shared_ptr<KeypointSet> Operation::processPoints(std::shared_ptr<KeypointSet> points) const
	{
		QV_LOG_TRACE(baseCategory, "Not implemented for points data elements");
		return points;
	}

	std::shared_ptr<SharedImageSet> Operation::processVectors(std::shared_ptr<SharedImageSet> vectors) const
	{
		QV_LOG_TRACE(baseCategory, "Not implemented for vector data elements");
		return vectors;
	}

	std::shared_ptr<TensorSet> Operation::processTensors(std::shared_ptr<TensorSet> tensors) const
	{
		QV_LOG_TRACE(baseCategory, "Not implemented for tensor data elements");
		return tensors;
	}

	// ---- device ------------------------------------------------------------------------------------------------

	DeviceSupport Operation::supportedDevices() const
	{
		return DeviceSupport::cpuAndGpu();
	}

	// Weighs the device asked for against what supportedDevices() allows. A forced device that is
	// not supported throws with the operation's own text, while the conditional GPU settings fall
	// back to the CPU, with a warning where the operation wants one.
	ImageMath::DeviceStrategy Operation::deviceFor(const SharedImageSet* images) const
	{
		const DeviceSupport devices = supportedDevices();
		// A non-empty text is itself the sign that the operation refuses to be forced onto the
		// CPU.
		if (m_computingDevice == ComputingDevice::ForceCPU && !devices.forcedCpuText.empty())
			throwOperationError(devices.forcedCpuText);
		if (!devices.gpu)
		{
			if (m_computingDevice == ComputingDevice::ForceGPU)
				throwOperationError(devices.forcedGpuText);
			if (devices.warnsOnDownload &&
			    (m_computingDevice == ComputingDevice::GPUIfGlImage || m_computingDevice == ComputingDevice::GPUIfOpenGl))
				warnOperationUnexpectedBehaviour(downloadWarning);
			return ImageMath::CPU;
		}
		// The callback reports a fallback as unexpected behaviour, so with the error flag set it
		// throws and no device is returned.
		return resolveDevice(m_computingDevice, images, devices.channelBatches,
		                     [this](std::string&& text) { warnOperationUnexpectedBehaviour(text); });
	}

	// Decides once and returns the decision, so that the caller computes on the same device the
	// images were prepared for.
	ImageMath::DeviceStrategy Operation::prepareInputForDevice(SharedImageSet& images) const
	{
		const ImageMath::DeviceStrategy device = deviceFor(&images);
		prepareInputForDevice(images, device);
		return device;
	}

	void Operation::prepareInputForDevice(SharedImageSet& images, ImageMath::DeviceStrategy device) const
	{
		if (device == ImageMath::GPU)
		{
			// The context must be current before gl() is called on the images, and failing here
			// gives an error that names the operation.
			requireOpenGl();
			for (const auto& image : images.images())
				image->gl();
		}
		else
			for (const auto& image : images.images())
				image->setDirtyMem();
	}

	void Operation::requireOpenGl() const
	{
		GL::ContextManager& gl = GL::ContextManager::get();
		if (!gl.makeCurrent())
			throwOperationError("was forced to run on GPU, but no OpenGL context can be made (" + gl.status() + ")");
	}

	// True tells the caller to stop, after a warning that says which of the two cases it was. With
	// the error flag set the function throws instead of returning true.
	bool Operation::inputIsEmptyOrNull(const SharedImageSet* images) const
	{
		if (!images)
		{
			warnOperationUnexpectedBehaviour("Input SharedImageSet is nullptr.");
			return true;
		}
		if (images->size() <= 0)
		{
			warnOperationUnexpectedBehaviour("Input SharedImageSet is empty.");
			return true;
		}
		return false;
	}

// Instantiates the parameter template for every type in QV_PARAMETER_TYPES; the two enumerations
// are not named through that list here and get a line each. The macro is removed afterwards so
// that it stays local to this spot.
#define QV_OPERATION_PARAMETER_INSTANCE(T) template class AdvancedParameter<T, Operation>;
	QV_PARAMETER_TYPES(QV_OPERATION_PARAMETER_INSTANCE)
	QV_OPERATION_PARAMETER_INSTANCE(PaddingMode)
	QV_OPERATION_PARAMETER_INSTANCE(ParamUnit)
#undef QV_OPERATION_PARAMETER_INSTANCE
} // namespace Quorvane::ML

namespace Quorvane
{
	// Placed outside the ML namespace because an explicit instantiation must stand in a namespace
	// enclosing its template, and Parameter belongs to Quorvane.
	template class Parameter<PaddingMode>;
	template class Parameter<ML::ParamUnit>;
}
