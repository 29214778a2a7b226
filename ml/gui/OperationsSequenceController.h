#pragma once

#include "host/core/Properties.h"
#include "host/gui/AlgorithmController.h"
#include "host/imaging/DataList.h"

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QItemSelection;
class QModelIndex;

namespace Quorvane
{
	class PropertiesWidget;
}

namespace Quorvane::ML
{
	class OperationsSequenceAlgorithm;
	class Ui_OperationsSequence;

	/// The panel of the operations-sequence algorithm. Three tabs say which operations run: "From Sequence" an
	/// editable list (an operation chooser over every registered operation, the selected operation's parameters,
	/// a table of the list with delete icons, insert buttons), "From File" the algorithm's file and section,
	/// "From Text" YAML text. Switching tabs carries the sequence over: the list is written as text, text is read
	/// back into the list, a file section is loaded into the text editor. Between the tabs and "Compute" the
	/// "Input Data" switches say which selected image sets go in as labels. Compute runs the current tab's
	/// sequence on the input with the boxes drawn on the first input image and puts the results into the
	/// application: images and items into its data, point clouds and red boxes into its annotations.
	/// Messages go to "ML.OperationsSequenceController".
	class OperationsSequenceController : public QWidget, public AlgorithmController
	{
		Q_OBJECT

	public:
		enum Tab : int
		{
			FromSequence = 0,
			FromFile = 1,
			FromText = 2
		};

		explicit OperationsSequenceController(OperationsSequenceAlgorithm* algorithm);
		~OperationsSequenceController() override;

		/// Builds the editors, fills the chooser, wires the handlers and creates the first operation ("MakeFloat").
		void init() override;
		/// The host configuration, then "tabIndex" makes that tab current.
		void configure(const Properties* p) override;
		/// The host configuration and "tabIndex", the current tab.
		void configuration(Properties* p) const override;

		/// Offers the processing sections of the file as the choices of "section"; sets the algorithm's file and
		/// first section. Nothing for a path that names no file; an error when the file has no such section.
		void reloadEnums(const std::string& path);
		/// The selected section of the selected file into the text editor; false without an existing file.
		bool loadYamlInTextEditor();
		/// The list as YAML text, in the text editor as well (the selected operation's edits first).
		std::string updateYamlTextFromProperties();
		/// The list anew from the text editor's YAML; operations the plug-in cannot create are left out (warned).
		void updatePropertiesFromYamlText();
		void updateOperationsTable();
		/// Shows the record of the row (-1: the current row) in the chooser and the editor.
		void loadCurrentProperties(int row);
		/// Stores the chooser's name and the editor's values into the record of the row (-1: the current row).
		void saveCurrentProperties(int row);
		/// Inserts a default "MakeFloat" at the position; with keepSelection the selected operation stays selected.
		void insertOperation(int position, bool keepSelection);

		const std::vector<Properties>& operations() const { return m_operations; }
		Ui_OperationsSequence& form() const { return *m_form; }
		PropertiesWidget* operationEditor() const { return m_operationEditor; }
		PropertiesWidget* fileEditor() const { return m_fileEditor; }
		PropertiesWidget* inputDataEditor() const { return m_inputDataEditor; }

	public slots:
		/// Makes the selected image sets the input, unless the algorithm was created on data of its own.
		void onSelectedDataChanged(const DataList& selectedData) override;
		/// Runs the current tab's sequence and hands the results to the application.
		void onCompute();

	private:
		void onTabChanged(int index);
		void onFileParameterChanged();
		void onOperationChosen(const QString& name);
		void onTableClicked(const QModelIndex& index);
		void onSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
		/// The row of the first selected item, -1 without a selection.
		int selectedRow() const;
		void selectRow(int row);

		int m_lastTabIndex = FromSequence;
		std::vector<Properties> m_operations;
		std::unique_ptr<Ui_OperationsSequence> m_form;
		OperationsSequenceAlgorithm* m_algorithm;
		PropertiesWidget* m_operationEditor = nullptr;
		PropertiesWidget* m_fileEditor = nullptr;
		PropertiesWidget* m_inputDataEditor = nullptr;
	};
} // namespace Quorvane::ML
