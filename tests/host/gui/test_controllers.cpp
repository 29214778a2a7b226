/*
 * Checks the panels that edit and run algorithms, with small stand-alone algorithms behind them.
 * PropertiesWidget turns a Properties block into one editor per visible parameter and addresses
 * each by a path with slashes. DefaultAlgorithmController links such a panel to an algorithm both
 * ways: an edit sets the parameter, and a parameter set in code updates the editor. A run first
 * writes pending editor text to the algorithm, then computes, then collects the output.
 * IoController adds a location row and passes the location on before the run.
 */
#include "TestAlgorithms.h"
#include "common/PanelTestUtils.h"

#include "host/core/Log.h"
#include "host/gui/AlgorithmController.h"
#include "host/gui/DefaultAlgorithmController.h"
#include "host/gui/IoController.h"
#include "host/gui/PropertiesWidget.h"

#include <gtest/gtest.h>

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>

using namespace Quorvane;
using QuorvaneTest::CountingAlgorithm;
using QuorvaneTest::RecordingIoAlgorithm;
using QuorvaneTest::shownLabel;

namespace
{
	// Gives a fresh, equal block on every call, so a test can change one copy and still compare
	// with the original layout. It holds a number, a flag, a choice, a hidden parameter and a
	// nested block.
	Properties sampleBlock()
	{
		Properties p("sample");
		p.setParam("count", 4);
		p.setParam("enabled", true);
		p.setParam("method", std::string("linear"));
		// The list of values is what makes this string a combo box instead of a line edit.
		p.setParamAttributes("method", "values: 'nearest, linear'");
		p.setParam("internal", 1);
		p.setParamAttributes("internal", "hidden: true");
		Properties* sub = p.addSubProperties("Input Data");
		sub->setParam("useLabel", false);
		return p;
	}

	/// A controller shaped like a plug-in's own: a widget first, the controller second.
	class RecordingController : public QWidget, public AlgorithmController
	{
	public:
		explicit RecordingController(Algorithm& a)
		    : AlgorithmController(a)
		{
		}
		// Both hooks only record, so a test can compare which signals arrived, in which order and
		// how often.
		void onAlgorithmParameterChanged(const std::string& name) override { changed.push_back(name); }
		void onAlgorithmOutputChanged() override { ++outputs; }
		std::vector<std::string> changed;
		int outputs = 0;
	};

	class RenamingController : public DefaultAlgorithmController
	{
	public:
		using DefaultAlgorithmController::DefaultAlgorithmController;
		// Needs at least one datum in the list, which a successful CountingAlgorithm run provides.
		OwningDataList postprocessOutput(OwningDataList output) override
		{
			output.get(0)->setName("post-processed");
			return output;
		}
	};
} // namespace

TEST(PropertiesWidget, ShowsEveryVisibleParameterWithAFittingEditor)
{
	PropertiesWidget w;
	w.setProperties(sampleBlock());
	// The hidden "internal" gets neither path nor editor. A nested parameter has its block's name
	// in front.
	EXPECT_EQ(w.paths(), (std::vector<std::string>{"count", "enabled", "method", "Input Data/useLabel"}));
	EXPECT_NE(qobject_cast<QLineEdit*>(w.editor("count")), nullptr);
	EXPECT_NE(qobject_cast<QCheckBox*>(w.editor("enabled")), nullptr);
	auto* combo = qobject_cast<QComboBox*>(w.editor("method"));
	ASSERT_NE(combo, nullptr);
	EXPECT_EQ(combo->count(), 2);
	EXPECT_EQ(combo->currentText(), "linear");
	EXPECT_EQ(w.editor("internal"), nullptr);
	EXPECT_EQ(w.findChild<QGroupBox*>()->title(), "Input Data");
	// The editor carries its path as Qt object name, so findChild reaches it too.
	EXPECT_EQ(w.findChild<QLineEdit*>("count"), w.editor("count"));

	EXPECT_EQ(w.value("count"), "4");
	EXPECT_EQ(w.value("enabled"), "true");
	EXPECT_EQ(w.value("Input Data/useLabel"), "false");
	// An unknown path reads as an empty string, not as an error.
	EXPECT_EQ(w.value("nothing"), "");

	// The hidden parameter and the types survive a round trip.
	const Properties back = w.properties();
	EXPECT_TRUE(back == sampleBlock());
}

