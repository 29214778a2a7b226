#pragma once

#include "host/gui/ApplicationController.h"

#include <QMainWindow>

class QDockWidget;
class QListWidget;

namespace Quorvane
{
	class AlgorithmController;

	/// The application's window: the data in the middle, algorithm panels docked at the side. It is the
	/// application its panels see, so their output joins its data and annotations.
	class MainWindowBase : public QMainWindow, public ApplicationController
	{
		Q_OBJECT

	public:
		explicit MainWindowBase(QWidget* parent = nullptr);
		~MainWindowBase() override;

		/// Docks the controller's panel (a controller that is no widget is only connected) and makes this window
		/// its application, which tells it of every change of the selection. The panel stays the caller's.
		QDockWidget* showController(AlgorithmController& controller);

		/// The list of the data model's entries, by name; selecting in it selects the data.
		QListWidget* dataList() const { return m_dataList; }

	private:
		QListWidget* m_dataList;
	};
} // namespace Quorvane
