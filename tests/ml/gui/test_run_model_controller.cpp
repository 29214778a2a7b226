/*
 * Drives the panel that runs a machine learning model the way a user does, with property edits,
 * mouse clicks and answered dialogs, then checks the panel, the main window's data and the files
 * in the model folder. The fixture builds the algorithm and its controller through the two
 * factories, on a two-frame input whose values make the expected vectors easy to read off. A modal
 * dialog blocks the call that opened it, so a timer in the fixture answers it while the test is
 * still inside that call. The last test needs no panel: it checks the text function that writes
 * the output kind into a model file.
 */
#include "QvPaths.h"
#include "common/IsolatedSettings.h"

#include "host/files/Filesystem.h"
#include "host/files/Settings.h"
#include "host/gui/AnnotationModel.h"
#include "host/gui/DataModel.h"
#include "host/gui/DisplayWidgetMulti.h"
#include "host/gui/GlPointCloud.h"
#include "host/gui/MainWindowBase.h"
#include "host/gui/PropertiesWidget.h"
#include "host/gui/RecentItemsTableWidget.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/algorithms/MachineLearningModelAlgorithm.h"
#include "ml/fixtures/InferenceTestUtils.h"
#include "ml/framework/OperationFactory.h"
#include "ml/gui/MachineLearningModelController.h"
#include "ml/registration/MLAlgorithmControllerFactory.h"
#include "ml/registration/MLAlgorithmFactory.h"

