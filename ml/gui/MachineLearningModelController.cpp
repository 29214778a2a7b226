/*
 * Sets up a model from its configuration path, runs it and presents what it returns. Choosing a
 * path, picking a recent model and starting a run all go through setupAlgoAndMaybeFail, which
 * leaves an up-to-date model alone and can have a configuration without a prediction output
 * completed through a dialog. After a run, new point clouds are styled and attached to an input
 * image, while outputs with one value per channel are held back in postprocessOutput and shown as
 * tables. These tables follow the focused frame of the input images through connections that are
 * dropped together with them. The held outputs leave the panel when the user presses the button
 * below the tables.
 */
#include "ml/gui/MachineLearningModelController.h"

#include "host/core/Log.h"
#include "host/core/Resource.h"
#include "host/core/Signal.h"
#include "host/gui/AnnotationModel.h"
#include "host/gui/ApplicationController.h"
#include "host/gui/DisplayWidgetMulti.h"
#include "host/gui/GlPointCloud.h"
#include "host/gui/MainWindowBase.h"
#include "host/gui/PropertiesWidget.h"
#include "host/gui/QtHelpers.h"
#include "host/gui/RecentItemsTableWidget.h"
#include "host/imaging/MemImage.h"
#include "host/imaging/PointCloud.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/algorithms/MachineLearningModelAlgorithm.h"
#include "ml/components/ReferenceImageDataComponent.h"
#include "ml/inference/MachineLearningModel.h"
#include "ml/inference/ModelConfiguration.h"
#include "ml/inference/ModelPaths.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>

#include <algorithm>
#include <sstream>

namespace Quorvane::ML
{
	namespace
	{
		const char* const kMachineLearningModelControllerCategory = "ML.MachineLearningModelController";
		const char* const kTitle = "Run Machine Learning Model";
		// Searched for in the set-up's failure message, so it has to match the text the model's
		// set-up reports; otherwise the completion dialog never opens.
		const char* const kMissingOutput = "'PredictionOutput' was not specified in the configuration file.";

		/// An image set whose shown frame holds a single value per channel: a prediction per image.
		SharedImageSet* asVectorOutput(Data* data)
		{
			auto* set = dynamic_cast<SharedImageSet*>(data);
			if (!set || set->size() < 1 || !set->get(-1) || set->get(-1)->descriptor().dimension() > 1)
				return nullptr;
			return set;
		}

		bool isTopLevelKey(const std::string& line, const std::string& key)
		{
			// The key has to start in the first column and be followed by nothing but blanks
			// before the colon. "PredictionOutput : image" matches; "PredictionOutputs: image" and
			// an indented entry do not.
			if (line.compare(0, key.size(), key) != 0)
				return false;
			const size_t colon = line.find_first_not_of(" \t", key.size());
			return colon != std::string::npos && line[colon] == ':';
		}

		/// A new, empty file next to the model file, named after it and ending in "_updated.yaml", that was not
		/// there before: the panel never takes over (or later removes) a file the user had.
		std::optional<Filesystem::File> createUpdatedCopy(const Filesystem::Path& modelFile)
		{
			const Filesystem::Path folder = modelFile.parentDirectory();
			const std::string base = modelFile.baseName();
			// For a model file with base name "net" the first try is "net_updated.yaml"; later
			// tries put a generated part in the middle. A name counts only if createNew succeeds,
			// so a file that already exists leads to the next try, and after 100 tries the caller
			// gets nothing.
			for (int attempt = 0; attempt < 100; ++attempt)
			{
				Filesystem::Path path = folder / Filesystem::Path(base + "_updated.yaml");
				if (attempt > 0)
					path = Filesystem::TemporaryFile((folder / Filesystem::Path(base + "_%%%%%%_updated.yaml")).str(),
					                                 Filesystem::TemporaryFile::KeepFile)
					           .path();
				Filesystem::File file(path);
				if (file.createNew())
					return file;
			}
			return std::nullopt;
		}

		bool isTwoDimensional(const SharedImageSet* set)
		{
			// Tracked sets do not count as two-dimensional even when their single images are, and
			// a set without a shown frame does not either.
			const SharedImage* image = set->get(-1);
			return image && image->descriptor().dimension() == 2 && !dynamic_cast<const TrackedSharedImageSet*>(set);
		}
	} // namespace

