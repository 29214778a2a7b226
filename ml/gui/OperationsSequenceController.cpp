/*
 * Keeps one operation sequence editable in three forms, a list of records, a file section and YAML
 * text, and runs the form of the current tab. The list lives in m_operations, but edits to the
 * selected operation stay in the one shared editor until saveCurrentProperties stores them, so a
 * selection change saves before it loads. onTabChanged converts between the forms with the text
 * editor as go-between. onCompute gathers the input switches and the tab's sequence in one record,
 * configures and runs the algorithm with it, and passes the outputs to the application. The
 * editors exist only after init.
 */
#include "ml/gui/OperationsSequenceController.h"

#include "host/files/Filesystem.h"
#include "host/core/Log.h"
#include "host/core/Parameter.h"
#include "host/core/StringUtils.h"
#include "host/core/Timer.h"
#include "host/gui/AnnotationModel.h"
#include "host/gui/ApplicationController.h"
#include "host/gui/GlBox.h"
#include "host/gui/PropertiesWidget.h"
#include "host/imaging/AutoWindow.h"
#include "host/imaging/PointCloud.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/DataItem.h"
#include "ml/Operation.h"
#include "ml/algorithms/OperationsSequenceAlgorithm.h"
#include "ml/elements/ImageElement.h"
#include "ml/framework/OperationFactory.h"
#include "ml/framework/OperationsSequence.h"
#include "ml/gui/Ui_OperationsSequence.h"
#include "ml/support/PropertiesYAML.h"

#include <QSignalBlocker>
#include <QStyle>

#include <algorithm>
#include <exception>
#include <unordered_set>

namespace Quorvane::ML
{
	namespace
	{
		const char* const kOperationsSequenceControllerCategory = "ML.OperationsSequenceController";
		const char* const kInputData = "Input Data";
		// Removed where a new operation's defaults enter the list and where the chooser fills the
		// editor, so the setting is not offered among the parameters there.
		const char* const kErrorSetting = "error_on_unexpected_behaviour";

		/// Moves the "Input Data" group out of an algorithm configuration into a record of its own (an empty group
		/// when there is none).
		Properties getInputDataFromAlgo(Properties& configuration)
		{
			Properties result;
			Properties* group = result.addSubProperties(kInputData);
			// The group is copied before it is removed, since the pointer refers into the
			// configuration itself. The caller's configuration is changed: what remains there is
			// shown in the file tab without these switches.
			if (Properties* input = configuration.subProperties(kInputData))
			{
				group->copyFrom(*input, Properties::CopyEverything);
				configuration.removeSubProperties(input);
			}
			return result;
		}

		OperationFactory* scriptFactory()
		{
			return getSubOperationFactory("PyOperationFactory");
		}

		/// The operation of that name from the plug-in's factory or, for a name only it lacks, the script factory.
		std::unique_ptr<Operation> createOperation(const std::string& name)
		{
			// A name known to both factories resolves to the plug-in's. The result is null when
			// there is no script factory to turn to, so callers test it.
			OperationFactory* native = getCppOperationFactory();
			OperationFactory* factory = native->hasType(name) ? native : scriptFactory();
			return factory ? createOperationSafely(*factory, name, std::nullopt) : nullptr;
		}

		bool fileExists(const std::string& path)
		{
			return !path.empty() && Filesystem::File(Filesystem::Path(path)).exists();
		}
	} // namespace

	// The algorithm must not be null, as the base class is given a reference to it. The form is
	// built here, the three property editors only in init, which is why some handlers test an
	// editor pointer first.
	OperationsSequenceController::OperationsSequenceController(OperationsSequenceAlgorithm* algorithm)
	    : QWidget(nullptr)
	    , AlgorithmController(*algorithm)
	    , m_form(std::make_unique<Ui_OperationsSequence>())
	    , m_algorithm(algorithm)
	{
		m_form->setupUi(this);
	}

	// Defined here and not in the header, where Ui_OperationsSequence is only declared: the
	// unique_ptr needs the complete type to delete the form.
	OperationsSequenceController::~OperationsSequenceController() = default;