// After the host headers: Qt's keyword macros must not reach them.
#include "common/PanelTestUtils.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <deque>
#include <functional>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	// Initialised together with the test registrations below and ahead of them, so the call has
	// been made before a fixture touches Settings.
	const std::string settingsFile = QuorvaneTest::isolatedSettingsFile();

	/// Answers the modal dialogs the panel opens while a test drives it: message boxes are noted and
	/// closed, other dialogs get the queued answers in turn (rejected when none is left).
	class ModalAnswers
	{
	public:
		// Needs a running QApplication, as the timer works through its event loop.
		ModalAnswers()
		{
			// The lambda captures this; the connection ends with m_timer, a member, so poll is not
			// called once the object is gone.
			QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
			// The timer fires only while events are processed. The nested event loop of a modal
			// dialog does that, which is how poll gets to run while the test's own call is still
			// blocked.
			m_timer.start(5);
		}

		// Answers are used first in, first out, one for each dialog that is not a message box.
		// Queue the answer before the call that opens the dialog, or the dialog is rejected.
		void then(std::function<void(QDialog&)> answer) { m_answers.push_back(std::move(answer)); }

		/// "title: text" of every message box seen.
		std::vector<std::string> boxes;
		// Counts the dialogs that are not message boxes, the rejected ones too. It is not reset
		// between steps, so a test that opens two dialogs expects 1 and then 2.
		int dialogs = 0;

	private:
		// Deals with at most one dialog per tick; one that opens on top of another is met on a
		// later tick.
		void poll()
		{
			auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
			if (!dialog || !dialog->isVisible())
				return;
			// QMessageBox is itself a QDialog, so it has to be tested first. Otherwise a message
			// box would raise the dialog count and use up an answer meant for another dialog.
			if (auto* box = qobject_cast<QMessageBox*>(dialog))
			{
				boxes.push_back((box->windowTitle() + ": " + box->text()).toStdString());
				box->accept();
				return;
			}
			++dialogs;
			if (m_answers.empty())
			{
				dialog->reject();
				return;
			}
			// Taken off the queue before it is called: if the answer lets events run and poll is
			// entered again, the same answer is not given twice.
			auto answer = std::move(m_answers.front());
			m_answers.pop_front();
			answer(*dialog);
		}

		QTimer m_timer;
		std::deque<std::function<void(QDialog&)>> m_answers;
	};

	/// An answer to "Update Model Configuration": the output entry, the check box, then "OK".
	std::function<void(QDialog&)> completeWith(int outputIndex, bool updateFile)
	{
		// Captures by value, since the function runs long after completeWith has returned. If the
		// assertion on the two widgets fails, the dialog stays open with its answer already used,
		// and with an empty queue the next tick rejects it, so the test fails instead of hanging.
		return [=](QDialog& dialog)
		{
			EXPECT_EQ(dialog.windowTitle(), "Update Model Configuration");
			auto* combo = dialog.findChild<QComboBox*>("predictionOutput");
			auto* check = dialog.findChild<QCheckBox*>("updateModelFile");
			ASSERT_TRUE(combo && check);
			EXPECT_EQ(combo->itemText(0), "Image (for Pixelwise Models)");
			EXPECT_EQ(combo->itemText(1), "Vector (for Imagewise Models)");
			EXPECT_FALSE(check->isChecked());
			combo->setCurrentIndex(outputIndex);
			check->setChecked(updateFile);
			for (auto* button : dialog.findChildren<QPushButton*>())
				if (button->text() == "OK")
					button->click();
		};
	}

	/// Frames of 4×3 pixels with three channels, each channel one value per frame.
	std::unique_ptr<SharedImageSet> channelFrames(const std::vector<std::array<float, 3>>& frames)
	{
		auto set = std::make_unique<SharedImageSet>();
		for (const auto& v : frames)
			set->add(makeFloatImage(4, 3, 1, 3, [&v](int, int, int, int c) { return v[size_t(c)]; }));
		set->setName("Input");
		return set;
	}

	// Texts of one column from top to bottom. A cell without an item gives an empty string, so a
	// gap shows up as a mismatch in the comparison.
	std::vector<std::string> column(const QTableWidget& table, int c)
	{
		std::vector<std::string> texts;
		for (int row = 0; row < table.rowCount(); ++row)
			texts.push_back(table.item(row, c) ? table.item(row, c)->text().toStdString() : std::string());
		return texts;
	}

	// Rows where label and value both have the bold weight; a row with only one bold cell is left
	// out. Both cells of each row must hold an item.
	std::vector<int> boldRows(const QTableWidget& table)
	{
		std::vector<int> rows;
		for (int row = 0; row < table.rowCount(); ++row)
			if (table.item(row, 0)->font().weight() == 75 && table.item(row, 1)->font().weight() == 75)
				rows.push_back(row);
		return rows;
	}

	/// The Run Model panel made by the plug-in's factories, docked in a main window, on a three-channel input.
	class RunModelPanel : public ::testing::Test
	{
	protected:
		// A fatal failure in open returns from open only, but as it happens during SetUp,
		// GoogleTest then skips the test body.
		void SetUp() override
		{
			loadTestEnginePlugin();
			// The recent list is kept in the settings and outlives a panel. It is cleared before
			// the panel is made, or an entry from an earlier test would upset the counts and row
			// numbers expected here.
			Settings::instance().remove(MachineLearningModelController::recentModelsSetting);
			// Frame 0 has its largest value, 0.7, in channel 1. Frame 1 holds 0.5 in channels 0
			// and 2, a tie that the first one wins, so the bold row moves from 1 to 0 with the
			// frame.
			open(channelFrames({{{0.1f, 0.7f, 0.2f}}, {{0.5f, 0.25f, 0.5f}}}));
		}

		// Replaces input, algorithm and panel together.
		void open(std::unique_ptr<SharedImageSet> in)
		{
			// Torn down from the user to the used: the panel works on the algorithm, and the
			// algorithm was given a plain pointer to the input. Replacing the input first would
			// leave that pointer dangling.
			panel.reset();
			algorithm.reset();
			input = std::move(in);
			algorithm = MLAlgorithmFactory().create("ML.MachineLearningModel", DataList{input.get()});
			ASSERT_NE(algorithm, nullptr);
			AlgorithmController* controller = MLAlgorithmControllerFactory().create(algorithm.get());
			// The factory hands out a plain pointer, and the fixture owns the controller from here
			// on. A controller of another type gives null and stops at the assertion.
			panel.reset(dynamic_cast<MachineLearningModelController*>(controller));
			ASSERT_NE(panel, nullptr);
			window.showController(*panel);
			panel->init();
		}

		// The cast is unchecked; it holds because open creates the algorithm under the name
		// "ML.MachineLearningModel".
		MachineLearningModelAlgorithm& runModel() { return static_cast<MachineLearningModelAlgorithm&>(*algorithm); }

		/// Edits "configPath" as a user types it.
		void choose(const std::string& path)
		{
			// Goes through the properties widget and not through p_configPath, so the panel's own
			// reaction to an edit is tested. Callers look at modals and the label right afterwards
			// and so rely on the edit, dialogs included, being finished when setValue returns.
			auto* edit = panel->propertiesWidget()->editor("configPath");
			ASSERT_NE(edit, nullptr);
			ASSERT_TRUE(panel->propertiesWidget()->setValue("configPath", path));
		}

		// Callers read the results on the next line, so they rely on the run being over when the
		// click returns.
		void compute() { QTest::mouseClick(panel->computeButton(), Qt::LeftButton); }

		// Members are destroyed from the last to the first: the window, then the panel, its
		// algorithm and the input. The dialog answers and the folder outlive the panel, which
		// still has a file to remove there. With 1.0 and 0.0 the affine model returns its input
		// unchanged: 0.1, 0.7, 0.2 in, the same out.
		ModelFolder folder{1.0, 0.0};
		ModalAnswers modals;
		std::unique_ptr<SharedImageSet> input;
		std::unique_ptr<Algorithm> algorithm;
		std::unique_ptr<MachineLearningModelController> panel;
		MainWindowBase window;
	};
} // namespace

