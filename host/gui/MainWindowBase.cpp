#include "host/gui/MainWindowBase.h"

#include "host/gui/AlgorithmController.h"
#include "host/gui/DataModel.h"
#include "host/imaging/Data.h"

#include <QDockWidget>
#include <QListWidget>

namespace Quorvane
{
	MainWindowBase::MainWindowBase(QWidget* parent)
	    : QMainWindow(parent)
	    , m_dataList(new QListWidget(this))
	{
		setWindowTitle("Quorvane");
		m_dataList->setObjectName("dataList");
		setCentralWidget(m_dataList);
		// The data model goes before the list widget (it belongs to the second base), so the slot never outlives it.
		dataModel().signalDataAdded.connect(
		    [this](const DataList& added)
		    {
			    for (Data* d : added)
				    m_dataList->addItem(QString::fromStdString(d->name()));
		    });
		m_dataList->setSelectionMode(QAbstractItemView::ExtendedSelection);
		connect(m_dataList, &QListWidget::itemSelectionChanged, this,
		        [this]
		        {
			        // Rows follow the data model's order.
			        DataList selection;
			        for (int row = 0; row < m_dataList->count(); ++row)
				        if (m_dataList->item(row)->isSelected())
					        selection.add(dataModel().get(row));
			        setSelectedData(selection);
		        });
	}

	// The docks would delete the panels with them, but the panels are their controllers' owners' to delete.
	MainWindowBase::~MainWindowBase()
	{
		for (QDockWidget* dock : findChildren<QDockWidget*>())
			if (QWidget* panel = dock->widget())
				panel->setParent(nullptr);
	}

	QDockWidget* MainWindowBase::showController(AlgorithmController& controller)
	{
		controller.setApplication(this);
		signalSelectionChanged.connect([&controller](const DataList& selection) { controller.onSelectedDataChanged(selection); },
		                               &controller);
		QWidget* panel = controller.widget();
		if (!panel)
			return nullptr;
		auto* dock = new QDockWidget(panel->windowTitle(), this);
		dock->setWidget(panel);
		addDockWidget(Qt::RightDockWidgetArea, dock);
		return dock;
	}
} // namespace Quorvane