	MachineLearningModelController::MachineLearningModelController(MachineLearningModelAlgorithm* algorithm)
	    : DefaultAlgorithmController(*algorithm, "", true, false)
	    , m_algorithm(algorithm)
	    , m_addVectorsButton(new QPushButton("Add Vector Predictions to Data Widget"))
	{
		m_addVectorsButton->setObjectName("addVectorsButton");
	}

	MachineLearningModelController::~MachineLearningModelController()
	{
		// Dropped first, so that a change of the focused frame no longer calls into a panel that
		// is being destroyed.
		m_tableConnections.reset();
		removeUpdatedConfigFile();
		// Once in the layout the button is the panel's; before that it is nobody's.
		if (!m_addVectorsButton->parent())
			delete m_addVectorsButton;
	}

	void MachineLearningModelController::init()
	{
		DefaultAlgorithmController::init();
		m_addVectorsButton->hide();
		// This flag and the two null checks below let init run again without a second connection,
		// label or list.
		if (!m_buttonConnected)
		{
			connect(m_addVectorsButton, &QPushButton::clicked, this, [this]() { addHeldVectorOutputs(); });
			m_buttonConnected = true;
		}
		if (!m_modelNameLabel)
		{
			m_modelNameLabel = new QLabel(this);
			m_modelNameLabel->setObjectName("modelNameLabel");
			mainLayout()->insertWidget(1, m_modelNameLabel);
			m_modelNameLabel->setStyleSheet("font-weight: bold;");
			m_modelNameLabel->setAlignment(Qt::Alignment(0x82));
			m_modelNameLabel->hide();
		}
		if (!m_recentModels)
		{
			m_recentModels = new RecentItemsTableWidget(recentModelsSetting, "Quorvane Suite", "Quorvane");
			auto* group = new QGroupBox("Recent Models", this);
			auto* layout = new QVBoxLayout(group);
			layout->addWidget(m_recentModels);
			mainLayout()->addWidget(group);

			// Selecting an entry only sets the model up; activating it also runs it. Both keep the
			// current data mapping.
			connect(m_recentModels, &RecentItemsTableWidget::itemSelected, this,
			        [this](const QString& path)
			        {
				        m_algorithm->p_configPath = path.toStdString();
				        setupAlgoAndMaybeFail(false);
				        updatePropertiesWidget();
			        });
			connect(m_recentModels, &RecentItemsTableWidget::itemActivated, this,
			        [this](const QString& path)
			        {
				        m_algorithm->p_configPath = path.toStdString();
				        // onCompute makes the same set-up call again, which returns at once when
				        // the model is up to date.
				        if (setupAlgoAndMaybeFail(false))
				        {
					        updatePropertiesWidget();
					        onCompute();
				        }
			        });
			// A path typed or chosen otherwise is no entry of the list.
			connect(propertiesWidget(), &PropertiesWidget::parameterChanged, this,
			        [this](const std::string& name)
			        {
				        if (name == "configPath")
					        m_recentModels->clearCurrentItem();
			        });
		}
	}

	QWidget* MachineLearningModelController::dialogParent()
	{
		if (MainWindowBase* window = mainWindow())
			return window;
		return this;
	}

	void MachineLearningModelController::failWith(const std::string& message)
	{
		// The defaults are restored and shown before the message box, because the box blocks until
		// it is closed.
		m_algorithm->configureDefaults();
		updatePropertiesWidget();
		QMessageBox::information(dialogParent(), kTitle, QString::fromStdString(message), QMessageBox::Ok);
	}

