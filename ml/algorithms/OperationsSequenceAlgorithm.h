#pragma once

#include "host/core/Parameter.h"
#include "host/imaging/DataList.h"
#include "host/imaging/algorithms/Algorithm.h"
#include "host/imaging/algorithms/SequentialImageProcessor.h"
#include "ml/data/BoundingBoxSet.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Quorvane::ML
{
	class DataItem;
	class OperationsSequence;

	/// Runs an operations sequence on the data selected in the host ("Machine Learning;Execute Operations"):
	/// image sets and point clouds (with boxes handed over by the controller), or one DataItem. The selection
	/// is copied into one item, every operation runs on it with the phase always, and the fields come back as
	/// new data. The sequence is YAML: a section of a file ("configPath", "section"; the section
	/// "operation_sequence" is the pre-processing list of a data pipeline's "preprocess" stage; see DefaultSection)
	/// or a text ("yamlText"). It is built once and kept until one of the three parameters changes.
	///
	/// In sequential mode compute() refuses and processImage() runs the sequence on single images.
	/// Failures are logged under "ML.OperationsSequenceAlgorithm"; none throws.
	class OperationsSequenceAlgorithm : public Algorithm, public SequentialImageProcessor
	{
	public:
		explicit OperationsSequenceAlgorithm(const DataList& data);
		~OperationsSequenceAlgorithm() override;

		/// Its operations take label maps of several pixel types (replacing label numbers beyond 255, reading where
		/// a float or signed map equals 1): label map files keep their values.
		static constexpr bool KeepsLabelMapValues = true;

		/// An empty list, a list of one DataItem alone, or image sets and point clouds without a DataItem.
		static bool createCompatible(const DataList& data, Algorithm** out);

		/// The parameters, then the label flags of the "Input Data" group.
		void configure(const Properties* p) override;
		/// The parameters, and the "Input Data" group when there is input.
		void configuration(Properties* p) const override;
		/// Forgets the label flags, then resets the parameters.
		void configureDefaults() override;

		/// Status Success, SequentialModeOnly in sequential mode, Error otherwise (the reason is logged). A
		/// failed run drops the output of the previous one, so that nothing stale is taken afterwards.
		void compute() override;
		/// The image sets and point sets that become fields of the item (or the one item given); a set that a
		/// later one of the same name replaces is not among them.
		DataList inputsRead() override;
		/// Image and vector fields as image sets named "Output <field>", keypoint fields as point clouds;
		/// copies, so a second call gives new ones. For a DataItem input, the output item itself (once).
		OwningDataList takeOutput() override;

		/// The boxes of the output item's box field, if the last run made one.
		std::optional<BoundingBoxSet> outputBoundingBoxes() const;
		/// Boxes added as the field "boundingboxes" when their first frame's first channel holds any.
		void setBoundingBoxes(std::unique_ptr<BoundingBoxSet> boxes);

		/// Replaces the input and the label flags (from the target tags and label modalities of its image sets).
		void setInputData(const DataList& data);
		/// setInputData with the non-null ones, first before second.
		void setInputImages(SharedImageSet* first, SharedImageSet* second);
		std::vector<SharedImageSet*> inputImages() const;
		const std::map<std::string, bool>& labelFlags() const { return m_labelFlags; }

		/// Runs the sequence on a copy of the image under the field "image" and returns the first image
		/// field's focus image; nothing outside sequential mode or when the sequence fails.
		Result processImage(const SharedImage& image, const DataComponentList& components) const override;

		/// The sections of a YAML file that may hold an operation list: top-level names containing
		/// "processing" in any letter case, and "operation_sequence" for a pipeline file that has one.
		static std::vector<std::string> getSections(const std::string& path);
		/// The operation list of a section as YAML text that "yamlText" accepts; empty when there is none.
		static std::string processingText(const std::string& path, const std::string& section);

		Parameter<std::string> p_configPath{"configPath", "", this};
		/// The section read by default; where a file has none of that name, its list is found as run-sequence finds
		/// it (the first section whose name contains "processing", else the file itself when it is a plain list).
		static constexpr const char* DefaultSection = "preprocessing";

		Parameter<std::string> p_section{"section", DefaultSection, this};
		Parameter<std::string> p_yamlText{"yamlText", "", this};

	private:
		/// Builds the cached sequence when there is none; whether a usable one is there. Caller holds m_lock.
		bool ensureOperationsSequence() const;
		void discardSequence();
		DataItem buildInputItem() const;
		bool singleDataItemInput() const;

		DataList m_input;
		std::unique_ptr<BoundingBoxSet> m_inputBoxes;
		mutable std::unique_ptr<OperationsSequence> m_sequence;
		mutable std::mutex m_lock;
		std::map<std::string, bool> m_labelFlags;
		std::unique_ptr<DataItem> m_outputItem;
		std::unique_ptr<BoundingBoxSet> m_outputBoxes;
		bool m_outputIsItem = false; ///< the output item is the processed copy of a DataItem input
	};
} // namespace Quorvane::ML