TEST_F(RunModelPanel, IsTheFactorysPanelWithNameLabelRecentListAndHiddenButton)
{
	EXPECT_TRUE(panel->isScrollable());
	EXPECT_FALSE(panel->closesAfterCompute());
	EXPECT_EQ(panel->mainLayout()->itemAt(1)->widget(), panel->modelNameLabel());
	EXPECT_TRUE(panel->modelNameLabel()->isHidden());
	EXPECT_EQ(panel->modelNameLabel()->styleSheet(), "font-weight: bold;");
	EXPECT_EQ(int(panel->modelNameLabel()->alignment()), 0x82);
	auto* group = qobject_cast<QGroupBox*>(panel->recentModels()->parentWidget());
	ASSERT_NE(group, nullptr);
	EXPECT_EQ(group->title(), "Recent Models");
	// Spelled out instead of using recentModelsSetting: a change to the key or to either name
	// would look for users' stored lists elsewhere, and fails here.
	EXPECT_EQ(panel->recentModels()->settingsKey(), "recentMachineLearningModels");
	EXPECT_EQ(panel->recentModels()->organization(), "Quorvane Suite");
	EXPECT_EQ(panel->recentModels()->applicationName(), "Quorvane");
	EXPECT_EQ(panel->addVectorsButton()->text(), "Add Vector Predictions to Data Widget");
	EXPECT_TRUE(panel->addVectorsButton()->isHidden());

	// A second init builds nothing twice.
	QLabel* label = panel->modelNameLabel();
	panel->init();
	// The same pointer and a single group box: a rebuild would give a new label or a second
	// "Recent Models" box.
	EXPECT_EQ(panel->modelNameLabel(), label);
	EXPECT_EQ(panel->findChildren<QGroupBox*>().size(), 1);
}

TEST_F(RunModelPanel, ShowsTheModelFileByItsLabel)
{
	EXPECT_EQ(QuorvaneTest::shownLabel(*panel->propertiesWidget(), "configPath"), "Model Config File");
	// Goes through all labels of the panel, so the raw property name may not show up beside the
	// readable one either.
	for (const QLabel* label : panel->findChildren<QLabel*>())
		EXPECT_NE(label->text(), "configPath");
}

TEST_F(RunModelPanel, ChosenModelsThatCannotBeSetUpAreReportedAndForgotten)
{
	struct Case
	{
		std::string path, message;
	};
	// The first file is never written; the second exists but names an engine that nobody
	// registered.
	const Case cases[] = {
	    {folder.file("absent.yaml"), "The given model path does not exist."},
	    {folder.write("broken.yaml", affineModel("", "  Name: nothing\n")), "Engine 'nothing' is not a registered type."},
	};
	for (const Case& c : cases)
	{
		// Cleared for each case, so that the count of one below belongs to this path alone.
		modals.boxes.clear();
		choose(c.path);
		ASSERT_EQ(modals.boxes.size(), 1u) << c.path;
		// rfind with position 0 tests for a prefix; the box may say more after the expected
		// message.
		EXPECT_EQ(modals.boxes[0].rfind("Run Machine Learning Model: " + c.message, 0), 0u) << modals.boxes[0];
		// Property and editor must both be emptied. If only one were, the panel would show a path
		// that the algorithm does not use, or the reverse.
		EXPECT_EQ(runModel().p_configPath.value(), "");
		EXPECT_EQ(panel->propertiesWidget()->value("configPath"), "");
		EXPECT_TRUE(panel->modelNameLabel()->isHidden());
	}
	// The run does not start without a model.
	modals.boxes.clear();
	compute();
	EXPECT_EQ(modals.boxes.size(), 1u);
	EXPECT_EQ(window.dataModel().size(), 0);
}