	void OperationsSequenceController::init()
	{
		Properties config;
		m_algorithm->configuration(&config);
		const Properties inputData = getInputDataFromAlgo(config);
		m_inputDataEditor = new PropertiesWidget();
		m_inputDataEditor->setProperties(inputData);
		// Index 1 of the outer layout lies between the tab widget (0) and the "Compute" button,
		// which moves on to 2.
		m_form->verticalLayout->insertWidget(1, m_inputDataEditor);

		// The file tab shows the file and its section only: a text shown there would go back to the algorithm
		// together with the file, or instead of it.
		const std::string yamlText = config.paramText("yamlText");
		config.removeParam("yamlText");
		// The section is a choice without entries until reloadEnums lists the sections of a chosen
		// file.
		config.setParamType("section", PropertiesDetail::EnumString);
		config.setParamAttribute("section", "values", "");
		m_fileEditor = new PropertiesWidget();
		m_fileEditor->setProperties(config);
		m_form->verticalLayout_2->addWidget(m_fileEditor);

		connect(m_form->pushButton, &QPushButton::clicked, this, &OperationsSequenceController::onCompute);
		connect(m_fileEditor, &PropertiesWidget::parameterChanged, this, [this](const std::string&) { onFileParameterChanged(); });
		connect(m_form->tabWidget, &QTabWidget::currentChanged, this, [this](int index) { onTabChanged(index); });

		m_operationEditor = new PropertiesWidget(m_form->operationConfigWidget);
		auto* editorLayout = new QVBoxLayout(m_form->operationConfigWidget);
		editorLayout->setContentsMargins(0, 0, 0, 0);
		editorLayout->addWidget(m_operationEditor);

		// Connected before the names go in: the first name added becomes the current text and so
		// calls onOperationChosen, which needs the m_operationEditor made above. The list is still
		// empty then, so only the editor is filled and no record is renamed.
		connect(m_form->operationComboBox, &QComboBox::currentTextChanged, this, &OperationsSequenceController::onOperationChosen);
		// Both factories' names in byte order; a name both know appears twice and comes from the plug-in's.
		std::vector<std::string> names = getCppOperationFactory()->availableTypes();
		const std::vector<std::string> scripted = scriptFactory()->availableTypes();
		names.insert(names.end(), scripted.begin(), scripted.end());
		std::sort(names.begin(), names.end());
		for (const std::string& name : names)
			m_form->operationComboBox->addItem(QString::fromStdString(name));

		QTableWidget* table = m_form->opTableWidget;
		table->horizontalHeader()->hide();
		table->verticalHeader()->hide();
		table->setColumnCount(2);
		table->setSelectionMode(QAbstractItemView::SingleSelection);
		table->setSelectionBehavior(QAbstractItemView::SelectRows);
		table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
		table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
		// Lowers the minimum first, so that a larger one from the style cannot keep the delete
		// column from its 28 pixels.
		table->horizontalHeader()->setMinimumSectionSize(0);
		table->horizontalHeader()->setDefaultSectionSize(28);
		table->setShowGrid(false);

		connect(m_form->insertOpAfterButton, &QPushButton::clicked, this,
		        [this]
		        {
			        const int row = selectedRow();
			        insertOperation(row < 0 ? 0 : row + 1, false);
		        });
		connect(m_form->insertOpBeforeButton, &QPushButton::clicked, this,
		        [this]
		        {
			        // Without a selection the editor shows no operation of the list: there is nothing to keep.
			        const int row = selectedRow();
			        insertOperation(row < 0 ? 0 : row, row >= 0);
		        });
		connect(table, &QTableWidget::clicked, this, &OperationsSequenceController::onTableClicked);
		// Listens to the table's present selection model, the same object that is silenced with a
		// QSignalBlocker while the table is rebuilt.
		connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this, &OperationsSequenceController::onSelectionChanged);

		// On an empty list the save and the row selection inside this call find no valid row and
		// do nothing, so row 0 is selected separately afterwards.
		insertOperation(0, true);
		selectRow(0);

