#pragma once

#include "host/gui/AlgorithmController.h"
#include "host/imaging/DataList.h"

#include <QWidget>

#include <string>

class QBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;

namespace Quorvane
{
	class MainWindowBase;
	class PropertiesWidget;

	/// The generic controller: the algorithm's parameters in a PropertiesWidget and a "Compute" button that
	/// runs the algorithm. Edits go to the algorithm at once; changes made to the algorithm elsewhere show
	/// in the panel. The output of each successful run passes through postprocessOutput() and is kept until
	/// the host takes it.
	class DefaultAlgorithmController : public QWidget, public AlgorithmController
	{
		Q_OBJECT

	public:
		/// title: shown above the parameters when not empty. scrollable: the parameters sit in a scroll area.
		/// closeAfterCompute: a successful run asks the host to close the controller (closeRequested()).
		DefaultAlgorithmController(Algorithm& algorithm, const std::string& title = "", bool scrollable = false,
		                           bool closeAfterCompute = false, QWidget* parent = nullptr);
		~DefaultAlgorithmController() override;

		/// Shows the algorithm's current configuration and connects the panel; later calls only refresh.
		void init() override;

		const std::string& title() const { return m_title; }
		bool isScrollable() const { return m_scrollable; }
		bool closesAfterCompute() const { return m_closeAfterCompute; }

		/// The panel's main layout: [title], parameters, compute button, in this order.
		QBoxLayout* mainLayout() const { return m_layout; }
		PropertiesWidget* propertiesWidget() const { return m_propertiesWidget; }
		QPushButton* computeButton() const { return m_computeButton; }

		/// Shows the algorithm's current configuration.
		virtual void updatePropertiesWidget();
		/// What becomes of a run's output before the host gets it; unchanged by default.
		virtual OwningDataList postprocessOutput(OwningDataList output);
		/// The output of the runs so far, handed over (the host adds it to its data). Empty when the controller
		/// has an application, which receives each run's output itself.
		OwningDataList takeOutput();
		/// Status of the last run (Algorithm::Status); Unknown before the first.
		int lastStatus() const { return m_lastStatus; }

		void onAlgorithmParameterChanged(const std::string& name) override;

		/// The window of the application, when the controller runs in one.
		MainWindowBase* mainWindow() const;

	public slots:
		/// Runs the algorithm with the panel's values.
		virtual void onCompute();
		/// The user changed a parameter in the panel.
		virtual void onParameterChanged(const std::string& name);

	signals:
		/// A run ended with the given status.
		void computed(int status);
		/// A run succeeded and the controller is done (closeAfterCompute).
		void closeRequested();

	protected:
		/// Hands data to the application (or keeps it for the host without one); false when there was none.
		bool handOver(OwningDataList output);

	private:
		/// Hands the panel's values to the algorithm.
		/// Configures the algorithm from the panel; false, after logging why, when a value is refused.
		bool applyPanel();

		std::string m_title;
		bool m_scrollable;
		bool m_closeAfterCompute;
		bool m_initialised = false;
		bool m_applyingPanel = false;
		int m_lastStatus;
		QBoxLayout* m_layout = nullptr;
		QLabel* m_titleLabel = nullptr;
		QScrollArea* m_scrollArea = nullptr;
		PropertiesWidget* m_propertiesWidget = nullptr;
		QPushButton* m_computeButton = nullptr;
		OwningDataList m_output;
	};
} // namespace Quorvane