TEST_F(RunModelPanel, RecentModelsLoadOnClickAndRunOnDoubleClick)
{
	// Only the first model has a description, which is expected as the label's tool tip.
	const std::string first = folder.write("first.yaml", affineModel("Name: First\nDescription: Adds nothing\n"));
	const std::string second = folder.write("second.yaml", affineModel("Name: Second\n"));
	choose(first);
	EXPECT_FALSE(panel->modelNameLabel()->isHidden());
	EXPECT_EQ(panel->modelNameLabel()->text(), "First");
	EXPECT_EQ(panel->modelNameLabel()->toolTip(), "Adds nothing");
	compute();
	ASSERT_EQ(window.dataModel().size(), 1);
	RecentItemsTableWidget& recent = *panel->recentModels();
	ASSERT_EQ(recent.items().size(), 1u);
	EXPECT_EQ(recent.items()[0].name, "First");
	EXPECT_EQ(recent.items()[0].path, first);
	ASSERT_EQ(recent.rowCount(), 1);

	choose(second);
	EXPECT_EQ(panel->modelNameLabel()->text(), "Second");
	// Item rectangles are in viewport coordinates, so the click goes to the viewport and not to
	// the table widget. Row 0 must still be the first model: choosing the second without running
	// it may not put it on top.
	const QPoint entry = recent.visualItemRect(recent.item(0, 0)).center();
	QTest::mouseClick(recent.viewport(), Qt::LeftButton, {}, entry);
	EXPECT_EQ(runModel().p_configPath.value(), first);
	EXPECT_EQ(panel->propertiesWidget()->value("configPath"), first);
	EXPECT_EQ(panel->modelNameLabel()->text(), "First");
	EXPECT_EQ(window.dataModel().size(), 1) << "a click only loads";
	EXPECT_EQ(recent.currentRow(), 0);

	// The first model is already loaded at this point, so the run has to start although the path
	// does not change.
	QTest::mouseDClick(recent.viewport(), Qt::LeftButton, {}, entry);
	EXPECT_EQ(window.dataModel().size(), 2) << "a double click loads and runs";

	// A path typed in the panel is no entry of the list.
	choose(second);
	EXPECT_EQ(recent.currentRow(), -1);
	EXPECT_TRUE(modals.boxes.empty());
}

TEST_F(RunModelPanel, VectorOutputsShowInTablesWithTheArgMaxOfAClassificationInBold)
{
	struct Case
	{
		// topLevel goes to the top level of the model file, engine into its Engine section.
		std::string topLevel, engine;
		std::vector<std::string> labels, values;
		std::vector<int> bold;
	};
	// Outputs without a name in LabelNames are called "Label" and their position counted from 1,
	// so two names for five outputs give a, b, Label 3, Label 4, Label 5. With five channels the
	// three input values start over: 0.1, 0.7, 0.2, 0.1, 0.7.
	const Case cases[] = {
	    {"PredictionType: [Classification]\nLabelNames: [a, b, c]\n", "", {"a", "b", "c"}, {"0.1", "0.7", "0.2"}, {1}},
	    {"PredictionType: [Classification]\n", "", {"Label 1", "Label 2", "Label 3"}, {"0.1", "0.7", "0.2"}, {1}},
	    // Two equal largest values: the first is bold.
	    {"PredictionType: [Classification]\nLabelNames: [a, b]\n",
	     "  OutputChannels: 5\n",
	     {"a", "b", "Label 3", "Label 4", "Label 5"},
	     {"0.1", "0.7", "0.2", "0.1", "0.7"},
	     {1}},
	    {"PredictionType: [Regression]\n", "", {"Label 1", "Label 2", "Label 3"}, {"0.1", "0.7", "0.2"}, {}},
	};
	int n = 0;
	for (const Case& c : cases)
	{
		// The counter gives each case a path of its own, so each choose really changes
		// "configPath".
		const std::string path =
		    folder.write("vector" + std::to_string(n++) + ".yaml",
		                 affineModel("PredictionOutput: [Vector]\n" + c.topLevel, "  OutputKind: vector\n" + c.engine));
		choose(path);
		compute();
		// The streamed text is evaluated only when the assertion fails, so front() is not called
		// on an empty list.
		ASSERT_TRUE(modals.boxes.empty()) << modals.boxes.front();
		// Looked up again for each case, because choosing the next model removes the table of the
		// last one.
		QTableWidget* table = panel->vectorTable("Prediction");
		ASSERT_NE(table, nullptr) << c.topLevel;
		EXPECT_FALSE(table->isHidden());
		EXPECT_EQ(table->horizontalHeaderItem(0)->text(), "Prediction");
		EXPECT_EQ(table->horizontalHeaderItem(1)->text(), "Value");
		EXPECT_EQ(column(*table, 0), c.labels);
		EXPECT_EQ(column(*table, 1), c.values);
		EXPECT_EQ(boldRows(*table), c.bold) << c.topLevel;
		EXPECT_FALSE(panel->addVectorsButton()->isHidden());
	}
	// A parameter change takes the tables and the button away.
	choose(folder.write("image.yaml", affineModel()));
	EXPECT_EQ(panel->vectorTable("Prediction"), nullptr);
	EXPECT_TRUE(panel->addVectorsButton()->isHidden());
}

