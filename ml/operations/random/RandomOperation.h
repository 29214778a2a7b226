#pragma once

#include "ml/DataItem.h"
#include "ml/Operation.h"

#include <memory>
#include <set>
#include <string>
#include <utility>

namespace Quorvane::ML
{
	/// Turns a deterministic operation T (the twin, owned) into a random augmentation: every call applies the
	/// twin with the configured "probability", after the sampler randomizeOperation() has drawn fresh values for
	/// the twin's randomised parameters from the wrapper's own generator.
	///
	/// Configuration is shared: keys that only the twin declares reach only the twin, keys of the wrapper's own
	/// parameters only the wrapper; generic keys and keys both declare reach both. Device, seed, policy and
	/// the error setting are passed on to the twin.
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

		bool configure(const Properties& properties) override
		{
			Properties forTwin = properties;
			for (const ParameterBase* p : parameters())
				if (!declares(*m_twin, p->name()))
					forTwin.removeParam(p->name());
			if (!m_twin->configure(forTwin))
				return false;
			Properties forSelf = properties;
			for (const ParameterBase* p : m_twin->parameters())
				if (!declares(*this, p->name()))
					forSelf.removeParam(p->name());
			return Operation::configure(forSelf);
		}

		Properties configuration() const override
		{
			Properties p = m_twin->configuration();
			for (const ParameterBase* randomized : m_randomized)
				p.removeParam(randomized->name());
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
		static bool declares(const Operation& operation, const std::string& name)
		{
			for (const ParameterBase* p : operation.parameters())
				if (p->name() == name)
					return true;
			return false;
		}

		std::unique_ptr<T> m_twin;
		std::set<ParameterBase*> m_randomized;
	};
} // namespace Quorvane::ML
