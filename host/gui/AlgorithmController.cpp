#include "host/gui/AlgorithmController.h"

#include "host/core/Parameter.h"
#include "host/imaging/algorithms/Algorithm.h"

#include <QWidget>

namespace Quorvane
{
	AlgorithmController::AlgorithmController(Algorithm& algorithm)
	    : m_algorithm(algorithm)
	{
		// Connections end with this receiver, so a destroyed controller is never called back.
		for (ParameterBase* p : algorithm.parameters())
		{
			const std::string name = p->name();
			p->signalValueChanged.connect([this, name]() { onAlgorithmParameterChanged(name); }, this);
		}
		algorithm.signalOutputChanged.connect([this]() { onAlgorithmOutputChanged(); }, this);
	}

	AlgorithmController::~AlgorithmController()
	{
		disconnectAll();
	}

	QWidget* AlgorithmController::widget()
	{
		return dynamic_cast<QWidget*>(this);
	}
} // namespace Quorvane
