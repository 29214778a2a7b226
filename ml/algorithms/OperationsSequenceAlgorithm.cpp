/*
 * Runs a configured list of operations on data chosen in the host, either on the whole selection
 * at once or, in sequential mode, on one image per call. The list comes from a section of a YAML
 * file or from YAML text, is turned into a sequence on first use and stays cached until one of the
 * configuration parameters changes. A run copies the inputs into an item, lets the sequence change
 * that item in place and keeps it until the output is taken. One mutex guards the cached sequence,
 * and a run holds it until it ends.
 */
#include "ml/algorithms/OperationsSequenceAlgorithm.h"

#include "host/core/Log.h"
#include "host/core/StringUtils.h"
#include "host/imaging/PointCloud.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/DataItem.h"
#include "ml/components/ReferenceImageDataComponent.h"
#include "ml/components/TargetTag.h"
#include "ml/elements/BoundingBoxElement.h"
#include "ml/elements/KeypointsElement.h"
#include "ml/elements/SISBasedElement.h"
#include "ml/framework/ImageSetUtils.h"
#include "ml/framework/OperationsSequence.h"
#include "ml/framework/SequenceRunner.h"
#include "ml/support/PropertiesYAML.h"

#include <fmt/core.h>

#include <algorithm>
#include <exception>

namespace Quorvane::ML
{
	namespace
	{
		const char* const kOperationsSequenceAlgorithmCategory = "ML.OperationsSequenceAlgorithm";
		const char* const kInputData = "Input Data";
		// Serves twice: as the key of the list inside a "preprocess" stage, and as the section
		// name by which a caller asks for that list.
		const char* const kPipelineSection = "operation_sequence";

		/// The operation list of the first "preprocess" stage of the file's data pipeline that has one. A file
		/// that holds nothing but its pipeline reads as the block "data" itself.
		std::unique_ptr<Properties> getOpSequenceFromData(const Properties& file)
		{
			const std::optional<Properties> data = PropertiesYAML::fileSection(file, "data");
			if (!data)
				return nullptr;
			const std::optional<Properties> stages = PropertiesYAML::entryList(*data, "loaders_configuration");
			if (!stages)
				return nullptr;
			// A "preprocess" stage without an operation list does not end the search; the next
			// stage of that name is tried.
			for (const Properties* stage : stages->subProperties())
				if (stage->name() == "preprocess")
					if (std::optional<Properties> list = PropertiesYAML::entryList(*stage, kPipelineSection))
						return std::make_unique<Properties>(std::move(*list));
			return nullptr;
		}

		/// The operation list of the file's section, found as run-sequence finds it (see DefaultSection); nothing
		/// when there is none, with `reason`.
		std::unique_ptr<Properties> getPropertiesFromFile(const std::string& path, const std::string& section,
		                                                  std::string* reason = nullptr)
		{
			// Returns a null pointer constant, so each failing path can store its reason and
			// return in one statement. Callers that want no reason pass none.
			auto refuse = [&](std::string why)
			{
				if (reason)
					*reason = std::move(why);
				return nullptr;
			};
			// What is out of place is refused as the run refuses it; the section's text would show only part of it.
			auto checked = [&](std::unique_ptr<Properties> list) -> std::unique_ptr<Properties>
			{
				// Every list that is found passes through this check, whichever way it was looked
				// up, so a misplaced entry yields no list rather than a partial one.
				if (const std::string misplaced = misplacedInOperationList(*list); !misplaced.empty())
					return refuse("'" + path + "': " + misplaced);
				return list;
			};
			std::unique_ptr<Properties> file;
			{
				// The trail lives only in this block, around the reading of the file, so the cause
				// it gives belongs to that step.
				Log::ErrorTrail trail;
				file = PropertiesYAML::createFromFile(path);
				if (!file)
					return refuse("cannot read '" + path + "'" + String::trim(trail.cause()));
			}
			// This name is looked up along the data pipeline and returns here in either case; it
			// never reaches the search by section name below.
			if (section == kPipelineSection)
			{
				std::unique_ptr<Properties> list = getOpSequenceFromData(*file);
				return list ? checked(std::move(list))
				            : refuse("'" + path + "' has no data pipeline with a 'preprocess' stage listing its '" + kPipelineSection + "'");
			}
			std::optional<Properties> list = findOperationList(*file, section);
			// Only the default section gets a second search, with an empty name. Another section
			// that is not found is refused, so a mistyped name does not silently run a different
			// list.
			if (!list && section == OperationsSequenceAlgorithm::DefaultSection)
				list = findOperationList(*file, "");
			if (list)
				return checked(std::make_unique<Properties>(std::move(*list)));
			// One without names is a plain list of operations.
			const std::vector<std::string> names = sectionNames(*file);
			// True only if the file has no name, no parameters and no sections of its own; the
			// message then says so instead of listing names to choose from.
			const bool plainList = file->name().empty() && !file->hasParams() && !holdsSections(*file);
			return refuse("'" + path + "' has no section '" + section + "'" +
			              (plainList       ? std::string(" (it is a plain list of operations)")
			               : names.empty() ? std::string()
			                               : " (its sections: " + String::join(names, ", ") + "; choose one with the parameter section)"));
		}

