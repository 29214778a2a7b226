/*
 * Ties the data list, the annotations and the main display together and sorts incoming data
 * between the two models. Selection changes and algorithm runs are passed on to listeners through
 * signals.
 */
#include "host/gui/ApplicationController.h"

#include "host/gui/AnnotationModel.h"
#include "host/gui/DataModel.h"
#include "host/gui/DisplayWidgetMulti.h"
#include "host/imaging/PointCloud.h"

namespace Quorvane
{
	ApplicationController::ApplicationController()
	    : m_data(std::make_unique<DataModel>())
	    , m_annotations(std::make_unique<AnnotationModel>())
	    , m_display(std::make_unique<DisplayWidgetMulti>())
	{
	}

	// Annotations may hang under data of the data list: they go first.
	ApplicationController::~ApplicationController()
	{
		m_annotations.reset();
		m_display.reset();
		m_data.reset();
	}

	void ApplicationController::setSelectedData(const DataList& selection)
	{
		m_selection = selection;
		signalSelectionChanged.emitSignal(m_selection);
	}

	void ApplicationController::algorithmExecuted(Algorithm& algorithm, bool success)
	{
		signalAlgorithmExecuted.emitSignal(&algorithm, success);
	}

	bool ApplicationController::addData(OwningDataList data)
	{
		// Taken before extractAll moves the entries out of the list.
		const bool any = data.size() > 0;
		OwningDataList rest;
		for (std::unique_ptr<Data>& d : data.extractAll())
		{
			if (dynamic_cast<PointCloud*>(d.get()) || d->isAnnotationType())
				m_annotations->add(std::move(d));
			else
				rest.add(std::move(d));
		}
		// A list made up of annotations alone leaves nothing here, so the data model is not called
		// and its signalDataAdded stays quiet.
		if (rest.size() > 0)
			m_data->add(std::move(rest));
		return any;
	}
} // namespace Quorvane
