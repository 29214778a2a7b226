#pragma once

#include "host/core/Log.h"
#include "ml/DataItem.h"
#include "ml/Operation.h"

#include <Eigen/Core>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Quorvane::ML
{
	/// Turns a deterministic operation T (the twin, owned) into a random augmentation: every call applies the
	/// twin with the configured "probability", after the sampler randomizeOperation() has drawn fresh values for
	/// the twin's randomised parameters from the wrapper's own generator.
	///
	/// Configuration is shared: keys that only the twin declares (under their names or deprecated aliases) reach
	/// only the twin, keys of the wrapper's own parameters only the wrapper; generic keys and keys both declare
	/// reach both. Device, seed, policy and the error setting are passed on to the twin. Every call consumes
	/// one gate draw; an applied call then the sampler's draws, all from the wrapper's generator.
	template <typename T> class RandomOperation : public Operation
	{
	public:
		RandomOperation(std::string name, std::unique_ptr<T> twin, double probability)
		    : Operation(std::move(name), twin ? twin->processingPolicy() : ProcessingPolicy::Everything)
		    , m_twin(std::move(twin))
		{
			p_probability = probability;
		}

		using Operation::process;
		void process(DataItem& item) override
		{
			const float u = m_random.getUniformReal(0.0f, 1.0f);
			if (p_probability.value() < double(u))
				return;
			m_twin->setActiveFields(activeFields());
			m_twin->setComputingDevice(computingDevice());
			randomizeOperation(item);
			m_twin->process(item);
		}

		/// The twin's configuration first (its failure keeps the wrapper's settings), then the wrapper's; false,
		/// after logging why, when parameterError() refuses the values.
		bool configure(const Properties& properties) override
		{
			Properties forTwin = properties;
			for (const ParameterBase* p : parameters())
				for (const std::string& key : keysOf(*p))
					if (!declares(*m_twin, key))
						forTwin.removeParam(key);
			if (!m_twin->configure(forTwin))
				return false;
			Properties forSelf = properties;
			for (const ParameterBase* p : m_twin->parameters())
				for (const std::string& key : keysOf(*p))
					if (!declares(*this, key))
						forSelf.removeParam(key);
			return Operation::configure(forSelf) && valuesAccepted(parameterError());
		}

		/// Why the wrapper's values cannot be used, or empty: the probability must be a number from 0 to 1 (a
		/// configured 1.5 is a slip, not "always"). Wrappers add the checks of their ranges.
		virtual std::string parameterError() const
		{
			const double p = p_probability.value();
			if (!std::isfinite(p))
				return fmt::format("Parameter 'probability' must be a finite number, got {}", p);
			if (p < 0.0 || p > 1.0)
				return fmt::format("Parameter 'probability' must lie between 0 and 1, got {}", p);
			return {};
		}

		/// The twin's settings but the drawn ones, and the wrapper's. The seed is the wrapper's: the twin's own is
		/// the wrapper's or one it drew.
		Properties configuration() const override
		{
			Properties p = m_twin->configuration();
			for (const ParameterBase* randomized : m_randomized)
				p.removeParam(randomized->name());
			p.removeParam("seed");
			p.copyFrom(Operation::configuration());
			return p;
		}

		void setProcessingPolicy(ProcessingPolicy policy) override
		{
			Operation::setProcessingPolicy(policy);
			m_twin->setProcessingPolicy(policy);
		}
		void seedRandomEngine(unsigned seed) override
		{
			Operation::seedRandomEngine(seed);
			m_twin->seedRandomEngine(seed);
		}
		void setComputingDevice(ComputingDevice device) override
		{
			Operation::setComputingDevice(device);
			m_twin->setComputingDevice(device);
		}
		void setErrorOnUnexpectedBehaviour(bool error) override
		{
			Operation::setErrorOnUnexpectedBehaviour(error);
			m_twin->setErrorOnUnexpectedBehaviour(error);
		}
		bool doesNotModifyInput() const override { return m_twin->doesNotModifyInput(); }

		/// The sampler: sets the randomised parameters of the twin from the reference element (possibly none).
		virtual void randomizeOperation(const DataElement* reference) {}

		/// Chooses the reference element among the selected fields: the first non-target image, else the first
		/// non-target field, else the first field; then runs the sampler.
		virtual void randomizeOperation(const DataItem& item)
		{
			const auto& fields = activeFields();
			const auto selected = [&](const std::string& name) { return !fields || fields->count(name) > 0; };
			const DataElement* reference = nullptr;
			for (int pass = 0; pass < 3 && !reference; ++pass)
				for (const auto& [name, element] : item.elements())
				{
					if (!element || !selected(name))
						continue;
					if ((pass < 2 && element->isTarget()) || (pass == 0 && element->type() != ElementType::Image))
						continue;
					reference = element.get();
					break;
				}
			if (!reference)
				warnOperationUnexpectedBehaviour("Could not find a relevant data to randomize the random operation.");
			randomizeOperation(reference);
		}

		/// Marks parameters of the twin as drawn by the sampler: they become optional and leave the configuration.
		void setRandomizedParameters(std::set<ParameterBase*> parameters)
		{
			m_randomized = std::move(parameters);
			for (ParameterBase* p : m_randomized)
			{
				Properties scratch;
				p->configuration(&scratch);
				scratch.setParamAttribute(p->name(), "required", "false");
				p->configure(&scratch);
			}
		}

		T& twin() { return *m_twin; }
		const T& twin() const { return *m_twin; }

		OperationParameter<double> p_probability{"probability", 1.0, this, ParamRequired::No};

	protected:
		/// Sets a parameter of the twin without its change signal, as the samplers do for values they rebuild.
		template <typename P, typename V> static void setQuietly(P& parameter, V&& value)
		{
			parameter.signalValueChanged.setBlocked(true);
			parameter.setValue(std::forward<V>(value));
			parameter.signalValueChanged.setBlocked(false);
		}

		/// The components of a fixed-size vector parameter, for the finiteness checks of parameterError().
		template <typename V> static std::vector<double> componentsOf(const V& values)
		{
			std::vector<double> components;
			for (Eigen::Index i = 0; i < values.size(); ++i)
				components.push_back(double(values[i]));
			return components;
		}

		/// The name of a parameter and its deprecated aliases.
		static std::vector<std::string> keysOf(const ParameterBase& parameter)
		{
			std::vector<std::string> keys = {parameter.name()};
			keys.insert(keys.end(), parameter.deprecatedNames().begin(), parameter.deprecatedNames().end());
			return keys;
		}

		/// Whether the operation has a parameter read under the key (its name or an alias).
		static bool declares(const Operation& operation, const std::string& key)
		{
			for (const ParameterBase* p : operation.parameters())
				for (const std::string& k : keysOf(*p))
					if (k == key)
						return true;
			return false;
		}

		std::unique_ptr<T> m_twin;
		std::set<ParameterBase*> m_randomized;
	};
} // namespace Quorvane::ML
