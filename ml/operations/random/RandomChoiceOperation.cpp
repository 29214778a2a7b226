/*
 * Holds a list of operations with weights and hands each item to one of them, picked by a weighted
 * draw. Operations come in as objects, as specs or from a configuration, and each is kept with the
 * factory name under which configuration() writes it out again. Operations, names and weights are
 * parallel lists, so index i must mean the same entry in all three. Weights are checked when a
 * whole list is set and again at each draw, because addOperation appends them unchecked.
 */
#include "ml/operations/random/RandomChoiceOperation.h"

#include "host/core/Log.h"
#include "host/core/StringUtils.h"
#include "ml/framework/OperationFactory.h"
#include "ml/support/PropertiesYAML.h"
#include "ml/support/SubFactory.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

namespace Quorvane::ML
{
	namespace
	{
		/// Why the weights do not fit `count` operations; nothing when they do.
		std::optional<std::string> checkWeights(const std::vector<float>& weights, size_t count, bool allowEmpty)
		{
			// The empty list is settled first because max_element below needs at least one weight.
			// The constructors and configure accept it, a draw does not.
			if (weights.empty())
				return allowEmpty ? std::nullopt : std::optional<std::string>("No weights provided for operations.");
			if (weights.size() != count)
				return "Got " + std::to_string(count) + " operations, but got " + std::to_string(weights.size()) + " weights.";
			if (std::any_of(weights.begin(), weights.end(), [](float w) { return w < 0.0f; }))
				return std::string("Operation weight must be non-negative.");
			// A NaN or infinite weight leaves no probabilities to draw from.
			if (std::any_of(weights.begin(), weights.end(), [](float w) { return !std::isfinite(w); }))
				return std::string("Operation weight must be a finite number.");
			// Negative weights are already ruled out, so a maximum of 0 means that the sum is 0
			// too, and selectedIndex would divide by it.
			if (*std::max_element(weights.begin(), weights.end()) == 0.0f)
				return std::string("Weights are all zero");
			return std::nullopt;
		}

		/// The factory name of an operation known only as an object: its name without "Operation" when that
		/// name makes its class, else a registered name ending so that does (an operation's name may leave out
		/// the start of its class name, as RandomTemplateInpainting's does), else its name without "Operation".
		std::string registryNameOf(const Operation& operation)
		{
			// The 9 is the length of "Operation", so "PadOperation" becomes "Pad".
			std::string name = operation.name();
			if (String::endsWith(name, "Operation"))
				name.resize(name.size() - 9);
			const auto makes = [&](OperationFactory& factory, const std::string& candidate)
			{
				// A matching name does not prove the class, so a trial object is made without
				// configuration and its dynamic type compared. A candidate that cannot be made
				// counts as no match.
				const std::unique_ptr<Operation> made = createOperationSafely(factory, candidate, std::nullopt);
				return made && typeid(*made) == typeid(operation);
			};
			for (const auto& [factoryName, factory] : subFactories<OperationFactory>().getAllItems())
			{
				if (factory->hasType(name) && makes(*factory, name))
					return name;
				for (const std::string& candidate : factory->availableTypes())
					if (candidate != name && String::endsWith(candidate, name) && makes(*factory, candidate))
						return candidate;
			}
			return name;
		}

		/// Sets the weights without the change signal.
		void setQuietly(OperationParameter<std::vector<float>>& parameter, std::vector<float> weights)
		{
			parameter.signalValueChanged.setBlocked(true);
			parameter.setValue(std::move(weights));
			parameter.signalValueChanged.setBlocked(false);
		}
	} // namespace

	RandomChoiceOperation::RandomChoiceOperation(std::vector<std::shared_ptr<Operation>> operations, std::vector<float> weights)
	    : Operation("RandomChoiceOperation", ProcessingPolicy::Everything)
	{
		readsBlock("operations", "list of operations");
		// Puts the choice on its own stream from the start, also when no seed is ever set.
		randomGenerator().reseed(Random::Pcg64Engine::defaultSeed, SelectionStream);
		// Checked before the first append, so that weights[i] below stays in range whenever
		// weights are given.
		if (const auto error = checkWeights(weights, operations.size(), true))
			throwOperationError(*error);
		for (size_t i = 0; i < operations.size(); ++i)
			append(operations[i], registryNameOf(*operations[i]), weights.empty() ? 1.0f : weights[i]);
	}