TEST(PropertiesWidget, SignalsEditsAndReadsThemBack)
{
	PropertiesWidget w;
	w.setProperties(sampleBlock());
	std::vector<std::string> changes;
	QObject::connect(&w, &PropertiesWidget::parameterChanged, [&](const std::string& path) { changes.push_back(path); });

	EXPECT_TRUE(w.setValue("count", "9"));
	EXPECT_TRUE(w.setValue("count", "9")); // unchanged: no signal
	EXPECT_TRUE(w.setValue("method", "nearest"));
	EXPECT_TRUE(w.setValue("Input Data/useLabel", "true"));
	// False means that the text does not fit the editor, or that the path has no editor because it
	// is hidden or unknown. None of these three calls may add to changes.
	EXPECT_FALSE(w.setValue("enabled", "maybe"));
	EXPECT_FALSE(w.setValue("internal", "2"));
	EXPECT_FALSE(w.setValue("unknown", "1"));
	// Edits made in the editors themselves.
	qobject_cast<QCheckBox*>(w.editor("enabled"))->click();
	auto* line = qobject_cast<QLineEdit*>(w.editor("count"));
	line->setText("12");
	// QLineEdit::setText does not emit editingFinished, so the signal is sent by hand. The second
	// one finds the value 12 already reported, hence only one "count" at the end of the list.
	emit line->editingFinished();
	emit line->editingFinished();
	EXPECT_EQ(changes, (std::vector<std::string>{"count", "method", "Input Data/useLabel", "enabled", "count"}));

	Properties out;
	w.readBack(out);
	EXPECT_EQ(out.getParam<int>("count"), 12);
	// The fallback is true, so false can only be the value written by readBack: the click switched
	// the box off.
	EXPECT_EQ(out.getParam<bool>("enabled", true), false);
	EXPECT_EQ(out.getParam<std::string>("method"), "nearest");
	ASSERT_NE(out.subProperties("Input Data"), nullptr);
	EXPECT_TRUE(out.subProperties("Input Data")->getParam<bool>("useLabel"));
	// readBack writes only parameters that have an editor, whereas properties() also returns the
	// hidden ones.
	EXPECT_FALSE(out.contains("internal"));
	EXPECT_EQ(w.properties().getParam<int>("internal"), 1);
}

TEST(PropertiesWidget, RowsShowTheLabelOrElseTheName)
{
	Properties p = sampleBlock();
	p.setParamLabel("count", "Number of Items");
	p.subProperties("Input Data")->setParamLabel("useLabel", "Use Label Map");
	PropertiesWidget w;
	w.setProperties(p);
	// Paths stay the keys; only the shown text changes.
	EXPECT_EQ(w.paths(), (std::vector<std::string>{"count", "enabled", "method", "Input Data/useLabel"}));
	const std::pair<std::string, std::string> rows[] = {
	    {"count", "Number of Items"}, {"enabled", "enabled"}, {"method", "method"}, {"Input Data/useLabel", "Use Label Map"}};
	// Rows without a label fall back to the parameter's own name, not to its full path.
	for (const auto& [path, text] : rows)
		EXPECT_EQ(shownLabel(w, path), text) << path;
	EXPECT_TRUE(w.setValue("count", "8"));
	EXPECT_EQ(w.properties().getParam<int>("count"), 8);

	// A new label on the same parameters is shown as well.
	p.setParamLabel("count", "Item Count");
	w.setProperties(p);
	EXPECT_EQ(shownLabel(w, "count"), "Item Count");
	// An empty label counts as no label, so the row shows the name again.
	p.setParamLabel("count", "");
	w.setProperties(p);
	EXPECT_EQ(shownLabel(w, "count"), "count");
}

TEST(PropertiesWidget, RefreshingTheSameLayoutKeepsTheEditors)
{
	PropertiesWidget w;
	w.setProperties(sampleBlock());
	// Kept to tell whether the next setProperties reuses this editor or builds a new one.
	QWidget* editor = w.editor("count");
	int emitted = 0;
	QObject::connect(&w, &PropertiesWidget::parameterChanged, [&](const std::string&) { ++emitted; });

	Properties p = sampleBlock();
	p.setParam("count", 5);
	p.setParam("method", std::string("cubic")); // outside the choices, yet kept
	w.setProperties(p);
	EXPECT_EQ(w.editor("count"), editor);
	EXPECT_EQ(w.value("count"), "5");
	EXPECT_EQ(w.value("method"), "cubic");
	// Values that arrive through setProperties emit nothing, unlike those from setValue. Otherwise
	// a controller that refreshes the panel after a parameter change would take its own refresh
	// for an edit.
	EXPECT_EQ(emitted, 0);

	// A fifth parameter changes the layout, so the rows must follow, still without a signal.
	p.setParam("extra", 1.5);
	w.setProperties(p);
	EXPECT_EQ(w.paths().size(), 5u);
	EXPECT_EQ(w.value("extra"), "1.5");
	EXPECT_EQ(emitted, 0);
}