TEST_F(RunModelPanel, TheTableFollowsTheFrameShownAndTheVectorsWaitForTheButton)
{
	choose(folder.write("vector.yaml",
	                    affineModel("PredictionOutput: [Vector]\nPredictionType: [Classification]\n", "  OutputKind: vector\n")));
	compute();
	QTableWidget* table = panel->vectorTable("Prediction");
	ASSERT_NE(table, nullptr);
	EXPECT_EQ(column(*table, 1), (std::vector<std::string>{"0.1", "0.7", "0.2"}));
	// The table is updated in place when the focus moves, with no new run, so the pointer taken
	// above stays valid.
	input->setFocus(1);
	EXPECT_EQ(column(*table, 1), (std::vector<std::string>{"0.5", "0.25", "0.5"}));
	EXPECT_EQ(boldRows(*table), std::vector<int>{0});
	input->setFocus(0);
	EXPECT_EQ(column(*table, 1), (std::vector<std::string>{"0.1", "0.7", "0.2"}));

	// Held back from the data until the button hands them over.
	EXPECT_EQ(window.dataModel().size(), 0);
	// One held set stands for the whole run, not one for each frame.
	ASSERT_EQ(panel->heldVectorOutputs().size(), 1u);
	ASSERT_TRUE(panel->addVectorsButton()->isEnabled());
	QTest::mouseClick(panel->addVectorsButton(), Qt::LeftButton);
	ASSERT_EQ(window.dataModel().size(), 1);
	EXPECT_EQ(window.dataModel().get(0)->name(), "Prediction");
	// The set has moved to the window's data and the button is disabled, so a second click cannot
	// add it twice.
	EXPECT_TRUE(panel->heldVectorOutputs().empty());
	EXPECT_FALSE(panel->addVectorsButton()->isEnabled());

	// A later run shows the button again, enabled; its table stops following a frame once it is gone.
	compute();
	EXPECT_TRUE(panel->addVectorsButton()->isEnabled());
	choose(folder.write("image.yaml", affineModel()));
	input->setFocus(1);
	EXPECT_EQ(panel->vectorTable("Prediction"), nullptr);
}

TEST_F(RunModelPanel, PointCloudsOfARunOn2DFramesGoOnePerFrame)
{
	choose(folder.write("points.yaml", affineModel("PredictionOutput: [Keypoints]\n", "  OutputKind: keypoints\n")));
	DisplayWidgetMulti& display = window.mainDisplay();
	// The starting state: without this check, the hidden 3D view at the end would not prove that
	// the run switched the views.
	ASSERT_TRUE(display.isViewVisible(display.view3D(0)));
	compute();
	ASSERT_TRUE(modals.boxes.empty()) << modals.boxes.front();
	const std::vector<InteractiveObject*> annotations = window.annotationModel().getAll();
	// Two input frames, two clouds, expected in frame order: cloud i hangs on the input set and
	// belongs to frame i.
	ASSERT_EQ(annotations.size(), 2u);
	for (int i = 0; i < 2; ++i)
	{
		auto* cloud = dynamic_cast<GlPointCloud*>(annotations[size_t(i)]->glObject());
		ASSERT_NE(cloud, nullptr);
		EXPECT_TRUE(cloud->showIn2D());
		EXPECT_EQ(cloud->pointSize(), 10.0);
		EXPECT_EQ(cloud->materialMode(), 3);
		EXPECT_EQ(annotations[size_t(i)]->parent(), input.get());
		EXPECT_EQ(annotations[size_t(i)]->frame(), i);
	}
	EXPECT_FALSE(display.isViewVisible(display.view3D(0)));
	EXPECT_TRUE(display.isViewVisible(display.view2D(0)));
}

