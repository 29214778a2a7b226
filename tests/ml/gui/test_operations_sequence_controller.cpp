/*
 * Exercises a panel that holds one sequence of operations in three forms: a list, a YAML text and
 * a section of a file. Switching tabs carries the sequence over: the list is written out as text,
 * a chosen file section lands in the text editor, and the text is parsed back into the list. A
 * compute runs what the current tab holds and clears the setting of the other source, so an
 * earlier file or text has no influence. Outputs go to the application's data model and boxes to
 * its annotation model. The tests act through the widgets of form() and read back the operations,
 * the editor text, the algorithm and the captured log.
 */
#include "host/core/Log.h"
#include "host/gui/AnnotationModel.h"
#include "host/gui/ApplicationController.h"
#include "host/gui/GlBox.h"
#include "host/gui/PropertiesWidget.h"
#include "host/imaging/DisplayOptions.h"
#include "host/imaging/PointCloud.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/algorithms/OperationsSequenceAlgorithm.h"
#include "ml/fixtures/InferenceTestUtils.h"
#include "ml/fixtures/CreationTestUtils.h"
#include "ml/fixtures/PluginTestUtils.h"
#include "ml/gui/OperationsSequenceController.h"
#include "ml/gui/Ui_OperationsSequence.h"
#include "ml/registration/MLAlgorithmControllerFactory.h"
#include "ml/support/PropertiesYAML.h"

#include <gtest/gtest.h>

#include <QComboBox>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	// Has to equal the category the controller logs under, as the box test compares it literally.
	const char* const kOperationsSequenceControllerTestCategory = "ML.OperationsSequenceController";

	// The value encodes the position: with base 0, pixel (3, 2) holds 23. As x stays below 10, no
	// two pixels are equal, so a shifted or swapped axis shows up in the comparison.
	std::unique_ptr<SharedImageSet> ramp(const std::string& name, float base)
	{
		auto set =
		    std::make_unique<SharedImageSet>(makeFloatImage(4, 3, 1, 1, [base](int x, int y, int, int) { return base + x + 10 * y; }));
		set->setName(name);
		return set;
	}

	std::vector<std::string> names(const std::vector<Properties>& operations)
	{
		std::vector<std::string> out;
		for (const Properties& p : operations)
			out.push_back(p.name());
		return out;
	}

	/// The parameters of an operation as the factory makes it.
	std::vector<std::string> defaultKeys(const std::string& name, bool withErrorSetting)
	{
		// Creating with std::nullopt gives the operation's defaults. The error setting is part of
		// them, but operations that the panel itself inserts do not list it, while those read from
		// text do; the flag chooses which of the two is expected.
		Properties p = registeredOperations().create(name, std::nullopt)->configuration();
		if (!withErrorSetting)
			p.removeParam("error_on_unexpected_behaviour");
		return p.paramNames();
	}

	/// An algorithm on one image, with its panel in an application.
	struct SequenceScene
	{
		// The algorithm's initialiser reads the image, so the image has to be declared first. The
		// panel comes last and is destroyed before the objects it points to.
		std::unique_ptr<SharedImageSet> image = ramp("CT", 0);
		OperationsSequenceAlgorithm algorithm{DataList{image.get()}};
		ApplicationController application;
		std::unique_ptr<OperationsSequenceController> panel;

		// With factoryData false the algorithm has no factory info, and its input then follows the
		// application's selection. The text and path are set before the panel is constructed
		// because it takes its starting tab and file row from them.
		explicit SequenceScene(bool factoryData = true, const std::string& yamlText = "", const std::string& configPath = "")
		{
			// Runs before the panel is made, because the panel fills its chooser and its first
			// operation from the registered types.
			initialisedPlugin();
			if (factoryData)
				algorithm.setFactoryInfo(Algorithm::FactoryInfo("ML.OperationsSequence", "Execute Operations", DataList{image.get()}));
			algorithm.p_yamlText = yamlText;
			algorithm.p_configPath = configPath;
			panel = std::make_unique<OperationsSequenceController>(&algorithm);
			panel->setApplication(&application);
			panel->init();
		}
		Ui_OperationsSequence& ui() { return panel->form(); }
		int selectedRow()
		{
			// The table reports selected cells rather than rows, so the first cell's row stands
			// for the selection; -1 means that nothing is selected.
			const auto items = ui().opTableWidget->selectedItems();
			return items.isEmpty() ? -1 : items.first()->row();
		}
		std::string text() { return ui().plainTextEdit->toPlainText().toStdString(); }
		void setText(const std::string& t) { ui().plainTextEdit->setPlainText(QString::fromStdString(t)); }
	};

	std::string writeFile(const TempFolder& folder, const std::string& name, const std::string& text)
	{
		const std::string path = folder.file(name);
		Filesystem::File::writeText(Filesystem::Path(path), text);
		return path;
	}

	// The two sections differ in effect, so a result tells which one ran: the first turns a value
	// v into (v + 1) / 2, the second just converts to float.
	const char* const kModelFile = "Version: 8\n"
	                               "PreProcessing:\n"
	                               "  - AdjustShiftScale:\n"
	                               "      shift: [1]\n"
	                               "      scale: [2]\n"
	                               "PostProcessing:\n"
	                               "  - MakeFloat: {}\n";
} // namespace