TEST(AlgorithmController, FollowsTheAlgorithmsSignalsWhileItLives)
{
	CountingAlgorithm algorithm;
	{
		// The inner scope ends the controller before the algorithm, so the connections it leaves
		// behind can be counted afterwards.
		RecordingController controller(algorithm);
		EXPECT_EQ(&controller.algorithm(), &algorithm);
		// The controller is its own widget: widget() belongs to the AlgorithmController base and
		// must lead to the QWidget base of the same object.
		EXPECT_EQ(controller.widget(), static_cast<QWidget*>(&controller));
		EXPECT_EQ(controller.supportedLocations(), (std::vector<int>{1, 2, 3}));
		EXPECT_EQ(controller.preferredLocation(), 1);

		algorithm.iterations = 8;
		// Setting an equal value is no change, so "iterations" is recorded once.
		algorithm.iterations = 8;
		algorithm.mode = std::string("exact");
		algorithm.compute();
		EXPECT_EQ(controller.changed, (std::vector<std::string>{"iterations", "mode"}));
		EXPECT_EQ(controller.outputs, 1);
	}
	// The controller is gone; the algorithm's signals reach nothing.
	algorithm.iterations = 2;
	algorithm.compute();
	EXPECT_EQ(algorithm.signalOutputChanged.numConnections(), 0u);
}

TEST(DefaultAlgorithmController, BuildsItsPanelFromTheSettings)
{
	CountingAlgorithm algorithm;
	const struct
	{
		std::string title;
		bool scrollable;
		// Without a title there are two items: the parameter panel, or the scroll area around it,
		// and the compute button. A title adds its label and makes three.
		int layoutItems;
	} cases[] = {{"", false, 2}, {"Counting", false, 3}, {"", true, 2}};
	for (const auto& c : cases)
	{
		DefaultAlgorithmController controller(algorithm, c.title, c.scrollable, false);
		controller.init();
		EXPECT_EQ(controller.title(), c.title);
		EXPECT_EQ(controller.isScrollable(), c.scrollable);
		EXPECT_FALSE(controller.closesAfterCompute());
		ASSERT_EQ(controller.mainLayout()->count(), c.layoutItems);
		EXPECT_EQ(controller.mainLayout()->itemAt(c.layoutItems - 1)->widget(), controller.computeButton());
		EXPECT_EQ(controller.computeButton()->text(), "Compute");
		auto* label = controller.findChild<QLabel*>("title");
		EXPECT_EQ(label != nullptr, !c.title.empty());
		if (label)
		{
			EXPECT_EQ(label->text().toStdString(), c.title);
		}
		auto* scroll = controller.findChild<QScrollArea*>();
		EXPECT_EQ(scroll != nullptr, c.scrollable);
		if (scroll)
		{
			EXPECT_EQ(scroll->widget(), controller.propertiesWidget());
		}
		// Paths are sorted by name, not by declaration, where verbose comes before mode. The
		// hidden secret has no row.
		EXPECT_EQ(controller.propertiesWidget()->paths(), (std::vector<std::string>{"iterations", "mode", "verbose"}));
	}
}

TEST(DefaultAlgorithmController, KeepsPanelAndAlgorithmInStep)
{
	CountingAlgorithm algorithm;
	DefaultAlgorithmController controller(algorithm);
	controller.init();
	controller.init(); // a second init only refreshes
	PropertiesWidget& panel = *controller.propertiesWidget();
	EXPECT_EQ(panel.value("iterations"), "3");

	// From panel to algorithm: an edit sets the parameter at once, without a run.
	EXPECT_TRUE(panel.setValue("iterations", "7"));
	EXPECT_EQ(algorithm.iterations.value(), 7);
	qobject_cast<QCheckBox*>(panel.editor("verbose"))->click();
	EXPECT_TRUE(algorithm.verbose.value());

	// From algorithm to panel: the update of mode must not undo the earlier edit of iterations.
	algorithm.mode = std::string("exact");
	EXPECT_EQ(panel.value("mode"), "exact");
	EXPECT_EQ(algorithm.iterations.value(), 7);
}

TEST(DefaultAlgorithmController, ShowsParameterLabelsAndEditsByKey)
{
	CountingAlgorithm algorithm;
	algorithm.iterations.setLabel("Number of Iterations");
	DefaultAlgorithmController controller(algorithm);
	controller.init();
	PropertiesWidget& panel = *controller.propertiesWidget();
	EXPECT_EQ(shownLabel(panel, "iterations"), "Number of Iterations");
	EXPECT_EQ(shownLabel(panel, "mode"), "mode");
	// Edits go by the key even where the row shows a label, and the label is still shown
	// afterwards.
	EXPECT_TRUE(panel.setValue("iterations", "5"));
	EXPECT_EQ(algorithm.iterations.value(), 5);
	EXPECT_EQ(shownLabel(panel, "iterations"), "Number of Iterations");
}

