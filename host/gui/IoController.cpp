/*
 * Adds a row with a path field and a browse button to the generic controller. The text field holds
 * the working location: browsing and setLocation() change only the field, and the algorithm
 * receives the path when a run starts. The algorithm is kept by reference and must outlive the
 * controller's use of it.
 */
#include "host/gui/IoController.h"

#include "host/imaging/io/IoAlgorithm.h"

#include <QBoxLayout>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>

namespace Quorvane
{
	IoController::IoController(IoAlgorithm& algorithm, bool scrollable, bool closeAfterCompute, QWidget* parent)
	    : DefaultAlgorithmController(algorithm, "", scrollable, closeAfterCompute, parent)
	    , m_ioAlgorithm(algorithm)
	{
		// Created without a parent; the main layout takes ownership when the row is inserted.
		auto* row = new QHBoxLayout;
		m_locationEdit = new QLineEdit(QString::fromStdString(algorithm.location()), this);
		m_locationEdit->setObjectName("location");
		m_browseButton = new QPushButton("...", this);
		m_browseButton->setObjectName("browseButton");
		row->addWidget(m_locationEdit);
		row->addWidget(m_browseButton);
		// Just above the compute button.
		mainLayout()->insertLayout(mainLayout()->count() - 1, row);
		connect(m_browseButton, &QPushButton::clicked, this, &IoController::onBrowse);
	}

	IoController::~IoController() = default;

	std::string IoController::location() const
	{
		return m_locationEdit->text().toStdString();
	}

	void IoController::setLocation(const std::string& location)
	{
		m_locationEdit->setText(QString::fromStdString(location));
	}

	void IoController::onCompute()
	{
		// Must precede the base call, which runs the algorithm; otherwise the run would use the
		// previous location.
		m_ioAlgorithm.setLocation(location());
		DefaultAlgorithmController::onCompute();
	}

	void IoController::onBrowse()
	{
		// Extensions are expected without a dot: "nii" and "png" become "Supported files (*.nii
		// *.png)". With no extensions the filter stays empty, so the dialog does not restrict the
		// files.
		QStringList patterns;
		for (const auto& ext : m_ioAlgorithm.supportedFileExtensions())
			patterns << QString("*.%1").arg(QString::fromStdString(ext));
		const QString filter = patterns.isEmpty() ? QString() : QString("Supported files (%1)").arg(patterns.join(' '));
		QString path;
		// The folder case comes first, so it applies to loading and saving alike, and it needs no
		// filter.
		if (m_ioAlgorithm.supportedLocations() == IoAlgorithm::FolderLocation)
			path = QFileDialog::getExistingDirectory(this, QString(), m_locationEdit->text());
		else if (m_ioAlgorithm.ioMode() == IoAlgorithm::SAVE)
			path = QFileDialog::getSaveFileName(this, QString(), m_locationEdit->text(), filter);
		else
			path = QFileDialog::getOpenFileName(this, QString(), m_locationEdit->text(), filter);
		// A cancelled dialog returns an empty path, which leaves the current location as it was.
		if (!path.isEmpty())
			m_locationEdit->setText(path);
	}
} // namespace Quorvane