TEST(OperationsSequenceController, StartsWithOneDefaultOperation)
{
	SequenceScene s;
	ASSERT_EQ(names(s.panel->operations()), std::vector<std::string>{"MakeFloat"});
	// A fresh operation has its default parameters without the error setting.
	EXPECT_EQ(s.panel->operations()[0].paramNames(), defaultKeys("MakeFloat", false));
	EXPECT_EQ(s.ui().opTableWidget->rowCount(), 1);
	EXPECT_EQ(s.ui().opTableWidget->columnCount(), 2);
	EXPECT_FALSE(s.ui().opTableWidget->item(0, 1)->data(Qt::DecorationRole).isValid()) << "a list of one shows no delete icon";
	EXPECT_EQ(s.selectedRow(), 0);
	EXPECT_EQ(s.ui().tabWidget->currentIndex(), OperationsSequenceController::FromSequence);
	// The last operation cannot be deleted.
	emit s.ui().opTableWidget->clicked(s.ui().opTableWidget->model()->index(0, 1));
	EXPECT_EQ(s.panel->operations().size(), 1u);
	// The form: tabs, then the input data, then the button.
	EXPECT_EQ(s.ui().verticalLayout->indexOf(s.panel->inputDataEditor()), 1);
	EXPECT_EQ(s.ui().tabWidget->tabText(1), "From File");
	EXPECT_EQ(s.ui().pushButton->text(), "Compute");
	EXPECT_EQ(s.panel->objectName(), "OperationsSequence");
	EXPECT_NE(dynamic_cast<OperationsSequenceController*>(MLAlgorithmControllerFactory().create(&s.algorithm)), nullptr);
}

TEST(OperationsSequenceController, InsertsBeforeAndAfterTheSelection)
{
	SequenceScene s;
	s.ui().operationComboBox->setCurrentText("Clip");
	// Choosing another name replaces the selected operation in place; the list keeps its length of
	// one.
	EXPECT_EQ(names(s.panel->operations()), std::vector<std::string>{"Clip"});
	// The insert buttons add a default MakeFloat, not a copy of what the chooser shows, and the
	// selection stays on the Clip.
	s.ui().insertOpAfterButton->click();
	EXPECT_EQ(names(s.panel->operations()), (std::vector<std::string>{"Clip", "MakeFloat"}));
	EXPECT_EQ(s.selectedRow(), 0);
	ASSERT_TRUE(s.ui().opTableWidget->item(0, 1)->data(Qt::DecorationRole).isValid()) << "now both can be deleted";

	s.ui().insertOpBeforeButton->click();
	EXPECT_EQ(names(s.panel->operations()), (std::vector<std::string>{"MakeFloat", "Clip", "MakeFloat"}));
	// The Clip moved from row 0 to row 1, and the selection moved with it.
	EXPECT_EQ(s.selectedRow(), 1);
	EXPECT_EQ(s.ui().operationComboBox->currentText(), "Clip");
	// The stored Clip holds Clip's parameters, the new MakeFloat MakeFloat's.
	EXPECT_EQ(s.panel->operations()[1].paramNames(), defaultKeys("Clip", false));
	// If the editor's content were stored under the wrong index after the insert, the new entry
	// would carry Clip's parameters here.
	EXPECT_EQ(s.panel->operations()[0].paramNames(), defaultKeys("MakeFloat", false));

	s.ui().insertOpAfterButton->click();
	EXPECT_EQ(names(s.panel->operations()), (std::vector<std::string>{"MakeFloat", "Clip", "MakeFloat", "MakeFloat"}));
	EXPECT_EQ(s.selectedRow(), 1);

	// Deleting through the icon column; then, without a selection, both buttons insert at the front and
	// store nothing into another operation.
	emit s.ui().opTableWidget->clicked(s.ui().opTableWidget->model()->index(3, 1));
	EXPECT_EQ(names(s.panel->operations()), (std::vector<std::string>{"MakeFloat", "Clip", "MakeFloat"}));
	s.ui().opTableWidget->clearSelection();
	s.ui().insertOpBeforeButton->click();
	// With nothing selected, "after" means the front as well: the two inserts push the Clip from
	// index 1 to index 3.
	s.ui().insertOpAfterButton->click();
	EXPECT_EQ(names(s.panel->operations()), (std::vector<std::string>{"MakeFloat", "MakeFloat", "MakeFloat", "Clip", "MakeFloat"}));
	EXPECT_EQ(s.panel->operations()[0].paramNames(), defaultKeys("MakeFloat", false));
}