	// Returns true when the model is ready to run. On failure the user has already been told and
	// the algorithm is back at its defaults, so callers just stop.
	bool MachineLearningModelController::setupAlgoAndMaybeFail(bool resetDataMapping)
	{
		if (m_algorithm->isModelUpToDate())
			return true;
		// Hidden until the set-up has succeeded, so that a failure does not leave the previous
		// model's name on display.
		if (m_modelNameLabel)
			m_modelNameLabel->hide();
		ML::Status status = m_algorithm->init(resetDataMapping);
		if (status.message && status.message->find(kMissingOutput) != std::string::npos)
		{
			bool completed = false;
			std::optional<std::string> message = completeModelFile(resetDataMapping, completed);
			// Only an attempt the user confirmed replaces the first result: code 1 with its
			// message, or code 0 without one. If the dialog was cancelled or no copy could be
			// made, the original failure is the one reported.
			if (completed)
				status = ML::Status{message ? 1 : 0, message};
		}
		// A failure without a reason is a failure all the same.
		if (status.message || !status.ok())
		{
			failWith(status.message.value_or("The model could not be set up."));
			return false;
		}
		if (const MachineLearningModel* model = m_algorithm->model(); model && model->config() && m_modelNameLabel)
		{
			m_modelNameLabel->setText(QString::fromStdString(model->config()->name()));
			m_modelNameLabel->setToolTip(QString::fromStdString(model->config()->description()));
			m_modelNameLabel->show();
		}
		return true;
	}

	// Has three outcomes. With completed false nothing was changed in the configuration and the
	// caller keeps its own status; with completed true a returned text is the reason of a failure,
	// and no text means the model is now set up.
	std::optional<std::string> MachineLearningModelController::completeModelFile(bool resetDataMapping, bool& completed)
	{
		completed = false;
		const Filesystem::Path chosen(modelPathToAbsoluteIfNotResource(m_algorithm->p_configPath.value(), ""));
		// A resource cannot be completed; its set-up failure stands.
		const std::optional<std::string> original = chosen.isFile() ? Filesystem::File::readText(chosen) : std::nullopt;
		if (!original)
			return std::nullopt;
		// At most one copy is held at a time, and removing the earlier one first can free its name
		// for the new one.
		removeUpdatedConfigFile();
		m_updatedConfigFile = createUpdatedCopy(chosen.makeAbsolute());
		// Used as it stands when no file could be created, since writeText is then not reached.
		std::string reason = "no free name beside it";
		// Writing the unchanged text first shows whether the folder accepts the file before the
		// user is asked anything.
		if (!m_updatedConfigFile || !m_updatedConfigFile->writeText(*original, &reason))
		{
			QV_LOG_ERROR(kMachineLearningModelControllerCategory, "Cannot make a copy of {} next to it: {}", chosen.str(), reason);
			removeUpdatedConfigFile();
			return std::nullopt;
		}

		PredictionOutput output = PredictionOutput::Image;
		bool updateModelFile = false;
		if (!runConfigUpdateDialog(output, updateModelFile))
		{
			removeUpdatedConfigFile();
			return std::nullopt;
		}
		// The user has confirmed, so every return from here on is the final result of the set-up.
		completed = true;
		const std::string text = withPredictionOutput(*original, predictionOutputToString(output));
		if (!m_updatedConfigFile->writeText(text, &reason))
			return "Cannot write " + m_updatedConfigFile->path().str() + ": " + reason;
		if (updateModelFile)
		{
			// Through a complete new file that then takes the old one's place: the model file is never half written.
			if (!m_updatedConfigFile->copyTo(chosen, Filesystem::CopyOption::Overwrite))
				return "Cannot update the model file " + chosen.str();
			m_algorithm->p_configPath = chosen.str();
		}
		else
			m_algorithm->p_configPath = m_updatedConfigFile->path().str();
		// Calls the algorithm directly and not setupAlgoAndMaybeFail, so a configuration that
		// still fails cannot open the dialog again.
		ML::Status status = m_algorithm->init(resetDataMapping);
		updatePropertiesWidget();
		if (status.message || !status.ok())
			return status.message.value_or("The model could not be set up.");
		return std::nullopt;
	}

	// Deletes the copy from disk as well as forgetting it; does nothing when there is none.
	void MachineLearningModelController::removeUpdatedConfigFile()
	{
		if (m_updatedConfigFile)
			m_updatedConfigFile->remove();
		m_updatedConfigFile.reset();
	}