	RandomChoiceOperation::RandomChoiceOperation(const std::vector<Specs>& specs, std::vector<float> weights)
	    : Operation("RandomChoiceOperation", ProcessingPolicy::Everything)
	{
		readsBlock("operations", "list of operations");
		randomGenerator().reseed(Random::Pcg64Engine::defaultSeed, SelectionStream);
		if (const auto error = checkWeights(weights, specs.size(), true))
			throwOperationError(*error);
		for (size_t i = 0; i < specs.size(); ++i)
		{
			Log::ErrorTrail trail;
			std::shared_ptr<Operation> operation = Operation::createFromFactories(specs[i]);
			if (!operation)
				throwOperationError("Could not create operation " + specs[i].name + trail.cause());
			append(std::move(operation), specs[i].name, weights.empty() ? 1.0f : weights[i]);
		}
	}

	// The one place that adds a single entry; it extends all three lists, which keeps their
	// indices aligned.
	void RandomChoiceOperation::append(std::shared_ptr<Operation> operation, std::string registryName, float weight)
	{
		m_operations.push_back(std::move(operation));
		m_names.push_back(std::move(registryName));
		// Appended without a change signal: the weights are not checked here.
		std::vector<float> weights = p_weights.value();
		weights.push_back(weight);
		setQuietly(p_weights, std::move(weights));
	}

	void RandomChoiceOperation::process(DataItem& item)
	{
		// The index needs no check here: selectedIndex throws when there are no operations and
		// otherwise returns one below their number.
		m_operations[size_t(selectedIndex())]->process(item);
	}

	bool RandomChoiceOperation::configure(const Properties& properties)
	{
		// Operations by name alone read as a list of texts: they are the entries, not a parameter to warn about.
		if (properties.contains("operations") && !properties.subProperties("operations"))
		{
			// Works on a copy in which the text entry gives way to a sub-tree, then starts over.
			// The copy has lost the text entry, so the second call does not come through here
			// again.
			Properties entries(properties);
			entries.removeParam("operations");
			if (const std::optional<Properties> list = PropertiesYAML::entryList(properties, "operations"))
				entries.addSubProperties(*list);
			return configure(entries);
		}
		// Nothing of a configuration that fails stays: the weights go back, the new operations are dropped.
		const std::vector<float> previousWeights = p_weights.value();
		const auto fail = [&](const std::string& message)
		{
			setQuietly(p_weights, previousWeights);
			QV_LOG_ERROR("", "{}", message);
			return false;
		};
		// The base call may already store the new weights before the operations are known, which
		// is why even its failure puts the old ones back.
		if (!Operation::configure(properties))
		{
			setQuietly(p_weights, previousWeights);
			return false;
		}
		// An empty weight list counts as not given. Without the key, p_weights still holds the
		// weights of the current operations, which must not be applied to the new ones.
		const bool weightsGiven = properties.contains("operation_weights") && !p_weights.value().empty();
		std::vector<float> weights = weightsGiven ? p_weights.value() : std::vector<float>();
		// Accepts the "operations" block itself as well as the tree that contains it.
		const Properties* block = properties.name() == "operations" ? &properties : properties.subProperties("operations");
		if (!block)
		{
			// Without a block the current operations stay. That is a success with a warning,
			// unless weights were given, which then have nothing to belong to and are put back.
			if (weightsGiven)
				setQuietly(p_weights, previousWeights);
			warnOperationUnexpectedBehaviour("No operations were configured");
			if (!weightsGiven)
				return true;
			QV_LOG_ERROR("", "Operation weights are provided but no operations were configured.");
			return false;
		}

		// The new entries are collected in local lists, and the members are replaced only after
		// the last check has passed.
		std::vector<std::shared_ptr<Operation>> operations;
		std::vector<std::string> names;
		const std::vector<Properties*> children = block->subProperties();
		for (size_t i = 0; i < children.size(); ++i)
		{
			// Catches too few weights: three operations with two weights fail at i = 2, before the
			// third is created. Too many weights pass this loop and are caught by checkWeights.
			if (weightsGiven && i >= weights.size())
				return fail("Weights are only provided for a subset of operations, if operation weights are specified, one operation "
				            "weight per operation is needed.");
			Log::ErrorTrail trail;
			std::shared_ptr<Operation> operation = Operation::createFromFactories(Specs{children[i]->name(), *children[i], Phase::Always});
			if (!operation)
				return fail("Could not create operation " + children[i]->name() + trail.cause());
			operations.push_back(std::move(operation));
			names.push_back(children[i]->name());
		}
		if (!weightsGiven)
			weights.assign(operations.size(), 1.0f);
		// Empty weights are allowed, so an empty block configures a choice without operations,
		// which throws only when an item is processed.
		if (const auto error = checkWeights(weights, operations.size(), true))
			return fail(*error);

		// The seed and the device of this configuration are the new operations' too.
		for (const auto& operation : operations)
		{
			// Only a seed named in this configuration is passed on, after the sub-operation was
			// created, so it takes precedence over one in the sub-operation's own keys.
			if (properties.contains("seed") && seed())
				operation->seedRandomEngine(*seed());
			if (properties.contains("device"))
				operation->setComputingDevice(computingDevice());
		}
		m_operations = std::move(operations);
		m_names = std::move(names);
		// Set last and with the change signal, so that a listener already finds the operations the
		// weights belong to.
		p_weights.setValue(std::move(weights));
		return true;
	}