TEST(OperationsSequenceController, TheChooserListsBothFactories)
{
	initialisedPlugin();
	OperationFactory* scripts = getSubOperationFactory("PyOperationFactory");
	// Both script types produce a Clip whatever their name. The parameter names in the editor thus
	// reveal which factory was asked: a MakeFloat with Clip's parameters would have come from the
	// scripts.
	const auto clip = [](std::optional<const Properties>&&) { return getCppOperationFactory()->create("Clip", std::nullopt); };
	scripts->registerType<Operation>("MakeFloat", clip);
	scripts->registerType<Operation>("aScriptOperation", clip);
	{
		// The inner block destroys the scene, and with it the panel, before the types are
		// unregistered below.
		SequenceScene s;
		QComboBox* chooser = s.ui().operationComboBox;
		std::vector<std::string> expected = getCppOperationFactory()->availableTypes();
		// The plug-in's factory has a MakeFloat too, so the name is expected twice: the chooser
		// does not merge duplicates.
		expected.push_back("MakeFloat");
		expected.push_back("aScriptOperation");
		// std::string compares by character code, so upper case sorts before lower case. A sort
		// that ignores case would put "aScriptOperation" ahead of "Threshold".
		std::sort(expected.begin(), expected.end());
		std::vector<std::string> listed;
		for (int i = 0; i < chooser->count(); ++i)
			listed.push_back(chooser->itemText(i).toStdString());
		EXPECT_EQ(listed, expected);
		EXPECT_LT(std::find(listed.begin(), listed.end(), "Threshold"), std::find(listed.begin(), listed.end(), "aScriptOperation"));

		// A name only the script factory knows comes from it; one both know from the plug-in's.
		chooser->setCurrentText("aScriptOperation");
		EXPECT_EQ(s.panel->operationEditor()->properties().paramNames(), defaultKeys("Clip", false));
		chooser->setCurrentText("MakeFloat");
		EXPECT_EQ(s.panel->operationEditor()->properties().paramNames(), defaultKeys("MakeFloat", false));
	}
	// The factory outlives this test, and a type left behind would appear in the choosers of later
	// ones. The block above uses just EXPECT checks, which do not return early, so a failed check
	// still reaches this cleanup.
	scripts->unregisterType("MakeFloat");
	scripts->unregisterType("aScriptOperation");
}