		bool flagFor(const SharedImageSet& set)
		{
			// The default for a set nobody has flagged: it counts as a label if it is already
			// tagged as target or is a semantic segmentation map.
			return isTarget(set) || isSemanticSegmentationMap(set);
		}

		/// The input's frames in a set of their own: the copy's reference keeps them alive without copying
		/// pixels, whatever becomes of the host's set.
		std::shared_ptr<const SharedImageSet> referenceTo(const SharedImageSet& input)
		{
			std::shared_ptr<SharedImageSet> reference(input.clone(SharedImageSet::CloneWithoutFrames));
			// The reference is to hold frames only; a reference component that came along with the
			// clone would otherwise nest one reference in another.
			reference->components().erase<ReferenceImageDataComponent>();
			for (const auto& frame : input.images())
				reference->add(frame);
			return reference;
		}
	} // namespace

	OperationsSequenceAlgorithm::OperationsSequenceAlgorithm(const DataList& data)
	{
		p_configPath.setLabel("Config Path");
		p_configPath.setType(PropertiesDetail::Path);
		p_section.setLabel("Section");
		p_section.setType(PropertiesDetail::String);
		p_yamlText.setLabel("Text");
		p_yamlText.setType(PropertiesDetail::String);
		// A changed configuration makes the next run build its sequence anew.
		for (ParameterBase* p : {static_cast<ParameterBase*>(&p_configPath), static_cast<ParameterBase*>(&p_section),
		                         static_cast<ParameterBase*>(&p_yamlText)})
			p->signalValueChanged.connect([this] { discardSequence(); });
		// Also sets the label flags, so they are ready before a configuration overrides some of
		// them.
		setInputData(data);
	}

	OperationsSequenceAlgorithm::~OperationsSequenceAlgorithm() = default;

