#pragma once

#include "host/core/Signal.h"

#include <string>
#include <vector>

namespace Quorvane
{
	class Properties;
	class ParameterBase;

	/// An object whose settings are parameters that read from and write to Properties.
	class Configurable
	{
	public:
		Configurable() = default;
		/// A copy starts without registrations. Copied parameter members are registered nowhere either,
		/// so a derived class that is copied must register them in its own copy constructor.
		Configurable(const Configurable&) {}
		Configurable& operator=(const Configurable&) { return *this; }
		virtual ~Configurable();

		void registerParameter(ParameterBase* p);
		void unregisterParameter(ParameterBase* p);
		const std::vector<ParameterBase*>& parameters() const { return m_parameters; }
		ParameterBase* parameter(const std::string& name) const;

		/// Reads every registered parameter from the block; a null block changes nothing.
		virtual void configure(const Properties* p);
		/// Writes every registered parameter into the block.
		virtual void configuration(Properties* p) const;
		/// Resets every registered parameter to its default.
		virtual void configureDefaults();

		/// Emitted after configure().
		Signal<> signalConfigured;

	private:
		std::vector<ParameterBase*> m_parameters;
	};
}
