/*
 * A panel that shows an algorithm's parameters, runs it on a button click and passes its results
 * on. Values flow both ways: the algorithm's configuration fills the properties widget, and edits
 * are read back and applied to the algorithm, with a flag keeping the panel from refreshing itself
 * meanwhile. A click applies the settings, computes, post-processes the output and hands it over,
 * then reports the status by signal. The connections behind this are made in init, so the panel
 * reacts to the user only after that call.
 */
#include "host/gui/DefaultAlgorithmController.h"

#include "host/core/Log.h"
#include "host/core/Parameter.h"
#include "host/core/Properties.h"
#include "host/gui/ApplicationController.h"
#include "host/gui/MainWindowBase.h"
#include "host/gui/PropertiesWidget.h"
#include "host/imaging/algorithms/Algorithm.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <exception>

namespace Quorvane
{
	DefaultAlgorithmController::DefaultAlgorithmController(Algorithm& algorithm, const std::string& title, bool scrollable,
	                                                       bool closeAfterCompute, QWidget* parent)
	    : QWidget(parent)
	    , AlgorithmController(algorithm)
	    , m_title(title)
	    , m_scrollable(scrollable)
	    , m_closeAfterCompute(closeAfterCompute)
	    , m_lastStatus(Algorithm::Unknown)
	{
		m_layout = new QVBoxLayout(this);
		if (!m_title.empty())
		{
			m_titleLabel = new QLabel(QString::fromStdString(m_title), this);
			m_titleLabel->setObjectName("title");
			m_layout->addWidget(m_titleLabel);
		}
		m_propertiesWidget = new PropertiesWidget;
		if (m_scrollable)
		{
			m_scrollArea = new QScrollArea(this);
			m_scrollArea->setWidgetResizable(true);
			m_scrollArea->setWidget(m_propertiesWidget);
			m_layout->addWidget(m_scrollArea);
		}
		else
			m_layout->addWidget(m_propertiesWidget);
		m_computeButton = new QPushButton("Compute", this);
		m_computeButton->setObjectName("computeButton");
		m_layout->addWidget(m_computeButton);
	}

	DefaultAlgorithmController::~DefaultAlgorithmController()
	{
		// No algorithm signal may reach a half-destroyed panel.
		disconnectAll();
	}

	void DefaultAlgorithmController::init()
	{
		updatePropertiesWidget();
		if (m_initialised)
			return;
		// A repeated init still refreshes the values above but stops before this point; connecting
		// twice would run the algorithm twice per click.
		m_initialised = true;
		connect(m_computeButton, &QPushButton::clicked, this, [this]() { onCompute(); });
		connect(m_propertiesWidget, &PropertiesWidget::parameterChanged, this, &DefaultAlgorithmController::onParameterChanged);
	}

	void DefaultAlgorithmController::updatePropertiesWidget()
	{
		Properties p;
		algorithm().configuration(&p);
		m_propertiesWidget->setProperties(p);
	}

	OwningDataList DefaultAlgorithmController::postprocessOutput(OwningDataList output)
	{
		return output;
	}

	OwningDataList DefaultAlgorithmController::takeOutput()
	{
		// Yields what handOver collected while no application was set.
		return std::move(m_output);
	}

	bool DefaultAlgorithmController::handOver(OwningDataList output)
	{
		// With an application the output becomes its data at once; otherwise it waits for the host.
		if (application())
			return application()->addData(std::move(output));
		const bool any = output.size() > 0;
		// Appended, so results of several runs pile up until the host takes them.
		m_output.add(std::move(output));
		return any;
	}

	MainWindowBase* DefaultAlgorithmController::mainWindow() const
	{
		// Gives null both without an application and with one that is not a main window.
		return dynamic_cast<MainWindowBase*>(application());
	}

	void DefaultAlgorithmController::onAlgorithmParameterChanged(const std::string& name)
	{
		// Changes the panel itself makes are already on show.
		if (!m_applyingPanel)
			updatePropertiesWidget();
	}

	bool DefaultAlgorithmController::applyPanel()
	{
		Properties p;
		m_propertiesWidget->readBack(p);
		// Holds the flag up for the rest of the function and lowers it on every way out, including
		// an exception the handler below does not catch. A flag left set would stop the panel from
		// following later changes to the algorithm.
		struct Applying
		{
			bool& flag;
			explicit Applying(bool& f)
			    : flag(f)
			{
				flag = true;
			}
			~Applying() { flag = false; }
		} applying(m_applyingPanel);
		try
		{
			algorithm().configure(&p);
		}
		catch (const ParameterValueError& e)
		{
			QV_LOG_ERROR("GUI.AlgorithmController", "Could not apply the settings: {}", e.what());
			return false;
		}
		return true;
	}

	void DefaultAlgorithmController::onParameterChanged(const std::string& name)
	{
		applyPanel();
	}

	void DefaultAlgorithmController::onCompute()
	{
		if (!applyPanel())
		{
			// Refused settings count as a failed run: the algorithm is not started, and listeners
			// still get their computed signal.
			m_lastStatus = Algorithm::Error;
			emit computed(m_lastStatus);
			return;
		}
		const std::string name = algorithm().factoryInfo().name.empty() ? std::string("algorithm") : algorithm().factoryInfo().name;
		// Stays Error unless the algorithm finishes and reports otherwise. The try block also
		// covers post-processing and handing over, so a run that reports Success but throws in
		// either step ends as Error.
		int status = Algorithm::Error;
		Log::ErrorTrail trail;
		try
		{
			algorithm().compute();
			status = algorithm().status();
			// Unknown is what an algorithm that reports no status leaves behind; it counts as success.
			if (status == Algorithm::Success || status == Algorithm::Unknown)
				handOver(postprocessOutput(algorithm().takeOutput()));
			else
				QV_LOG_ERROR("GUI.AlgorithmController", "Computing {} failed with status {}{}", name, status, trail.cause());
		}
		catch (const std::exception& e)
		{
			// Exceptions must not travel through Qt's event loop.
			status = Algorithm::Error;
			QV_LOG_ERROR("GUI.AlgorithmController", "Computing {} failed: {}", name, e.what());
		}
		// Stored before the signal, so a slot that looks at the panel finds the status of this
		// run. The request to close comes last, after listeners have heard the result, and a
		// failed run leaves the panel open.
		m_lastStatus = status;
		emit computed(status);
		if (m_closeAfterCompute && (status == Algorithm::Success || status == Algorithm::Unknown))
			emit closeRequested();
	}
} // namespace Quorvane