	bool OperationsSequenceAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		// An empty selection is accepted because sequential mode gets its images through
		// processImage; compute refuses it later.
		bool accepted = true;
		if (!data.empty())
		{
			// A data item must come alone, since it is already the complete input of a run.
			// Without one, a single image set or point cloud is enough.
			const size_t items = data.getAll<DataItem>().size();
			if (items == 0)
				accepted = !data.getImages().empty() || !data.getPointClouds().empty();
			else
				accepted = items == 1 && data.size() == 1;
		}
		if (accepted && out)
			*out = new OperationsSequenceAlgorithm(data);
		return accepted;
	}

	void OperationsSequenceAlgorithm::configure(const Properties* p)
	{
		if (!p)
			return;
		Algorithm::configure(p);
		if (const Properties* group = p->subProperties(kInputData))
			for (const auto& entry : group->params())
			{
				// A value that cannot be read as a boolean counts as false, and the entry is still
				// stored, so it overrides what flagFor would say.
				bool flag = false;
				if (!group->param(entry.first, flag))
					flag = false;
				m_labelFlags[entry.first] = flag;
			}
	}

	void OperationsSequenceAlgorithm::configuration(Properties* p) const
	{
		if (!p)
			return;
		Algorithm::configuration(p);
		// Without input there is nothing to flag, so no group is written, not even an empty one.
		if (m_input.empty())
			return;
		Properties* group = p->subProperties(kInputData);
		if (!group)
			group = p->addSubProperties(kInputData);
		for (const auto& [name, flag] : m_labelFlags)
		{
			group->setParam(name, flag);
			group->setParamType(name, PropertiesDetail::Bool);
			group->setParamLabel(name, fmt::format("Handle <b>{}</b> as Label", name));
		}
	}

	void OperationsSequenceAlgorithm::configureDefaults()
	{
		// With no flags stored, buildInputItem falls back to flagFor for each set.
		m_labelFlags.clear();
		Algorithm::configureDefaults();
	}

	void OperationsSequenceAlgorithm::setInputData(const DataList& data)
	{
		m_input = data;
		// Flags belong to the names of the old selection, so those set by configure are dropped
		// here; configure has to come after a change of input.
		m_labelFlags.clear();
		for (const SharedImageSet* set : m_input.getImages())
			m_labelFlags.emplace(set->name(), flagFor(*set)); // the first of two equally named sets decides
	}

	void OperationsSequenceAlgorithm::setInputImages(SharedImageSet* first, SharedImageSet* second)
	{
		DataList data;
		// Either pointer may be null and is left out; two nulls give an empty selection, which
		// compute refuses.
		for (SharedImageSet* set : {first, second})
			if (set)
				data.add(set);
		setInputData(data);
	}

	std::vector<SharedImageSet*> OperationsSequenceAlgorithm::inputImages() const
	{
		return m_input.getImages();
	}

	void OperationsSequenceAlgorithm::setBoundingBoxes(std::unique_ptr<BoundingBoxSet> boxes)
	{
		// Takes ownership of the boxes. They stay for later runs, also after setInputData, until
		// replaced; a null pointer removes them.
		m_inputBoxes = std::move(boxes);
	}

	std::optional<BoundingBoxSet> OperationsSequenceAlgorithm::outputBoundingBoxes() const
	{
		if (!m_outputBoxes)
			return std::nullopt;
		// Hands out a copy, so the caller's changes do not touch the stored boxes.
		return *m_outputBoxes;
	}

	void OperationsSequenceAlgorithm::discardSequence()
	{
		// Waits for a run in progress, which would otherwise lose its sequence while using it. The
		// mutex is not recursive, so code that already holds it must not call this.
		std::lock_guard<std::mutex> lock(m_lock);
		m_sequence.reset();
	}

	bool OperationsSequenceAlgorithm::singleDataItemInput() const
	{
		return m_input.size() == 1 && dynamic_cast<const DataItem*>(m_input.get(0));
	}

	bool OperationsSequenceAlgorithm::ensureOperationsSequence() const
	{
		// The caller must hold m_lock, because m_sequence is tested and may be replaced here. A
		// cached sequence answers with its own status, so a failed one goes on reporting failure
		// until a parameter change discards it.
		if (m_sequence)
			return m_sequence->status().ok();
		std::string reason;
		// The file wins if both sources are set. compute rules that out beforehand, processImage
		// does not, so there the text is then ignored.
		const std::unique_ptr<Properties> record = !p_configPath.value().empty()
		                                               ? getPropertiesFromFile(p_configPath.value(), p_section.value(), &reason)
		                                               : PropertiesYAML::createFromString(p_yamlText.value());
		if (!record)
		{
			QV_LOG_ERROR(kOperationsSequenceAlgorithmCategory, "Yaml processing failed.{}", reason.empty() ? reason : " " + reason);
			return false;
		}
		std::vector<Operation::Specs> specs;
		try
		{
			specs = operationListToProcessingSpecs(*record);
		}
		catch (const std::exception& e)
		{
			// An unreadable phase: nothing is cached, so the next run reports it again.
			QV_LOG_ERROR(kOperationsSequenceAlgorithmCategory, "{}", e.what());
			return false;
		}
		// Stored before its status is looked at, so that compute can still read the message of a
		// sequence that could not be set up.
		m_sequence = std::make_unique<OperationsSequence>(specs, false);
		return m_sequence->status().ok();
	}

	DataItem OperationsSequenceAlgorithm::buildInputItem() const
	{
		// The sequence changes its item in place; the deep copy keeps the host's item as it was
		// and lets a second run start from the same data.
		if (singleDataItemInput())
			return static_cast<const DataItem*>(m_input.get(0))->clone(DataElement::CloneOptions::DeepCopy);

		DataItem item;
		int unnamedImages = 0;
		for (const SharedImageSet* set : m_input.getImages())
		{
			std::shared_ptr<SharedImageSet> copy(set->clone(SharedImageSet::CloneDeep));
			// The copy carries its untouched source frames along, so they can still be reached
			// after operations have changed the copy's own images.
			copy->components().add(std::make_unique<ReferenceImageDataComponent>(referenceTo(*set)));
			// The number counts unnamed sets only: sets named "", "ct" and "" become image_0, ct
			// and image_1.
			const std::string field = set->name().empty() ? "image_" + std::to_string(unnamedImages++) : set->name();
			// An existing tag is removed first so that the flag alone decides: a set that arrives
			// tagged but is flagged false must not go in as a target.
			untagAsTarget(*copy);
			const auto flag = m_labelFlags.find(field);
			// The fallback looks at the original set, not the copy, whose target tag was just
			// removed; testing the copy would lose the answer.
			if (flag != m_labelFlags.end() ? flag->second : flagFor(*set))
				tagAsTarget(*copy);
			item.set(field, std::move(copy));
		}
		int unnamedClouds = 0;
		for (const PointCloud* cloud : m_input.getPointClouds())
		{
			const std::string field = cloud->name().empty() ? "pcl_" + std::to_string(unnamedClouds++) : cloud->name();
			item.set(field, std::make_shared<KeypointsElement>(KeypointSet::pointCloudsToKeypoints(std::vector<PointCloud>{*cloud})));
		}
		// Each level is tested before it is indexed, so empty boxes add no field. A copy goes into
		// the item and the stored boxes remain for the next run.
		if (m_inputBoxes && !m_inputBoxes->boxes.empty() && !m_inputBoxes->boxes[0].empty() && !m_inputBoxes->boxes[0][0].empty())
			item.set("boundingboxes", BoundingBoxSet(*m_inputBoxes));
		return item;
	}

	DataList OperationsSequenceAlgorithm::inputsRead()
	{
		if (m_input.empty() || singleDataItemInput())
			return m_input;
		DataList read;
		const std::vector<SharedImageSet*> sets = m_input.getImages();
		// Of several sets with one name only the last is listed, as buildInputItem sets the same
		// field again for each: "a", "b", "a" lists the second and third. Unnamed sets are all
		// listed because each gets a numbered field of its own.
		for (size_t i = 0; i < sets.size(); ++i)
			if (sets[i]->name().empty() ||
			    std::none_of(sets.begin() + long(i) + 1, sets.end(), [&](const SharedImageSet* s) { return s->name() == sets[i]->name(); }))
				read.add(sets[i]);
		for (PointCloud* cloud : m_input.getPointClouds())
			read.add(cloud);
		return read;
	}

	void OperationsSequenceAlgorithm::compute()
	{
		// Each early return below thus reports a failure unless it sets another status itself.
		setStatus(Error);
		// Comes before the outputs are cleared, so a call in sequential mode leaves an earlier
		// output in place.
		if (isSequentialMode())
		{
			QV_LOG_INFO(kOperationsSequenceAlgorithmCategory, "Algorithm only running in sequential mode.");
			setStatus(SequentialModeOnly);
			return;
		}
		// Whatever happens below, the output of an earlier run is not taken for this one's.
		m_outputItem.reset();
		m_outputBoxes.reset();
		m_outputIsItem = false;

		if (m_input.empty())
		{
			QV_LOG_ERROR(kOperationsSequenceAlgorithmCategory, "No input data has been selected");
			return;
		}
		// Exactly one source must be given: neither leaves nothing to run, and both would leave
		// open which one counts.
		const bool file = !p_configPath.value().empty(), text = !p_yamlText.value().empty();
		if (!file && !text)
		{
			QV_LOG_ERROR(kOperationsSequenceAlgorithmCategory, "Missing configuration");
			return;
		}
		if (file && text)
		{
			QV_LOG_ERROR(kOperationsSequenceAlgorithmCategory, "Text and file configuration given. Please, provide only one.");
			return;
		}

		// Held until the function returns, so neither a parameter change nor processImage can
		// touch the sequence during the run.
		std::lock_guard<std::mutex> lock(m_lock);
		try
		{
			Log::ErrorTrail trail;
			if (!ensureOperationsSequence())
			{
				// A sequence that failed before is not built again: its status still says why.
				const std::string cause =
				    !trail.cause().empty() || !m_sequence ? trail.cause() : ": " + m_sequence->status().message.value_or("");
				QV_LOG_ERROR(kOperationsSequenceAlgorithmCategory, "Could not create operation sequence{}", cause);
				return;
			}
			DataItem item = buildInputItem();
			const ML::Status status = m_sequence->process(item, Phase::Always);
			if (!status.ok())
			{
				QV_LOG_ERROR(kOperationsSequenceAlgorithmCategory, "Failed to run operations: {}", status.message.value_or(""));
				return;
			}
			// The item becomes the output only after the whole sequence has succeeded; a
			// half-processed one is dropped with the local variable.
			m_outputItem = std::make_unique<DataItem>(std::move(item));
			// Recorded now, because the input may have been changed by the time takeOutput asks in
			// which form to return the result.
			m_outputIsItem = singleDataItemInput();
			for (const auto& [field, element] : m_outputItem->elements())
				if (const auto* boxes = dynamic_cast<const BoundingBoxElement*>(element.get()); boxes && boxes->boxes())
				{
					// Only the first element that holds boxes is kept, as a copy, so the boxes can
					// still be read after takeOutput has handed the item away.
					m_outputBoxes = std::make_unique<BoundingBoxSet>(*boxes->boxes());
					break;
				}
		}
		catch (const std::exception& e)
		{
			// Copying the input can fail as well (memory); the host gets a status, never an exception.
			QV_LOG_ERROR(kOperationsSequenceAlgorithmCategory, "Failed to run operations: {}", e.what());
			// The output may already be set when copying the boxes throws; clearing both keeps a
			// failed run from leaving half a result.
			m_outputItem.reset();
			m_outputBoxes.reset();
			return;
		}
		setStatus(Success);
		// Sent after the status is set, so a listener that asks for it sees Success.
		signalOutputChanged.emitSignal();
	}

	OwningDataList OperationsSequenceAlgorithm::takeOutput()
	{
		OwningDataList out;
		if (!m_outputItem)
			return out;
		// The item itself is moved out, so a second call returns an empty list. In the other form
		// below, images are cloned and points copied, and the stored item stays.
		if (m_outputIsItem)
		{
			out.add(std::unique_ptr<Data>(std::move(m_outputItem)));
			return out;
		}
		for (const auto& [field, element] : m_outputItem->elements())
		{
			const std::string name = "Output " + field;
			// The static casts below rely on type() matching the element's class; a new element
			// type needs its own case here or it yields no output.
			switch (element->type())
			{
			case ElementType::Image:
			case ElementType::Vector:
				// An element without an image set is passed over and adds nothing to the list.
				if (const std::shared_ptr<SharedImageSet> set = static_cast<const SISBasedElement&>(*element).sis())
				{
					set->setName(name);
					out.add(set->clone(SharedImageSet::CloneIndependent));
				}
				break;
			case ElementType::Keypoint:
			{
				// The points of the first channel of the first frame; a field without any gives an empty cloud.
				std::vector<Eigen::Vector3d> points;
				if (const auto keypoints = static_cast<const KeypointsElement&>(*element).keypoints())
					if (!keypoints->points.empty() && !keypoints->points[0].empty())
						points = keypoints->points[0][0];
				out.add(std::make_unique<PointCloud>(std::move(points), 0, 0, name));
				break;
			}
			case ElementType::BoundingBox: // reach the caller through outputBoundingBoxes()
			case ElementType::Tensor:
				break;
			}
		}
		return out;
	}

	SequentialImageProcessor::Result OperationsSequenceAlgorithm::processImage(const SharedImage& image,
	                                                                           const DataComponentList& components) const
	{
		// The counterpart of the test in compute: each mode refuses the other's entry point, here
		// with an empty result instead of a status.
		if (!isSequentialMode())
		{
			QV_LOG_ERROR(kOperationsSequenceAlgorithmCategory, "Algorithm was not configured to run in sequential mode.");
			return {};
		}
		std::lock_guard<std::mutex> lock(m_lock);
		try
		{
			if (!ensureOperationsSequence())
				return {};
			DataItem item;
			// The image is const and belongs to the caller, while the sequence works in place,
			// hence the deep copy. Label flags and bounding boxes play no part on this path.
			auto set = std::make_shared<SharedImageSet>(std::shared_ptr<SharedImage>(image.clone(SharedImage::CloneDeep)));
			item.set("image", std::move(set));
			const ML::Status status = m_sequence->process(item, Phase::Always);
			if (!status.ok())
			{
				QV_LOG_ERROR(kOperationsSequenceAlgorithmCategory, "Failed to run operations: {}", status.message.value_or(""));
				return {};
			}
			// The first element that holds an image set gives the result; if there is none, the
			// empty result at the end is returned.
			for (const auto& [field, element] : item.elements())
				if (const auto* images = dynamic_cast<const SISBasedElement*>(element.get()))
					if (const std::shared_ptr<SharedImageSet> result = images->sis())
						return {result->getShared(-1), components};
		}
		catch (const std::exception& e)
		{
			QV_LOG_ERROR(kOperationsSequenceAlgorithmCategory, "Failed to run operations: {}", e.what());
		}
		return {};
	}

	std::vector<std::string> OperationsSequenceAlgorithm::getSections(const std::string& path)
	{
		std::vector<std::string> sections;
		const std::unique_ptr<Properties> file = PropertiesYAML::createFromFile(path);
		if (!file)
			return sections;
		// Matches any name containing the word in any case, such as "PreProcessing" or
		// "postprocessing".
		const auto isProcessing = [](const std::string& name) { return String::toLower(name).find("processing") != std::string::npos; };
		// A file of one section is that section itself.
		if (isProcessing(file->name()))
			return {file->name()};
		for (const Properties* child : file->subProperties())
			if (isProcessing(child->name()))
				sections.push_back(child->name());
		// Offered only if the pipeline really holds such a list, so that choosing this section
		// later finds one.
		if (getOpSequenceFromData(*file))
			sections.push_back(kPipelineSection);
		return sections;
	}

	std::string OperationsSequenceAlgorithm::processingText(const std::string& path, const std::string& section)
	{
		// No reason is asked for: a file or section that gives no list simply yields an empty
		// text.
		const std::unique_ptr<Properties> record = getPropertiesFromFile(path, section);
		if (!record)
			return {};
		// The first line names the section itself; the rest is its list.
		const std::string text = PropertiesYAML::saveToString(*record);
		// For "section:\n  - A" the result is "  - A", with the indentation kept. A text of one
		// line has no list to cut out and is returned whole.
		const size_t lineFeed = text.find('\n');
		return lineFeed == std::string::npos ? text : text.substr(lineFeed + 1);
	}
} // namespace Quorvane::ML