	// Edits the text line by line instead of parsing and rewriting it, so the other lines, their
	// order and their comments survive. With output "vector", the lines "Name: a",
	// "PredictionOutput:", "  - image", "Version: 1" become "Name: a", "PredictionOutput: vector",
	// "Version: 1".
	std::string MachineLearningModelController::withPredictionOutput(const std::string& text, const std::string& output)
	{
		const std::string entry = "PredictionOutput: " + output;
		std::vector<std::string> lines;
		std::istringstream in(text);
		for (std::string line; std::getline(in, line);)
			lines.push_back(line);
		std::vector<std::string> kept;
		bool placed = false;
		for (size_t i = 0; i < lines.size(); ++i)
		{
			if (!isTopLevelKey(lines[i], "PredictionOutput"))
			{
				kept.push_back(lines[i]);
				continue;
			}
			// The entry's value goes on as long as lines are indented or continue a list; every such entry goes,
			// the first one's place takes the new one.
			while (i + 1 < lines.size() && !lines[i + 1].empty() &&
			       (lines[i + 1].front() == ' ' || lines[i + 1].front() == '\t' || lines[i + 1].front() == '-'))
				++i;
			if (!placed)
				kept.push_back(entry);
			placed = true;
		}
		// Without an earlier entry the new one goes to the end. The added line break keeps it off
		// the last line when the text does not end with one.
		if (!placed)
			return text + "\n" + entry;
		std::string out;
		for (const std::string& line : kept)
			out += line + "\n";
		// Every line was given a line break above; the last one is taken back if the input had
		// none. There is always something to take it from, as the new entry is in the output by
		// now.
		if (!text.empty() && text.back() != '\n')
			out.pop_back();
		return out;
	}

