#pragma once

#include "host/files/Filesystem.h"
#include "host/gui/DefaultAlgorithmController.h"
#include "ml/support/Enums.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;

namespace Quorvane
{
	class Data;
	class RecentItemsTableWidget;
	class SharedImageSet;
	class SignalReceiver;
} // namespace Quorvane

namespace Quorvane::ML
{
	class MachineLearningModelAlgorithm;

	/// The panel of the Run Model algorithm. On top of the host's parameter panel it sets the model up as soon as
	/// a file is chosen (and says why when that fails), completes a file that does not say what it predicts, shows
	/// the model's name, keeps a list of recent models that load (click) or load and run (double click), shows
	/// every vector output in a table of its values that follows the frame shown in the input, holding the vectors
	/// back from the data until "Add Vector Predictions to Data Widget" is pressed, and styles the point clouds a
	/// run adds to the annotations.
	class MachineLearningModelController : public DefaultAlgorithmController
	{
		Q_OBJECT

	public:
		/// Key of the user setting that lists the recent models.
		static constexpr const char* recentModelsSetting = "recentMachineLearningModels";

		explicit MachineLearningModelController(MachineLearningModelAlgorithm* algorithm);
		~MachineLearningModelController() override;

		void init() override;

		/// Sets the model of "configPath" up unless it is already; false when that failed and the user was told.
		bool setupAlgoAndMaybeFail(bool resetDataMapping);
		/// The "Update Model Configuration" dialog: what the model predicts and whether the chosen file itself is
		/// to be completed. True when the user pressed "OK".
		static bool runConfigUpdateDialog(PredictionOutput& output, bool& updateModelFile);

		/// The model file's text with "PredictionOutput: <output>" as its only top-level entry of that key: appended
		/// on a line of its own, or in place of the first entry there (the lines of its list and any repeated
		/// entry removed), so that the file never holds the key twice.
		static std::string withPredictionOutput(const std::string& text, const std::string& output);

		OwningDataList postprocessOutput(OwningDataList output) override;
		/// One hidden table per vector output of the list, refilled whenever an input image's selection changes.
		void addVectorResultTable(const DataList& outputs);
		/// Fills the value column of the table of `name` with the values of `frame`.
		void updateTableContents(int frame, const std::string& name);
		/// Takes every table away and hides the button.
		void removeVectorResultTable();

		QLabel* modelNameLabel() const { return m_modelNameLabel; }
		RecentItemsTableWidget* recentModels() const { return m_recentModels; }
		QPushButton* addVectorsButton() const { return m_addVectorsButton; }
		/// The table of an output, or null.
		QTableWidget* vectorTable(const std::string& name) const;
		/// The vector outputs held back from the data model.
		const std::vector<std::unique_ptr<Data>>& heldVectorOutputs() const { return m_heldVectorOutputs; }
		/// The completed copy of the last model file the dialog ran for, while it is there.
		const std::optional<Filesystem::File>& updatedConfigFile() const { return m_updatedConfigFile; }

	public slots:
		void onParameterChanged(const std::string& name) override;
		void onCompute() override;

	private:
		/// Parameters back to their defaults (an empty "configPath"), the panel refreshed, and the reason shown.
		void failWith(const std::string& message);
		/// Completes a model file that lacks "PredictionOutput" through the dialog; the new set-up status, or
		/// nothing when the file was left as it was.
		std::optional<std::string> completeModelFile(bool resetDataMapping, bool& succeeded);
		void removeUpdatedConfigFile();
		void addHeldVectorOutputs();
		/// The parent of message boxes: the application's window, or the panel without one.
		QWidget* dialogParent();
		/// The image sets of the data the algorithm was created on, in order.
		std::vector<SharedImageSet*> inputImageSets() const;
		/// Puts the point clouds a run added where the input is and makes them visible in its views.
		void styleNewPointClouds(const std::vector<const void*>& before);

		MachineLearningModelAlgorithm* m_algorithm;
		QLabel* m_modelNameLabel = nullptr;
		RecentItemsTableWidget* m_recentModels = nullptr;
		QPushButton* m_addVectorsButton;
		std::map<std::string, QTableWidget*> m_vectorTables;
		std::map<std::string, std::unique_ptr<SharedImageSet>> m_vectorImages;
		std::vector<std::unique_ptr<Data>> m_heldVectorOutputs;
		std::optional<Filesystem::File> m_updatedConfigFile;
		/// Ends the selection connections of the tables when they go.
		std::unique_ptr<SignalReceiver> m_tableConnections;
		bool m_buttonConnected = false;
	};
} // namespace Quorvane::ML