TEST(OperationsSequenceController, TabsCarryTheSequenceOver)
{
	SequenceScene s;
	s.ui().operationComboBox->setCurrentText("Clip");
	// This edit exists in the editor alone at first; it has to survive the insert and then the
	// change of tab to appear in the written text.
	ASSERT_TRUE(s.panel->operationEditor()->setValue("min", "2"));
	s.ui().insertOpAfterButton->click();

	s.ui().tabWidget->setCurrentIndex(OperationsSequenceController::FromText);
	const auto written = PropertiesYAML::createFromString(s.text());
	ASSERT_TRUE(written) << s.text();
	ASSERT_EQ(written->numSubProperties(), 2u) << s.text();
	EXPECT_EQ(written->subProperties()[0]->name(), "Clip");
	EXPECT_EQ(written->subProperties()[0]->paramText("min"), "2");
	EXPECT_EQ(written->subProperties()[1]->name(), "MakeFloat");

	// Back from text: the defaults of what the text leaves out, the error setting included, are filled in.
	s.setText("- Clip:\n    min: 5\n    max: 6\n- NoSuchOperation: {}\n- Sigmoid: {}\n");
	// Capturing starts before the tab changes, because that change parses the text and logs the
	// skipped entry.
	Log::ScopedCapture capture;
	s.ui().tabWidget->setCurrentIndex(OperationsSequenceController::FromSequence);
	// Three entries were written and the unknown one is dropped without stopping those after it,
	// so two remain.
	ASSERT_EQ(names(s.panel->operations()), (std::vector<std::string>{"Clip", "Sigmoid"}));
	// The text gave min and max; the other names come from the defaults.
	EXPECT_EQ(s.panel->operations()[0].paramNames(), defaultKeys("Clip", true));
	EXPECT_EQ(s.panel->operations()[0].paramText("max"), "6");
	EXPECT_EQ(capture->count("Impossible to configure operation NoSuchOperation: will skip it. Please check its name and configuration"),
	          1);
	// The selection was on row 0 before; after reading the text it is on the last operation.
	EXPECT_EQ(s.selectedRow(), 1);
	EXPECT_EQ(s.ui().operationComboBox->currentText(), "Sigmoid");

	// Text that does not parse changes nothing.
	s.ui().tabWidget->setCurrentIndex(OperationsSequenceController::FromText);
	// An unclosed bracket makes the whole text invalid YAML, unlike the unknown name above, which
	// costs just its own entry.
	s.setText("- [unclosed");
	s.ui().tabWidget->setCurrentIndex(OperationsSequenceController::FromSequence);
	EXPECT_EQ(names(s.panel->operations()), (std::vector<std::string>{"Clip", "Sigmoid"}));

	// The tab is part of the panel's configuration.
	Properties tab;
	// Index 2 is the text tab; index 1 is the file tab.
	tab.setParam("tabIndex", 2);
	s.panel->configure(&tab);
	EXPECT_EQ(s.ui().tabWidget->currentIndex(), OperationsSequenceController::FromText);
	// Configuring the tab carries the list over as a click would: the broken text is replaced by
	// the kept sequence.
	EXPECT_NE(s.text().find("- Sigmoid"), std::string::npos);
	Properties written2;
	s.panel->configuration(&written2);
	EXPECT_EQ(written2.paramText("tabIndex"), "2");
}

TEST(OperationsSequenceController, AFileOffersItsProcessingSections)
{
	TempFolder folder;
	const std::string model = writeFile(folder, "model.yaml", kModelFile);
	const std::string plain = writeFile(folder, "plain.yaml", "Version: 8\n");
	SequenceScene s;
	s.ui().tabWidget->setCurrentIndex(OperationsSequenceController::FromFile);
	PropertiesWidget* files = s.panel->fileEditor();
	EXPECT_EQ(files->paths(), (std::vector<std::string>{"configPath", "section"}));

	{
		Log::ScopedCapture capture;
		// The editor accepts the value, so setValue() returns true, yet the path is not passed on
		// to the algorithm when the file has no usable section.
		ASSERT_TRUE(files->setValue("configPath", plain));
		EXPECT_TRUE(capture->contains("Could not find any 'processing' section", Log::Error));
		EXPECT_EQ(s.algorithm.p_configPath.value(), "");
	}
	ASSERT_TRUE(files->setValue("configPath", model));
	EXPECT_EQ(s.algorithm.p_configPath.value(), model);
	// A file's first matching section is chosen without asking.
	EXPECT_EQ(s.algorithm.p_section.value(), "PreProcessing");
	auto* sections = qobject_cast<QComboBox*>(files->editor("section"));
	ASSERT_NE(sections, nullptr);
	ASSERT_EQ(sections->count(), 2);
	EXPECT_EQ(sections->itemText(1), "PostProcessing");
	EXPECT_EQ(s.text(), OperationsSequenceAlgorithm::processingText(model, "PreProcessing"));
	// Another section goes into the text editor, and from there into the list.
	ASSERT_TRUE(files->setValue("section", "PostProcessing"));
	EXPECT_EQ(s.text(), OperationsSequenceAlgorithm::processingText(model, "PostProcessing"));
	s.ui().tabWidget->setCurrentIndex(OperationsSequenceController::FromSequence);
	EXPECT_EQ(names(s.panel->operations()), std::vector<std::string>{"MakeFloat"});

	// A panel opened on an algorithm with a file shows it, with no choices yet.
	SequenceScene opened(true, "", model);
	EXPECT_EQ(opened.panel->fileEditor()->value("configPath"), model);
	// The lower-case name is the value from before the file's sections were read. It becomes
	// "PreProcessing", as spelled in the file, once the path is set through the editor.
	EXPECT_EQ(opened.panel->fileEditor()->value("section"), "preprocessing");
}