TEST_F(RunModelPanel, AModelFileWithoutItsOutputKindIsCompletedInACopyBesideIt)
{
	const std::string text = "Version: 8\nType: NeuralNetwork\nName: Incomplete\nEngine:\n  Name: affine\n  ModelFile: affine.txt\n";
	const std::string chosen = folder.write("model.yaml", text);
	// A file the user already keeps under the copy's name is neither taken over nor removed.
	const std::string users = folder.write("model_updated.yaml", "mine\n");
	// Entry 0 is "Image"; with the box unchecked the chosen file is left alone and the answer goes
	// into a copy.
	modals.then(completeWith(0, false));
	choose(chosen);
	ASSERT_EQ(modals.dialogs, 1);
	EXPECT_TRUE(modals.boxes.empty());
	ASSERT_TRUE(panel->updatedConfigFile().has_value());
	const Filesystem::Path copy = panel->updatedConfigFile()->path();
	// "model_updated.yaml" is taken by the user's file, so the copy needs another name. The checks
	// fix only its beginning, "model", and its last 13 characters, "_updated.yaml".
	EXPECT_NE(copy.str(), users);
	// The model names its weights as plain "affine.txt", so the copy belongs in the folder where
	// they lie.
	EXPECT_EQ(copy.parentDirectory().str(), folder.path().str());
	EXPECT_EQ(copy.filename().rfind("model", 0), 0u);
	EXPECT_EQ(copy.str().substr(copy.str().size() - 13), "_updated.yaml");
	EXPECT_EQ(runModel().p_configPath.value(), copy.str());
	EXPECT_EQ(panel->propertiesWidget()->value("configPath"), copy.str());
	EXPECT_EQ(panel->modelNameLabel()->text(), "Incomplete");
	// The text already ends in a line break and the entry brings its own, which leaves an empty
	// line between them.
	EXPECT_EQ(Filesystem::File::readText(copy), text + "\nPredictionOutput: Image");
	EXPECT_EQ(Filesystem::File::readText(Filesystem::Path(chosen)), text);
	compute();
	EXPECT_EQ(window.dataModel().size(), 1);

	// Choosing the file again makes a new copy in place of the panel's old one.
	modals.then(completeWith(0, false));
	choose(chosen);
	ASSERT_EQ(modals.dialogs, 2);
	ASSERT_TRUE(panel->updatedConfigFile().has_value());
	const Filesystem::Path second = panel->updatedConfigFile()->path();
	// The second copy may reuse the first one's name; only an old copy left lying beside a new one
	// is a failure.
	EXPECT_FALSE(copy.exists() && second != copy);
	EXPECT_TRUE(second.exists());

	panel.reset();
	EXPECT_FALSE(second.exists()) << "the panel removes the copy it made";
	EXPECT_EQ(Filesystem::File::readText(Filesystem::Path(users)), "mine\n");
	EXPECT_EQ(Filesystem::Directory::scan(folder.path()).size(), 3u) << "weights, model and the user's file";
}

TEST_F(RunModelPanel, UpdatingTheModelFileReplacesItsOutputKindOnce)
{
	const std::string chosen = folder.write("model.yaml", affineModel("PredictionOutput:\n  - Unknown\n", "  OutputKind: vector\n"));
	// Entry 1 is "Vector", which fits the engine's vector output; the checked box sends the answer
	// into the chosen file itself.
	modals.then(completeWith(1, true));
	choose(chosen);
	ASSERT_EQ(modals.dialogs, 1);
	EXPECT_TRUE(modals.boxes.empty());
	// No copy is involved, so the path stays the one the user chose.
	EXPECT_EQ(runModel().p_configPath.value(), chosen);
	const auto lines = Filesystem::File(Filesystem::Path(chosen)).readLines();
	ASSERT_TRUE(lines.has_value());
	// The list the file had (over two lines) is replaced in place: the key never appears twice.
	EXPECT_EQ((*lines)[2], "PredictionOutput: Vector");
	EXPECT_EQ(std::count_if(lines->begin(), lines->end(), [](const std::string& l) { return l.rfind("PredictionOutput", 0) == 0; }), 1);
	// The two lines of the old entry became one, so the file is a line shorter than before.
	EXPECT_EQ(lines->size(), 7u);
	compute();
	EXPECT_NE(panel->vectorTable("Prediction"), nullptr);

	// Only the model and its weights stay in the folder: no half-written or temporary file is left.
	panel.reset();
	std::vector<std::string> names;
	for (const Filesystem::Path& p : Filesystem::Directory::scan(folder.path()))
		names.push_back(p.filename());
	EXPECT_EQ(names, (std::vector<std::string>{"affine.txt", "model.yaml"}));
}

