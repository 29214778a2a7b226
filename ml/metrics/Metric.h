#pragma once

#include "host/core/Configurable.h"
#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/imaging/LabelDataComponent.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/elements/ElementType.h"
#include "ml/support/Exceptions.h"
#include "ml/support/Factory.h"
#include "ml/support/Singleton.h"

#include <Eigen/Core>

#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Quorvane::ML
{
	class DataItem;

	/// Scores a prediction against a target held in one DataItem ("prediction" and "target"), frame by frame.
	/// Settings are parameters registered with the Configurable; compute keeps nothing between calls, but one
	/// instance serves one call at a time (some metrics drive a resampler of their own).
	class Metric : public Configurable
	{
	public:
		/// One frame's results: name → matrix (scalars 1 x 1, lists n x 1), in name order.
		using FrameResults = std::map<std::string, Eigen::MatrixXd>;
		using Scheme = std::map<std::string, ElementType>;
		/// Label value → its entry in the target's label table.
		using LabelTable = std::map<int, LabelDataComponent::LabelConfig>;

		~Metric() override = default;

		/// The fields the metric reads and the element type of each.
		virtual Scheme dataScheme() const = 0;
		/// One result map per frame; MetricException when the item or its data cannot be scored.
		virtual std::vector<FrameResults> compute(const DataItem& item) const = 0;

		/// The refusal of images that are no label maps by the metrics that score label maps only.
		static constexpr const char* LabelMapsRequired = "Both images must be label maps.";
		/// Whether the metric scores label maps only and refuses other images (LabelMapsRequired).
		virtual bool scoresLabelMaps() const { return false; }

		/// "[<class name>] <message>", "[DiceMetric] ..." for the Dice metric: the text of its errors.
		std::string errorText(const std::string& message) const;
		/// Throws MetricException with errorText(message).
		[[noreturn]] void throwMetricError(std::string message) const;
		/// Logs the warning "[<class name>] <message>" under "ML.Metric".
		void warnMetric(const std::string& message) const;
		/// Whether the item holds every scheme field with its element type (and, when exact, nothing else).
		bool isCompatibleWith(const DataItem& item, bool exact) const;
		/// MetricException "invalid input - expected fields: prediction, target." unless compatible (extra
		/// fields allowed).
		void assertValidDataScheme(const DataItem& item) const;
		/// Before a run: why the image sets given for the scheme's fields (field → set; null or missing: none) would
		/// not become the elements it scores, which assertValidDataScheme would refuse, saying what to give (images
		/// of one pixel per frame where it scores vectors); empty when they would.
		std::string schemeRefusal(const std::map<std::string, const SharedImageSet*>& given) const;
		/// What the vector of a frame holds, for schemeRefusal ("the frame's value").
		virtual std::string vectorContent() const { return "the frame's value"; }

		/// The image set of a scheme field (after assertValidDataScheme).
		static std::shared_ptr<SharedImageSet> imageSet(const DataItem& item, const std::string& field);
		/// The label table of the set's first component of exactly the type LabelDataComponent; empty without one.
		static LabelTable labelTable(const SharedImageSet& set);
		/// "<prefix>_<suffix>": the label's name in the table, else its value.
		static std::string labelResultName(const std::string& prefix, int label, const LabelTable& table);

	protected:
		/// The results of a metric scored per frame and label on an item's "prediction" and "target":
		/// `score(prediction, target)` gives one entry per frame, and `write(entry, put)` stores its values, where
		/// put(prefix, label, matrix) files a value under the label's result name.
		template <typename Score, typename Write>
		std::vector<FrameResults> labelResults(const DataItem& item, Score score, Write write) const;
		/// Checks every frame pair before any is read: equal frame counts (else `countMessage`), label maps both,
		/// then `frameCheck(prediction frame, target frame)`, which throws for a pair it cannot score.
		template <typename Check>
		void checkLabelMapFrames(const SharedImageSet& prediction, const SharedImageSet& target, const char* countMessage,
		                         Check frameCheck) const;
		/// Throws unless both frames are stored as unsigned bytes, the type labels are read in.
		void requireByteLabels(const SharedImage& prediction, const SharedImage& target) const;
	};

	template <typename Score, typename Write>
	std::vector<Metric::FrameResults> Metric::labelResults(const DataItem& item, Score score, Write write) const
	{
		assertValidDataScheme(item);
		const auto prediction = imageSet(item, "prediction");
		const auto target = imageSet(item, "target");
		const LabelTable table = labelTable(*target);
		std::vector<FrameResults> out;
		for (const auto& entry : score(*prediction, *target))
		{
			FrameResults results;
			write(entry, [&](const std::string& prefix, int label, Eigen::MatrixXd value)
			      { results[labelResultName(prefix, label, table)] = std::move(value); });
			out.push_back(std::move(results));
		}
		return out;
	}

	template <typename Check>
	void Metric::checkLabelMapFrames(const SharedImageSet& prediction, const SharedImageSet& target, const char* countMessage,
	                                 Check frameCheck) const
	{
		if (prediction.size() != target.size())
			throwMetricError(countMessage);
		for (int i = 0; i < target.size(); ++i)
		{
			const SharedImage &p = *prediction.get(i), &t = *target.get(i);
			if (p.modality() != Data::LABEL || t.modality() != Data::LABEL)
				throwMetricError(LabelMapsRequired);
			frameCheck(p, t);
		}
	}

	using MetricFactory = Factory<Metric, const Properties&>;
	/// The process-wide metric factory.
	inline MetricFactory& metricFactory()
	{
		return Singleton<MetricFactory>::instance();
	}

	/// The factory's creator of a metric: T built with its defaults, then configured; any std::exception of
	/// either step is logged ("createMetric: " and its text, under "ML.Metric") and gives null.
	template <typename T> std::unique_ptr<T> createMetric(const Properties& properties)
	{
		try
		{
			auto metric = std::make_unique<T>();
			metric->configure(&properties);
			return metric;
		}
		catch (const std::exception& e)
		{
			logCreationFailure([&] { QV_LOG_ERROR("ML.Metric", "createMetric: {}", e.what()); });
		}
		return nullptr;
	}
} // namespace Quorvane::ML