TEST(OperationsSequenceController, ComputesTheSequenceOfTheCurrentTab)
{
	TempFolder folder;
	const std::string model = writeFile(folder, "model.yaml", kModelFile);
	// A failing ASSERT leaves just this lambda, not the test that calls it. The size check also
	// proves that earlier failed runs of the same scene added nothing.
	const auto check = [](SequenceScene& s, double shift, double scale, const std::string& what)
	{
		ASSERT_EQ(s.algorithm.status(), Algorithm::Success) << what;
		ASSERT_EQ(s.application.dataModel().size(), 1) << what;
		auto* out = dynamic_cast<SharedImageSet*>(s.application.dataModel().get(0));
		ASSERT_NE(out, nullptr) << what;
		EXPECT_EQ(out->name(), "Output CT");
		// The input is the ramp with base 0. With shift 3 and scale 4, pixel (1, 2) holds 21 and
		// becomes (21 + 3) / 4 = 6.
		EXPECT_LT(maxDifference(*out->get(0), [&](int x, int y, int, int) { return (x + 10 * y + shift) / scale; }), 1e-6) << what;
		EXPECT_NE(out->components().get<DisplayOptions2d>(), nullptr) << what;
	};
	{
		SequenceScene s;
		std::vector<std::pair<Algorithm*, bool>> reports;
		s.application.signalAlgorithmExecuted.connect([&](Algorithm* a, bool ok) { reports.emplace_back(a, ok); });
		s.ui().operationComboBox->setCurrentText("AdjustShiftScale");
		ASSERT_TRUE(s.panel->operationEditor()->setValue("shift", "3"));
		ASSERT_TRUE(s.panel->operationEditor()->setValue("scale", "4"));
		// Planted so that the run has a file to ignore: had it been used, the result would be (v +
		// 1) / 2 instead of (v + 3) / 4.
		s.algorithm.p_configPath = model;
		s.ui().pushButton->click();
		check(s, 3, 4, "from the sequence");
		// The text editor holds what ran, the file is forgotten.
		EXPECT_EQ(s.algorithm.p_yamlText.value(), s.text());
		EXPECT_EQ(s.algorithm.p_configPath.value(), "");
		EXPECT_EQ(reports, (std::vector<std::pair<Algorithm*, bool>>{{&s.algorithm, true}}));
	}
	{
		SequenceScene s;
		// Set before the tab changes, again to show that the text wins and the path is cleared.
		s.algorithm.p_configPath = model;
		s.ui().tabWidget->setCurrentIndex(OperationsSequenceController::FromText);
		s.setText("- AdjustShiftScale:\n    shift: [5]\n    scale: [1]\n");
		s.panel->onCompute();
		check(s, 5, 1, "from the text");
		EXPECT_EQ(s.algorithm.p_configPath.value(), "");
	}
	{
		// Opened with a text: the file tab runs the chosen file only, never that text.
		SequenceScene s(true, "- Clip:\n    min: 0\n    max: 1\n");
		// A panel whose algorithm already has a text opens on the text tab.
		EXPECT_EQ(s.ui().tabWidget->currentIndex(), OperationsSequenceController::FromText);
		s.ui().tabWidget->setCurrentIndex(OperationsSequenceController::FromFile);
		{
			Log::ScopedCapture capture;
			// No file is chosen yet. Falling back to the Clip text would succeed, so the error
			// proves that the text was not used.
			s.panel->onCompute();
			EXPECT_EQ(s.algorithm.status(), Algorithm::Error);
			EXPECT_TRUE(capture->contains("Missing configuration", Log::Error));
		}
		ASSERT_TRUE(s.panel->fileEditor()->setValue("configPath", model));
		// The same panel computes again after the failure; now the file's first section applies,
		// with shift 1 and scale 2.
		s.panel->onCompute();
		check(s, 1, 2, "from the file");
		EXPECT_EQ(s.algorithm.p_yamlText.value(), "");
	}
}