TEST_F(RunModelPanel, CancellingTheCompletionRemovesTheCopyAndReportsTheFailure)
{
	const std::string text = affineModel("PredictionOutput: []\n");
	const std::string chosen = folder.write("model.yaml", text);
	// No answer is queued, so the dialog is rejected, which is the cancelling tested here. One
	// dialog and then one message box are expected.
	choose(chosen);
	ASSERT_EQ(modals.dialogs, 1);
	ASSERT_EQ(modals.boxes.size(), 1u);
	EXPECT_EQ(modals.boxes[0].rfind("Run Machine Learning Model: ", 0), 0u);
	EXPECT_NE(modals.boxes[0].find("'PredictionOutput' was not specified in the configuration file."), std::string::npos);
	EXPECT_EQ(runModel().p_configPath.value(), "");
	EXPECT_FALSE(panel->updatedConfigFile().has_value());
	EXPECT_EQ(Filesystem::Directory::scan(folder.path()).size(), 2u) << "model and weights only";
	EXPECT_EQ(Filesystem::File::readText(Filesystem::Path(chosen)), text);
}

TEST_F(RunModelPanel, ScreenshotAfterAClassificationRun)
{
	choose(folder.write("vector.yaml", affineModel("Name: Organ classifier\nPredictionOutput: [Vector]\nPredictionType: [Classification]\n"
	                                               "LabelNames: [liver, kidney, spleen]\n",
	                                               "  OutputKind: vector\n")));
	compute();
	panel->resize(420, 640);
	// Renders the panel into a pixmap at the size just set.
	const QPixmap shot = panel->grab();
	ASSERT_FALSE(shot.isNull());
	const Filesystem::Path folderPath(QV_SCREENSHOT_DIR);
	// QPixmap::save does not create missing folders. The picture stays after the test, and the
	// next run overwrites it.
	Filesystem::createDirectories(folderPath);
	const Filesystem::Path file = folderPath / Filesystem::Path("run_model_panel.png");
	ASSERT_TRUE(shot.save(QString::fromStdString(file.str()), "PNG"));
	EXPECT_GT(Filesystem::File(file).size(), 0);
}

TEST(RunModelPanelCompletion, TheOutputKindIsAppendedOrReplacesEveryEntryOfItsKey)
{
	// A missing key is appended after a line break, even to an empty text. An existing key is
	// replaced where it first stands, together with its indented lines and "- " items, and later
	// entries are dropped: "A: 1", a three-line entry and "B: 2" end as three lines. A blank
	// before the colon still counts as the key, and a final line break is kept or left out as it
	// was.
	const std::pair<std::string, std::string> cases[] = {
	    {"Version: 8\nName: a\n", "Version: 8\nName: a\n\nPredictionOutput: Image"},
	    {"Version: 8", "Version: 8\nPredictionOutput: Image"},
	    {"", "\nPredictionOutput: Image"},
	    {"A: 1\nPredictionOutput: []\nB: 2\n", "A: 1\nPredictionOutput: Image\nB: 2\n"},
	    {"A: 1\nPredictionOutput :\n  - Unknown\n- Unknown\nB: 2", "A: 1\nPredictionOutput: Image\nB: 2"},
	    {"PredictionOutput: [x]\nA: 1\nPredictionOutput: [y]\n", "PredictionOutput: Image\nA: 1\n"},
	    // Keys that only begin alike, and nested entries, are not the model's output kind.
	    {"PredictionOutputs: 1\nEngine:\n  PredictionOutput: x\n",
	     "PredictionOutputs: 1\nEngine:\n  PredictionOutput: x\n\nPredictionOutput: Image"},
	};
	for (const auto& [text, expected] : cases)
		EXPECT_EQ(MachineLearningModelController::withPredictionOutput(text, "Image"), expected) << text;
}
