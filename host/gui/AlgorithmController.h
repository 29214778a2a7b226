#pragma once

#include "host/core/Configurable.h"
#include "host/core/Signal.h"

#include <string>
#include <vector>

class QWidget;

namespace Quorvane
{
	class Algorithm;
	class ApplicationController;
	class DataList;

	/// The user interface of one algorithm. Not a widget itself: concrete controllers derive from a Qt widget
	/// first and from this class second. The hooks are called by the host; the parameter and output hooks
	/// follow the algorithm's own signals.
	class AlgorithmController : public Configurable, public SignalReceiver
	{
	public:
		/// Where the host may place the controller.
		enum Location : int
		{
			DockedPanel = 1,
			CentralTab = 2,
			FloatingWindow = 3
		};

		/// The algorithm must outlive the controller.
		explicit AlgorithmController(Algorithm& algorithm);
		~AlgorithmController() override;

		Algorithm& algorithm() const { return m_algorithm; }

		/// The application the host shows the controller in; null when it runs without one (tests, scripts).
		ApplicationController* application() const { return m_application; }
		void setApplication(ApplicationController* application) { m_application = application; }
		/// The controller as a widget, or null for a controller that is none.
		QWidget* widget();

		/// Builds the user interface; called once by the host after construction.
		virtual void init() {}
		/// The data selected in the host changed.
		virtual void onSelectedDataChanged(const DataList& selectedData) {}
		/// The data visible in the host's views changed.
		virtual void onVisibleDataChanged(const DataList& visibleData) {}
		/// A parameter of the algorithm changed its value.
		virtual void onAlgorithmParameterChanged(const std::string& name) {}
		/// The algorithm has new output.
		virtual void onAlgorithmOutputChanged() {}

		virtual std::vector<int> supportedLocations() const { return {DockedPanel, CentralTab, FloatingWindow}; }
		virtual int preferredLocation() const { return DockedPanel; }

	private:
		Algorithm& m_algorithm;
		ApplicationController* m_application = nullptr;
	};
} // namespace Quorvane
