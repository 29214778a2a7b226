#include "ml/operations/random/RandomChoiceOperation.h"

#include "host/core/Log.h"
#include "host/core/StringUtils.h"
#include "ml/support/PropertiesYAML.h"

#include <algorithm>

namespace Quorvane::ML
{
	namespace
	{
		/// Why the weights do not fit `count` operations; nothing when they do.
		std::optional<std::string> checkWeights(const std::vector<float>& weights, size_t count, bool allowEmpty)
		{
			if (weights.empty())
				return allowEmpty ? std::nullopt : std::optional<std::string>("No weights provided for operations.");
			if (weights.size() != count)
				return "Got " + std::to_string(count) + " operations, but got " + std::to_string(weights.size()) + " weights.";
			if (std::any_of(weights.begin(), weights.end(), [](float w) { return w < 0.0f; }))
				return std::string("Operation weight must be non-negative.");
			if (*std::max_element(weights.begin(), weights.end()) == 0.0f)
				return std::string("Weights are all zero");
			return std::nullopt;
		}
	} // namespace

	RandomChoiceOperation::RandomChoiceOperation(std::vector<std::shared_ptr<Operation>> operations, std::vector<float> weights)
	    : Operation("RandomChoiceOperation", ProcessingPolicy::Everything)
	    , m_operations(std::move(operations))
	{
		if (const auto error = checkWeights(weights, m_operations.size(), true))
			throwOperationError(*error);
		p_weights.setValue(weights.empty() ? std::vector<float>(m_operations.size(), 1.0f) : std::move(weights));
	}

	RandomChoiceOperation::RandomChoiceOperation(const std::vector<Specs>& specs, std::vector<float> weights)
	    : Operation("RandomChoiceOperation", ProcessingPolicy::Everything)
	{
		if (const auto error = checkWeights(weights, specs.size(), true))
			throwOperationError(*error);
		for (size_t i = 0; i < specs.size(); ++i)
		{
			std::shared_ptr<Operation> operation = Operation::createFromFactories(specs[i]);
			if (!operation)
				throwOperationError("Could not create operation " + specs[i].name);
			addOperation(std::move(operation), weights.empty() ? 1.0f : weights[i]);
		}
	}

	void RandomChoiceOperation::process(DataItem& item)
	{
		m_operations[size_t(selectedIndex())]->process(item);
	}

	bool RandomChoiceOperation::configure(const Properties& properties)
	{
		// Operations by name alone read as a list of texts: they are the entries, not a parameter to warn about.
		if (properties.contains("operations") && !properties.subProperties("operations"))
		{
			Properties entries(properties);
			entries.removeParam("operations");
			if (const std::optional<Properties> list = PropertiesYAML::entryList(properties, "operations"))
				entries.addSubProperties(*list);
			return configure(entries);
		}
		if (!Operation::configure(properties))
			return false;
		std::vector<float> weights = p_weights.value();
		const Properties* block = properties.name() == "operations" ? &properties : properties.subProperties("operations");
		if (!block)
		{
			warnOperationUnexpectedBehaviour("No operations were configured");
			if (weights.empty())
				return true;
			QV_LOG_ERROR("", "Operation weights are provided but no operations were configured.");
			return false;
		}
		const bool weightsGiven = !weights.empty();
		m_operations.clear();
		const std::vector<Properties*> children = block->subProperties();
		for (size_t i = 0; i < children.size(); ++i)
		{
			if (weightsGiven && i >= weights.size())
			{
				QV_LOG_ERROR("", "Weights are only provided for a subset of operations, if operation weights are specified, one operation "
				                 "weight per operation is needed.");
				return false;
			}
			std::shared_ptr<Operation> operation = Operation::createFromFactories(Specs{children[i]->name(), *children[i], Phase::Always});
			if (!operation)
			{
				QV_LOG_ERROR("", "Could not create operation {}", children[i]->name());
				return false;
			}
			m_operations.push_back(std::move(operation));
			if (!weightsGiven)
				weights.push_back(1.0f);
		}
		p_weights.setValue(weights);
		if (const auto error = checkWeights(weights, m_operations.size(), true))
		{
			QV_LOG_ERROR("", "{}", *error);
			return false;
		}
		return true;
	}

	Properties RandomChoiceOperation::configuration() const
	{
		Properties p = Operation::configuration();
		Properties* block = p.subProperties("operations");
		if (!block)
			block = p.addSubProperties("operations");
		for (const auto& operation : m_operations)
		{
			std::string name = operation->name();
			if (String::endsWith(name, "Operation"))
				name.resize(name.size() - 9);
			block->addSubProperties(name)->copyFrom(operation->configuration());
		}
		for (Properties* child : block->subProperties())
			if (child->empty())
				block->removeSubProperties(child);
		if (block->empty())
			p.removeSubProperties(block);
		return p;
	}

	void RandomChoiceOperation::seedRandomEngine(unsigned seed)
	{
		Operation::seedRandomEngine(seed);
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
		return std::all_of(m_operations.begin(), m_operations.end(), [](const auto& operation) { return operation->doesNotModifyInput(); });
	}

	void RandomChoiceOperation::addOperation(std::shared_ptr<Operation> operation, float weight)
	{
		if (!operation)
			return;
		m_operations.push_back(std::move(operation));
		// Appended without a change signal: the weights are not checked here.
		std::vector<float> weights = p_weights.value();
		weights.push_back(weight);
		p_weights.signalValueChanged.setBlocked(true);
		p_weights.setValue(std::move(weights));
		p_weights.signalValueChanged.setBlocked(false);
	}

	void RandomChoiceOperation::addOperation(const Specs& specs, float weight)
	{
		std::shared_ptr<Operation> operation = Operation::createFromFactories(specs);
		if (!operation)
			throwOperationError("Wrong configuration for sub-operation " + specs.name);
		addOperation(std::move(operation), weight);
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
			return *index;
		}
		const std::vector<float>& weights = p_weights.value();
		if (const auto error = checkWeights(weights, n, false))
			throwOperationError(*error);
		double sum = 0.0;
		for (float w : weights)
			sum += double(w);
		std::vector<double> cumulative(n);
		double running = 0.0;
		for (size_t i = 0; i < n; ++i)
			cumulative[i] = running += double(weights[i]) / sum;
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
	}

	void RandomChoiceOperation::resetOperationsSeeds()
	{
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