TEST(DefaultAlgorithmController, RunsTheAlgorithmAndKeepsItsOutput)
{
	CountingAlgorithm algorithm;
	// The last argument asks to close after computing. Only the successful run may request it, so
	// closeRequests stays at 1 through the two failing runs below.
	RenamingController controller(algorithm, "", false, true);
	controller.init();
	std::vector<int> statuses;
	int closeRequests = 0;
	QObject::connect(&controller, &DefaultAlgorithmController::computed, [&](int s) { statuses.push_back(s); });
	QObject::connect(&controller, &DefaultAlgorithmController::closeRequested, [&] { ++closeRequests; });
	EXPECT_EQ(controller.lastStatus(), Algorithm::Unknown);

	// Values still in an editor go to the algorithm before the run.
	auto* line = qobject_cast<QLineEdit*>(controller.propertiesWidget()->editor("iterations"));
	// Without editingFinished the parameter still holds 3 here. The click has to write 5 to the
	// algorithm before it calls compute.
	line->setText("5");
	controller.computeButton()->click();
	EXPECT_EQ(algorithm.computeCalls, 1);
	EXPECT_EQ(statuses, std::vector<int>{Algorithm::Success});
	EXPECT_EQ(closeRequests, 1);
	// Taking the output hands over the list and empties the controller, so the second call below
	// gets nothing.
	OwningDataList output = controller.takeOutput();
	ASSERT_EQ(output.size(), 1);
	EXPECT_EQ(output.get(0)->name(), "post-processed");
	EXPECT_EQ(algorithm.iterations.value(), 5);
	EXPECT_TRUE(controller.takeOutput().empty());

	// A level above Error keeps the expected messages off the console, while the capture still
	// receives them.
	Log::setConsoleLevel(Log::Error + 1);
	{
		Log::ScopedCapture capture(Log::Error);
		algorithm.nextStatus = Algorithm::InvalidParameters;
		controller.onCompute();
		EXPECT_TRUE(capture->contains("Computing algorithm failed with status 4", Log::Error));
		// compute looks at throwOnCompute before nextStatus, so this run throws. onCompute must
		// catch the exception, log its text and report the status Error, rather than pass it to
		// the caller.
		algorithm.throwOnCompute = true;
		controller.onCompute();
		EXPECT_TRUE(capture->contains("Computing algorithm failed: boom", Log::Error));
	}
	Log::setConsoleLevel(Log::Warning);
	EXPECT_EQ(statuses, (std::vector<int>{Algorithm::Success, Algorithm::InvalidParameters, Algorithm::Error}));
	EXPECT_EQ(controller.lastStatus(), Algorithm::Error);
	EXPECT_EQ(closeRequests, 1);
	// Neither failing run leaves any output.
	EXPECT_TRUE(controller.takeOutput().empty());
}

TEST(IoController, HandsTheLocationToTheAlgorithmBeforeEachRun)
{
	RecordingIoAlgorithm algorithm;
	algorithm.setLocation("/data/first.qvx");
	IoController controller(algorithm);
	controller.init();
	EXPECT_EQ(&controller.ioAlgorithm(), &algorithm);
	EXPECT_EQ(controller.location(), "/data/first.qvx");
	EXPECT_EQ(controller.findChild<QLineEdit*>("location"), controller.locationEdit());
	EXPECT_EQ(controller.title(), "");
	EXPECT_FALSE(controller.isScrollable());
	// The location row sits just above the compute button.
	const int n = controller.mainLayout()->count();
	EXPECT_EQ(controller.mainLayout()->itemAt(n - 1)->widget(), controller.computeButton());
	// The row is a nested layout, not a widget, so the edit field is reached through that layout's
	// first item.
	ASSERT_NE(controller.mainLayout()->itemAt(n - 2)->layout(), nullptr);
	EXPECT_EQ(controller.mainLayout()->itemAt(n - 2)->layout()->itemAt(0)->widget(), controller.locationEdit());

	// compute copies location() into loadedFrom, so the second path can only appear there if it
	// was handed over before the run.
	controller.setLocation("/data/second.qvx");
	controller.computeButton()->click();
	EXPECT_EQ(algorithm.loadedFrom, "/data/second.qvx");
	EXPECT_EQ(algorithm.location(), "/data/second.qvx");
	EXPECT_EQ(controller.lastStatus(), Algorithm::Success);
}