		if (!yamlText.empty())
		{
			// The tab is switched before the text is set: the switch runs onTabChanged, which
			// writes the list, here a lone "MakeFloat", into the text editor. In the other order
			// that would overwrite the given text.
			m_form->tabWidget->setCurrentIndex(FromText);
			m_form->plainTextEdit->setPlainText(QString::fromStdString(yamlText));
		}
	}

	void OperationsSequenceController::configure(const Properties* p)
	{
		if (!p)
			return;
		AlgorithmController::configure(p);
		// Changing the tab here runs onTabChanged as a click would, so the sequence is converted
		// on the way. Without "tabIndex" the current tab stays.
		int tab = 0;
		if (p->param("tabIndex", tab))
			m_form->tabWidget->setCurrentIndex(tab);
	}

	void OperationsSequenceController::configuration(Properties* p) const
	{
		if (!p)
			return;
		AlgorithmController::configuration(p);
		p->setParam("tabIndex", m_form->tabWidget->currentIndex());
	}

	void OperationsSequenceController::insertOperation(int position, bool keepSelection)
	{
		// If the operation cannot be created, the record still goes in with its name alone, and a
		// warning is logged.
		Properties record("MakeFloat");
		if (std::unique_ptr<Operation> operation = createOperationSafely(*getCppOperationFactory(), "MakeFloat", std::nullopt))
		{
			record.copyFrom(operation->configuration(), Properties::CopyEverything);
			record.removeParam(kErrorSetting);
		}
		else
			QV_LOG_WARN(kOperationsSequenceControllerCategory, "Impossible to create operation 'MakeFloat'");
		// With three operations the valid positions are 0 to 3, where 3 appends.
		position = std::clamp(position, 0, int(m_operations.size()));
		// With keepSelection, position must be the selected row. Say row 2 is selected: its edits
		// are saved to record 2, and the insertion moves that record to 3. The editor is then
		// loaded with the new record 2, because selecting row 3 deselects row 2, and
		// onSelectionChanged stores the editor there. Without that load the old operation's values
		// would land in the new record.
		if (keepSelection)
			saveCurrentProperties(position);
		m_operations.insert(m_operations.begin() + position, std::move(record));
		if (keepSelection)
			loadCurrentProperties(position);
		updateOperationsTable();
		if (keepSelection)
			selectRow(position + 1);
	}

	int OperationsSequenceController::selectedRow() const
	{
		// Asks for the selection, not for the current row that the -1 forms of load and save use;
		// a table can have a current row with nothing selected.
		const QList<QTableWidgetItem*> items = m_form->opTableWidget->selectedItems();
		return items.isEmpty() ? -1 : items.first()->row();
	}

	void OperationsSequenceController::selectRow(int row)
	{
		if (row >= 0 && row < m_form->opTableWidget->rowCount())
			m_form->opTableWidget->selectRow(row);
	}

	void OperationsSequenceController::onTableClicked(const QModelIndex& index)
	{
		// The last operation stays: a list of one shows no delete icon.
		if (!index.isValid() || index.column() != 1 || m_operations.size() <= 1 || index.row() >= int(m_operations.size()))
			return;
		// Later records move down by one: after deleting row 1 of three, the former record 2 is
		// record 1. The editor is therefore reloaded from whatever record is now at the current
		// row, so that a later save does not put the deleted operation back.
		m_operations.erase(m_operations.begin() + index.row());
		updateOperationsTable();
		loadCurrentProperties(-1);
	}

	void OperationsSequenceController::onSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
	{
		// Both rows share one editor, so the row being left is stored first. Loading first would
		// replace its edits with the new row's values, and the save would then write those into
		// the wrong record.
		if (!deselected.isEmpty())
			saveCurrentProperties(deselected.first().top());
		if (!selected.isEmpty())
			loadCurrentProperties(selected.first().top());
	}

	void OperationsSequenceController::onOperationChosen(const QString& text)
	{
		if (!m_algorithm)
			return;
		const std::string name = text.toStdString();
		const std::unique_ptr<Operation> operation = createOperation(name);
		if (!operation)
		{
			QV_LOG_WARN(kOperationsSequenceControllerCategory, "Impossible to create operation '{}'", name);
			return;
		}
		// Choosing a name shows that operation's defaults in place of the values of the one
		// before. The record gets only the new name at once; its parameters follow with the next
		// saveCurrentProperties.
		Properties shown = operation->configuration();
		shown.removeParam(kErrorSetting);
		m_operationEditor->setProperties(shown);
		// The record keeps its parameters until it is stored again.
		const int row = selectedRow();
		if (row >= 0 && row < int(m_operations.size()))
		{
			m_operations[size_t(row)].setName(name);
			if (QTableWidgetItem* item = m_form->opTableWidget->item(row, 0))
				item->setText(text);
		}
	}

	void OperationsSequenceController::loadCurrentProperties(int row)
	{
		if (row < 0)
			row = m_form->opTableWidget->currentRow();
		if (row < 0 || row >= int(m_operations.size()))
			return;
		// The chooser goes first: a changed text calls onOperationChosen, which fills the editor
		// with defaults, and the record's own values then replace them. In reverse order the
		// defaults would remain and be saved over the record.
		m_form->operationComboBox->setCurrentText(QString::fromStdString(m_operations[size_t(row)].name()));
		m_operationEditor->setProperties(m_operations[size_t(row)]);
	}

	void OperationsSequenceController::saveCurrentProperties(int row)
	{
		if (row < 0)
			row = m_form->opTableWidget->currentRow();
		if (row < 0 || row >= int(m_operations.size()))
			return;
		// The editor's whole block: parameters it keeps without showing them are part of the operation too.
		Properties& record = m_operations[size_t(row)];
		// The assignment replaces the whole record including its name, so the name is set from the
		// chooser afterwards.
		record = m_operationEditor->properties();
		record.setName(m_form->operationComboBox->currentText().toStdString());
	}

	void OperationsSequenceController::updateOperationsTable()
	{
		QTableWidget* table = m_form->opTableWidget;
		const QIcon close = style()->standardIcon(QStyle::SP_DialogCloseButton);
		// Rebuilding moves no operation: the selection must not store the editor into another row meanwhile.
		const QSignalBlocker blocker(table->selectionModel());
		const int n = int(m_operations.size());
		if (table->rowCount() != n)
			table->setRowCount(n);
		for (int i = 0; i < n; ++i)
		{
			// setItem takes ownership and deletes the item it replaces, so no item pointer may be
			// kept across a rebuild. The name cell is not editable, because renaming goes through
			// the chooser.
			auto* name = new QTableWidgetItem(QString::fromStdString(m_operations[size_t(i)].name()));
			name->setFlags(name->flags() & ~Qt::ItemIsEditable);
			table->setItem(i, 0, name);
			auto* remove = new QTableWidgetItem(QString());
			Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled | Qt::ItemIsUserCheckable |
			                      Qt::ItemIsEnabled | Qt::ItemIsAutoTristate | Qt::ItemNeverHasChildren | Qt::ItemIsUserTristate;
			// With a single operation the cell has no icon, matching onTableClicked, which refuses
			// to delete the last one.
			if (n != 1)
			{
				remove->setData(Qt::DecorationRole, close);
				flags &= ~Qt::ItemIsSelectable;
			}
			remove->setFlags(flags);
			table->setItem(i, 1, remove);
		}
		table->update();
	}

	std::string OperationsSequenceController::updateYamlTextFromProperties()
	{
		// The selected operation's edits may exist only in the editor, so they are stored before
		// the records are written out one after another in list order.
		saveCurrentProperties(-1);
		std::string text;
		for (const Properties& record : m_operations)
			text += PropertiesYAML::saveToString(record);
		m_form->plainTextEdit->setPlainText(QString::fromStdString(text));
		return text;
	}

	void OperationsSequenceController::updatePropertiesFromYamlText()
	{
		// Parsing and conversion finish before the list is cleared, so text that cannot be read
		// leaves the present list as it was. Single operations that fail later are skipped, which
		// can leave the list shorter or empty.
		const std::unique_ptr<Properties> parsed = PropertiesYAML::createFromString(m_form->plainTextEdit->toPlainText().toStdString());
		if (!parsed)
			return;
		std::vector<Operation::Specs> specs;
		try
		{
			specs = propertyListToProcessingSpecs(parsed->subProperties());
		}
		catch (const std::exception& e)
		{
			QV_LOG_WARN(kOperationsSequenceControllerCategory, "{}", e.what());
			return;
		}
		m_operations.clear();
		for (const Operation::Specs& spec : specs)
		{
			// Only the plug-in's own operations can be configured from text.
			Log::ErrorTrail trail;
			std::unique_ptr<Operation> operation = createOperationSafely(*getCppOperationFactory(), spec.name, spec.properties);
			if (!operation)
			{
				QV_LOG_WARN(kOperationsSequenceControllerCategory,
				            "Impossible to configure operation {}: will skip it. Please check its name and configuration{}", spec.name,
				            trail.cause());
				continue;
			}
			// The parameters the text leaves out show with their defaults.
			Properties record = operation->configuration();
			// Defaults come first and the text's parameters go over them; the other way round the
			// defaults would wipe out what the text says.
			record.setName(spec.name);
			record.copyFrom(spec.properties, Properties::CopyParamsOnly);
			m_operations.push_back(std::move(record));
		}
		updateOperationsTable();
		{
			// The editor still holds an operation of the old list. Were the selection signals let
			// through, selecting a row could store that content into a record of the new list. The
			// last row is also made the current one, which is what the load below reads.
			const QSignalBlocker blocker(m_form->opTableWidget->selectionModel());
			const int last = int(m_operations.size()) - 1;
			if (last >= 0)
			{
				m_form->opTableWidget->selectRow(last);
				m_form->opTableWidget->setCurrentCell(last, 0);
			}
		}
		loadCurrentProperties(m_form->opTableWidget->currentRow());
	}

	void OperationsSequenceController::reloadEnums(const std::string& path)
	{
		// Both early returns leave the algorithm's file and section and the file editor untouched.
		if (!fileExists(path))
			return;
		const std::vector<std::string> sections = OperationsSequenceAlgorithm::getSections(path);
		if (sections.empty())
		{
			QV_LOG_ERROR(kOperationsSequenceControllerCategory, "Could not find any 'processing' section");
			return;
		}
		// Set before the configuration is read, so that the record put into the editor already
		// carries the new path and its first section. For the sections "a" and "b" the choices
		// become "a, b" and "a" is selected.
		m_algorithm->p_configPath = path;
		m_algorithm->p_section = sections.front();
		Properties record;
		m_algorithm->configuration(&record);
		record.removeParam("yamlText");
		record.setParamType("section", PropertiesDetail::EnumString);
		record.setParamAttribute("section", "values", String::join(sections, ", "));
		if (Properties* input = record.subProperties(kInputData))
			record.removeSubProperties(input);
		m_fileEditor->setProperties(record);
		m_fileEditor->update();
	}

	bool OperationsSequenceController::loadYamlInTextEditor()
	{
		Properties record;
		// Path and section come from the editor, not from the algorithm, so a section just chosen
		// is the one loaded.
		m_fileEditor->readBack(record);
		const std::string path = record.paramText("configPath");
		if (!fileExists(path))
			return false;
		m_form->plainTextEdit->setPlainText(
		    QString::fromStdString(OperationsSequenceAlgorithm::processingText(path, record.paramText("section"))));
		return true;
	}

	void OperationsSequenceController::onFileParameterChanged()
	{
		Properties record;
		m_fileEditor->readBack(record);
		const std::string path = record.paramText("configPath");
		// Sections are listed anew only when the path differs from the algorithm's. Doing so on
		// each change would put the section back to the first one, as reloadEnums selects it.
		if (path != m_algorithm->p_configPath.value())
			reloadEnums(path);
		loadYamlInTextEditor();
	}

	void OperationsSequenceController::onTabChanged(int index)
	{
		// Leaving the file tab loads its section into the text editor, and going on to the list
		// parses that text too. Between list and text each switch converts directly. Entering the
		// file tab converts nothing, so list edits do not reach the file.
		const int previous = m_lastTabIndex;
		m_lastTabIndex = index;
		if (previous == FromSequence && index == FromText)
			updateYamlTextFromProperties();
		else if (previous == FromFile)
		{
			if (loadYamlInTextEditor() && index == FromSequence)
				updatePropertiesFromYamlText();
		}
		else if (previous == FromText && index == FromSequence)
			updatePropertiesFromYamlText();
	}

	void OperationsSequenceController::onSelectedDataChanged(const DataList& selectedData)
	{
		// An algorithm created on selected data keeps that data.
		if (!algorithm().factoryInfo().data.empty())
			return;
		// The application's own selection takes precedence over the argument, and only its image
		// sets become input.
		const DataList& selection = application() ? application()->selectedData() : selectedData;
		DataList images;
		for (SharedImageSet* set : selection.getImages())
			images.add(set);
		m_algorithm->setInputData(images);
		Properties config;
		m_algorithm->configuration(&config);
		if (m_inputDataEditor)
		{
			m_inputDataEditor->setProperties(getInputDataFromAlgo(config));
			m_inputDataEditor->update();
		}
	}

	void OperationsSequenceController::onCompute()
	{
		// One record collects the input switches first and then the tab's sequence, so a single
		// configure call applies both.
		Properties p;
		if (m_inputDataEditor)
			m_inputDataEditor->readBack(p);
		switch (m_lastTabIndex)
		{
		case FromSequence:
			// On this tab the record holds no "configPath", so a file chosen earlier is cleared on
			// the algorithm itself; the text tab does the same.
			m_algorithm->p_configPath = std::string();
			m_algorithm->p_yamlText = std::string();
			p.setParam("yamlText", updateYamlTextFromProperties());
			break;
		case FromFile:
			// The chosen file only: no text of another tab goes with it.
			m_algorithm->p_yamlText = std::string();
			if (m_fileEditor)
				m_fileEditor->readBack(p);
			p.setParam("yamlText", std::string());
			break;
		case FromText:
			m_algorithm->p_configPath = std::string();
			p.setParam("yamlText", m_form->plainTextEdit->toPlainText().toStdString());
			break;
		default:
			break;
		}
		try
		{
			m_algorithm->configure(&p);
		}
		catch (const ParameterValueError& e)
		{
			// Exceptions must not travel through Qt's event loop.
			QV_LOG_ERROR(kOperationsSequenceControllerCategory, "Could not apply the settings: {}", e.what());
			return;
		}

		ApplicationController* app = application();
		// The boxes drawn on the first input image, every run, so that no box of an earlier run stays.
		std::vector<Box> boxes;
		const std::vector<SharedImageSet*> inputs = m_algorithm->inputImages();
		if (app && !inputs.empty() && inputs.front())
			for (const InteractiveObject* annotation : app->annotationModel().getAnnotations(inputs.front()))
				if (const auto* box = dynamic_cast<const GlBox*>(annotation->glObject()))
					boxes.push_back(Box{box->center(), box->extent()});
		if (!boxes.empty())
			QV_LOG_INFO(kOperationsSequenceControllerCategory, "Added {} boxes", boxes.size());
		// One frame of one channel.
		BoundingBoxSet::Boxes frames(1);
		// Boxes are indexed by frame, then channel: two drawn boxes end up as two entries of
		// [0][0], the place the result is read from below. An empty set is passed on as well.
		frames[0].push_back(std::move(boxes));
		m_algorithm->setBoundingBoxes(std::make_unique<BoundingBoxSet>(std::move(frames)));

		Timer timer;
		m_algorithm->compute();
		if (m_algorithm->status() != Algorithm::Success)
			return;
		QV_LOG_INFO(kOperationsSequenceControllerCategory, "Algorithm executed in {}", timer.formatPassedAndReset());
		// Without an application the results are not taken out and stay with the algorithm.
		if (!app)
			return;

		OwningDataList output = m_algorithm->takeOutput();
		const std::vector<SharedImageSet*> outputImages = output.dataListView().getImages();
		// Point clouds and result boxes are attached to the last output image, or to null when
		// there is none. The pointer is taken before the outputs are extracted; moving a
		// unique_ptr leaves the object at its address.
		SharedImageSet* parent = outputImages.empty() ? nullptr : outputImages.back();
		for (std::unique_ptr<Data>& data : output.extractAll())
		{
			if (auto* images = dynamic_cast<SharedImageSet*>(data.get()))
			{
				// Windowing comes before the hand-over, while the data is still owned here.
				Utils::autoWindow(*images);
				app->dataModel().add(OwningDataList(std::move(data)));
			}
			else if (dynamic_cast<PointCloud*>(data.get()))
				app->annotationModel().add(std::move(data), parent);
			else if (auto* item = dynamic_cast<DataItem*>(data.get()))
			{
				// One element can stand under several fields of an item; the set makes sure it is
				// windowed once.
				std::unordered_set<const ImageElement*> windowed;
				for (const auto& [field, element] : item->elements())
					if (const auto* image = dynamic_cast<const ImageElement*>(element.get()); image && windowed.insert(image).second)
						if (const std::shared_ptr<SharedImageSet> set = image->sis())
							Utils::autoWindow(*set);
				app->dataModel().add(OwningDataList(std::move(data)));
			}
		}

		// The boxes of the first channel of the first frame, drawn red on the last output image.
		if (const std::optional<BoundingBoxSet> result = m_algorithm->outputBoundingBoxes();
		    result && !result->boxes.empty() && !result->boxes[0].empty())
			for (const Box& b : result->boxes[0][0])
			{
				auto box = std::make_unique<GlBox>();
				box->setColor(Eigen::Vector3d(1, 0, 0));
				box->setColor(Eigen::Vector4f(1, 0, 0, 1));
				box->setLineWidth(2.0);
				box->setCenter(b.center);
				box->setExtent(b.extent);
				box->setRotation(Eigen::Matrix3d::Identity());
				box->updateMesh();
				app->annotationModel().addDrawn(std::move(box), parent);
			}
		app->algorithmExecuted(algorithm(), true);
	}
} // namespace Quorvane::ML