TEST(OperationsSequenceController, TheInputFollowsTheSelectionUnlessCreatedOnData)
{
	auto mr = ramp("MR", 7);
	auto labels = ramp("Labels", 0);
	labels->setModality(Data::LABEL);
	SequenceScene own(true);
	own.application.setSelectedData(DataList{mr.get()});
	own.panel->onSelectedDataChanged(DataList{mr.get()});
	// The factory info ties the algorithm to its own image, so selecting the MR changes nothing.
	EXPECT_EQ(own.algorithm.inputImages(), std::vector<SharedImageSet*>{own.image.get()});

	SequenceScene free(false);
	PointCloud cloud;
	free.application.setSelectedData(DataList{mr.get(), &cloud, labels.get()});
	// The argument is empty on purpose: the images found below come from the application's
	// selection, not from this list. The point cloud is left out because it is not an image.
	free.panel->onSelectedDataChanged(DataList{});
	EXPECT_EQ(free.algorithm.inputImages(), (std::vector<SharedImageSet*>{mr.get(), labels.get()}));
	// The rows are sorted by name, whereas the algorithm keeps the order of selection.
	EXPECT_EQ(free.panel->inputDataEditor()->paths(), (std::vector<std::string>{"Input Data/Labels", "Input Data/MR"}));
	// The switch starts as true for the image whose modality is LABEL.
	EXPECT_EQ(free.panel->inputDataEditor()->value("Input Data/Labels"), "true");

	// The switches go to the algorithm with the next run: the label map as an image.
	ASSERT_TRUE(free.panel->inputDataEditor()->setValue("Input Data/Labels", "false"));
	free.ui().operationComboBox->setCurrentText("AdjustShiftScale");
	ASSERT_TRUE(free.panel->operationEditor()->setValue("shift", "1"));
	free.panel->onCompute();
	ASSERT_EQ(free.algorithm.status(), Algorithm::Success);
	// The flags are keyed by image name, so the switch set in the panel is found under "Labels".
	EXPECT_EQ(free.algorithm.labelFlags().at("Labels"), false);
	ASSERT_EQ(free.application.dataModel().size(), 2);
	// Outputs follow the input order, so index 1 is the label map. Its ramp has base 0 and gains
	// the shift of 1; the MR, with base 7, would differ by 7.
	EXPECT_LT(maxDifference(*static_cast<SharedImageSet*>(free.application.dataModel().get(1))->get(0),
	                        [](int x, int y, int, int) { return x + 10 * y + 1.0; }),
	          1e-6);
}

TEST(OperationsSequenceController, BoxesDrawnOnTheInputGoInAndComeBackRed)
{
	SequenceScene s;
	AnnotationModel& annotations = s.application.annotationModel();
	for (double x : {1.0, 2.0})
	{
		auto box = std::make_unique<GlBox>();
		box->setCenter(Eigen::Vector3d(x, 1, 0));
		box->setExtent(Eigen::Vector3d(2, 2, 1));
		// Attaches the box to the input image; that link is how the panel finds the boxes
		// belonging to its input.
		annotations.addDrawn(std::move(box), s.image.get());
	}
	annotations.add(std::make_unique<PointCloud>(), s.image.get()); // not a box
	Log::ScopedCapture capture;
	s.panel->onCompute();
	ASSERT_EQ(s.algorithm.status(), Algorithm::Success);
	bool logged = false;
	// Category, level and text have to match in the same entry. The count of 2 also shows that the
	// point cloud was not taken for a box.
	for (const auto& e : capture->entries())
		logged |= e.category == kOperationsSequenceControllerTestCategory && e.level == Log::Info && e.message == "Added 2 boxes";
	EXPECT_TRUE(logged);

	ASSERT_EQ(s.application.dataModel().size(), 1);
	Data* output = s.application.dataModel().get(0);
	// Asks for the annotations of the output, so the boxes drawn on the input do not count here.
	const std::vector<InteractiveObject*> shown = annotations.getAnnotations(output);
	ASSERT_EQ(shown.size(), 2u);
	for (size_t i = 0; i < 2; ++i)
	{
		auto* box = dynamic_cast<GlBox*>(shown[i]->glObject());
		ASSERT_NE(box, nullptr);
		// The boxes return in the order drawn, with centres at x = 1 and x = 2. The default
		// MakeFloat does not alter geometry, so exact comparison works.
		EXPECT_EQ(box->center(), Eigen::Vector3d(1.0 + double(i), 1, 0));
		EXPECT_EQ(box->extent(), Eigen::Vector3d(2, 2, 1));
		EXPECT_EQ(box->color(), Eigen::Vector4f(1, 0, 0, 1));
		EXPECT_EQ(box->lineWidth(), 2.0);
		EXPECT_EQ(shown[i]->frame(), -1);
	}
}