	// Blocks until the dialog is closed and returns whether it was confirmed. Both references are
	// written on a cancel too, so their values mean something only when the result is true.
	bool MachineLearningModelController::runConfigUpdateDialog(PredictionOutput& output, bool& updateModelFile)
	{
		QDialog dialog;
		dialog.setWindowTitle("Update Model Configuration");
		dialog.setModal(true);
		// Measures the window title and adds room beside it, so that the title bar can show the
		// whole text.
		dialog.setMinimumWidth(QFontMetrics(dialog.font()).horizontalAdvance(dialog.windowTitle()) + 160);
		auto* grid = new QGridLayout(&dialog);

		auto* combo = new QComboBox(&dialog);
		combo->setObjectName("predictionOutput");
		combo->addItems({"Image (for Pixelwise Models)", "Vector (for Imagewise Models)"});
		combo->setCurrentIndex(0);
		const char* const texts[] = {"image", "vector"};
		std::string chosen = "Image";
		// Capturing locals by reference works here because the dialog is the connection's context
		// and exec returns before any of them goes out of scope.
		QObject::connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), &dialog,
		                 [&chosen, &texts](int index)
		                 {
			                 if (index >= 0 && index < 2)
				                 chosen = texts[index];
		                 });
		grid->addWidget(new QLabel("PredictionOuput", &dialog), 0, 0);
		grid->addWidget(combo, 0, 1);

		auto* check = new QCheckBox(&dialog);
		check->setObjectName("updateModelFile");
		check->setChecked(false);
		QObject::connect(check, &QCheckBox::toggled, &dialog, [&updateModelFile](bool on) { updateModelFile = on; });
		grid->addWidget(new QLabel("Update Model File", &dialog), 1, 0);
		grid->addWidget(check, 1, 1);

		auto* ok = new QPushButton("OK", &dialog);
		auto* cancel = new QPushButton("Cancel", &dialog);
		QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
		QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
		grid->addWidget(ok, 2, 0, Qt::AlignLeft);
		grid->addWidget(cancel, 2, 1, Qt::AlignRight);

		const bool accepted = dialog.exec() == QDialog::Accepted;
		output = stringToPredictionOutput(chosen);
		updateModelFile = check->isChecked();
		return accepted;
	}

	void MachineLearningModelController::onParameterChanged(const std::string& name)
	{
		// The tables show results obtained with the earlier parameter values, so any change takes
		// them away.
		removeVectorResultTable();
		DefaultAlgorithmController::onParameterChanged(name);
		const std::string path = m_algorithm->p_configPath.value();
		// With no path there is nothing to check or set up, and the model stays as it is.
		if (path.empty())
			return;
		const std::string resolved = modelPathToAbsoluteIfNotResource(path, "");
		// The path may name a file on disk or an embedded resource; only when it is neither is it
		// refused.
		if (!Filesystem::Path(resolved).exists() && !Resource::query(resolved))
		{
			failWith("The given model path does not exist.");
			return;
		}
		// The panel's refresh must not come back here.
		disconnect(propertiesWidget(), &PropertiesWidget::parameterChanged, this, &DefaultAlgorithmController::onParameterChanged);
		// The result is not tested, so a failed set-up also reaches the reconnection below. A
		// return placed between the two would leave the panel deaf to later parameter changes.
		// Unlike the other callers, this one resets the data mapping.
		setupAlgoAndMaybeFail(true);
		updatePropertiesWidget();
		connect(propertiesWidget(), &PropertiesWidget::parameterChanged, this, &DefaultAlgorithmController::onParameterChanged);
	}

	void MachineLearningModelController::onCompute()
	{
		removeVectorResultTable();
		if (!setupAlgoAndMaybeFail(false))
			return;
		// Taken before the run, to tell its new annotations from the old ones. The addresses are
		// only compared and never followed, so it does not matter if the run deletes some of these
		// objects.
		std::vector<const void*> before;
		if (ApplicationController* app = application())
			for (const InteractiveObject* o : app->annotationModel().getAll())
				before.push_back(o);

		DefaultAlgorithmController::onCompute();

		styleNewPointClouds(before);
		const MachineLearningModel* model = m_algorithm->model();
		// The entry takes name and path from the configuration that is loaded once the run has
		// returned, not from the text in the path field.
		if (model && model->config() && m_recentModels)
		{
			m_recentModels->pushRecentItem(QString::fromStdString(model->config()->name()),
			                               QString::fromStdString(model->config()->filePath));
			m_recentModels->updateTableContents();
		}
	}

	std::vector<SharedImageSet*> MachineLearningModelController::inputImageSets() const
	{
		std::vector<SharedImageSet*> sets;
		for (Data* d : algorithm().factoryInfo().data)
			if (auto* set = dynamic_cast<SharedImageSet*>(d))
				sets.push_back(set);
		return sets;
	}

	// Looks for the input image the new clouds belong to, then styles the clouds and attaches them
	// to it. Clouds whose address is in the list from before the run are left untouched.
	void MachineLearningModelController::styleNewPointClouds(const std::vector<const void*>& before)
	{
		ApplicationController* app = application();
		if (!app)
			return;
		const std::vector<SharedImageSet*> sets = inputImageSets();
		// A single input is the reference by itself. Among several, the first one with a reference
		// component decides; if the image it names is not an input, there is no reference.
		SharedImageSet* reference = sets.size() == 1 ? sets.front() : nullptr;
		if (sets.size() > 1)
			for (const SharedImageSet* set : sets)
				if (const auto* component = set->components().get<ReferenceImageDataComponent>())
				{
					const auto named = std::find(sets.begin(), sets.end(), component->referenceImage());
					reference = named == sets.end() ? nullptr : *named;
					break;
				}
		// Without a reference every input has to be two-dimensional. This also holds when there is
		// no image input at all, because all_of is true for an empty range.
		const bool twoD = reference ? isTwoDimensional(reference) : std::all_of(sets.begin(), sets.end(), isTwoDimensional);

		AnnotationModel& annotations = app->annotationModel();
		std::vector<std::pair<InteractiveObject*, GlPointCloud*>> clouds;
		for (InteractiveObject* o : annotations.getAll())
			if (std::find(before.begin(), before.end(), o) == before.end())
				if (auto* cloud = dynamic_cast<GlPointCloud*>(o->glObject()))
					clouds.emplace_back(o, cloud);
		// Equal counts are taken as one cloud per frame: with 5 frames and 5 clouds, cloud 3 goes
		// to frame 3. With 5 frames and 2 clouds they are attached to the image without a frame of
		// their own.
		const bool onePerFrame = reference && reference->size() == int(clouds.size());
		for (size_t i = 0; i < clouds.size(); ++i)
		{
			auto [object, cloud] = clouds[i];
			cloud->setShowIn2D(twoD);
			cloud->setPointSize(10.0);
			cloud->setMaterialMode(3);
			if (cloud->pointCloud())
				cloud->setName(cloud->pointCloud()->name());
			// Without a reference a cloud keeps its styling but stays where the run put it in the
			// annotations.
			if (!reference)
				continue;
			annotations.move(object, reference);
			if (onePerFrame)
				annotations.moveToFrame(object, int(i));
		}
		if (twoD)
			app->mainDisplay().hideView(app->mainDisplay().view3D(0));
	}

	// Splits the run's result: outputs with one value per channel stay with the panel and appear
	// as tables, and the rest is returned to the host. Tables have to exist before they are
	// filled, and an output is extracted only after everything has been read from it.
	OwningDataList MachineLearningModelController::postprocessOutput(OwningDataList output)
	{
		// A list of plain pointers for looking at the outputs; the objects still belong to the
		// list passed in.
		DataList outputs;
		for (int i = 0; i < output.size(); ++i)
			outputs.add(output.get(i));
		addVectorResultTable(outputs);
		const bool anyVector = std::any_of(outputs.begin(), outputs.end(), [](Data* d) { return asVectorOutput(d) != nullptr; });
		if (anyVector)
		{
			// Removing and adding the button again puts it below the tables just created. Adding
			// it also gives it a parent, after which the destructor leaves it to Qt.
			mainLayout()->removeWidget(m_addVectorsButton);
			mainLayout()->addWidget(m_addVectorsButton);
			m_addVectorsButton->setEnabled(true);
			m_addVectorsButton->show();
		}
		for (auto& [name, table] : m_vectorTables)
			table->hide();

		const MachineLearningModel* model = m_algorithm->model();
		const std::vector<SharedImageSet*> inputs = inputImageSets();
		const int frame = inputs.empty() ? 0 : inputs.front()->focusIndex();
		std::vector<std::string> noted;
		for (Data* d : outputs)
		{
			SharedImageSet* vector = asVectorOutput(d);
			if (!vector)
				continue;
			const std::string name = vector->name();
			auto& clone = m_vectorImages[name];
			// The table reads from its own copy, because the output itself leaves the panel when
			// the user adds it to the data. With two outputs of one name the later copy stays.
			clone = vector->clone();
			const int rows = int(clone->get(-1)->descriptor().numberOfElements());
			std::vector<std::string> labels;
			if (model && model->config())
			{
				const auto& names = model->config()->labelNames();
				if (const auto it = names.find(name); it != names.end())
					labels = it->second;
			}
			// Fills up missing labels: 3 rows with the single label "cat" give "cat", "Label 2",
			// "Label 3". Labels beyond the number of rows are not used.
			while (int(labels.size()) < rows)
				labels.push_back("Label " + std::to_string(labels.size() + 1));
			// The entry exists because addVectorResultTable selects outputs by the same test; a
			// name without a table would yield a null pointer here.
			QTableWidget* table = m_vectorTables[name];
			table->setRowCount(rows);
			for (int row = 0; row < rows; ++row)
				table->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(labels[size_t(row)])));
			// Needs the copy and the row count set above, since it reads the first and writes no
			// further than the second.
			updateTableContents(frame, name);
			table->show();
			noted.push_back(name);
		}
		// Done in a separate pass, after the loop over the plain pointers is finished. What is
		// extracted here is missing from the returned list.
		for (const std::string& name : noted)
			if (std::unique_ptr<Data> held = output.extractItem(name))
				m_heldVectorOutputs.push_back(std::move(held));
		return output;
	}

	void MachineLearningModelController::addVectorResultTable(const DataList& outputs)
	{
		for (Data* d : outputs)
		{
			if (!asVectorOutput(d))
				continue;
			const std::string name = d->name();
			// Two outputs of one name share one table, the later one's.
			if (auto old = m_vectorTables.find(name); old != m_vectorTables.end())
			{
				// The old table is deleted here and its dangling pointer in the map is overwritten
				// further down.
				mainLayout()->removeWidget(old->second);
				delete old->second;
			}
			auto* table = new QTableWidget(0, 2, this);
			table->setHorizontalHeaderLabels({QString::fromStdString(name), "Value"});
			mainLayout()->addWidget(table);
			table->resizeColumnsToContents();
			table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
			table->verticalHeader()->hide();
			table->setEditTriggers(QAbstractItemView::NoEditTriggers);
			table->setFocusPolicy(Qt::NoFocus);
			table->setSelectionMode(QAbstractItemView::NoSelection);
			table->hide();
			m_vectorTables[name] = table;

			// One receiver serves the connections of all tables, so removing the tables can drop
			// them in a single step.
			if (!m_tableConnections)
				m_tableConnections = std::make_unique<SignalReceiver>();
			// The handler captures the name and not the table, and looks the table up on each
			// call. It therefore finds the current table after a replacement and does nothing once
			// the table is gone.
			for (SharedImageSet* set : inputImageSets())
				set->signalSelectionChanged.connect([this, set, name]() { updateTableContents(set->focusIndex(), name); },
				                                    m_tableConnections.get());
		}
	}

	void MachineLearningModelController::updateTableContents(int frame, const std::string& name)
	{
		const auto table = m_vectorTables.find(name);
		const auto image = m_vectorImages.find(name);
		// An input may have more frames than the prediction. For a frame without a prediction the
		// table keeps its previous contents.
		if (table == m_vectorTables.end() || image == m_vectorImages.end() || frame < 0 || frame >= image->second->size())
			return;
		const MemImage* mem = image->second->mem(frame);
		if (!mem)
			return;
		// Values are converted to float, so both supported pixel types share the code below. An
		// image of another type leaves the table unchanged.
		std::vector<float> values(size_t(mem->descriptor().numberOfElements()));
		if (const auto* floats = mem->typed<float>())
			std::copy_n(static_cast<const float*>(floats->data()), values.size(), values.begin());
		else if (const auto* bytes = mem->typed<uint8_t>())
			std::copy_n(static_cast<const uint8_t*>(bytes->data()), values.size(), values.begin());
		else
			return;
		// With values 0.1, 0.7, 0.2 this is row 1; among equal maxima the first one wins.
		const size_t best = size_t(std::max_element(values.begin(), values.end()) - values.begin());

		bool classification = false;
		if (const MachineLearningModel* model = m_algorithm->model(); model && model->config())
		{
			const auto& fields = model->config()->engineOutputFields();
			const auto& types = model->config()->predictionTypes();
			// The field's position selects its prediction type. An unknown name gives k equal to
			// the number of fields, which fails the first test below and counts as no
			// classification.
			const size_t k = size_t(std::find(fields.begin(), fields.end(), name) - fields.begin());
			classification = k < fields.size() && k < types.size() && types[k] == PredictionType::Classification;
		}
		QTableWidget* t = table->second;
		// The row count was set from the frame shown when the run ended, so both limits are
		// checked.
		for (int row = 0; row < int(values.size()) && row < t->rowCount(); ++row)
		{
			// The table owns its items and deletes the one this replaces. Six significant digits
			// are shown, so 0.123456789 reads 0.123457.
			t->setItem(row, 1, new QTableWidgetItem(QString::number(double(values[size_t(row)]), 'g', 6)));
			if (!classification)
				continue;
			for (int column = 0; column < 2; ++column)
				if (QTableWidgetItem* cell = t->item(row, column))
				{
					QFont font = cell->font();
					// The other rows are set back explicitly: the label cells stay from frame to
					// frame and would otherwise keep the emphasis of an earlier best row.
					font.setWeight(size_t(row) == best ? 75 : 50);
					cell->setFont(font);
				}
		}
		QtHelpers::tableHeightToContent(t, 100, 400);
		t->show();
	}

	// Connections go before the tables, so no frame change arrives while they are being deleted.
	// The held outputs and the image copies are not touched.
	void MachineLearningModelController::removeVectorResultTable()
	{
		m_tableConnections.reset();
		for (auto& [name, table] : m_vectorTables)
		{
			mainLayout()->removeWidget(table);
			delete table;
		}
		m_vectorTables.clear();
		if (m_addVectorsButton)
			m_addVectorsButton->hide();
	}

	// Returns null for a name that has no table.
	QTableWidget* MachineLearningModelController::vectorTable(const std::string& name) const
	{
		const auto it = m_vectorTables.find(name);
		return it == m_vectorTables.end() ? nullptr : it->second;
	}

	void MachineLearningModelController::addHeldVectorOutputs()
	{
		OwningDataList held;
		for (std::unique_ptr<Data>& d : m_heldVectorOutputs)
			held.add(std::move(d));
		// The pointers were moved out above, so only empty entries are left to discard.
		m_heldVectorOutputs.clear();
		// Once the outputs have been handed over the button has nothing more to give; the next run
		// with such an output enables it again.
		if (handOver(std::move(held)))
			m_addVectorsButton->setEnabled(false);
	}
} // namespace Quorvane::ML