	Properties RandomChoiceOperation::configuration() const
	{
		Properties p = Operation::configuration();
		Properties* block = p.subProperties("operations");
		// The base may have written the block already, and then it is filled rather than added a
		// second time.
		if (!block)
			block = p.addSubProperties("operations");
		for (size_t i = 0; i < m_operations.size(); ++i)
			block->addSubProperties(m_names[i])->copyFrom(m_operations[i]->configuration());
		for (Properties* child : block->subProperties())
			if (child->empty())
				block->removeSubProperties(child);
		if (block->empty())
			p.removeSubProperties(block);
		return p;
	}

	void RandomChoiceOperation::seedRandomEngine(unsigned seed)
	{
		seedOperationSelection(seed);
		for (const auto& operation : m_operations)
			operation->seedRandomEngine(seed);
	}

	void RandomChoiceOperation::setComputingDevice(ComputingDevice device)
	{
		Operation::setComputingDevice(device);
		for (const auto& operation : m_operations)
			operation->setComputingDevice(device);
	}

	bool RandomChoiceOperation::doesNotModifyInput() const
	{
		// The choice is not known in advance, so one sub-operation that modifies its input makes
		// the answer false. Without operations it is true.
		return std::all_of(m_operations.begin(), m_operations.end(), [](const auto& operation) { return operation->doesNotModifyInput(); });
	}

	void RandomChoiceOperation::addOperation(std::shared_ptr<Operation> operation, float weight)
	{
		if (!operation)
			return;
		// The name is worked out before the move, while the pointer still holds the object.
		const std::string name = registryNameOf(*operation);
		append(std::move(operation), name, weight);
	}

	void RandomChoiceOperation::addOperation(const Specs& specs, float weight)
	{
		Log::ErrorTrail trail;
		std::shared_ptr<Operation> operation = Operation::createFromFactories(specs);
		if (!operation)
			throwOperationError("Wrong configuration for sub-operation " + specs.name + trail.cause());
		append(std::move(operation), specs.name, weight);
	}

	int RandomChoiceOperation::selectedIndex(std::optional<int> index)
	{
		const size_t n = m_operations.size();
		if (n == 0)
			throwOperationError("No operations were provided");
		if (index)
		{
			if (*index < 0 || size_t(*index) >= n)
				throwOperationError("Selected index " + std::to_string(*index) + " out of bounds for number of operations (" +
				                    std::to_string(n) + ")");
			// A given index is returned without touching the generator or checking the weights, so
			// it does not shift later random choices.
			return *index;
		}
		const std::vector<float>& weights = p_weights.value();
		if (const auto error = checkWeights(weights, n, false))
			throwOperationError(*error);
		// Summed in double, where finite float weights cannot overflow.
		double sum = 0.0;
		for (float w : weights)
			sum += double(w);
		std::vector<double> cumulative(n);
		double running = 0.0;
		for (size_t i = 0; i < n; ++i)
			cumulative[i] = running += double(weights[i]) / sum;
		// Rounding can leave the last sum just below 1, and a draw above it would match no entry.
		// Weights 1, 1, 2 give 0.25, 0.5, 1, so a draw of 0.4 picks index 1.
		cumulative.back() = 1.0;
		const double u = randomGenerator().getUniformReal(0.0, 1.0);
		for (size_t i = 0; i < n; ++i)
			if (u <= cumulative[i])
				return int(i);
		return 0;
	}

	void RandomChoiceOperation::seedOperationSelection(unsigned seed)
	{
		Operation::seedRandomEngine(seed);
		// Comes after the base call, so that the generator ends on the selection stream whatever
		// that call did to it.
		randomGenerator().reseed(seed, SelectionStream);
	}

	void RandomChoiceOperation::resetOperationsSeeds()
	{
		// The choice's own generator is left alone: the sub-operations restart while the sequence
		// of selections goes on.
		for (const auto& operation : m_operations)
			if (const std::optional<unsigned> seed = operation->seed())
				operation->seedRandomEngine(*seed);
	}

	std::vector<std::string> RandomChoiceOperation::operationNames() const
	{
		std::vector<std::string> names;
		for (const auto& operation : m_operations)
			names.push_back(operation->name());
		return names;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(RandomChoiceOperation);
