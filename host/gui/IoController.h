#pragma once

#include "host/gui/DefaultAlgorithmController.h"

class QLineEdit;
class QPushButton;

namespace Quorvane
{
	class IoAlgorithm;

	/// The controller of algorithms that load or save files: the generic panel with a location field and a
	/// browse button; the location goes to the algorithm before each run.
	class IoController : public DefaultAlgorithmController
	{
		Q_OBJECT

	public:
		IoController(IoAlgorithm& algorithm, bool scrollable = false, bool closeAfterCompute = false, QWidget* parent = nullptr);
		~IoController() override;

		IoAlgorithm& ioAlgorithm() const { return m_ioAlgorithm; }
		std::string location() const;
		void setLocation(const std::string& location);
		QLineEdit* locationEdit() const { return m_locationEdit; }

	public slots:
		void onCompute() override;
		/// Asks the user for a location with a file dialog.
		void onBrowse();

	private:
		IoAlgorithm& m_ioAlgorithm;
		QLineEdit* m_locationEdit = nullptr;
		QPushButton* m_browseButton = nullptr;
	};
} // namespace Quorvane