TEST(OperationsSequenceController, AFailedRunAddsNothing)
{
	SequenceScene s;
	bool reported = false;
	s.application.signalAlgorithmExecuted.connect([&](Algorithm*, bool) { reported = true; });
	s.ui().tabWidget->setCurrentIndex(OperationsSequenceController::FromText);
	// The text is well formed, but a crop of 40 x 40 does not fit the 4 x 3 image, so the failure
	// comes from the data and not from parsing.
	s.setText("- Crop:\n    size: [40, 40, 1]\n    offset: [0, 0, 0]\n");
	Log::ScopedCapture capture;
	s.panel->onCompute();
	EXPECT_EQ(s.algorithm.status(), Algorithm::Error);
	EXPECT_EQ(s.application.dataModel().size(), 0);
	EXPECT_TRUE(s.application.annotationModel().objects().empty());
	// The signal has a success flag, yet a failed run does not send it at all, not even with
	// false.
	EXPECT_FALSE(reported);
	EXPECT_FALSE(capture->contains("Algorithm executed in "));
}

TEST(OperationsSequenceController, AValueThatDoesNotParseIsNamedAndNeverRunWithout)
{
	SequenceScene s;
	// The parameter takes a list of two numbers, so the single 3 is refused. The same cause has to
	// appear in the log whichever way the text is used.
	const std::string cause = "Parameter 'pad_size_x' could not be parsed, please check the syntax: '3' is not a list of 2 whole numbers";
	s.ui().tabWidget->setCurrentIndex(OperationsSequenceController::FromText);
	s.setText("- Pad: {pad_size_x: 3}\n- Sigmoid: {}\n");
	{
		Log::ScopedCapture capture;
		s.ui().tabWidget->setCurrentIndex(OperationsSequenceController::FromSequence);
		// Reading into the list drops just the faulty Pad and keeps the Sigmoid.
		EXPECT_EQ(names(s.panel->operations()), std::vector<std::string>{"Sigmoid"});
		EXPECT_EQ(capture->count("Impossible to configure operation Pad: will skip it. Please check its name and configuration: " + cause), 1);
	}
	// Computed from the text, the sequence is not built: nothing runs, nothing is added.
	s.ui().tabWidget->setCurrentIndex(OperationsSequenceController::FromText);
	s.setText("- Pad: {pad_size_x: 3}\n");
	Log::ScopedCapture capture;
	// Computing is stricter than switching tabs: an unreadable value fails the run, because
	// skipping the Pad would give a result the text did not ask for.
	s.panel->onCompute();
	EXPECT_EQ(s.algorithm.status(), Algorithm::Error);
	EXPECT_EQ(s.application.dataModel().size(), 0);
	EXPECT_TRUE(capture->contains(cause, Log::Error));
}

TEST(OperationsSequenceController, AnOperationThatThrowsWhileCreatedIsSkippedWithAWarning)
{
	SequenceScene s;
	// Has to exist before the tab changes below, since that is when the operations named in the
	// text are created.
	ScopedThrowingOperations throwing(*getCppOperationFactory());
	s.ui().tabWidget->setCurrentIndex(OperationsSequenceController::FromText);
	s.setText("- TestThrowsOnConstruction: {}\n- TestThrowsOnConfigure: {}\n- Sigmoid: {}\n");
	Log::ScopedCapture capture;
	s.ui().tabWidget->setCurrentIndex(OperationsSequenceController::FromSequence);
	// An exception from the constructor or from configuring ends that one entry, so the Sigmoid
	// behind both is still read.
	EXPECT_EQ(names(s.panel->operations()), std::vector<std::string>{"Sigmoid"});
	// Declaring the name as std::string turns the literals into strings, which the concatenation
	// in the message needs.
	for (const std::string name : {"TestThrowsOnConstruction", "TestThrowsOnConfigure"})
		EXPECT_EQ(capture->count("Impossible to configure operation " + name + ": will skip it."), 1) << name;
}
